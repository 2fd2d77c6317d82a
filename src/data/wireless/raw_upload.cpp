#include "data/wireless/raw_upload.h"

#include <QFile>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <vector>

#include "core/errors.h"
#include "core/latch.h"

namespace velomere {

namespace {

constexpr qint64 kPiece = 1024 * 1024;
// How much may wait in the socket's buffer before the next piece is read from disk.
constexpr qint64 kPending = 4 * 1024 * 1024;
// An answer head longer than this is not one we can read.
constexpr qsizetype kMaxHead = 64 * 1024;

// Completes once the socket has news: bytes written, bytes to read, a new state or an error.
QCoro::Task<> socketNews(QTcpSocket *socket) {
    Latch latch;
    const auto open = [&latch] { latch.open(); };
    QObject::connect(socket, &QTcpSocket::bytesWritten, &latch, open);
    QObject::connect(socket, &QTcpSocket::readyRead, &latch, open);
    QObject::connect(socket, &QTcpSocket::stateChanged, &latch, open);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &latch, open);
    co_await latch.wait();
}

// The status of a complete answer head ("HTTP/1.1 200 OK\r\n...\r\n\r\n"), 0 while the head is
// still incomplete, -1 when the bytes are no HTTP answer.
int statusOfHead(const QByteArray &answer) {
    if (!answer.contains("\r\n\r\n")) return answer.size() > kMaxHead ? -1 : 0;
    const QByteArray line = answer.left(answer.indexOf("\r\n"));
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 2 || !words[0].startsWith("HTTP/1.")) return -1;
    bool ok = false;
    const int status = words[1].toInt(&ok);
    return ok && status >= 100 && status <= 999 ? status : -1;
}

bool isHeaderSafe(const QByteArray &value) {
    return !value.contains('\r') && !value.contains('\n');
}

}  // namespace

QCoro::Task<int> postFileRaw(QTcpSocket *socket, RawUpload request, QFile &file,
                             std::function<void(qint64 done, qint64 total)> progress) {
    const qint64 total = file.size();
    const QByteArray host = request.host.contains(QLatin1Char(':'))
                                ? '[' + request.host.toUtf8() + ']'  // an IPv6 address
                                : request.host.toUtf8();
    QByteArray head = "POST " + request.target + " HTTP/1.1\r\nHost: " + host;
    if (request.port != 80) head += ':' + QByteArray::number(request.port);
    head += "\r\n";
    for (const auto &[name, value] : request.headers) {
        // A header value taken from input must not be able to start a header of its own.
        if (!isHeaderSafe(name) || !isHeaderSafe(value))
            throw Exception(QStringLiteral("upload: a header holds a line break"));
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(total) + "\r\nConnection: close\r\n\r\n";

    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(request.host, request.port);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            throw NetworkException(NetworkException::Kind::Socket, socket->errorString());
        co_await socketNews(socket);
    }
    socket->write(head);

    QByteArray answer;
    std::vector<char> piece(static_cast<size_t>(kPiece));
    qint64 sent = 0;
    qint64 reported = -1;
    int status = 0;
    for (;;) {
        if (progress) {
            // What still waits in the socket's buffer (the head first) has not left yet.
            const qint64 gone = std::max<qint64>(0, sent - socket->bytesToWrite());
            if (gone != reported) progress(reported = gone, total);
        }
        // The phone may answer before it has read the whole body (a refusal, say): then the
        // rest need not go out.
        answer += socket->readAll();
        status = statusOfHead(answer);
        if (status != 0) break;
        if (socket->state() != QAbstractSocket::ConnectedState) break;
        while (sent < total && socket->bytesToWrite() < kPending) {
            const qint64 n = file.read(piece.data(), std::min(kPiece, total - sent));
            if (n <= 0)
                throw FileSystemException(
                    QStringLiteral("Cannot read file (%1)").arg(file.errorString()),
                    file.fileName());
            socket->write(piece.data(), n);
            sent += n;
        }
        co_await socketNews(socket);
    }
    if (status > 0) {
        const qint64 gone = std::max<qint64>(0, sent - socket->bytesToWrite());
        if (progress && gone != reported) progress(gone, total);
        co_return status;
    }
    if (status < 0)
        throw NetworkException(NetworkException::Kind::Protocol,
                               QStringLiteral("upload: the answer is not HTTP"));
    throw NetworkException(NetworkException::Kind::Socket,
                           QStringLiteral("upload: the connection ended without an answer (%1)")
                               .arg(socket->errorString()));
}

}  // namespace velomere
