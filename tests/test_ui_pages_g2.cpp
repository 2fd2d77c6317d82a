// The Devices, Wi-Fi via ADB and Wi-Fi Connect pages opened offscreen in the window, as the
// browser opens them, with what a user reads on them.
#include <QtTest>

#include "data/adb/adb_service.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;
using velomere::test::waitUntil;

namespace {

void useStandin(AppRegistry &registry) {
    test::await(registry.adbPath()->setPath(StandinAdb::program()));
}

WirelessConnectionController::DiscoverFunction discoveryOf(QList<DiscoveredDevice> devices) {
    return [devices]() -> QCoro::Task<QList<DiscoveredDevice>> { co_return devices; };
}

}  // namespace

class TestUiPagesG2 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagesShowTheirTitles_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("devices") << "devices"
                                 << QStringList{"Devices", "CONNECTED", "SAVED WI-FI DEVICES"};
        QTest::newRow("wireless") << "wireless"
                                  << QStringList{"Wi-Fi via ADB (no app needed)",
                                                 "Select a USB device first", "Manual connect",
                                                 "Pair (Android 11+)"};
        QTest::newRow("wirelessClient")
            << "wirelessClient"
            << QStringList{"Wi-Fi Connect",
                           "Enter the address + PIN shown on the phone\u2019s Wi-Fi Server "
                           "screen, then Connect.",
                           "Find", "Connect"};
    }
    void pagesShowTheirTitles() {
        QFETCH(QString, page);
        QFETCH(QStringList, texts);
        StandinAdb adb;
        UiHarness ui(useStandin);
        QVERIFY(ui.window);
        ui.openPage(page);
        for (const QString &text : texts)
            QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(text); }), qPrintable(text));
    }

    void devicesPageShowsItsRows() {
        StandinAdb adb;
        adb.devices({"USB1 device model:Pixel_7", "127.0.0.5:5555 device model:Galaxy_S22",
                     "USB2 unauthorized usb:1-2"});
        UiHarness ui(useStandin);
        ui.openPage("devices");
        const QStringList expected{"Pixel_7",
                                   "USB \u00B7 USB1",
                                   "Switch to Wi-Fi",
                                   "Galaxy_S22",
                                   "Wi-Fi \u00B7 127.0.0.5:5555",
                                   "Disconnect",
                                   "USB \u00B7 USB2 \u00B7 unauthorized",
                                   "approve on device"};
        for (const QString &text : expected)
            QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(text); }), qPrintable(text));
        QVERIFY(!ui.visibleTexts().contains("No devices connected."));
    }

    void wirelessClientFieldsStartFromTheState() {
        UiHarness ui(useStandin);
        ui.registry->wirelessConnection()->setHost("192.168.1.50:7321 ");
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("addressField") != nullptr; }));
        QCOMPARE(ui.item("addressField")->property("text").toString(), "192.168.1.50:7321 ");
        QCOMPARE(ui.item("pinField")->property("text").toString(), "");
    }

    void findWithOnePhoneFillsTheAddress() {
        UiHarness ui(useStandin);
        ui.registry->wirelessConnection()->setDiscoverFunction(
            discoveryOf({{"Pixel", "127.0.0.1", 7321}}));
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("findButton") != nullptr; }));
        QMetaObject::invokeMethod(ui.item("findButton"), "clicked");
        QVERIFY(waitUntil([&] {
            return ui.item("addressField")->property("text").toString() == "127.0.0.1:7321";
        }));
        QCOMPARE(ui.registry->wirelessConnection()->host(), "127.0.0.1:7321");
        QVERIFY(!ui.visibleTexts().contains("Phones found"));
    }

    void findWithTwoPhonesAsksWhichOne() {
        UiHarness ui(useStandin);
        ui.registry->wirelessConnection()->setDiscoverFunction(
            discoveryOf({{"Pixel", "127.0.0.1", 7321}, {"Tab", "127.0.0.2", 7400}}));
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("findButton") != nullptr; }));
        QMetaObject::invokeMethod(ui.item("findButton"), "clicked");
        for (const QString &text :
             {QStringLiteral("Phones found"), QStringLiteral("Pixel  \u00b7  127.0.0.1:7321"),
              QStringLiteral("Tab  \u00b7  127.0.0.2:7400")})
            QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(text); }), qPrintable(text));
        QCOMPARE(ui.item("addressField")->property("text").toString(), "");
        QMetaObject::invokeMethod(ui.item("phoneOption1"), "clicked");
        QVERIFY(waitUntil([&] {
            return ui.item("addressField")->property("text").toString() == "127.0.0.2:7400";
        }));
        QCOMPARE(ui.registry->wirelessConnection()->host(), "127.0.0.2:7400");
        QVERIFY(waitUntil([&] { return !ui.visibleTexts().contains("Phones found"); }));
    }
};

VELOMERE_TEST_MAIN(TestUiPagesG2)
#include "test_ui_pages_g2.moc"
