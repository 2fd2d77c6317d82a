// The Wi-Fi via ADB page's logic against the stand-in adb: the make-wireless button for each
// kind of selected phone, and the answers of its three actions.
#include <QtTest>

#include "app/app_registry.h"
#include "app/page_deps.h"
#include "data/adb/adb_service.h"
#include "features/wireless/wireless_page_model.h"
#include "support/companion_process.h"
#include "support/registry_rig.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::RegistryRig;
using velomere::test::StandinAdb;

// Drives the Wi-Fi page's model over a registry whose adb answers from a script, then checks the
// button, the messages, the busy state and the saved phones. Each test scripts adb first, builds
// the registry and then the page on it, and waits for the device list to settle before it checks
// or drives the page. The two table-driven tests get their rows from the slot of the same name
// ending in _data, which Qt Test runs first. A failed QVERIFY or QCOMPARE returns from the slot at
// once, so later lines may rely on what was checked before them.
class TestWirelessPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void makeWirelessButton_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("companion");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // The four rows without a usable USB phone share this text, and the button is disabled in
        // each of them.
        const QString other = "Select a USB device first";
        QTest::newRow("USB phone") << QStringList{"USB1 device model:Pixel_7"} << false
                                   << "Make \"Pixel_7 \u00B7 USB\" wireless" << true;
        // The same model as in the row above, so only the serial, an address with a port, can
        // account for the different result.
        QTest::newRow("TCP phone")
            << QStringList{"127.0.0.5:5555 device model:Pixel_7"} << false << other << false;
        QTest::newRow("companion") << QStringList{} << true << other << false;
        // The list is not empty here, yet a phone that has not authorized this computer must not
        // count as a selected USB device.
        QTest::newRow("unauthorized only")
            << QStringList{"USB1 unauthorized"} << false << other << false;
        QTest::newRow("none") << QStringList{} << false << other << false;
    }
    void makeWirelessButton() {
        QFETCH(QStringList, rows);
        QFETCH(bool, companion);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        // Declared before the registry so that it is destroyed after it: a connected companion
        // outlives the registry and the page that use it. It is started only for the companion
        // row.
        test::CompanionProcess phone;
        if (companion) QVERIFY(phone.start());
        StandinAdb adb;
        adb.devices(rows);
        RegistryRig rig;
        // Connected before the page is built, so the page meets the companion as an existing
        // connection.
        if (companion)
            await(rig.registry->wirelessConnection()->connect(phone.address(), phone.pin()));
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        // The list arrives asynchronously; without this wait the checks could see the page before
        // its rows and pass or fail by timing.
        await(rig.registry->devices()->settled());
        QCOMPARE(page.makeWirelessText(), text);
        QCOMPARE(page.canMakeWireless(), enabled);
    }

    void makeWirelessSwitchesTheSelectedPhone() {
        StandinAdb adb;
        adb.devices({"USB1 device model:Pixel_7"})
            .on({"-s", "USB1", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"},
                "inet 127.0.0.5/24 scope global wlan0\n")
            .on({"-s", "USB1", "tcpip", "5555"}, "restarting in TCP mode port: 5555\n")
            .on({"connect", "127.0.0.5:5555"}, "connected to 127.0.0.5:5555\n")
            .on({"connect", "nowhere"}, "", 1, "error: unknown host");
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        await(rig.registry->devices()->settled());
        // Fails on purpose, to leave an old message on the page. The "-" expected first below then
        // shows that a new action clears it.
        await(page.runConnect("nowhere"));
        QStringList messages;  // every message shown from here on ("-" for none)
        connect(&page, &WirelessPageModel::messageChanged, this, [&] {
            messages.append(page.hasMessage() ? page.messageText() : QStringLiteral("-"));
        });
        // Kept in a variable instead of awaited at once: a QCoro task runs up to its first
        // suspension when called, so the busy state can be checked while the action is still under
        // way.
        auto running = page.runMakeWireless();
        QVERIFY(page.busy());
        // The USB phone is still selected, so it is the running action that disables the button.
        QVERIFY(!page.canMakeWireless());
        await(std::move(running));
        // Comparing the whole list also rules out extra messages in between: one clearing, then
        // one result.
        QCOMPARE(messages, (QStringList{"-", "Connected wirelessly at 127.0.0.5:5555"}));
        QVERIFY(!page.busy());
        QVERIFY(page.canMakeWireless());
        QVERIFY(rig.registry->devices()->isLoading());  // the device list was refreshed
        // Unlike the Devices page, this page saves nothing.
        QVERIFY(rig.saved().isEmpty());
    }

    void connectSavesThePhoneAsAdbNamesIt() {
        StandinAdb adb;
        // The model is listed under the full address with its port. The typed text has no port, so
        // the label can be found only through the address in adb's answer.
        adb.devices({"127.0.0.5:5555 device model:Galaxy_S22"})
            .on({"connect", "127.0.0.5"}, "connected to 127.0.0.5:5555\n");
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        await(rig.registry->devices()->settled());
        // Typed without a port: adb adds its own, and the phone is known by that address.
        await(page.runConnect(" 127.0.0.5 "));
        QCOMPARE(page.messageText(), "Connected to 127.0.0.5:5555");
        const QList<KnownWifiDevice> saved = rig.saved();
        // Checked before first(), which must not be called on an empty list.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().hostPort, "127.0.0.5:5555");
        QCOMPARE(saved.first().label, "Galaxy_S22");
    }

    void answers_data() {
        QTest::addColumn<QString>("action");  // "connect" or "pair"
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("connect") << "connect" << QStringList{" 127.0.0.5:5555 "}
                                 << QStringList{"connect", "127.0.0.5:5555"}
                                 << "connected to 127.0.0.5:5555\n"
                                 << 0 << "Connected to 127.0.0.5:5555";
        // An empty field is not stopped by the page: adb gets an empty argument, and its
        // complaint, here on standard output, becomes the message.
        QTest::newRow("connect, empty field")
            << "connect" << QStringList{""} << QStringList{"connect", ""}
            << "error: empty address\n"
            << 1 << "AdbException: error: empty address";
        // Two spaces trim to the same empty argument, but adb fails without a word, so the message
        // falls back to naming the failed command.
        QTest::newRow("connect, nothing said")
            << "connect" << QStringList{"  "} << QStringList{"connect", ""} << "" << 1
            << "AdbException: connect failed";
        // Both fields are trimmed. On success adb's own line is shown, without its line break.
        QTest::newRow("pair") << "pair" << QStringList{" 127.0.0.5:37123", "123456 "}
                              << QStringList{"pair", "127.0.0.5:37123", "123456"}
                              << "Successfully paired to 127.0.0.5:37123 [guid=adb-R58M]\n"
                              << 0 << "Successfully paired to 127.0.0.5:37123 [guid=adb-R58M]";
        QTest::newRow("pair, wrong code")
            << "pair" << QStringList{"127.0.0.5:37123", "000000"}
            << QStringList{"pair", "127.0.0.5:37123", "000000"}
            << "Failed: Wrong password or connection was dropped.\n"
            << 1 << "AdbException: Failed: Wrong password or connection was dropped.";
    }
    void answers() {
        QFETCH(QString, action);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, sent);
        QFETCH(QString, out);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        StandinAdb adb;
        adb.on(sent, out, exitCode);
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        await(rig.registry->devices()->settled());
        // Connect rows hold a single typed text, so typed[1] may be read only for a pair row.
        if (action == "connect")
            await(page.runConnect(typed[0]));
        else
            await(page.runPair(typed[0], typed[1]));
        QCOMPARE(page.messageText(), message);
        QVERIFY(!page.busy());
        // Looks at the recorded calls themselves, so the trimming is proved apart from the
        // message.
        QVERIFY(adb.calls().contains(sent));
        // Only a success refreshes the device list.
        QCOMPARE(rig.registry->devices()->isLoading(), exitCode == 0);
        // A phone connected by address is saved for one-tap reconnect; a refusal saves nothing.
        const QList<KnownWifiDevice> saved = rig.saved();
        // Both conditions are needed: a successful pairing also exits with 0 but saves no phone.
        if (action == "connect" && exitCode == 0) {
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved.first().hostPort, "127.0.0.5:5555");
        } else {
            QVERIFY(saved.isEmpty());
        }
    }
};

VELOMERE_TEST_MAIN(TestWirelessPage)
#include "test_wireless_page.moc"
