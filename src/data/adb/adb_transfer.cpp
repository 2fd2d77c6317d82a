// Copies between the computer and the phone with adb push and pull, run through plain pipes
// (adb then spends nothing on drawing progress) and measured from outside while they run: a
// pull by what has arrived on the computer, a push by what adb has read of the computer's files.
#include <QCoroProcess>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/adb/transfer_line.h"

namespace velomere {

namespace {

// A phone command line stays well below what the oldest adb daemons accept in one request.
constexpr qsizetype kMaxCommandBytes = 4000;
// How often a running copy is measured and reported: five times a second, so that a bar
// moves smoothly while the measuring stays a small share of the work.
constexpr int kReportIntervalMs = 200;
// adb says little through a pipe (a summary, or its error); more than this is not kept.
constexpr qsizetype kMaxOutputBytes = 64 * 1024;
// The exit code of the placing line when the target is taken (EEXIST).
constexpr int kTargetExistsCode = 17;

// What a copy has moved so far; negative where it cannot be told.
struct Reading {
    qint64 bytes = -1;
    qint64 items = -1;
};

// What the copy moves in all; negative where it is not known. Shared between the copy and
// whoever learns the totals while it already runs (a pull's question to the phone).
struct Totals {
    qint64 bytes = -1;
    qint64 items = -1;
    // Whether the totals are settled (known, or known to be unknown): measured reports wait
    // for that, since a report without its total cannot say how far the copy is.
    bool settled = true;
    // A pull's files on the phone by their path below the item, once the phone told them.
    std::shared_ptr<const PhoneSizes> sizes;
};

// Measures the copy that the adb child `pid` is making.
using Meter = std::function<QCoro::Task<Reading>(qint64 pid)>;

// Whether adb's push creates this folder: only when it holds something adb copies (a file, a
// link, or a folder that does in turn).
bool holdsNothingCopied(const QString &folder) {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    return std::none_of(entries.begin(), entries.end(), [](const QFileInfo &entry) {
        return entry.isSymLink() || entry.isFile() || entry.isDir();
    });
}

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
            const QString word = AdbService::q(folders[next]);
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

// The files of a pull that earlier measurings found whole, by their path below the item:
// they are counted again without being looked at, so that measuring a folder of thousands
// of files five times a second costs a listing of its folders, not a look at every file.
// Used by one measuring at a time.
using WholeFiles = QHash<QString, qint64>;

// The bytes below `target` (a file, or a folder being filled) and, when the phone's sizes are
// known, how many of its files are there whole. Runs off the event loop.
Reading arrivedAt(const QString &target, const std::shared_ptr<const PhoneSizes> &sizes,
                  WholeFiles &whole) {
    const QFileInfo item(target);
    if (!item.exists()) return {0, sizes ? 0 : -1};
    if (!item.isDir()) {
        const qint64 size = item.size();
        return {size, -1};
    }
    Reading reading{0, sizes ? 0 : -1};
    const qsizetype rootLength = QDir(target).absolutePath().size() + 1;
    QDirIterator it(QDir(target).absolutePath(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(rootLength);
        if (const auto seen = whole.constFind(relative); seen != whole.cend()) {
            reading.bytes += seen.value();
            ++reading.items;
            continue;
        }
        const qint64 size = it.fileInfo().size();
        reading.bytes += size;
        if (!sizes) continue;
        const auto known = sizes->files.constFind(relative);
        if (known != sizes->files.cend() && known.value() == size) {
            ++reading.items;
            whole.insert(relative, size);
        }
    }
    return reading;
}

// The bytes below `target` and, for a folder, how many files it holds: the figures of a pull
// whose phone never told its sizes. Runs off the event loop.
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

QCoro::Task<Reading> measurePull(QString target, std::shared_ptr<const PhoneSizes> sizes,
                                 std::shared_ptr<WholeFiles> whole) {
    auto measure = [target, sizes, whole] { return arrivedAt(target, sizes, *whole); };
    co_return co_await runInBackground(std::move(measure));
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

void walkLikeAdb(const QString &folder, LocalTree &tree) {
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList subfolders;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            subfolders.append(entry.filePath());
            continue;
        }
        // A link inside the folder goes over as a link: adb reads none of its target's bytes.
        if (!entry.isSymLink()) tree.bytes += entry.size();
        tree.ends.push_back(tree.bytes);
    }
    for (const QString &subfolder : subfolders) walkLikeAdb(subfolder, tree);
}

LocalTree localTreeOf(const QString &computerPath) {
    LocalTree tree;
    const QFileInfo item(computerPath);
    if (!item.isDir()) {
        tree.bytes = std::max<qint64>(0, item.size());
        return tree;
    }
    tree.isDir = true;
    walkLikeAdb(computerPath, tree);
    return tree;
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
};

QCoro::Task<> learnPushPlan(QString computerPath, QString part, std::shared_ptr<PushPlan> plan,
                            std::shared_ptr<Totals> totals) {
    try {
        auto walk = [computerPath, part] {
            return std::make_pair(localTreeOf(computerPath),
                                  AdbService::emptyFoldersOf(computerPath, part));
        };
        auto [tree, empty] = co_await runInBackground(std::move(walk));
        totals->bytes = tree.bytes;
        totals->items = tree.isDir ? qint64(tree.ends.size()) : -1;
        plan->tree = std::make_shared<const LocalTree>(std::move(tree));
        plan->emptyFolders = std::move(empty);
    } catch (const std::exception &) {
    }
    totals->settled = true;
}

// --- the adb child ---

QString sizeText(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// The report for the figures measured so far.
TransferProgress reportOf(qint64 bytes, qint64 items, const Totals &totals) {
    TransferProgress report;
    report.bytesDone = bytes;
    report.bytesTotal = bytes >= 0 ? totals.bytes : -1;
    report.itemsDone = items;
    report.itemsTotal = items >= 0 ? totals.items : -1;
    if (bytes >= 0 && totals.bytes > 0) report.fraction = double(bytes) / double(totals.bytes);
    if (bytes >= 0) {
        report.message =
            totals.bytes >= 0
                ? QStringLiteral("%1 of %2").arg(sizeText(bytes), sizeText(totals.bytes))
                : sizeText(bytes);
    }
    if (items >= 0 && totals.items >= 0) {
        const QString files = QStringLiteral("%1 of %2 files").arg(items).arg(totals.items);
        report.message =
            report.message.isEmpty() ? files : report.message + QStringLiteral(", ") + files;
    }
    return report;
}

// Runs adb with `arguments` and reports what `meter` measures every kReportIntervalMs while
// it copies, then the lines adb printed (carrying the last figures). Ends when adb exits with
// 0; otherwise fails with adb's reason. `hidden` is replaced by `shown` in what adb says (the
// name a copy travels under is not the user's business).
QCoro::AsyncGenerator<TransferProgress> runMetered(QString program, QStringList arguments,
                                                   std::shared_ptr<const Totals> totals,
                                                   Meter meter, std::stop_token stop,
                                                   QString hidden = {}, QString shown = {}) {
    throwIfStopped(stop);
    // Should the reader drop the sequence, the child runs on to its end unwatched and goes
    // then; the connections below end with `watcher`.
    struct Child {
        QProcess *process = new QProcess;
        ~Child() {
            if (process->state() == QProcess::NotRunning) {
                delete process;
                return;
            }
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
    } child;
    QProcess *process = child.process;
    QObject watcher;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    platform::giveOwnProcessGroup(*process);
    QByteArray output;
    const auto keep = [&output](const QByteArray &bytes) {
        output += bytes;
        if (output.size() > kMaxOutputBytes) output.remove(0, output.size() - kMaxOutputBytes);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, &watcher,
                     [&] { keep(process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, &watcher,
                     [&] { keep(process->readAllStandardError()); });
    Latch startDecided;
    QObject::connect(process, &QProcess::started, &startDecided, &Latch::open);
    QObject::connect(process, &QProcess::errorOccurred, &startDecided,
                     [&](QProcess::ProcessError) { startDecided.open(); });
    process->start();
    co_await startDecided.wait();
    if (process->error() == QProcess::FailedToStart && process->state() == QProcess::NotRunning)
        throw ProcessStartException(program, process->errorString());
    // Killed from the event loop, never inside the call that requested the stop.
    const std::stop_callback onStop(stop, [running = QPointer<QProcess>(process)] {
        QMetaObject::invokeMethod(
            running.data(),
            [running] {
                if (running) platform::killProcessTree(*running);
            },
            Qt::QueuedConnection);
    });

    // The figures only ever rise: a reading below an earlier one (a file rewritten by adb's
    // retry, say) is shown as the earlier one.
    qint64 bytes = -1;
    qint64 items = -1;
    // The interval runs from one measuring to the next, so that the time a measuring takes
    // (a large folder's walk) does not stretch it.
    QElapsedTimer sinceMeasured;
    sinceMeasured.start();
    for (;;) {
        const int wait = int(std::max<qint64>(1, kReportIntervalMs - sinceMeasured.elapsed()));
        const bool finished = co_await qCoro(*process).waitForFinished(wait);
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

    // What adb said: the reason, should the copy have failed.
    QString said;
    QString text = QString::fromUtf8(output);
    if (!hidden.isEmpty()) text.replace(hidden, shown);
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (said.isEmpty() || !said.contains(QLatin1String("error")) ||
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
    if (exitCode != 0) throw AdbException(AdbService::failureReason(said, exitCode));
}

// The report that ends a copy that succeeded, with the figures it moved in all.
TransferProgress doneReport(qint64 bytes, qint64 items) {
    TransferProgress done = TransferProgress::kDone;
    done.bytesDone = done.bytesTotal = bytes;
    done.itemsDone = done.itemsTotal = items;
    return done;
}

// The sizes of the files of the phone item `phonePath`, asked in one shell line; none when
// the phone cannot tell them all (a folder that is partly unreadable, an older shell).
QCoro::Task<std::optional<PhoneSizes>> phoneSizesOf(QString program, QString serial,
                                                    QString phonePath, std::stop_token stop) {
    // -H: the item itself is followed when it is a link (as adb pull does); links below it
    // are left out, being no files.
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("find"),
                                QStringLiteral("-H"),    AdbService::q(phonePath),
                                QStringLiteral("-type"), QStringLiteral("f"),
                                QStringLiteral("-exec"), QStringLiteral("stat"),
                                QStringLiteral("-c"),    AdbService::q(QStringLiteral("%s %n")),
                                QStringLiteral("{}"),    QStringLiteral("+")};
    const ProcessResult result = co_await runProcess(program, arguments, -1, stop);
    if (result.exitCode != 0) co_return std::nullopt;
    auto parse = [output = result.standardOutput, phonePath] {
        return parsePhoneSizes(output, phonePath);
    };
    co_return co_await runInBackground(std::move(parse));
}

// A name beside `target` for the copy to travel under: short, hidden, and unlikely to be
// taken.
QString partNameBeside(const QString &target) {
    QString base = target;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    const quint32 tag = QRandomGenerator::global()->generate();
    return base.left(slash + 1) + QStringLiteral(".velomere-part-") +
           QStringLiteral("%1").arg(tag, 8, 16, QLatin1Char('0'));
}

// Moves the pushed copy to its name, refusing a name that is taken meanwhile.
QCoro::Task<> placeCopy(QString program, QString serial, QString part, QString target) {
    const ProcessResult result =
        co_await runProcess(program, AdbService::noReplaceMoveArguments(serial, part, target));
    if (result.exitCode == kTargetExistsCode)
        throw AdbException(
            QStringLiteral("\"%1\" already exists on the phone; the copy was not put in its place")
                .arg(target));
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("mv failed: ") + result.errText().trimmed());
}

// Removes what a push that did not succeed left under its travelling name. Whatever stopped
// the push may stop this too (a phone gone): that failure is not the one to report.
QCoro::Task<> removeQuietly(QString program, QString serial, QString part) {
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("rm"),
                                QStringLiteral("-rf"),   AdbService::q(part)};
    try {
        co_await runProcess(program, arguments, AdbService::kQueryTimeoutMs);
    } catch (const std::exception &) {
    }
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
            totals->sizes = std::make_shared<const PhoneSizes>(std::move(*asked));
        }
    } catch (const std::exception &) {
    }
    totals->settled = true;
}

QCoro::AsyncGenerator<TransferProgress> pullVia(QString program, QString serial, QString phonePath,
                                                QString target, std::stop_token stop) {
    throwIfStopped(stop);
    // The question for the sizes runs beside the copy (a large folder takes the phone a
    // moment to sum up), so that the copy never waits for it; reports start once it answered.
    auto totals = std::make_shared<Totals>();
    totals->settled = false;
    // The question ends with the copy's stop, or once the copy is over without its answer.
    std::stop_source asking;
    const std::stop_callback passOn(stop, [&asking] { asking.request_stop(); });
    QCoro::Task<> learning = learnSizes(program, serial, phonePath, totals, asking.get_token());
    auto whole = std::make_shared<WholeFiles>();
    Meter meter = [target, totals, whole](qint64) {
        return measurePull(target, totals->sizes, whole);
    };
    std::exception_ptr failure;
    try {
        // "-a" keeps the phone's modification times.
        auto copying = runMetered(program,
                                  {QStringLiteral("-s"), serial, QStringLiteral("pull"),
                                   QStringLiteral("-a"), phonePath, target},
                                  totals, meter, stop);
        QCORO_FOREACH(TransferProgress report, copying) {
            co_yield report;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A copy that ended before the phone had summed up its sizes does not wait for the sum:
    // what arrived is counted instead. Never left running: it writes into the totals.
    if (!totals->settled) asking.request_stop();
    co_await std::move(learning);
    if (failure) std::rethrow_exception(failure);
    // The phone's totals are what arrived (adb said so); only without them is the copy
    // measured once more.
    qint64 bytes = totals->bytes;
    qint64 items = totals->items;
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
    // The copy travels under a name of its own and takes its real name only once it is whole,
    // so that no broken copy ever stands under the real name.
    const QString part = partNameBeside(target);
    // The walk of the computer's item runs beside the copy, which never waits for it; reports
    // start once it is done.
    auto totals = std::make_shared<Totals>();
    totals->settled = false;
    auto plan = std::make_shared<PushPlan>();
    QCoro::Task<> learning = learnPushPlan(computerPath, part, plan, totals);
    bool learnt = false;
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
        throwIfStopped(stop);
        co_await placeCopy(program, serial, part, target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Never left running: it writes into the plan and the totals.
        if (!learnt) co_await std::move(learning);
        co_await removeQuietly(program, serial, part);
        std::rethrow_exception(failure);
    }
    TransferProgress done = doneReport(totals->bytes, totals->items);
    co_yield done;
}

}  // namespace

QStringList AdbService::emptyFoldersOf(const QString &computerPath, const QString &target) {
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(computerPath));
    if (QFileInfo(root).fileName().isEmpty() || !QFileInfo(root).isDir()) return {};
    QString base = target;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);

    // adb follows the pushed folder itself but copies links inside it as links.
    QStringList folders;
    if (holdsNothingCopied(root)) folders.append(base);
    const QDir rootDir(root);
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QFileInfo(folder).isSymLink() || !holdsNothingCopied(folder)) continue;
        folders.append(base + QLatin1Char('/') + rootDir.relativeFilePath(folder));
    }
    folders.sort();
    return folders;
}

QCoro::AsyncGenerator<TransferProgress> AdbService::pull(QString serial, QString phonePath,
                                                         QString target, std::stop_token stop) {
    return pullVia(m_adbPath, std::move(serial), std::move(phonePath), std::move(target),
                   std::move(stop));
}

QCoro::AsyncGenerator<TransferProgress> AdbService::push(QString serial, QString computerPath,
                                                         QString target, std::stop_token stop) {
    return pushVia(m_adbPath, std::move(serial), std::move(computerPath), std::move(target),
                   std::move(stop));
}

QString AdbService::failureReason(const QString &said, int exitCode) {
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
