// The one way an HTTP answer's body is read as it arrives and handed on (to a file, an archive
// being unpacked, a buffer), so that a large body never waits in memory.
#pragma once

#include <QCoroTask>

#include <QByteArray>

#include <functional>

class QNetworkReply;

namespace velomere {

// Completes once `reply` finished, resumed from the event loop after every handler of its
// finished signal returned, never inside one: Qt emits that signal from code that goes on
// using the reply afterwards (abort() among it), and Qt forbids deleting a reply in a handler
// of it, so a coroutine that resumed there and let the reply go would leave Qt working on
// freed memory. The one way a coroutine waits for a reply's end.
QCoro::Task<> replyFinished(QNetworkReply *reply);

// Hands the body of `reply` to `sink` piece by piece as it arrives, until the reply finished,
// and answers how many bytes it handed on; completes from the event loop, as replyFinished
// does. Only the body of an answer with HTTP status 200 reaches the sink; any other answer's
// body is read and dropped, for the caller to report the status. A sink that throws ends the
// reply (aborted from the event loop, so that the waiting coroutine never resumes inside the
// handler that threw) and its exception is raised here. The reply's own errors are left to the
// caller.
QCoro::Task<qint64> pumpReplyBody(QNetworkReply *reply,
                                  std::function<void(const char *, qint64)> sink);

// The same for a sink that takes its time (work on a worker thread): the next piece is read only
// once the task the sink gave for the last one completed. Meanwhile the body waits in the
// reply, whose read buffer bounds it, and the network waits beyond that, so memory stays small
// however slow the sink. `stallMs` (0: none) bounds each wait for the peer's next bytes
// alone: the time the sink takes is ours, not the peer's, so the request's own transfer
// timeout, which counts both, must be off. A wait beyond it aborts the reply and fails with
// "The phone did not answer for N s".
QCoro::Task<qint64> pumpReplyBodyPaced(QNetworkReply *reply,
                                       std::function<QCoro::Task<>(QByteArray)> sink,
                                       int stallMs = 0);

}  // namespace velomere
