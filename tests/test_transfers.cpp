// Copies and moves between the panes through both kinds of phone, with retries, the size
// check, and the trash for moved sources; and the trash controller's own rules.
#include <QtTest>

#include "core/async.h"
#include "data/trash/trash_service.h"
#include "features/browser/transfer_controller.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using namespace velomere;
using namespace velomere::test;

namespace {
void write(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
FileEntry entryOf(const PaneState &state, const QString &name) {
    for (const FileEntry &e : state.entries)
        if (e.name == name) return e;
    return {};
}

// A phone over the stand-in adb with its storage in a temporary folder, the computer pane on
// another one, both panes listed.
struct AdbPhone {
    QTemporaryDir storage;
    QTemporaryDir computer;
    StandinAdb adb;
    std::unique_ptr<AppWorld> world;

    explicit AdbPhone(const std::function<void(StandinAdb &)> &extra = {}) {
        write(storage.filePath("DCIM/a.jpg"), "phone photo");
        write(storage.filePath("DCIM/Trip/b.jpg"), "bb");
        write(computer.filePath("notes.txt"), "computer notes");
        write(computer.filePath("Album/c.jpg"), "ccc");
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "");
        if (extra) extra(adb);
        adb.storage(storage.path());
        world = std::make_unique<AppWorld>();
        (*world)->devicePane();
        world->rebuildDevices();
        await((*world)->devicePane()->navigate("/sdcard/DCIM/"));
        await((*world)->computerPane()->navigate(computer.path()));
    }
    AppRegistry *operator->() { return &world->registry(); }
};
}  // namespace

class TestTransfers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void adbCopiesBothWays() {
        AdbPhone phone;
        TransferController *transfers = phone->transfers();
        const PaneState &device = phone->devicePane()->state();
        QSignalSpy states(transfers, &TransferController::stateChanged);
        await(transfers->pullToComputer({entryOf(device, "a.jpg"), entryOf(device, "Trip")}));
        QCOMPARE(transfers->text(), "Done \u2014 verified \u2713");
        QCOMPARE(read(phone.computer.filePath("a.jpg")), "phone photo");
        QCOMPARE(read(phone.computer.filePath("Trip/b.jpg")), "bb");
        // The bar went through both items with their positions.
        QVERIFY(states.count() >= 4);
        // The computer pane shows what arrived.
        QVERIFY(entryOf(phone->computerPane()->state(), "a.jpg").size == 11);

        const PaneState &computer = phone->computerPane()->state();
        await(
            transfers->pushToDevice({entryOf(computer, "notes.txt"), entryOf(computer, "Album")}));
        QCOMPARE(transfers->text(), "Done \u2014 verified \u2713");
        QCOMPARE(read(phone.storage.filePath("DCIM/notes.txt")), "computer notes");
        QCOMPARE(read(phone.storage.filePath("DCIM/Album/c.jpg")), "ccc");
    }

    void companionCopiesBothWays() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        companion.put("DCIM/a.jpg", "over wifi");
        companion.put("DCIM/Trip/b.jpg", "bb");
        QTemporaryDir computer;
        write(computer.filePath("notes.txt"), "computer notes");
        write(computer.filePath("Album/c.jpg"), "ccc");
        StandinAdb adb;
        AppWorld world;
        world->devicePane();
        await(world->wirelessConnection()->connect(companion.address(), companion.pin()));
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("wifi:" + companion.address()));
        await(world->devicePane()->navigate("/storage/emulated/0/DCIM/"));
        await(world->computerPane()->navigate(computer.path()));
        TransferController *transfers = world->transfers();
        const PaneState &device = world->devicePane()->state();
        await(transfers->pullToComputer({entryOf(device, "a.jpg"), entryOf(device, "Trip")}));
        QCOMPARE(transfers->text(), "Done \u2014 verified \u2713");
        QCOMPARE(read(computer.filePath("a.jpg")), "over wifi");
        QCOMPARE(read(computer.filePath("Trip/b.jpg")), "bb");
        const PaneState &local = world->computerPane()->state();
        await(transfers->pushToDevice({entryOf(local, "notes.txt"), entryOf(local, "Album")}));
        QCOMPARE(transfers->text(), "Done \u2014 verified \u2713");
        QCOMPARE(read(companion.root() + "/DCIM/notes.txt"), "computer notes");
        QCOMPARE(read(companion.root() + "/DCIM/Album/c.jpg"), "ccc");
    }

    void moveTrashesTheSourceAndRestoreBringsItBack() {
        AdbPhone phone;
        const FileEntry photo = entryOf(phone->devicePane()->state(), "a.jpg");
        await(phone->transfers()->pullToComputer({photo}, true));
        QCOMPARE(phone->transfers()->text(), "Done \u2014 verified \u2713");
        QVERIFY(!QFile::exists(phone.storage.filePath("DCIM/a.jpg")));
        QCOMPARE(read(phone.computer.filePath("a.jpg")), "phone photo");
        const QList<TrashItem> items = phone->trash()->state();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].location, FileLocation::Device);
        QCOMPARE(items[0].deviceSerial, std::optional<QString>("adb:H1"));
        QVERIFY(items[0].trashedPath.startsWith("/sdcard/.VelomereTrash/"));
        QVERIFY(items[0].trashedPath.endsWith("__a.jpg"));
        // The trashed copy is in the phone's trash folder, which no listing shows.
        QCOMPARE(QDir(phone.storage.filePath(".VelomereTrash")).entryList(QDir::Files).size(), 1);
        QVERIFY(entryOf(phone->devicePane()->state(), "a.jpg").name.isEmpty());

        await(phone->trash()->restore(items[0]));
        QCOMPARE(read(phone.storage.filePath("DCIM/a.jpg")), "phone photo");
        QVERIFY(phone->trash()->state().isEmpty());

        // A computer item goes into the computer trash and comes back into a folder chain
        // that was deleted meanwhile.
        const FileEntry album = entryOf(phone->computerPane()->state(), "Album");
        QVERIFY(await(phone->trash()->trash(album)));
        QVERIFY(!QFile::exists(phone.computer.filePath("Album")));
        QVERIFY(!phone->trash()->state()[0].deviceSerial.has_value());
        QDir(phone.computer.path()).removeRecursively();
        await(phone->trash()->restore(phone->trash()->state()[0]));
        QCOMPARE(read(phone.computer.filePath("Album/c.jpg")), "ccc");
    }

    void sizeMismatchKeepsTheSource() {
        AdbPhone phone;
        FileEntry photo = entryOf(phone->devicePane()->state(), "a.jpg");
        FileEntry other = entryOf(phone->devicePane()->state(), "Trip");
        photo.size = 999;  // the listing no longer matches the file
        await(phone->transfers()->pullToComputer({photo, other}, true));
        const auto &state = *phone->transfers()->state();
        QVERIFY(state.done);
        QCOMPARE(state.verified, std::nullopt);  // the last item, a folder, is never tested
        QCOMPARE(state.mismatched, QStringList{"a.jpg"});
        QVERIFY(phone->transfers()->isWarning());
        QCOMPARE(phone->transfers()->text(), "\u26A0 Done with size mismatch: a.jpg");
        QVERIFY(QFile::exists(phone.storage.filePath("DCIM/a.jpg")));  // not trashed
        QVERIFY(!QFile::exists(phone.storage.filePath("DCIM/Trip")));  // verified folder moved
    }

    void retriesAFailingCopy() {
        QStringList pull;
        AdbPhone phone([&](StandinAdb &adb) {
            pull = {"-s", "S1", "pull", "-a", "/sdcard/DCIM/a.jpg", QString()};
            Q_UNUSED(adb);
        });
        pull[5] = phone.computer.filePath("a.jpg");
        phone.adb.onSequence(pull, {StandinAdb::response("", 1), StandinAdb::response("", 1),
                                    QJsonObject{{"storage", true}}});
        await(phone->transfers()->pullToComputer({entryOf(phone->devicePane()->state(), "a.jpg")}));
        QCOMPARE(phone->transfers()->text(), "Done \u2014 verified \u2713");
        QCOMPARE(phone.adb.calls().count(pull), 3);
        QCOMPARE(read(phone.computer.filePath("a.jpg")), "phone photo");
    }

    void threeFailuresEndTheBatch() {
        AdbPhone phone([](StandinAdb &adb) { adb.set("failTransfers", true); });
        QSignalSpy paneChanges(phone->computerPane(), &PaneController::stateChanged);
        const PaneState &device = phone->devicePane()->state();
        await(phone->transfers()->pullToComputer(
            {entryOf(device, "a.jpg"), entryOf(device, "Trip")}));
        const auto &state = *phone->transfers()->state();
        QVERIFY(state.done);
        QCOMPARE(state.error, std::optional<QString>("AdbException: transfer exited with code 1"));
        QCOMPARE(state.index, 1);  // the second item never started
        QCOMPARE(phone->transfers()->text(), "Failed: AdbException: transfer exited with code 1");
        QCOMPARE(paneChanges.count(), 0);  // no pane refreshed
        QCOMPARE(phone.adb.calls().count(QStringList{"-s", "S1", "pull", "-a", "/sdcard/DCIM/a.jpg",
                                                     phone.computer.filePath("a.jpg")}),
                 3);
    }

    void oneBatchAtATime() {
        AdbPhone phone([](StandinAdb &adb) { adb.set("transferStepDelayMs", 300); });
        TransferController *transfers = phone->transfers();
        const FileEntry photo = entryOf(phone->devicePane()->state(), "a.jpg");
        bool finished = false;
        auto first = [&]() -> QCoro::Task<> {
            const FileEntries batch{photo};
            co_await transfers->pullToComputer(batch);
            finished = true;
        };
        startDetached(first());
        QVERIFY(transfers->isBusy());
        await(transfers->pushToDevice({entryOf(phone->computerPane()->state(), "notes.txt")}));
        QCOMPARE(transfers->state()->kind, TransferKind::Pull);  // the push was ignored
        QVERIFY(waitUntil([&] { return finished; }));
        QVERIFY(!QFile::exists(phone.storage.filePath("DCIM/notes.txt")));
        // Once done, a new batch starts; an empty one leaves the state alone.
        await(transfers->pushToDevice({}));
        QCOMPARE(transfers->state()->kind, TransferKind::Pull);
        await(transfers->pushToDevice({entryOf(phone->computerPane()->state(), "notes.txt")}));
        QCOMPARE(transfers->state()->kind, TransferKind::Push);
        transfers->clear();
        QVERIFY(!transfers->state().has_value());
    }

    void barTexts_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("total");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("text");
        QTest::newRow("single item") << 1 << 1 << 0.404 << false << "Copying photo.jpg  40%";
        QTest::newRow("position, halves away from zero")
            << 2 << 5 << 0.405 << false << "Copying (2/5) photo.jpg  41%";
        QTest::newRow("move, limited to 100")
            << 3 << 3 << 1.7 << true << "Moving (3/3) photo.jpg  100%";
        QTest::newRow("no share yet") << 1 << 2 << -1.0 << false << "Copying (1/2) photo.jpg  0%";
    }
    void barTexts() {
        QFETCH(int, index);
        QFETCH(int, total);
        QFETCH(double, fraction);
        QFETCH(bool, move);
        QFETCH(QString, text);
        TransferState state;
        state.name = "photo.jpg";
        state.index = index;
        state.total = total;
        state.fraction = fraction;
        state.move = move;
        QCOMPARE(transferBarText(state), text);
    }

    void trashTokensAndFailures() {
        StandinAdb adb;  // no phone
        AppWorld world;
        QTemporaryDir dir;
        write(dir.filePath("report.pdf"), "1");
        FileEntry first{
            dir.filePath("report.pdf"), "report.pdf", false, FileLocation::Computer, 1, {}};
        QVERIFY(await(world->trash()->trash(first)));
        write(dir.filePath("report.pdf"), "2");
        QVERIFY(await(world->trash()->trash(first)));
        const QList<TrashItem> items = world->trash()->state();
        QCOMPARE(items.size(), 2);
        QVERIFY(items[0].trashedPath != items[1].trashedPath);
        QVERIFY(items[0].deletedAt >= items[1].deletedAt);  // newest first

        // A phone item without a phone: false, no record, and the counter still moved on.
        FileEntry onPhone{"/sdcard/x", "x", false, FileLocation::Device, 1, {}};
        QVERIFY(!await(world->trash()->trash(onPhone)));
        QCOMPARE(world->trash()->state().size(), 2);
        write(dir.filePath("c.txt"), "3");
        QVERIFY(await(world->trash()->trash(
            FileEntry{dir.filePath("c.txt"), "c.txt", false, FileLocation::Computer, 1, {}})));
        QVERIFY(world->trash()->state()[0].trashedPath.contains("_3__c.txt"));

        // Emptying removes everything of the computer side.
        await(world->trash()->emptyTrash());
        QVERIFY(world->trash()->state().isEmpty());
        QCOMPARE(
            QDir(world.trash->trashDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
            0);
    }
};

VELOMERE_TEST_MAIN(TestTransfers)
#include "test_transfers.moc"
