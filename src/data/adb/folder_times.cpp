#include "data/adb/folder_times.h"

#include <QDateTime>
#include <QDir>

#include "core/errors.h"
#include "core/process.h"
#include "core/replacing_file.h"
#include "data/adb/adb_runner.h"
#include "data/adb/transfer_line.h"
#include "data/fs/host_path.h"

namespace velomere::folder_times {

namespace {

// A phone command line stays well below what the oldest adb daemons accept in one request.
constexpr qsizetype kMaxCommandBytes = 4000;

QString withoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

QCoro::Task<> keepPulledFolderTimes(QString program, QString serial, QString phonePath,
                                    QString part, std::stop_token stop) {
    const QString root = withoutTrailingSlashes(phonePath);
    const QStringList arguments{QStringLiteral("-s"),
                                serial,
                                QStringLiteral("shell"),
                                QStringLiteral("find"),
                                AdbRunner::q(root),
                                QStringLiteral("-type"),
                                QStringLiteral("d"),
                                QStringLiteral("-exec"),
                                QStringLiteral("stat"),
                                QStringLiteral("-c"),
                                AdbRunner::q(QStringLiteral("%Y %n")),
                                QStringLiteral("{}"),
                                QStringLiteral("+")};
    ProcessResult result;
    try {
        auto running = runProcess(program, arguments, -1, stop);
        result = co_await std::move(running);
    } catch (const CancelledException &) {
        throw;
    } catch (const std::exception &) {
        co_return;
    }
    // The lines are those of the pull's question for its sizes, a number and a path: the
    // same reader takes them. A folder that cannot be read is left out by find.
    const std::optional<PhoneSizes> times = parsePhoneSizes(result.standardOutput, root);
    if (!times) co_return;
    for (auto it = times->files.constBegin(); it != times->files.constEnd(); ++it) {
        const QString &below = it.key();
        const qint64 seconds = it.value();
        // A name from the phone becomes a computer path only through the checked join.
        QString local = part;
        bool fits = true;
        for (const QString &segment : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            try {
                local = paths::peerChildPath(local, segment, hostRules());
            } catch (const std::exception &) {
                fits = false;
                break;
            }
        }
        if (!fits) continue;
        try {
            setModifiedTime(local, QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
        } catch (const std::exception &) {
            // A folder of a name the computer writes otherwise, or one that went away.
        }
    }
}

namespace {

// The shell lines that give the folders their times, each within kMaxCommandBytes.
QStringList touchLines(const QList<FolderTime> &times) {
    QStringList lines;
    QString line;
    for (const auto &[path, seconds] : times) {
        const QString command =
            QStringLiteral("touch -m -d @%1 %2").arg(seconds).arg(AdbRunner::q(path));
        if (!line.isEmpty() &&
            line.toUtf8().size() + command.toUtf8().size() + 3 > kMaxCommandBytes) {
            lines.append(line);
            line.clear();
        }
        if (!line.isEmpty()) line += QStringLiteral(" ; ");
        line += command;
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

}  // namespace

QCoro::Task<> setPhoneFolderTimes(QString program, QString serial, QList<FolderTime> times,
                                  std::stop_token stop) {
    for (const QString &line : touchLines(times)) {
        const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell"), line};
        try {
            auto running = runProcess(program, arguments, -1, stop);
            co_await std::move(running);
        } catch (const CancelledException &) {
            throw;
        } catch (const std::exception &) {
            // The folders keep the times they have; the copy itself is whole.
        }
    }
}

}  // namespace velomere::folder_times
