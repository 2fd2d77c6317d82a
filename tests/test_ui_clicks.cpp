// The panes driven by the mouse on the real window, the computer's and the phone's (over the
// stand-in adb): a click opens a folder or selects a file, Shift and Ctrl widen or pick the
// selection, a double-click acts once, a right click opens the row's menu at the pointer, and a
// click anywhere in a pane makes it the active one.
#include <QtTest>

#include "data/adb/adb_service.h"
#include "data/settings/settings_service.h"
#include "features/devices/known_devices.h"
#include "features/trash/trash_controller.h"
#include "features/wireless_client/wireless_providers.h"
#include "support/companion_process.h"
#include "support/pane_probes.h"
#include "support/test_support.h"
#include "support/two_panes.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::activeFocusName;
using velomere::test::centreOf;
using velomere::test::descendants;
using velomere::test::kTopNames;
using velomere::test::openMenuItems;
using velomere::test::selectedNames;
using velomere::test::shownNames;
using velomere::test::StandinAdb;
using velomere::test::TwoPanes;
using velomere::test::UiHarness;

// Sends mouse events to the rows, labels and controls of a real window, then checks what the
// models, the drawn items, the keyboard focus and the disk say. The pane tests each build their
// own TwoPanes and wait for ready(); their device flag picks the pane under test, so !device is
// the other one. They give the focus to the other pane first, so that becoming active is an effect
// of the click. The page test starts a UiHarness instead and prepares what its page lists. Much of
// the work ends after the click returns, so such results are awaited with waitUntil.
class TestUiClicks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Clicks on the rows of either pane, written as a comma-separated list of a row's name with
    // what is held or done ("Shift+beta.txt"; "Box+" clicks its checkbox, "Double+" is a
    // double-click). Each case starts with the other pane active: the clicks make this one so.
    void clicksOnRows_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("selected");
        const struct {
            const char *what;
            const char *clicks;
            const char *folder;
            // The names are compared in order, and that is not the order of the clicks: in the
            // range case cherry.txt is clicked first and still stands last.
            QStringList selected;
        } cases[] = {
            {"a click on a folder opens it", "Docs", "Docs", {}},
            {"a click on a file selects it", "apple.txt", "", {"apple.txt"}},
            {"a second click deselects, others stay",
             "apple.txt, banana.txt, apple.txt",
             "",
             {"banana.txt"}},
            {"Shift+click selects the range from the file clicked last",
             "cherry.txt, apple.txt, Shift+beta.txt",
             "",
             {"apple.txt", "banana.txt", "beta.txt", "cherry.txt"}},
            {"the range runs upwards and takes folders",
             "banana.txt, Shift+Docs",
             "",
             {"Docs", "apple.txt", "banana.txt"}},
            {"Shift+click without an anchor selects the row alone",
             "Shift+beta.txt",
             "",
             {"beta.txt"}},
            {"Ctrl+click selects a folder instead of opening it", "Ctrl+Alpha", "", {"Alpha"}},
            {"the checkbox anchors a range like a click",
             "Box+apple.txt, Shift+beta.txt",
             "",
             {"apple.txt", "banana.txt", "beta.txt"}},
            {"a double-click opens the folder only, not the row of the folder it opened",
             "Double+Docs",
             "Docs",
             {}},
            {"a double-click selects a file once", "Double+banana.txt", "", {"banana.txt"}},
        };
        // Ten cases for two panes make twenty rows, tagged like "phone: a click on a folder opens
        // it".
        for (const bool device : {false, true})
            for (const auto &c : cases)
                QTest::addRow("%s: %s", device ? "phone" : "computer", c.what)
                    << device << QString(c.clicks) << QString(c.folder) << c.selected;
    }
    void clicksOnRows() {
        QFETCH(bool, device);
        QFETCH(QString, clicks);
        QFETCH(QString, folder);
        QFETCH(QStringList, selected);
        TwoPanes w;
        QVERIFY(w.ready());
        QQuickWindow *window = w.ui->window;
        // The result of the call by name is not looked at; the check of "active" after it is what
        // catches a focusList that did not run.
        QMetaObject::invokeMethod(w.paneItem(!device), "focusList", Q_ARG(bool, true));
        QVERIFY(w.paneItem(!device)->property("active").toBool());

        for (const QString &part : clicks.split(", ")) {
            // "Shift+beta.txt" splits into "Shift" and "beta.txt". Without a plus, section would
            // give the whole name as the first part, hence the contains test. A file name that
            // itself holds a plus cannot be written in this notation.
            const QString how = part.contains('+') ? part.section('+', 0, 0) : QString();
            const QString name = part.section('+', -1);
            // Looked up anew for each part of the list, because an earlier click may have changed
            // the rows. A name that is not shown fails with that name in the message.
            QQuickItem *row = w.row(device, name);
            QVERIFY2(row, qPrintable(name));
            // Taken before the first press and used for both presses of a double-click, so the
            // second one hits the same spot whatever is drawn there by then.
            const QPoint at = w.onName(row);
            if (how == "Double") {
                // As the window system delivers one: the second press comes within the
                // double-click time, after what the first click started has been shown.
                const QString before = w.pane(device)->path();
                const bool opens = row->property("isDir").toBool();  // the row may go
                QTest::mousePress(window, Qt::LeftButton, {}, at);
                QTest::mouseRelease(window, Qt::LeftButton, {}, at);
                // QTest moves its mouse clock on by the double-click interval after a release, so
                // that separate clicks do not pair up. Taking that back makes the next press count
                // as the second of a double-click, however long the wait below lasts, since the
                // events carry this clock and not real time.
                QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
                // For a folder the second press must meet the new listing, so the path has to have
                // changed, the loading to be over and the row "notes" to be there. Pressing
                // earlier would test the old row instead. A file changes no listing, so there is
                // nothing to wait for.
                if (opens)
                    QVERIFY(test::waitUntil([&] {
                        return w.pane(device)->path() != before && !w.pane(device)->loading() &&
                               w.row(device, "notes");
                    }));
                QTest::mousePress(window, Qt::LeftButton, {}, at);
                QTest::mouseRelease(window, Qt::LeftButton, {}, at);
            } else if (how == "Box") {
                QQuickItem *box = nullptr;
                // The checkbox is known by its class name as a string, which also matches types
                // derived from it.
                for (QQuickItem *item : descendants(row))
                    if (item->inherits("QQuickCheckBox")) box = item;
                QVERIFY(box);
                QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(box));
            } else {
                // A part without a prefix has an empty `how` and clicks with no key held. Any
                // prefix not named here would do the same, so a misspelt one does not fail by
                // itself.
                const Qt::KeyboardModifiers modifiers = how == "Shift"  ? Qt::ShiftModifier
                                                        : how == "Ctrl" ? Qt::ControlModifier
                                                                        : Qt::NoModifier;
                QTest::mouseClick(window, Qt::LeftButton, modifiers, at);
            }
        }
        QVERIFY(test::waitUntil(
            [&] { return w.folder(device) == folder && !w.pane(device)->loading(); }));
        // A late listing would empty the selection: give a folder opened by mistake its time.
        if (!folder.isEmpty())
            QVERIFY(test::waitUntil([&] { return w.row(device, "inner.txt") != nullptr; }));
        // Compared again after the wait for inner.txt: a second press that went through to a row
        // of the new folder may have moved the pane on since the first check.
        QCOMPARE(w.folder(device), folder);
        QCOMPARE(selectedNames(w.pane(device)), selected);
        // The rows are drawn as selected, and the clicked pane took the keys and the marking.
        if (folder.isEmpty())
            for (const QString &name : kTopNames)
                QCOMPARE(w.row(device, name)->property("highlighted").toBool(),
                         selected.contains(name));
        // The focus and the "active" property are checked separately: one decides where keys go,
        // the other is what the pane reports about itself, and a click has to change both.
        QCOMPARE(activeFocusName(window), device ? "phoneList" : "computerList");
        QVERIFY(w.paneItem(device)->property("active").toBool());
        QVERIFY(!w.paneItem(!device)->property("active").toBool());
    }

    // A right click opens the row's context menu where the pointer is, with its four items,
    // and what is chosen there acts on that row; the selection stays as it was.
    void rightClickOpensTheRowMenuAtThePointer_data() {
        QTest::addColumn<bool>("device");
        QTest::newRow("computer") << false;
        QTest::newRow("phone") << true;
    }
    void rightClickOpensTheRowMenuAtThePointer() {
        QFETCH(bool, device);
        TwoPanes w;
        QVERIFY(w.ready());
        QMetaObject::invokeMethod(w.paneItem(!device), "focusList", Q_ARG(bool, true));
        QQuickItem *row = w.row(device, "banana.txt");
        QVERIFY(row);
        const QPoint at = w.onName(row);
        QTest::mouseClick(w.ui->window, Qt::RightButton, {}, at);
        QList<QQuickItem *> items;
        // The size is tested before items[0] is read, as the list can be empty while the menu is
        // not open yet. The last list found stays in `items` for the steps below.
        QVERIFY(test::waitUntil([&] {
            items = openMenuItems(*w.ui);
            return items.size() == 4 && items[0]->isVisible();
        }));
        QStringList texts;
        for (QQuickItem *item : items) texts << item->property("text").toString();
        // The order counts as well as the words, because the rename further down is picked by its
        // index. The first entry names the side opposite to the clicked pane.
        QCOMPARE(texts,
                 (QStringList{device ? "Copy to computer" : "Copy to device",
                              "Move (verify + trash original)", "Rename", "Delete to trash"}));
        // The menu's corner is at the pointer (its items start below its top padding).
        QQuickItem *menu = items[0]->parentItem();
        while (menu && !menu->inherits("QQuickPopupItem")) menu = menu->parentItem();
        QVERIFY(menu);
        const QPointF corner = menu->mapToScene({0, 0});
        // Two pixels of play on each axis: with the pointer at 300,200 a corner at 301.5,200
        // passes and one at 303,200 does not.
        QVERIFY2(qAbs(corner.x() - at.x()) <= 2 && qAbs(corner.y() - at.y()) <= 2,
                 qPrintable(QStringLiteral("menu at %1,%2, pointer at %3,%4")
                                .arg(corner.x())
                                .arg(corner.y())
                                .arg(at.x())
                                .arg(at.y())));
        QCOMPARE(w.pane(device)->selectedCount(), 0);
        QVERIFY(w.paneItem(device)->property("active").toBool());

        QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, centreOf(items[2]));
        QQuickItem *field = nullptr;
        QVERIFY(test::waitUntil([&] {
            // The edit field is found by the old name it starts with. Other items can show the
            // same text, so the class decides which one is meant.
            for (QQuickItem *item : w.ui->itemsWith("text", "banana.txt"))
                if (item->inherits("QQuickTextInput")) field = item;
            return field != nullptr;
        }));
        // Setting the text and emitting the field's accepted signal by name stand for typing the
        // name and pressing Enter.
        field->setProperty("text", "blueberry.txt");
        QMetaObject::invokeMethod(field, "accepted");
        // The new name must be listed and the old one gone, so neither a listing from before the
        // rename nor one with both names will do. The disk is checked after that.
        QVERIFY(test::waitUntil([&] {
            return shownNames(w.pane(device)).contains("blueberry.txt") &&
                   !shownNames(w.pane(device)).contains("banana.txt");
        }));
        QVERIFY(QFileInfo::exists((device ? w.storage.path() : w.home.path()) + "/blueberry.txt"));
    }

    // A press anywhere in a pane, on its controls or on nothing, makes it the active pane: its
    // list takes the keys, which then act there.
    void aClickAnywhereInAPaneMakesItActive_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("place");
        for (const bool device : {false, true})
            for (const char *place : {"title", "footer", "checkbox", "below the rows"})
                QTest::addRow("%s, %s", device ? "phone" : "computer", place) << device << place;
    }
    void aClickAnywhereInAPaneMakesItActive() {
        QFETCH(bool, device);
        QFETCH(QString, place);
        TwoPanes w;
        QVERIFY(w.ready());
        QMetaObject::invokeMethod(w.paneItem(!device), "focusList", Q_ARG(bool, true));
        QVERIFY(!w.paneItem(device)->property("active").toBool());
        QQuickItem *pane = w.paneItem(device);
        // Stays at 0,0, which counts as null, if the checkbox is not found. The isNull check below
        // then fails, where a click would otherwise go to the window's corner.
        QPoint at;
        if (place == "title" || place == "footer") {
            QQuickItem *label = nullptr;
            // The title is told by its text, which differs between the panes, and the footer by
            // its object name, since that is the same in both.
            for (QQuickItem *item : descendants(pane))
                if (item->inherits("QQuickText") &&
                    (place == "title"
                         ? item->property("text").toString() == (device ? "Phone" : "Computer")
                         : item->objectName() == "footerText"))
                    label = item;
            QVERIFY(label);
            at = label->mapToScene({8, label->height() / 2}).toPoint();
        } else if (place == "checkbox") {
            QQuickItem *row = w.row(device, "apple.txt");
            for (QQuickItem *item : descendants(row))
                if (item->inherits("QQuickCheckBox")) at = centreOf(item);
        } else {
            QQuickItem *list = w.list(device);
            // Ten pixels above the list's lower edge, so y is 390 in a list 400 high. This is
            // empty ground only while the rows of kTopNames end above it; a longer listing would
            // put a row there.
            at = list->mapToScene({list->width() / 2, list->height() - 10}).toPoint();
        }
        QVERIFY(!at.isNull());
        QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, at);
        QVERIFY(test::waitUntil([&] { return pane->property("active").toBool(); }));
        QVERIFY(!w.paneItem(!device)->property("active").toBool());
        QCOMPARE(activeFocusName(w.ui->window), device ? "phoneList" : "computerList");
        // The checkbox did its own work too.
        QCOMPARE(selectedNames(w.pane(device)),
                 place == "checkbox" ? QStringList{"apple.txt"} : QStringList{});
        // Ctrl+A goes to whatever has the focus, so the counts show which list really gets the
        // keys. In the checkbox case apple.txt is selected already and must stay so for the count
        // to match.
        QTest::keyClick(w.ui->window, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w.pane(device)->selectedCount(), kTopNames.size());
        QCOMPARE(w.pane(!device)->selectedCount(), 0);
    }

    // The shared list rows of the other pages take their own clicks by mouse: a row that
    // opens something, and the buttons in a row.
    void pageRowsTakeTheirClicks_data() {
        QTest::addColumn<QString>("page");
        // "row:<headline>", "button:<tooltip>" or "control:<objectName>"
        QTest::addColumn<QString>("target");
        QTest::newRow("Settings: the Devices row opens its page") << "settings"
                                                                  << "row:Devices";
        QTest::newRow("Settings: the content check's switch turns it on")
            << "settings"
            << "control:checkContentsSwitch";
        QTest::newRow("Devices: Forget in a saved phone's row") << "devices"
                                                                << "button:Forget";
        QTest::newRow("Trash: Restore in an item's row") << "trash"
                                                         << "button:Restore";
        QTest::newRow("Wi-Fi Connect: a folder row opens it") << "wirelessClient"
                                                              << "row:DCIM";
    }
    void pageRowsTakeTheirClicks() {
        QFETCH(QString, page);
        QFETCH(QString, target);
        QTemporaryDir files;
        const QString trashed = files.filePath("old.txt");
        QVERIFY(test::writeFile(trashed, "old"));
        // Only the Wi-Fi page starts the companion. Its one picture provides DCIM as the row to
        // click and Camera as the sign that the folder opened.
        test::CompanionProcess phone;
        phone.put("DCIM/Camera/IMG_1.jpg", "jpeg");
        if (page == "wirelessClient") QVERIFY(phone.start());
        // The phone remembered here is what gives the Devices page a row with Forget. It has to be
        // the only one, as the test then expects no known device to be left.
        UiHarness ui([](AppRegistry &r) {
            r.setDeviceTickMs(0);
            test::await(r.knownDevices()->remember("127.0.0.9:5555", "Tab_S8", ""));
        });
        QVERIFY(ui.window);
        const FileEntry entry{trashed, "old.txt", false, FileLocation::Computer, 3, std::nullopt};
        // Done before the page opens, so that the item is there to be listed. The same goes for
        // the connection below, without which there would be no folder rows.
        if (page == "trash") QVERIFY(test::await(ui.registry->trash()->trash(entry)));
        if (page == "wirelessClient")
            test::await(ui.registry->wirelessConnection()->connect(phone.address(), phone.pin()));
        ui.window->requestActivate();
        ui.openPage(page);
        QQuickItem *stack = ui.item("pageStack");
        QVERIFY(stack);
        // Asks the stack at each call, since the current page changes: the Devices row of the
        // settings is checked by calling this again after the click.
        const auto topPage = [&] { return stack->property("currentItem").value<QQuickItem *>(); };
        // The page must be the right one and the stack no longer busy. During a page transition
        // the items may still be moving, and a position taken then could miss its target.
        QVERIFY(test::waitUntil([&] {
            return topPage() && topPage()->property("pageName").toString() == page &&
                   !stack->property("busy").toBool();
        }));

        // Everything after the first colon, so "button:Restore" gives "Restore" and a further
        // colon would stay part of the text.
        const QString text = target.section(':', 1);
        QQuickItem *clicked = nullptr;
        // The whole page is searched again at each try, because rows may arrive after the page
        // itself. An item without the property asked for gives an empty text and so does not
        // match.
        QVERIFY(test::waitUntil([&] {
            for (QQuickItem *item : descendants(topPage()))
                if (target.startsWith("row:")       ? item->property("headline").toString() == text
                    : target.startsWith("control:") ? item->objectName() == text
                                                    : item->property("tip").toString() == text)
                    clicked = item;
            return clicked != nullptr && clicked->isEnabled();
        }));
        // A row is clicked a third of the way across, so a row 600 wide is hit at 200, clear of
        // whatever sits in its middle or at its right end. Buttons and switches are hit in their
        // centre.
        QTest::mouseClick(
            ui.window, Qt::LeftButton, {},
            target.startsWith("row:")
                ? clicked->mapToScene({clicked->width() / 3, clicked->height() / 2}).toPoint()
                : centreOf(clicked));
        // Tested before the page, because two targets share the settings page: in the next branch
        // the switch would wait for a Devices page that its click does not open.
        if (target == "control:checkContentsSwitch") {
            QVERIFY(test::waitUntil(
                [&] { return ui.registry->settingsService()->checkContentsAfterCopy(); }));
        } else if (page == "settings") {
            QVERIFY(test::waitUntil(
                [&] { return topPage()->property("pageName").toString() == "devices"; }));
        } else if (page == "devices") {
            QVERIFY(
                test::waitUntil([&] { return ui.registry->knownDevices()->state().isEmpty(); }));
        } else if (page == "trash") {
            // The file has to come back under its old path, and the compare after it makes sure
            // that its content came back too.
            QVERIFY(test::waitUntil([&] { return QFileInfo::exists(trashed); }));
            QCOMPARE(test::readFile(trashed), "old");
        } else {
            // Both the connection's path and the text on screen are needed: the first shows that
            // the folder was entered, the second that its content was listed and drawn.
            QVERIFY(test::waitUntil([&] {
                return ui.registry->wirelessConnection()->path().endsWith("/DCIM") &&
                       ui.visibleTexts().contains("Camera");
            }));
        }
    }
};

VELOMERE_TEST_MAIN(TestUiClicks)
#include "test_ui_clicks.moc"
