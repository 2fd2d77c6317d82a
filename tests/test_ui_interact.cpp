// The panes beyond the click, on the real window with the computer's pane and a phone over the
// stand-in adb: rows dragged from one pane to the other (copy; Shift moves), a rubber band in
// the empty part of a list, the context menu of a selection, the clipboard between the panes
// and from other apps, Ctrl+Z, opening a file with its app and the quick preview.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include "core/platform.h"
#include "features/browser/browser_view_model.h"
#include "support/pane_probes.h"
#include "support/test_support.h"
#include "support/two_panes.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::centreOf;
using velomere::test::openMenuItems;
using velomere::test::selectedNames;
using velomere::test::shownNames;
using velomere::test::TwoPanes;

namespace {

// A left-button drag from `from` to `to` in steps, as a hand makes it, let go with `modifiers`.
void dragTo(QWindow *window, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(window, Qt::LeftButton, modifiers, from);
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step)
        QTest::mouseMove(window, from + (to - from) * step / kSteps);
    QTest::mouseRelease(window, Qt::LeftButton, modifiers, to);
}

QString fileText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the window's model says for its snack bar, in order (the bar shows them one at a time,
// after the phone's own offer, so the bar alone would make a test wait).
struct Said {
    explicit Said(const TwoPanes &w) {
        QObject::connect(w.ui->registry->browser(), &BrowserViewModel::message,
                         [this](const QString &text) { texts.append(text); });
    }
    bool waitFor(const QString &text) const {
        return test::waitUntil([&] { return texts.contains(text); });
    }
    QStringList texts;
};

// Opens a pane's search by its keys and searches for `letter`; answers the search's popup once
// it is open, or null.
QObject *startSearch(TwoPanes &w, bool device, char letter) {
    w.list(device)->forceActiveFocus();
    QTest::keyClick(w.ui->window, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QObject *popup = w.paneItem(device)->findChild<QObject *>("searchPopup");
    if (!popup || !test::waitUntil([&] { return popup->property("opened").toBool(); }))
        return nullptr;
    QTest::keyClick(w.ui->window, letter);
    QTest::keyClick(w.ui->window, Qt::Key_Return);
    return popup;
}

}  // namespace

class TestUiInteract : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows dragged onto the other pane land in its folder through the transfers: a copy, or
    // with Shift held at the drop a move (the source goes to its side's trash). A dragged row
    // of the selection takes the whole selection along; a row outside it goes alone.
    void rowsDragOntoTheOtherPane_data() {
        QTest::addColumn<bool>("fromDevice");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QStringList>("landed");
        QTest::newRow("computer to phone, copy")
            << false << QStringList() << "cherry.txt" << false << QStringList{"cherry.txt"};
        QTest::newRow("phone to computer, Shift moves")
            << true << QStringList() << "beta.txt" << true << QStringList{"beta.txt"};
        QTest::newRow("a selected row takes the selection")
            << false << QStringList{"apple.txt", "beta.txt"} << "beta.txt" << false
            << QStringList{"apple.txt", "beta.txt"};
        QTest::newRow("a row outside the selection goes alone")
            << true << QStringList{"apple.txt"} << "cherry.txt" << false
            << QStringList{"cherry.txt"};
    }
    void rowsDragOntoTheOtherPane() {
        QFETCH(bool, fromDevice);
        QFETCH(QStringList, selected);
        QFETCH(QString, dragged);
        QFETCH(bool, shift);
        QFETCH(QStringList, landed);
        TwoPanes w;
        QVERIFY(w.ready());
        const QString from = fromDevice ? w.storage.path() : w.home.path();
        const QString to = fromDevice ? w.home.path() : w.storage.path();
        // Both sides hold the same names: the landing ones go first from the other side.
        for (const QString &name : landed) QVERIFY(QFile::remove(to + "/" + name));
        w.pane(!fromDevice)->reload();
        for (const QString &name : selected)
            w.pane(fromDevice)->toggle(fromDevice ? from + "/" + name : test::hostPath(from, name));
        if (fromDevice)
            for (QString &path : selected) path = "/sdcard/" + path;
        QVERIFY(test::waitUntil(
            [&] { return w.row(!fromDevice, "Alpha") && w.row(fromDevice, dragged); }));

        // Mid-way the other pane shows where the rows land and what a drop does.
        QQuickWindow *window = w.ui->window;
        const QPoint start = w.onName(w.row(fromDevice, dragged));
        const QPoint target = centreOf(w.list(!fromDevice));
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(window, start + (target - start) * step / 8);
        QQuickItem *indicator = nullptr;
        for (QQuickItem *item : w.ui->itemsWith("objectName", "dropIndicator"))
            if (w.paneItem(!fromDevice)->isAncestorOf(item)) indicator = item;
        QVERIFY(indicator && indicator->isVisible());
        const QString what = landed.size() == 1 ? "1 item" : QString("%1 items").arg(landed.size());
        QVERIFY2(w.ui->visibleTexts().contains("Copy " + what + " here  ·  Shift moves"),
                 qPrintable(w.ui->visibleTexts().join("|")));
        QTest::mouseRelease(window, Qt::LeftButton, shift ? Qt::ShiftModifier : Qt::NoModifier,
                            target);

        QVERIFY(test::waitUntil([&] {
            for (const QString &name : landed)
                if (fileText(to + "/" + name) != name) return false;
            return !w.ui->registry->transfers()->isBusy();
        }));
        for (const QString &name : landed) QCOMPARE(QFile::exists(from + "/" + name), !shift);
        QVERIFY(!indicator->isVisible());
    }

    // A drag onto its own pane changes nothing, and the row's click does not act either.
    void aDropOntoItsOwnPaneDoesNothing() {
        TwoPanes w;
        QVERIFY(w.ready());
        dragTo(w.ui->window, w.onName(w.row(false, "apple.txt")),
               w.onName(w.row(false, "cherry.txt")));
        QTest::qWait(0);
        QVERIFY(!w.ui->registry->transfers()->hasState());
        QCOMPARE(shownNames(w.pane(false)), test::kTopNames);
        QVERIFY(selectedNames(w.pane(false)).isEmpty());
    }

    // A rubber band drawn from the empty part of a list selects the rows it crosses; with
    // Ctrl it adds them to the selection; a click there clears it.
    void rubberBandSelects_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("computer") << false << false;
        QTest::newRow("phone, with Ctrl") << true << true;
    }
    void rubberBandSelects() {
        QFETCH(bool, device);
        QFETCH(bool, ctrl);
        TwoPanes w;
        QVERIFY(w.ready());
        const QString root = device ? "/sdcard" : w.home.path();
        w.pane(device)->toggle(device ? root + "/Alpha" : test::hostPath(root, "Alpha"));
        QQuickItem *list = w.list(device);
        const QPoint below = list->mapToScene(QPointF(200, list->height() - 10)).toPoint();
        const QPoint onBanana = w.onName(w.row(device, "banana.txt"));
        dragTo(w.ui->window, below, onBanana, ctrl ? Qt::ControlModifier : Qt::NoModifier);
        const QStringList band{"banana.txt", "beta.txt", "cherry.txt"};
        QCOMPARE(selectedNames(w.pane(device)), ctrl ? QStringList{"Alpha"} + band : band);
        QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, below);
        QVERIFY(selectedNames(w.pane(device)).isEmpty());
    }

    // The context menu of one of several selected rows acts on all of them: a delete sends
    // every one to the trash, and Ctrl+Z brings them back.
    void contextMenuOfASelectionActsOnAll() {
        TwoPanes w;
        QVERIFY(w.ready());
        for (const char *name : {"apple.txt", "beta.txt"})
            w.pane(false)->toggle(test::hostPath(w.home, name));
        QTest::mouseClick(w.ui->window, Qt::RightButton, {}, w.onName(w.row(false, "beta.txt")));
        QList<QQuickItem *> items;
        QVERIFY(test::waitUntil([&] { return (items = openMenuItems(*w.ui)).size() == 4; }));
        QCOMPARE(items[3]->property("text").toString(), "Delete to trash (2 items)");
        QCOMPARE(items[2]->property("text").toString(), "Batch rename (2 items)");
        QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, centreOf(items[3]));
        QVERIFY(test::waitUntil([&] {
            return !QFile::exists(w.home.filePath("apple.txt")) &&
                   !QFile::exists(w.home.filePath("beta.txt")) &&
                   w.ui->registry->browser()->canUndo();
        }));
        QVERIFY(QFile::exists(w.home.filePath("banana.txt")));

        w.list(false)->forceActiveFocus();
        const Said said(w);
        QTest::keyClick(w.ui->window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(said.waitFor("Restored 2 items from the trash"));
        QCOMPARE(fileText(w.home.filePath("apple.txt")), "apple.txt");
        QCOMPARE(fileText(w.home.filePath("beta.txt")), "beta.txt");
        QVERIFY(!w.ui->registry->browser()->canUndo());
    }

    // Ctrl+Z takes back the renames newest first, then says there is nothing left.
    void undoRenamesBack() {
        TwoPanes w;
        QVERIFY(w.ready());
        PaneController *pane = w.pane(true);
        pane->renamePath("/sdcard/apple.txt", "pear.txt");
        QVERIFY(test::waitUntil([&] { return w.row(true, "pear.txt") != nullptr; }));
        pane->batchRenamePaths(QStringList{"/sdcard/banana.txt", "/sdcard/beta.txt"}, "x{n}");
        QVERIFY(test::waitUntil([&] {
            return !w.row(true, "banana.txt") && !w.row(true, "beta.txt") &&
                   !QFile::exists(w.storage.filePath("beta.txt"));
        }));
        const QStringList renamed = shownNames(pane);

        w.list(true)->forceActiveFocus();
        const Said said(w);
        QTest::keyClick(w.ui->window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(said.waitFor("Renamed 2 items back"));
        QVERIFY(test::waitUntil([&] {
            return w.row(true, "banana.txt") && w.row(true, "beta.txt") &&
                   shownNames(pane).size() == renamed.size();
        }));
        QTest::keyClick(w.ui->window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(said.waitFor("Renamed pear.txt back to apple.txt"));
        QCOMPARE(fileText(w.storage.filePath("apple.txt")), "apple.txt");
        QVERIFY(!QFile::exists(w.storage.filePath("pear.txt")));
        QTest::keyClick(w.ui->window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(said.waitFor("Nothing to undo"));
    }

    // Phone rows dragged out of the window carry the selected phone's items, fetched into the
    // staging folder of their phone folder once the drop reads them; nothing listed, nothing
    // dragged.
    void phoneRowsDraggedOut() {
        TwoPanes w;
        QVERIFY(w.ready());
        BrowserViewModel *vm = w.ui->registry->browser();
        QVERIFY(!vm->phoneDragData({"/sdcard/not-listed.txt"}));
        std::unique_ptr<QMimeData> data(vm->phoneDragData({"/sdcard/apple.txt", "/sdcard/Docs"}));
        QVERIFY(data);
        QVERIFY(data->hasUrls());
        QStringList names;
        for (const QUrl &url : data->urls()) {
            QVERIFY(url.toLocalFile().startsWith(platform::cacheFolder() + "/dragged/"));
            names.append(url.fileName());
        }
        QCOMPARE(names, (QStringList{"apple.txt", "Docs"}));
        const QString folder = QFileInfo(data->urls().first().toLocalFile()).path();
        QCOMPARE(fileText(folder + "/apple.txt"), "apple.txt");
        QCOMPARE(fileText(folder + "/Docs/inner.txt"), "Docs/inner.txt");
        // The fetch showed under the phone pane while it ran, and is gone.
        QVERIFY(vm->phoneWork().isEmpty());
    }

    // Ctrl+Z takes back a move between the panes by moving its item back through the
    // transfers, and says so; the copy it made goes to that side's trash, and the original's
    // record stays in the trash of its own side, so nothing is lost on either side.
    void undoAMoveMovesItBack_data() {
        QTest::addColumn<bool>("fromDevice");
        QTest::newRow("computer to phone") << false;
        QTest::newRow("phone to computer") << true;
    }
    void undoAMoveMovesItBack() {
        QFETCH(bool, fromDevice);
        TwoPanes w;
        const QString from = fromDevice ? w.storage.path() : w.home.path();
        const QString to = fromDevice ? w.home.path() : w.storage.path();
        QVERIFY(test::writeFile(from + "/Docs/moving.txt", "moving along"));
        QVERIFY(w.ready());
        w.pane(fromDevice)->open(fromDevice ? "/sdcard/Docs/" : w.home.filePath("Docs"));
        QVERIFY(test::waitUntil([&] { return w.row(fromDevice, "moving.txt"); }));
        const int trashedBefore = w.ui->registry->trash()->count();
        const QString source =
            fromDevice ? "/sdcard/Docs/moving.txt" : test::hostPath(w.home, "Docs/moving.txt");
        w.ui->registry->browser()->transferPaths(fromDevice, {source}, true);
        QVERIFY(test::waitUntil([&] {
            return QFile::exists(to + "/moving.txt") && !QFile::exists(from + "/Docs/moving.txt") &&
                   !w.ui->registry->transfers()->isBusy();
        }));
        QCOMPARE(w.ui->registry->trash()->count(), trashedBefore + 1);

        // The other pane has moved on meanwhile: the item still goes back to Docs.
        w.pane(fromDevice)->up();
        w.list(!fromDevice)->forceActiveFocus();
        const Said said(w);
        QTest::keyClick(w.ui->window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(said.waitFor("Moving moving.txt back to Docs"));
        QVERIFY(test::waitUntil([&] {
            return fileText(from + "/Docs/moving.txt") == "moving along" &&
                   !QFile::exists(to + "/moving.txt") && !w.ui->registry->transfers()->isBusy();
        }));
        // The copy the move made is in the trash too, beside the original's record.
        QCOMPARE(w.ui->registry->trash()->count(), trashedBefore + 2);
    }

    // Ctrl+C or Ctrl+X in one pane and Ctrl+V in the other copy or move through the transfers;
    // the computer's items are on the clipboard as files for other apps too.
    void clipboardBetweenThePanes_data() {
        QTest::addColumn<bool>("fromDevice");
        QTest::addColumn<bool>("cut");
        QTest::newRow("copy, computer to phone") << false << false;
        QTest::newRow("cut, phone to computer") << true << true;
        QTest::newRow("cut, computer to phone") << false << true;
    }
    void clipboardBetweenThePanes() {
        QFETCH(bool, fromDevice);
        QFETCH(bool, cut);
        TwoPanes w;
        QVERIFY(w.ready());
        const QString from = fromDevice ? w.storage.path() : w.home.path();
        const QString to = fromDevice ? w.home.path() : w.storage.path();
        QVERIFY(QFile::remove(to + "/cherry.txt"));
        w.pane(!fromDevice)->reload();
        QVERIFY(test::waitUntil([&] { return !w.row(!fromDevice, "cherry.txt"); }));

        w.list(fromDevice)->forceActiveFocus();
        w.pane(fromDevice)->setCurrentRow(shownNames(w.pane(fromDevice)).indexOf("cherry.txt"));
        QTest::keyClick(w.ui->window, cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        if (!fromDevice) {
            QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(from + "/cherry.txt")});
            QVERIFY(
                data->data("x-special/gnome-copied-files").startsWith(cut ? "cut\n" : "copy\n"));
        }
        // Pasting into the same pane names the other one.
        const Said said(w);
        QTest::keyClick(w.ui->window, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(said.waitFor("These items are in this pane already: paste them in the other pane"));

        w.list(!fromDevice)->forceActiveFocus();
        QTest::keyClick(w.ui->window, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(test::waitUntil([&] {
            return fileText(to + "/cherry.txt") == "cherry.txt" &&
                   !w.ui->registry->transfers()->isBusy();
        }));
        QCOMPARE(QFile::exists(from + "/cherry.txt"), !cut);
    }

    // Files another app put on the clipboard (GNOME's format or a plain URL list) paste into
    // either pane's folder as a drop does; text alone is no file.
    void pasteTakesFilesOfOtherApps_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("format");
        QTest::newRow("computer, GNOME's cut") << false << "gnome";
        QTest::newRow("phone, URL list") << true << "uris";
        QTest::newRow("computer, text only") << false << "text";
    }
    void pasteTakesFilesOfOtherApps() {
        QFETCH(bool, device);
        QFETCH(QString, format);
        TwoPanes w;
        QVERIFY(w.ready());
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("from another app.txt");
        QVERIFY(test::writeFile(outside, "outside"));
        auto *data = new QMimeData;
        const QByteArray url = QUrl::fromLocalFile(outside).toEncoded();
        if (format == "gnome")
            data->setData("x-special/gnome-copied-files", "cut\n" + url);
        else if (format == "uris")
            data->setUrls({QUrl::fromLocalFile(outside)});
        else
            data->setText(outside);
        QGuiApplication::clipboard()->setMimeData(data);

        w.list(device)->forceActiveFocus();
        const Said said(w);
        QTest::keyClick(w.ui->window, Qt::Key_V, Qt::ControlModifier);
        const QString landed =
            (device ? w.storage.path() : w.home.path()) + "/from another app.txt";
        if (format == "text") {
            QVERIFY(said.waitFor("The clipboard holds no files"));
            QVERIFY(!QFile::exists(landed));
            return;
        }
        QVERIFY(test::waitUntil([&] { return fileText(landed) == "outside"; }));
        // Another app's cut is copied: that app keeps or removes its own file.
        QVERIFY(QFile::exists(outside));
    }

    // Enter or a double-click on a file hands it to the system's app for it, and a folder
    // opens in the pane as before.
    void openingAFile() {
        TwoPanes w;
        QVERIFY(w.ready());
        QList<QUrl> &opened = w.ui->opened.urls;
        w.list(false)->forceActiveFocus();
        w.pane(false)->setCurrentRow(shownNames(w.pane(false)).indexOf("banana.txt"));
        QTest::keyClick(w.ui->window, Qt::Key_Return);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(w.home.filePath("banana.txt"))});

        const QPoint at = w.onName(w.row(false, "cherry.txt"));
        QTest::mouseDClick(w.ui->window, Qt::LeftButton, {}, at);
        QVERIFY(test::waitUntil([&] { return opened.size() == 2; }));
        QCOMPARE(opened.last(), QUrl::fromLocalFile(w.home.filePath("cherry.txt")));

        // A phone file is fetched into the per-user cache first, then opened from there; a
        // second open of the unchanged file takes the copy fetched before.
        w.list(true)->forceActiveFocus();
        w.pane(true)->setCurrentRow(shownNames(w.pane(true)).indexOf("apple.txt"));
        QTest::keyClick(w.ui->window, Qt::Key_Return);
        QVERIFY(test::waitUntil([&] { return opened.size() == 3; }));
        const QString fetched = opened.last().toLocalFile();
        QVERIFY2(fetched.startsWith(platform::cacheFolder() + "/"), qPrintable(fetched));
        QVERIFY(fetched.endsWith("/apple.txt"));
        QCOMPARE(fileText(fetched), "apple.txt");
        QVERIFY(test::waitUntil([&] { return w.ui->registry->browser()->phoneWork().isEmpty(); }));
        QTest::keyClick(w.ui->window, Qt::Key_Return);
        QVERIFY(test::waitUntil([&] { return opened.size() == 4; }));
        QCOMPARE(opened.last().toLocalFile(), fetched);
        // One of the same name in another phone folder gets a place of its own.
        w.pane(true)->open("/sdcard/Docs/");
        QVERIFY(test::waitUntil([&] { return w.row(true, "inner.txt") != nullptr; }));
        w.pane(true)->setCurrentRow(shownNames(w.pane(true)).indexOf("inner.txt"));
        QTest::keyClick(w.ui->window, Qt::Key_Return);
        QVERIFY(test::waitUntil([&] { return opened.size() == 5; }));
        QVERIFY(QFileInfo(opened.last().toLocalFile()).path() != QFileInfo(fetched).path());
        w.pane(true)->up();
        QVERIFY(test::waitUntil([&] { return w.row(true, "Docs") != nullptr; }));
        w.pane(true)->setCurrentRow(shownNames(w.pane(true)).indexOf("Docs"));
        QTest::keyClick(w.ui->window, Qt::Key_Return);
        QVERIFY(test::waitUntil([&] { return w.folder(true) == "Docs"; }));
    }

    // A phone file on its slow way to be opened shows its progress; Cancel stops it, nothing
    // opens and no part of it stays in the cache.
    void cancellingTheFetchOfAPhoneFile() {
        TwoPanes w;
        QVERIFY(test::writeFile(w.storage.filePath("big.bin"), QByteArray(4 << 20, 'x')));
        // Slow enough that the fetch still runs when Cancel is clicked, also in a sanitized
        // build on a loaded machine; the cancel ends it at once.
        w.adb.set("transferStepDelayMs", 1500);
        QVERIFY(test::waitUntil([&] { return w.ui->window != nullptr; }));
        QVERIFY(test::waitUntil([&] { return w.row(true, "big.bin") != nullptr; }));
        w.list(true)->forceActiveFocus();
        w.pane(true)->setCurrentRow(shownNames(w.pane(true)).indexOf("big.bin"));
        const Said said(w);
        QTest::keyClick(w.ui->window, Qt::Key_Return);
        QQuickItem *strip = nullptr;
        for (QQuickItem *item : w.ui->itemsWith("objectName", "phoneWorkStrip"))
            if (w.paneItem(true)->isAncestorOf(item)) strip = item;
        QVERIFY(strip);
        QVERIFY(test::waitUntil([&] { return strip->isVisible(); }));
        QVERIFY(!w.ui->visibleTexts()
                     .filter(QRegularExpression("^Fetching big.bin to open it"))
                     .isEmpty());
        QQuickItem *cancel = nullptr;
        for (QQuickItem *item : w.ui->itemsWith("text", "Cancel"))
            if (strip->isAncestorOf(item)) cancel = item;
        QVERIFY(cancel);
        // Clicked where it stands once the strip has laid it out and it stays there: a slow
        // (sanitized) build may show the strip a frame or two before its button has its final
        // place and size, as the pane's layout settles around the strip.
        QPoint at;
        int sameFor = 0;
        QVERIFY(test::waitUntil([&] {
            if (!cancel->isVisible() || !cancel->isEnabled() || cancel->width() <= 0 ||
                cancel->height() <= 0)
                return false;
            const QPoint now = centreOf(cancel);
            sameFor = now == at ? sameFor + 1 : 0;
            at = now;
            return sameFor >= 3;
        }));
        QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, at);
        QVERIFY2(said.waitFor("Opening big.bin was cancelled"),
                 qPrintable(QStringLiteral("clicked at %1,%2; said: %3; strip shown: %4")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(said.texts.join(" | "))
                                .arg(strip->isVisible())));
        QVERIFY(!strip->isVisible());
        QVERIFY(w.ui->opened.urls.isEmpty());
        QDirIterator left(platform::cacheFolder() + "/opened", {"big.bin"}, QDir::Files,
                          QDirIterator::Subdirectories);
        QVERIFY(!left.hasNext());
    }

    // An app package dropped on the phone pane (over adb) asks Install or Copy: Install runs
    // adb install and says how it went, with adb's own reason for a refusal; Copy copies the
    // file into the folder as any drop.
    void apkDroppedOnThePhone_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("installed") << "Install"
                                   << "Performing Streamed Install\nSuccess\n"
                                   << "" << 0 << "Installed app.apk";
        QTest::newRow("refused")
            << "Install"
            << "Performing Streamed Install\n"
            << "adb: failed to install /x/app.apk: Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: "
               "Existing package signatures do not match]\n"
            << 1
            << "Could not install app.apk: INSTALL_FAILED_UPDATE_INCOMPATIBLE: Existing package "
               "signatures do not match";
        QTest::newRow("copied") << "Copy"
                                << ""
                                << "" << 0 << "";
    }
    void apkDroppedOnThePhone() {
        QFETCH(QString, choice);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        TwoPanes w;
        QVERIFY(w.ready());
        w.adb.onPrefix({"-s", "S1", "install", "-r"}, out, exitCode, err);
        QTemporaryDir elsewhere;
        const QString apk = elsewhere.filePath("app.apk");
        QVERIFY(test::writeFile(apk, "PK-app"));
        const Said heard(w);
        QMetaObject::invokeMethod(
            w.paneItem(true), "dropFiles",
            Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(apk)})));
        QObject *dialog = w.paneItem(true)->findChild<QObject *>("apkDialog");
        QVERIFY(dialog);
        QVERIFY(test::waitUntil([&] { return dialog->property("opened").toBool(); }));
        QVERIFY(w.ui->visibleTexts().contains(
            "app.apk is an Android app. Install it on the phone, or copy the file into this "
            "folder?"));
        QQuickItem *button = nullptr;
        for (QQuickItem *item : w.ui->itemsWith("text", choice))
            if (item->inherits("QQuickAbstractButton")) button = item;
        QVERIFY(button);
        QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, centreOf(button));
        if (choice == "Copy") {
            QVERIFY(test::waitUntil(
                [&] { return fileText(w.storage.filePath("app.apk")) == "PK-app"; }));
            return;
        }
        QVERIFY2(heard.waitFor(said), qPrintable(heard.texts.join("|")));
        QVERIFY(!QFile::exists(w.storage.filePath("app.apk")));
        QVERIFY(w.ui->registry->browser()->phoneWork().isEmpty());
    }

    // Ctrl+Shift+F searches below the pane's folder: the computer in the background, the phone
    // by one find; a result (Enter, or a double-click) opens its folder with it current.
    void searchBelowTheFolder_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("byDoubleClick");
        QTest::newRow("computer, Enter") << false << false;
        QTest::newRow("phone, double-click") << true << true;
        QTest::newRow("computer, double-click") << false << true;
    }
    void searchBelowTheFolder() {
        QFETCH(bool, device);
        QFETCH(bool, byDoubleClick);
        TwoPanes w;
        QVERIFY(w.ready());
        // The stand-in answers the phone's find as the phone would for this tree; the trash's
        // items are not the folder's own.
        w.adb.onPrefix({"-s", "S1", "shell", "find"},
                       "9|1718000000|regular file|/sdcard/Docs/inner.txt\n"
                       "4096|1718000000|directory|/sdcard/Docs/notes\n"
                       "3|1718000000|regular file|/sdcard/.VelomereTrash/7/gone.txt\n");
        QObject *popup = startSearch(w, device, 'n');
        QVERIFY(popup);
        BrowserViewModel *vm = w.ui->registry->browser();
        QVERIFY(test::waitUntil([&] { return !vm->searching() && !vm->searchStatus().isEmpty(); }));
        QStringList names, folders;
        for (const QVariant &row : vm->searchResults()) {
            names.append(row.value<SearchHit>().name);
            folders.append(row.value<SearchHit>().folder);
        }
        QStringList expected = device ? QStringList{"inner.txt", "notes"}
                                      : QStringList{"banana.txt", "inner.txt", "notes"};
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(sorted, expected);
        // Each result shows with the folder it lies in.
        const QString docs = device ? QString("/sdcard/Docs") : test::hostPath(w.home, "Docs");
        QCOMPARE(folders.value(names.indexOf("inner.txt")), docs);
        QVERIFY(w.ui->visibleTexts().contains(
            QString("%1 found below %2")
                .arg(expected.size())
                .arg(device ? "sdcard" : QFileInfo(w.home.path()).fileName())));
        QVERIFY(w.ui->visibleTexts().contains("inner.txt"));
        QVERIFY(w.ui->visibleTexts().contains(docs));

        // The inner.txt result opens its folder with it current.
        QQuickItem *list = nullptr;
        for (QQuickItem *item : w.ui->itemsWith("objectName", "searchResults"))
            if (item->isVisible()) list = item;
        QVERIFY(list);
        if (byDoubleClick) {
            QQuickItem *result = nullptr;
            QVERIFY(test::waitUntil([&] {
                for (QQuickItem *item : test::descendants(list))
                    if (item->property("headline").toString() == "inner.txt") result = item;
                return result != nullptr;
            }));
            // One click only picks it; the folder stays.
            QTest::mouseClick(w.ui->window, Qt::LeftButton, {}, centreOf(result));
            QVERIFY(test::waitUntil([&] {
                return list->property("currentIndex").toInt() == names.indexOf("inner.txt");
            }));
            QCOMPARE(w.folder(device), QString());
            QTest::mouseDClick(w.ui->window, Qt::LeftButton, {}, centreOf(result));
        } else {
            list->forceActiveFocus();
            list->setProperty("currentIndex", names.indexOf("inner.txt"));
            QTest::keyClick(w.ui->window, Qt::Key_Return);
        }
        QVERIFY(test::waitUntil([&] {
            return w.folder(device) == "Docs" && test::currentName(w.pane(device)) == "inner.txt";
        }));
        QVERIFY(test::waitUntil([&] { return !popup->property("visible").toBool(); }));
    }

    // Esc or the × ends a search that is still running: the phone's find is stopped, nothing
    // is listed, and the next search starts afresh.
    void endingASearch_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Esc") << true;
        QTest::newRow("close button") << false;
    }
    void endingASearch() {
        QFETCH(bool, byEscape);
        TwoPanes w;
        QVERIFY(w.ready());
        // A find that would take ten minutes unless it is stopped.
        QJsonObject slow =
            test::StandinAdb::response("9|1718000000|regular file|/sdcard/late.txt\n");
        slow["delayMs"] = 600000;
        w.adb.onSequence({"-s", "S1", "shell", "find"}, {slow}, true);
        QObject *popup = startSearch(w, true, 'l');
        QVERIFY(popup);
        BrowserViewModel *vm = w.ui->registry->browser();
        QVERIFY(test::waitUntil([&] {
            for (const QStringList &call : w.adb.calls())
                if (call.value(3) == "find") return true;
            return false;
        }));
        QVERIFY(vm->searching());
        if (byEscape) {
            QTest::keyClick(w.ui->window, Qt::Key_Escape);
        } else {
            QQuickItem *close = nullptr;
            for (QQuickItem *item : w.ui->itemsWith("objectName", "searchClose"))
                if (item->isVisible()) close = item;
            QVERIFY(close);
            QMetaObject::invokeMethod(close, "clicked");
        }
        QVERIFY(test::waitUntil([&] { return !popup->property("visible").toBool(); }));
        // Well before the find would have answered.
        QVERIFY(test::waitUntil([&] { return !vm->searching(); }));
        QCOMPARE(vm->searchStatus(), QString("Search stopped"));
        QVERIFY(vm->searchResults().isEmpty());
        QVERIFY(test::waitUntil([] { return test::liveDescendants().isEmpty(); }));
        // The list has the keys again.
        QVERIFY(test::waitUntil([&] { return w.list(true)->hasActiveFocus(); }));
    }

    // F3 shows the current file without leaving the window: a text's start, an image, or why
    // there is nothing to show; F3 again (or Esc) closes it and the list has the keys again.
    void quickPreview_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << false << "notes.txt"
                              << "text"
                              << "first line\nsecond line";
        QTest::newRow("image") << false << "dot.png"
                               << "image"
                               << "";
        QTest::newRow("not text") << false << "blob.bin"
                                  << ""
                                  << "No preview for this kind of file: press Enter to open it";
        QTest::newRow("phone file") << true << "apple.txt"
                                    << ""
                                    << "Copy the file to the computer to see it";
    }
    void quickPreview() {
        QFETCH(bool, device);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        TwoPanes w;
        QVERIFY(w.ready());
        QVERIFY(test::writeFile(w.home.filePath("notes.txt"), "first line\nsecond line"));
        QImage dot(4, 4, QImage::Format_RGB32);
        dot.fill(Qt::red);
        QVERIFY(dot.save(w.home.filePath("dot.png")));
        QVERIFY(test::writeFile(w.home.filePath("blob.bin"), QByteArray("\x01\x00\x02", 3)));
        w.pane(false)->reload();
        QVERIFY(test::waitUntil([&] { return w.row(device, name) != nullptr; }));
        w.list(device)->forceActiveFocus();
        w.pane(device)->setCurrentRow(shownNames(w.pane(device)).indexOf(name));
        QTest::keyClick(w.ui->window, Qt::Key_F3);
        QObject *previewPopup = w.paneItem(device)->findChild<QObject *>("previewPopup");
        QVERIFY(previewPopup);
        QVERIFY(test::waitUntil([&] { return previewPopup->property("opened").toBool(); }));
        QCOMPARE(previewPopup->property("kind").toString(), kind);
        if (kind == "text") {
            QQuickItem *text = w.ui->item("previewText");
            QVERIFY(text);
            QCOMPARE(text->property("text").toString(), shown);
        } else if (!shown.isEmpty()) {
            QVERIFY(w.ui->visibleTexts().contains(shown));
        }
        QTest::keyClick(w.ui->window, Qt::Key_F3);
        QVERIFY(test::waitUntil([&] { return !previewPopup->property("visible").toBool(); }));
        QVERIFY(test::waitUntil([&] {
            return test::activeFocusName(w.ui->window) == (device ? "phoneList" : "computerList");
        }));
    }
};

QTEST_MAIN(TestUiInteract)
#include "test_ui_interact.moc"
