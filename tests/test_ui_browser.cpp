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
};

VELOMERE_TEST_MAIN(TestUiBrowser)
#include "test_ui_browser.moc"
