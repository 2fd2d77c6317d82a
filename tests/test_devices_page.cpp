// The Devices page's logic against the stand-in adb: which rows it shows and saves, the saved
// phones beside them, and the actions with their running labels and messages.
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "app/app_registry.h"
#include "app/page_deps.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "data/adb/adb_service.h"
#include "features/common/job_tracker.h"
#include "features/devices/devices_page_model.h"
#include "support/companion_process.h"
#include "support/registry_rig.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::StandinAdb;
using velomere::test::waitUntil;

namespace {

// Taken from the page model, so the expected messages follow its wording and the tests check only
// when that message is chosen.
const QString kReach = DevicesPageModel::kReach;
// One line as `adb devices -l` prints it: serial, state, then key:value pairs. The page shows the
// model as adb gives it, underscore included, so labels below read "Pixel_7".
const QString kPixel = QStringLiteral("USB1 device usb:1-1 product:p model:Pixel_7 transport_id:1");

QStringList ipAddrCall(const QString &serial) {
    return {"-s", serial, "shell", "ip", "-f", "inet", "addr", "show", "wlan0"};
}
// The answer becomes the hardware id of the saved phone, with the line end dropped: "R5CT\n" is
// saved as "R5CT".
QStringList getpropCall(const QString &serial) {
    return {"-s", serial, "shell", "getprop", "ro.serialno"};
}

// The rig, and a wait until the page's loads and the list's rebuilds are over.
struct Rig : test::RegistryRig {
    using RegistryRig::RegistryRig;
    // Tests call this before they read rows, change adb's answers or attach a MessageLog, so that
    // what they see afterwards comes from the action under test and not from the first load.
    void settle(DevicesPageModel &page) {
        await(registry->devices()->settled());
        await(page.load());
    }
};

// Every message the page showed, in order (none shown as "-").
struct MessageLog {
    // The slots write to this object through `this`, while the connections end only with the page.
    // The log must therefore not be copied or moved after construction, and the page must not emit
    // once the log is gone; as a local declared after the page, it sees the whole action.
    explicit MessageLog(DevicesPageModel &page) {
        QObject::connect(&page, &DevicesPageModel::messageChanged, &page, [this, &page] {
            texts.append(page.hasMessage() ? page.messageText() : QStringLiteral("-"));
        });
        // Each change is stored with the value at that moment, so {true, false} means exactly one
        // start and one end.
        QObject::connect(&page, &DevicesPageModel::busyChanged, &page,
                         [this, &page] { busy.append(page.busy()); });
    }
    QStringList texts;
    QList<bool> busy;
};

// The field `key` of each row (a value type's property), as text.
QStringList fieldOf(const QVariantList &rows, const char *key) {
    QStringList out;
    for (const QVariant &row : rows) {
        // The rows are gadgets wrapped in QVariant. Going through the meta-object reads a property
        // by name without knowing the row's type, so one helper serves connected and saved rows
        // alike. The key must be the exact property name.
        const QMetaObject *meta = row.metaType().metaObject();
        out.append(
            meta->property(meta->indexOfProperty(key)).readOnGadget(row.constData()).toString());
    }
    return out;
}

}  // namespace

class TestDevicesPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Five listed phones cover the combinations of USB or TCP with ready, offline or unauthorized,
    // and four of them become rows.
    void showsRowsAndSavesTcpPhones() {
        StandinAdb adb;
        adb.devices({kPixel, "127.0.0.5:5555 device product:g model:Galaxy_S22 transport_id:2",
                     "127.0.0.6:5555 offline transport_id:4", "USB2 unauthorized usb:1-2",
                     "USB3 offline usb:1-3"})
            .on(getpropCall("127.0.0.5:5555"), "R5CT\n");
        // A phone saved beforehand shows that loading adds the connected TCP phone after the
        // existing entries instead of replacing them.
        Rig rig({{"127.0.0.9:5555", "Tab", "T9"}});
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);

        const QVariantList rows = page.devicesForQml();
        QCOMPARE(fieldOf(rows, "serial"), (QStringList{"USB1", "127.0.0.5:5555", "USB2", "USB3"}));
        // The state is added only when it is not `device`: USB1 shows just its transport and
        // serial, USB2 ends with "unauthorized".
        QCOMPARE(
            fieldOf(rows, "subtitle"),
            (QStringList{"USB \u00B7 USB1", "Wi-Fi \u00B7 127.0.0.5:5555",
                         "USB \u00B7 USB2 \u00B7 unauthorized", "USB \u00B7 USB3 \u00B7 offline"}));
        QList<PhoneRowAction::Kind> actions;
        // The action is an enum, so it is read from the row's own type and compared by value, not
        // as text through fieldOf.
        for (const QVariant &row : rows) actions.append(row.value<ConnectedPhoneRow>().trailing);
        // A ready USB phone can move to Wi-Fi and a TCP phone can be disconnected. Both USB phones
        // that are not ready get Approve, the offline one as well as the unauthorized one.
        QCOMPARE(actions, (QList<PhoneRowAction::Kind>{
                              PhoneRowAction::SwitchToWifi, PhoneRowAction::Disconnect,
                              PhoneRowAction::Approve, PhoneRowAction::Approve}));
        QCOMPARE(fieldOf(rows, "icon"), (QStringList{"usb", "wifi", "usb", "usb"}));
        // adb gives no model for USB2 and USB3, so their serials stand in for it.
        QCOMPARE(fieldOf(rows, "model"), (QStringList{"Pixel_7", "Galaxy_S22", "USB2", "USB3"}));
        QVERIFY(!page.showNoDevices());
        QVERIFY(!page.hasMessage());

        // The TCP phone is saved; connected, it is not offered among the saved ones.
        QCOMPARE(rig.saved(), (QList<KnownWifiDevice>{{"127.0.0.9:5555", "Tab", "T9"},
                                                      {"127.0.0.5:5555", "Galaxy_S22", "R5CT"}}));
        const QVariantList saved = page.savedForQml();
        QCOMPARE(fieldOf(saved, "hostPort"), QStringList{"127.0.0.9:5555"});
        QCOMPARE(fieldOf(saved, "subtitle"), QStringList{"Saved \u00B7 127.0.0.9:5555"});
    }

    void tcpPhoneWithoutHardwareIdIsSavedWithAnEmptyOne() {
        StandinAdb adb;
        // No getprop answer is set for this phone. A missing hardware id must not keep it from
        // being saved; it only leaves the id empty, and such a phone is later reconnected by
        // address alone.
        adb.devices({"127.0.0.5:5555 device model:Galaxy_S22"});
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        QCOMPARE(rig.saved(), (QList<KnownWifiDevice>{{"127.0.0.5:5555", "Galaxy_S22", ""}}));
        // The phone is saved but also connected, so it is left out of the saved rows.
        QVERIFY(page.savedForQml().isEmpty());
    }

    void listFailureKeepsTheRows() {
        StandinAdb adb;
        adb.devices({kPixel});
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        QCOMPARE(page.devices().size(), 1);
        // From here on the listing exits with 1, after one good load has filled the rows.
        adb.on({"devices", "-l"}, "", 1, "cannot connect to daemon");
        await(page.load());
        // A failed load shows the exception with its type name in front, unlike a failed action,
        // whose message has that prefix removed (see failureMessages).
        QCOMPARE(page.messageText(), "AdbException: adb devices failed: cannot connect to daemon");
        QCOMPARE(page.devices().size(), 1);
    }

    // A missing adb is treated differently from a failing one: the old rows go away and no message
    // appears, where listFailureKeepsTheRows keeps the row and shows the error.
    void missingToolEmptiesTheRowsQuietly() {
        StandinAdb adb;
        adb.devices({kPixel});
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        QVERIFY(!page.showNoDevices());
        // A new adb path rebuilds the merged list, and the page follows it on its own.
        await(rig.registry->adbPath()->setPath(QStringLiteral("/nonexistent/adb")));
        // Nothing here calls load(), so there is no task to await; the test polls until the page
        // has reloaded by itself.
        QVERIFY(waitUntil([&] { return page.devices().isEmpty(); }));
        QVERIFY(page.showNoDevices());
        QVERIFY(!page.hasMessage());
    }

    void switchToWifiSavesThePhone() {
        StandinAdb adb;
        adb.devices({kPixel})
            .on(ipAddrCall("USB1"), "    inet 127.0.0.5/24 scope global wlan0\n")
            .on({"-s", "USB1", "tcpip", "5555"}, "restarting in TCP mode port: 5555\n")
            .on({"connect", "127.0.0.5:5555"}, "connected to 127.0.0.5:5555\n")
            .on(getpropCall("127.0.0.5:5555"), "R58M\n");
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        MessageLog log(page);
        await(page.runSwitchToWifi("USB1"));
        // The "-" at the end shows that success clears the running label and leaves no message of
        // its own.
        QCOMPARE(log.texts, (QStringList{"Switching Pixel_7 to Wi-Fi\u2026", "-"}));
        QCOMPARE(log.busy, (QList<bool>{true, false}));
        // The name comes from the USB row and the id from getprop over the new connection, as the
        // connect answer holds neither.
        QCOMPARE(rig.saved(), (QList<KnownWifiDevice>{{"127.0.0.5:5555", "Pixel_7", "R58M"}}));
        // The merged list was asked to rebuild after the page reloaded.
        QVERIFY(rig.registry->devices()->isLoading());
    }

    // The message of a failed action, through "Switch to Wi-Fi": the phone's address answer and
    // what adb says when tcpip is refused.
    void failureMessages_data() {
        // Most refusals come in pairs that differ only in capitals, because those phrases are
        // matched with case: one spelling gives the general kReach message, the other passes adb's
        // text through.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("message");
        const QString wlan = "inet 127.0.0.5/24 scope global wlan0";
        // With no address the action stops before tcpip, so the refusal is never used and stays
        // empty.
        QTest::newRow("Wi-Fi off") << ""
                                   << "" << kReach;
        QTest::newRow("timed out") << wlan << "error: operation timed out" << kReach;
        QTest::newRow("Timed Out") << wlan << "error: Timed Out"
                                   << "tcpip failed: error: Timed Out";
        QTest::newRow("failed to connect") << wlan << "failed to connect to phone" << kReach;
        QTest::newRow("Failed to connect") << wlan << "Failed to connect to phone"
                                           << "tcpip failed: Failed to connect to phone";
        QTest::newRow("Connection refused") << wlan << "Connection refused" << kReach;
        QTest::newRow("connection refused") << wlan << "connection refused"
                                            << "tcpip failed: connection refused";
        QTest::newRow("unable to connect") << wlan << "unable to connect" << kReach;
        QTest::newRow("Unable to connect") << wlan << "Unable to connect"
                                           << "tcpip failed: Unable to connect";
        QTest::newRow("Couldn't find") << wlan << "Couldn't find it" << kReach;
        QTest::newRow("couldn't find") << wlan << "couldn't find it"
                                       << "tcpip failed: couldn't find it";
        // Unlike the phrases above, "wi-fi" is recognised in capitals too.
        QTest::newRow("wi-fi in any case") << wlan << "WI-FI is off" << kReach;
        // "IP" counts here because it starts a word. The next row has the same letters inside
        // "zip", which must not turn an unrelated error into kReach.
        QTest::newRow("ip after a space") << wlan << "no IP address" << kReach;
        QTest::newRow("ip inside a word") << wlan << "zip error"
                                          << "tcpip failed: zip error";
        QTest::newRow("other") << wlan << "error: device offline"
                               << "tcpip failed: error: device offline";
        // Only the first "AdbException: " goes, then the first "Exception: " of what is left.
        QTest::newRow("both prefixes") << wlan << "Exception: AdbException: Exception: boom"
                                       << "tcpip failed: AdbException: Exception: boom";
        // The prefix is removed from the middle of the text too: "AdbException: tcpip failed:
        // Exception: boom" first loses "AdbException: ", then "Exception: ", and "tcpip failed:
        // boom" remains.
        QTest::newRow("inner prefix") << wlan << "Exception: boom"
                                      << "tcpip failed: boom";
    }
    void failureMessages() {
        QFETCH(QString, address);
        QFETCH(QString, refusal);
        QFETCH(QString, message);
        StandinAdb adb;
        // `ip route` is the second place an address could come from. It is answered with nothing,
        // so the `address` column alone decides whether the action gets as far as tcpip.
        adb.devices({kPixel})
            .on(ipAddrCall("USB1"), address)
            .on({"-s", "USB1", "shell", "ip", "route"}, "")
            .on({"-s", "USB1", "tcpip", "5555"}, "", 1, refusal);
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        // The await returns normally even though adb refused: the action turns its failure into a
        // message instead of letting the exception out.
        await(page.runSwitchToWifi("USB1"));
        QCOMPARE(page.messageText(), message);
        QVERIFY(!page.busy());
        // A phone is saved only after a switch that worked, so a refusal must leave the list
        // empty.
        QVERIFY(rig.saved().isEmpty());
    }

    void disconnectShowsItsLabel() {
        StandinAdb adb;
        adb.devices({"127.0.0.5:5555 device model:Galaxy_S22"})
            .on({"disconnect", "127.0.0.5:5555"}, "disconnected 127.0.0.5:5555\n");
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        MessageLog log(page);
        await(page.runDisconnect("127.0.0.5:5555"));
        QCOMPARE(log.texts, (QStringList{"Disconnecting Galaxy_S22\u2026", "-"}));
        // The label alone would not prove that anything was done, so the recorded calls are
        // checked as well.
        QVERIFY(adb.calls().contains({"disconnect", "127.0.0.5:5555"}));
    }

    // Reconnecting a saved phone: by hardware id through a scan of loopback addresses (the
    // connector only pretends, so nothing is sent), or by its address alone.
    void reconnect_data() {
        QTest::addColumn<QString>("hwId");
        QTest::addColumn<QString>("answering");  // the host the scan finds, "" for none
        QTest::addColumn<QString>("connectAnswer");
        QTest::addColumn<QString>("message");  // "-" for none
        QTest::addColumn<QString>("savedAt");
        QTest::addColumn<QString>("announcedAt");  // its mDNS connect port, "" for none
        QTest::newRow("moved") << "R58M"
                               << "127.0.0.7"
                               << ""
                               << "-"
                               << "127.0.0.7:5555"
                               << "";
        // No host answers, so the saved address must stay as it was.
        QTest::newRow("not found") << "R58M"
                                   << ""
                                   << "" << kReach << "127.0.0.20:5555"
                                   << "";
        // Without an id a phone found elsewhere could not be recognised, so only the saved address
        // is tried and adb's answer decides the message.
        QTest::newRow("no id, refused")
            << ""
            << ""
            << "failed to connect to '127.0.0.20:5555': Connection refused" << kReach
            << "127.0.0.20:5555"
            << "";
        // This text matches none of the phrases for an unreachable phone, so it is shown
        // unchanged.
        QTest::newRow("no id, other answer") << ""
                                             << ""
                                             << "bad port number"
                                             << "bad port number"
                                             << "127.0.0.20:5555"
                                             << "";
        QTest::newRow("no id, connected") << ""
                                          << ""
                                          << "connected to 127.0.0.20:5555"
                                          << "-"
                                          << "127.0.0.20:5555"
                                          << "";
        // Wireless debugging restarted on another port: found by its announcement, no scan.
        QTest::newRow("moved, announced by mDNS") << "R58M"
                                                  << ""
                                                  << ""
                                                  << "-"
                                                  << "127.0.0.1:40002"
                                                  << "127.0.0.1:40002";
    }
    void reconnect() {
        QFETCH(QString, hwId);
        QFETCH(QString, answering);
        QFETCH(QString, connectAnswer);
        QFETCH(QString, message);
        QFETCH(QString, savedAt);
        QFETCH(QString, announcedAt);
        StandinAdb adb;
        if (!announcedAt.isEmpty())
            adb.set("wirelessPhones", QJsonArray{QJsonObject{{"connectName", "adb-R58M-q1w2e3"},
                                                             {"connectAddress", announcedAt},
                                                             {"hardwareId", "R58M"},
                                                             {"model", "Pixel_7"},
                                                             {"paired", true}}});
        // An empty connectAnswer becomes a plain failure, and the exit code is 0 only for an
        // answer starting with "connected". In the rows with an id the saved address therefore
        // fails, which leaves the search to find the phone.
        adb.on({"connect", "127.0.0.20:5555"},
               connectAnswer.isEmpty() ? "failed to connect to '127.0.0.20:5555'" : connectAnswer,
               connectAnswer.startsWith("connected") ? 0 : 1)
            .on({"connect", "127.0.0.7:5555"}, "connected to 127.0.0.7:5555\n")
            .on(getpropCall("127.0.0.7:5555"), "R58M\n");
        Rig rig({{"127.0.0.20:5555", "Pixel_7", hwId}});
        auto service = rig.registry->adbService();
        service->wireless().setScanPrefix(QStringLiteral("127.0.0."));
        int attempts = 0;
        // The connector replaces real connection attempts and counts them. An empty `answering`
        // equals no host, so that scan finds nobody.
        service->wireless().setTcpConnector([&](QString host, quint16) -> QCoro::Task<bool> {
            ++attempts;
            co_return host == answering;
        });
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        MessageLog log(page);
        await(page.runReconnect("127.0.0.20:5555"));
        QCOMPARE(log.texts.first(), "Reconnecting Pixel_7\u2026");
        QCOMPARE(page.hasMessage() ? page.messageText() : "-", message);
        QCOMPARE(attempts, hwId.isEmpty() || !announcedAt.isEmpty() ? 0 : 254);
        // Only the address may change; the name and the id stay as saved.
        QCOMPARE(rig.saved(), (QList<KnownWifiDevice>{{savedAt, "Pixel_7", hwId}}));
        // Only a scan of the network is a job of its own, listed with how it ended.
        JobTracker *jobs = rig.registry->jobs();
        // The job is present whenever there is a hardware id, also in the mDNS row, where no host
        // is tried.
        QCOMPARE(jobs->count(), hwId.isEmpty() ? 0 : 1);
        if (!hwId.isEmpty()) {
            QCOMPARE(jobs->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
                     message == "-" ? JobTracker::Done : JobTracker::Failed);
            if (message == "-")
                QCOMPARE(jobs->index(0).data(JobTracker::StatusRole).toString(),
                         "Reconnected Pixel_7");
        }
    }

    // Cancel while the reconnect scan waits for attempts that never end, on the page or in
    // the Transfers panel, where the scan is listed, or the app quitting: the action ends at
    // once with "Scan cancelled", and the saved phone stays as it was.
    void cancelStopsAReconnectScan_data() {
        QTest::addColumn<QString>("stop");
        QTest::newRow("the page's Cancel") << "page";
        QTest::newRow("the panel's Cancel") << "panel";
        QTest::newRow("quitting") << "quit";
    }
    void cancelStopsAReconnectScan() {
        QFETCH(QString, stop);
        StandinAdb adb;
        // The saved address has to fail first, or the action would never start to scan.
        adb.on({"connect", "127.0.0.20:5555"}, "failed to connect to '127.0.0.20:5555'", 1);
        Rig rig({{"127.0.0.20:5555", "Pixel_7", "R58M"}});
        auto service = rig.registry->adbService();
        service->wireless().setScanPrefix(QStringLiteral("127.0.0."));
        // The attempts wait on this latch, so the scan cannot finish by itself before the test
        // stops it. The connector holds its own share of it.
        auto never = std::make_shared<Latch>();
        int started = 0;
        service->wireless().setTcpConnector(
            [&started, never](QString, quint16) -> QCoro::Task<bool> {
                ++started;
                co_await never->wait();
                co_return false;
            });
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        QVERIFY(!page.scanning());
        MessageLog log(page);
        // The task is kept and not awaited yet, because it cannot end until one of the stops
        // below.
        QCoro::Task<> reconnect = page.runReconnect("127.0.0.20:5555");
        // All 254 attempts have begun and none has ended, so the stop meets a scan that is purely
        // waiting. This also shows that no attempt waits for another to finish first.
        QVERIFY(waitUntil([&] { return started == 254; }, 60000));
        QVERIFY(page.scanning());
        QVERIFY(page.busy());
        JobTracker *jobs = rig.registry->jobs();
        QCOMPARE(jobs->count(), 1);
        QCOMPARE(jobs->index(0).data(JobTracker::TitleRole).toString(),
                 "Reconnect Pixel_7 on the network");
        QCOMPARE(jobs->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Running);
        // The three ways to stop must give the same result, so the checks after them are shared.
        if (stop == "panel")
            jobs->cancel(0);
        else if (stop == "page")
            page.cancel();
        else
            QVERIFY(Job::stopAllAndWait(60000));
        // The latch is still closed here, so this returns only if cancelling does not wait for the
        // open attempts.
        await(std::move(reconnect));
        QCOMPARE(jobs->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Cancelled);
        // value(0) yields an empty string when nothing was logged, so a missing label fails the
        // comparison instead of reading past the end.
        QCOMPARE(log.texts.value(0), "Reconnecting Pixel_7\u2026");
        QCOMPARE(page.messageText(), "Scan cancelled");
        QVERIFY(!page.busy());
        QVERIFY(!page.scanning());
        QCOMPARE(rig.saved(), (QList<KnownWifiDevice>{{"127.0.0.20:5555", "Pixel_7", "R58M"}}));
        // The one call is the try before the scan; cancelling must not fall back to the saved
        // address again.
        QCOMPARE(adb.calls().count({"connect", "127.0.0.20:5555"}), 1);
        // The attempts the scan no longer waited for end when they end.
        never->open();
        // Gives the released attempts a turn while the page, the rig and the counter they use
        // still exist.
        QCoreApplication::processEvents();
    }

    void forgetIgnoresAFailedDisconnect_data() {
        QTest::addColumn<bool>("toolMissing");
        QTest::newRow("adb answers") << false;
        QTest::newRow("adb missing") << true;
    }
    void forgetIgnoresAFailedDisconnect() {
        QFETCH(bool, toolMissing);
        StandinAdb adb;
        // adb refuses the disconnect with exit code 1. Forgetting must still remove the phone,
        // since one that is not connected could otherwise never be forgotten.
        adb.on({"disconnect", "127.0.0.9:5555"}, "", 1, "error: no such device '127.0.0.9:5555'");
        Rig rig({{"127.0.0.9:5555", "Tab", ""}, {"127.0.0.8:5555", "Phone", "P8"}});
        // The path is changed before the page is built, so in this row the page never has a
        // working adb.
        if (toolMissing)
            await(rig.registry->adbPath()->setPath(QStringLiteral("/nonexistent/adb")));
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        MessageLog log(page);
        await(page.runForget("127.0.0.9:5555"));
        // Only the entry with the given address goes; the other keeps its name and id.
        QCOMPARE(rig.saved(), (QList<KnownWifiDevice>{{"127.0.0.8:5555", "Phone", "P8"}}));
        QCOMPARE(fieldOf(page.savedForQml(), "hostPort"), QStringList{"127.0.0.8:5555"});
        // Forgetting shows no running label, does not mark the page busy and does not report the
        // failed disconnect.
        QVERIFY(log.texts.isEmpty());
        QVERIFY(log.busy.isEmpty());
        if (!toolMissing) QVERIFY(adb.calls().contains({"disconnect", "127.0.0.9:5555"}));
    }

    // Only the unencrypted connection is marked in the subtitle; an encrypted one adds nothing.
    void companionRow_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("mark");
        QTest::newRow("encrypted") << true << QString();
        QTest::newRow("plain") << false << QStringLiteral(" \u00B7 Not encrypted");
    }

    void companionRow() {
        QFETCH(bool, tls);
        QFETCH(QString, mark);
        test::CompanionProcess phone(QString(), QStringLiteral("1234"),
                                     tls ? QStringList{"--tls"} : QStringList{});
        QVERIFY(phone.start());
        StandinAdb adb;
        Rig rig;
        DevicesPageModel page(devicesPageDeps(*rig.registry));
        rig.settle(page);
        QVERIFY(page.showNoDevices());
        // The spy must exist before the connection is made, or it would miss the signal.
        QSignalSpy changed(&page, &DevicesPageModel::companionChanged);
        await(rig.registry->wirelessConnection()->connect(phone.address(), phone.pin(),
                                                          phone.fingerprint()));
        QVERIFY(page.companionConnected());
        QVERIFY(changed.count() > 0);
        QCOMPARE(page.companionSubtitle(), "Wi-Fi \u00B7 " + phone.address() + mark);
        // adb lists no phone in this test, so the companion alone is enough to hide the "no
        // devices" state.
        QVERIFY(!page.showNoDevices());
        // Nothing is awaited after this call, so the state must already be disconnected when it
        // returns, and the page must show "no devices" again at once.
        page.disconnectCompanion();
        QVERIFY(!rig.registry->wirelessConnection()->state().connected);
        QVERIFY(page.showNoDevices());
        QVERIFY(!page.busy());
    }
};

VELOMERE_TEST_MAIN(TestDevicesPage)
#include "test_devices_page.moc"
