#include "core/process.h"

#include <QCoroProcess>
#include <QProcess>

#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"

namespace velomere {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, int timeoutMs,
                                      std::stop_token stop, std::shared_ptr<ProcessInput> input) {
    throwIfStopped(stop);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Without an input the child gets an empty, closed one instead of ours.
    if (!input) process.setStandardInputFile(QProcess::nullDevice());
    // Either signal ends the wait for the start; a program that cannot be started only ever
    // reports the error.
    Latch startDecided;
    QObject::connect(&process, &QProcess::started, &startDecided, &Latch::open);
    QObject::connect(&process, &QProcess::errorOccurred, &startDecided,
                     [&](QProcess::ProcessError) { startDecided.open(); });
    platform::giveOwnProcessGroup(process);
    process.start();
    co_await startDecided.wait();
    if (process.error() == QProcess::FailedToStart && process.state() == QProcess::NotRunning)
        throw ProcessStartException(program, process.errorString());
    if (input) {
        const auto give = [&process, input] {
            if (process.state() != QProcess::Running) return;
            process.write(input->text);
            process.closeWriteChannel();
        };
        if (input->given.isOpen())
            give();
        else
            QObject::connect(&input->given, &Latch::opened, &process, give);
    }
    // Killed from the event loop, never inside the call that requested the stop.
    const std::stop_callback onStop(stop, [&process] {
        QMetaObject::invokeMethod(
            &process, [&process] { platform::killProcessTree(process); }, Qt::QueuedConnection);
    });
    const bool finished = co_await qCoro(process).waitForFinished(timeoutMs > 0 ? timeoutMs : -1);
    if (!finished && process.state() != QProcess::NotRunning) {
        platform::killProcessTree(process);
        co_await qCoro(process).waitForFinished(-1);
        throw ProcessTimeoutException(program, timeoutMs);
    }
    throwIfStopped(stop);
    ProcessResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

}  // namespace velomere
