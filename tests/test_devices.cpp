// The merged device list and the selection, over the stand-in adb and a real companion.
#include <QtTest>

#include "core/build_config.h"
#include "data/adb/adb_service.h"
#include "features/browser/devices_controller.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using namespace velomere;
using namespace velomere::test;

namespace {
// The exact arguments of the hardware id question. The tests use the same list to script the
// answer and to count how often it was asked, so it must match the app's call word for word.
QStringList getprop(const QString &serial) {
    return {"-s", serial, "shell", "getprop", "ro.serialno"};
}
// The question whether the companion app is installed. An empty answer means no; a line "package:"
// followed by the app id means yes.
QStringList pmList(const QString &serial) {
    return {"-s",     serial, "shell",
            "pm",     "list", "packages",
            "--user", "0",    QStringLiteral(VELOMERE_COMPANION_APP_ID)};
}
// Flattens each device to "id|label|serial|auth", in list order, with "-" for a missing serial.
// The companion app flag is left out, so a test that cares about it has to read the field itself.
QStringList describe(const RemoteDevices &list) {
    QStringList out;
    for (const RemoteDevice &d : list)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(d.id, d.label, d.serial.value_or("-"), d.authorized ? "auth" : "unauth");
    return out;
}
}  // namespace

// Checks how adb's rows and a companion connection become one device list, and how the selected
// device follows from that list and the chosen id. A test that needs adb scripts its answers
// first, then creates an AppWorld, triggers a build, and reads the list, the error state or the
// selection. The recorded adb calls show what the results can't: how often a question was asked or
// a build was run. The choice and the device in use are separate values, and several tests depend
// on that difference. The last two tests need neither adb nor a world.
class TestDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mergesRows_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one phone over USB and TCP")
            << QStringList{"S1 device model:Pixel_7", "192.168.1.50:5555 device model:Pixel_7"}
            << QStringList{"adb:H1|Pixel_7 · USB (+Wi-Fi)|S1|auth"};
        QTest::newRow("the cable pulled")
            << QStringList{"192.168.1.50:5555 device model:Pixel_7"}
            << QStringList{"adb:H1|Pixel_7 · Wi-Fi|192.168.1.50:5555|auth"};
        // Same result as the first row: the USB serial is preferred whichever connection adb names
        // first.
        QTest::newRow("TCP first in adb's order still shows the USB row")
            << QStringList{"192.168.1.50:5555 device model:Pixel_7", "S1 device model:Pixel_7"}
            << QStringList{"adb:H1|Pixel_7 · USB (+Wi-Fi)|S1|auth"};
        // The unauthorized phone stays in the list, with its serial standing in for both hardware
        // id and model, while the offline one is dropped.
        QTest::newRow("unauthorized and offline USB rows")
            << QStringList{"S2 unauthorized usb:1-1", "S3 offline", "S1 device model:A"}
            << QStringList{"adb:S2|S2 · USB|S2|unauth", "adb:H1|A · USB|S1|auth"};
        // Unlike an unauthorized USB phone, an unauthorized TCP row is not shown.
        QTest::newRow("stale TCP rows dropped")
            << QStringList{"10.0.0.7:5555 offline", "10.0.0.8:5555 unauthorized"} << QStringList{};
        // One phone answers with a blank line and the other's query fails with exit code 1. Both
        // fall back to the serial as key, and the shared model name is not enough to merge them.
        QTest::newRow("no hardware id: two entries")
            << QStringList{"S9 device model:Old", "10.0.0.9:5555 device model:Old"}
            << QStringList{"adb:S9|Old · USB|S9|auth",
                           "adb:10.0.0.9:5555|Old · Wi-Fi|10.0.0.9:5555|auth"};
    }
    void mergesRows() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, expected);
        StandinAdb adb;
        // The prefix answer also matches the getprop calls, so the exact answers have to win over
        // it; otherwise no phone would get H1 and the first row would yield two entries.
        adb.devices(rows)
            .on(getprop("S1"), "H1\n")
            .on(getprop("192.168.1.50:5555"), "H1\n")
            .on(getprop("S9"), "\n")
            .on(getprop("10.0.0.9:5555"), "", 1)
            .onPrefix({"-s"}, "", 0);  // package queries: not installed
        // Created after the scripted adb and therefore destroyed before it, so adb's answers
        // outlive the world that asks for them.
        AppWorld world;
        world.rebuildDevices();
        QCOMPARE(describe(world->devices()->currentList()), expected);
    }

    // A phone whose shell never answers: its question is stopped after the time limit, the
    // other phone still shows, and requests made meanwhile run one more build instead of
    // piling up builds and children.
    void aSilentPhoneHidesNoOther() {
        // The process id makes the serial unique to this run, so the pgrep search at the end
        // doesn't find children of another run of the same test.
        const QString silent = "SILENT" + QString::number(QCoreApplication::applicationPid());
        QJsonObject hang = StandinAdb::response("H9\n");
        // Ten minutes, far beyond the query limit set below, so only the time limit can end this
        // call. H9 never arrives, which is why the expected id holds the serial.
        hang["delayMs"] = 600000;
        StandinAdb adb;
        adb.devices({silent + " device model:Mute", "S1 device model:Pixel_7"})
            .onSequence(getprop(silent), {hang})
            .on(getprop("S1"), "H1\n")
            .onPrefix({"-s"}, "", 0);
        AppWorld world;
        // Long enough for the other phone's answer on a loaded machine under a sanitizer; the
        // silent one is stopped at it.
        world->adbService()->runner().setQueryTimeoutMs(3000);
        DevicesController *devices = world->devices();  // starts the first build
        // Both requests arrive while the first build is still waiting for the silent phone, so
        // they have to share one follow-up build.
        devices->rebuild();
        devices->rebuild();
        await(devices->settled());
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(describe(devices->currentList()),
                 (QStringList{QStringLiteral("adb:%1|Mute · USB|%1|auth").arg(silent),
                              "adb:H1|Pixel_7 · USB|S1|auth"}));
        QVERIFY(!devices->hasError());
        // Asked once: the phone keeps its serial as its key rather than being asked (and
        // waited for) again on every build.
        QCOMPARE(adb.calls().count(getprop(silent)), 1);
        // The two requests made during the first build ran one build more, not two.
        QCOMPARE(adb.calls().count(QStringList{"devices", "-l"}), 2);
        // The stopped questions left no child behind.
        const auto running = [&] {
            // With -f pgrep searches whole command lines, so the serial passed after "-s" is
            // enough to find a leftover child.
            QProcess pgrep;
            pgrep.start("pgrep", {"-f", silent});
            pgrep.waitForFinished();
            return pgrep.readAllStandardOutput().trimmed();
        };
        // Polled, because a stopped process can take a moment to disappear.
        QVERIFY(waitUntil([&] { return running().isEmpty(); }));
    }

    void retriesAFailedBuild_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("recovers after two failures") << 2 << true;
        // 100 failures outlast the retries, so the good answer at the end of the sequence is not
        // reached.
        QTest::newRow("gives up after ten retries") << 100 << false;
    }
    void retriesAFailedBuild() {
        QFETCH(int, failures);
        QFETCH(bool, recovers);
        const QJsonObject failed = StandinAdb::response("", 1, "cannot connect to daemon");
        // As many copies of the failure as the row asks for, followed by one good answer: with 2,
        // the third call succeeds.
        QList<QJsonObject> answers(failures, failed);
        answers.append(StandinAdb::response("List of devices attached\nS1 device model:A\n\n"));
        StandinAdb adb;
        adb.onSequence({"devices", "-l"}, answers).onPrefix({"-s"}, "", 0);
        AppWorld world;
        DevicesController *devices = world->devices();
        // Cuts the waits between retries so that all of them fit into the test. Set before the
        // first build is awaited, so the first retry already uses it.
        devices->setRetryBaseMs(1);
        // settled() finishes with the failed build and does not wait for the retries, which is
        // what lets the state between two attempts be checked.
        await(devices->settled());
        // While a retry waits, the state is loading and shows the error.
        QVERIFY(devices->hasError());
        QVERIFY(devices->isLoading());
        QCOMPARE(devices->errorMessage(), "adb devices failed: cannot connect to daemon");
        const auto calls = [&] { return adb.calls().count(QStringList{"devices", "-l"}); };
        if (recovers) {
            QVERIFY(waitUntil([&] { return !devices->hasError() && devices->hasList(); }));
            QCOMPARE(describe(devices->currentList()), QStringList{"adb:S1|A · USB|S1|auth"});
            QVERIFY(!devices->isLoading());
            // Two failed calls and the one that succeeded; no further call follows a success.
            QCOMPARE(calls(), 3);
        } else {
            // Loading stays true between attempts, so its end marks the last retry. The error
            // alone would not do as a signal, since it is already set after the first failure.
            QVERIFY(waitUntil([&] { return !devices->isLoading(); }));
            // The first attempt is not a retry, hence the 1 added to the limit.
            QCOMPARE(calls(), 1 + DevicesController::kMaxRetries);
            QVERIFY(devices->hasError());
        }
    }

    void staleTcpRowsAreDisconnectedOnEveryBuild() {
        StandinAdb adb;
        adb.devices({"10.0.0.7:5555 offline", "S3 offline"}).onPrefix({"disconnect"}, "");
        AppWorld world;
        world.rebuildDevices();
        world.rebuildDevices();
        const auto disconnected = [&] {
            return adb.calls().count(QStringList{"disconnect", "10.0.0.7:5555"});
        };
        // The disconnect runs in the background; both builds issue one (and the world's own
        // first build may have issued one before them).
        QVERIFY(waitUntil([&] { return disconnected() >= 2; }));
        // S3 is offline too, but it is a USB serial, and disconnect is meant for TCP addresses
        // only. Checked after the wait, when both builds have issued their disconnects.
        QVERIFY(!adb.calls().contains(QStringList{"disconnect", "S3"}));
    }

    void selectionSurvivesTheSwitchToWifi() {
        StandinAdb adb;
        // The answers for the Wi-Fi address are scripted now although it appears only later. The
        // devices() calls further down replace the list of rows and leave these answers in place.
        adb.devices({"S1 device model:Pixel_7", "S2 device model:Galaxy"})
            .on(getprop("S1"), "H1\n")
            .on(getprop("192.168.1.50:5555"), "H1\n")
            .on(getprop("S2"), "H2\n")
            .on(pmList("S1"), "")
            .on(pmList("S2"), "package:" VELOMERE_COMPANION_APP_ID "\n")
            .on(pmList("192.168.1.50:5555"), "");
        AppWorld world;
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H1"));  // the first authorized phone
        // No rebuild is needed after a choice: it is resolved against the list already there.
        world->selectedDeviceId()->set("adb:H2");
        QVERIFY(world.waitForSelected("adb:H2"));
        // S2 is the second row adb reports, so it is entry 1. Only its package query named the
        // app.
        QVERIFY(world->devices()->currentList()[1].hasCompanionApp);

        // The chosen phone unplugged: the other one is used, the choice is kept.
        adb.devices({"S1 device model:Pixel_7"});
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H1"));
        // The stored choice still says H2 while H1 is in use. Overwriting it with the fallback
        // would keep the selection from returning when S2 is plugged in again.
        QCOMPARE(world->selectedDeviceId()->id(), std::optional<QString>("adb:H2"));
        // ... and comes back.
        adb.devices({"S1 device model:Pixel_7", "S2 device model:Galaxy"});
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H2"));

        // H1 switched to Wi-Fi, then unplugged: same id throughout.
        world->selectedDeviceId()->set("adb:H1");
        // Both rows answer H1 and merge into one entry, so the next step can remove the USB row
        // without the id changing.
        adb.devices({"S1 device model:Pixel_7", "192.168.1.50:5555 device model:Pixel_7"});
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H1"));
        adb.devices({"192.168.1.50:5555 device model:Pixel_7"});
        world.rebuildDevices();
        // Waiting for "adb:H1" would prove nothing here, as that id was selected before the
        // rebuild too. The connection and serial show that the selected device was really updated.
        const auto selected = world->selectedDevice()->device();
        QCOMPARE(selected->id, "adb:H1");
        QVERIFY(selected->overWifi());
        QCOMPARE(selected->serial, std::optional<QString>("192.168.1.50:5555"));
    }

    void equalListsNotifyNobody() {
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel_7"}).on(getprop("S1"), "H1\n").onPrefix({"-s"}, "");
        AppWorld world;
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H1"));
        // Taken as a baseline after the first list, so the test doesn't depend on how many builds
        // the world ran while starting.
        const qsizetype asked = adb.calls().count(getprop("S1"));
        // The spies start once list and selection are in place, so any signal they count comes
        // from the two repeated builds.
        QSignalSpy listChanges(world->devices(), &DevicesController::listChanged);
        QSignalSpy selectionChanges(world->selectedDevice(), &SelectedDevice::changed);
        world.rebuildDevices();
        world.rebuildDevices();
        QCOMPARE(listChanges.count(), 0);
        QCOMPARE(selectionChanges.count(), 0);
        // The per-phone questions are not asked again on later builds.
        QCOMPARE(adb.calls().count(getprop("S1")), asked);
    }

    void unauthorizedPhonesAreNeverSelected() {
        StandinAdb adb;
        adb.devices({"S2 unauthorized usb:1-1"});
        AppWorld world;
        world.rebuildDevices();
        QCOMPARE(world->devices()->currentList().size(), 1);
        // The phone is listed and chosen by its exact id, yet nothing is selected: authorization
        // outranks the choice.
        world->selectedDeviceId()->set("adb:S2");
        QVERIFY(!world->selectedDevice()->device().has_value());
    }

    void withoutAdb() {
        // No program exists at this path, so adb can't be started at all, which is reported apart
        // from an adb that runs and fails.
        AppWorld world("/nonexistent/adb");
        world.rebuildDevices();
        QVERIFY(world->devices()->hasError());
        QVERIFY(world->devices()->isToolMissing());
        QVERIFY(!world->selectedDevice()->device().has_value());

        // With a companion connection the list is exactly the companion entry.
        CompanionProcess companion;
        QVERIFY(companion.start());
        await(world->wirelessConnection()->connect(companion.address(), companion.pin()));
        QVERIFY(world->wirelessConnection()->state().connected);
        world.rebuildDevices();
        // The missing adb stops being an error once a companion supplies an entry. The entry has
        // no serial, hence the "-" below.
        QVERIFY(!world->devices()->hasError());
        QCOMPARE(describe(world->devices()->currentList()),
                 QStringList{QStringLiteral("wifi:%1|Phone · Wi-Fi (%1) · Not encrypted|-|auth")
                                 .arg(companion.address())});
        QVERIFY(world.waitForSelected("wifi:" + companion.address()));
        // A phone that announced its name on the network (Find heard it) goes by that name.
        world->wirelessConnection()->setAnnouncedName(companion.address(), " Pixel 8 ");
        world.rebuildDevices();
        QCOMPARE(describe(world->devices()->currentList()),
                 QStringList{QStringLiteral("wifi:%1|Pixel 8 · Wi-Fi · Not encrypted|-|auth")
                                 .arg(companion.address())});
        // Disconnected again: the list is back to the tool-missing error (it still carries
        // the last list, as a failed rebuild does), and the phone source is gone.
        world->wirelessConnection()->disconnect();
        world.rebuildDevices();
        QVERIFY(world->devices()->isToolMissing());
        QVERIFY(!world->selectedSource());
    }

    void otherAdbFailuresBecomeTheError() {
        StandinAdb adb;
        // adb starts but exits with 1, so this is an ordinary failure whose message carries adb's
        // error output, not a missing tool.
        adb.on({"devices", "-l"}, "", 1, "cannot connect to daemon");
        AppWorld world;
        world.rebuildDevices();
        QVERIFY(world->devices()->hasError());
        QVERIFY(!world->devices()->isToolMissing());
        QCOMPARE(world->devices()->errorMessage(), "adb devices failed: cannot connect to daemon");
    }

    void resolvesTheSelection_data() {
        QTest::addColumn<QStringList>("ids");  // id, "!" prefix = unauthorized
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chosen and listed") << QStringList{"a", "b"} << "b"
                                           << "b";
        QTest::newRow("chosen gone") << QStringList{"a", "b"} << "c"
                                     << "a";
        // A listed but unauthorized choice is treated like one that is gone: the first authorized
        // device, a, is used.
        QTest::newRow("chosen unauthorized") << QStringList{"a", "!b"} << "b"
                                             << "a";
        QTest::newRow("none authorized") << QStringList{"!a", "!b"} << "a"
                                         << "";
        // Empty text stands for no choice. The fallback skips the unauthorized first entry and
        // takes b.
        QTest::newRow("nothing chosen") << QStringList{"!a", "b"} << ""
                                        << "b";
        QTest::newRow("empty list") << QStringList{} << "a"
                                    << "";
    }
    void resolvesTheSelection() {
        QFETCH(QStringList, ids);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        RemoteDevices list;
        // Iterates over copies, since the "!" mark is stripped from the id before the device is
        // built.
        for (QString id : ids) {
            const bool authorized = !id.startsWith('!');
            id.remove('!');
            list.append(RemoteDevice{id, id, RemoteKind::Adb, authorized, id, false});
        }
        const auto found = SelectedDevice::resolve(
            list, chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
        // An empty expected text means that no device may be selected.
        QCOMPARE(found ? found->id : QString(), expected);
    }

    // A device compares equal before and after the companion app is found on it, so comparing two
    // lists can't reveal that change. The hash has to leave the flag out as well, because equal
    // keys must hash alike in Qt's containers.
    void equalityIgnoresTheCompanionFlag() {
        RemoteDevice a{"adb:H", "M · USB", RemoteKind::Adb, true, "S", false};
        RemoteDevice b = a;
        b.hasCompanionApp = true;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // The label does count: a phone that moves from USB to Wi-Fi keeps its id but is no longer
        // equal.
        b.label = "M · Wi-Fi";
        QVERIFY(!(a == b));
    }
};

VELOMERE_TEST_MAIN(TestDevices)
#include "test_devices.moc"
