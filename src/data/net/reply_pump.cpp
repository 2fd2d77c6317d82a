#include "data/net/reply_pump.h"

#include <QNetworkReply>
#include <QTimer>

#include "core/errors.h"
#include "core/latch.h"

#include <exception>
#include <vector>

namespace velomere {

namespace {

// The most one read takes from the reply's buffer.
constexpr qint64 kPiece = 1024 * 1024;

// Whether the body is the one asked for (all of it, or the range asked for); read on every
// call, as the status is known only once the headers arrived.
bool bodyWanted(QNetworkReply *reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 200 || status == 206;
}

// Ends the reply from the event loop, never inside the handler that found the reason.
void abortLater(QNetworkReply *reply) {
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// Completes once the reply has bytes to read or has finished.
QCoro::Task<> moreOf(QNetworkReply *reply) {
    Latch latch;
    QObject::connect(reply, &QNetworkReply::readyRead, &latch, &Latch::open);
    QObject::connect(reply, &QNetworkReply::finished, &latch, &Latch::open);
    if (reply->bytesAvailable() > 0 || reply->isFinished()) co_return;
    co_await latch.wait();
}

}  // namespace

QCoro::Task<> replyFinished(QNetworkReply *reply) {
    if (reply->isFinished()) co_return;
    Latch latch;  // resumes its waiter from the event loop
    QObject::connect(reply, &QNetworkReply::finished, &latch, &Latch::open);
    co_await latch.wait();
}

QCoro::Task<qint64> pumpReplyBody(QNetworkReply *reply,
                                  std::function<void(const char *, qint64)> sink) {
    qint64 passed = 0;
    std::exception_ptr sinkError;
    std::vector<char> buffer(static_cast<size_t>(kPiece));
    auto pump = [&] {
        const bool wanted = bodyWanted(reply);
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buffer.data(), qint64(buffer.size()));
            if (n <= 0) break;
            if (!wanted || sinkError) continue;
            try {
                sink(buffer.data(), n);
                passed += n;
            } catch (...) {
                sinkError = std::current_exception();
                abortLater(reply);
            }
        }
    };
    const QMetaObject::Connection connection =
        QObject::connect(reply, &QNetworkReply::readyRead, reply, pump);
    auto finishing = replyFinished(reply);
    co_await std::move(finishing);
    QObject::disconnect(connection);
    // What arrived with the end (an answer may end before any body was announced).
    pump();
    if (sinkError) std::rethrow_exception(sinkError);
    co_return passed;
}

QCoro::Task<qint64> pumpReplyBodyPaced(QNetworkReply *reply,
                                       std::function<QCoro::Task<>(QByteArray)> sink, int stallMs) {
    qint64 passed = 0;
    std::exception_ptr sinkError;
    bool stalled = false;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stall, &QTimer::timeout, reply, [reply, &stalled] {
        stalled = true;
        reply->abort();
    });
    for (;;) {
        if (reply->bytesAvailable() <= 0) {
            if (reply->isFinished()) break;
            if (stallMs > 0) stall.start(stallMs);
            auto waiting = moreOf(reply);
            co_await std::move(waiting);
            stall.stop();
            if (stalled)
                throw NetworkException(NetworkException::Kind::Socket,
                                       QStringLiteral("The phone did not answer for %1 s")
                                           .arg(double(stallMs) / 1000.0));
            continue;
        }
        const QByteArray piece = reply->read(kPiece);
        if (piece.isEmpty()) break;  // a read error: the reply's own error tells
        if (!bodyWanted(reply) || sinkError) continue;
        try {
            auto handing = sink(piece);
            co_await std::move(handing);
            passed += piece.size();
        } catch (...) {
            sinkError = std::current_exception();
            abortLater(reply);
        }
    }
    if (sinkError) std::rethrow_exception(sinkError);
    co_return passed;
}

}  // namespace velomere
