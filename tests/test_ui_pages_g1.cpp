// The settings, trash and duplicate finder pages opened offscreen by name, as the browser's
// actions open them, showing what a user reads first.
#include <QtTest>

#include "data/adb/adb_service.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::UiHarness;

class TestUiPagesG1 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageOpensWithItsTitle_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("settings") << "settings"
                                  << QStringList{
                                         "Settings",     "Devices",    "Theme",
                                         "Accent color", "Appearance", "System",
                                         "ADB binary",   "Save path",  "Download Platform Tools"};
        QTest::newRow("trash") << "trash" << QStringList{"Trash", "Trash is empty"};
        QTest::newRow("duplicates") << "duplicates" << QStringList{"Duplicate files"};
    }
    void pageOpensWithItsTitle() {
        QFETCH(QString, page);
        QFETCH(QStringList, texts);
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        ui.openPage(page);
        for (const QString &text : texts)
            QVERIFY2(test::waitUntil([&] { return ui.visibleTexts().contains(text); }),
                     qPrintable(text + " not in " + ui.visibleTexts().join(" | ")));
    }

    void settingsShowTheAdbInUseAndTheVersion() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        ui.openPage("settings");
        const QString adb = ui.registry->adbService()->adbPath();
        QVERIFY(
            test::waitUntil([&] { return ui.visibleTexts().contains("Currently using: " + adb); }));
        QVERIFY(ui.visibleTexts().filter(QRegularExpression("^Velomere \u00b7 v")).size() == 1);
    }

    void duplicatesScanTheComputerFolder() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        ui.openPage("duplicates");
        QVERIFY(test::waitUntil([&] {
            const QStringList texts = ui.visibleTexts();
            return texts.contains("No duplicate files found \U0001F389") ||
                   !texts.filter(" duplicate set(s) \u00b7 ").isEmpty();
        }));
    }
};

VELOMERE_TEST_MAIN(TestUiPagesG1)
#include "test_ui_pages_g1.moc"
