#include "data/wireless/encrypted_get.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>

#include <vector>

#include "core/certificate_pin.h"
#include "core/errors.h"
#include "data/wireless/raw_upload.h"

namespace velomere {

namespace {

// How often a wait looks at the stops and the stall limit.
constexpr int kSlice = 50;
// The most one read takes from the socket.
constexpr qint64 kPiece = 1024 * 1024;
// How much the socket may decrypt ahead of the sink; the network waits beyond that.
constexpr qint64 kReadBuffer = 8 * 1024 * 1024;
// An answer head longer than this is not one we can read.
constexpr qsizetype kMaxHead = 64 * 1024;

[[noreturn]] void throwStalled(int stallMs) {
    throw NetworkException(
        NetworkException::Kind::Socket,
        QStringLiteral("The phone did not answer for %1 s").arg(double(stallMs) / 1000.0));
}

[[noreturn]] void throwClosed() {
    throw NetworkException(NetworkException::Kind::Socket,
                           QStringLiteral("Connection closed: the client was closed"));
}

struct Head {
    int status = 0;
    qint64 length = -1;
};

// The status and Content-Length of a complete answer head; status -1 when it is no HTTP.
Head parseHead(const QByteArray &head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
    bool ok = false;
    const int status =
        words.size() >= 2 && words[0].startsWith("HTTP/1.") ? words[1].toInt(&ok) : 0;
    if (!ok || status < 100 || status > 999) return {-1, -1};
    Head parsed{status, -1};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "content-length") continue;
        const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
        parsed.length = ok && length >= 0 ? length : -1;
    }
    return parsed;
}

}  // namespace

QString certificateRefusalText(const QString &fingerprint, const QByteArray &der) {
    const QString got = der.isEmpty() ? QStringLiteral("none") : fingerprintOfDer(der);
    if (!fingerprint.isEmpty() && got == fingerprint) return {};
    if (fingerprint.isEmpty())
        return QStringLiteral("An encrypted phone needs its certificate's fingerprint");
    return QStringLiteral(
               "The phone's certificate has changed: someone may be listening in. Nothing was "
               "sent to it. Expected SHA-256 %1, got %2. If the phone app was reinstalled, "
               "connect with the new fingerprint typed in.")
        .arg(fingerprint, got);
}

EncryptedGetResult getEncrypted(const EncryptedGet &request,
                                const std::function<void(const char *, qint64)> &sink,
                                EncryptedGetFigures &figures, QString &refusal,
                                std::stop_token stop, std::stop_token closing) {
    QByteArray head = requestHead("GET", request.host, request.port, 443, request.target,
                                  request.headers, QStringLiteral("download"));
    head += "Connection: close\r\n\r\n";
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.setReadBufferSize(kReadBuffer);
    // A self-signed certificate fails Qt's own checks (no authority, and it names no address);
    // those failures, and only they, are let pass, and only for the pinned certificate.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError> &errors) {
        refusal = certificateRefusalText(request.fingerprint, socket.peerCertificate().toDer());
        if (refusal.isEmpty() && onlySelfSignedFailures(errors)) socket.ignoreSslErrors(errors);
    });

    QElapsedTimer quiet;  // since the phone last did something
    quiet.start();
    const auto check = [&] {
        throwIfStopped(stop);
        if (closing.stop_requested()) throwClosed();
        if (request.stallMs > 0 && quiet.elapsed() >= request.stallMs)
            throwStalled(request.stallMs);
    };

    // Connecting and the handshake run on an event loop of this thread: a blocking wait for a
    // connection gives up the connection when it times out, so it could not look at the stops.
    {
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (stop.stop_requested() || closing.stop_requested() ||
                (request.stallMs > 0 && quiet.elapsed() >= request.stallMs))
                loop.quit();
        });
        QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, [&] {
            if (socket.state() == QAbstractSocket::UnconnectedState) loop.quit();
        });
        socket.connectToHostEncrypted(request.host, request.port);
        tick.start(kSlice);
        if (!socket.isEncrypted() && socket.state() != QAbstractSocket::UnconnectedState)
            loop.exec();
    }
    if (!refusal.isEmpty()) throw NetworkException(NetworkException::Kind::Protocol, refusal);
    if (!socket.isEncrypted()) {
        if (socket.state() == QAbstractSocket::UnconnectedState)
            throw NetworkException(NetworkException::Kind::Socket, socket.errorString());
        check();
        throwStalled(request.stallMs);  // not reached: the loop ends only for one of those
    }
    // Checked again after the handshake and before any byte of the request: a certificate that
    // some authority vouches for is still not the phone's unless it is the pinned one.
    refusal = certificateRefusalText(request.fingerprint, socket.peerCertificate().toDer());
    if (!refusal.isEmpty()) {
        socket.abort();
        throw NetworkException(NetworkException::Kind::Protocol, refusal);
    }

    socket.write(head);
    socket.flush();

    EncryptedGetResult result;
    QByteArray answer;  // the head while it is incomplete
    bool inBody = false;
    std::vector<char> piece(static_cast<size_t>(kPiece));
    quiet.restart();
    for (;;) {
        if (inBody && result.announced >= 0 && result.passed >= result.announced) break;
        if (socket.bytesAvailable() > 0) {
            qint64 n = socket.read(piece.data(), qint64(piece.size()));
            if (n <= 0) break;
            quiet.restart();
            const char *data = piece.data();
            if (!inBody) {
                answer.append(data, n);
                const qsizetype end = answer.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (answer.size() > kMaxHead)
                        throw NetworkException(NetworkException::Kind::Protocol,
                                               QStringLiteral("download: the answer is not HTTP"));
                    continue;
                }
                const Head parsed = parseHead(answer.left(end));
                if (parsed.status < 0)
                    throw NetworkException(NetworkException::Kind::Protocol,
                                           QStringLiteral("download: the answer is not HTTP"));
                result.status = parsed.status;
                result.announced = parsed.length;
                if (result.status == 200) figures.announced = parsed.length;
                inBody = true;
                const qsizetype bodyStart = end + 4;
                // What came with the head belongs to the body.
                const qsizetype extra = answer.size() - bodyStart;
                data = piece.data() + (n - extra);
                n = extra;
            }
            if (result.announced >= 0) n = std::min(n, result.announced - result.passed);
            if (n <= 0) continue;
            if (result.status == 200) {
                sink(data, n);
                figures.received.fetch_add(n);
                // The sink's own time (a slow disk) is not the phone's silence.
                quiet.restart();
            }
            result.passed += n;
            throwIfStopped(stop);
            if (closing.stop_requested()) throwClosed();
            continue;
        }
        // A closed connection ends an answer that announced no length, and cuts one that did.
        if (socket.state() != QAbstractSocket::ConnectedState) break;
        check();
        socket.waitForReadyRead(kSlice);
    }
    if (!inBody)
        throw NetworkException(
            NetworkException::Kind::Socket,
            QStringLiteral("download: the connection ended without an answer (%1)")
                .arg(socket.errorString()));
    if (result.status != 200) result.passed = 0;
    return result;
}

}  // namespace velomere
