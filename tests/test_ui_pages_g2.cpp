// The Devices, Wi-Fi via ADB and Wi-Fi Connect pages opened offscreen in the window, as the
// browser opens them, with what a user reads on them.
#include <QJsonArray>
#include <QtTest>

#include "data/adb/adb_service.h"
#include "features/devices/known_devices.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;
using velomere::test::waitUntil;

namespace {

// Given to UiHarness as its setup function. It waits for setPath() to finish, so the path is
// stored before setup returns.
void useStandin(AppRegistry &registry) {
    test::await(registry.adbPath()->setPath(StandinAdb::program()));
}

// The item of the current page with this objectName (pages reuse names such as addressField).
QQuickItem *onPage(const UiHarness &ui, const QString &name) {
    // Returns on the first pass, so this is the first match, or null when the list is empty.
    // Callers poll it until the page has made its items.
    for (QQuickItem *item : ui.itemsWith("objectName", name)) return item;
    return nullptr;
}

// Clicks the visible button that reads `text`.
void clickText(UiHarness &ui, const QString &text) {
    QList<QQuickItem *> found = ui.itemsWith("text", text);
    found.removeIf(
        [](QQuickItem *item) { return item->metaObject()->indexOfSignal("clicked()") < 0; });
    QVERIFY2(found.size() == 1, qPrintable(text));
    QQuickItem *button = found.first();
    ui.window->requestActivate();
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QVERIFY2(QRectF(0, 0, ui.window->width(), ui.window->height()).contains(centre),
             qPrintable(QStringLiteral("%1 at %2,%3 of %4x%5")
                            .arg(text)
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(ui.window->width())
                            .arg(ui.window->height())));
    QTest::mouseClick(ui.window, Qt::LeftButton, {}, centre.toPoint());
}

// Types into a field as a user does: focus, the characters, then Enter.
void typeAndEnter(UiHarness &ui, QQuickItem *field, const QByteArray &text) {
    // Focus comes first because the keys are sent to the window and would otherwise go to
    // whichever item has focus.
    field->forceActiveFocus();
    for (const char c : text) QTest::keyClick(ui.window, c);
    QTest::keyClick(ui.window, Qt::Key_Return);
}

// Builds a search that answers at once with a fixed list, so Find needs no network. A QCoro task
// starts running when called and this body never suspends, so the captured list is read while the
// lambda still exists; a co_await added before the return would put that at risk.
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
                                                 "Pair by QR code (Android 11+)"};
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

        // The phone over Wi-Fi is saved as it is seen: its Connected row says so and can
        // forget it, and the saved list, empty below, keeps its sentence with no headline that
        // reads as if nothing were saved.
        QList<QQuickItem *> marks;
        QVERIFY(waitUntil([&] {
            marks = ui.itemsWith("objectName", "savedMark");
            marks.removeIf([](QQuickItem *item) { return !item->isVisible(); });
            return marks.size() == 1;
        }));
        QCOMPARE(marks[0]->property("text").toString(), "Saved");
        QQuickItem *row = marks[0]->parentItem();
        while (row && row->property("headline").toString().isEmpty()) row = row->parentItem();
        QVERIFY(row);
        QCOMPARE(row->property("headline").toString(), "Galaxy_S22");
        QList<QQuickItem *> forget = ui.itemsWith("tip", "Forget");
        forget.removeIf(
            [&](QQuickItem *item) { return !item->isVisible() || !row->isAncestorOf(item); });
        QCOMPARE(forget.size(), 1);
        QVERIFY(ui.visibleTexts().contains(
            "Devices you switch to Wi-Fi are saved here for one-tap reconnect \u2014 even with no "
            "app installed on them."));
        QVERIFY(!ui.visibleTexts().contains("No saved devices"));
        // Forget disconnects it too, as the stand-in's list then shows. The list changes only
        // after the click: a device poll that saw it first would rebuild the rows under it.
        // As a user can, once the page is not busy with another action (the button is off
        // meanwhile, and the page ignores it).
        QVERIFY(waitUntil([&] { return forget[0]->isEnabled(); }));
        QMetaObject::invokeMethod(forget[0], "clicked");
        adb.devices({"USB1 device model:Pixel_7", "USB2 unauthorized usb:1-2"});
        QVERIFY(waitUntil([&] { return ui.registry->knownDevices()->state().isEmpty(); }));
        QVERIFY(adb.calls().contains(QStringList{"disconnect", "127.0.0.5:5555"}));
    }

    void wirelessClientFieldsStartFromTheState() {
        UiHarness ui(useStandin);
        // Set before the page opens, because the test is about the field's starting value. The
        // trailing space shows that the text is taken over unchanged, not trimmed.
        ui.registry->wirelessConnection()->setHost("192.168.1.50:7321 ");
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("addressField") != nullptr; }));
        QCOMPARE(ui.item("addressField")->property("text").toString(), "192.168.1.50:7321 ");
        QCOMPARE(ui.item("pinField")->property("text").toString(), "");
    }

    void findWithOnePhoneFillsTheAddress() {
        UiHarness ui(useStandin);
        // Must be replaced before Find is pressed, or the press would start the regular search.
        ui.registry->wirelessConnection()->setDiscoverFunction(
            discoveryOf({{"Pixel", "127.0.0.1", 7321}}));
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("findButton") != nullptr; }));
        // Emits the button's signal by name, so the test needs neither a pointer position nor a
        // shown window.
        QMetaObject::invokeMethod(ui.item("findButton"), "clicked");
        QVERIFY(waitUntil([&] {
            return ui.item("addressField")->property("text").toString() == "127.0.0.1:7321";
        }));
        // The field and the controller must agree, since filling in the visible text alone would
        // leave the controller with the old address.
        QCOMPARE(ui.registry->wirelessConnection()->host(), "127.0.0.1:7321");
        QVERIFY(!ui.visibleTexts().contains("Phones found"));
        // The status line says what Find did, no longer that it is searching.
        QCOMPARE(ui.registry->wirelessConnection()->statusText(),
                 "Found Pixel at 127.0.0.1:7321. Enter the PIN the phone shows, then Connect.");
    }

    void findWithNoPhoneSaysSo() {
        UiHarness ui(useStandin);
        // An empty list is a finished search without results, not a failure.
        ui.registry->wirelessConnection()->setDiscoverFunction(discoveryOf({}));
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("findButton") != nullptr; }));
        QMetaObject::invokeMethod(ui.item("findButton"), "clicked");
        for (const QString &text :
             {QStringLiteral("No phones found"), QStringLiteral("Search again")})
            QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(text); }), qPrintable(text));
        QCOMPARE(ui.registry->wirelessConnection()->statusText(),
                 "No phone answered on this Wi-Fi network.");
        QCOMPARE(ui.item("addressField")->property("text").toString(), "");
        // Typing an address is the next step: the page offers it instead of the search.
        ui.item("addressField")->forceActiveFocus();
        // One character is enough to leave the "No phones found" state; the address need not be
        // complete.
        QTest::keyClick(ui.window, '1');
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("Not connected"); }));
        QVERIFY(!ui.visibleTexts().contains("No phones found"));
    }

    // "Show QR code" draws the pairing code and says what the page waits for; Cancel ends the
    // wait and takes the code away.
    void showQrCodeThenCancel() {
        StandinAdb adb;
        adb.set("wirelessPhones", QJsonArray{});
        UiHarness ui(useStandin);
        ui.openPage("wireless");
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("Show QR code"); }));
        // The page takes clicks once it has slid in.
        QVERIFY(waitUntil([&] { return !ui.item("pageStack")->property("busy").toBool(); }));
        clickText(ui, "Show QR code");
        QQuickItem *code = nullptr;
        QVERIFY(waitUntil([&] { return (code = onPage(ui, "qrCode")) != nullptr; }));
        QVERIFY(code->property("valid").toBool());
        QVERIFY(code->property("text").toString().startsWith("WIFI:T:ADB;S:studio-"));
        QVERIFY(waitUntil([&] {
            return ui.visibleTexts().contains("Waiting for the phone to scan the code\u2026");
        }));
        clickText(ui, "Cancel");
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("Pairing cancelled"); }));
        QVERIFY(!onPage(ui, "qrCode"));
    }

    void enterInTheAddressFieldConnectsAndSavesThePhone() {
        StandinAdb adb;
        // The scripted reply belongs to exactly these arguments. It is lower case and ends in a
        // newline, while the text awaited below starts with a capital and has no newline, so the
        // page must tidy it up.
        adb.on({"connect", "127.0.0.5:5702"}, "connected to 127.0.0.5:5702\n");
        UiHarness ui(useStandin);
        ui.openPage("wireless");
        QQuickItem *field = nullptr;
        // The assignment inside the condition keeps the field that ended the wait for use
        // afterwards.
        QVERIFY(waitUntil([&] { return (field = onPage(ui, "addressField")) != nullptr; }));
        typeAndEnter(ui, field, "127.0.0.5:5702");
        // adb's answer, in a sentence, in the snack bar.
        QVERIFY(
            waitUntil([&] { return ui.visibleTexts().contains("Connected to 127.0.0.5:5702"); }));
        // Shows that Enter really ran the command with the typed address, which the message alone
        // would not prove.
        QVERIFY(adb.calls().contains(QStringList{"connect", "127.0.0.5:5702"}));

        // The phone is among the saved Wi-Fi devices (it is not connected as far as the
        // stand-in's device list goes, so it shows there and not under Connected).
        ui.openPage("devices");
        QVERIFY(
            waitUntil([&] { return ui.visibleTexts().contains("Saved \u00B7 127.0.0.5:5702"); }));
    }

    void enterInThePinFieldConnects() {
        UiHarness ui(useStandin);
        // A loopback port where nothing listens: the attempt is refused at once.
        ui.registry->wirelessConnection()->setHost("127.0.0.1:1");
        ui.openPage("wirelessClient");
        QQuickItem *pin = nullptr;
        QVERIFY(waitUntil([&] { return (pin = onPage(ui, "pinField")) != nullptr; }));
        // Enter alone starts the attempt here; the Connect button is not touched.
        typeAndEnter(ui, pin, "1234");
        // Compared with the controller's own constant, so a change of wording does not break the
        // test.
        QVERIFY(waitUntil([&] {
            return ui.registry->wirelessConnection()->statusText() ==
                   WirelessConnectionController::kConnectFailed;
        }));
        // The typed PIN reached the controller and is still there after the failed attempt.
        QCOMPARE(ui.registry->wirelessConnection()->pin(), "1234");
        // The failure is said in the snack bar too.
        QVERIFY(waitUntil([&] {
            return ui.visibleTexts().contains(WirelessConnectionController::kConnectFailed);
        }));
    }

    void findWithTwoPhonesAsksWhichOne() {
        UiHarness ui(useStandin);
        ui.registry->wirelessConnection()->setDiscoverFunction(
            discoveryOf({{"Pixel", "127.0.0.1", 7321, QString("ab").repeated(32)},
                         {"Tab", "127.0.0.2", 7400}}));
        ui.openPage("wirelessClient");
        QVERIFY(waitUntil([&] { return ui.item("findButton") != nullptr; }));
        QMetaObject::invokeMethod(ui.item("findButton"), "clicked");
        for (const QString &text :
             {QStringLiteral("Phones found"), QStringLiteral("Pixel  \u00b7  127.0.0.1:7321"),
              QStringLiteral("Tab  \u00b7  127.0.0.2:7400  \u00b7  Not encrypted")})
            QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(text); }), qPrintable(text));
        QCOMPARE(ui.item("addressField")->property("text").toString(), "");
        QMetaObject::invokeMethod(ui.item("phoneOption1"), "clicked");
        QVERIFY(waitUntil([&] {
            return ui.item("addressField")->property("text").toString() == "127.0.0.2:7400";
        }));
        QCOMPARE(ui.registry->wirelessConnection()->host(), "127.0.0.2:7400");
        QVERIFY(waitUntil([&] { return !ui.visibleTexts().contains("Phones found"); }));
    }

    // The upload picker is the file dialog Qt draws itself (offscreen, and on a desktop without
    // a native one). It loads QML modules of its own that the window never names
    // (Qt.labs.folderlistmodel); without them it says so and does not open.
    void uploadPickerOpens() {
        QTest::failOnWarning(QRegularExpression("Failed to load|is not installed"));
        UiHarness ui(useStandin);
        ui.openPage("wirelessClient");
        QObject *picker = nullptr;
        QVERIFY(waitUntil([&] {
            for (QObject *object : ui.window->findChildren<QObject *>())
                if (object->inherits("QQuickFileDialog")) picker = object;
            return picker != nullptr;
        }));
        QMetaObject::invokeMethod(picker, "open");
        for (const QString &text : {QStringLiteral("Upload a file here"), QStringLiteral("Filter")})
            QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(text); }), qPrintable(text));
        QVERIFY(picker->property("visible").toBool());
        QMetaObject::invokeMethod(picker, "close");
    }
};

VELOMERE_TEST_MAIN(TestUiPagesG2)
#include "test_ui_pages_g2.moc"
