#include "data/adb/adb_stream.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/adb/copy_parts.h"
#include "data/adb/push_parts.h"
#include "data/adb/tar_files.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/fs/native_path.h"

namespace velomere::adbstream {

namespace {

using namespace adbcopy;

// What the phone's line prints after the archive: its tar's exit code.
const QString kStatusMark = QStringLiteral("velomere-tar-exit ");
// The exit code of a shell that finds no such command.
constexpr int kNotFoundCode = 127;
// How much of a push's archive is made at a time, and how much may wait in adb's input.
constexpr qint64 kPieceBytes = 512 * 1024;
constexpr qint64 kInFlightBytes = 4 * 1024 * 1024;
// A push below this size is measured by the names the phone's tar prints.
constexpr qint64 kNamedBelowBytes = 64 * 1024 * 1024;

// The stream cannot carry this item: the copy goes by the sync protocol instead.
struct StreamUnusable {};

}  // namespace

QCoro::AsyncGenerator<TransferProgress> runStreamed(QString program, QStringList arguments,
                                                    Sink sink, Source source, Figures figures,
                                                    std::shared_ptr<StreamEnd> end,
                                                    std::stop_token stop, ClosingWord closingWord) {
    throwIfStopped(stop);
    CopyChild child(program, arguments);
    QProcess *process = child.process;
    QObject watcher;
    if (!source) process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::readyReadStandardError, &watcher, [&] {
        end->errors += process->readAllStandardError();
        if (end->errors.size() > kMaxOutputBytes)
            end->errors.remove(0, end->errors.size() - kMaxOutputBytes);
    });
    co_await startChild(process, program);
    bool exited = process->state() == QProcess::NotRunning;
    QObject::connect(process, &QProcess::finished, &watcher, [&exited] { exited = true; });
    const std::stop_callback onStop(stop, killerOf(process));

    bool sourceDone = !source;
    bool inputClosed = !source;
    qint64 given = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    for (;;) {
        while (!sourceDone && process->state() == QProcess::Running &&
               process->bytesToWrite() < kInFlightBytes) {
            QCoro::Task<QByteArray> making = source();
            const QByteArray piece = co_await std::move(making);
            if (piece.isEmpty()) {
                sourceDone = true;
                break;
            }
            if (process->state() != QProcess::Running) break;
            process->write(piece);
            given += piece.size();
        }
        if (sourceDone && !inputClosed && process->state() == QProcess::Running) {
            const std::optional<QByteArray> word =
                closingWord ? closingWord() : std::optional<QByteArray>(QByteArray());
            if (word) {
                if (!word->isEmpty()) process->write(*word);
                process->closeWriteChannel();
                inputClosed = true;
            }
        }
        const QByteArray piece = process->readAllStandardOutput();
        if (!piece.isEmpty()) {
            QCoro::Task<> taking = sink(piece);
            co_await std::move(taking);
        }
        if (sinceReport.elapsed() >= kReportEveryMs) {
            sinceReport.restart();
            TransferProgress report = figures(given - process->bytesToWrite());
            co_yield report;
        }
        if (exited && process->bytesAvailable() == 0) break;
        if (!piece.isEmpty() || process->bytesAvailable() > 0) continue;
        if (!sourceDone && process->bytesToWrite() < kInFlightBytes &&
            process->state() == QProcess::Running)
            continue;
        // Nothing to do until adb writes, takes input or ends, or a report is due.
        Latch woke;
        QObject::connect(process, &QProcess::readyReadStandardOutput, &woke, &Latch::open);
        QObject::connect(process, &QProcess::bytesWritten, &woke, &Latch::open);
        QObject::connect(process, &QProcess::finished, &woke, &Latch::open);
        const int wait = int(std::max<qint64>(1, kReportEveryMs - sinceReport.elapsed()));
        auto due = nextReportDue(QPointer<Latch>(&woke), wait);
        co_await std::move(due);
    }
    end->errors += process->readAllStandardError();
    throwIfStopped(stop);
    end->normalExit = process->exitStatus() == QProcess::NormalExit;
    end->exitCode = end->normalExit ? process->exitCode() : -1;
}

namespace {

// The phone's tar exit code where `text` is the line's closing word.
std::optional<int> statusIn(const QByteArray &text) {
    static const QRegularExpression status(QRegularExpression::escape(kStatusMark) +
                                           QStringLiteral("(\\d+)\\s*$"));
    const QRegularExpressionMatch match = status.match(QString::fromUtf8(text));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

struct Unpacked {
    qint64 bytes = 0;
    qint64 files = 0;
};

// Unpacks one piece off the event loop; what the archive breaks is raised here.
QCoro::Task<> unpackPiece(std::shared_ptr<tar::Unpacker> unpacker,
                          std::shared_ptr<Unpacked> figures, QByteArray piece) {
    auto work = [unpacker, piece] {
        unpacker->feed(piece);
        return Unpacked{unpacker->bytes(), unpacker->files()};
    };
    const Unpacked now = co_await runInBackground(std::move(work));
    *figures = now;
}

QCoro::Task<> removeOnComputer(QString path) {
    auto removing = removeComputerPart(path);
    co_await removing;
}

QString folderWord(QString phonePath) {
    while (phonePath.size() > 1 && phonePath.endsWith(QLatin1Char('/'))) phonePath.chop(1);
    return AdbRunner::q(phonePath);
}

QCoro::AsyncGenerator<TransferProgress> pullStreamed(QString program, QString serial,
                                                     QString phonePath, QString target,
                                                     std::stop_token stop) {
    throwIfStopped(stop);
    const QString part = pushParts::pathBeside(QDir::fromNativeSeparators(target));
    UnendedPull unended(part);
    auto unpacker = std::make_shared<tar::Unpacker>(toNativePath(part));
    auto unpacked = std::make_shared<Unpacked>();
    // The folder's contents, with "." for the folder itself (its time); a folder that is a link
    // is followed, as adb pull follows it. tar's complaints would land among the archive's
    // bytes: the closing word says whether it did its work, and a copy it could not make goes
    // by the sync protocol, whose errors say why. A folder that holds a file past
    // kStreamFileAtMost goes that way too, at once (its closing word 1 before any archive):
    // adb's own protocol moves large files about twice as fast as a stream.
    const QString line =
        QStringLiteral(
            "if find %1/ -type f -size +%3k 2>/dev/null | grep -q .; then echo %2 1; "
            "else tar -C %1 -cf - . 2>/dev/null; echo %2$?; fi")
            .arg(folderWord(phonePath), kStatusMark, QString::number(kStreamFileAtMost / 1024));
    auto end = std::make_shared<StreamEnd>();
    Sink sink = [unpacker, unpacked](QByteArray piece) {
        return unpackPiece(unpacker, unpacked, std::move(piece));
    };
    auto totals = std::make_shared<Totals>();
    Figures figures = [unpacked, totals](qint64) {
        return reportOf(unpacked->bytes, unpacked->files, *totals);
    };
    std::exception_ptr failure;
    bool unusable = false;
    try {
        auto copying =
            runStreamed(program, {QStringLiteral("-s"), serial, QStringLiteral("exec-out"), line},
                        sink, {}, figures, end, stop);
        QCORO_FOREACH(TransferProgress report, copying) {
            co_yield report;
        }
        const tar::Reader &reader = unpacker->reader();
        const std::optional<int> status =
            statusIn(reader.ended() ? reader.trailer() : reader.unfinishedBlock());
        // Nothing at all came (an adb or a phone that cannot stream): adb's own copy says why.
        if ((status && (*status != 0 || !reader.ended())) ||
            (!status && reader.offset() == 0 && reader.unfinishedBlock().isEmpty())) {
            unusable = true;
        } else if (!status || !reader.ended()) {
            const QString said = QString::fromUtf8(end->errors).trimmed();
            if (end->exitCode != 0)
                throw AdbTransfers::copyFailure(AdbTransfers::failureReason(said, end->exitCode));
            throw AdbException(AdbTransfers::kConnectionLost, said);
        }
    } catch (const tar::FormatError &) {
        // A name the computer cannot hold, or an answer that is no archive.
        unusable = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !unusable) {
        try {
            auto finishing = [unpacker] { unpacker->finish(); };
            co_await runInBackground(std::move(finishing));
            LocalFsService fs;
            co_await fs.move(part, target);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure || unusable) {
        co_await removeOnComputer(part);
        unended.ended = true;
        if (failure) std::rethrow_exception(failure);
        throw StreamUnusable{};
    }
    unended.ended = true;
    TransferProgress done = doneReport(unpacked->bytes, unpacked->files);
    co_yield done;
}

// What a push's line prints: the names of what the phone has unpacked.
QCoro::Task<> countPrinted(std::shared_ptr<StreamEnd> end, QByteArray piece) {
    end->printed += piece.size();
    co_return;
}

QCoro::Task<QByteArray> nextPiece(std::shared_ptr<tar::Packer> packer) {
    auto work = [packer] { return packer->next(kPieceBytes); };
    co_return co_await runInBackground(std::move(work));
}

// The push's archive, its item named after the part it travels as.
QCoro::Task<std::shared_ptr<tar::Packer>> walked(QString computerPath, QString part) {
    auto work = [computerPath, part] {
        auto packer = std::make_shared<tar::Packer>(toNativePath(computerPath),
                                                    paths::posixBaseName(part).toUtf8());
        packer->walk();
        return packer;
    };
    co_return co_await runInBackground(std::move(work));
}

QCoro::AsyncGenerator<TransferProgress> pushStreamed(QString program, QString serial,
                                                     std::shared_ptr<tar::Packer> packer,
                                                     QString part, QString target,
                                                     std::stop_token stop) {
    throwIfStopped(stop);
    NotedPart noted(serial, part);
    UnendedPush unended(program, serial, part);
    auto totals = std::make_shared<Totals>();
    totals->bytes = packer->totalBytes();
    totals->items = packer->isFolder() ? packer->totalFiles() : -1;
    // The archive unpacks beside the target as the part (the folder it goes into made first,
    // as adb makes it), which then takes its name in the same line, unless the name is taken
    // meanwhile (17, nothing moved). A phone without tar says so (127) before anything is
    // made. Two of the phone's programs in all, whatever the item, and one test for anything
    // at the target (a shell whose tests are programs pays a few ms for each).
    // What adb has taken of the archive runs ahead of the phone by what the way between them
    // holds (a few MiB): the measure of a large copy. A smaller one counts the names the
    // phone's tar prints as it unpacks (-v), which cost a message each.
    const bool named = packer->totalBytes() < kNamedBelowBytes;
    const QString line = QStringLiteral(
                             "[ -d %1 ] || mkdir -p %1 || exit $?; "
                             "tar -C %1 -x%5f - || exit $?; "
                             "[ -e %2 -o -L %2 ] && exit %3 || mv %4 %2")
                             .arg(AdbRunner::q(paths::posixParent(part)), AdbRunner::q(target),
                                  QString::number(kTargetExistsCode), AdbRunner::q(part),
                                  named ? QStringLiteral("v") : QString());
    auto end = std::make_shared<StreamEnd>();
    Source source = [packer] { return nextPiece(packer); };
    Sink sink = [end](QByteArray piece) { return countPrinted(end, std::move(piece)); };
    const bool folder = packer->isFolder();
    Figures figures = [packer, totals, folder, end, named](qint64 taken) {
        const auto [bytes, files] = packer->doneAt(taken, named ? end->printed : -1);
        return reportOf(bytes, folder ? files : -1, *totals);
    };
    std::exception_ptr failure;
    bool unusable = false;
    try {
        auto copying =
            runStreamed(program, {QStringLiteral("-s"), serial, QStringLiteral("shell"), line},
                        sink, source, figures, end, stop);
        QCORO_FOREACH(TransferProgress report, copying) {
            co_yield report;
        }
        const QString said = QString::fromUtf8(end->errors).trimmed();
        if (end->exitCode == kNotFoundCode) {
            unusable = true;
        } else if (end->exitCode == kTargetExistsCode) {
            throw TargetTakenException(target);
        } else if (end->exitCode != 0) {
            QString reason = AdbTransfers::failureReason(said, end->exitCode);
            reason.replace(part, target);
            throw AdbTransfers::copyFailure(reason);
        }
    } catch (const tar::FormatError &error) {
        failure = std::make_exception_ptr(Exception(QString::fromStdString(error.what())));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || unusable) {
        // Quitting waits for the copy to be taken back, for as long as that may take. A phone
        // without tar made nothing.
        const CleanupHold hold(AdbRunner::kQueryTimeoutMs + kKilledChildWaitMs);
        noted.gone = unusable || co_await removeQuietly(program, serial, part);
        unended.ended = true;
        if (failure) std::rethrow_exception(failure);
        throw StreamUnusable{};
    }
    unended.ended = true;
    noted.gone = true;
    TransferProgress done = doneReport(totals->bytes, totals->items);
    co_yield done;
}

// --- Groups: several small items of one folder in one stream ---

// What one stream of a group carries at most: the bytes of its items, and the length of the
// phone's line that names them. Longer groups go as several streams one after the other.
constexpr qint64 kGroupBytesAtMost = 64 * 1024 * 1024;
constexpr qsizetype kGroupLineAtMost = 48 * 1024;
// What a group's push says once its archive is whole and the copy still wanted.
const QByteArray kGoAhead = QByteArrayLiteral("velomere-go");
// What a group's push prints before the sizes of its unpacked items ("SIZE NAME", each
// ended by a NUL), and before the paths of the items its move left.
const QByteArray kSizesMark = QByteArrayLiteral("velomere-sizes");
const QByteArray kLeftMark = QByteArrayLiteral("velomere-left");

using Group = QCoro::AsyncGenerator<GroupReport>;

struct Indexed {
    int index;
    GroupItem item;
};

GroupReport endOf(int index, GroupReport::Outcome outcome, qint64 size) {
    GroupReport report;
    report.item = index;
    report.outcome = outcome;
    if (outcome == GroupReport::Outcome::Placed) report.progress = doneReport(size, -1);
    return report;
}

// The items' figures, given the file bytes of the group's stream moved so far: each item
// whose figures moved since `open` (the first item not yet whole) gets a report.
struct GroupFigures {
    QList<qint64> before;  // each item's first byte in the stream
    QList<qint64> sizes;
    int open = 0;

    void add(qint64 size) {
        before.append(before.isEmpty() ? 0 : before.last() + sizes.last());
        sizes.append(std::max<qint64>(size, 0));
    }
    QList<GroupReport> reportsAt(const QList<Indexed> &items, qint64 bytes) {
        QList<GroupReport> reports;
        for (int k = open; k < sizes.size() && before[k] <= bytes; ++k) {
            const qint64 done = std::clamp<qint64>(bytes - before[k], 0, sizes[k]);
            GroupReport report;
            report.item = items[k].index;
            report.progress.bytesDone = done;
            report.progress.bytesTotal = sizes[k];
            report.progress.fraction = sizes[k] > 0 ? double(done) / double(sizes[k]) : 1.0;
            reports.append(report);
            if (done == sizes[k] && k == open) ++open;
        }
        return reports;
    }
};

// How each item of a stream ended: placed, or left to a copy of its own.
QList<GroupReport> endsOf(const QList<Indexed> &items, const QList<bool> &placed,
                          const GroupFigures &figures) {
    QList<GroupReport> ends;
    for (int k = 0; k < items.size(); ++k)
        ends.append(
            endOf(items[k].index,
                  placed[k] ? GroupReport::Outcome::Placed : GroupReport::Outcome::NotCarried,
                  figures.sizes.value(k)));
    return ends;
}

// Splits a group into the streams it goes as, by the bytes and by the length of each
// stream's line (`wordOf` gives an item's share of it).
QList<QList<Indexed>> streamsOf(const QList<GroupItem> &items,
                                const std::function<qsizetype(const GroupItem &)> &wordOf) {
    QList<QList<Indexed>> streams;
    qint64 bytes = 0;
    qsizetype line = 0;
    for (int i = 0; i < items.size(); ++i) {
        const qint64 size = std::max<qint64>(items[i].size, 0);
        const qsizetype word = wordOf(items[i]);
        if (streams.isEmpty() || bytes + size > kGroupBytesAtMost ||
            line + word > kGroupLineAtMost) {
            streams.append(QList<Indexed>());
            bytes = 0;
            line = 0;
        }
        streams.last().append({i, items[i]});
        bytes += size;
        line += word;
    }
    return streams;
}

// A name the phone's line can hand over as it is (one the listing read whole) and, for a
// pull, one the computer holds as it is.
bool carriedAsText(const QString &name, bool pull) {
    if (name.isEmpty() || name.contains(QChar::ReplacementCharacter) ||
        name.contains(QLatin1Char('/')))
        return false;
    return !pull || paths::isSafePeerName(name, hostRules());
}

// The parts of a group's push, noted while it runs and removed in one line unless placed;
// a sequence dropped mid-way removes them in a job of its own.
struct GroupParts {
    GroupParts(QString program, QString serial) : program(program), serial(serial) {}
    ~GroupParts() {
        if (!ended && !parts.isEmpty())
            startDetached(removeAllAsJob(program, serial, parts, std::move(notes)));
    }
    GroupParts(const GroupParts &) = delete;
    GroupParts &operator=(const GroupParts &) = delete;

    void add(const QString &part) {
        parts.append(part);
        notes.push_back(std::make_shared<NotedPart>(serial, part));
    }
    // The parts not placed: removed; each note is struck once its part is gone.
    QCoro::Task<> removeRest(QList<bool> placed) {
        QStringList rest;
        for (int k = 0; k < parts.size(); ++k) {
            if (placed.value(k))
                notes[size_t(k)]->gone = true;
            else
                rest.append(parts[k]);
        }
        const CleanupHold hold(AdbRunner::kQueryTimeoutMs + kKilledChildWaitMs);
        const bool gone = co_await removeAllQuietly(program, serial, rest);
        for (int k = 0; k < parts.size(); ++k)
            if (!placed.value(k)) notes[size_t(k)]->gone = gone;
        ended = true;
    }
    static QCoro::Task<> removeAllAsJob(QString program, QString serial, QStringList parts,
                                        std::vector<std::shared_ptr<NotedPart>> notes) {
        QPointer<Job> job = new Job(QStringLiteral("Remove %1 parts").arg(parts.size()));
        auto removing = [](QString program, QString serial, QStringList parts,
                           std::vector<std::shared_ptr<NotedPart>> notes) -> QCoro::Task<> {
            const bool gone = co_await removeAllQuietly(program, serial, parts);
            for (const auto &note : notes) note->gone = gone;
        };
        auto running = job->run(removing(program, serial, parts, std::move(notes)));
        co_await running;
        if (job) job->deleteLater();
    }

    const QString program;
    const QString serial;
    QStringList parts;
    std::vector<std::shared_ptr<NotedPart>> notes;
    bool ended = false;
};

Group pushStream(QString program, QString serial, QList<Indexed> items, std::stop_token stop) {
    throwIfStopped(stop);
    // The items travel inside one hidden folder beside their targets, each under its target's
    // name, and are moved out together once the archive is whole.
    const QString folder = paths::posixParent(items.first().item.to);
    const QString part = pushParts::pathBeside(items.first().item.to);
    const QString partName = paths::posixBaseName(part);
    std::vector<tar::Packer::Root> roots;
    QHash<QString, int> byName;
    for (int k = 0; k < items.size(); ++k) {
        const QString name = paths::posixBaseName(items[k].item.to);
        const QByteArray inArchive = (partName + QLatin1Char('/') + name).toUtf8();
        roots.push_back({toNativePath(items[k].item.from), inArchive});
        byName.insert(name, k);
    }
    auto packer = std::make_shared<tar::Packer>(std::move(roots));
    bool walked = true;
    try {
        auto work = [packer] { packer->walk(); };
        co_await runInBackground(std::move(work));
    } catch (const tar::FormatError &) {
        // What cannot be walked now is left to each item's own copy, which says why.
        walked = false;
    }
    if (!walked) {
        const QList<bool> none(items.size(), false);
        for (GroupReport left : endsOf(items, none, GroupFigures())) co_yield left;
        co_return;
    }
    GroupParts parts(program, serial);
    parts.add(part);
    GroupFigures figures;
    for (size_t k = 0; k < size_t(items.size()); ++k) figures.add(packer->totalsOf(k).first);
    // The archive unpacks into the hidden folder. Once its tar is done (the word after its
    // names), the line waits on its input for the go-ahead, which comes only when the copy was
    // not stopped meanwhile: a stopped group places nothing. Then one move takes every item
    // out to its name unless that name is taken meanwhile (-n), the items it left are named
    // (a name taken) and the folder goes. A handful of the phone's programs for the whole
    // group, however many items it holds. A phone without tar says so (127).
    const QString line =
        QStringLiteral(
            "tar -C %1 -xvf - || exit $?; echo %2 0; read w; "
            "[ \"${w%%%3}\" != \"$w\" ] || exit 125; echo %6; "
            "find %4 -mindepth 1 -maxdepth 1 -printf '%s %f\\0' 2>/dev/null; "
            "find %4 -mindepth 1 -maxdepth 1 -exec mv -n -t %1 {} + 2>/dev/null; echo; echo %5; "
            "find %4 -mindepth 1 -maxdepth 1 -print0; rm -rf %4")
            .arg(AdbRunner::q(folder), kStatusMark.trimmed(), QString::fromLatin1(kGoAhead),
                 AdbRunner::q(part), QString::fromLatin1(kLeftMark),
                 QString::fromLatin1(kSizesMark));
    auto end = std::make_shared<StreamEnd>();
    auto output = std::make_shared<QByteArray>();
    Source source = [packer] { return nextPiece(packer); };
    Sink sink = [end, output](QByteArray piece) {
        *output += piece;
        return countPrinted(end, std::move(piece));
    };
    auto moved = std::make_shared<qint64>(0);
    Figures measure = [packer, end, moved](qint64 taken) {
        *moved = packer->doneAt(taken, end->printed).first;
        return TransferProgress{};
    };
    QList<bool> placed(items.size(), false);
    QList<qint64> sizes(items.size(), -1);
    bool cancelled = false;
    bool cleared = false;
    try {
        const QByteArray unpacked = kStatusMark.toLatin1() + "0\n";
        // Said once the phone's tar has named every entry and then ended well.
        const qsizetype names = packer->namesBytes();
        ClosingWord goAhead = [output, unpacked, names, stop]() -> std::optional<QByteArray> {
            if (stop.stop_requested() || output->size() < names + unpacked.size() ||
                !output->endsWith(unpacked))
                return std::nullopt;
            return kGoAhead + '\n';
        };
        auto copying =
            runStreamed(program, {QStringLiteral("-s"), serial, QStringLiteral("shell"), line},
                        sink, source, measure, end, stop, goAhead);
        QCORO_FOREACH(TransferProgress report, copying) {
            Q_UNUSED(report);
            for (GroupReport each : figures.reportsAt(items, *moved)) co_yield each;
        }
        const QByteArray leftMark = '\n' + kLeftMark + '\n';
        const qsizetype at = output->lastIndexOf(unpacked);
        const QByteArray sizesMark = kSizesMark + '\n';
        qsizetype left = -1;
        if (at >= 0 && output->mid(at + unpacked.size()).startsWith(sizesMark)) {
            // Each size entry begins with a digit; the word after them with a line break.
            qsizetype pos = at + unpacked.size() + sizesMark.size();
            while (pos < output->size() && (*output)[pos] != '\n') {
                const qsizetype ends = output->indexOf('\0', pos);
                if (ends < 0) break;
                const QByteArray entry = output->mid(pos, ends - pos);
                const qsizetype space = entry.indexOf(' ');
                bool number = false;
                const qint64 size = entry.left(space).toLongLong(&number);
                const QString name = QString::fromUtf8(entry.mid(space + 1));
                if (space > 0 && number && byName.contains(name)) sizes[byName.value(name)] = size;
                pos = ends + 1;
            }
            if (output->mid(pos).startsWith(leftMark)) left = pos + 1;
        }
        if (end->exitCode == 0 && left >= 0) {
            cleared = true;
            placed.fill(true);
            const QList<QByteArray> leftPaths =
                output->mid(left + kLeftMark.size() + 1).split('\0');
            for (const QByteArray &path : leftPaths) {
                if (path.isEmpty()) continue;
                const QString name = QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
                if (byName.contains(name)) placed[byName.value(name)] = false;
            }
        }
    } catch (const CancelledException &) {
        cancelled = true;
    } catch (const std::exception &) {
        // A stream that broke leaves its items to copies of their own, which say why.
    }
    QList<bool> gone(1, cleared);
    co_await parts.removeRest(gone);
    throwIfStopped(stop);
    if (cancelled) throw CancelledException();
    int k = 0;
    for (GroupReport ended : endsOf(items, placed, figures)) {
        if (placed[k]) ended.arrivedBytes = sizes[k];
        ++k;
        co_yield ended;
    }
}

Group pullStream(QString program, QString serial, QList<Indexed> items, std::stop_token stop) {
    throwIfStopped(stop);
    const QString folder = paths::posixParent(items.first().item.from);
    const QString part = pushParts::pathBeside(QDir::fromNativeSeparators(items.first().item.to));
    UnendedPull unended(part);
    auto unpacker = std::make_shared<tar::Unpacker>(toNativePath(part));
    auto unpacked = std::make_shared<Unpacked>();
    QString line = QStringLiteral("tar -C %1 -cf -").arg(folderWord(folder));
    GroupFigures figures;
    for (const Indexed &each : items) {
        line += QLatin1Char(' ') +
                AdbRunner::q(QStringLiteral("./") + paths::posixBaseName(each.item.from));
        figures.add(each.item.size);
    }
    line += QStringLiteral(" 2>/dev/null; echo %1$?").arg(kStatusMark);
    auto end = std::make_shared<StreamEnd>();
    Sink sink = [unpacker, unpacked](QByteArray piece) {
        return unpackPiece(unpacker, unpacked, std::move(piece));
    };
    Figures measure = [](qint64) { return TransferProgress{}; };
    QList<bool> placed(items.size(), false);
    bool cancelled = false;
    bool whole = false;
    try {
        auto copying =
            runStreamed(program, {QStringLiteral("-s"), serial, QStringLiteral("exec-out"), line},
                        sink, {}, measure, end, stop);
        QCORO_FOREACH(TransferProgress report, copying) {
            Q_UNUSED(report);
            for (GroupReport each : figures.reportsAt(items, unpacked->bytes)) co_yield each;
        }
        const tar::Reader &reader = unpacker->reader();
        const std::optional<int> status =
            statusIn(reader.ended() ? reader.trailer() : QByteArray());
        whole = reader.ended() && status == 0;
        if (whole) {
            auto finishing = [unpacker] { unpacker->finish(); };
            co_await runInBackground(std::move(finishing));
        }
    } catch (const CancelledException &) {
        cancelled = true;
    } catch (const std::exception &) {
        // A name the computer cannot hold, an answer that is no archive, a stream that broke:
        // each item goes by a copy of its own, which says why.
    }
    if (whole && !stop.stop_requested()) {
        LocalFsService fs;
        for (int k = 0; k < items.size(); ++k) {
            try {
                const QString from = paths::peerChildPath(
                    part, paths::posixBaseName(items[k].item.from), hostRules());
                co_await fs.move(from, items[k].item.to);
                placed[k] = true;
            } catch (const std::exception &) {
                // Taken meanwhile, or not in the archive: the item's own copy says.
            }
        }
    }
    co_await removeOnComputer(part);
    unended.ended = true;
    throwIfStopped(stop);
    if (cancelled) throw CancelledException();
    for (GroupReport ended : endsOf(items, placed, figures)) co_yield ended;
}

// Runs the streams of a group one after the other; an item the stream cannot name goes by a
// copy of its own from the start.
Group inStreams(QList<GroupItem> items, bool pull, std::function<Group(QList<Indexed>)> stream) {
    QList<GroupItem> carried;
    QList<int> at;
    for (int i = 0; i < items.size(); ++i) {
        const QString name = paths::posixBaseName(pull ? items[i].from : items[i].to);
        if (!carriedAsText(name, pull)) {
            GroupReport left = endOf(i, GroupReport::Outcome::NotCarried, 0);
            co_yield left;
            continue;
        }
        carried.append(items[i]);
        at.append(i);
    }
    const auto wordOf = [pull](const GroupItem &item) {
        const QString name = paths::posixBaseName(pull ? item.from : item.to);
        // A push's line names no item.
        return pull ? AdbRunner::q(name).toUtf8().size() + 3 : 0;
    };
    for (QList<Indexed> each : streamsOf(carried, wordOf)) {
        for (Indexed &item : each) item.index = at[item.index];
        auto streaming = stream(std::move(each));
        QCORO_FOREACH(GroupReport report, streaming) {
            co_yield report;
        }
    }
}

using Copy = QCoro::AsyncGenerator<TransferProgress>;

// The reports of the streamed copy; where the stream cannot carry the item, those of the copy
// `otherwise` makes instead.
Copy streamedElse(Copy streamed, std::function<Copy()> otherwise) {
    bool carried = false;
    try {
        QCORO_FOREACH(TransferProgress report, streamed) {
            co_yield report;
        }
        carried = true;
    } catch (const StreamUnusable &) {
    }
    if (carried) co_return;
    auto copying = otherwise();
    QCORO_FOREACH(TransferProgress report, copying) {
        co_yield report;
    }
}

}  // namespace

Group pullGroup(QString program, QString serial, QList<GroupItem> items, std::stop_token stop) {
    return inStreams(std::move(items), true, [=](QList<Indexed> each) {
        return pullStream(program, serial, std::move(each), stop);
    });
}

Group pushGroup(QString program, QString serial, QList<GroupItem> items, std::stop_token stop) {
    return inStreams(std::move(items), false, [=](QList<Indexed> each) {
        return pushStream(program, serial, std::move(each), stop);
    });
}

Copy pull(QString program, QString serial, QString phonePath, QString target, std::stop_token stop,
          qint64 knownSize, PullBySync sync) {
    auto bySync = [=] { return sync(program, serial, phonePath, target, stop, knownSize); };
    if (knownSize >= 0) return bySync();
    return streamedElse(pullStreamed(program, serial, phonePath, target, stop), bySync);
}

Copy push(QString program, QString serial, QString computerPath, QString target,
          std::stop_token stop, PushBySync sync) {
    const QString part = pushParts::pathBeside(target);
    std::shared_ptr<tar::Packer> packer;
    try {
        packer = co_await walked(computerPath, part);
    } catch (const tar::FormatError &) {
        // What cannot be walked now is left to adb, which says why in its words.
    }
    const auto fits = [](const tar::Packer &item) {
        const qint64 files = std::max<qint64>(1, item.totalFiles());
        return item.totalBytes() <= kStreamFileAtMost * (item.isFolder() ? files : 1);
    };
    auto bySync = [=] { return sync(program, serial, computerPath, target, stop); };
    auto copying =
        packer && fits(*packer)
            ? streamedElse(pushStreamed(program, serial, packer, part, target, stop), bySync)
            : bySync();
    QCORO_FOREACH(TransferProgress report, copying) {
        co_yield report;
    }
}

}  // namespace velomere::adbstream
