// The main window offscreen with the stand-in adb: the picker, both panes, the transfer
// bar's texts as a user reads them, and renaming from a pane.
#include <QtTest>

#include "core/async.h"
#include "core/errors.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "features/browser/pane_controller.h"
#include "features/browser/transfer_controller.h"
#include "features/settings/settings_page_model.h"
#include "features/trash/trash_controller.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"
#include "support/ui_harness.h"
#include "support/zip_archive.h"

using namespace velomere;
using velomere::test::RawHttpServer;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;

namespace {
// While it lives, the executable search path holds no folder with an adb in it, so that with
// no choice saved no adb is found there, and the real one never starts. The other folders
// stay: on Windows they are where the window's libraries and plugins find their DLLs.
struct NoAdbOnThePath {
    NoAdbOnThePath() : saved(qgetenv("PATH")) {
        QStringList kept;
        for (const QString &dir : QString::fromLocal8Bit(saved).split(QDir::listSeparator()))
            if (!dir.isEmpty() && !QFileInfo::exists(dir + "/" + platform::adbExecutableName()))
                kept.append(dir);
        qputenv("PATH", kept.join(QDir::listSeparator()).toLocal8Bit());
    }
    ~NoAdbOnThePath() { qputenv("PATH", saved); }
    QByteArray saved;
};

// The window with the stand-in's phone Pixel_7 serving `storage`, the computer pane in `home`.
std::unique_ptr<UiHarness> phoneWindow(StandinAdb &adb, const QString &storage,
                                       const QString &home) {
    adb.devices({"S1 device model:Pixel_7"})
        .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
        .onPrefix({"-s", "S1", "shell", "pm"}, "")
        .storage(storage);
    qputenv("HOME", home.toUtf8());
    auto ui = std::make_unique<UiHarness>([&](AppRegistry &r) {
        test::await(r.adbPath()->setPath(StandinAdb::program()));
        r.setRetryDelayMs(10);
    });
    qputenv("HOME", test::homeDir().toUtf8());
    return ui;
}
}  // namespace

class TestUiBrowser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toolMissingShowsTheInformationRow_data() {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("offer");
        QTest::newRow("none found")
            << false << AdbNotFoundException::kMessage << "Install platform tools";
        QTest::newRow("chosen, missing")
            << true << AdbNotFoundException::chosenMessage("/nonexistent/adb", "is missing")
            << "Download platform tools";
    }
    void toolMissingShowsTheInformationRow() {
        QFETCH(bool, chosen);
        QFETCH(QString, message);
        QFETCH(QString, offer);
        std::optional<NoAdbOnThePath> noAdb;
        if (!chosen) noAdb.emplace();
        UiHarness ui([&](AppRegistry &r) {
            if (!chosen) test::await(r.adbPath()->setPath(std::nullopt));
        });
        QVERIFY(ui.window);
        QVERIFY(test::waitUntil([&] { return ui.registry->devices()->hasError(); }));
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains(message); }));
        const QStringList texts = ui.visibleTexts();
        QVERIFY(texts.contains("info"));  // the information icon, not the error icon
        QVERIFY(!texts.contains("error"));
        QVERIFY(texts.contains("Computer"));
        QVERIFY(texts.contains(offer));
    }

    // The adb the user chose is gone: the phone pane names it and offers to clear the choice,
    // which makes adb be looked for again; the phone list then runs the adb found in the SDK
    // folder and the pane moves on to the phone.
    void chosenAdbMissingCanBeCleared() {
        const QString gone = test::homeDir() + "/some/gone/velomere-standin-adb";
        const QString sdkTools = test::homeDir() + "/Android/Sdk/platform-tools";
        // Gone before the next test looks for adb. On Windows a program's file cannot be
        // removed while a copy of it still ends (the window's last adb calls).
        struct RemoveSdk {
            QString dir;
            ~RemoveSdk() {
                if (!test::waitUntil([&] { return QDir(dir).removeRecursively(); }))
                    qWarning("The SDK folder %s stays", qPrintable(dir));
            }
        } removeSdk{test::homeDir() + "/Android"};
        QVERIFY(QDir().mkpath(sdkTools));
        // A copy, not a link: on Windows a link to a file needs a privilege the test may lack.
        QVERIFY(QFile::copy(StandinAdb::program(), sdkTools + "/" + platform::adbExecutableName()));
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel_7"});
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(gone));
            r.setRetryDelayMs(10);
        });
        QVERIFY(ui.window);
        QQuickItem *empty = ui.item("noPhoneView");
        QVERIFY(empty);
        const QString message = AdbNotFoundException::chosenMessage(gone, "is missing");
        QVERIFY(test::waitUntil(
            [&] { return empty->isVisible() && empty->property("text").toString() == message; }));
        QCOMPARE(empty->property("headline").toString(), "The adb you chose is missing");
        QCOMPARE(empty->property("secondaryText").toString(), "Download platform tools");
        // The strip above the panes says the same.
        QCOMPARE(ui.visibleTexts().count(message), 2);

        QList<QQuickItem *> buttons = ui.itemsWith("text", "Clear choice");
        buttons.removeIf([&](QQuickItem *item) {
            return item->metaObject()->indexOfSignal("clicked()") < 0 || !empty->isAncestorOf(item);
        });
        QCOMPARE(buttons.size(), 1);
        ui.window->requestActivate();
        const QPointF centre =
            buttons[0]->mapToScene(QPointF(buttons[0]->width() / 2, buttons[0]->height() / 2));
        QTest::mouseClick(ui.window, Qt::LeftButton, {}, centre.toPoint());

        QVERIFY(test::waitUntil([&] { return !ui.settings->adbPath().has_value(); }));
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("Pixel_7 · USB"); }));
        QCOMPARE(ui.registry->adbService()->adbPath(),
                 sdkTools + "/" + platform::adbExecutableName());
        QVERIFY(test::waitUntil([&] { return !empty->isVisible(); }));
        QVERIFY(!ui.visibleTexts().contains(message));
    }

    // Without a phone the copy arrows of the computer's rows are off and say why.
    // The Settings page says the same about a chosen adb that is missing, and its "Clear choice"
    // returns to looking for adb.
    void settingsPageOffersToClearAMissingChoice() {
        const QString gone = test::homeDir() + "/some/gone/velomere-standin-adb";
        NoAdbOnThePath noAdb;  // what is looked for after clearing: nothing, and no real adb
        UiHarness ui([&](AppRegistry &r) { test::await(r.adbPath()->setPath(gone)); });
        QVERIFY(ui.window);
        ui.openPage("settings");
        const QString message = AdbNotFoundException::chosenMessage(gone, "is missing");
        QVERIFY(test::waitUntil([&] {
            const QQuickItem *card = ui.item("chosenAdbProblem");
            return card && card->isVisible() && ui.visibleTexts().contains(message);
        }));
        QQuickItem *clear = ui.item("clearAdbChoice");
        QVERIFY(clear);
        QMetaObject::invokeMethod(clear, "clicked");
        QVERIFY(test::waitUntil([&] { return !ui.settings->adbPath().has_value(); }));
        QVERIFY(test::waitUntil([&] { return !ui.item("chosenAdbProblem")->isVisible(); }));
        QVERIFY(ui.visibleTexts().contains("Currently using: " + AdbRunner::findAdb()));
    }

    void copyNeedsAPhone() {
        QTemporaryDir computer;
        QFile file(computer.filePath("notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("HOME", computer.path().toUtf8());
        UiHarness ui([](AppRegistry &r) {
            test::await(r.adbPath()->setPath(QStringLiteral("/nonexistent/adb")));
        });
        qputenv("HOME", test::homeDir().toUtf8());
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("notes.txt"); }));
        const auto arrows = ui.itemsWith("tip", "Connect a phone first");
        QCOMPARE(arrows.size(), 1);
        QVERIFY(!arrows[0]->isEnabled());
        QVERIFY(ui.itemsWith("tip", "Copy to device").isEmpty());
        // The pointer on the disabled arrow still shows why it is off.
        ui.window->requestActivate();
        const QPointF centre =
            arrows[0]->mapToScene(QPointF(arrows[0]->width() / 2, arrows[0]->height() / 2));
        QTest::mouseMove(ui.window, centre.toPoint());
        QVERIFY(test::waitUntil([&] {
            const QQuickItem *tip = ui.item("hoverTip");
            return tip && tip->isVisible() && ui.visibleTexts().contains("Connect a phone first");
        }));
    }

    // The phone pane without a phone says what to do and offers the way there: without adb
    // the install, otherwise the USB how-to, and Wi-Fi Connect from both, by click or by the
    // keyboard (Tab from the computer list reaches the offer). Its folder tools are gone.
    void phonePaneWithoutAPhone_data() {
        QTest::addColumn<bool>("withAdb");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("no adb, click")
            << false << QStringList{} << "Install platform tools" << false;
        QTest::newRow("no phone, keys")
            << true << QStringList{} << "No authorized device connected" << true;
        // A phone that has not allowed this computer: nothing to click, only what to do on it.
        QTest::newRow("not allowed") << true << QStringList{"U1 unauthorized usb:1-2"}
                                     << "No authorized device connected" << false;
    }
    void phonePaneWithoutAPhone() {
        QFETCH(bool, withAdb);
        QFETCH(QStringList, devices);
        QFETCH(QString, headline);
        QFETCH(bool, byKeyboard);
        StandinAdb adb;
        adb.devices(devices);
        std::optional<NoAdbOnThePath> noAdb;
        if (!withAdb) noAdb.emplace();
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(withAdb ? std::optional(StandinAdb::program())
                                                     : std::nullopt));
        });
        QVERIFY(ui.window);
        QQuickItem *empty = ui.item("noPhoneView");
        QVERIFY(empty);
        QVERIFY(test::waitUntil([&] {
            return empty->isVisible() && empty->property("headline").toString() == headline;
        }));
        // Only the computer pane keeps its folder tools and its counts.
        QCOMPARE(ui.itemsWith("tip", "New folder").size(), 1);
        QCOMPARE(ui.visibleTexts().count("Show hidden files"), 1);
        if (!devices.isEmpty()) {
            QCOMPARE(empty->property("actionText").toString(), QString());
            return;
        }

        QQuickItem *stack = ui.item("pageStack");
        QVERIFY(stack);
        if (byKeyboard) {
            ui.window->requestActivate();
            // The keys are in the computer list (on its current row: the home lists the
            // test's hidden profile folder).
            QQuickItem *computerList = ui.item("computerList");
            QVERIFY(computerList);
            QVERIFY(test::waitUntil([&] {
                QQuickItem *focused = ui.window->activeFocusItem();
                return ui.window->isActive() && focused &&
                       (focused == computerList || computerList->isAncestorOf(focused));
            }));
            QTest::keyClick(ui.window, Qt::Key_Tab);
            QQuickItem *focused = ui.window->activeFocusItem();
            QVERIFY(focused);
            QCOMPARE(focused->property("text").toString(), "Wi-Fi Connect");
            QTest::keyClick(ui.window, Qt::Key_Space);
        } else {
            QList<QQuickItem *> buttons = ui.itemsWith("text", "Wi-Fi Connect");
            buttons.removeIf([&](QQuickItem *item) {
                return item->metaObject()->indexOfSignal("clicked()") < 0 ||
                       !empty->isAncestorOf(item);
            });
            QCOMPARE(buttons.size(), 1);
            const QPointF centre =
                buttons[0]->mapToScene(QPointF(buttons[0]->width() / 2, buttons[0]->height() / 2));
            QTest::mouseClick(ui.window, Qt::LeftButton, {}, centre.toPoint());
        }
        QVERIFY(test::waitUntil([&] { return stack->property("depth").toInt() == 2; }));
        auto *page = stack->property("currentItem").value<QQuickItem *>();
        QVERIFY(page);
        QCOMPARE(page->property("pageName").toString(), "wirelessClient");
    }

    // The platform tools' download from the empty phone pane ("Install platform tools" where
    // no adb was found, the second offer where the chosen one is missing) installs them in
    // place, with the outcome under the button; the pane then moves on to connecting a phone.
    void installFromTheEmptyPhonePane_data() {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("signal");
        QTest::newRow("none found") << false << "Install platform tools"
                                    << "action";
        QTest::newRow("chosen, missing") << true << "The adb you chose is missing"
                                         << "secondaryAction";
    }
    void installFromTheEmptyPhonePane() {
        QFETCH(bool, chosen);
        QFETCH(QString, headline);
        QFETCH(QString, signal);
        const QString adbName = QStringLiteral("platform-tools/") + platform::adbExecutableName();
        // The tools' adb is the stand-in, a program of this system, which lists no phone.
        StandinAdb standin;
        standin.devices({});
        RawHttpServer server;
        server.answerWith(200,
                          test::zipArchive({{adbName, test::readFile(StandinAdb::program())}}));
        std::optional<NoAdbOnThePath> noAdb;
        if (!chosen) noAdb.emplace();
        UiHarness ui([&](AppRegistry &r) {
            if (!chosen) test::await(r.adbPath()->setPath(std::nullopt));
        });
        QVERIFY(ui.window);
        QQuickItem *empty = ui.item("noPhoneView");
        QVERIFY(empty);
        QVERIFY(
            test::waitUntil([&] { return empty->property("headline").toString() == headline; }));
        auto *installer = ui.window->findChild<SettingsPageModel *>("platformToolsInstaller");
        QVERIFY(installer);
        // Never the real download in a test.
        installer->setPlatformToolsBaseUrl("http://" + server.address());
        QMetaObject::invokeMethod(empty, signal.toUtf8().constData());

        const QString adb = QDir::toNativeSeparators(appDataDir() + "/" + adbName);
        QVERIFY(test::waitUntil(
            [&] { return ui.visibleTexts().contains("Installed. adb is ready at:\n" + adb); }));
        QCOMPARE(ui.settings->adbPath().value_or(QString()), adb);
        QVERIFY(test::waitUntil([&] {
            return empty->property("headline").toString() == "No authorized device connected";
        }));
    }

    // The phone shown goes away: the window says which phone it shows now, with Reconnect
    // (adb over Wi-Fi), and the strip and the phone pane's title name that phone; Reconnect
    // brings the first one back, which is said too.
    void aPhoneThatGoesIsNeverReplacedInSilence() {
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("DCIM");
        const QStringList both{"127.0.0.1:5602 device model:Galaxy_S23",
                               "127.0.0.1:5601 device model:Pixel_7"};
        StandinAdb adb;
        adb.devices(both)
            .on({"-s", "127.0.0.1:5601", "shell", "getprop", "ro.serialno"}, "H1\n")
            .on({"-s", "127.0.0.1:5602", "shell", "getprop", "ro.serialno"}, "H2\n")
            .onPrefix({"-s", "127.0.0.1:5601", "shell", "pm"}, "")
            .onPrefix({"-s", "127.0.0.1:5602", "shell", "pm"}, "")
            .on({"connect", "127.0.0.1:5601"}, "connected to 127.0.0.1:5601\n")
            .storage(storage.path());
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
            r.setRetryDelayMs(10);
        });
        QVERIFY(ui.window);
        QVERIFY(test::waitUntil([&] { return ui.registry->devices()->currentList().size() == 2; }));
        ui.registry->selectedDeviceId()->set(QStringLiteral("adb:H1"));
        QQuickItem *detail = ui.item("phoneTitleDetail");
        QVERIFY(detail);
        QVERIFY(test::waitUntil(
            [&] { return detail->property("text").toString() == "\u00B7 Pixel_7"; }));

        adb.devices({both[0]});
        ui.registry->devices()->refresh();
        const QString gone = "Pixel_7 disconnected \u2014 now showing Galaxy_S23";
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains(gone); }, 30000));
        QCOMPARE(detail->property("text").toString(), "\u00B7 Galaxy_S23");
        QVERIFY(ui.visibleTexts().contains("Galaxy_S23 \u00B7 Wi-Fi"));  // the picker
        QVERIFY(!ui.visibleTexts().contains("Pixel_7 \u00B7 Wi-Fi"));

        adb.devices(both);
        QList<QQuickItem *> reconnect = ui.itemsWith("text", "Reconnect");
        reconnect.removeIf([](QQuickItem *item) {
            return item->metaObject()->indexOfSignal("clicked()") < 0 || !item->isVisible();
        });
        QCOMPARE(reconnect.size(), 1);
        ui.window->requestActivate();
        const QPointF centre = reconnect[0]->mapToScene(
            QPointF(reconnect[0]->width() / 2, reconnect[0]->height() / 2));
        QTest::mouseClick(ui.window, Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(test::waitUntil(
            [&] {
                return adb.calls().contains(QStringList{"connect", "127.0.0.1:5601"});
            },
            30000));
        const QString back = "Pixel_7 reconnected \u2014 now showing it again";
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains(back); }, 30000));
        QCOMPARE(detail->property("text").toString(), "\u00B7 Pixel_7");
        QVERIFY(ui.visibleTexts().contains("Pixel_7 \u00B7 Wi-Fi"));
    }

    // Two phones of one model read apart in the picker, each with its room; each pane's
    // footer shows the free room of its folder's volume (the phone's from its `df`).
    void twoPhonesOfOneModelAndTheirRoom() {
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("DCIM");
        const QString header = "Filesystem 1K-blocks Used Available Use% Mounted on\n";
        StandinAdb adb;
        adb.devices({"SER111AAAA device model:Pixel_7", "SER222BBBB device model:Pixel_7"});
        for (const QString serial : {"SER111AAAA", "SER222BBBB"})
            adb.on({"-s", serial, "shell", "getprop", "ro.serialno"}, serial + "\n")
                .onPrefix({"-s", serial, "shell", "pm"}, "");
        adb.onPrefix({"-s", "SER111AAAA", "shell", "df"},
                     header + "/dev/fuse 8388608 2097152 6291456 25% /storage/emulated\n")
            .onPrefix({"-s", "SER222BBBB", "shell", "df"},
                      header + "/dev/fuse 4194304 2097152 2097152 50% /storage/emulated\n")
            .storage(storage.path());
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
            r.setRetryDelayMs(10);
        });
        QVERIFY(ui.window);
        const QString first = "Pixel_7 (\u2026AAAA) \u00B7 USB";
        const QString second = "Pixel_7 (\u2026BBBB) \u00B7 USB";
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains(first); }, 30000));
        QQuickItem *phoneSpace = ui.item("phoneSpace");
        QQuickItem *computerSpace = ui.item("computerSpace");
        QVERIFY(phoneSpace && computerSpace);
        QVERIFY(test::waitUntil(
            [&] {
                return phoneSpace->isVisible() &&
                       phoneSpace->property("text").toString() == "6.0 GB free of 8.0 GB";
            },
            30000));
        QVERIFY(test::waitUntil(
            [&] {
                return computerSpace->isVisible() &&
                       computerSpace->property("text").toString().contains(" free of ");
            },
            30000));

        QQuickItem *picker = ui.item("devicePicker");
        QVERIFY(picker);
        auto *popup = picker->property("popup").value<QObject *>();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
        QVERIFY(test::waitUntil(
            [&] {
                const QStringList texts = ui.visibleTexts();
                return texts.count(first) == 2 && texts.contains(second) &&
                       texts.contains("6.0 GB free of 8.0 GB") &&
                       texts.contains("2.0 GB free of 4.0 GB");
            },
            30000));

        // The offers for the two phones name them as the picker does.
        QVERIFY(test::waitUntil(
            [&] { return ui.visibleTexts().contains("Pixel_7 (\u2026AAAA) connected over USB"); },
            30000));

        // The other phone chosen: the footer follows it.
        ui.registry->browser()->choose(1);
        QVERIFY(test::waitUntil(
            [&] { return phoneSpace->property("text").toString() == "2.0 GB free of 4.0 GB"; },
            30000));
    }

    // The Transfers panel lists the running copy and the one that waits behind it: Drop takes
    // the waiting one out, the panel's Cancel stops the running one, which stays listed.
    void transfersPanelCancelsARunningCopy() {
        QTemporaryDir storage, computer;
        QDir(storage.path()).mkpath("DCIM");
        for (const char *name : {"a.bin", "b.bin"}) {
            QFile file(storage.filePath(QString("DCIM/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1 << 20, 'x'));
        }
        StandinAdb adb;
        // Twenty pieces a file, two seconds apart: the copy runs until it is cancelled.
        adb.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path())
            .set("transferStepDelayMs", 2000);
        qputenv("HOME", computer.path().toUtf8());
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
            r.setRetryDelayMs(10);
        });
        qputenv("HOME", test::homeDir().toUtf8());
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("Pixel_7 · USB"); }));
        ui.registry->devicePane()->open("/sdcard/DCIM/");
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("b.bin"); }));
        auto copyButtons = ui.itemsWith("tip", "Copy to computer");
        QCOMPARE(copyButtons.size(), 2);
        QMetaObject::invokeMethod(copyButtons[0], "clicked");
        QVERIFY(test::waitUntil([&] { return ui.registry->transfers()->isBusy(); }));
        QMetaObject::invokeMethod(copyButtons[1], "clicked");
        JobTracker *jobs = ui.registry->jobs();
        QVERIFY(test::waitUntil([&] { return jobs->count() == 2 && jobs->queuedCount() == 1; }));

        // From the app bar (the transfer bar has the same button).
        const auto opener = ui.itemsWith("tip", "Transfers");
        QCOMPARE(opener.size(), 2);
        QMetaObject::invokeMethod(opener[0], "clicked");
        const QString title = "Copy 1 item to " + folderCaption(computer.path(), true);
        QVERIFY(test::waitUntil([&] {
            return ui.visibleTexts().count(title) == 2 && ui.visibleTexts().contains("Waiting");
        }));
        // The panel's buttons lie in its popup, the transfer bar's in the window.
        const auto inPanel = [&](const QString &text) {
            QList<QQuickItem *> found;
            for (QQuickItem *item : ui.itemsWith("text", text)) {
                if (item->metaObject()->indexOfSignal("clicked()") < 0) continue;
                for (QQuickItem *up = item; up; up = up->parentItem())
                    if (QByteArray(up->metaObject()->className()).contains("PopupItem")) {
                        found.append(item);
                        break;
                    }
            }
            return found;
        };
        const auto drop = inPanel("Drop");
        QCOMPARE(drop.size(), 1);
        QMetaObject::invokeMethod(drop[0], "clicked");
        QVERIFY(test::waitUntil([&] { return jobs->count() == 1; }));
        QVERIFY(!ui.visibleTexts().contains("Waiting"));

        // Bytes on their way, then Cancel from the panel.
        QVERIFY(test::waitUntil([&] { return jobs->at(0)->progress().bytesDone > 0; }));
        const auto cancel = inPanel("Cancel");
        QCOMPARE(cancel.size(), 1);
        QMetaObject::invokeMethod(cancel[0], "clicked");
        QVERIFY(test::waitUntil([&] { return jobs->at(0)->isCancelled(); }));
        QVERIFY(test::waitUntil([&] { return !ui.registry->transfers()->isBusy(); }));
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().count("Cancelled") == 2; }));
        QVERIFY(inPanel("Cancel").isEmpty());
        QVERIFY(!QFileInfo::exists(computer.filePath("a.bin")));
        QVERIFY(!QFileInfo::exists(computer.filePath("b.bin")));
        QVERIFY(test::waitUntil([] { return test::liveDescendants().isEmpty(); }));
        // The stopped copy kept the part of its file, hidden, for Resume; Discard drops it.
        QVERIFY(!inPanel("Resume").isEmpty());
        const auto discard = inPanel("Discard");
        QCOMPARE(discard.size(), 1);
        QMetaObject::invokeMethod(discard[0], "clicked");
        QVERIFY(test::waitUntil([&] { return inPanel("Discard").isEmpty(); }));
        QCOMPARE(QDir(computer.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A folder clash in the window: the dialog offers Merge beside the other answers and shows
    // both copies; Enter presses the focused button, Merge first (where the dialog puts the
    // focus), then Skip on the file clash inside, after Tab took the focus back to it.
    void mergeInTheWindow() {
        QTemporaryDir storage, computer;
        QVERIFY(test::writeFile(storage.filePath("DCIM/Trip/b.jpg"), "incoming b"));
        QVERIFY(test::writeFile(storage.filePath("DCIM/Trip/new.txt"), "incoming new"));
        QVERIFY(test::writeFile(computer.filePath("Trip/b.jpg"), "old b"));
        StandinAdb adb;
        const std::unique_ptr<UiHarness> window = phoneWindow(adb, storage.path(), computer.path());
        UiHarness &ui = *window;
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("Pixel_7 · USB"); }));
        ui.registry->devicePane()->open("/sdcard/DCIM/");
        FileEntry trip;
        QVERIFY(test::waitUntil([&] {
            for (const FileEntry &entry : ui.registry->devicePane()->state().entries)
                if (entry.name == "Trip") trip = entry;
            return trip.isDir;
        }));
        QVERIFY(trip.isDir);
        ui.window->requestActivate();
        QQuickItem *computerList = ui.item("computerList");
        QVERIFY(test::waitUntil([&] {
            QQuickItem *focused = ui.window->activeFocusItem();
            return focused && (focused == computerList || computerList->isAncestorOf(focused));
        }));
        const int trashedBefore = ui.registry->trash()->count();
        startDetached(ui.registry->transfers()->pullToComputer({trip}));

        QVERIFY(
            test::waitUntil([&] { return ui.visibleTexts().contains("Merge or replace folder"); }));
        const QStringList texts = ui.visibleTexts();
        for (const char *label :
             {"Skip", "Keep both", "Replace", "Merge", "Incoming", "Already there"})
            QVERIFY2(texts.contains(label), qPrintable(label));
        QCOMPARE(texts.filter(QRegularExpression("^Folder")).size(), 2);
        QVERIFY(test::waitUntil([&] {
            QQuickItem *focused = ui.window->activeFocusItem();
            return focused && focused->property("text").toString() == "Merge";
        }));
        QTest::keyClick(ui.window, Qt::Key_Return);

        // The file clash inside: no Merge, both sizes shown, the focus on Replace.
        QVERIFY(
            test::waitUntil([&] { return ui.visibleTexts().contains("Replace or skip files"); }));
        QVERIFY(!ui.visibleTexts().contains("Merge"));
        QVERIFY(test::waitUntil(
            [&] { return ui.visibleTexts().filter(QRegularExpression("^Size \\d")).size() == 2; }));
        QVERIFY(test::waitUntil([&] {
            QQuickItem *focused = ui.window->activeFocusItem();
            return focused && focused->property("text").toString() == "Replace";
        }));
        // Back through Keep both to Skip, and Enter presses it.
        QTest::keyClick(ui.window, Qt::Key_Backtab);
        QTest::keyClick(ui.window, Qt::Key_Backtab);
        QCOMPARE(ui.window->activeFocusItem()->property("text").toString(), "Skip");
        QTest::keyClick(ui.window, Qt::Key_Return);

        QVERIFY(test::waitUntil([&] { return QFile::exists(computer.filePath("Trip/new.txt")); }));
        QVERIFY(test::waitUntil([&] { return !ui.registry->transfers()->isBusy(); }));
        // The keys are back in the list they were in before the dialog.
        QVERIFY(test::waitUntil([&] {
            QQuickItem *focused = ui.window->activeFocusItem();
            return focused && (focused == computerList || computerList->isAncestorOf(focused));
        }));
        QFile old(computer.filePath("Trip/b.jpg"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), "old b");
        QVERIFY(!QFile::exists(computer.filePath("Trip/b (2).jpg")));
        QVERIFY(!QFile::exists(computer.filePath("Trip/Trip")));
        QCOMPARE(ui.registry->trash()->count(), trashedBefore);  // nothing was replaced
    }

    void copyButtonRunsATransfer() {
        QTemporaryDir storage, computer;
        QDir(storage.path()).mkpath("DCIM");
        QFile photo(storage.filePath("DCIM/a.jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write(QByteArray(200000, 'x'));
        photo.close();
        StandinAdb adb;
        adb.set("transferStepDelayMs", 100);
        const std::unique_ptr<UiHarness> window = phoneWindow(adb, storage.path(), computer.path());
        UiHarness &ui = *window;
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("Pixel_7 · USB"); }));
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("DCIM"); }));
        ui.registry->devicePane()->open("/sdcard/DCIM/");
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("a.jpg"); }));

        auto copyButtons = ui.itemsWith("tip", "Copy to computer");
        QCOMPARE(copyButtons.size(), 1);
        QMetaObject::invokeMethod(copyButtons[0], "clicked");
        const auto barText = [&] {
            for (const QString &t : ui.visibleTexts())
                if (t.startsWith("Copying") || t.startsWith("Done") || t.startsWith("Failed"))
                    return t;
            return QString();
        };
        QVERIFY(test::waitUntil([&] { return barText().startsWith("Copying a.jpg"); }));
        // A batch that ended well gives way to the snack bar, which queued behind the USB
        // offer shown when the phone came: the offer times out and never holds it back.
        const QString landed = " to " + folderCaption(computer.path(), true);
        const auto copied = [&] {
            for (const QString &t : ui.visibleTexts())
                if (t.startsWith("Copied 1 file (") && t.endsWith(landed)) return true;
            return false;
        };
        QVERIFY2(test::waitUntil(copied, 30000), qPrintable(ui.visibleTexts().join(" | ")));
        QVERIFY(barText().isEmpty());
        QVERIFY(!ui.visibleTexts().contains("Pixel_7 connected over USB"));
        QVERIFY(QFile::exists(computer.filePath("a.jpg")));

        // A failing copy reads "Failed: " and closes with its × button.
        adb.set("failTransfers", true).set("transferStepDelayMs", 0);
        // a.jpg is there now: the window asks first, and Replace goes on with the copy.
        QMetaObject::invokeMethod(ui.itemsWith("tip", "Copy to computer")[0], "clicked");
        QVERIFY(
            test::waitUntil([&] { return ui.visibleTexts().contains("Replace or skip files"); }));
        QVERIFY(!ui.visibleTexts().contains("Do this for the remaining conflicts"));
        auto replace = ui.itemsWith("text", "Replace");
        replace.removeIf(
            [](QQuickItem *item) { return item->metaObject()->indexOfSignal("clicked()") < 0; });
        QCOMPARE(replace.size(), 1);
        QMetaObject::invokeMethod(replace[0], "clicked");
        QVERIFY(test::waitUntil([&] { return barText().startsWith("Failed: "); }));
        // The dialog is gone once its closing transition ends.
        QVERIFY(
            test::waitUntil([&] { return !ui.visibleTexts().contains("Replace or skip files"); }));
        QCOMPARE(ui.registry->trash()->count(), 1);  // the old a.jpg, kept in the trash
        // In plain words; the tool's own stay behind Details.
        QCOMPARE(barText(), QString("Failed: The phone's storage is full"));
        auto close = ui.itemsWith("tip", "Close");
        QCOMPARE(close.size(), 1);
        QMetaObject::invokeMethod(close[0], "clicked");
        QVERIFY(test::waitUntil([&] { return barText().isEmpty(); }));
        QVERIFY(!ui.registry->transfers()->state());
    }

    // A rename prompt keeps the item it was opened for while the listing changes under it; a
    // refusal shows in the snack bar; the batch dialog shows its plan and will not run a
    // clash; names are drawn as plain text.
    void renamingFromTheComputerPane() {
        QTemporaryDir home;
        const auto write = [&](const QString &name, const QByteArray &content) {
            QFile file(home.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        // Windows holds no "<" or ">" in a name; an entity is markup there too.
#ifdef Q_OS_WIN
        const QString marked = "&amp;x.txt";
#else
        const QString marked = "<b>x.txt";
#endif
        write(marked, "x");
        write("a.txt", "a");
        write("c.txt", "c");
        qputenv("HOME", home.path().toUtf8());
        UiHarness ui;
        qputenv("HOME", test::homeDir().toUtf8());
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("c.txt"); }));

        // The markup in a name is shown as it stands, not as bold "x.txt" (or "&x.txt").
        auto named = ui.itemsWith("text", marked);
        named.removeIf([](QQuickItem *item) { return !item->inherits("QQuickText"); });
        QCOMPARE(named.size(), 1);
        QCOMPARE(named[0]->property("textFormat").toInt(), 0);  // Text.PlainText

        const auto panes = ui.itemsWith("title", "Computer");
        QCOMPARE(panes.size(), 1);
        const auto ask = [&](const QString &name) {
            QMetaObject::invokeMethod(panes[0], "act", Q_ARG(QString, "rename"), Q_ARG(int, 0),
                                      Q_ARG(QString, home.filePath(name)), Q_ARG(QString, name));
        };
        const auto answer = [&](const QString &current, const QString &text) {
            QQuickItem *field = nullptr;
            QVERIFY(test::waitUntil([&] {
                for (QQuickItem *item : ui.itemsWith("text", current))
                    if (item->inherits("QQuickTextInput")) field = item;
                return field != nullptr;
            }));
            field->setProperty("text", text);
            QMetaObject::invokeMethod(field, "accepted");
        };

        ask("c.txt");
        write("b.txt", "b");  // the listing changes while the prompt is open
        ui.registry->computerPane()->reload();
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("b.txt"); }));
        answer("c.txt", "d.txt");
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("d.txt"); }));
        QFile renamed(home.filePath("d.txt")), other(home.filePath("b.txt"));
        QVERIFY(renamed.open(QIODevice::ReadOnly) && other.open(QIODevice::ReadOnly));
        QCOMPARE(renamed.readAll(), QByteArray("c"));
        QCOMPARE(other.readAll(), QByteArray("b"));

        ask("a.txt");
        answer("a.txt", "b.txt");
        QVERIFY(test::waitUntil(
            [&] { return ui.visibleTexts().contains("\"b.txt\" already exists in this folder"); }));
        QVERIFY(QFile::exists(home.filePath("a.txt")));

        // Batch rename of a.txt and b.txt to one name: the plan marks both and OK stays off.
        ui.registry->computerPane()->toggle(test::hostPath(home, "a.txt"));
        ui.registry->computerPane()->toggle(test::hostPath(home, "b.txt"));
        auto batch = ui.itemsWith("tip", "Batch rename");
        QCOMPARE(batch.size(), 1);
        QMetaObject::invokeMethod(batch[0], "clicked");
        QQuickItem *field = nullptr;
        QVERIFY(
            test::waitUntil([&] { return (field = ui.itemsWith("label", "Template").value(0)); }));
        field->setProperty("text", "same");
        const QString clash = "More than one item would be named \"same.txt\"";
        QVERIFY2(test::waitUntil([&] { return ui.visibleTexts().count(clash) == 2; }),
                 qPrintable(ui.visibleTexts().join(" | ")));
        QVERIFY(ui.visibleTexts().contains("a.txt"));
        // The OK button of this dialog: the one in the same popup as the field.
        const auto popupOf = [](QQuickItem *item) {
            while (item->parentItem() && !item->parentItem()->inherits("QQuickOverlay"))
                item = item->parentItem();
            return item;
        };
        QList<QQuickItem *> ok;
        for (QQuickItem *item : ui.itemsWith("text", "OK"))
            if (item->inherits("QQuickAbstractButton") && popupOf(item) == popupOf(field))
                ok.append(item);
        QCOMPARE(ok.size(), 1);
        QVERIFY(!ok[0]->isEnabled());
        field->setProperty("text", "{name} old");
        QVERIFY(test::waitUntil([&] { return ok[0]->isEnabled(); }));
        QVERIFY(ui.visibleTexts().contains("b old.txt"));
        QMetaObject::invokeMethod(ok[0], "clicked");
        // The items are renamed one after the other.
        QVERIFY(test::waitUntil([&] {
            return QFile::exists(home.filePath("a old.txt")) &&
                   QFile::exists(home.filePath("b old.txt"));
        }));
    }
};

VELOMERE_TEST_MAIN(TestUiBrowser)
#include "test_ui_browser.moc"
