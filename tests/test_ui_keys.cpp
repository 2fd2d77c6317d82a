// The panes driven from the keyboard on the real window: focus and the current row, selection,
// the filter, the hidden-files switch and the footer's counts, and the keys that copy, move,
// rename, make folders and trash through the same paths as the buttons.
#include <QAccessible>
#include <QtTest>

#include "data/adb/adb_service.h"
#include "support/pane_probes.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::activeFocusName;
using velomere::test::currentName;
using velomere::test::selectedNames;
using velomere::test::shownNames;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;

namespace {

// A small home folder: two folders (one with two subfolders and a file), three files and a
// hidden one. Listed: Alpha, Docs, apple.txt (5 B), banana.txt (6 B), beta.txt (4 B); in Docs:
// notes, sub, inner.txt.
void makeHome(const QString &home) {
    QDir(home).mkpath("Alpha");
    QDir(home).mkpath("Docs/notes");
    QDir(home).mkpath("Docs/sub");
    QVERIFY(test::writeFile(home + "/Docs/inner.txt", "inner"));
    QVERIFY(test::writeFile(home + "/apple.txt", "apple"));
    QVERIFY(test::writeFile(home + "/banana.txt", "banana"));
    QVERIFY(test::writeFile(home + "/beta.txt", "beta"));
    QVERIFY(test::writeFile(home + "/.hidden", "h"));
}

// Presses keys written as a comma-separated list of key sequences ("Down, Ctrl+A, F5").
void press(QQuickWindow *window, const QString &keys) {
    for (const QString &part : keys.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QKeySequence sequence = QKeySequence::fromString(part.trimmed());
        QVERIFY2(sequence.count() == 1, qPrintable(part));
        const QKeyCombination combination = sequence[0];
        QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
    }
}

// The window with the computer pane listing `home` and its listing focused.
// While it lives, the stored choice hides names that begin with "."; after it, they show
// again, as at a first start.
struct HiddenNamesHidden {
    HiddenNamesHidden() { setTo(false); }
    ~HiddenNamesHidden() { setTo(true); }
    static void setTo(bool show) {
        SettingsService settings(platform::openPreferences());
        test::await(settings.setShowHiddenFiles(show));
    }
};

struct ComputerWindow {
    explicit ComputerWindow(const QString &home,
                            const std::function<void(AppRegistry &)> &prepare = {}) {
        qputenv("HOME", home.toUtf8());
        ui = std::make_unique<UiHarness>(prepare);
        qputenv("HOME", test::homeDir().toUtf8());
        pane = ui->registry->computerPane();
    }
    // Waits for the listing of `folder` and for the keys to reach the computer list.
    bool ready(const QString &folder) {
        if (!ui->window) return false;
        ui->window->requestActivate();
        return test::waitUntil([&] {
            return ui->window->isActive() && pane->path() == test::hostPath(folder) &&
                   !pane->loading() && activeFocusName(ui->window) == "computerList";
        });
    }
    // The text field of the open prompt that holds `current`.
    QQuickItem *promptField(const QString &current) {
        QQuickItem *field = nullptr;
        test::waitUntil([&] {
            for (QQuickItem *item : ui->itemsWith("text", current))
                if (item->inherits("QQuickTextInput") && item->objectName() != "filterField")
                    field = item;
            return field != nullptr;
        });
        return field;
    }
    std::unique_ptr<UiHarness> ui;
    PaneController *pane = nullptr;
};

}  // namespace

class TestUiKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Keys move the current row, open and leave folders (landing on the first row, or on the
    // folder just left), find names as they are typed, select, filter and show hidden files;
    // the footer counts what is shown and selected.
    void keysInAPaneList_data() {
        QTest::addColumn<QString>("startIn");  // a folder below the home, "" for the home
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("footer");

        QTest::newRow("the first row is current at the start")
            << ""
            << ""
            << ""
            << "Alpha" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("arrows move the current row")
            << ""
            << "Down, Down, Down, Up"
            << ""
            << "apple.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("Up on the first row stays there")
            << ""
            << "Up"
            << ""
            << "Alpha" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("End and Home") << ""
                                      << "End"
                                      << ""
                                      << "beta.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("Home after End") << ""
                                        << "End, Home"
                                        << ""
                                        << "Alpha" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("PgDn stops on the last row")
            << ""
            << "PgDown"
            << ""
            << "beta.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("PgUp stops on the first row")
            << ""
            << "End, PgUp"
            << ""
            << "Alpha" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("Enter opens a folder on its first row")
            << ""
            << "Down, Return"
            << "Docs"
            << "notes" << QStringList{} << "3 items";
        QTest::newRow("Backspace lands on the folder it left")
            << "Docs"
            << "Backspace"
            << ""
            << "Docs" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("Alt+Up lands on the folder it left") << "Docs/sub"
                                                            << "Alt+Up"
                                                            << "Docs"
                                                            << "sub" << QStringList{} << "3 items";
        QTest::newRow("typing finds a name by its first letters")
            << ""
            << "B"
            << ""
            << "banana.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("more letters narrow the find")
            << ""
            << "B, E"
            << ""
            << "beta.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("the find ignores the letter case")
            << ""
            << "End, D"
            << ""
            << "Docs" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("no match leaves the row")
            << ""
            << "Down, Down, Q"
            << ""
            << "apple.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("Space selects the current row, the footer sums its size")
            << ""
            << "Down, Down, Space"
            << ""
            << "apple.txt" << QStringList{"apple.txt"} << "1 of 5 selected, 5 B";
        QTest::newRow("Space again deselects")
            << ""
            << "Down, Down, Space, Space"
            << ""
            << "apple.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("Insert selects and moves on")
            << ""
            << "Down, Down, Ins, Ins"
            << ""
            << "beta.txt" << QStringList{"apple.txt", "banana.txt"} << "2 of 5 selected, 11 B";
        QTest::newRow("Ctrl+A selects what is shown; folders add no size")
            << ""
            << "Ctrl+A"
            << ""
            << "Alpha" << QStringList{"Alpha", "Docs", "apple.txt", "banana.txt", "beta.txt"}
            << "5 of 5 selected, 15 B";
        QTest::newRow("Esc clears the selection")
            << ""
            << "Ctrl+A, Esc"
            << ""
            << "Alpha" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("the filter narrows as it is typed, in any case")
            << ""
            << "Ctrl+F, A, N"
            << ""
            << "banana.txt" << QStringList{} << "1 of 5 items (1 hidden)";
        QTest::newRow("Esc clears and closes the filter")
            << ""
            << "Ctrl+F, A, N, Esc"
            << ""
            << "banana.txt" << QStringList{} << "5 items (1 hidden)";
        QTest::newRow("a filter narrows only the folder it was typed in")
            << ""
            << "Ctrl+F, D, Return, Return"
            << "Docs"
            << "notes" << QStringList{} << "3 items";
        QTest::newRow("Ctrl+A under a filter selects only the rows shown")
            << ""
            << "Ctrl+F, T, Down, Ctrl+A"
            << ""
            << "apple.txt" << QStringList{"apple.txt", "banana.txt", "beta.txt"}
            << "3 of 3 selected, 15 B";
        QTest::newRow("Ctrl+H shows hidden names") << ""
                                                   << "Ctrl+H"
                                                   << ""
                                                   << "Alpha" << QStringList{} << "6 items";
    }
    void keysInAPaneList() {
        QFETCH(QString, startIn);
        QFETCH(QString, keys);
        QFETCH(QString, folder);
        QFETCH(QString, current);
        QFETCH(QStringList, selected);
        QFETCH(QString, footer);
        QTemporaryDir home;
        makeHome(home.path());
        // The user has hidden the hidden names (every entry shows at first); Ctrl+H shows them.
        HiddenNamesHidden hiding;
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        const auto pathOf = [&](const QString &relative) { return test::hostPath(home, relative); };
        if (!startIn.isEmpty()) {
            w.pane->open(pathOf(startIn));
            QVERIFY(test::waitUntil(
                [&] { return w.pane->path() == pathOf(startIn) && !w.pane->loading(); }));
        }

        press(w.ui->window, keys);
        QVERIFY(test::waitUntil([&] {
            return w.pane->path() == pathOf(folder) && !w.pane->loading() &&
                   currentName(w.pane) == current;
        }));
        QCOMPARE(currentName(w.pane), current);
        QCOMPARE(selectedNames(w.pane), selected);
        // The list's view follows the controller's row and draws the keyboard focus on it.
        const auto list = w.ui->item("computerList");
        QCOMPARE(list->property("currentIndex").toInt(), w.pane->currentRow());
        if (!keys.isEmpty() && !keys.endsWith("Esc") && !keys.contains("Ctrl+F")) {
            auto *row = qvariant_cast<QQuickItem *>(list->property("currentItem"));
            QVERIFY(row);
            QVERIFY(row->property("current").toBool());
        }
        QVERIFY(test::waitUntil([&] { return w.ui->visibleTexts().contains(footer); }));
        QCOMPARE(w.pane->showHidden(), keys.contains("Ctrl+H"));
        QCOMPARE(shownNames(w.pane).contains(".hidden"), keys.contains("Ctrl+H"));
        // One choice for both panes, kept in the settings.
        QCOMPARE(w.ui->registry->devicePane()->showHidden(), keys.contains("Ctrl+H"));
        QCOMPARE(w.ui->settings->showHiddenFiles(), keys.contains("Ctrl+H"));
        if (keys.endsWith("Esc") && keys.contains("Ctrl+F")) {
            QCOMPARE(w.pane->filterText(), QString());
            QCOMPARE(activeFocusName(w.ui->window), "computerList");
        }
    }

    // A typed prefix is begun afresh after a pause: "b", a pause, "a" finds Alpha, not "ba".
    void typeToFindStartsAfreshAfterAPause() {
        QTemporaryDir home;
        makeHome(home.path());
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        press(w.ui->window, "B");
        QCOMPARE(currentName(w.pane), "banana.txt");
        QTest::qWait(PaneController::kFindPauseMs + 200);
        press(w.ui->window, "A");
        QCOMPARE(currentName(w.pane), "Alpha");
        // Within the pause, a space belongs to the name being typed instead of selecting.
        QVERIFY(test::writeFile(home.filePath("a b.txt"), "ab"));
        press(w.ui->window, "Ctrl+R");
        QVERIFY(test::waitUntil([&] { return shownNames(w.pane).contains("a b.txt"); }));
        QTest::qWait(PaneController::kFindPauseMs + 200);
        press(w.ui->window, "A, Space, B");
        QCOMPARE(currentName(w.pane), "a b.txt");
        QCOMPARE(w.pane->selectedCount(), 0);
    }

    // The keys that change files act through the buttons' paths: the prompt for a new folder
    // or a name, the trash for Delete; F5 with nothing to copy and Ctrl+R list again.
    void keysThatChangeFiles_data() {
        QTest::addColumn<QString>("startIn");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("answer");  // typed into the prompt the keys open
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("trashed");
        QTest::addColumn<QString>("current");

        QTest::newRow("F7 makes a folder and lands on it")
            << ""
            << "F7"
            << "New one" << QStringList{"New one"} << QStringList{} << 0 << "New one";
        QTest::newRow("F2 renames the current row and follows it")
            << ""
            << "Down, Down, F2"
            << "cherry.txt" << QStringList{"cherry.txt"} << QStringList{"apple.txt"} << 0
            << "cherry.txt";
        QTest::newRow("the menu key opens the row's menu, whose Rename asks for the name")
            << ""
            << "Down, Down, Menu"
            << "cherry.txt" << QStringList{"cherry.txt"} << QStringList{"apple.txt"} << 0
            << "cherry.txt";
        QTest::newRow("Shift+F6 renames")
            << ""
            << "End, Shift+F6"
            << "zeta.txt" << QStringList{"zeta.txt"} << QStringList{"beta.txt"} << 0 << "zeta.txt";
        QTest::newRow("Delete trashes the current row")
            << ""
            << "Down, Down, Del"
            << "" << QStringList{"banana.txt"} << QStringList{"apple.txt"} << 1 << "banana.txt";
        QTest::newRow("Delete trashes the selection, not the current row")
            << ""
            << "Down, Down, Space, End, Space, Up, Del"
            << "" << QStringList{"banana.txt"} << QStringList{"apple.txt", "beta.txt"} << 2
            << "banana.txt";
        QTest::newRow("Ctrl+R lists again")
            << ""
            << "Ctrl+R"
            << "" << QStringList{"late.txt"} << QStringList{} << 0 << "Alpha";
        QTest::newRow("F5 in an empty folder lists again")
            << "Alpha"
            << "F5"
            << "" << QStringList{"Alpha/late.txt"} << QStringList{} << 0 << "late.txt";
    }
    void keysThatChangeFiles() {
        QFETCH(QString, startIn);
        QFETCH(QString, keys);
        QFETCH(QString, answer);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(int, trashed);
        QFETCH(QString, current);
        QTemporaryDir home;
        makeHome(home.path());
        HiddenNamesHidden hiding;  // the rows as the test counts them
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        const QString folder = test::hostPath(home, startIn);
        if (!startIn.isEmpty()) {
            w.pane->open(folder);
            QVERIFY(
                test::waitUntil([&] { return w.pane->path() == folder && !w.pane->loading(); }));
        }
        // A file that came after the listing: only a new listing shows it.
        QVERIFY(test::writeFile(folder + "/late.txt", "late"));
        const int before = w.ui->registry->trash()->count();

        press(w.ui->window, keys);
        if (keys.endsWith("Menu")) {
            QQuickItem *rename = nullptr;
            QVERIFY(test::waitUntil([&] {
                for (QQuickItem *item : w.ui->itemsWith("text", "Rename"))
                    if (item->inherits("QQuickMenuItem")) rename = item;
                return rename && rename->isEnabled() && rename->height() > 0;
            }));
            const QPointF centre =
                rename->mapToScene(QPointF(rename->width() / 2, rename->height() / 2));
            QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, centre.toPoint());
        }
        if (!answer.isEmpty()) {
            const QString asked = keys.startsWith("F7") ? QString() : currentName(w.pane);
            QQuickItem *field = w.promptField(asked);
            QVERIFY(field);
            field->setProperty("text", answer);
            QMetaObject::invokeMethod(field, "accepted");
        }
        for (const QString &name : present) {
            const QString shown = QFileInfo(name).fileName();
            QVERIFY2(test::waitUntil([&] { return shownNames(w.pane).contains(shown); }),
                     qPrintable(name));
            QVERIFY(QFileInfo::exists(home.filePath(name)));
        }
        for (const QString &name : absent) {
            QVERIFY2(test::waitUntil([&] { return !shownNames(w.pane).contains(name); }),
                     qPrintable(name));
            QVERIFY(!QFileInfo::exists(home.filePath(name)));
        }
        QCOMPARE(w.ui->registry->trash()->count() - before, trashed);
        QVERIFY(test::waitUntil([&] { return currentName(w.pane) == current; }));
    }

    // F5 copies and F6 moves the current row to the phone with the stand-in adb, through the
    // transfer bar like the buttons; Tab moves the focus and the active marking between the
    // two lists, never onto a row's buttons.
    void transferKeysAndTab_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("moves");
        QTest::newRow("F5 copies") << "F5" << false;
        QTest::newRow("F6 moves") << "F6" << true;
    }
    void transferKeysAndTab() {
        QFETCH(QString, key);
        QFETCH(bool, moves);
        QTemporaryDir storage, home;
        QDir(storage.path()).mkpath("Alarms");
        QDir(storage.path()).mkpath("DCIM");
        QVERIFY(test::writeFile(home.filePath("clip.bin"), QByteArray(3000, 'p')));
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        ComputerWindow w(home.path(), [&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
            r.setRetryDelayMs(10);
        });
        QVERIFY(w.ready(home.path()));
        const int trashedBefore = w.ui->registry->trash()->count();
        PaneController *phone = w.ui->registry->devicePane();
        QVERIFY(test::waitUntil([&] { return shownNames(phone).contains("DCIM"); }));
        const auto computerPane = w.ui->itemsWith("title", "Computer").value(0);
        const auto phonePane = w.ui->itemsWith("title", "Phone").value(0);
        QVERIFY(computerPane && phonePane);
        QVERIFY(computerPane->property("active").toBool());
        QVERIFY(!phonePane->property("active").toBool());

        press(w.ui->window, "Tab");
        QCOMPARE(activeFocusName(w.ui->window), "phoneList");
        QVERIFY(phonePane->property("active").toBool());
        QVERIFY(!computerPane->property("active").toBool());
        // Into DCIM and back: the phone's folders land on the folder left as well.
        press(w.ui->window, "D, Return");
        QVERIFY(test::waitUntil([&] { return phone->path() == "/sdcard/DCIM/"; }));
        press(w.ui->window, "Backspace");
        QVERIFY(test::waitUntil(
            [&] { return phone->path() == "/sdcard/" && currentName(phone) == "DCIM"; }));
        press(w.ui->window, "Return");  // the copy lands in DCIM
        QVERIFY(test::waitUntil([&] { return phone->path() == "/sdcard/DCIM/"; }));
        press(w.ui->window, "Shift+Tab");
        QCOMPARE(activeFocusName(w.ui->window), "computerList");
        QVERIFY(computerPane->property("active").toBool());
        // Each pane is one stop of the window's Tab order: from the phone pane Tab walks on to
        // the window's next control (here the snack bar's offer).
        press(w.ui->window, "Tab, Tab");
        QQuickItem *next = w.ui->window->activeFocusItem();
        QVERIFY(next);
        QVERIFY(!computerPane->isAncestorOf(next) && !phonePane->isAncestorOf(next));
        QMetaObject::invokeMethod(computerPane, "focusList", Q_ARG(bool, true));
        QCOMPARE(activeFocusName(w.ui->window), "computerList");

        QCOMPARE(currentName(w.pane), "clip.bin");
        press(w.ui->window, key);
        QVERIFY(test::waitUntil([&] { return shownNames(phone).contains("clip.bin"); }));
        QVERIFY(test::waitUntil([&] {
            return QFileInfo(storage.filePath("DCIM/clip.bin")).size() == 3000 &&
                   QFileInfo::exists(home.filePath("clip.bin")) != moves &&
                   !w.ui->registry->transfers()->isBusy();
        }));
        QCOMPARE(w.ui->registry->trash()->count() - trashedBefore, moves ? 1 : 0);
        // The keys stayed in the list all along.
        QCOMPARE(activeFocusName(w.ui->window), "computerList");
    }

    // F5 while a copy runs asks for the next copy like the buttons and drops do: it waits its
    // turn, listed as waiting, and lands after the first.
    void copyByKeyWaitsItsTurn() {
        QTemporaryDir storage, home;
        QVERIFY(test::writeFile(home.filePath("a.bin"), QByteArray(3000, 'a')));
        QVERIFY(test::writeFile(home.filePath("b.bin"), QByteArray(2000, 'b')));
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path())
            .set("transferStepDelayMs", 250);
        ComputerWindow w(home.path(), [&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
        });
        QVERIFY(w.ready(home.path()));
        QVERIFY(test::waitUntil([&] { return w.ui->registry->selectedDevice()->isPresent(); }));
        TransferController *transfers = w.ui->registry->transfers();
        QCOMPARE(currentName(w.pane), "a.bin");
        press(w.ui->window, "F5");
        // Once its copy starts, the first batch takes five seconds (twenty pieces, a quarter of
        // a second each), until the stand-in is told to hurry below.
        QVERIFY(test::waitUntil([&] { return transfers->isBusy(); }));
        press(w.ui->window, "Down, F5");
        QVERIFY(test::waitUntil([&] { return w.ui->registry->jobs()->queuedCount() == 1; }));
        QVERIFY(!w.ui->visibleTexts().contains("Wait until the running transfer ends"));
        adb.set("transferStepDelayMs", 0);
        QVERIFY2(
            test::waitUntil([&] {
                return QFileInfo(storage.filePath("a.bin")).size() == 3000 &&
                       QFileInfo(storage.filePath("b.bin")).size() == 2000 && !transfers->isBusy();
            }),
            qPrintable(transfers->text() + " | " + QDir(storage.path()).entryList().join(',')));
    }

    // The hidden-files switch: on at first (every entry is listed), one choice for both panes,
    // kept for the next start.
    void hiddenFilesSwitchIsKept() {
        QTemporaryDir home;
        makeHome(home.path());
        {
            ComputerWindow w(home.path());
            QVERIFY(w.ready(home.path()));
            QVERIFY(shownNames(w.pane).contains(".hidden"));
            QVERIFY(w.ui->settings->showHiddenFiles());
            // Without a phone only the computer pane shows its footer and switch.
            const auto switches = w.ui->itemsWith("objectName", "hiddenSwitch");
            QCOMPARE(switches.size(), 1);
            QVERIFY(switches[0]->property("checked").toBool());
            QMetaObject::invokeMethod(switches[0], "toggle");
            QMetaObject::invokeMethod(switches[0], "toggled");
            QVERIFY(test::waitUntil([&] { return !shownNames(w.pane).contains(".hidden"); }));
            QVERIFY(!w.ui->registry->devicePane()->showHidden());  // the other pane follows
            QVERIFY(!w.ui->settings->showHiddenFiles());
        }
        {
            ComputerWindow w(home.path());
            QVERIFY(w.ready(home.path()));
            QVERIFY(!shownNames(w.pane).contains(".hidden"));
            QVERIFY(w.ui->visibleTexts().contains("5 items (1 hidden)"));
            test::await(w.ui->settings->setShowHiddenFiles(true));
        }
    }

    // While items are selected the header keeps its title and tools; the selection's tools
    // are a row of their own below it, with × last.
    void selectionBarKeepsTheHeader() {
        QTemporaryDir home;
        makeHome(home.path());
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        QQuickItem *bar = w.ui->item("selectionBar");
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        w.pane->selectEverything();
        QVERIFY(test::waitUntil([&] { return bar->isVisible(); }));
        for (const char *tip : {"Sort", "New folder", "Up", "Refresh"})
            QCOMPARE(w.ui->itemsWith("tip", QString(tip)).size(), 1);
        QVERIFY(w.ui->visibleTexts().contains("Computer"));
        QVERIFY(w.ui->visibleTexts().contains("6 selected"));
        // Below the header, and × the last of its tools.
        QQuickItem *sort = w.ui->itemsWith("tip", "Sort")[0];
        QVERIFY2(test::waitUntil([&] {
                     return bar->mapToScene({0, 0}).y() >= sort->mapToScene({0, 0}).y() + 40;
                 }),
                 qPrintable(QString("bar at %1, Sort at %2")
                                .arg(bar->mapToScene({0, 0}).y())
                                .arg(sort->mapToScene({0, 0}).y())));
        QQuickItem *clear = w.ui->item("clearSelection");
        QVERIFY(clear && bar->isAncestorOf(clear));
        qreal rightmost = 0;
        for (QQuickItem *tool : w.ui->itemsWith("iconColor", clear->property("iconColor")))
            if (bar->isAncestorOf(tool))
                rightmost = std::max(rightmost, tool->mapToScene({0, 0}).x());
        QCOMPARE(clear->mapToScene({0, 0}).x(), rightmost);
        QMetaObject::invokeMethod(clear, "clicked");
        QVERIFY(test::waitUntil([&] { return !bar->isVisible(); }));
        QCOMPARE(w.pane->selectedCount(), 0);
    }

    // A folder whose every item is hidden says so, and its button shows them.
    void aFolderOfHiddenItemsSaysSo() {
        QTemporaryDir home;
        makeHome(home.path());
        QVERIFY(test::writeFile(home.path() + "/Secret/.a", "a"));
        QVERIFY(test::writeFile(home.path() + "/Secret/.b", "b"));
        HiddenNamesHidden hiding;
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        w.pane->open(home.filePath("Secret"));
        QVERIFY(test::waitUntil(
            [&] { return w.ui->visibleTexts().contains("Only hidden items here"); }));
        const QStringList texts = w.ui->visibleTexts();
        QVERIFY(!texts.contains("Empty folder \u2014 drop files here"));
        QVERIFY(texts.contains("0 items (2 hidden)"));
        QQuickItem *view = w.ui->item("onlyHiddenView");
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->property("actionText").toString(), "Show hidden files");
        QMetaObject::invokeMethod(view, "action");
        QVERIFY(test::waitUntil([&] { return shownNames(w.pane) == QStringList({".a", ".b"}); }));
        QVERIFY(!view->isVisible());
        QVERIFY(w.ui->settings->showHiddenFiles());
    }

    // The path's folders are links the keyboard reaches: Tab from the pane's last tool lands
    // on the first of them, with the focus ring, and Enter or Space opens that folder.
    void breadcrumbTakesTheKeys_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void breadcrumbTakesTheKeys() {
        QFETCH(int, key);
        QTemporaryDir home;
        makeHome(home.path());
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        w.pane->open(home.filePath("Docs"));
        QVERIFY(test::waitUntil([&] { return w.pane->path() == test::hostPath(home, "Docs"); }));

        QList<QQuickItem *> refresh = w.ui->itemsWith("tip", "Refresh");
        QVERIFY(!refresh.isEmpty());  // the computer pane's comes first
        refresh[0]->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(w.ui->window, Qt::Key_Tab);
        QQuickItem *first = w.ui->window->activeFocusItem();
        QVERIFY(first);
        QCOMPARE(first->objectName(), "crumb");
        QCOMPARE(first->property("index").toInt(), 0);
        QVERIFY(first->property("visualFocus").toBool());
        // On to the crumb of the home folder, the one before "Docs".
        QQuickItem *crumb = first;
        while (crumb &&
               crumb->property("modelData").value<PathCrumb>().path != test::hostPath(home)) {
            QTest::keyClick(w.ui->window, Qt::Key_Tab);
            crumb = w.ui->window->activeFocusItem();
            QVERIFY(crumb && crumb->objectName() == "crumb");
        }
        QTest::keyClick(w.ui->window, Qt::Key(key));
        QVERIFY(test::waitUntil([&] { return w.pane->path() == test::hostPath(home); }));
    }

    // The selection's tools come in a row of their own between the header and the rows: the
    // rows move down by exactly that row while anything is selected, and back after.
    // The selection's row lies over the path instead of pushing the rows down: a row stays
    // under the pointer between two clicks.
    void selectionRowKeepsTheRowsInPlace() {
        QTemporaryDir home;
        makeHome(home.path());
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        const auto list = w.ui->item("computerList");
        QQuickItem *bar = w.ui->item("selectionBar");
        QVERIFY(bar);
        const QPointF before = list->mapToScene(QPointF(0, 0));
        press(w.ui->window, "Down, Down, Space");
        QVERIFY(test::waitUntil([&] { return w.ui->visibleTexts().contains("1 selected"); }));
        QVERIFY(bar->isVisible());
        QCOMPARE(list->mapToScene(QPointF(0, 0)), before);
        QVERIFY(w.ui->visibleTexts().contains("Computer"));
        // It ends above the rows.
        QVERIFY(bar->mapToScene(QPointF(0, bar->height())).y() <= before.y());
        press(w.ui->window, "Space");
        QVERIFY(test::waitUntil([&] { return !bar->isVisible(); }));
        QCOMPARE(list->mapToScene(QPointF(0, 0)), before);
    }

    // A wide pane shows aligned Size and Modified columns, the time in the locale's short
    // format, and its column titles sort; a narrow one shows the size beside the name only.
    void detailsLayoutOnWidePanes_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("details");
        QTest::newRow("wide") << 1400 << true;
        QTest::newRow("narrow") << 900 << false;
    }
    void detailsLayoutOnWidePanes() {
        QFETCH(int, windowWidth);
        QFETCH(bool, details);
        QTemporaryDir home;
        makeHome(home.path());
        const QDateTime time(QDate(2024, 6, 12), QTime(9, 30));
        QFile apple(home.filePath("apple.txt"));
        QVERIFY(apple.open(QIODevice::ReadWrite));
        QVERIFY(apple.setFileTime(time, QFileDevice::FileModificationTime));
        apple.close();
        HiddenNamesHidden hiding;  // the rows as the test counts them
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        w.ui->window->resize(windowWidth, 760);
        const auto pane = w.ui->itemsWith("title", "Computer").value(0);
        QVERIFY(test::waitUntil([&] { return pane->property("details").toBool() == details; }));
        const QString shown = QLocale().toString(time, QLocale::ShortFormat);
        QVERIFY(test::waitUntil([&] { return w.ui->visibleTexts().contains(shown) == details; }));
        QCOMPARE(w.ui->visibleTexts().contains("5 B"), true);  // the size, either way
        const auto sizeTitle = w.ui->itemsWith("label", "Size");
        QCOMPARE(sizeTitle.size(), details ? 1 : 0);  // the phone pane has none without a phone
        if (!details) return;
        // A click on a title sorts by it; a second click reverses.
        const auto click = [&] {
            const QPointF centre = sizeTitle[0]->mapToScene(
                QPointF(sizeTitle[0]->width() / 2, sizeTitle[0]->height() / 2));
            QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, centre.toPoint());
        };
        click();
        QVERIFY(test::waitUntil([&] { return w.pane->sortKeyIndex() == int(SortKey::Size); }));
        QCOMPARE(shownNames(w.pane),
                 (QStringList{"Alpha", "Docs", "beta.txt", "apple.txt", "banana.txt"}));
        click();
        QVERIFY(test::waitUntil([&] { return !w.pane->sortAsc(); }));
        QCOMPARE(shownNames(w.pane).mid(2), (QStringList{"banana.txt", "apple.txt", "beta.txt"}));
    }

    // What a screen reader is told: the lists' names and each row's name, kind and size.
    void listsAndRowsAnnounceThemselves() {
        QTemporaryDir home;
        makeHome(home.path());
        HiddenNamesHidden hiding;  // the rows as the test counts them
        ComputerWindow w(home.path());
        QVERIFY(w.ready(home.path()));
        QAccessible::setActive(true);
        const auto nameOf = [](QObject *object) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(object);
            return a ? a->text(QAccessible::Name) : QString();
        };
        const auto roleOf = [](QObject *object) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(object);
            return a ? a->role() : QAccessible::NoRole;
        };
        QCOMPARE(nameOf(w.ui->item("computerList")), "Computer files");
        QCOMPARE(nameOf(w.ui->item("phoneList")), "Phone files");
        const auto list = w.ui->item("computerList");
        press(w.ui->window, "Down, Down");
        auto *row = qvariant_cast<QQuickItem *>(list->property("currentItem"));
        QVERIFY(row);
        QCOMPARE(nameOf(row), "apple.txt, File, 5 B");
        QCOMPARE(roleOf(row), QAccessible::ListItem);
        press(w.ui->window, "Home");
        row = qvariant_cast<QQuickItem *>(list->property("currentItem"));
        QCOMPARE(nameOf(row), "Alpha, Folder");
    }
};

VELOMERE_TEST_MAIN(TestUiKeys)
#include "test_ui_keys.moc"
