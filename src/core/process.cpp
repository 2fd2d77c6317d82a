#include "core/process.h"

#include <QCoroProcess>
#include <QProcess>
#include <QTimer>

#include <exception>

#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"

namespace velomere {

namespace {

// Completes once the child has more standard output to read or has ended.
// Outlives the wait: the process lies in the frame of runChild, which awaits this at once.
QCoro::Task<> moreOutputOf(QProcess &process) {
    Latch latch;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &latch, &Latch::open);
    QObject::connect(&process, &QProcess::finished, &latch, &Latch::open);
    if (process.bytesAvailable() > 0 || process.state() == QProcess::NotRunning) co_return;
    co_await latch.wait();
}

// Hands the child's standard output to `onOutput` until it ended, or `deadline` passed
// (answered true then; the child is killed).
// Outlives the wait: the process and the sink lie in the frame of runChild, which awaits this.
QCoro::Task<bool> streamOutput(QProcess &process, const ProcessOutputSink &onOutput,
                               int timeoutMs) {
    QTimer deadline;
    bool late = false;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &process, [&process, &late] {
        late = true;
        platform::killProcessTree(process);
    });
    if (timeoutMs > 0) deadline.start(timeoutMs);
    for (;;) {
        if (process.bytesAvailable() > 0) {
            auto handing = onOutput(process.readAllStandardOutput());
            co_await std::move(handing);
            continue;
        }
        if (late) co_return true;
        if (process.state() == QProcess::NotRunning) co_return false;
        auto waiting = moreOutputOf(process);
        co_await std::move(waiting);
    }
}

// One child from start to end: runProcess, and with `onOutput` runProcessStreamed (the sink
// lies in the frame of that caller, which awaits this at once).
QCoro::Task<ProcessResult> runChild(QString program, QStringList arguments, int timeoutMs,
                                    std::stop_token stop, std::shared_ptr<ProcessInput> input,
                                    const ProcessOutputSink *onOutput) {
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
    bool finished = false;  // false: the time limit passed first
    if (onOutput) {
        std::exception_ptr sinkError;
        try {
            auto streaming = streamOutput(process, *onOutput, timeoutMs);
            finished = !co_await std::move(streaming);
        } catch (...) {
            sinkError = std::current_exception();
        }
        if (sinkError) {
            platform::killProcessTree(process);
            if (process.state() != QProcess::NotRunning)
                co_await qCoro(process).waitForFinished(-1);
            std::rethrow_exception(sinkError);
        }
    } else {
        finished = co_await qCoro(process).waitForFinished(timeoutMs > 0 ? timeoutMs : -1);
    }
    if (!finished && (onOutput || process.state() != QProcess::NotRunning)) {
        platform::killProcessTree(process);
        if (process.state() != QProcess::NotRunning) co_await qCoro(process).waitForFinished(-1);
        throw ProcessTimeoutException(program, timeoutMs);
    }
    throwIfStopped(stop);
    ProcessResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (!onOutput) result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

}  // namespace

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, int timeoutMs,
                                      std::stop_token stop, std::shared_ptr<ProcessInput> input) {
    co_return co_await runChild(std::move(program), std::move(arguments), timeoutMs,
                                std::move(stop), std::move(input), nullptr);
}

QCoro::Task<ProcessResult> runProcessStreamed(QString program, QStringList arguments,
                                              ProcessOutputSink onOutput, int timeoutMs,
                                              std::stop_token stop) {
    co_return co_await runChild(std::move(program), std::move(arguments), timeoutMs,
                                std::move(stop), {}, &onOutput);
}

}  // namespace velomere
