// Batches between the panes through the real adb client and the simulated phone, and through the
// real companion: "Skip identical" for a whole batch, a batch that cannot fit refused before any
// byte moves (and the command line's copy likewise), the content check after copying, and the
// modification times of files and folders kept on every route and way.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtTest>

#include <csignal>

#include "core/async.h"
#include "core/conflict.h"
#include "core/replacing_file.h"
#include "data/adb/adb_service.h"
#include "data/settings/settings_service.h"
#include "features/browser/transfer_controller.h"
#include "features/common/conflict_prompt.h"
#include "features/common/job_tracker.h"
#include "support/app_world.h"
#include "support/cli_runner.h"
#include "support/companion_process.h"
#include "support/conflict_answers.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::AdbServerEnvironment;
using velomere::test::AnsweringByName;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::randomBytes;
using velomere::test::readFile;
using velomere::test::SimulatedPhone;
using velomere::test::writeFile;

namespace {

const QString kAdb = QStringLiteral("/usr/bin/adb");

FileEntry entryOf(PaneController *pane, const QString &name) {
    for (const FileEntry &entry : pane->state().entries)
        if (entry.name == name) return entry;
    return {};
}

void setTime(const QString &path, const QDateTime &time) {
    setModifiedTime(path, time);
}

QDateTime timeOf(const QString &path) {
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toUTC();
}

// The window's world on the simulated phone, both panes listed: the phone's /sdcard/DCIM and
// a computer folder.
struct PhoneWorld {
    SimulatedPhone phone;
    std::unique_ptr<AdbServerEnvironment> environment;
    QTemporaryDir computer;
    std::unique_ptr<test::AppWorld> world;

    // `adb`: the program the app runs as adb (one that runs the real client in turn).
    explicit PhoneWorld(QStringList options = {}, QString adb = kAdb)
        : phone(std::move(options)), adbProgram(std::move(adb)) {}
    bool start() {
        if (!phone.start() || !phone.connect()) return false;
        environment = std::make_unique<AdbServerEnvironment>(phone);
        QDir().mkpath(dcim());
        world = std::make_unique<test::AppWorld>(adbProgram);
        (*world)->devicePane();
        world->rebuildDevices();
        if (!world->waitForSelected("adb:VELOMERESIM0001")) return false;
        return refresh();
    }
    bool refresh() {
        await((*world)->devicePane()->navigate("/sdcard/DCIM/"));
        await((*world)->computerPane()->navigate(computer.path()));
        return !(*world)->devicePane()->state().error && !(*world)->computerPane()->state().error;
    }
    QString dcim() const { return phone.storage() + "/DCIM"; }
    AppRegistry *operator->() { return &world->registry(); }

    QString adbProgram;
};

QByteArray sha256Of(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return "<unreadable>";
    return hash.result().toHex();
}

// A file of `size` bytes that spends no disk: a hole.
bool writeSparse(const QString &path, qint64 size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// The hidden parts a copy keeps in `folder`, and nothing else there.
QStringList entriesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Stops the batch that runs in `w` once a fifth of it is done: by killing the adb server (the
// batch then fails) or by Cancel. The stopped batch's job; none where it did not stop so.
const Job *stopMidway(PhoneWorld &w, bool killServer) {
    TransferController *transfers = w->transfers();
    if (!test::waitUntil([&] { return transfers->fraction() > 0.2; })) return nullptr;
    if (killServer) {
        const qint64 server = w.phone.serverProcessId();
        if (server <= 0 || ::kill(pid_t(server), SIGKILL) != 0) return nullptr;
    } else {
        transfers->cancel();
    }
    if (!test::waitUntil([&] { return !transfers->isBusy(); })) return nullptr;
    return transfers->job();
}

// The window's world on the companion serving a folder of its own, both panes listed: the
// phone's DCIM and a computer folder.
struct CompanionWorld {
    CompanionProcess companion;
    test::StandinAdb adb;  // no adb phone
    QTemporaryDir computer;
    std::unique_ptr<test::AppWorld> world;

    bool start() {
        if (!companion.start()) return false;
        QDir().mkpath(dcim());
        world = std::make_unique<test::AppWorld>();
        (*world)->devicePane();
        await((*world)->wirelessConnection()->connect(companion.address(), companion.pin()));
        world->rebuildDevices();
        if (!world->waitForSelected("wifi:" + companion.address())) return false;
        return refresh();
    }
    bool refresh() {
        await((*world)->devicePane()->navigate("/storage/emulated/0/DCIM/"));
        await((*world)->computerPane()->navigate(computer.path()));
        return !(*world)->devicePane()->state().error && !(*world)->computerPane()->state().error;
    }
    QString dcim() const { return companion.root() + "/DCIM"; }
    AppRegistry *operator->() { return &world->registry(); }
};

// The items of the copied tree and the time each is given at its source: whole seconds, as
// finely as every route tells them (an even second for the archive's two-second steps).
const QList<QPair<QString, QDateTime>> kTimedTree = {
    {"Trip/sub/a.txt", QDateTime(QDate(2021, 5, 6), QTime(7, 8, 10), Qt::UTC)},
    {"Trip/b.txt", QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC)},
    {"Trip/sub", QDateTime(QDate(2019, 1, 2), QTime(3, 4, 8), Qt::UTC)},
    {"Trip", QDateTime(QDate(2018, 11, 12), QTime(13, 14, 16), Qt::UTC)},
    {"one.txt", QDateTime(QDate(2022, 8, 9), QTime(10, 11, 12), Qt::UTC)},
};

void layOutTimedTree(const QString &root) {
    QVERIFY(writeFile(root + "/Trip/sub/a.txt", "a"));
    QVERIFY(writeFile(root + "/Trip/b.txt", "bb"));
    QVERIFY(writeFile(root + "/one.txt", "one"));
    // Deepest first: a file written into a folder changes the folder's time.
    for (const auto &[name, time] : kTimedTree) setTime(root + "/" + name, time);
}

// Writes `folder`/adb, which runs the adb at `adb` with its arguments. A run that digests files
// on the phone is noted first in `folder`/digests, one run a line; with `hold` it then waits
// until `folder`/go exists; and the first such run that names a path ending in `changed`
// changes the byte at offset 2 of the host file `changedFile` into "X", its size the same,
// before the phone reads it: the phone's side of a copy made to differ between the copy and
// its check. (The computer's side is read meanwhile, so it is the phone's that changes.)
// Empty when it cannot be written.
QString writeDigestingAdb(const QString &folder, const QString &adb, const QString &changed = {},
                          const QString &changedFile = {}, bool hold = false) {
    const QString path = folder + "/adb";
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return {};
    const QString dir = test::shellQuoted(folder);
    QString text = "#!/bin/sh\ncase \"$*\" in\n*sha256sum*)\n    printf '%s\\n' \"$*\" >>" + dir +
                   "/digests\n";
    if (hold) text += "    while [ ! -e " + dir + "/go ]; do sleep 0.05; done\n";
    if (!changed.isEmpty()) {
        text += "    case \"$*\" in *" + test::shellQuoted(changed) + "*) [ -e " + dir +
                "/changed ] || { : >" + dir +
                "/changed; printf X | dd of=" + test::shellQuoted(changedFile) +
                " bs=1 seek=2 conv=notrunc 2>/dev/null; };; esac\n";
    }
    text += "    ;;\nesac\nexec " + adb + " \"$@\"\n";
    script.write(text.toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return path;
}

// The runs of a digesting adb (writeDigestingAdb) that digested files on the phone.
int digestRuns(const QString &folder) {
    const QByteArray log = readFile(folder + "/digests");
    return int(log.count('\n'));
}

// What the content check reads: a file of 64 KiB and a folder with a file two levels down.
void layOutCheckedItems(const QString &root) {
    QVERIFY(writeFile(root + "/photo.jpg", QByteArray(64 * 1024, 'a')));
    QVERIFY(writeFile(root + "/Trip/sub/a.txt", "aaaaaaaa"));
    QVERIFY(writeFile(root + "/Trip/b.txt", "bb"));
}

// The runs of the counting adb in `bin` that carried a batch's files: its tar streams (an
// exec-out whose tar writes, a shell whose tar unpacks) and adb's own copies.
struct CopyRuns {
    int streams = 0;
    int syncCopies = 0;
    int sizeQuestions = 0;  // a phone file's size asked on its own
};
CopyRuns copyRunsIn(const QString &bin) {
    CopyRuns runs;
    const QString log = QString::fromUtf8(readFile(bin + "/log"));
    for (const QString &run : log.split('\n', Qt::SkipEmptyParts)) {
        if (run.contains(" -cf - './") || run.contains(" mv -n -t ")) ++runs.streams;
        if (run.contains(" pull -a ") || run.contains(" push ")) ++runs.syncCopies;
        if (run.contains(" stat -c %s ")) ++runs.sizeQuestions;
    }
    return runs;
}

// A folder of `count` small files ("f000.bin", ...) of 1 to 64 KiB; their contents by name.
QHash<QString, QByteArray> layOutSmallFiles(const QString &folder, int count) {
    QHash<QString, QByteArray> files;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        files.insert(name, randomBytes(1024 * (1 + (i * 7) % 64), quint32(100 + i)));
        if (!writeFile(folder + "/" + name, files.value(name))) return {};
    }
    return files;
}

}  // namespace

#define READY(w) QVERIFY2((w).start(), qPrintable((w).phone.error()))

class TestE2eBatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
    }

    // "Skip identical" on the folder that meets its own name holds for the whole batch: the
    // folders are gone into, a file of the same size and time as the one there is left alone
    // (its bytes are not even read: the one there differs in content), a missing file is
    // copied, and only a file that differs is asked about.
    void skipIdenticalCoversTheBatch_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void skipIdenticalCoversTheBatch() {
        QFETCH(bool, pull);
        PhoneWorld w;
        READY(w);
        const QString from = (pull ? w.dcim() : w.computer.path()) + "/Set";
        const QString into = (pull ? w.computer.path() : w.dcim()) + "/Set";
        // Whole minutes: the phone's listing tells no finer.
        const QDateTime same(QDate(2024, 3, 1), QTime(14, 5), Qt::UTC);
        const QDateTime older(QDate(2023, 1, 1), QTime(9, 0), Qt::UTC);
        for (const char *name : {"a.txt", "Sub/b.txt"}) {
            QVERIFY(writeFile(from + "/" + QString(name), "incoming"));
            QVERIFY(writeFile(into + "/" + QString(name), "existing"));  // same size, other bytes
            setTime(from + "/" + QString(name), same);
            setTime(into + "/" + QString(name), same);
        }
        QVERIFY(writeFile(from + "/changed.txt", "incoming changed"));
        QVERIFY(writeFile(into + "/changed.txt", "existing changed"));
        setTime(from + "/changed.txt", same);
        setTime(into + "/changed.txt", older);
        QVERIFY(writeFile(from + "/Sub/new.txt", "new"));
        QVERIFY(w.refresh());

        AnsweringByName answers(w->conflictPrompt(), {{"Set", ConflictChoice::SkipIdentical},
                                                      {"changed.txt", ConflictChoice::Replace}});
        TransferController *transfers = w->transfers();
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        await(pull ? transfers->pullToComputer({entryOf(source, "Set")})
                   : transfers->pushToDevice({entryOf(source, "Set")}));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(!transfers->isFailed(), qPrintable(transfers->text()));
        QCOMPARE(answers.asked, QStringList({"Set (merge)", "changed.txt"}));
        QCOMPARE(readFile(into + "/a.txt"), "existing");
        QCOMPARE(readFile(into + "/Sub/b.txt"), "existing");
        QCOMPARE(readFile(into + "/changed.txt"), "incoming changed");
        QCOMPARE(readFile(into + "/Sub/new.txt"), "new");
    }

    // A batch that cannot fit its destination is refused before any byte of it moves, with
    // the figures or the limit in plain words: nothing arrives, not even a travelling copy.
    void batchThatCannotFitIsRefusedFirst_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("phone storage too small")
            << QStringList{"--storage-limit", "1048576"} << "big.bin" << qint64(3 << 20)
            << "Failed: Exception: Not enough space on the phone: 3.0 MB needed, 1.0 MB free";
        // Sparse: no disk is spent on it.
        QTest::newRow("a FAT32 card and a file of 4 GB")
            << QStringList{"--file-system", "vfat"} << "big.iso" << (qint64(1) << 32)
            << "Failed: Exception: \u201Cbig.iso\u201D (4.0 GB) is too large for the phone: its "
               "storage is "
               "FAT32, which holds files of less than 4 GB";
        QTest::newRow("a FAT32 card and a name it refuses")
            << QStringList{"--file-system", "vfat"} << "10:30 notes.txt" << qint64(5)
            << "Failed: Exception: The phone cannot hold the name \u201C10:30 notes.txt\u201D: it "
               "refuses "
               "the characters \\ / : * ? \" < > | and a name that ends in a dot or a space";
    }
    void batchThatCannotFitIsRefusedFirst() {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, refusal);
        PhoneWorld w(options);
        READY(w);
        QVERIFY(writeSparse(w.computer.filePath(name), size));
        QVERIFY(writeFile(w.computer.filePath("small.txt"), "fits"));
        QVERIFY(w.refresh());
        TransferController *transfers = w->transfers();
        await(transfers->pushToDevice(
            {entryOf(w->computerPane(), "small.txt"), entryOf(w->computerPane(), name)}));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY(transfers->isFailed());
        QCOMPARE(transfers->text(), refusal);
        QVERIFY(transfers->canRetry());
        // Not even the file that would have fitted went.
        QCOMPARE(QDir(w.dcim()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The command line's copy meets the same refusal before any byte moves, whichever way its
    // target is given, with the figures on stderr and an exit code of its own.
    void cliCopyThatCannotFitIsRefusedFirst_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusal");
        const QString space = "Not enough space on the phone: 3.0 MB needed, 1.0 MB free\n";
        const QStringList small{"--storage-limit", "1048576"};
        QTest::newRow("into a folder")
            << small << "big.bin" << qint64(3 << 20) << "/sdcard/DCIM/" << space;
        // A file this small goes at once, in one round trip, when its target names it.
        QTest::newRow("named by its target")
            << small << "big.bin" << qint64(3 << 20) << "/sdcard/DCIM/big.bin" << space;
        QTest::newRow("a folder of the phone named as the target")
            << small << "big.bin" << qint64(3 << 20) << "/sdcard/DCIM" << space;
        QTest::newRow("a name a FAT32 card refuses")
            << QStringList{"--file-system", "vfat"} << "notes.txt" << qint64(5)
            << "/sdcard/DCIM/10:30 notes.txt"
            << "The phone cannot hold the name \u201C10:30 notes.txt\u201D: it refuses the "
               "characters \\ / : * ? \" < > | and a name that ends in a dot or a space\n";
    }
    void cliCopyThatCannotFitIsRefusedFirst() {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        PhoneWorld w(options);
        READY(w);
        QVERIFY(writeSparse(w.computer.filePath(name), size));
        const test::CliRun run = test::runCli(
            {"--adb", kAdb, "push", w.phone.serial(), w.computer.filePath(name), target});
        QCOMPARE(QString::fromUtf8(run.err), refusal);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(entriesIn(w.dcim()), QStringList());
    }

    // With "Check contents after copying" each item that passed its size check has its files'
    // digests compared on both sides. One byte changed on the phone after the copy (the
    // destination of a push, the source of a pull), the size the same, is caught and named
    // like a size mismatch: the item is named in the result and a move keeps its source; the
    // items that agree go on as usual. Off, nothing is read again.
    void contentCheckAfterCopying_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("move");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("change");
        QTest::newRow("pull, the same") << true << false << true << false;
        QTest::newRow("push, the same") << false << false << true << false;
        QTest::newRow("push, not asked for") << false << false << false << false;
        QTest::newRow("pull, one byte changed") << true << false << true << true;
        QTest::newRow("push, one byte changed") << false << false << true << true;
        QTest::newRow("pull move, one byte changed") << true << true << true << true;
        QTest::newRow("push move, one byte changed") << false << true << true << true;
        QTest::newRow("push move, the same") << false << true << true << false;
    }
    void contentCheckAfterCopying() {
        QFETCH(bool, pull);
        QFETCH(bool, move);
        QFETCH(bool, check);
        QFETCH(bool, change);
        QTemporaryDir bin;
        PhoneWorld w({}, bin.filePath("adb"));
        const QString from = pull ? w.dcim() : w.computer.path();
        const QString into = pull ? w.computer.path() : w.dcim();
        const QString phoneFile = w.dcim() + "/Trip/sub/a.txt";
        QVERIFY(!writeDigestingAdb(bin.path(), kAdb, change ? "/Trip/sub/a.txt" : "", phoneFile)
                     .isEmpty());
        READY(w);
        await(w.world->settings->setCheckContentsAfterCopy(check));
        layOutCheckedItems(from);
        QVERIFY(w.refresh());

        TransferController *transfers = w->transfers();
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        const FileEntries items{entryOf(source, "photo.jpg"), entryOf(source, "Trip")};
        await(pull ? transfers->pullToComputer(items, move) : transfers->pushToDevice(items, move));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        const Job *job = transfers->job();
        QCOMPARE(job->outcome(), JobState::Done);
        // One line of the phone's sums for each item, and none where the check is off.
        QCOMPARE(digestRuns(bin.path()), check ? 2 : 0);
        QCOMPARE(readFile(into + "/photo.jpg"), QByteArray(64 * 1024, 'a'));
        QCOMPARE(readFile(phoneFile), change ? "aaXaaaaa" : "aaaaaaaa");
        QCOMPARE(job->children()[0]->result(), QString());
        QVERIFY2(transfers->isSucceeded() == !change, qPrintable(transfers->text()));
        QCOMPARE(transfers->isWarning(), change);
        if (change) {
            QCOMPARE(job->result(), "\u26A0 Done with content mismatch: Trip");
            QCOMPARE(job->children()[1]->result(), "Contents differ");
        }
        // A move sends to the trash only the sources whose copies agree.
        QCOMPARE(QFileInfo::exists(from + "/photo.jpg"), !move);
        QCOMPARE(QFileInfo::exists(from + "/Trip/sub/a.txt"), !move || change);
    }

    // Cancel reaches the content check: the phone's sums are stopped, the batch ends
    // cancelled, and a move keeps its source.
    void cancelStopsTheContentCheck() {
        QTemporaryDir bin;
        PhoneWorld w({}, bin.filePath("adb"));
        QVERIFY(!writeDigestingAdb(bin.path(), kAdb, {}, {}, true).isEmpty());
        READY(w);
        await(w.world->settings->setCheckContentsAfterCopy(true));
        layOutCheckedItems(w.computer.path());
        QVERIFY(w.refresh());
        TransferController *transfers = w->transfers();
        startDetached(transfers->pushToDevice({entryOf(w->computerPane(), "photo.jpg")}, true));
        QVERIFY(test::waitUntil([&] { return digestRuns(bin.path()) == 1; }));
        QVERIFY2(transfers->text().startsWith("Checking contents photo.jpg"),
                 qPrintable(transfers->text()));
        transfers->cancel();
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QCOMPARE(transfers->job()->outcome(), JobState::Cancelled);
        QCOMPARE(readFile(w.computer.filePath("photo.jpg")), QByteArray(64 * 1024, 'a'));
    }

    // The companion serves no digest of its files: with the setting on, a batch over it ends
    // done with the note that its contents were not checked, the reason one click away (the
    // job's Details); the bar stays rather than giving way to the snack bar, and a move that
    // passed its size check goes on as without the setting.
    void contentCheckCannotRunOverTheCompanion_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("move");
        QTest::newRow("pull") << true << false;
        QTest::newRow("push move") << false << true;
    }
    void contentCheckCannotRunOverTheCompanion() {
        QFETCH(bool, pull);
        QFETCH(bool, move);
        CompanionWorld w;
        QVERIFY(w.start());
        await(w.world->settings->setCheckContentsAfterCopy(true));
        const QString from = pull ? w.dcim() : w.computer.path();
        const QString into = pull ? w.computer.path() : w.dcim();
        QVERIFY(writeFile(from + "/photo.jpg", "photo"));
        QVERIFY(w.refresh());
        TransferController *transfers = w->transfers();
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        const FileEntries items{entryOf(source, "photo.jpg")};
        await(pull ? transfers->pullToComputer(items, move) : transfers->pushToDevice(items, move));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        const Job *job = transfers->job();
        QCOMPARE(job->outcome(), JobState::Done);
        QVERIFY(!transfers->isSucceeded());
        QVERIFY(!transfers->isWarning());
        QVERIFY2(job->result().endsWith(" \u00B7 contents not checked"), qPrintable(job->result()));
        QCOMPARE(JobTracker::failureDetail(*job),
                 "The contents of 1 item copied were not checked: the phone app serves its files' "
                 "bytes, sizes and times, but no digest of their contents");
        QCOMPARE(readFile(into + "/photo.jpg"), "photo");
        QCOMPARE(QFileInfo::exists(from + "/photo.jpg"), !move);
    }

    // A copy stopped midway keeps what arrived under a hidden part name, never under the file's
    // own (a push's is made from the computer path and the target), and Resume (Retry after a
    // failure) goes on from those bytes: the rest is read at the offset (a pull) or appended to
    // the phone's part (a push), and the file that lands is the source's, byte for byte, with
    // its time. A source file that changed meanwhile comes again whole; Discard instead removes
    // the part.
    void resumeGoesOnFromTheKeptPart_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("killServer");  // else Cancel
        QTest::addColumn<bool>("discard");
        QTest::addColumn<bool>("changed");  // the source file changed meanwhile, same size
        for (const bool pull : {true, false}) {
            const char *way = pull ? "pull" : "push";
            QTest::addRow("%s after Cancel", way) << pull << false << false << false;
            QTest::addRow("%s after the adb server was killed", way)
                << pull << true << false << false;
            QTest::addRow("%s after Cancel, discarded", way) << pull << false << true << false;
            // What was kept is no beginning of the file any more: it comes again from its start.
            QTest::addRow("%s after Cancel, the source file changed", way)
                << pull << false << false << true;
        }
    }
    void resumeGoesOnFromTheKeptPart() {
        QFETCH(bool, pull);
        QFETCH(bool, killServer);
        QFETCH(bool, discard);
        QFETCH(bool, changed);
        QTemporaryDir bin;
        const QString adb = test::writeCountingAdb(bin.path(), kAdb);
        // 8 MiB in pieces of 64 KiB, 20 ms each: a copy of a few seconds.
        PhoneWorld w({"--data-delay-ms", "20"}, adb);
        READY(w);
        const QString source = pull ? w.dcim() + "/big.bin" : w.computer.filePath("big.bin");
        const QString landing = pull ? w.computer.filePath("big.bin") : w.dcim() + "/big.bin";
        const QString keptIn = QFileInfo(landing).path();
        const QByteArray content = randomBytes(8 * 1024 * 1024, 11);
        QVERIFY(writeFile(source, content));
        const QDateTime time(QDate(2023, 4, 5), QTime(6, 7, 8), Qt::UTC);
        setTime(source, time);
        QVERIFY(w.refresh());
        TransferController *transfers = w->transfers();
        startDetached(pull ? transfers->pullToComputer({entryOf(w->devicePane(), "big.bin")})
                           : transfers->pushToDevice({entryOf(w->computerPane(), "big.bin")}));
        const Job *stopped = stopMidway(w, killServer);
        QVERIFY(stopped);
        QCOMPARE(stopped->outcome(), killServer ? JobState::Failed : JobState::Cancelled);
        QCOMPARE(stopped->actionNames(), QStringList({killServer ? "retry" : "resume", "discard"}));
        // The phone drops a broken push's own name once its stream ended; the name it was kept
        // by stays.
        QVERIFY2(test::waitUntil([&] { return entriesIn(keptIn).size() == 1; }),
                 qPrintable(entriesIn(keptIn).join(' ')));
        const QString part = keptIn + "/" + entriesIn(keptIn)[0];
        QVERIFY2(QFileInfo(part).fileName().startsWith(".velomere-part-"), qPrintable(part));
        if (!pull)
            QCOMPARE(
                QFileInfo(part).fileName(),
                QFileInfo(AdbTransfers::pushPartOf(source, "/sdcard/DCIM/big.bin")).fileName());
        const qint64 kept = QFileInfo(part).size();
        QVERIFY2(kept > 0 && kept < content.size(), qPrintable(QString::number(kept)));
        QVERIFY(content.startsWith(readFile(part)));

        if (discard) {
            const_cast<Job *>(stopped)->act("discard");
            QCOMPARE(stopped->actionNames(), QStringList());
            QVERIFY2(test::waitUntil([&] { return entriesIn(keptIn).isEmpty(); }),
                     qPrintable(entriesIn(keptIn).join(' ')));
            return;
        }
        if (changed) {
            QVERIFY(writeFile(source, randomBytes(content.size(), 12)));
            setTime(source, time);
        }
        // A new adb server knows no phone until it is connected again.
        if (killServer) QVERIFY2(w.phone.connect(), qPrintable(w.phone.error()));
        QFile::remove(bin.filePath("log"));
        const_cast<Job *>(stopped)->act(killServer ? "retry" : "resume");
        QVERIFY(test::waitUntil([&] { return transfers->job() != stopped; }));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(entriesIn(keptIn), QStringList{"big.bin"});
        QCOMPARE(sha256Of(landing), sha256Of(source));
        QCOMPARE(timeOf(landing), time);
        // Only the rest went, from the byte after those kept at least; a changed file went
        // whole, by adb's own copy.
        const QString log = QString::fromUtf8(readFile(bin.filePath("log")));
        QVERIFY2(log.contains(pull ? " pull " : " push ") == changed, qPrintable(log));
        if (changed) return;
        const QRegularExpression from(
            pull ? " exec-out tail -c \\+(\\d+) '/sdcard/DCIM/big\\.bin' 2>/dev/null$"
                 : " shell truncate -s (\\d+) ",
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch asked = from.match(log);
        QVERIFY2(asked.hasMatch(), qPrintable(log));
        // The phone may have written a little more of a stopped push after it ended.
        const qint64 offset = asked.captured(1).toLongLong() - (pull ? 1 : 0);
        QVERIFY2(offset >= kept && offset < content.size(), qPrintable(asked.captured(0)));
    }

    // A batch of many small files of one folder travels as one stream (one adb child for all
    // of them), with each item's conflict answered before it starts: a skipped item is left
    // out, a renamed one lands under its new name, and the rest arrive whole. A move puts each
    // source into the trash once its item arrived; the skipped one stays.
    void smallFilesTravelAsOneStream_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("move");
        QTest::newRow("pull") << true << false;
        QTest::newRow("push") << false << false;
        QTest::newRow("pull, move") << true << true;
        QTest::newRow("push, move") << false << true;
    }
    void smallFilesTravelAsOneStream() {
        QFETCH(bool, pull);
        QFETCH(bool, move);
        QTemporaryDir bin;
        PhoneWorld w({}, test::writeCountingAdb(bin.path(), kAdb));
        READY(w);
        const QString from = pull ? w.dcim() : w.computer.path();
        const QString into = pull ? w.computer.path() : w.dcim();
        QHash<QString, QByteArray> files = layOutSmallFiles(from, 60);
        QVERIFY(!files.isEmpty());
        QVERIFY(writeFile(from + "/skip.txt", "incoming skip"));
        QVERIFY(writeFile(from + "/rename.txt", "incoming rename"));
        QVERIFY(writeFile(into + "/skip.txt", "existing skip"));
        QVERIFY(writeFile(into + "/rename.txt", "existing rename"));
        QVERIFY(w.refresh());
        AnsweringByName answers(w->conflictPrompt(), {{"skip.txt", ConflictChoice::Skip},
                                                      {"rename.txt", ConflictChoice::KeepBoth}});
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        const FileEntries entries = source->state().entries;
        QCOMPARE(entries.size(), files.size() + 2);
        QFile::remove(bin.filePath("log"));

        TransferController *transfers = w->transfers();
        await(pull ? transfers->pullToComputer(entries, move)
                   : transfers->pushToDevice(entries, move));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(answers.asked, QStringList({"rename.txt", "skip.txt"}));
        // The size check of each pushed file takes what the phone told as the group placed it.
        const CopyRuns runs = copyRunsIn(bin.path());
        QCOMPARE(runs.streams, 1);
        QCOMPARE(runs.syncCopies, 0);
        QCOMPARE(runs.sizeQuestions, 0);

        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY2(readFile(into + "/" + it.key()) == it.value(), qPrintable(it.key()));
            QCOMPARE(QFileInfo::exists(from + "/" + it.key()), !move);
        }
        QCOMPARE(readFile(into + "/skip.txt"), "existing skip");
        QCOMPARE(readFile(into + "/rename.txt"), "existing rename");
        const QStringList renamed = QDir(into).entryList({"rename*"}, QDir::Files);
        QCOMPARE(renamed.size(), 2);
        for (const QString &name : renamed)
            if (name != "rename.txt") QCOMPARE(readFile(into + "/" + name), "incoming rename");
        QVERIFY(QFileInfo::exists(from + "/skip.txt"));
        QCOMPARE(QFileInfo::exists(from + "/rename.txt"), !move);
        QCOMPARE(test::partsIn(into), QStringList());
        // Every item's own figures, and the whole's.
        const Job *job = transfers->job();
        QCOMPARE(job->children().size(), entries.size());
        for (const Job *item : job->children()) {
            if (item->title() == "skip.txt") {
                QCOMPARE(item->result(), QString("Skipped"));
                continue;
            }
            QCOMPARE(item->outcome(), JobState::Done);
            QCOMPARE(item->progress().bytesDone, item->progress().bytesTotal);
            QCOMPARE(item->progress().itemsDone, 1);
        }
        QVERIFY2(job->result().contains(QString("%1 files").arg(files.size() + 1)),
                 qPrintable(job->result()));
    }

    // Names of many kinds travel in the group's one stream; a phone without tar gets every
    // item by adb's own copy instead, after the one try that finds no tar.
    void groupNamesAndPhoneWithoutTar_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("syncCopies");
        QTest::newRow("pull") << true << QStringList() << 0;
        QTest::newRow("push") << false << QStringList() << 0;
        QTest::newRow("pull, phone without tar")
            << true << QStringList{"--without-applet", "tar"} << 14;
        QTest::newRow("push, phone without tar")
            << false << QStringList{"--without-applet", "tar"} << 14;
    }
    void groupNamesAndPhoneWithoutTar() {
        QFETCH(bool, pull);
        QFETCH(QStringList, options);
        QFETCH(int, syncCopies);
        QTemporaryDir bin;
        PhoneWorld w(options, test::writeCountingAdb(bin.path(), kAdb));
        READY(w);
        const QString from = pull ? w.dcim() : w.computer.path();
        const QString into = pull ? w.computer.path() : w.dcim();
        QHash<QString, QByteArray> files = layOutSmallFiles(from, 10);
        const QStringList odd = {"it's \"quoted\" $HOME", "-starts with a dash",
                                 QString::fromUtf8("\xc3\xbcml\xc3\xa4ut \xe2\x82\xac"),
                                 QString(200, QLatin1Char('n')) + ".txt"};
        for (const QString &name : odd) {
            QVERIFY(writeFile(from + "/" + name, name.toUtf8()));
            files.insert(name, name.toUtf8());
        }
        QVERIFY(w.refresh());
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        const FileEntries entries = source->state().entries;
        QCOMPARE(entries.size(), files.size());
        QFile::remove(bin.filePath("log"));
        TransferController *transfers = w->transfers();
        await(pull ? transfers->pullToComputer(entries) : transfers->pushToDevice(entries));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(readFile(into + "/" + it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(test::partsIn(into), QStringList());
        const CopyRuns runs = copyRunsIn(bin.path());
        QCOMPARE(runs.streams, 1);
        QCOMPARE(runs.syncCopies, syncCopies);
    }

    // Cancel while a group's stream runs: none of its items is placed, nothing travelling is
    // left on either side, every source stays, and Resume copies the whole group again.
    void cancelMidStreamLeavesNothing_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void cancelMidStreamLeavesNothing() {
        QFETCH(bool, pull);
        // Each 64 KiB of the stream takes 20 ms: the cancel lands long before its end.
        PhoneWorld w({"--data-delay-ms", "20"});
        READY(w);
        const QString from = pull ? w.dcim() : w.computer.path();
        const QString into = pull ? w.computer.path() : w.dcim();
        const QHash<QString, QByteArray> files = layOutSmallFiles(from, 60);
        QVERIFY(!files.isEmpty());
        QVERIFY(w.refresh());
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        const FileEntries entries = source->state().entries;
        const QStringList before = entriesIn(into);
        TransferController *transfers = w->transfers();
        startDetached(pull ? transfers->pullToComputer(entries, true)
                           : transfers->pushToDevice(entries, true));
        QVERIFY(test::waitUntil([&] { return transfers->job() != nullptr; }));
        // Cancelled from the first figures of the stream, before it goes on.
        QPointer<Job> first = transfers->job()->children().value(0);
        QVERIFY(first);
        QObject::connect(first, &Job::changed, transfers, [&] {
            if (first->progress().bytesDone > 0) transfers->cancel();
        });
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        const Job *stopped = transfers->job();
        QCOMPARE(stopped->outcome(), JobState::Cancelled);
        QCOMPARE(entriesIn(into).join("|"), before.join("|"));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(readFile(from + "/" + it.key()) == it.value(), qPrintable(it.key()));

        QCOMPARE(stopped->actionNames(), QStringList{"resume"});
        const_cast<Job *>(stopped)->act("resume");
        QVERIFY(test::waitUntil([&] { return transfers->job() != stopped; }));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY2(readFile(into + "/" + it.key()) == it.value(), qPrintable(it.key()));
            QVERIFY(!QFileInfo::exists(from + "/" + it.key()));
        }
        QCOMPARE(test::partsIn(into), QStringList());
    }

    // Modification times arrive with what is copied, on both routes and both ways: a file's,
    // a folder's own, and those of the folders and files inside it.
    void timesAreKept_data() {
        QTest::addColumn<bool>("companion");
        QTest::addColumn<bool>("pull");
        QTest::addColumn<QString>("item");
        for (const bool companion : {false, true}) {
            for (const bool pull : {true, false}) {
                for (const char *item : {"one.txt", "Trip"}) {
                    QTest::addRow("%s, %s, %s", companion ? "companion" : "adb",
                                  pull ? "pull" : "push", item)
                        << companion << pull << QString(item);
                }
            }
        }
    }
    void timesAreKept() {
        QFETCH(bool, companion);
        QFETCH(bool, pull);
        QFETCH(QString, item);
        std::unique_ptr<PhoneWorld> adbWorld;
        std::unique_ptr<CompanionWorld> wifiWorld;
        QString phoneFolder;
        QString computerFolder;
        AppRegistry *registry = nullptr;
        if (companion) {
            wifiWorld = std::make_unique<CompanionWorld>();
            QVERIFY(wifiWorld->start());
            phoneFolder = wifiWorld->dcim();
            computerFolder = wifiWorld->computer.path();
            registry = &wifiWorld->world->registry();
        } else {
            adbWorld = std::make_unique<PhoneWorld>();
            READY(*adbWorld);
            phoneFolder = adbWorld->dcim();
            computerFolder = adbWorld->computer.path();
            registry = &adbWorld->world->registry();
        }
        const QString from = pull ? phoneFolder : computerFolder;
        const QString into = pull ? computerFolder : phoneFolder;
        layOutTimedTree(from);
        QVERIFY(companion ? wifiWorld->refresh() : adbWorld->refresh());

        TransferController *transfers = registry->transfers();
        PaneController *source = pull ? registry->devicePane() : registry->computerPane();
        const FileEntry entry = entryOf(source, item);
        QCOMPARE(entry.name, item);
        await(pull ? transfers->pullToComputer({entry}) : transfers->pushToDevice({entry}));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        for (const auto &[name, time] : kTimedTree) {
            if (name != item && !name.startsWith(item + "/")) continue;
            QVERIFY2(QFileInfo::exists(into + "/" + name), qPrintable(name));
            QVERIFY2(timeOf(into + "/" + name) == time,
                     qPrintable(name + ": " + timeOf(into + "/" + name).toString(Qt::ISODate) +
                                " instead of " + time.toString(Qt::ISODate)));
        }
    }
};

VELOMERE_TEST_MAIN(TestE2eBatch)
#include "test_e2e_batch.moc"
