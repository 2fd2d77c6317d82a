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
                                                    std::stop_token stop) {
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
        if (sourceDone && !inputClosed) {
            process->closeWriteChannel();
            inputClosed = true;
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
    // made. Two of the phone's commands in all, whatever the item: a small file costs little
    // more than its round trip.
    // What adb has taken of the archive runs ahead of the phone by what the way between them
    // holds (a few MiB): the measure of a large copy. A smaller one counts the names the
    // phone's tar prints as it unpacks (-v), which cost a message each.
    const bool named = packer->totalBytes() < kNamedBelowBytes;
    const QString line = QStringLiteral(
                             "[ -d %1 ] || mkdir -p %1 || exit $?; "
                             "tar -C %1 -x%5f - || exit $?; "
                             "[ -e %2 ] || [ -L %2 ] && exit %3 || mv %4 %2")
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
