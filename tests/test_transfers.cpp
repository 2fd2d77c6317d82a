// Copies and moves between the panes through both kinds of phone, with retries, the size
// check, and the trash for moved sources; and the trash controller's own rules.
#include <QtTest>

#include <algorithm>

#include "core/async.h"
#include "data/remote/preflight.h"
#include "data/trash/trash_service.h"
#include "features/browser/transfer_controller.h"
#include "features/common/conflict_prompt.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/conflict_answers.h"
#include "support/test_support.h"

using namespace velomere;
using namespace velomere::test;

namespace {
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
        QVERIFY(test::writeFile(storage.filePath("DCIM/a.jpg"), "phone photo"));
        QVERIFY(test::writeFile(storage.filePath("DCIM/Trip/b.jpg"), "bb"));
        QVERIFY(test::writeFile(computer.filePath("notes.txt"), "computer notes"));
        QVERIFY(test::writeFile(computer.filePath("Album/c.jpg"), "ccc"));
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

// How many pulls of `phonePath` the phone was asked for, each into a travelling name beside
// the computer folder's item.
qsizetype pullsOf(const AdbPhone &phone, const QString &phonePath) {
    const QString parts = phone.computer.path() + "/.velomere-part-";
    const QList<QStringList> calls = phone.adb.calls();
    return std::count_if(calls.begin(), calls.end(), [&](const QStringList &call) {
        return call.size() == 6 &&
               call.mid(0, 5) == QStringList{"-s", "S1", "pull", "-a", phonePath} &&
               call[5].startsWith(parts);
    });
}

// Answers every question the window's conflict prompt shows with one choice, and counts them.
struct Answering {
    int asked = 0;
    QStringList names;
    QMetaObject::Connection connection;
    Answering(ConflictPrompt *prompt, ConflictChoice choice, bool forRest = false) {
        // The answer is given inside the signal, so a batch that stops at a clash goes on without
        // the test having to step in. It must be connected before the batch starts, or the first
        // question would stay open.
        connection = QObject::connect(prompt, &ConflictPrompt::changed, prompt, [=, this] {
            // A change that comes with no question open is neither counted nor answered.
            if (!prompt->asking()) return;
            ++asked;
            // The name is taken before answering, since the answer may end this question.
            names.append(prompt->name());
            prompt->answer(int(choice), forRest);
        });
    }
    // The lambda holds this object's address and the prompt lives longer, so the link has to be
    // cut here.
    ~Answering() { QObject::disconnect(connection); }
};

// A phone path of the stand-in's storage as a path of the folder behind it.
QString storagePath(const AdbPhone &phone, const QString &phonePath) {
    // "/sdcard/DCIM/a.jpg" loses its first 8 characters and becomes DCIM/a.jpg under the storage
    // folder. The path must start with "/sdcard/"; this is not checked.
    return phone.storage.filePath(phonePath.mid(QStringLiteral("/sdcard/").size()));
}
}  // namespace

using Samples = QList<QPair<qint64, qint64>>;

class TestTransfers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void adbCopiesBothWays() {
        AdbPhone phone;
        TransferController *transfers = phone->transfers();
        const PaneState &device = phone->devicePane()->state();
        QSignalSpy states(transfers, &TransferController::stateChanged);
        QSignalSpy finished(transfers, &TransferController::finished);
        await(transfers->pullToComputer({entryOf(device, "a.jpg"), entryOf(device, "Trip")}));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QVERIFY(transfers->isSucceeded());
        // The batch's bytes: the file's and the folder's, whose total came with its copy.
        QCOMPARE(transfers->job()->progress().bytesDone, qint64(13));
        QCOMPARE(transfers->job()->progress().bytesTotal, qint64(13));
        QCOMPARE(transfers->job()->progress().itemsDone, qint64(2));
        QCOMPARE(transfers->batchFraction(), 1.0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toString(),
                 "Copied 2 files (13 B) to " + folderCaption(phone.computer.path(), true));
        QCOMPARE(transfers->job()->result(), finished[0][0].toString());
        QCOMPARE(transfers->job()->actionNames(), QStringList{"show"});
        QCOMPARE(finished[0][1].toString(), test::hostPath(phone.computer.path()));
        QCOMPARE(finished[0][2].toBool(), true);
        QCOMPARE(readFile(phone.computer.filePath("a.jpg")), "phone photo");
        QCOMPARE(readFile(phone.computer.filePath("Trip/b.jpg")), "bb");
        // The bar went through both items with their positions.
        QVERIFY(states.count() >= 4);
        // The computer pane shows what arrived.
        QVERIFY(entryOf(phone->computerPane()->state(), "a.jpg").size == 11);

        const PaneState &computer = phone->computerPane()->state();
        await(
            transfers->pushToDevice({entryOf(computer, "notes.txt"), entryOf(computer, "Album")}));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(readFile(phone.storage.filePath("DCIM/notes.txt")), "computer notes");
        QCOMPARE(readFile(phone.storage.filePath("DCIM/Album/c.jpg")), "ccc");
    }

    void companionCopiesBothWays() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        companion.put("DCIM/a.jpg", "over wifi");
        companion.put("DCIM/Trip/b.jpg", "bb");
        QTemporaryDir computer;
        QVERIFY(test::writeFile(computer.filePath("notes.txt"), "computer notes"));
        QVERIFY(test::writeFile(computer.filePath("Album/c.jpg"), "ccc"));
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
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(readFile(computer.filePath("a.jpg")), "over wifi");
        QCOMPARE(readFile(computer.filePath("Trip/b.jpg")), "bb");
        // The result counts the folder's files, also where the copy did not count them.
        QCOMPARE(transfers->job()->result(),
                 "Copied 2 files (11 B) to " + folderCaption(computer.path(), true));
        const PaneState &local = world->computerPane()->state();
        await(transfers->pushToDevice({entryOf(local, "notes.txt"), entryOf(local, "Album")}));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(readFile(companion.root() + "/DCIM/notes.txt"), "computer notes");
        QCOMPARE(readFile(companion.root() + "/DCIM/Album/c.jpg"), "ccc");
        QCOMPARE(transfers->job()->result(), "Copied 2 files (17 B) to 0/DCIM");
    }

    void moveTrashesTheSourceAndRestoreBringsItBack() {
        AdbPhone phone;
        const FileEntry photo = entryOf(phone->devicePane()->state(), "a.jpg");
        await(phone->transfers()->pullToComputer({photo}, true));
        QVERIFY2(phone->transfers()->isSucceeded(), qPrintable(phone->transfers()->text()));
        QVERIFY(!QFile::exists(phone.storage.filePath("DCIM/a.jpg")));
        QCOMPARE(readFile(phone.computer.filePath("a.jpg")), "phone photo");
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
        QCOMPARE(readFile(phone.storage.filePath("DCIM/a.jpg")), "phone photo");
        QVERIFY(phone->trash()->state().isEmpty());

        // A computer item goes into the computer trash and comes back into a folder chain
        // that was deleted meanwhile.
        const FileEntry album = entryOf(phone->computerPane()->state(), "Album");
        QVERIFY(await(phone->trash()->trash(album)));
        QVERIFY(!QFile::exists(phone.computer.filePath("Album")));
        QVERIFY(!phone->trash()->state()[0].deviceSerial.has_value());
        QDir(phone.computer.path()).removeRecursively();
        await(phone->trash()->restore(phone->trash()->state()[0]));
        QCOMPARE(readFile(phone.computer.filePath("Album/c.jpg")), "ccc");
    }

    void sizeMismatchKeepsTheSource() {
        AdbPhone phone;
        FileEntry photo = entryOf(phone->devicePane()->state(), "a.jpg");
        FileEntry other = entryOf(phone->devicePane()->state(), "Trip");
        photo.size = 999;  // the listing no longer matches the file
        await(phone->transfers()->pullToComputer({photo, other}, true));
        const auto &state = *phone->transfers()->state();
        QVERIFY(phone->transfers()->isDone());
        QCOMPARE(state.verified, std::nullopt);  // the last item, a folder, is never tested
        QCOMPARE(state.mismatched, QStringList{"a.jpg"});
        QVERIFY(phone->transfers()->isWarning());
        QCOMPARE(phone->transfers()->text(), "\u26A0 Done with size mismatch: a.jpg");
        QVERIFY(QFile::exists(phone.storage.filePath("DCIM/a.jpg")));  // not trashed
        QVERIFY(!QFile::exists(phone.storage.filePath("DCIM/Trip")));  // verified folder moved
    }

    void retriesAFailingCopy() {
        AdbPhone phone;
        // Each attempt arrives under a travelling name of its own.
        const QStringList pull{"-s", "S1", "pull", "-a", "/sdcard/DCIM/a.jpg"};
        phone.adb.onSequence(pull,
                             {StandinAdb::response("", 1), StandinAdb::response("", 1),
                              QJsonObject{{"storage", true}}},
                             true);
        await(phone->transfers()->pullToComputer({entryOf(phone->devicePane()->state(), "a.jpg")}));
        QVERIFY2(phone->transfers()->isSucceeded(), qPrintable(phone->transfers()->text()));
        QCOMPARE(pullsOf(phone, "/sdcard/DCIM/a.jpg"), 3);
        QCOMPARE(readFile(phone.computer.filePath("a.jpg")), "phone photo");
    }

    // Three failed attempts end the batch with adb's own reason; nothing partial stays, and
    // Retry takes the batch up again from the item that failed.
    void threeFailuresEndTheBatch() {
        AdbPhone phone([](StandinAdb &adb) { adb.set("failTransfers", true); });
        QSignalSpy paneChanges(phone->computerPane(), &PaneController::stateChanged);
        const PaneState &device = phone->devicePane()->state();
        TransferController *transfers = phone->transfers();
        await(transfers->pullToComputer({entryOf(device, "a.jpg"), entryOf(device, "Trip")}));
        QVERIFY(transfers->isDone());
        const QString reason = transfers->job()->error();
        // The reason is the one adb printed, without its "adb: error: " prefix.
        QVERIFY2(reason.startsWith("AdbException: failed to copy '") &&
                     reason.endsWith("': remote write failed: No space left on device"),
                 qPrintable(reason));
        QVERIFY(transfers->job()->children()[0]->isFailed());
        QVERIFY(transfers->job()->children()[1]->isQueued());  // the second item never started
        QCOMPARE(transfers->job()->actionNames(), QStringList{"retry"});
        QCOMPARE(transfers->text(), "Failed: " + reason);
        QVERIFY(!transfers->isSucceeded());  // the bar stays, with Retry
        QCOMPARE(paneChanges.count(), 0);    // nothing landed, no pane refreshed
        QCOMPARE(pullsOf(phone, "/sdcard/DCIM/a.jpg"), 3);
        QCOMPARE(partsIn(phone.computer.path()), QStringList());
        // The stand-in wrote half the file each time; none of it stays.
        QVERIFY(!QFileInfo::exists(phone.computer.filePath("a.jpg")));
        QVERIFY(transfers->canRetry());

        phone.adb.set("failTransfers", false);
        transfers->retry();
        QVERIFY(transfers->isBusy());
        QVERIFY(waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(readFile(phone.computer.filePath("a.jpg")), "phone photo");
        QCOMPARE(readFile(phone.computer.filePath("Trip/b.jpg")), "bb");
        QVERIFY(!transfers->canRetry());
    }

    // A request made while a batch runs waits its turn, with its own destination and items.
    void aRequestWhileBusyWaitsItsTurn() {
        AdbPhone phone([](StandinAdb &adb) { adb.set("transferStepDelayMs", 100); });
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
        QCOMPARE(transfers->state()->kind, TransferKind::Pull);
        QVERIFY(transfers->text().endsWith("\u00B7 1 waiting"));
        // The waiting request is a queued job in the session's list, behind the running one.
        QCOMPARE(transfers->jobs()->count(), 2);
        QVERIFY(transfers->jobs()->at(0)->isRunning());
        QVERIFY(transfers->jobs()->at(1)->isQueued());
        // The caller that started the run completes when the waiting batch has ended as well.
        QVERIFY(waitUntil([&] { return finished; }));
        QVERIFY(!transfers->isBusy());
        QCOMPARE(transfers->state()->kind, TransferKind::Push);
        QCOMPARE(readFile(phone.storage.filePath("DCIM/notes.txt")), "computer notes");
        QCOMPARE(readFile(phone.computer.filePath("a.jpg")), "phone photo");
        // An empty request leaves the state alone; clear forgets it.
        await(transfers->pushToDevice({}));
        QCOMPARE(transfers->state()->kind, TransferKind::Push);
        transfers->clear();
        QVERIFY(!transfers->state());
        QCOMPARE(transfers->jobs()->count(), 2);  // the session's list keeps both
    }

    // Cancel kills the copy, removes what arrived of the item, trashes no source, drops the
    // requests that waited, and leaves no adb child running.
    void cancelStopsTheBatch_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<QString>("name");
        QTest::newRow("pull a file") << true << "big.bin";
        QTest::newRow("pull a folder") << true << "Trip";
        QTest::newRow("push a file") << false << "out.bin";
        QTest::newRow("push a folder") << false << "Album";
    }
    void cancelStopsTheBatch() {
        QFETCH(bool, pull);
        QFETCH(QString, name);
        // Twenty steps of 250 ms: the Cancel lands mid-copy even when a loaded machine is slow
        // to run the test, and it ends the copy long before its end.
        AdbPhone phone([](StandinAdb &adb) { adb.set("transferStepDelayMs", 250); });
        const QByteArray big(256 * 1024, 'x');
        QVERIFY(test::writeFile(phone.storage.filePath("DCIM/big.bin"), big));
        QVERIFY(test::writeFile(phone.storage.filePath("DCIM/Trip/c.bin"), big));
        QVERIFY(test::writeFile(phone.computer.filePath("out.bin"), big));
        QVERIFY(test::writeFile(phone.computer.filePath("Album/d.bin"), big));
        await(phone->devicePane()->refresh());
        await(phone->computerPane()->refresh());
        TransferController *transfers = phone->transfers();
        PaneController *from = pull ? phone->devicePane() : phone->computerPane();
        const QString source =
            pull ? storagePath(phone, "/sdcard/DCIM/" + name) : phone.computer.filePath(name);
        const QString target =
            pull ? phone.computer.filePath(name) : phone.storage.filePath("DCIM/" + name);
        const FileEntry entry = entryOf(from->state(), name);
        QCOMPARE(entry.name, name);
        startDetached(pull ? transfers->pullToComputer({entry}, true)
                           : transfers->pushToDevice({entry}, true));
        // One more request waits behind it, and goes with the Cancel.
        await(transfers->pushToDevice({entryOf(phone->computerPane()->state(), "notes.txt")}));
        // Bytes on their way: a folder pull shows them before it knows its share. Wine counts
        // no bytes that a process reads, so a push there shows none until it ends: its copy has
        // begun once the travelling copy stands on the phone.
        const bool measured = pull || !test::runsUnderWine();
        QVERIFY2(waitUntil([&] {
                     if (!measured) return !partsIn(phone.storage.filePath("DCIM")).isEmpty();
                     const Job *item = transfers->job()->currentChild();
                     return item && item->progress().bytesDone > 0;
                 }),
                 qPrintable(transfers->text()));
        transfers->cancel();
        QVERIFY(waitUntil([&] { return !transfers->isBusy(); }));
        QCOMPARE(transfers->text(), "Cancelled");
        QVERIFY(transfers->job()->isCancelled());
        QCOMPARE(transfers->jobs()->count(), 2);
        QVERIFY(transfers->jobs()->at(1)->isCancelled());  // the waiting one never ran
        QVERIFY(!transfers->isFailed());
        // Resume goes on from the item it stopped at.
        QVERIFY(transfers->canRetry());
        QCOMPARE(transfers->job()->actionNames().value(0), "resume");
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo::exists(source));
        QVERIFY(!QFileInfo::exists(phone.storage.filePath("DCIM/notes.txt")));
        QVERIFY2(liveDescendants().isEmpty(), qPrintable(liveDescendants().join(' ')));
    }

    // A phone item that takes the target's name while a push runs is the user's, not a
    // partial copy: the push fails with the reason and leaves it alone.
    void aNameTakenMeanwhileOnThePhoneStays() {
        // Twenty steps of 250 ms: the name is taken while the copy still runs, even when a
        // loaded machine is slow to run the test.
        AdbPhone phone([](StandinAdb &adb) { adb.set("transferStepDelayMs", 250); });
        QVERIFY(test::writeFile(phone.computer.filePath("out.bin"), QByteArray(256 * 1024, 'x')));
        await(phone->computerPane()->refresh());
        TransferController *transfers = phone->transfers();
        startDetached(
            transfers->pushToDevice({entryOf(phone->computerPane()->state(), "out.bin")}));
        // Under Wine, which counts no bytes that a process reads, the copy has begun once its
        // travelling copy stands on the phone.
        QVERIFY2(waitUntil([&] {
                     return test::runsUnderWine()
                                ? !partsIn(phone.storage.filePath("DCIM")).isEmpty()
                                : transfers->fraction() > 0;
                 }),
                 qPrintable(transfers->text()));
        QVERIFY(test::writeFile(phone.storage.filePath("DCIM/out.bin"), "theirs"));
        QVERIFY(waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isFailed() && transfers->text().contains("already exists"),
                 qPrintable(transfers->text()));
        QCOMPARE(readFile(phone.storage.filePath("DCIM/out.bin")), "theirs");
        const QStringList left = QDir(phone.storage.filePath("DCIM"))
                                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.filter(".velomere-part-").isEmpty(), qPrintable(left.join(' ')));
    }

    // A name the destination already holds, both ways, with each answer.
    void clashingNameAsksFirst_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<int>("choice");
        for (const bool pull : {true, false}) {
            const char *way = pull ? "pull" : "push";
            QTest::addRow("%s replace", way) << pull << int(ConflictChoice::Replace);
            QTest::addRow("%s skip", way) << pull << int(ConflictChoice::Skip);
            QTest::addRow("%s keep both", way) << pull << int(ConflictChoice::KeepBoth);
        }
    }
    void clashingNameAsksFirst() {
        QFETCH(bool, pull);
        QFETCH(int, choice);
        AdbPhone phone;
        // The incoming item and the one already standing at its destination.
        const QString destDir = pull ? phone.computer.path() : phone.storage.filePath("DCIM");
        const QString name = pull ? "a.jpg" : "notes.txt";
        const QString stem = pull ? "a (2).jpg" : "notes (2).txt";
        const QByteArray incoming = pull ? "phone photo" : "computer notes";
        QVERIFY(test::writeFile(destDir + "/" + name, "old one"));
        await(phone->computerPane()->refresh());
        await(phone->devicePane()->refresh());
        const FileEntry entry = pull ? entryOf(phone->devicePane()->state(), name)
                                     : entryOf(phone->computerPane()->state(), name);

        Answering answers(phone->conflictPrompt(), ConflictChoice(choice));
        TransferController *transfers = phone->transfers();
        await(pull ? transfers->pullToComputer({entry}) : transfers->pushToDevice({entry}));
        QCOMPARE(answers.names, QStringList{name});
        QVERIFY(!phone->conflictPrompt()->asking());

        const QList<TrashItem> trashed = phone->trash()->state();
        switch (ConflictChoice(choice)) {
            case ConflictChoice::Replace: {
                QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
                QCOMPARE(readFile(destDir + "/" + name), incoming);
                // The old one is in its side's trash, not destroyed.
                QCOMPARE(trashed.size(), 1);
                QCOMPARE(trashed[0].location, pull ? FileLocation::Computer : FileLocation::Device);
                const QString kept =
                    pull ? trashed[0].trashedPath : storagePath(phone, trashed[0].trashedPath);
                QCOMPARE(readFile(kept), "old one");
                break;
            }
            case ConflictChoice::Skip:
                QCOMPARE(transfers->text(), "Nothing copied \u2014 1 skipped");
                QCOMPARE(readFile(destDir + "/" + name), "old one");
                QVERIFY(!QFile::exists(destDir + "/" + stem));
                QVERIFY(trashed.isEmpty());
                break;
            case ConflictChoice::KeepBoth:
                QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
                QCOMPARE(readFile(destDir + "/" + name), "old one");
                QCOMPARE(readFile(destDir + "/" + stem), incoming);
                QVERIFY(trashed.isEmpty());
                break;
            case ConflictChoice::Merge:
            case ConflictChoice::SkipIdentical:
                QFAIL("not asked for in this table");
        }
        // The source side never changes on a copy.
        const QString sourcePath =
            pull ? phone.storage.filePath("DCIM/a.jpg") : phone.computer.filePath("notes.txt");
        QCOMPARE(readFile(sourcePath), incoming);
    }

    // Merge combines a folder with the one of its name, both ways: items without a clash
    // join it, each clash inside is asked in turn (a file without Merge, a folder with it), and
    // nothing that stood there is lost.
    void mergeCombinesFolders_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("move");
        QTest::newRow("pull") << true << false;
        QTest::newRow("push") << false << false;
        QTest::newRow("pull, move") << true << true;
    }
    void mergeCombinesFolders() {
        QFETCH(bool, pull);
        QFETCH(bool, move);
        AdbPhone phone;
        const QString here = phone.storage.filePath("DCIM/Trip");  // phone side
        const QString there = phone.computer.filePath("Trip");     // computer side
        const QString from = pull ? here : there;
        const QString into = pull ? there : here;
        QVERIFY(test::writeFile(from + "/b.jpg", "incoming b"));
        QVERIFY(test::writeFile(from + "/new.txt", "incoming new"));
        QVERIFY(test::writeFile(from + "/Day 1/c.txt", "incoming c"));
        QVERIFY(test::writeFile(into + "/b.jpg", "old b"));
        QVERIFY(test::writeFile(into + "/keep.txt", "kept"));
        QVERIFY(test::writeFile(into + "/Day 1/d.txt", "old d"));
        await(phone->devicePane()->refresh());
        await(phone->computerPane()->refresh());
        AnsweringByName answers(phone->conflictPrompt(), {{"Trip", ConflictChoice::Merge},
                                                          {"b.jpg", ConflictChoice::KeepBoth},
                                                          {"Day 1", ConflictChoice::Merge}});
        TransferController *transfers = phone->transfers();
        const PaneState &source =
            pull ? phone->devicePane()->state() : phone->computerPane()->state();
        await(pull ? transfers->pullToComputer({entryOf(source, "Trip")}, move)
                   : transfers->pushToDevice({entryOf(source, "Trip")}, move));
        QVERIFY(waitUntil([&] { return !transfers->isBusy(); }));
        QStringList asked = answers.asked;
        asked.sort();
        QCOMPARE(asked, QStringList({"Day 1 (merge)", "Trip (merge)", "b.jpg"}));
        QVERIFY2(!transfers->isFailed(), qPrintable(transfers->text()));
        QCOMPARE(readFile(into + "/keep.txt"), "kept");
        QCOMPARE(readFile(into + "/b.jpg"), "old b");
        QCOMPARE(readFile(into + "/b (2).jpg"), "incoming b");
        QCOMPARE(readFile(into + "/new.txt"), "incoming new");
        QCOMPARE(readFile(into + "/Day 1/c.txt"), "incoming c");
        QCOMPARE(readFile(into + "/Day 1/d.txt"), "old d");
        QVERIFY(!QFileInfo::exists(into + "/Trip"));
        // A move takes each merged item from its side (into the trash); a copy leaves them.
        QCOMPARE(QFileInfo::exists(from + "/new.txt"), !move);
        QCOMPARE(QFileInfo::exists(from + "/Day 1/c.txt"), !move);
    }

    // One answer "for the rest" covers the batch's later clashes; items without a clash are
    // never asked about.
    void answerForTheRestCoversTheBatch() {
        AdbPhone phone;
        QVERIFY(test::writeFile(phone.computer.filePath("a.jpg"), "old a"));
        QVERIFY(test::writeFile(phone.computer.filePath("Trip/old.jpg"), "old trip"));
        QVERIFY(test::writeFile(phone.computer.filePath("a (2).jpg"), "an earlier second copy"));
        QVERIFY(test::writeFile(phone.storage.filePath("DCIM/fresh.txt"), "fresh"));
        await(phone->devicePane()->refresh());
        const PaneState &device = phone->devicePane()->state();
        Answering answers(phone->conflictPrompt(), ConflictChoice::KeepBoth, true);
        await(phone->transfers()->pullToComputer(
            {entryOf(device, "a.jpg"), entryOf(device, "fresh.txt"), entryOf(device, "Trip")}));
        QCOMPARE(answers.asked, 1);
        QVERIFY2(phone->transfers()->isSucceeded(), qPrintable(phone->transfers()->text()));
        QCOMPARE(readFile(phone.computer.filePath("a (3).jpg")),
                 "phone photo");  // next free number
        QCOMPARE(readFile(phone.computer.filePath("a (2).jpg")), "an earlier second copy");
        QCOMPARE(readFile(phone.computer.filePath("fresh.txt")), "fresh");
        QCOMPARE(readFile(phone.computer.filePath("Trip (2)/b.jpg")), "bb");
        QCOMPARE(readFile(phone.computer.filePath("Trip/old.jpg")), "old trip");
        QVERIFY(!QFile::exists(phone.computer.filePath("Trip/b.jpg")));
    }

    // The batch's steps one at a time: planning reads the destination, a taken name with
    // nobody to ask is skipped, a copy lands with its item's figures, and the check tells a
    // file that does not match its listing.
    void batchStepsAlone() {
        AdbPhone phone;
        QVERIFY(test::writeFile(phone.computer.filePath("a.jpg"), "old a"));
        const PaneState &device = phone->devicePane()->state();
        TransferRequest request;
        request.entries = {entryOf(device, "a.jpg"), entryOf(device, "Trip")};
        request.destination = phone.computer.path();
        request.source = phone->selectedSource();
        request.device = phone->selectedDevice()->device();
        Job job("Copy 2 items");
        TransferBatch::Services services{phone->localFsService(), phone->trash(), {}, 10, {}};
        auto batch = std::make_shared<TransferBatch>(request, QPointer<Job>(&job), services,
                                                     QPointer<QObject>(&job));
        QCOMPARE(job.children().size(), 2);
        QCOMPARE(job.progress(), (JobProgress{0, -1, 0, -1}));  // the folder's totals come later
        await(batch->plan());
        QCOMPARE(await(batch->resolveConflict(0)), std::nullopt);
        QCOMPARE(await(batch->resolveConflict(1)), std::optional<QString>("Trip"));
        job.start();
        job.children()[1]->start();
        await(batch->copyItem(1, "Trip"));
        QCOMPARE(job.children()[1]->progress(), (JobProgress{2, 2, 1, 1}));
        QCOMPARE(batch->state().landedFiles, qint64(1));
        QCOMPARE(readFile(phone.computer.filePath("Trip/b.jpg")), "bb");
        // A folder that is copied, not moved, is not counted again; the phone's a.jpg holds
        // more than the computer's.
        QCOMPARE(await(batch->verify(1, phone.computer.filePath("Trip"))), std::nullopt);
        QCOMPARE(await(batch->verify(0, phone.computer.filePath("a.jpg"))),
                 std::optional<bool>(false));
    }

    // A controller built without anyone to ask skips every clash: nothing is replaced unasked.
    void withoutAResolverClashesAreSkipped() {
        AdbPhone phone;
        QVERIFY(test::writeFile(phone.computer.filePath("a.jpg"), "old a"));
        TransferController::Deps deps;
        deps.source = [&] { return phone->selectedSource(); };
        deps.computerPane = phone->computerPane();
        deps.devicePane = phone->devicePane();
        deps.fs = phone->localFsService();
        deps.trash = phone->trash();
        TransferController bare(deps);
        const PaneState &device = phone->devicePane()->state();
        await(bare.pullToComputer({entryOf(device, "a.jpg"), entryOf(device, "Trip")}, true));
        QCOMPARE(bare.text(), "Moved 1 file (2 B) to " +
                                  folderCaption(phone.computer.path(), true) + " \u00B7 1 skipped");
        QCOMPARE(readFile(phone.computer.filePath("a.jpg")), "old a");
        QVERIFY(QFile::exists(phone.storage.filePath("DCIM/a.jpg")));  // a skipped move stays
        QCOMPARE(readFile(phone.computer.filePath("Trip/b.jpg")), "bb");
        QVERIFY(!QFile::exists(phone.storage.filePath("DCIM/Trip")));
    }

    // Picking another phone while a move runs changes nothing for the batch: every copy and
    // every trash step still goes to the phone it started on.
    void moveKeepsItsPhoneWhenTheSelectionChanges() {
        AdbPhone phone([](StandinAdb &adb) {
            adb.devices({"S1 device model:Pixel", "S2 device model:Galaxy"})
                .on({"-s", "S2", "shell", "getprop", "ro.serialno"}, "H2\n")
                .onPrefix({"-s", "S2", "shell", "pm"}, "");
        });
        QCOMPARE(phone->selectedDevice()->device()->id, "adb:H1");
        TransferController *transfers = phone->transfers();
        QObject::connect(transfers, &TransferController::stateChanged, transfers, [&] {
            if (transfers->job() && transfers->job()->currentIndex() == 1)
                phone->selectedDeviceId()->set("adb:H2");
        });
        const PaneState &device = phone->devicePane()->state();
        await(transfers->pullToComputer({entryOf(device, "a.jpg"), entryOf(device, "Trip")}, true));
        QCOMPARE(phone->selectedDevice()->device()->id, "adb:H2");
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        int moves = 0;
        for (const QStringList &call : phone.adb.calls()) {
            if (call.value(1) == "S2")
                QVERIFY2(!call.contains("mv") && !call.contains("pull"),
                         qPrintable(call.join(' ')));
            if (call.value(1) == "S1" && call.contains("mv")) ++moves;
        }
        QCOMPARE(moves, 2);
        for (const TrashItem &item : phone->trash()->state())
            QCOMPARE(item.deviceSerial, std::optional<QString>("adb:H1"));
    }

    // adb says the folder arrived but it did not (or only in part): the source folder stays.
    void folderMoveWithMissingFilesKeepsTheSource() {
        AdbPhone phone;
        phone.adb.onPrefix({"-s", "S1", "pull", "-a", "/sdcard/DCIM/Trip"}, "");
        await(phone->transfers()->pullToComputer({entryOf(phone->devicePane()->state(), "Trip")},
                                                 true));
        QVERIFY(phone->transfers()->isWarning());
        QCOMPARE(phone->transfers()->text(), "\u26A0 Done with size mismatch: Trip");
        QCOMPARE(readFile(phone.storage.filePath("DCIM/Trip/b.jpg")), "bb");
        QVERIFY(phone->trash()->state().isEmpty());
    }

    // A listed name that is not a plain name fails its item with the reason and writes nothing,
    // whichever folder it would have reached.
    void hostileNamesFromTheCompanionWriteNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("climbing") << "../../x";
        QTest::newRow("absolute") << "/abs";
        QTest::newRow("backslash") << "a\\b";
    }
    void hostileNamesFromTheCompanionWriteNothing() {
        QFETCH(QString, name);
        CompanionProcess companion;
        QVERIFY(companion.start());
        companion.put("DCIM/a.jpg", "over wifi");
        QTemporaryDir outer;
        const QString computer = outer.filePath("inner/computer");
        QDir().mkpath(computer);
        StandinAdb adb;
        AppWorld world;
        world->devicePane();
        await(world->wirelessConnection()->connect(companion.address(), companion.pin()));
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("wifi:" + companion.address()));
        await(world->devicePane()->navigate("/storage/emulated/0/DCIM/"));
        await(world->computerPane()->navigate(computer));
        FileEntry hostile = entryOf(world->devicePane()->state(), "a.jpg");
        hostile.name = name;
        await(world->transfers()->pullToComputer({hostile}));
        QVERIFY(world->transfers()->isDone());
#ifdef Q_OS_WIN
        // Windows takes none of these names (each holds a separator or ends in a dot): the
        // batch is refused before it copies.
        const QString refusal = "The computer cannot hold the name";
#else
        const QString refusal = "Refused the name";
#endif
        QVERIFY2(world->transfers()->job()->error().contains(refusal),
                 qPrintable(world->transfers()->job()->error()));
        QVERIFY(world->transfers()->text().startsWith("Failed: "));
        QDirIterator all(outer.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
        QStringList found;
        while (all.hasNext()) found.append(all.next());
        QCOMPARE(found, QStringList{outer.filePath("inner")} << computer);
        QVERIFY(!QFile::exists("/abs"));
    }

    // The bar's line for a running batch: its job's status, from its items' jobs.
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
        QTest::newRow("folder with its files")
            << 1 << 1 << 0.25 << false << "Copying photo.jpg  25% \u00B7 85 of 340 files";
    }
    void barTexts() {
        QFETCH(int, index);
        QFETCH(int, total);
        QFETCH(double, fraction);
        QFETCH(bool, move);
        QFETCH(QString, text);
        Job batch(transferTitle(move, total, "Pictures"));
        batch.setActivity(move ? "Moving" : "Copying");
        for (int i = 0; i < total; ++i) batch.addChild("photo.jpg");
        batch.start();
        for (int i = 0; i < index - 1; ++i) {
            batch.children()[i]->start();
            batch.children()[i]->finish(JobState::Done);
        }
        Job *item = batch.children()[index - 1];
        item->start();
        const bool folder = QByteArray(QTest::currentDataTag()).startsWith("folder");
        const qint64 bytes = fraction < 0 ? 0 : qint64(std::lround(fraction * 1000));
        item->setProgress({bytes, fraction < 0 ? -1 : 1000, folder ? 85 : 0, folder ? 340 : 1});
        QCOMPARE(batch.statusText(), text);
    }

    // What a batch is refused for before it starts: too little room, a file too large for
    // FAT32, names the destination cannot hold; and nothing where the side tells nothing.
    void preflightRefusals_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("free");  // -1: not told
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("toPhone");
        QTest::addColumn<bool>("windowsNames");
        QTest::addColumn<QString>("refusal");  // "" when it fits
        const qint64 GB = 1024LL * 1024 * 1024;
        QTest::newRow("room short on the phone")
            << qint64(3.2 * GB) << GB << QStringList{"a.bin"} << qint64(1.1 * GB) << "ext4" << true
            << false << "Not enough space on the phone: 3.2 GB needed, 1.1 GB free";
        QTest::newRow("room short on the computer")
            << 2048LL << 2048LL << QStringList{"a.bin"} << 1024LL << "ext4" << false << false
            << "Not enough space on the computer: 2.0 KB needed, 1.0 KB free";
        QTest::newRow("exactly the room there is")
            << 1024LL << 1024LL << QStringList{"a.bin"} << 1024LL << "ext4" << true << false << "";
        QTest::newRow("room not told")
            << GB << GB << QStringList{"a.bin"} << -1LL << "" << true << false << "";
        QTest::newRow("a file of 4 GB on FAT32")
            << 4 * GB << 4 * GB << QStringList{"big.iso"} << 10 * GB << "vfat" << true << false
            << "\u201Cbig.iso\u201D (4.0 GB) is too large for the phone: its storage is FAT32, "
               "which holds files of less than 4 GB";
        QTest::newRow("the largest file FAT32 holds")
            << kFat32MaxFile << kFat32MaxFile << QStringList{"big.iso"} << 10 * GB << "msdos"
            << true << false << "";
        QTest::newRow("a file of 4 GB on exFAT") << 4 * GB << 4 * GB << QStringList{"big.iso"}
                                                 << 10 * GB << "exfat" << true << false << "";
        QTest::newRow("names FAT refuses")
            << 3LL << 1LL << QStringList{"Trip", "a:b.txt", "why?", "ok.txt", "dot."} << GB
            << "vfat" << true << false
            << "The phone cannot hold the names \u201Ca:b.txt\u201D, \u201Cwhy?\u201D, "
               "\u201Cdot.\u201D: it refuses the characters \\ / : * ? \" < > | and a name "
               "that ends in a dot or a space";
        QTest::newRow("the same names on ext4")
            << 3LL << 1LL << QStringList{"a:b.txt", "why?"} << GB << "ext4" << true << false << "";
        QTest::newRow("a Windows computer")
            << 1LL << 1LL << QStringList{"a|b"} << GB << "" << false << true
            << "The computer cannot hold the name \u201Ca|b\u201D: it refuses the characters "
               "\\ / : * ? \" < > | and a name that ends in a dot or a space";
    }
    void preflightRefusals() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, largest);
        QFETCH(QStringList, names);
        QFETCH(qint64, free);
        QFETCH(QString, fileSystem);
        QFETCH(bool, toPhone);
        QFETCH(bool, windowsNames);
        QFETCH(QString, refusal);
        BatchLoad load{bytes, largest, names.first(), names};
        DestinationRoom room;
        if (free >= 0) room.free = free;
        room.fileSystem = fileSystem;
        QCOMPARE(preflightRefusal(load, room, toPhone, windowsNames).value_or(QString()), refusal);
    }

    void finishedTexts_data() {
        QTest::addColumn<bool>("move");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("text");
        QTest::newRow("one copied")
            << false << 1ll << 11ll << "Pictures" << 0 << "Copied 1 file (11 B) to Pictures";
        QTest::newRow("thousands, in the folder's terms")
            << false << 2000ll << qint64(30.4 * 1024 * 1024) << "sdcard/Scans" << 0
            << "Copied 2,000 files (30.4 MB) to sdcard/Scans";
        QTest::newRow("several moved") << true << 3ll << 3ll * 1024 * 1024 << "Pictures" << 0
                                       << "Moved 3 files (3.0 MB) to Pictures";
        QTest::newRow("some skipped") << false << 2ll << 2ll << "Pictures" << 1
                                      << "Copied 2 files (2 B) to Pictures \u00B7 1 skipped";
        QTest::newRow("all skipped")
            << false << 0ll << 0ll << "Pictures" << 2 << "Nothing copied \u2014 2 skipped";
    }
    void finishedTexts() {
        QFETCH(bool, move);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        QFETCH(QString, folder);
        QFETCH(int, skipped);
        QFETCH(QString, text);
        QCOMPARE(transferFinishedText(move, files, bytes, folder, skipped), text);
    }

    // A folder as the batch's title and result name it.
    void folderCaptions_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("onComputer");
        QTest::addColumn<QString>("caption");
        QTest::newRow("phone folder") << "/sdcard/Scans" << false << "sdcard/Scans";
        QTest::newRow("deep phone folder") << "/storage/emulated/0/DCIM/" << false << "0/DCIM";
        QTest::newRow("top phone folder") << "/sdcard" << false << "sdcard";
        QTest::newRow("computer folder") << "/home/me/Pictures" << true << "me/Pictures";
    }
    void folderCaptions() {
        QFETCH(QString, path);
        QFETCH(bool, onComputer);
        QFETCH(QString, caption);
        QCOMPARE(folderCaption(path, onComputer), caption);
    }

    // Bytes of the item and of the batch, speed and time left, from the batch's job.
    void detailTexts_data() {
        constexpr qint64 MiB = 1024 * 1024;
        QTest::addColumn<int>("items");
        QTest::addColumn<qint64>("itemDone");
        QTest::addColumn<qint64>("itemTotal");
        QTest::addColumn<qint64>("batchDone");
        QTest::addColumn<qint64>("batchTotal");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("one item") << 1 << 12 * MiB << 30 * MiB << 12 * MiB << 30 * MiB << 4.0 * MiB
                                  << "12.0 MB of 30.0 MB \u00B7 4.0 MB/s \u00B7 0:05 left";
        QTest::newRow("no speed yet")
            << 1 << 12 * MiB << 30 * MiB << 12 * MiB << 30 * MiB << 0.0 << "12.0 MB of 30.0 MB";
        QTest::newRow("a batch: item, then all")
            << 3 << 1 * MiB << 2 * MiB << 10 * MiB << 100 * MiB << 1.0 * MiB
            << "This item 1.0 MB of 2.0 MB \u00B7 All 10.0 MB of 100.0 MB \u00B7 1.0 MB/s "
               "\u00B7 1:30 left";
        QTest::newRow("a batch whose folder total is not known yet")
            << 2 << 1 * MiB << -1ll << 10 * MiB << -1ll << 1.0 * MiB
            << "This item 1.0 MB \u00B7 All 10.0 MB \u00B7 1.0 MB/s";
        QTest::newRow("hours, past 4 GiB")
            << 1 << 1 * MiB << 10240 * MiB << 1 * MiB << 10240 * MiB << 1.0 * MiB
            << "1.0 MB of 10.0 GB \u00B7 1.0 MB/s \u00B7 2:50:39 left";
        QTest::newRow("nothing known") << 1 << -1ll << -1ll << 0ll << -1ll << 0.0 << "";
    }
    void detailTexts() {
        QFETCH(int, items);
        QFETCH(qint64, itemDone);
        QFETCH(qint64, itemTotal);
        QFETCH(qint64, batchDone);
        QFETCH(qint64, batchTotal);
        QFETCH(double, speed);
        QFETCH(QString, text);
        // The speed is measured on the job's own clock: `speed` bytes arrive in one second.
        qint64 now = 0;
        Job::setClock([&now] { return now; });
        Job batch("Copy");
        Job *first = batch.addChild("photo.jpg");
        Job *rest = items >= 2 ? batch.addChild("the others") : nullptr;
        auto place = [&](qint64 lead) {
            first->setProgress({itemDone - lead, itemTotal, 0, 1});
            if (rest)
                rest->setProgress(
                    {batchDone - itemDone, batchTotal < 0 ? -1 : batchTotal - itemTotal, 0, 1});
        };
        place(qint64(speed));
        batch.start();
        first->start();
        now = 1000;
        place(0);
        const QString shown = batch.figuresText();
        Job::setClock({});
        QCOMPARE(shown, text);
    }

    // Speed over the last three seconds: (ms, bytes) samples.
    void rateMeter_data() {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<double>("speed");
        QTest::newRow("steady") << Samples{{0, 0}, {1000, 1000}} << 1000.0;
        // Three seconds before 5000 is 2000. The sample at 1000 stays as the base, since it is the
        // last one before that point, and the one at 0 goes: 5000 bytes in 4 seconds are 1250 per
        // second.
        QTest::newRow("old samples leave the window")
            << Samples{{0, 0}, {1000, 100}, {5000, 5100}} << 1250.0;
        // The samples span only 400 ms, so the meter gives 0 rather than 2500.
        QTest::newRow("too short to tell") << Samples{{0, 0}, {400, 1000}} << 0.0;
        // The count falls from 1000 to 10, so the older samples no longer apply. A single sample
        // is left, and that gives no speed.
        QTest::newRow("a retried item starts over")
            << Samples{{0, 0}, {1000, 1000}, {1200, 10}} << 0.0;
    }
    void rateMeter() {
        // The alias Samples is needed here: the comma inside the full type would split it into two
        // macro arguments.
        QFETCH(Samples, samples);
        QFETCH(double, speed);
        RateMeter meter;
        for (const auto &[at, bytes] : samples) meter.add(at, bytes);
        QCOMPARE(meter.bytesPerSecond(), speed);
    }

    void trashTokensAndFailures() {
        StandinAdb adb;  // no phone
        AppWorld world;
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("report.pdf"), "1"));
        FileEntry first{
            dir.filePath("report.pdf"), "report.pdf", false, FileLocation::Computer, 1, {}};
        QVERIFY(await(world->trash()->trash(first)));
        QVERIFY(test::writeFile(dir.filePath("report.pdf"), "2"));
        QVERIFY(await(world->trash()->trash(first)));
        const QList<TrashItem> items = world->trash()->state();
        QCOMPARE(items.size(), 2);
        QVERIFY(items[0].trashedPath != items[1].trashedPath);
        QVERIFY(items[0].deletedAt >= items[1].deletedAt);  // newest first

        // A phone item without a phone: false, no record, and the counter still moved on.
        FileEntry onPhone{"/sdcard/x", "x", false, FileLocation::Device, 1, {}};
        QVERIFY(!await(world->trash()->trash(onPhone)));
        QCOMPARE(world->trash()->state().size(), 2);
        QVERIFY(test::writeFile(dir.filePath("c.txt"), "3"));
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
