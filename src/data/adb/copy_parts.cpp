#include "data/adb/copy_parts.h"

#include <QLocale>
#include <QPointer>
#include <QProcess>

#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"
#include "core/process.h"
#include "data/adb/adb_runner.h"
#include "data/fs/local_fs_service.h"

namespace velomere::adbcopy {

CopyChild::CopyChild(const QString &program, const QStringList &arguments) : process(new QProcess) {
    process->setProgram(program);
    process->setArguments(arguments);
    platform::giveOwnProcessGroup(*process);
}

CopyChild::~CopyChild() {
    if (process->state() != QProcess::NotRunning) {
        platform::killProcessTree(*process);
        process->waitForFinished(kKilledChildWaitMs);
    }
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QCoro::Task<> startChild(QProcess *process, QString program) {
    Latch startDecided;
    QObject::connect(process, &QProcess::started, &startDecided, &Latch::open);
    QObject::connect(process, &QProcess::errorOccurred, &startDecided,
                     [&](QProcess::ProcessError) { startDecided.open(); });
    process->start();
    co_await startDecided.wait();
    if (process->error() == QProcess::FailedToStart && process->state() == QProcess::NotRunning)
        throw ProcessStartException(program, process->errorString());
}

std::function<void()> killerOf(QProcess *process) {
    return [running = QPointer<QProcess>(process)] {
        QMetaObject::invokeMethod(
            running.data(),
            [running] {
                if (running) platform::killProcessTree(*running);
            },
            Qt::QueuedConnection);
    };
}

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

// The report that ends a copy that succeeded, with the figures it moved in all.
TransferProgress doneReport(qint64 bytes, qint64 items) {
    TransferProgress done = TransferProgress::kDone;
    done.bytesDone = done.bytesTotal = bytes;
    done.itemsDone = done.itemsTotal = items;
    return done;
}

// Removes what a push that did not succeed left under its travelling name, and answers
// whether it is gone. Whatever stopped the push may stop this too (a phone gone): that failure
// is not the one to report, and the part stays noted for the phone's next connection.
QCoro::Task<bool> removeQuietly(QString program, QString serial, QString part) {
    return removeAllQuietly(std::move(program), std::move(serial), {std::move(part)});
}

QCoro::Task<bool> removeAllQuietly(QString program, QString serial, QStringList parts) {
    if (parts.isEmpty()) co_return true;
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                          QStringLiteral("rm"), QStringLiteral("-rf")};
    for (const QString &part : std::as_const(parts)) arguments.append(AdbRunner::q(part));
    try {
        const ProcessResult result =
            co_await runProcess(program, arguments, AdbRunner::kQueryTimeoutMs);
        co_return result.exitCode == 0;
    } catch (const std::exception &) {
    }
    co_return false;
}

// Removes a part a push left and strikes its note once it is gone.
QCoro::Task<> removeLeftPart(QString program, QString serial, QString part) {
    auto removing = removeQuietly(program, serial, part);
    if (co_await removing) pushParts::removed(part);
}

// The same as a job of its own, which quitting waits for like any other.
QCoro::Task<> removeLeftPartAsJob(QString program, QString serial, QString part) {
    QPointer<Job> job = new Job(QStringLiteral("Remove %1").arg(part));
    auto running = job->run(removeLeftPart(program, serial, part));
    co_await running;
    if (job) job->deleteLater();
}

// Removes a pull's part on the computer, quietly: a part that stays is hidden and named as
// one.
QCoro::Task<> removeComputerPart(QString part) {
    LocalFsService fs;
    try {
        auto removing = fs.remove(part);
        co_await removing;
    } catch (const std::exception &) {
    }
}

}  // namespace velomere::adbcopy
