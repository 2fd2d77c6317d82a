// The one way this app runs a child process to completion: an argument list, never a shell,
// with its exit code and both outputs captured.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

#include "core/latch.h"

namespace velomere {

struct ProcessResult {
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;

    // The outputs as text in the system's default encoding.
    QString outText() const { return QString::fromLocal8Bit(standardOutput); }
    QString errText() const { return QString::fromLocal8Bit(standardError); }
};

// Starts `program` with `arguments` and waits, without blocking the event loop, until it exits.
// Raises ProcessStartException when it cannot be started at all. A process that crashes reports
// exit code -1. With a positive `timeoutMs`, a child still running after that long is killed
// and ProcessTimeoutException raised, so that a silent peer never holds a caller (or piles up
// children) for good. A stop requested on `stop` kills the child (and its process group) and
// raises CancelledException.
//
// With an `input`, the child's standard input stays open: once `input->given` opens, `text` is
// written to it and it is closed. A child can so be started ahead of the moment it is needed,
// to wait on its input for the go-ahead, and its start-up is no longer on the way.
struct ProcessInput {
    QByteArray text;
    Latch given;  // opened by the caller once `text` is set
};
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, int timeoutMs = -1,
                                      std::stop_token stop = {},
                                      std::shared_ptr<ProcessInput> input = {});

// The same, with the standard output handed to `onOutput` piece by piece while the child
// writes it (the result's standardOutput stays empty), so that a long output is read as it
// arrives. The next piece is handed on once the task `onOutput` gave for the last one
// completed; meanwhile the output gathers in the process's buffer. When `onOutput` throws, the
// child is killed and waited for, and the exception raised here.
using ProcessOutputSink = std::function<QCoro::Task<>(QByteArray)>;
QCoro::Task<ProcessResult> runProcessStreamed(QString program, QStringList arguments,
                                              ProcessOutputSink onOutput, int timeoutMs = -1,
                                              std::stop_token stop = {});

}  // namespace velomere
