// The Wi-Fi via ADB page's logic against the stand-in adb: the make-wireless button for each
// kind of selected phone, the answers of its actions, and pairing by QR code and by code with
// the phones the stand-in announces by mDNS.
#include <QtTest>

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/app_registry.h"
#include "app/page_deps.h"
#include "core/job.h"
#include "data/adb/adb_service.h"
#include "features/common/job_tracker.h"
#include "features/wireless/wireless_page_model.h"
#include "support/companion_process.h"
#include "support/registry_rig.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::RegistryRig;
using velomere::test::StandinAdb;
using velomere::test::waitUntil;

namespace {

// A phone on the stand-in's network: its pairing port (when `pairingName` is set) and its
// connect port.
QJsonObject wirelessPhone(const QString &pairingName, const QString &password) {
    // The connect port 41833 differs from the pairing port 37291 set below, so a test can tell
    // which of the two the page used for pairing, for connecting and for saving.
    QJsonObject phone{{"connectName", "adb-R5CT30XYZ-pQ8sLm"},
                      {"connectAddress", "127.0.0.1:41833"},
                      {"hardwareId", "R5CT30XYZ"},
                      {"model", "Galaxy_A54"}};
    // An empty name leaves out all three pairing keys together, so the phone then has a connect
    // port only and shows no code.
    if (!pairingName.isEmpty()) {
        phone["pairingName"] = pairingName;
        phone["pairingAddress"] = "127.0.0.1:37291";
        phone["password"] = password;
    }
    return phone;
}

// The QR code's service name and password ("WIFI:T:ADB;S:<name>;P:<password>;;").
QStringList qrSecret(const QString &text) {
    // The pattern is anchored at both ends, so the whole text must fit. For example
    // "WIFI:T:ADB;S:studio-Ab12Cd34;P:Ab12Cd34Ef56;;" gives "studio-Ab12Cd34" and "Ab12Cd34Ef56".
    // Any other text gives an empty list, so callers check the size or read it with value().
    const QRegularExpression form("^WIFI:T:ADB;S:(studio-[A-Za-z0-9]{8});P:([A-Za-z0-9]{12});;$");
    const QRegularExpressionMatch match = form.match(text);
    return match.hasMatch() ? QStringList{match.captured(1), match.captured(2)} : QStringList{};
}

// Compared for equality with the page's step, so it must match the page's wording to the
// character, including the single ellipsis character at the end. If the page's text changes and
// this does not, the waits on this step are never met.
const QString kWaiting = QStringLiteral("Waiting for the phone to scan the code\u2026");

}  // namespace

class TestWirelessPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void makeWirelessButton_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("companion");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // The four rows without a usable USB phone share this text, and with it the disabled
        // button.
        const QString other = "Select a USB device first";
        // The label joins the model from the adb row and the kind of connection with a middle dot,
        // so "USB1 device model:Pixel_7" becomes "Pixel_7 · USB" inside the quotes.
        QTest::newRow("USB phone") << QStringList{"USB1 device model:Pixel_7"} << false
                                   << "Make \"Pixel_7 \u00B7 USB\" wireless" << true;
        QTest::newRow("TCP phone")
            << QStringList{"127.0.0.5:5555 device model:Pixel_7"} << false << other << false;
        // The list of adb rows is empty here, so the connected companion is the only phone the
        // page could have selected.
        QTest::newRow("companion") << QStringList{} << true << other << false;
        // The serial is that of a USB phone, but its state is not "device", so there is nothing
        // the button could act on.
        QTest::newRow("unauthorized only")
            << QStringList{"USB1 unauthorized"} << false << other << false;
        QTest::newRow("none") << QStringList{} << false << other << false;
    }
    void makeWirelessButton() {
        QFETCH(QStringList, rows);
        QFETCH(bool, companion);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        test::CompanionProcess phone;
        // QVERIFY returns from the test when the process does not start, so the address and PIN
        // below are read from a running companion only.
        if (companion) QVERIFY(phone.start());
        StandinAdb adb;
        // The rows are set before the registry exists, so a listing made by it cannot see an
        // earlier, different list.
        adb.devices(rows);
        RegistryRig rig;
        // Connected before the page is built, so the page finds the companion already there.
        if (companion)
            await(rig.registry->wirelessConnection()->connect(phone.address(), phone.pin()));
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        // The device list loads asynchronously. Without this wait the comparisons could see the
        // button as it is before the rows have arrived.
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
        // Leaves an error message on the page, so that the next action has something to clear.
        await(page.runConnect("nowhere"));
        QStringList messages;  // every message shown from here on ("-" for none)
        // Connected after the failed connect, so the list holds only what making the phone
        // wireless does to the message.
        connect(&page, &WirelessPageModel::messageChanged, this, [&] {
            messages.append(page.hasMessage() ? page.messageText() : QStringLiteral("-"));
        });
        // The task is kept instead of awaited, so the busy state can be checked while the action
        // is suspended. It also shows that busy is set before the call first returns.
        auto running = page.runMakeWireless();
        QVERIFY(page.busy());
        QVERIFY(!page.canMakeWireless());
        await(std::move(running));
        // The comparison is exact: the old error is cleared first, then the result is shown. A
        // further change signal in between would add an entry and fail here.
        QCOMPARE(messages, (QStringList{"-", "Connected wirelessly at 127.0.0.5:5555"}));
        QVERIFY(!page.busy());
        QVERIFY(page.canMakeWireless());
        QVERIFY(rig.registry->devices()->isLoading());  // the device list was refreshed
        // Unlike the Devices page, this page saves nothing.
        QVERIFY(rig.saved().isEmpty());
    }

    void connectSavesThePhoneAsAdbNamesIt() {
        StandinAdb adb;
        // The saved entry draws on both answers: the address with its port comes from the connect
        // answer, and the label Galaxy_S22 from the device row with that serial.
        adb.devices({"127.0.0.5:5555 device model:Galaxy_S22"})
            .on({"connect", "127.0.0.5"}, "connected to 127.0.0.5:5555\n");
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        await(rig.registry->devices()->settled());
        // Typed without a port: adb adds its own, and the phone is known by that address.
        await(page.runConnect(" 127.0.0.5 "));
        QCOMPARE(page.messageText(), "Connected to 127.0.0.5:5555");
        const QList<KnownWifiDevice> saved = rig.saved();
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
        // An empty field is still handed to adb as an empty argument, and the message shown is
        // adb's own refusal.
        QTest::newRow("connect, empty field")
            << "connect" << QStringList{""} << QStringList{"connect", ""}
            << "error: empty address\n"
            << 1 << "AdbException: error: empty address";
        // Two spaces are trimmed to an empty argument. With exit code 1 and no output to quote,
        // the message falls back to naming the adb command that failed.
        QTest::newRow("connect, nothing said")
            << "connect" << QStringList{"  "} << QStringList{"connect", ""} << "" << 1
            << "AdbException: connect failed";
        // Both fields are trimmed. Unlike in pairingByCodeFromTheList, this pairing does not go on
        // to connect, so the message asks the user to do that with the other address.
        QTest::newRow("pair") << "pair" << QStringList{" 127.0.0.5:37123", "123456 "}
                              << QStringList{"pair", "127.0.0.5:37123", "123456"}
                              << "Successfully paired to 127.0.0.5:37123 [guid=adb-R58M]\n"
                              << 0
                              << "Paired with 127.0.0.5:37123. Connect with the IP address and "
                                 "port shown under Wireless debugging";
        // The page puts its own advice first and keeps adb's answer in parentheses, without the
        // line break that ended it.
        QTest::newRow("pair, wrong code")
            << "pair" << QStringList{"127.0.0.5:37123", "000000"}
            << QStringList{"pair", "127.0.0.5:37123", "000000"}
            << "Failed: Wrong password or connection was dropped.\n"
            << 1
            << "AdbException: The phone did not accept the pairing: check the code, and that the "
               "phone still shows it (adb said: Failed: Wrong password or connection was "
               "dropped.)";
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
        // The branch also guards the indexes: the connect rows have one typed value, so typed[1]
        // exists only for the pair rows.
        if (action == "connect")
            await(page.runConnect(typed[0]));
        else
            await(page.runPair(typed[0], typed[1]));
        QCOMPARE(page.messageText(), message);
        QVERIFY(!page.busy());
        QVERIFY(adb.calls().contains(sent));
        // Only a success refreshes the device list.
        QCOMPARE(rig.registry->devices()->isLoading(), exitCode == 0);
        // A phone connected by address is saved for one-tap reconnect; a refusal saves nothing.
        const QList<KnownWifiDevice> saved = rig.saved();
        // The successful pair row takes the other branch: pairing alone, without a connection,
        // must save nothing.
        if (action == "connect" && exitCode == 0) {
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved.first().hostPort, "127.0.0.5:5555");
        } else {
            QVERIFY(saved.isEmpty());
        }
    }
    // The code is shown, the phone that scanned it appears by mDNS, is paired with the code's
    // password, connected at its announced port and saved with its hardware id; each step is
    // said, and the job in the Transfers list ends with the result.
    void qrPairingEndToEnd() {
        StandinAdb adb;
        // An empty list is set at first, so the page keeps looking without finding a phone until
        // the test adds one.
        adb.set("wirelessPhones", QJsonArray{});
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        QStringList steps;
        // The signal can come without a new step, so empty and repeated steps are skipped. On the
        // first step the index is -1, for which value() returns an empty string instead of reading
        // out of range.
        connect(&page, &WirelessPageModel::pairingChanged, this, [&] {
            if (!page.pairingStep().isEmpty() &&
                steps.value(steps.size() - 1) != page.pairingStep())
                steps << page.pairingStep();
        });
        // Not awaited yet: the secret is made by this run, and the test must read it to play the
        // phone that scans it. The text is also gone once the run has ended.
        auto running = page.runQrPairing();
        QVERIFY(page.qrPairing());
        const QStringList secret = qrSecret(page.qrText());
        QVERIFY2(secret.size() == 2, qPrintable(page.qrText()));
        // The phone is added only after this step is seen. Added earlier, it might be found before
        // the page reports that it is waiting.
        QVERIFY(waitUntil([&] { return page.pairingStep() == kWaiting; }));
        // The phone scans the code: it announces its pairing port under the code's name.
        adb.set("wirelessPhones", QJsonArray{wirelessPhone(secret[0], secret[1])});
        await(std::move(running));
        QCOMPARE(page.messageText(),
                 "Paired and connected Galaxy_A54 at 127.0.0.1:41833; saved for reconnecting");
        QVERIFY(!page.qrPairing());
        QVERIFY(page.qrText().isEmpty());
        // The first and last steps are fixed by position, the ones between only by presence, so
        // another step in the middle would not fail the test.
        QCOMPARE(steps.first(), "Checking that adb can find phones on this network\u2026");
        QVERIFY(steps.contains(kWaiting));
        QVERIFY(steps.contains("Found the phone at 127.0.0.1:37291. Pairing\u2026"));
        QCOMPARE(steps.last(), "Connecting to 127.0.0.1:41833\u2026");
        // Pairing goes to port 37291 with the password from the code. The saved address below has
        // port 41833, which is the one to use for connecting again.
        QVERIFY(adb.calls().contains({"pair", "127.0.0.1:37291", secret[1]}));
        QCOMPARE(rig.saved(),
                 (QList<KnownWifiDevice>{{"127.0.0.1:41833", "Galaxy_A54", "R5CT30XYZ"}}));
        JobTracker *jobs = rig.registry->jobs();
        QCOMPARE(jobs->count(), 1);
        const QModelIndex row = jobs->index(0);
        QCOMPARE(row.data(JobTracker::StateRole).value<JobTracker::State>(), JobTracker::Done);
        QVERIFY(rig.registry->devices()->isLoading());  // the device list was refreshed
    }

    void qrPairingFailures_data() {
        QTest::addColumn<QString>("announcedPassword");  // the phone's, "" when none scans
        QTest::addColumn<QString>("mdnsCheck");          // an answer of `mdns check` to use
        QTest::addColumn<QString>("message");
        // The phone announces the name from the code but holds another password, so it is found
        // and the run fails only at the pairing itself.
        QTest::newRow("wrong password")
            << "not-the-codes"
            << ""
            << "AdbException: The phone did not accept the pairing: check the code, and that "
               "the phone still shows it (adb said: Failed: Wrong password or connection was "
               "dropped.)";
        // The version named in the message comes from the second line of the `version` answer,
        // with "-debian" dropped. The 1.0.41 on the first line is not used.
        QTest::newRow("adb 29.0.6")
            << ""
            << "adb: unknown command mdns"
            << "AdbException: adb 29.0.6 cannot pair wirelessly: download the current platform "
               "tools in Settings (adb said: adb: unknown command mdns)";
        // The scripted version is the same as in the row above, yet the advice differs: what adb
        // says on failure decides it, here pointing to pairing by address and code.
        QTest::newRow("mDNS does not work here")
            << ""
            << "ERROR: mdns daemon unavailable"
            << "AdbException: adb cannot find phones by mDNS on this computer or network: pair "
               "with the address and code the phone shows instead (adb said: ERROR: mdns "
               "daemon unavailable)";
    }
    void qrPairingFailures() {
        QFETCH(QString, announcedPassword);
        QFETCH(QString, mdnsCheck);
        QFETCH(QString, message);
        StandinAdb adb;
        adb.set("wirelessPhones", QJsonArray{});
        // In these rows no phone ever appears, so the failing check has to end the run by itself
        // for the await below to return.
        if (!mdnsCheck.isEmpty())
            adb.on({"mdns", "check"}, "", 1, mdnsCheck + "\n")
                .on({"version"}, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n");
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        auto running = page.runQrPairing();
        if (!announcedPassword.isEmpty()) {
            QVERIFY(waitUntil([&] { return page.pairingStep() == kWaiting; }));
            // value(0) gives an empty name if the code text does not have the expected form.
            // wirelessPhone() then leaves out the pairing keys, and the test fails on the message
            // instead of on an index out of range.
            adb.set("wirelessPhones",
                    QJsonArray{wirelessPhone(qrSecret(page.qrText()).value(0), announcedPassword)});
        }
        await(std::move(running));
        QCOMPARE(page.messageText(), message);
        QVERIFY(!page.qrPairing());
        QVERIFY(rig.saved().isEmpty());
        // The same failure must reach both places: the message on the page and the state of the
        // job in the list.
        QCOMPARE(
            rig.registry->jobs()->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
            JobTracker::Failed);
        // The connect port must not have been tried, since connecting comes only after a
        // successful pairing.
        QVERIFY(!adb.calls().contains({"connect", "127.0.0.1:41833"}));
    }

    // Cancel while the page waits for the phone: the wait ends, nothing is paired or saved,
    // and a new code can be shown.
    void qrPairingCancelled() {
        StandinAdb adb;
        adb.set("wirelessPhones", QJsonArray{});
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        auto running = page.runQrPairing();
        // Cancelling only once this step is shown makes sure that it is the wait for the phone
        // that gets interrupted.
        QVERIFY(waitUntil([&] { return page.pairingStep() == kWaiting; }));
        page.cancelPairing();
        // The task is still awaited after the cancel, so the checks below see the page after the
        // run has ended.
        await(std::move(running));
        QCOMPARE(page.messageText(), "Pairing cancelled");
        QVERIFY(!page.qrPairing());
        QVERIFY(page.qrText().isEmpty());
        // Cancelled is a state of its own, so a run stopped by the user is not listed as failed.
        QCOMPARE(
            rig.registry->jobs()->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
            JobTracker::Cancelled);
        for (const QStringList &call : adb.calls()) QVERIFY(call.value(0) != "pair");
        QVERIFY(rig.saved().isEmpty());
        // A new pairing shows a new code.
        auto again = page.runQrPairing();
        QVERIFY(page.qrPairing());
        // Cancelled because no phone will scan this code, and awaited so that the run does not
        // outlast the page, which is a local of this test.
        page.cancelPairing();
        await(std::move(again));
    }

    // The phones that show a pairing code are listed; the one picked pairs with the typed code,
    // then is connected and saved.
    void pairingByCodeFromTheList() {
        StandinAdb adb;
        // Here the pairing name is the phone's own, the same as its connect name, whereas a phone
        // that scans a QR code announces the name from the code. The code 482913 takes the place
        // of the password.
        adb.set("wirelessPhones", QJsonArray{wirelessPhone("adb-R5CT30XYZ-pQ8sLm", "482913")});
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        WirelessPageModel::Waits waits;
        // One poll is enough because the phone is already announced, and it keeps the awaited
        // search short. It must be set before runSearch() starts.
        waits.listPolls = 1;
        page.setWaits(waits);
        await(page.runSearch());
        QVERIFY(!page.searching());
        // An empty problem tells a working search from one where adb cannot browse, as in
        // pairingListWithoutMdns.
        QCOMPARE(page.discoveryProblem(), QString());
        QCOMPARE(page.pairingPhones().size(), 1);
        const auto phone = page.pairingPhones().first().value<PairingPhone>();
        QCOMPARE(phone.name, "adb-R5CT30XYZ-pQ8sLm");
        QCOMPARE(phone.address, "127.0.0.1:37291");
        // The whole address counts, port included: the same phone is offered at 37291 but not at
        // 41833.
        QVERIFY(page.offersPairing("127.0.0.1:37291"));
        QVERIFY(!page.offersPairing("127.0.0.1:41833"));  // its connect port
        // The spaces around the code must be trimmed for it to match 482913. This is the same
        // action as in answers(), but for a phone on the list it goes on to connect and save.
        await(page.runPair(page.pairingServices().first().address(), " 482913 "));
        QCOMPARE(page.messageText(),
                 "Paired and connected Galaxy_A54 at 127.0.0.1:41833; saved for reconnecting");
        QCOMPARE(rig.saved(),
                 (QList<KnownWifiDevice>{{"127.0.0.1:41833", "Galaxy_A54", "R5CT30XYZ"}}));
    }

    // Where adb cannot browse mDNS, the list says why once and stops asking.
    void pairingListWithoutMdns() {
        StandinAdb adb;
        adb.on({"mdns", "services"}, "", 1, "adb: unknown command mdns\n")
            .on({"version"}, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n");
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        // The number of polls is left at its default, so the search must stop because of the
        // failure and not because its polls ran out.
        await(page.runSearch());
        QVERIFY(!page.searching());
        QVERIFY(page.pairingPhones().isEmpty());
        QCOMPARE(page.discoveryProblem(),
                 "AdbException: adb 29.0.6 cannot pair wirelessly: download the current platform "
                 "tools in Settings (adb said: adb: unknown command mdns)");
        // The count is of exact calls: a second poll after the failure would make it 2.
        QCOMPARE(adb.calls().count({"mdns", "services"}), 1);
    }

    // "Make wireless" says it is unencrypted, and offers pairing where the phone (Android 11
    // and later) and adb can do it.
    void makeWirelessOffersPairing_data() {
        QTest::addColumn<QString>("sdk");
        QTest::addColumn<bool>("adbBrowses");
        QTest::addColumn<bool>("offered");
        // The SDK numbers are those the phone reports: 34 for Android 14, 29 for Android 10.
        // Pairing needs 30, which is Android 11. Each of the other two rows takes away one
        // condition, so both are shown to be needed.
        QTest::newRow("Android 14, adb 31+") << "34" << true << true;
        QTest::newRow("Android 10") << "29" << true << false;
        QTest::newRow("Android 14, adb 29") << "34" << false << false;
    }
    void makeWirelessOffersPairing() {
        QFETCH(QString, sdk);
        QFETCH(bool, adbBrowses);
        QFETCH(bool, offered);
        StandinAdb adb;
        // Only the SDK question is scripted for the phone. The line break is added because getprop
        // ends its answer with one, and it must not spoil reading the number.
        adb.devices({"USB1 device model:Pixel_7"})
            .on({"-s", "USB1", "shell", "getprop", "ro.build.version.sdk"}, sdk + "\n");
        if (adbBrowses)
            adb.on({"mdns", "check"}, "mdns daemon version [Openscreen discovery 0.0.0]\n");
        else
            adb.on({"mdns", "check"}, "", 1, "adb: unknown command mdns\n");
        RegistryRig rig;
        WirelessPageModel page(wirelessPageDeps(*rig.registry));
        await(rig.registry->devices()->settled());
        // Checked first because the offer concerns the selected USB phone. Without one, the two
        // rows that expect no offer could pass for the wrong reason.
        QVERIFY(page.usbSerial());
        await(page.runCheckPairing());
        QCOMPARE(page.canOfferPairing(), offered);
        // The warning about encryption must be there in all three rows, while the hint about
        // pairing follows the offer.
        QVERIFY(page.makeWirelessNote().contains("not encrypted"));
        QCOMPARE(page.makeWirelessNote().contains("can pair instead, which is encrypted"), offered);
    }
};

// The class has Q_OBJECT and is defined in this .cpp, so its moc output must be included after it.
// Without that include the meta-object code would be missing at link time.
VELOMERE_TEST_MAIN(TestWirelessPage)
#include "test_wireless_page.moc"
