#include "data/net/reply_pump.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>

#include <exception>
#include <vector>

namespace velomere {

namespace {

// The most one read takes from the reply's buffer.
constexpr qint64 kPiece = 1024 * 1024;

}  // namespace

QCoro::Task<qint64> pumpReplyBody(QNetworkReply *reply,
                                  std::function<void(const char *, qint64)> sink) {
    qint64 passed = 0;
    std::exception_ptr sinkError;
    std::vector<char> buffer(static_cast<size_t>(kPiece));
    auto pump = [&] {
        // Read on every call: the status is known once the headers arrived.
        const bool wanted =
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buffer.data(), qint64(buffer.size()));
            if (n <= 0) break;
            if (!wanted || sinkError) continue;
            try {
                sink(buffer.data(), n);
                passed += n;
            } catch (...) {
                sinkError = std::current_exception();
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        }
    };
    const QMetaObject::Connection connection =
        QObject::connect(reply, &QNetworkReply::readyRead, reply, pump);
    if (!reply->isFinished()) co_await reply;
    QObject::disconnect(connection);
    // What arrived with the end (an answer may end before any body was announced).
    pump();
    if (sinkError) std::rethrow_exception(sinkError);
    co_return passed;
}

}  // namespace velomere
