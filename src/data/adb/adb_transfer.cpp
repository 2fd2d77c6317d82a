// Copies between the computer and the phone with adb push and pull, run through plain pipes
// (adb then spends nothing on drawing progress) and measured from outside while they run: a
// pull by what has arrived on the computer (a folder's bytes by what adb has written into it),
// a push by what adb has read of the computer's files.
#include <QCoroProcess>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"
#include "core/replacing_file.h"
#include "data/adb/adb_service.h"
#include "data/adb/adb_stream.h"
#include "data/adb/copy_parts.h"
#include "data/adb/folder_times.h"
#include "data/adb/push_parts.h"
#include "data/adb/transfer_line.h"
#include "data/fs/local_fs_service.h"
#include "data/fs/native_path.h"

namespace velomere {

namespace {

using namespace adbcopy;

// A phone command line stays well below what the oldest adb daemons accept in one request.
constexpr qsizetype kMaxCommandBytes = 4000;

// What a copy has moved so far; negative where it cannot be told.
struct Reading {
    qint64 bytes = -1;
    qint64 items = -1;
};

// Measures the copy that the adb child `pid` is making.
using Meter = std::function<QCoro::Task<Reading>(qint64 pid)>;

// Creates the pushed item's empty folders `folders` on the phone, several to a command line.
QCoro::Task<> makeEmptyFolders(QString program, QString serial, QStringList folders,
                               std::stop_token stop) {
    const QStringList head{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                           QStringLiteral("mkdir"), QStringLiteral("-p")};
    qsizetype next = 0;
    while (next < folders.size()) {
        QStringList arguments = head;
        qsizetype bytes = 0;
        while (next < folders.size()) {
            const QString word = AdbRunner::q(folders[next]);
            const qsizetype size = word.toUtf8().size() + 1;
            if (arguments.size() > head.size() && bytes + size > kMaxCommandBytes) break;
            arguments.append(word);
            bytes += size;
            ++next;
        }
        const ProcessResult result = co_await runProcess(program, arguments, -1, stop);
        if (result.exitCode != 0)
            throw AdbException(QStringLiteral("mkdir failed: ") + result.errText().trimmed());
    }
}

// --- pull: what has arrived on the computer ---

// The files standing below a folder, told by the folders' entries alone: no file is looked at,
// so that counting thousands of them costs a listing of their folders.
struct FileCount {
    qint64 files = 0;
    qint64 folders = 0;
    qint64 nameBytes = 0;  // of the paths below the folder, files and folders alike
};

FileCount filesBelow(const QString &folder) {
    namespace fs = std::filesystem;
    const fs::path root = toNativePath(folder);
    const size_t rootLength = root.native().size() + 1;
    std::error_code error;
    FileCount count;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            ++count.files;
        else if (it->is_directory(typeError))
            ++count.folders;
        else
            continue;
        count.nameBytes += qint64(it->path().native().size() - rootLength);
    }
    return count;
}

// The bytes below `target` and, for a folder, how many files it holds, each file looked at:
// the figures of a pull whose phone never told its sizes, once the copy is over. Runs off the
// event loop.
Reading arrivedFiles(const QString &target) {
    const QFileInfo item(target);
    if (!item.isDir()) return {item.exists() ? item.size() : 0, -1};
    Reading reading{0, 0};
    QDirIterator it(item.absoluteFilePath(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        reading.bytes += it.fileInfo().size();
        ++reading.items;
    }
    return reading;
}

// What the measurings of one folder pull keep between them. Used by one measuring at a time.
struct PullWalk {
    // What adb writes besides the files: a request for each file it fetches and each folder
    // it lists, made of a header and the phone path (the pulled folder's path, "/", the path
    // below it), and a few requests of its own at the start. The headers are taken at their
    // largest (16 bytes, as newer adb sends them), so that the bytes shown stay at or below
    // what arrived.
    qint64 requestBytes = 16;
    FileCount last;
    // The count is taken again only once the time since the last one is twenty times what
    // that one took, so that a folder of many thousand files is counted less often than five
    // times a second, and never costs the copy more than a twentieth of a core.
    QElapsedTimer sinceCounted;
    qint64 countTookNs = 0;
};

// What adb writes at the start of a pull besides its requests for files and folders: at most
// this much (the question for the pulled item's kind, the line it may print).
constexpr qint64 kStartRequestBytes = 256;

// What stands at a pull's target while it runs.
enum class Arrived { Nothing, File, Folder };

struct PullReading {
    Reading reading;
    Arrived arrived = Arrived::Nothing;
};

// What the running pull by the adb child `pid` has brought to `target` (a file, or a folder
// being filled). A file's size is looked at. For a folder, the bytes are those adb has written
// so far less its requests, and the files whole are those standing there but the one that adb
// writes now: it fills one file at a time. Runs off the event loop.
PullReading arrivedAt(qint64 pid, const QString &target, PullWalk &walk) {
    const QFileInfo item(target);
    if (!item.exists()) return {{0, -1}, Arrived::Nothing};
    if (!item.isDir()) return {{item.size(), -1}, Arrived::File};
    const std::optional<qint64> written = platform::processBytesWritten(pid);
    // adb asks for the folder's listing before anything of it stands here: a count of nothing
    // written is no count (Wine answers zeros for every running process). Where the system
    // keeps no count, each file is looked at.
    if (!written || *written == 0) {
        Reading reading = arrivedFiles(target);
        reading.items = std::max<qint64>(0, reading.items - 1);
        return {reading, Arrived::Folder};
    }
    if (!walk.sinceCounted.isValid() || walk.sinceCounted.nsecsElapsed() >= 20 * walk.countTookNs) {
        walk.sinceCounted.start();
        walk.last = filesBelow(target);
        walk.countTookNs = walk.sinceCounted.nsecsElapsed();
    }
    const qint64 requests = (walk.last.files + walk.last.folders + 1) * walk.requestBytes +
                            walk.last.nameBytes + kStartRequestBytes;
    return {{std::max<qint64>(0, *written - requests), std::max<qint64>(0, walk.last.files - 1)},
            Arrived::Folder};
}

// --- push: what adb has read of the computer's files ---

// The item a push sends: its bytes and, for a folder, where each file ends in the stream of
// bytes adb reads, in the order adb walks the folder (each folder's files and links in the
// order the system lists them, then its subfolders likewise).
struct LocalTree {
    bool isDir = false;
    qint64 bytes = 0;
    std::vector<qint64> ends;
};

// One walk of a pushed item: the tree its reports are measured against, and the folders that
// adb leaves out because they hold nothing to copy (phone paths below the item's travelling
// name, sorted). Each entry's kind comes from its folder's listing; only files are looked at,
// for their sizes.
struct PushWalk {
    LocalTree tree;
    QStringList emptyFolders;
    // Every folder of the item (phone paths, as above) and its time: adb gives the folders it
    // makes times of their own.
    QList<folder_times::FolderTime> folderTimes;
};

void walkLikeAdb(const std::filesystem::path &folder, const QString &phoneFolder, PushWalk &walk) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!phoneFolder.isEmpty()) {
        const QDateTime modified = QFileInfo(fromNativePath(folder)).lastModified();
        if (modified.isValid()) walk.folderTimes.append({phoneFolder, modified.toSecsSinceEpoch()});
    }
    std::vector<fs::path> subfolders;
    bool holdsCopied = false;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (fs::is_directory(status)) {
            subfolders.push_back(it->path());
            holdsCopied = true;
            continue;
        }
        // A link inside the folder goes over as a link: adb reads none of its target's bytes.
        if (fs::is_symlink(status)) {
            holdsCopied = true;
        } else {
            holdsCopied = holdsCopied || fs::is_regular_file(status);
            std::error_code sizeError;
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError) walk.tree.bytes += qint64(size);
        }
        walk.tree.ends.push_back(walk.tree.bytes);
    }
    if (!holdsCopied && !phoneFolder.isEmpty()) walk.emptyFolders.append(phoneFolder);
    for (const fs::path &subfolder : subfolders) {
        const QString below = phoneFolder.isEmpty() ? QString()
                                                    : phoneFolder + QLatin1Char('/') +
                                                          fromNativePath(subfolder.filename());
        walkLikeAdb(subfolder, below, walk);
    }
}

// `target` is the phone path the item is pushed to.
PushWalk pushWalkOf(const QString &computerPath, const QString &target) {
    PushWalk walk;
    const QFileInfo item(computerPath);
    if (!item.isDir()) {
        walk.tree.bytes = std::max<qint64>(0, item.size());
        return walk;
    }
    walk.tree.isDir = true;
    QString base = target;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    // A root of a drive has no name for adb to make: nothing is made for it.
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(computerPath));
    if (QFileInfo(root).fileName().isEmpty()) base.clear();
    // adb follows the pushed folder itself but copies links inside it as links.
    walkLikeAdb(toNativePath(computerPath), base, walk);
    walk.emptyFolders.sort();
    return walk;
}

Reading readByAdb(qint64 pid, const std::shared_ptr<const LocalTree> &tree) {
    // Besides the files, adb reads a little of its own (its libraries' headers, its server's
    // answers): a few KiB that are counted too, and never reported past the total.
    if (!tree) return {};
    const std::optional<qint64> read = platform::processBytesRead(pid);
    if (!read) return {};
    Reading reading{std::min(*read, tree->bytes), -1};
    if (tree->isDir)
        reading.items = std::upper_bound(tree->ends.begin(), tree->ends.end(), reading.bytes) -
                        tree->ends.begin();
    return reading;
}

QCoro::Task<Reading> measurePush(qint64 pid, std::shared_ptr<const LocalTree> tree) {
    co_return readByAdb(pid, tree);
}

// What a push sends, learnt off the event loop while the copy already runs (a folder of
// thousands of files takes a moment to walk): the tree its reports are measured against, and
// the empty folders that adb does not create.
struct PushPlan {
    std::shared_ptr<const LocalTree> tree;
    QStringList emptyFolders;
    QList<folder_times::FolderTime> folderTimes;
};

QCoro::Task<> learnPushPlan(QString computerPath, QString part, std::shared_ptr<PushPlan> plan,
                            std::shared_ptr<Totals> totals) {
    try {
        auto walking = [computerPath, part] { return pushWalkOf(computerPath, part); };
        PushWalk walk = co_await runInBackground(std::move(walking));
        totals->bytes = walk.tree.bytes;
        totals->items = walk.tree.isDir ? qint64(walk.tree.ends.size()) : -1;
        plan->tree = std::make_shared<const LocalTree>(std::move(walk.tree));
        plan->emptyFolders = std::move(walk.emptyFolders);
        plan->folderTimes = std::move(walk.folderTimes);
    } catch (const std::exception &) {
    }
    totals->settled = true;
}

// --- the adb child ---

// Runs adb with `arguments` and reports what `meter` measures every kReportEveryMs while
// it copies, then the lines adb printed (carrying the last figures). Ends when adb exits with
// 0; otherwise fails with adb's reason. `hidden` is replaced by `shown` in what adb says (the
// name a copy travels under is not the user's business).
QCoro::AsyncGenerator<TransferProgress> runMetered(QString program, QStringList arguments,
                                                   std::shared_ptr<const Totals> totals,
                                                   Meter meter, std::stop_token stop,
                                                   QString hidden = {}, QString shown = {},
                                                   QString appendOutputTo = {}) {
    throwIfStopped(stop);
    // The connections below end with `watcher`.
    CopyChild child(program, arguments);
    QProcess *process = child.process;
    QObject watcher;
    process->setStandardInputFile(QProcess::nullDevice());
    // A copy that adb passes through its output (exec-out) writes straight into its file.
    if (!appendOutputTo.isEmpty())
        process->setStandardOutputFile(appendOutputTo, QIODevice::Append);
    QByteArray output;
    const auto keep = [&output](const QByteArray &bytes) {
        output += bytes;
        if (output.size() > kMaxOutputBytes) output.remove(0, output.size() - kMaxOutputBytes);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, &watcher,
                     [&] { keep(process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, &watcher,
                     [&] { keep(process->readAllStandardError()); });
    co_await startChild(process, program);
    // Opened when the child ends: the measuring below stops waiting for its next turn then.
    Latch exited;
    QObject::connect(process, &QProcess::finished, &exited, &Latch::open);
    if (process->state() == QProcess::NotRunning) exited.open();
    const std::stop_callback onStop(stop, killerOf(process));

    // The figures only ever rise: a reading below an earlier one (a file rewritten by adb's
    // retry, say) is shown as the earlier one.
    qint64 bytes = -1;
    qint64 items = -1;
    // The interval runs from one measuring to the next, so that the time a measuring takes
    // (a large folder's walk) does not stretch it.
    QElapsedTimer sinceMeasured;
    sinceMeasured.start();
    for (;;) {
        const int wait = int(std::max<qint64>(1, kReportEveryMs - sinceMeasured.elapsed()));
        auto due = nextReportDue(QPointer<Latch>(&exited), wait);
        const bool finished = co_await std::move(due);
        if (finished || process->state() == QProcess::NotRunning) break;
        sinceMeasured.restart();
        const qint64 pid = process->processId();
        QCoro::Task<Reading> measuring = meter(pid);
        const Reading reading = co_await std::move(measuring);
        if (process->state() == QProcess::NotRunning) break;
        bytes = reading.bytes < 0 ? -1 : std::max(bytes, reading.bytes);
        items = reading.items < 0 ? -1 : std::max(items, reading.items);
        if (totals->bytes >= 0 && bytes > totals->bytes) bytes = totals->bytes;
        if (totals->items >= 0 && items > totals->items) items = totals->items;
        if (!totals->settled) continue;
        TransferProgress report = reportOf(bytes, items, *totals);
        co_yield report;
    }
    keep(process->readAllStandardOutput());
    keep(process->readAllStandardError());

    // What adb said: the reason, should the copy have failed. A progress line is none: adb
    // leaves the last one behind when the copy breaks off with nothing else to say.
    QString said;
    QString progress;
    QString text = QString::fromUtf8(output);
    if (!hidden.isEmpty()) text.replace(hidden, shown);
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (isProgressLine(line))
            progress = line;
        else if (said.isEmpty() || !said.contains(QLatin1String("error")) ||
                 line.contains(QLatin1String("error")))
            said = line;
        // Yielded from a named value: GCC 12 destroys a temporary of a co_yield twice.
        TransferProgress report = reportOf(bytes, items, *totals);
        report.message = line;
        co_yield report;
    }
    throwIfStopped(stop);
    // Killed by someone else, adb has no last word: say what happened instead of a code.
    if (process->exitStatus() != QProcess::NormalExit && said.isEmpty())
        throw AdbException(QStringLiteral("adb stopped before the copy ended"));
    const int exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    if (exitCode == 0) co_return;
    // adb breaks off a copy whose stream ended with no word of its own but its progress.
    if (said.isEmpty() && !progress.isEmpty())
        throw AdbException(AdbTransfers::kConnectionLost, progress);
    throw AdbTransfers::copyFailure(AdbTransfers::failureReason(said, exitCode));
}

// The sizes of the files of the phone item `phonePath`, asked in one shell line; none when
// the phone cannot tell them all (a folder that is partly unreadable, an older shell).
QCoro::Task<std::optional<PhoneSizes>> phoneSizesOf(QString program, QString serial,
                                                    QString phonePath, std::stop_token stop) {
    // -H: the item itself is followed when it is a link (as adb pull does); links below it
    // are left out, being no files.
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("find"),
                                QStringLiteral("-H"),    AdbRunner::q(phonePath),
                                QStringLiteral("-type"), QStringLiteral("f"),
                                QStringLiteral("-exec"), QStringLiteral("stat"),
                                QStringLiteral("-c"),    AdbRunner::q(QStringLiteral("%s %n")),
                                QStringLiteral("{}"),    QStringLiteral("+")};
    const ProcessResult result = co_await runProcess(program, arguments, -1, stop);
    if (result.exitCode != 0) co_return std::nullopt;
    auto parse = [output = result.standardOutput, phonePath] {
        return parsePhoneSizes(output, phonePath);
    };
    co_return co_await runInBackground(std::move(parse));
}

// The shell line that will move a pushed copy to its name, started beside the copy and
// waiting for the go-ahead on its input: once the copy is whole, the move is one line on a
// connection already open, not a new adb client and shell. Once the copy fails it moves
// nothing; once the copy is stopped it removes the copy instead, at once.
struct Placing {
    Placing() = default;
    Placing(const Placing &) = delete;
    Placing &operator=(const Placing &) = delete;
    // A line neither given the go-ahead nor dropped (its push went away mid-way) is stopped:
    // its shell is killed rather than left waiting on its input for good.
    ~Placing() {
        if (line && !ended) cancel.request_stop();
    }

    std::shared_ptr<ProcessInput> goAhead = std::make_shared<ProcessInput>();
    std::stop_source cancel;
    std::optional<QCoro::Task<ProcessResult>> line;
    // Given the go-ahead, or dropped.
    bool ended = false;

    // With a `kept` name, the line also gives the copy that second name as soon as the copy
    // shows on the phone, so that what arrived stays there (a hard link) when the phone drops
    // the copy's own name as a broken push ends; once the copy is placed, that name goes.
    void start(const QString &program, const QString &serial, const QString &part,
               const QString &target, const QString &kept = {}) {
        QStringList arguments = AdbTransfers::noReplaceMoveArguments(serial, part, target, true);
        if (!kept.isEmpty()) {
            // Bounded: a copy that never shows (refused at once) is waited for 30 s at most.
            arguments.insert(
                3, QStringLiteral("( i=0 ; until [ -e %1 ] || [ $i -ge 600 ] ; do sleep 0.05 ; "
                                  "i=$((i+1)) ; done ; ln -f %1 %2 ) </dev/null >/dev/null 2>&1 &")
                       .arg(AdbRunner::q(part), AdbRunner::q(kept)));
            arguments += {QStringLiteral("&&"), QStringLiteral("rm"), QStringLiteral("-f"),
                          AdbRunner::q(kept)};
        }
        line.emplace(runProcess(program, arguments, -1, cancel.get_token(), goAhead));
    }
    // Ends the waiting line without a move; never left running.
    QCoro::Task<> drop() {
        ended = true;
        cancel.request_stop();
        try {
            co_await std::move(*line);
        } catch (const std::exception &) {
        }
    }
    // Ends the waiting line by removing the copy: its input ends without the go-ahead. Within
    // the bound of a question to the phone, or the line is killed; answers whether the copy
    // is gone. Never left running.
    QCoro::Task<bool> remove() {
        ended = true;
        goAhead->text.clear();
        goAhead->given.open();
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [this] { cancel.request_stop(); });
        limit.start(AdbRunner::kQueryTimeoutMs);
        try {
            const ProcessResult result = co_await std::move(*line);
            co_return result.exitCode == AdbTransfers::kRemovedCode;
        } catch (const std::exception &) {
        }
        co_return false;
    }
};

// Moves the pushed copy to its name through the waiting line, refusing a name that is taken
// meanwhile. A line that did neither (the phone closed it before the go-ahead, or the move
// failed) is run once more on its own, whose answer then counts.
// Outlives the wait: `placing` lies in the frame of the push that awaits this at once.
QCoro::Task<> placeCopy(QString program, QString serial, QString part, QString target,
                        Placing &placing) {
    placing.ended = true;
    placing.goAhead->text = QByteArrayLiteral("go\n");
    placing.goAhead->given.open();
    ProcessResult result = co_await std::move(*placing.line);
    if (result.exitCode != 0 && result.exitCode != kTargetExistsCode) {
        QCoro::Task<ProcessResult> again =
            runProcess(program, AdbTransfers::noReplaceMoveArguments(serial, part, target));
        result = co_await std::move(again);
    }
    if (result.exitCode == kTargetExistsCode) throw TargetTakenException(target);
    if (result.exitCode != 0)
        throw AdbTransfers::copyFailure(QStringLiteral("mv failed: ") + result.errText().trimmed());
}

// Asks the phone for the sizes of the pulled item's files and settles `totals` with them (or
// as unknown, whatever went wrong: the copy itself says what did).
QCoro::Task<> learnSizes(QString program, QString serial, QString phonePath,
                         std::shared_ptr<Totals> totals, std::stop_token stop) {
    try {
        std::optional<PhoneSizes> asked = co_await phoneSizesOf(program, serial, phonePath, stop);
        if (asked) {
            const bool isFile = asked->count() == 1 && asked->files.contains(QString());
            totals->bytes = asked->bytes;
            totals->items = isFile ? -1 : asked->count();
        }
    } catch (const std::exception &) {
    }
    totals->settled = true;
}

// A pull's question to the phone for its totals, which its measurings start once it is worth
// asking. The phone answers by walking the pulled item once more, as adb does to copy it: for a
// file that is one look, asked as soon as the file shows; for a folder of many small files it
// is a walk that costs the phone about a tenth of the copy's own work, and competes with it.
// A folder pull that is over within five seconds needs no time left: its bar shows the bytes,
// files and speed as they arrive, and it never pays for the walk. A longer one asks then and
// gains its share and time left for the rest of its way.
constexpr int kAskFolderTotalsAfterMs = 5000;

struct TotalsQuestion {
    QString program;
    QString serial;
    QString phonePath;
    std::shared_ptr<Totals> totals;
    std::stop_token stop;  // ends the question (with the copy, or once the copy is over)
    QElapsedTimer sinceCopyStarted;
    bool needed = true;  // not when the caller knew the size
    std::optional<QCoro::Task<>> asking;
};

QCoro::Task<Reading> measurePull(qint64 pid, QString target, std::shared_ptr<PullWalk> walk,
                                 std::shared_ptr<TotalsQuestion> question) {
    auto measure = [pid, target, walk] { return arrivedAt(pid, target, *walk); };
    const PullReading measured = co_await runInBackground(std::move(measure));
    const bool due = measured.arrived == Arrived::File ||
                     (measured.arrived == Arrived::Folder &&
                      question->sinceCopyStarted.elapsed() >= kAskFolderTotalsAfterMs);
    // Until the item shows, a report could tell neither its share nor what it moves: reports
    // wait for a file's size, and go on with what arrived for a folder.
    if (question->needed && measured.arrived != Arrived::File)
        question->totals->settled = measured.arrived == Arrived::Folder || question->asking;
    if (question->needed && !question->asking && due) {
        // A file's size comes at once: its reports wait for it, so that each carries its
        // share. A folder's reports go on meanwhile with what arrived.
        if (measured.arrived == Arrived::File) question->totals->settled = false;
        question->asking.emplace(learnSizes(question->program, question->serial,
                                            question->phonePath, question->totals, question->stop));
    }
    co_return measured.reading;
}

// The part a pull of the phone file `phonePath` to `target` keeps.
QString resumablePartOf(const QString &phonePath, const QString &target) {
    return pushParts::resumablePathBeside(QDir::fromNativeSeparators(target), phonePath);
}

// How many bytes of a file of `size` bytes a kept part at `part` holds; 0 (the part removed)
// where what stands there cannot be its beginning.
qint64 keptBytes(const QString &part, qint64 size) {
    const QFileInfo kept(part);
    if (!kept.exists() && !kept.isSymLink()) return 0;
    if (kept.isFile() && !kept.isSymLink() && kept.size() <= size) return kept.size();
    if (kept.isDir() && !kept.isSymLink())
        QDir(part).removeRecursively();
    else
        QFile::remove(part);
    return 0;
}

// Gives the file a pull writes at `pulled` its second name `part`, once it is there; whether
// it has it (not on a file system without such names: FAT).
bool linkPart(const QString &pulled, const QString &part) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(toNativePath(pulled), error)) return false;
    std::filesystem::create_hard_link(toNativePath(pulled), toNativePath(part), error);
    return !error || QFileInfo(part).isFile();
}

// How many of a kept part's last bytes are compared with the phone's before a pull goes on
// from it.
constexpr qint64 kKeptTailCheckBytes = 64 * 1024;

// Whether the kept part `part` (of `kept` bytes) still ends as the phone file does at that
// offset: a file that changed since the part was written must be copied from its start.
// Where the phone does not answer, nothing is known against the part: it fits.
QCoro::Task<bool> keptPartStillFits(QString program, QString serial, QString phonePath,
                                    QString part, qint64 kept, std::stop_token stop) {
    const qint64 length = std::min(kept, kKeptTailCheckBytes);
    QFile file(part);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kept - length)) co_return false;
    const QByteArray mine = file.read(length);
    file.close();
    const QString line = QStringLiteral("tail -c +%1 %2 2>/dev/null | head -c %3")
                             .arg(kept - length + 1)
                             .arg(AdbRunner::q(phonePath))
                             .arg(length);
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("exec-out"), line};
    auto asking = runProcess(program, arguments, -1, stop);
    const ProcessResult result = co_await std::move(asking);
    // A phone that cannot be asked now (gone, adb restarting) says nothing against the part:
    // the copy then fails in its own words, and the part stays for the next try.
    co_return result.exitCode != 0 || result.standardOutput == mine;
}

// Ends a pull that continued a kept part: the part must now be the whole file (`exec-out`
// tells no failure of its own), and it takes the phone file's time, which `tail` does not
// bring. A part that is not the whole file is removed: the phone's file changed meanwhile.
QCoro::Task<> finishResumed(QString program, QString serial, QString phonePath, QString part,
                            qint64 size, std::stop_token stop) {
    const qint64 arrived = QFileInfo(part).size();
    if (arrived != size) {
        QFile::remove(part);
        throw AdbException(QStringLiteral("the phone's file changed while it was copied "
                                          "(%1 bytes instead of %2); copy it again")
                               .arg(arrived)
                               .arg(size));
    }
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("stat"),
                                QStringLiteral("-c"),    QStringLiteral("%Y"),
                                AdbRunner::q(phonePath)};
    auto asking = runProcess(program, arguments, -1, stop);
    const ProcessResult result = co_await std::move(asking);
    bool number = false;
    const qint64 seconds = result.outText().trimmed().toLongLong(&number);
    if (result.exitCode == 0 && number)
        setModifiedTime(part, QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
}

// --- a push that goes on from the part the phone kept ---

// The bytes that the phone's kept part `kept` holds of the computer file `computerPath`: its
// size, once its last 64 KiB (asked in the same line) are found to be the file's bytes there.
// 0 where the part is gone, longer than the file or no beginning of it: the file then goes
// whole, and that copy's second name replaces the part.
// The phone may still be writing what reached it of the stopped push for a moment (the data
// already on its way): the size is taken once it stood still for a tenth of a second, within
// five seconds. A write that comes later still makes the resumed part too long, which its
// size check catches.
QCoro::Task<qint64> keptOnPhone(QString program, QString serial, QString computerPath, QString kept,
                                std::stop_token stop) {
    const QString word = AdbRunner::q(kept);
    const QString line = QStringLiteral(
                             "n=$(stat -c %s %1 2>/dev/null) || exit 1 ; i=0 ; sleep 0.1 ; "
                             "while m=$(stat -c %s %1 2>/dev/null) && [ \"$m\" != \"$n\" ] && "
                             "[ $i -lt 50 ] ; do n=$m ; i=$((i+1)) ; sleep 0.1 ; done ; echo $n ; "
                             "tail -c +$(( n > %2 ? n - %2 + 1 : 1 )) %1 2>/dev/null | head -c %2")
                             .arg(word)
                             .arg(kKeptTailCheckBytes);
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("exec-out"), line};
    auto asking = runProcess(program, arguments, -1, stop);
    const ProcessResult result = co_await std::move(asking);
    const QByteArray &out = result.standardOutput;
    const qsizetype end = out.indexOf('\n');
    bool number = false;
    const qint64 size = end > 0 ? out.left(end).trimmed().toLongLong(&number) : 0;
    if (result.exitCode != 0 || !number || size <= 0) co_return 0;
    QFile file(computerPath);
    const qint64 length = std::min(size, kKeptTailCheckBytes);
    if (size > file.size() || !file.open(QIODevice::ReadOnly) || !file.seek(size - length))
        co_return 0;
    co_return file.read(length) == out.mid(end + 1) ? size : 0;
}

// How much of the computer file a resumed push reads at a time.
constexpr qint64 kRestPieceBytes = 1024 * 1024;

QCoro::Task<QByteArray> readPiece(std::shared_ptr<QFile> file) {
    co_return file->read(kRestPieceBytes);
}

// The exit code of the resuming line when the part did not come out whole.
constexpr int kPartShortCode = 4;

// Writes the rest of the computer file `computerPath` from `offset` on to the phone's kept
// part `kept` and places it at `target`, all in one shell line whose input is that rest: the
// part is cut to `offset` and the rest appended (`tee -a`, which a phone's toybox has), then
// its size is checked and it takes the computer file's time and its place, never over an item
// that appeared there meanwhile. However it stops, what arrived stays in the part.
QCoro::AsyncGenerator<TransferProgress> pushRest(QString program, QString serial,
                                                 QString computerPath, QString kept, QString target,
                                                 qint64 offset, std::stop_token stop) {
    const QFileInfo item(computerPath);
    auto file = std::make_shared<QFile>(computerPath);
    if (!file->open(QIODevice::ReadOnly) || !file->seek(offset))
        throw FileSystemException(QStringLiteral("Cannot read"), computerPath);
    const QString word = AdbRunner::q(kept);
    const QString line = QStringLiteral(
                             "truncate -s %1 %2 && tee -a %2 >/dev/null && "
                             "[ \"$(stat -c %s %2)\" = %3 ] || exit %4 ; touch -m -d @%5 %2 ;")
                             .arg(offset)
                             .arg(word)
                             .arg(item.size())
                             .arg(kPartShortCode)
                             .arg(item.lastModified().toSecsSinceEpoch());
    QStringList arguments = AdbTransfers::noReplaceMoveArguments(serial, kept, target);
    arguments.insert(3, line);
    auto totals = std::make_shared<Totals>();
    totals->bytes = item.size();
    auto end = std::make_shared<adbstream::StreamEnd>();
    adbstream::Sink sink = [](QByteArray) -> QCoro::Task<> { co_return; };
    adbstream::Source source = [file] { return readPiece(file); };
    adbstream::Figures figures = [offset, totals](qint64 taken) {
        return reportOf(offset + taken, -1, *totals);
    };
    TransferProgress first = reportOf(offset, -1, *totals);
    co_yield first;
    auto copying = adbstream::runStreamed(program, arguments, sink, source, figures, end, stop);
    QCORO_FOREACH(TransferProgress report, copying) {
        co_yield report;
    }
    if (!end->normalExit) throw AdbException(QStringLiteral("adb stopped before the copy ended"));
    if (end->exitCode == kTargetExistsCode) throw TargetTakenException(target);
    if (end->exitCode == 0) co_return;
    QString said = QString::fromUtf8(end->errors).trimmed().replace(kept, target);
    if (said.isEmpty() && end->exitCode == kPartShortCode)
        said = QStringLiteral("the copy ended before all of it arrived");
    throw AdbTransfers::copyFailure(AdbTransfers::failureReason(said, end->exitCode));
}

QCoro::AsyncGenerator<TransferProgress> pullVia(QString program, QString serial, QString phonePath,
                                                QString target, std::stop_token stop,
                                                qint64 knownSize) {
    throwIfStopped(stop);
    // The copy arrives under a hidden name beside `target` and takes its own name only once
    // it is whole, so that no broken copy ever stands under the real name.
    // A file whose size is known keeps its part under a name made from its own and its
    // target's, however the copy stops: a later copy of it (a retry, Resume, the command line
    // run again) continues from the bytes already there.
    const bool resumable = knownSize >= 0;
    const QString part = resumable ? resumablePartOf(phonePath, target)
                                   : pushParts::pathBeside(QDir::fromNativeSeparators(target));
    qint64 offset = resumable ? keptBytes(part, knownSize) : 0;
    if (offset > 0) {
        // What was kept must still be the beginning of the file as it is now; else all of it
        // comes again.
        auto fitting = keptPartStillFits(program, serial, phonePath, part, offset, stop);
        if (!co_await std::move(fitting)) {
            QFile::remove(part);
            offset = 0;
        }
    }
    // adb removes the file of a pull that fails: a copy that is to be kept arrives under a
    // name of its own, and the part is a second name of that file (a hard link, made once
    // the file shows), which stays when adb removes its own.
    const QString pulledInto =
        resumable && offset == 0 ? pushParts::pathBeside(QDir::fromNativeSeparators(target)) : part;
    UnendedPull unended(pulledInto);
    unended.kept = resumable && pulledInto == part;
    auto totals = std::make_shared<Totals>();
    if (knownSize >= 0) totals->bytes = knownSize;
    // The question ends with the copy's stop, or once the copy is over without its answer.
    std::stop_source asking;
    const std::stop_callback passOn(stop, [&asking] { asking.request_stop(); });
    auto question = std::make_shared<TotalsQuestion>();
    question->program = program;
    question->serial = serial;
    question->phonePath = phonePath;
    question->totals = totals;
    question->stop = asking.get_token();
    question->sinceCopyStarted.start();
    question->needed = knownSize < 0;
    auto walk = std::make_shared<PullWalk>();
    QString folderPath = phonePath;
    while (folderPath.endsWith(QLatin1Char('/'))) folderPath.chop(1);
    walk->requestBytes = 16 + (folderPath + QLatin1Char('/')).toUtf8().size();
    auto linked = std::make_shared<bool>(pulledInto == part);
    Meter meter = [pulledInto, part, linked, walk, question](qint64 pid) {
        if (!*linked) *linked = linkPart(pulledInto, part);
        return measurePull(pid, pulledInto, walk, question);
    };
    std::exception_ptr failure;
    std::optional<PulledSummary> summary;
    try {
        if (offset == 0) {
            // "-a" keeps the phone's modification times.
            auto copying = runMetered(program,
                                      {QStringLiteral("-s"), serial, QStringLiteral("pull"),
                                       QStringLiteral("-a"), phonePath, pulledInto},
                                      totals, meter, stop, pulledInto, target);
            QCORO_FOREACH(TransferProgress report, copying) {
                if (std::optional<PulledSummary> said = parsePulledSummary(report.message))
                    summary = said;
                co_yield report;
            }
        } else if (offset < knownSize) {
            // The rest of the file from the byte after those kept, passed through untouched.
            // exec-out hands only its first word to the phone's shell as it is; the phone's
            // complaints must not land in the file.
            const QString line = QStringLiteral("tail -c +%1 %2 2>/dev/null")
                                     .arg(offset + 1)
                                     .arg(AdbRunner::q(phonePath));
            auto copying = runMetered(
                program, {QStringLiteral("-s"), serial, QStringLiteral("exec-out"), line}, totals,
                meter, stop, part, target, part);
            QCORO_FOREACH(TransferProgress report, copying) {
                co_yield report;
            }
        }
        if (offset > 0) {
            auto finishing = finishResumed(program, serial, phonePath, part, knownSize, stop);
            co_await std::move(finishing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A copy that ended before the phone had summed up its sizes does not wait for the sum:
    // what arrived is counted instead. Never left running: it writes into the totals.
    if (question->asking) {
        asking.request_stop();
        co_await std::move(*question->asking);
    }
    if (pulledInto != part) {
        // The pull's own name has done its work: what arrived goes on under the part's.
        if (!failure && QFileInfo(pulledInto).isFile()) {
            QFile::remove(part);
            std::error_code error;
            std::filesystem::rename(toNativePath(pulledInto), toNativePath(part), error);
            if (error)
                failure = std::make_exception_ptr(
                    FileSystemException(QStringLiteral("Cannot rename (%1)")
                                            .arg(QString::fromStdString(error.message())),
                                        pulledInto));
        }
        QFile::remove(pulledInto);
    }
    LocalFsService fs;
    if (!failure && QFileInfo(part).isDir()) {
        // adb keeps the files' times, not the folders': those come from the phone, before the
        // move to `target`, which keeps them.
        try {
            co_await folder_times::keepPulledFolderTimes(program, serial, phonePath, part, stop);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // What adb said it brought but did not (nothing came) is left to the caller's size check.
    if (!failure && (QFileInfo::exists(part) || QFileInfo(part).isSymLink())) {
        // Never over an item that appeared at `target` meanwhile.
        try {
            co_await fs.move(part, target);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // A file's part stays for the copy that continues it, unless it is no true beginning
        // of the file (finishResumed removed it then).
        if (!resumable || !QFileInfo(part).isFile() || QFileInfo(part).size() == 0) {
            try {
                co_await fs.remove(part);
            } catch (const std::exception &) {
                // The copy's own failure is the one to report.
            }
        }
        unended.ended = true;
        std::rethrow_exception(failure);
    }
    unended.ended = true;
    // adb's closing line tells what it copied; without it, the phone's totals are what
    // arrived (adb said so); only without those either is the copy measured once more, each
    // file looked at, which for thousands of files is a moment the copy would wait. A size the
    // caller knew is a listing's, which may be older than the copy: it does not count here.
    qint64 bytes = knownSize < 0 ? totals->bytes : -1;
    qint64 items = knownSize < 0 ? totals->items : -1;
    if (summary) {
        bytes = summary->bytes;
        if (QFileInfo(target).isDir()) items = summary->files;
    }
    if (bytes < 0) {
        auto count = [target] { return arrivedFiles(target); };
        const Reading arrived = co_await runInBackground(std::move(count));
        bytes = arrived.bytes;
        if (items < 0) items = arrived.items;
    }
    TransferProgress done = doneReport(bytes, items);
    co_yield done;
}

QCoro::AsyncGenerator<TransferProgress> pushVia(QString program, QString serial,
                                                QString computerPath, QString target,
                                                std::stop_token stop) {
    throwIfStopped(stop);
    // A large file keeps what arrived under a name made from its own and its target's, however
    // the copy stops, and a later push of it there writes only the rest.
    const QFileInfo source(computerPath);
    const bool resumable = source.isFile() && source.size() >= AdbTransfers::kResumablePushAtLeast;
    const QString kept = resumable ? AdbTransfers::pushPartOf(computerPath, target) : QString();
    if (resumable && pushParts::isKept(serial, kept)) {
        auto asking = keptOnPhone(program, serial, computerPath, kept, stop);
        const qint64 offset = co_await std::move(asking);
        if (offset > 0) {
            auto copying = pushRest(program, serial, computerPath, kept, target, offset, stop);
            QCORO_FOREACH(TransferProgress report, copying) {
                co_yield report;
            }
            pushParts::removed(kept);
            TransferProgress done = doneReport(source.size(), -1);
            co_yield done;
            co_return;
        }
    }
    if (resumable) pushParts::keep(serial, kept);
    // The copy travels under a name of its own and takes its real name only once it is whole,
    // so that no broken copy ever stands under the real name.
    const QString part = pushParts::pathBeside(target);
    NotedPart noted(serial, part);
    UnendedPush unended(program, serial, part);
    // The walk of the computer's item runs beside the copy, which never waits for it; reports
    // start once it is done.
    auto totals = std::make_shared<Totals>();
    totals->settled = false;
    auto plan = std::make_shared<PushPlan>();
    QCoro::Task<> learning = learnPushPlan(computerPath, part, plan, totals);
    bool learnt = false;
    // A stop leaves the line waiting: the copy's failure tells it to remove the copy.
    Placing placing;
    placing.start(program, serial, part, target, kept);
    bool placed = false;
    Meter meter = [plan](qint64 pid) { return measurePush(pid, plan->tree); };
    std::exception_ptr failure;
    try {
        auto copying = runMetered(
            program, {QStringLiteral("-s"), serial, QStringLiteral("push"), computerPath, part},
            totals, meter, stop, part, target);
        QCORO_FOREACH(TransferProgress report, copying) {
            co_yield report;
        }
        learnt = true;
        co_await std::move(learning);
        // adb pushes files only: a folder with nothing in it would not arrive, nor would the
        // empty folders inside a pushed one.
        if (!plan->emptyFolders.isEmpty())
            co_await makeEmptyFolders(program, serial, plan->emptyFolders, stop);
        // Last, once nothing more lands in them; the placing move keeps them.
        if (!plan->folderTimes.isEmpty())
            co_await folder_times::setPhoneFolderTimes(program, serial, plan->folderTimes, stop);
        throwIfStopped(stop);
        placed = true;
        co_await placeCopy(program, serial, part, target, placing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Quitting waits for the copy to be taken back, for as long as that may take: the line
        // and, should it not remove the copy, one question of its own.
        const CleanupHold hold(2 * AdbRunner::kQueryTimeoutMs + kKilledChildWaitMs);
        // Never left running: they write into the plan and the totals, and the line would
        // move the broken copy. A stopped copy is removed by the line waiting on the phone
        // already, which costs no new adb client (its child ended before); a failed one may
        // have lost the connection the line runs on, and is removed by a line of its own.
        if (!learnt) co_await std::move(learning);
        bool gone = false;
        if (!placed && stop.stop_requested())
            gone = co_await placing.remove();
        else if (!placed)
            co_await placing.drop();
        noted.gone = gone || co_await removeQuietly(program, serial, part);
        unended.ended = true;
        std::rethrow_exception(failure);
    }
    unended.ended = true;
    noted.gone = true;
    if (resumable) pushParts::removed(kept);
    TransferProgress done = doneReport(totals->bytes, totals->items);
    co_yield done;
}

}  // namespace

QStringList AdbTransfers::noReplaceMoveArguments(const QString &serial, const QString &from,
                                                 const QString &to, bool afterALine) {
    const QString target = AdbRunner::q(to);
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
    if (afterALine) {
        // An input that ends without a line (the copy stopped) removes the copy instead; the
        // line then answers kRemovedCode once it is gone.
        const QString part = AdbRunner::q(from);
        arguments += QStringLiteral("read line || rm -rf").split(QLatin1Char(' '));
        arguments += part;
        arguments += QStringLiteral("|| exit 1 ; [ -e").split(QLatin1Char(' '));
        arguments += part;
        arguments += QStringLiteral("] || [ -L").split(QLatin1Char(' '));
        arguments += part;
        arguments += QStringLiteral("] || exit %1 ;").arg(kRemovedCode).split(QLatin1Char(' '));
    }
    return arguments + QStringList{QStringLiteral("["),
                                   QStringLiteral("-e"),
                                   target,
                                   QStringLiteral("]"),
                                   QStringLiteral("||"),
                                   QStringLiteral("["),
                                   QStringLiteral("-L"),
                                   target,
                                   QStringLiteral("]"),
                                   QStringLiteral("&&"),
                                   QStringLiteral("exit"),
                                   QStringLiteral("17"),
                                   QStringLiteral("||"),
                                   QStringLiteral("mv"),
                                   AdbRunner::q(from),
                                   target};
}

QString AdbTransfers::pullPartOf(const QString &phonePath, const QString &target) {
    return resumablePartOf(phonePath, target);
}

QString AdbTransfers::pushPartOf(const QString &computerPath, const QString &target) {
    return pushParts::resumablePathBeside(target, QDir::fromNativeSeparators(computerPath));
}

bool AdbTransfers::keepsPushPart(const QString &serial, const QString &computerPath,
                                 const QString &target) {
    return pushParts::isKept(serial, pushPartOf(computerPath, target));
}

void AdbTransfers::dropPushPart(QString serial, QString computerPath, QString target) {
    startDetached(removeLeftPartAsJob(runner().adbPath(), std::move(serial),
                                      pushPartOf(computerPath, target)));
}

QCoro::Task<std::optional<PhoneSizes>> AdbFiles::filesBelow(QString serial, QString path,
                                                            std::stop_token stop) {
    try {
        auto asking = phoneSizesOf(runner().adbPath(), std::move(serial), std::move(path), stop);
        co_return co_await std::move(asking);
    } catch (const CancelledException &) {
        throw;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::AsyncGenerator<TransferProgress> AdbTransfers::pull(QString serial, QString phonePath,
                                                           QString target, std::stop_token stop,
                                                           qint64 knownSize) {
    return adbstream::pull(runner().adbPath(), std::move(serial), std::move(phonePath),
                           std::move(target), std::move(stop), knownSize, &pullVia);
}

QCoro::AsyncGenerator<TransferProgress> AdbTransfers::push(QString serial, QString computerPath,
                                                           QString target, std::stop_token stop) {
    return adbstream::push(runner().adbPath(), std::move(serial), std::move(computerPath),
                           std::move(target), std::move(stop), &pushVia);
}

namespace {

QCoro::Task<> removeLeftPartsVia(QString program, QString serial, QString hardwareId) {
    for (const QString &part : pushParts::leftOn(serial, hardwareId))
        co_await removeLeftPart(program, serial, part);
}

}  // namespace

QCoro::Task<> AdbTransfers::removeLeftParts(QString serial, QString hardwareId) {
    return removeLeftPartsVia(runner().adbPath(), std::move(serial), std::move(hardwareId));
}

const QString AdbTransfers::kConnectionLost =
    QStringLiteral("the connection to the phone was lost");

AdbException AdbTransfers::copyFailure(const QString &reason) {
    if (meansConnectionLost(reason)) return AdbException(kConnectionLost, reason);
    return AdbException(reason);
}

QString AdbTransfers::failureReason(const QString &said, int exitCode) {
    QString reason = said;
    for (const QLatin1String prefix : {QLatin1String("adb: error: "), QLatin1String("adb: ")}) {
        if (reason.startsWith(prefix)) {
            reason = reason.mid(prefix.size());
            break;
        }
    }
    if (reason.isEmpty()) return QStringLiteral("transfer exited with code %1").arg(exitCode);
    return reason;
}

}  // namespace velomere
