// Copies between the computer and the phone with adb push and pull, their output turned into
// progress reports while they run.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/pty_process.h"
#include "data/adb/adb_service.h"
#include "data/adb/transfer_line.h"

namespace velomere {

namespace {

// A phone command line stays well below what the oldest adb daemons accept in one request.
constexpr qsizetype kMaxCommandBytes = 4000;

// Whether adb's push creates this folder: only when it holds something adb copies (a file, a
// link, or a folder that does in turn).
bool holdsNothingCopied(const QString &folder) {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    return std::none_of(entries.begin(), entries.end(), [](const QFileInfo &entry) {
        return entry.isSymLink() || entry.isFile() || entry.isDir();
    });
}

// Creates the pushed item's empty folders on the phone, several to a command line.
QCoro::Task<> makeEmptyFolders(QString program, QString serial, QString computerPath,
                               QString target, std::stop_token stop) {
    auto find = [computerPath, target] { return AdbService::emptyFoldersOf(computerPath, target); };
    const QStringList folders = co_await runInBackground(std::move(find));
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
    // "-a" keeps the phone's modification times.
    return transfer(m_adbPath,
                    {QStringLiteral("-s"), serial, QStringLiteral("pull"), QStringLiteral("-a"),
                     phonePath, target},
                    nullptr, std::move(stop));
}

QCoro::AsyncGenerator<TransferProgress> AdbService::push(QString serial, QString computerPath,
                                                         QString target, std::stop_token stop) {
    // adb pushes files only: a folder with nothing in it would not arrive, nor would the empty
    // folders inside a pushed one.
    std::function<QCoro::Task<>()> makeFolders = [program = m_adbPath, serial, computerPath, target,
                                                  stop] {
        return makeEmptyFolders(program, serial, computerPath, target, stop);
    };
    return transfer(m_adbPath,
                    {QStringLiteral("-s"), serial, QStringLiteral("push"), computerPath, target},
                    std::move(makeFolders), std::move(stop));
}

QCoro::AsyncGenerator<TransferProgress> AdbService::transfer(
    QString program, QStringList arguments, std::function<QCoro::Task<>()> beforeDone,
    std::stop_token stop) {
    throwIfStopped(stop);
    // adb prints its per-cent lines only to a terminal, hence the pseudo-terminal. Should the
    // consumer stop reading, the handle lets the copy run to its end unwatched.
    PtyProcess::Handle process(new PtyProcess);
    process->start(program, arguments);
    // Killed from the event loop: the stop may be requested while this generator runs.
    const std::stop_callback onStop(stop, [running = QPointer<PtyProcess>(process.get())] {
        if (running)
            QMetaObject::invokeMethod(running.data(), &PtyProcess::kill, Qt::QueuedConnection);
    });
    // What adb said besides its progress: the reason, should the copy fail.
    QString said;
    for (;;) {
        co_await process->nextEvent();
        if (const auto &reason = process->startError())
            throw ProcessStartException(program, *reason);
        if (!process->hasLine()) break;  // exited, every line handled
        const QString line = process->takeLine().trimmed();
        if (line.isEmpty()) continue;
        const std::optional<double> share = parseTransferPercent(line);
        if (!share && (said.isEmpty() || !said.contains(QLatin1String("error")) ||
                       line.contains(QLatin1String("error"))))
            said = line;
        const double fraction = share.value_or(-1.0);
        // Yielded from a named value: GCC 12 destroys a temporary of a co_yield twice.
        TransferProgress report{fraction, line, false};
        co_yield report;
    }
    throwIfStopped(stop);
    if (process->exitCode() != 0) throw AdbException(failureReason(said, process->exitCode()));
    if (beforeDone) {
        QCoro::Task<> finishing = beforeDone();
        co_await std::move(finishing);
    }
    TransferProgress done = TransferProgress::kDone;
    co_yield done;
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
