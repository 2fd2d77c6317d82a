// The main window's logic: "Make wireless" and its messages, the USB offer, the picker rules
// and the mirror's planning, over the stand-in adb.
#include <QtTest>

#include "core/build_config.h"
#include "core/job.h"
#include "data/adb/adb_service.h"
#include "features/browser/browser_view_model.h"
#include "features/common/conflict_prompt.h"
#include "features/common/job_tracker.h"
#include "features/devices/known_devices.h"
#include "features/trash/trash_controller.h"
#include "features/wireless_client/wireless_providers.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using namespace velomere;
using namespace velomere::test;

namespace {
StandinAdb &phone(StandinAdb &adb, const QString &serial, const QString &hw, bool app = false) {
    adb.on({"-s", serial, "shell", "getprop", "ro.serialno"}, hw + "\n")
        .on({"-s", serial, "shell", "pm", "list", "packages", "--user", "0",
             VELOMERE_COMPANION_APP_ID},
            app ? QStringLiteral("package:" VELOMERE_COMPANION_APP_ID "\n") : QString());
    return adb;
}
}  // namespace

class TestBrowserViewModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Why the phone pane has no phone: the first reason that holds, a chosen adb that is
    // missing before a missing adb, both before the state of the list.
    void noPhoneReason_data() {
        using P = BrowserViewModel::Picker;
        using R = BrowserViewModel::NoPhoneReason;
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<bool>("chosenAdbMissing");
        QTest::addColumn<bool>("toolMissing");
        QTest::addColumn<P>("picker");
        QTest::addColumn<R>("reason");
        QTest::newRow("a phone, whatever else")
            << true << true << true << P::Error << R::PhonePresent;
        QTest::newRow("chosen adb missing")
            << false << true << true << P::Error << R::AdbChosenMissing;
        QTest::newRow("no adb") << false << false << true << P::Loading << R::AdbMissing;
        QTest::newRow("list coming") << false << false << false << P::Loading << R::ListComing;
        QTest::newRow("phones not allowed")
            << false << false << false << P::List << R::PhoneNotAllowed;
        QTest::newRow("no phone") << false << false << false << P::Empty << R::NoPhoneConnected;
        QTest::newRow("list failed") << false << false << false << P::Error << R::NoPhoneConnected;
    }
    void noPhoneReason() {
        QFETCH(bool, hasDevice);
        QFETCH(bool, chosenAdbMissing);
        QFETCH(bool, toolMissing);
        QFETCH(BrowserViewModel::Picker, picker);
        QFETCH(BrowserViewModel::NoPhoneReason, reason);
        QCOMPARE(
            BrowserViewModel::noPhoneReasonFor(hasDevice, chosenAdbMissing, toolMissing, picker),
            reason);
    }

    void failureMessages_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("no Wi-Fi address")
            << "AdbException: Could not determine device Wi-Fi IP (is Wi-Fi on?)"
            << "Turn on Wi-Fi on Pixel first, then tap \"Make wireless\" again.";
        // This error names no address and no Wi-Fi, yet it gets the Wi-Fi advice: the "ip" inside
        // "tcpip" is enough. A narrower match would change what the user reads here.
        QTest::newRow("the letters ip anywhere") << "AdbException: tcpip failed: closed"
                                                 << "Turn on Wi-Fi on Pixel first, then tap "
                                                    "\"Make wireless\" again.";
        // The fallback quotes the error whole, with its type prefix, so the reason is not lost.
        QTest::newRow("anything else") << "AdbException: device offline"
                                       << "Could not switch Pixel to Wi-Fi: AdbException: device "
                                          "offline";
    }
    void failureMessages() {
        QFETCH(QString, error);
        QFETCH(QString, message);
        QCOMPARE(BrowserViewModel::makeWirelessFailure("Pixel", error), message);
        // A picker label carries the connection after the name; messages use only the part before
        // the separator.
        QCOMPARE(BrowserViewModel::nameOf("Pixel · USB (+Wi-Fi)"), "Pixel");
    }

    void makeWirelessSavesThePhone() {
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel"});
        phone(adb, "S1", "H1");
        phone(adb, "10.0.0.5:5555", "H1");
        adb.on({"-s", "S1", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"},
               "    inet 10.0.0.5/24 brd 10.0.0.255 scope global wlan0\n")
            .on({"-s", "S1", "tcpip", "5555"}, "restarting in TCP mode port: 5555\n")
            .on({"connect", "10.0.0.5:5555"}, "connected to 10.0.0.5:5555\n");
        AppWorld world;
        world->adbService()->wireless().setWirelessSettleMs(0);
        BrowserViewModel *vm = world->browser();
        world.rebuildDevices();
        QVERIFY(vm->showMakeWireless());
        QSignalSpy messages(vm, &BrowserViewModel::message);
        vm->makeWireless();
        QVERIFY(waitUntil([&] { return messages.count() == 2; }));
        QCOMPARE(messages[0][0].toString(), "Switching Pixel to Wi-Fi\u2026");
        QCOMPARE(messages[1][0].toString(),
                 "Pixel is now wireless \u2014 you can unplug the cable.");
        const auto saved = world->knownDevices()->state();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].hostPort, "10.0.0.5:5555");
        QCOMPARE(saved[0].label, "Pixel");
        QCOMPARE(saved[0].hwId, "H1");
    }

    void makeWirelessWithWifiOff() {
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel"});
        phone(adb, "S1", "H1");
        // Matching by prefix gives an empty answer to each "ip" command sent to S1, whatever its
        // arguments, so no other way of asking can find an address.
        adb.onPrefix({"-s", "S1", "shell", "ip"}, "");
        AppWorld world;
        BrowserViewModel *vm = world->browser();
        world.rebuildDevices();
        QSignalSpy messages(vm, &BrowserViewModel::message);
        vm->makeWireless();
        QVERIFY(waitUntil([&] { return messages.count() == 2; }));
        QCOMPARE(messages[1][0].toString(),
                 "Turn on Wi-Fi on Pixel first, then tap \"Make wireless\" again.");
        // A failed switch must not leave a record of a phone that was never reached over the
        // network.
        QVERIFY(world->knownDevices()->state().isEmpty());
    }

    // An offer is made when a phone appears, not on each rebuild. The test walks through one
    // sequence of device lists, and the counts add up over it: 1 at first, 2 once S4 joins, 3 when
    // S1 returns.
    void offersEachNewUsbPhoneOnce() {
        StandinAdb adb;
        adb.devices({"S1 device model:One", "S2 device model:Two", "10.0.0.9:5555 device model:Net",
                     "S3 unauthorized"});
        phone(adb, "S1", "H1");
        phone(adb, "S2", "H2", true);  // has the companion app: no offer
        phone(adb, "10.0.0.9:5555", "H9");
        AppWorld world;
        BrowserViewModel *vm = world->browser();
        QSignalSpy offers(vm, &BrowserViewModel::usbOffer);
        QSignalSpy cleared(vm, &BrowserViewModel::clearMessages);
        world.rebuildDevices();
        // Only S1 qualifies out of four rows: S2 has the companion app, the third is connected
        // over the network and S3 is not authorized.
        QCOMPARE(offers.count(), 1);
        // The offer carries an id built from the hardware serial H1, not from the adb serial S1.
        QCOMPARE(offers[0][0].toString(), "adb:H1");
        QCOMPARE(offers[0][1].toString(), "One connected over USB");
        world.rebuildDevices();  // the same phones: nothing new
        QCOMPARE(offers.count(), 1);

        // S1 stays and S4 joins, so just one more offer may come. S4's answers are scripted before
        // the rebuild that asks for them.
        adb.devices({"S1 device model:One", "S4 device model:Four"});
        phone(adb, "S4", "H4");
        world.rebuildDevices();
        QCOMPARE(offers.count(), 2);
        QCOMPARE(offers[1][0].toString(), "adb:H4");

        // Messages are cleared on the change from some phones to none. Clearing on each empty
        // rebuild would wipe messages that are shown while no phone is connected.
        adb.devices({});
        world.rebuildDevices();
        QCOMPARE(cleared.count(), 1);
        world.rebuildDevices();  // still no phone: the messages shown since then stay
        QCOMPARE(cleared.count(), 1);
        adb.devices({"S1 device model:One"});
        world.rebuildDevices();  // back after leaving: offered again
        QCOMPARE(offers.count(), 3);
    }

    void pickerRules() {
        StandinAdb adb;
        adb.devices({"S3 unauthorized usb:1", "S1 device model:One"});
        phone(adb, "S1", "H1");
        AppWorld world;
        BrowserViewModel *vm = world->browser();
        world.rebuildDevices();
        QCOMPARE(vm->picker(), BrowserViewModel::Picker::List);
        QCOMPARE(vm->pickerIndex(), 1);  // the selected phone, not the first row
        vm->choose(0);                   // unauthorized: ignored
        QVERIFY(!world->selectedDeviceId()->id().has_value());
        QCOMPARE(vm->devices()[0].value<PickerEntry>().authorized, false);

        adb.devices({});
        world.rebuildDevices();
        QCOMPARE(vm->picker(), BrowserViewModel::Picker::Empty);
        QVERIFY(!vm->hasDevice());
    }

    // Entries whose names read alike get what tells them apart after the name: an adb phone
    // the shortest end of its serial that differs, the companion its address. Rows are
    // "id|label", a companion's id starting "wifi:".
    void pickerLabelsTellLikePhonesApart_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("different names stay")
            << QStringList{"adb:H1|Pixel 7 \u00B7 USB", "adb:H2|Galaxy \u00B7 USB"}
            << QStringList{"Pixel 7 \u00B7 USB", "Galaxy \u00B7 USB"};
        QTest::newRow("one model twice")
            << QStringList{"adb:SER111AAAA|Pixel 7 \u00B7 USB",
                           "adb:SER222BBBB|Pixel 7 \u00B7 USB (+Wi-Fi)"}
            << QStringList{"Pixel 7 (\u2026AAAA) \u00B7 USB",
                           "Pixel 7 (\u2026BBBB) \u00B7 USB (+Wi-Fi)"};
        QTest::newRow("ends alike grow until they differ")
            << QStringList{"adb:SERX1234|Pixel 7 \u00B7 USB", "adb:SERY1234|Pixel 7 \u00B7 USB",
                           "adb:H9|Galaxy \u00B7 USB"}
            << QStringList{"Pixel 7 (\u2026X1234) \u00B7 USB", "Pixel 7 (\u2026Y1234) \u00B7 USB",
                           "Galaxy \u00B7 USB"};
        QTest::newRow("short serial whole, address whole, any letter case")
            << QStringList{"adb:S1|pixel 7 \u00B7 USB", "adb:127.0.0.1:5555|Pixel 7 \u00B7 Wi-Fi"}
            << QStringList{"pixel 7 (S1) \u00B7 USB", "Pixel 7 (127.0.0.1:5555) \u00B7 Wi-Fi"};
        QTest::newRow("the companion by its address")
            << QStringList{"adb:SER111AAAA|Pixel 7 \u00B7 USB",
                           "wifi:127.0.0.1:7321|Pixel 7 \u00B7 Wi-Fi"}
            << QStringList{"Pixel 7 (\u2026AAAA) \u00B7 USB",
                           "Pixel 7 (127.0.0.1:7321) \u00B7 Wi-Fi"};
    }
    void pickerLabelsTellLikePhonesApart() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, expected);
        RemoteDevices list;
        for (const QString &row : rows) {
            const QString id = row.section('|', 0, 0);
            const bool wifi = id.startsWith("wifi:");
            list.append(RemoteDevice{id, row.section('|', 1),
                                     wifi ? RemoteKind::Wifi : RemoteKind::Adb, true,
                                     wifi ? std::nullopt : std::optional(id.mid(4)), false});
        }
        QCOMPARE(BrowserViewModel::pickerLabels(list), expected);
    }

    // The phone shown never changes in silence: its going names the phone shown instead (with
    // Reconnect for a phone over Wi-Fi), its return is said too, and the user's own choice
    // says nothing. The last phone's going outlives the clearing of the messages.
    void phoneShownChangesAreTold() {
        StandinAdb adb;
        adb.devices({"127.0.0.1:5601 device model:Pixel_7", "S2 device model:Galaxy_S23"});
        phone(adb, "127.0.0.1:5601", "H1");
        phone(adb, "S2", "H2");
        AppWorld world;
        BrowserViewModel *vm = world->browser();
        QSignalSpy notices(vm, &BrowserViewModel::deviceNotice);
        QSignalSpy cleared(vm, &BrowserViewModel::clearMessages);
        world.rebuildDevices();
        QCOMPARE(vm->shownName(), "Pixel_7");
        vm->choose(1);
        vm->choose(0);  // the user's choices: nothing to tell
        QCOMPARE(notices.count(), 0);

        adb.devices({"S2 device model:Galaxy_S23"});
        world.rebuildDevices();
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices[0][0].toString(), "Pixel_7 disconnected \u2014 now showing Galaxy_S23");
        QCOMPARE(notices[0][1].toString(), "adb:H1");  // over Wi-Fi: it can be reconnected
        QCOMPARE(vm->shownName(), "Galaxy_S23");

        adb.devices({"127.0.0.1:5601 device model:Pixel_7", "S2 device model:Galaxy_S23"});
        world.rebuildDevices();  // the chosen phone is back and shown again
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices[1][0].toString(), "Pixel_7 reconnected \u2014 now showing it again");
        QCOMPARE(vm->shownName(), "Pixel_7");

        vm->choose(1);
        adb.devices({});
        world.rebuildDevices();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(notices.count(), 3);
        QCOMPARE(notices[2][0].toString(), "Galaxy_S23 disconnected");
        QCOMPARE(notices[2][1].toString(), QString());  // by USB: plug it in again
        QCOMPARE(vm->shownName(), QString());
    }

    // Reconnect from the notice asks adb to connect to the phone's address again and makes it
    // the chosen phone; a failure says why in adb's words.
    void reconnectFromTheNotice_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("said");
        QTest::newRow("connected") << "connected to 127.0.0.1:5601"
                                   << "Pixel_7 reconnected \u2014 now showing it again";
        QTest::newRow("refused")
            << "failed to connect to '127.0.0.1:5601': Connection refused"
            << "Could not reconnect Pixel_7: AdbException: failed to connect to '127.0.0.1:5601': "
               "Connection refused";
    }
    void reconnectFromTheNotice() {
        QFETCH(QString, answer);
        QFETCH(QString, said);
        StandinAdb adb;
        adb.devices({"S2 device model:Galaxy_S23", "127.0.0.1:5601 device model:Pixel_7"});
        phone(adb, "127.0.0.1:5601", "H1");
        phone(adb, "S2", "H2");
        adb.on({"connect", "127.0.0.1:5601"}, answer);
        AppWorld world;
        BrowserViewModel *vm = world->browser();
        world.rebuildDevices();
        vm->choose(1);
        QCOMPARE(vm->shownName(), "Pixel_7");
        QSignalSpy notices(vm, &BrowserViewModel::deviceNotice);
        QSignalSpy messages(vm, &BrowserViewModel::message);
        adb.devices({"S2 device model:Galaxy_S23"});
        world.rebuildDevices();
        QCOMPARE(notices.count(), 1);
        vm->choose(0);  // the user looks at Galaxy_S23 meanwhile
        const bool connects = answer.startsWith("connected");
        if (connects)
            adb.devices({"S2 device model:Galaxy_S23", "127.0.0.1:5601 device model:Pixel_7"});
        vm->reconnect(notices[0][1].toString());
        auto saidSo = [&] {
            for (const auto &m : messages)
                if (m[0].toString() == said) return true;
            for (const auto &n : notices)
                if (n[0].toString() == said) return true;
            return false;
        };
        QVERIFY(waitUntil(saidSo));
        QVERIFY(adb.calls().contains(QStringList{"connect", "127.0.0.1:5601"}));
        world.rebuildDevices();
        QCOMPARE(vm->shownName(), connects ? "Pixel_7" : "Galaxy_S23");
    }

    // A companion phone that went away is reconnected with the address and PIN it was
    // reached by, and shown again.
    void reconnectTheCompanion() {
        StandinAdb adb;
        adb.devices({});
        CompanionProcess companion;
        QVERIFY(companion.start());
        AppWorld world;
        BrowserViewModel *vm = world->browser();
        WirelessConnectionController *wifi = world->wirelessConnection();
        await(wifi->connect(companion.address(), companion.pin()));
        QVERIFY(wifi->state().connected);
        world.rebuildDevices();
        QVERIFY(vm->hasDevice());
        const QString name = vm->shownName();
        QSignalSpy notices(vm, &BrowserViewModel::deviceNotice);
        wifi->disconnect();
        world.rebuildDevices();
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices[0][0].toString(), name + " disconnected");
        const QString id = notices[0][1].toString();
        QVERIFY(id.startsWith("wifi:"));
        vm->reconnect(id);
        QVERIFY(waitUntil([&] { return wifi->state().connected; }, 30000));
        world.rebuildDevices();
        QVERIFY(waitUntil([&] { return notices.count() == 2; }, 30000));
        QCOMPARE(notices[1][0].toString(), name + " reconnected \u2014 now showing it again");
        QCOMPARE(vm->shownName(), name);
    }

    void mirrorPlans() {
        StandinAdb adb;
        QTemporaryDir storage, computer;
        QVERIFY(test::writeFile(storage.filePath("a.txt"), "0123456789"));
        QVERIFY(test::writeFile(computer.filePath("a.txt"), "0123456789"));
        QVERIFY(test::writeFile(computer.filePath("b.txt"), "01234"));
        // The same a.txt on both sides, at a whole minute the phone's listing can show.
        const QDateTime minute(QDate(2020, 1, 1), QTime(9, 30));
        for (const QString &path : {storage.filePath("a.txt"), computer.filePath("a.txt")}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(minute, QFileDevice::FileModificationTime));
        }
        adb.devices({"S1 device model:One"}).storage(storage.path());
        phone(adb, "S1", "H1");
        AppWorld world;
        world->devicePane();
        world.rebuildDevices();
        await(world->devicePane()->navigate("/sdcard/"));
        await(world->computerPane()->navigate(computer.path()));
        BrowserViewModel *vm = world->browser();

        const MirrorPlan toPhone = vm->planMirror(true);
        QCOMPARE(toPhone.count, 1);
        QCOMPARE(toPhone.destination, "/sdcard/");
        vm->startMirror();
        QVERIFY(waitUntil([&] { return world->transfers()->isDone(); }));
        QCOMPARE(QFileInfo(storage.filePath("b.txt")).size(), 5);

        // Now both sides hold the same names and sizes; the phone's minute-precision times
        // lie before the computer's, so nothing is newer on the phone side.
        QVERIFY(waitUntil([&] { return !world->devicePane()->state().loading; }));
        QCOMPARE(vm->planMirror(false).count, 0);
        // Nor is the pushed file planned again: the computer's time differs from the phone's
        // only below the minutes the phone's listing tells.
        QCOMPARE(vm->planMirror(true).count, 0);

        // A hidden name is planned like any other; while the panes hide such names, the plan
        // says how many it holds.
        QVERIFY(test::writeFile(computer.filePath(".secret"), "s"));
        QVERIFY(test::writeFile(computer.filePath("c.txt"), "c"));
        await(world->computerPane()->refresh());
        MirrorPlan plan = vm->planMirror(true);
        QCOMPARE(plan.count, 2);
        QCOMPARE(plan.hidden, 0);
        world->computerPane()->setShowHidden(false);
        plan = vm->planMirror(true);
        QCOMPARE(plan.count, 2);
        QCOMPARE(plan.hidden, 1);
        world->computerPane()->setShowHidden(true);
    }

    // Files and folders dropped from the system onto the computer pane are copied; a name the
    // folder holds is asked about, and replacing puts the old item into the trash.
    void dropsCopyAndAskOnClash() {
        StandinAdb adb;
        QTemporaryDir outside, computer;
        QVERIFY(test::writeFile(outside.filePath("photo.jpg"), "new photo"));
        QVERIFY(test::writeFile(outside.filePath("Album/deep/c.jpg"), "ccc"));
        QVERIFY(test::writeFile(outside.filePath("notes.txt"), "new notes"));
        QVERIFY(test::writeFile(computer.filePath("photo.jpg"), "old photo"));
        QVERIFY(test::writeFile(computer.filePath("notes.txt"), "old notes"));
        AppWorld world;
        await(world->computerPane()->navigate(computer.path()));
        ConflictPrompt *prompt = world->conflictPrompt();
        QList<int> answers{int(ConflictChoice::Replace), int(ConflictChoice::KeepBoth)};
        QStringList asked;
        connect(prompt, &ConflictPrompt::changed, this, [&] {
            if (!prompt->asking() || answers.isEmpty()) return;
            asked << prompt->name() + (prompt->more() ? "+" : "");
            prompt->answer(answers.takeFirst(), false);
        });
        world->browser()->dropUrls(false, {QUrl::fromLocalFile(outside.filePath("photo.jpg")),
                                           QUrl::fromLocalFile(outside.filePath("Album")),
                                           QUrl::fromLocalFile(outside.filePath("notes.txt"))});
        QVERIFY(waitUntil([&] { return QFile::exists(computer.filePath("notes (2).txt")); }));
        QCOMPARE(asked, (QStringList{"photo.jpg+", "notes.txt"}));
        QCOMPARE(test::readFile(computer.filePath("photo.jpg")), "new photo");
        QCOMPARE(test::readFile(computer.filePath("Album/deep/c.jpg")), "ccc");
        QCOMPARE(test::readFile(computer.filePath("notes.txt")), "old notes");
        QCOMPARE(test::readFile(computer.filePath("notes (2).txt")), "new notes");
        const QList<TrashItem> trashed = world->trash()->state();
        QCOMPARE(trashed.size(), 1);
        QCOMPARE(test::readFile(trashed[0].trashedPath), "old photo");
        QCOMPARE(test::readFile(outside.filePath("photo.jpg")), "new photo");  // the source stays

        // A file dropped onto its own folder and answered Replace stays as it is.
        answers = {int(ConflictChoice::Replace)};
        world->browser()->dropUrls(false, {QUrl::fromLocalFile(computer.filePath("notes.txt"))});
        QVERIFY(waitUntil([&] { return answers.isEmpty(); }));
        QVERIFY(waitUntil([&] { return !world->computerPane()->state().loading; }));
        QCOMPARE(test::readFile(computer.filePath("notes.txt")), "old notes");
        QCOMPARE(world->trash()->state().size(), 1);
    }

    // A delete from a pane offers its undo with the new records' ids; undo brings back exactly
    // those items, and an item that could not be trashed is reported with the reason.
    void deleteToTrashCanBeUndone() {
        StandinAdb adb;  // no phone
        AppWorld world;
        QTemporaryDir dir;
        for (const char *name : {"a.txt", "b.txt", "gone.txt", "kept.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        await(world->computerPane()->navigate(dir.path()));
        BrowserViewModel *vm = world->browser();
        QSignalSpy offers(vm, &BrowserViewModel::movedToTrash);
        QSignalSpy messages(vm, &BrowserViewModel::message);
        QVERIFY(QFile::remove(dir.filePath("gone.txt")));  // listed, but no longer there
        vm->deleteToTrash(
            false, {hostPath(dir, "a.txt"), hostPath(dir, "gone.txt"), hostPath(dir, "b.txt")});
        QVERIFY(waitUntil([&] { return offers.count() == 1 && messages.count() == 1; }));
        QCOMPARE(offers[0][0].toString(), "Moved 2 items to the trash");
        QVERIFY2(messages[0][0].toString().startsWith("Could not delete 1 item(s): "
                                                      "FileSystemException: "),
                 qPrintable(messages[0][0].toString()));
        QVERIFY(!QFile::exists(dir.filePath("a.txt")));
        QVERIFY(!QFile::exists(dir.filePath("b.txt")));
        // The batch was a job of the session, its items counted.
        JobTracker *jobs = world->jobs();
        QCOMPARE(jobs->count(), 1);
        QCOMPARE(jobs->at(0)->title(), "Move 3 items to the trash");
        QCOMPARE(jobs->at(0)->state(), JobState::Done);
        QCOMPARE(jobs->at(0)->progress().itemsDone, 3);
        QCOMPARE(jobs->at(0)->result(), "Moved 2 items to the trash");

        // Another item trashed meanwhile is not part of the undo.
        FileEntry kept{dir.filePath("kept.txt"), "kept.txt", false, FileLocation::Computer, 8, {}};
        QVERIFY(await(world->trash()->trash(kept)));
        QCOMPARE(world->trash()->count(), 3);

        vm->undoTrash(offers[0][1].toList());
        QVERIFY(waitUntil([&] { return world->trash()->count() == 1; }));
        for (const char *name : {"a.txt", "b.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray(name));
        }
        QVERIFY(!QFile::exists(dir.filePath("kept.txt")));
        QCOMPARE(world->trash()->state().first().name, "kept.txt");
        QCOMPARE(messages.count(), 1);
    }

    // A delete cancelled after its first item: that item is in the trash, the others stay
    // where they were, and the undo offered holds just the one.
    void cancelledDeleteStopsBetweenItems() {
        StandinAdb adb;  // no phone
        AppWorld world;
        QTemporaryDir dir;
        QStringList paths;
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
            paths.append(hostPath(dir, name));
        }
        await(world->computerPane()->navigate(dir.path()));
        BrowserViewModel *vm = world->browser();
        QSignalSpy offers(vm, &BrowserViewModel::movedToTrash);
        JobTracker *jobs = world->jobs();
        QObject::connect(jobs, &QAbstractItemModel::dataChanged, jobs, [jobs] {
            Job *job = jobs->at(0);
            if (job && job->isRunning() && job->progress().itemsDone == 1) jobs->cancel(0);
        });
        vm->deleteToTrash(false, paths);
        QVERIFY(waitUntil([&] { return offers.count() == 1; }));
        QCOMPARE(offers[0][0].toString(), "Moved 1 item to the trash");
        QVERIFY(jobs->at(0)->isCancelled());
        QCOMPARE(world->trash()->count(), 1);
        QCOMPARE(int(!QFile::exists(paths[0])) + int(QFile::exists(paths[1])) +
                     int(QFile::exists(paths[2])),
                 3);
    }
};

VELOMERE_TEST_MAIN(TestBrowserViewModel)
#include "test_browser_view_model.moc"
