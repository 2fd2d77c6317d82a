#include "data/wireless/raw_upload.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <vector>

#ifdef Q_OS_LINUX
#include <sys/sendfile.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#endif

#include "core/errors.h"
#include "core/latch.h"

namespace velomere {

namespace {

constexpr qint64 kPiece = 1024 * 1024;
// How much may wait in the socket's buffer before the next piece is read from disk.
constexpr qint64 kPending = 4 * 1024 * 1024;
// An encrypted body goes in smaller pieces, and only one waits at a time: QSslSocket encrypts
// all it holds in one go, through buffers as large as that, which for megabytes are fresh
// pages every time (the kernel zeroes each): that cost more than the encryption itself.
constexpr qint64 kTlsPiece = 64 * 1024;
constexpr qint64 kTlsPending = 64 * 1024;
// An answer head longer than this is not one we can read.
constexpr qsizetype kMaxHead = 64 * 1024;

#ifdef Q_OS_LINUX
// What goes through the socket's own buffer when the socket is full, only so that Qt reports
// when it has room again.
constexpr qint64 kWakePiece = 64 * 1024;

// Hands up to `size` bytes of the file `fd` from `offset` to the socket without copying them
// through this process. Answers the count, 0 when the socket takes nothing now, and -1 when
// this way does not work here (the caller then copies). A peer that went away must not end
// the process with SIGPIPE: the signal is held back for the call and dropped if it came.
qint64 sendFileDirect(qintptr socket, int fd, qint64 offset, qint64 size) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    off_t at = off_t(offset);
    const ssize_t n = ::sendfile(int(socket), fd, &at, size_t(size));
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (n > 0) return n;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) return 0;
    return -1;  // the file ended early, or a failure the socket reports in its own words
}
#endif

// Completes once the socket has news: bytes written, bytes to read, a new state or an error.
QCoro::Task<> socketNews(QTcpSocket *socket) {
    Latch latch;
    const auto open = [&latch] { latch.open(); };
    QObject::connect(socket, &QTcpSocket::bytesWritten, &latch, open);
    QObject::connect(socket, &QTcpSocket::readyRead, &latch, open);
    QObject::connect(socket, &QTcpSocket::stateChanged, &latch, open);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &latch, open);
    // A TLS socket says that its handshake ended, and that encrypted bytes left, apart.
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        QObject::connect(tls, &QSslSocket::encrypted, &latch, open);
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, &latch, open);
    }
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

QByteArray requestHead(const QByteArray &method, const QString &host, quint16 port,
                       quint16 usualPort, const QByteArray &target,
                       const QList<std::pair<QByteArray, QByteArray>> &headers,
                       const QString &what) {
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: ";
    head += host.contains(QLatin1Char(':')) ? '[' + host.toUtf8() + ']'  // an IPv6 address
                                            : host.toUtf8();
    if (port != usualPort) head += ':' + QByteArray::number(port);
    head += "\r\n";
    for (const auto &[name, value] : headers) {
        // A header value taken from input must not be able to start a header of its own.
        if (!isHeaderSafe(name) || !isHeaderSafe(value))
            throw Exception(what + QStringLiteral(": a header holds a line break"));
        head += name + ": " + value + "\r\n";
    }
    return head;
}

bool onlySelfSignedFailures(const QList<QSslError> &errors) {
    // OpenSSL calls a certificate that signs itself so; Schannel (Windows) says that its root
    // is not trusted. Expiry, a bad signature or any other failure is never passed.
    static const QList<QSslError::SslError> kSelfSigned{
        QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain,
        QSslError::CertificateUntrusted, QSslError::HostNameMismatch};
    return std::all_of(errors.begin(), errors.end(),
                       [](const QSslError &error) { return kSelfSigned.contains(error.error()); });
}

// Outlives the wait: the caller holds `file` in its own frame and awaits this at once.
QCoro::Task<int> postFileRaw(QTcpSocket *socket, RawUpload request, QFile &file,
                             std::function<void(qint64 done, qint64 total)> progress) {
    const qint64 total = file.size();
    QByteArray head = requestHead("POST", request.host, request.port, 80, request.target,
                                  request.headers, QStringLiteral("upload"));
    head += "Content-Length: " + QByteArray::number(total) + "\r\nConnection: close\r\n\r\n";

    socket->setProxy(QNetworkProxy::NoProxy);
    auto *tls = request.acceptCertificate ? qobject_cast<QSslSocket *>(socket) : nullptr;
    if (request.acceptCertificate && !tls)
        throw Exception(QStringLiteral("upload: an encrypted upload needs a TLS socket"));
    if (tls) {
        const auto accept = request.acceptCertificate;
        QObject::connect(tls, &QSslSocket::sslErrors, tls, [tls, accept](const auto &errors) {
            if (accept(tls->peerCertificate().toDer()) && onlySelfSignedFailures(errors))
                tls->ignoreSslErrors(errors);
        });
        tls->connectToHostEncrypted(request.host, request.port);
    } else {
        socket->connectToHost(request.host, request.port);
    }
    // Nothing is written before the connection stands, and for TLS before the handshake
    // accepted the phone's certificate.
    while (socket->state() != QAbstractSocket::ConnectedState || (tls && !tls->isEncrypted())) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            throw NetworkException(NetworkException::Kind::Socket, socket->errorString());
        co_await socketNews(socket);
    }
    if (tls && !request.acceptCertificate(tls->peerCertificate().toDer())) {
        tls->abort();
        throw NetworkException(NetworkException::Kind::Protocol,
                               QStringLiteral("upload: the phone's certificate was refused"));
    }
    socket->write(head);

    // What the socket still holds: for TLS also what it has encrypted and not yet sent, which
    // QSslSocket keeps apart from its plain bytes.
    const auto waiting = [socket, tls] {
        return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
    };

    QByteArray answer;
    std::vector<char> piece(static_cast<size_t>(kPiece));
    qint64 sent = 0;
    qint64 reported = -1;
#ifdef Q_OS_LINUX
    // An encrypted body passes through TLS, never straight from the file.
    bool direct = file.handle() >= 0 && !tls;
#endif
    int status = 0;
    for (;;) {
        if (progress) {
            // What still waits in the socket's buffer (the head first) has not left yet.
            const qint64 gone = std::max<qint64>(0, sent - waiting());
            if (gone != reported) progress(reported = gone, total);
        }
        // The phone may answer before it has read the whole body (a refusal, say): then the
        // rest need not go out.
        answer += socket->readAll();
        status = statusOfHead(answer);
        if (status != 0) break;
        if (socket->state() != QAbstractSocket::ConnectedState) break;
        while (sent < total && waiting() < (tls ? kTlsPending : kPending)) {
            qint64 size = std::min(tls ? kTlsPiece : kPiece, total - sent);
#ifdef Q_OS_LINUX
            // While the socket's buffer is empty the file goes to the socket directly, which
            // spares two copies of every byte; the order of the bytes is kept because nothing
            // is handed over either way while the other still holds some.
            if (direct) {
                if (socket->bytesToWrite() > 0) break;
                const qint64 n =
                    sendFileDirect(socket->socketDescriptor(), file.handle(), sent, total - sent);
                if (n > 0) {
                    sent += n;
                    continue;
                }
                if (n < 0)
                    direct = false;
                else
                    size = std::min(kWakePiece, total - sent);
            }
#endif
            if (file.pos() != sent && !file.seek(sent))
                throw FileSystemException(
                    QStringLiteral("Cannot read file (%1)").arg(file.errorString()),
                    file.fileName());
            const qint64 n = file.read(piece.data(), size);
            if (n <= 0)
                throw FileSystemException(
                    QStringLiteral("Cannot read file (%1)").arg(file.errorString()),
                    file.fileName());
            socket->write(piece.data(), n);
            sent += n;
#ifdef Q_OS_LINUX
            if (direct) break;  // the socket is full: wait until Qt says it has room
#endif
        }
        co_await socketNews(socket);
    }
    if (status > 0) {
        const qint64 gone = std::max<qint64>(0, sent - waiting());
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
