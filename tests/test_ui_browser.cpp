// The main window offscreen with the stand-in adb: the picker, both panes, and the transfer
// bar's texts as a user reads them.
#include <QtTest>

#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;

class TestUiBrowser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toolMissingShowsTheInformationRow() {
        UiHarness ui([](AppRegistry &r) {
            test::await(r.adbPath()->setPath(QStringLiteral("/nonexistent/adb")));
        });
        QVERIFY(ui.window);
        QVERIFY(test::waitUntil([&] { return ui.registry->devices()->hasError(); }));
        QVERIFY(test::waitUntil(
            [&] { return ui.visibleTexts().contains(AdbNotFoundException::kMessage); }));
        const QStringList texts = ui.visibleTexts();
        QVERIFY(texts.contains("info"));  // the information icon, not the error icon
        QVERIFY(!texts.contains("error"));
        QVERIFY(texts.contains("Computer"));
        QVERIFY(texts.contains("No authorized device connected"));
    }

    void copyButtonRunsATransfer() {
        QTemporaryDir storage, computer;
        QDir(storage.path()).mkpath("DCIM");
        QFile photo(storage.filePath("DCIM/a.jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write(QByteArray(200000, 'x'));
        photo.close();
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path())
            .set("transferStepDelayMs", 100);
        qputenv("HOME", computer.path().toUtf8());
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
            r.setRetryDelayMs(10);
        });
        qputenv("HOME", test::homeDir().toUtf8());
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
        QVERIFY(test::waitUntil([&] { return barText() == "Done — verified ✓"; }));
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
        QVERIFY(!ui.visibleTexts().contains("Replace or skip files"));
        QCOMPARE(ui.registry->trash()->count(), 1);  // the old a.jpg, kept in the trash
        QCOMPARE(barText(), "Failed: AdbException: transfer exited with code 1");
        auto close = ui.itemsWith("tip", "Close");
        QCOMPARE(close.size(), 1);
        QMetaObject::invokeMethod(close[0], "clicked");
        QVERIFY(test::waitUntil([&] { return barText().isEmpty(); }));
        QVERIFY(!ui.registry->transfers()->state().has_value());
    }
};

VELOMERE_TEST_MAIN(TestUiBrowser)
#include "test_ui_browser.moc"
