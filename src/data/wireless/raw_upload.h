// A file upload over a plain TCP connection of its own. Qt's HTTP stack hands an upload to its
// network thread in 16 KiB pieces, one event-loop round trip each, which holds a large upload
// far below what the link carries; here the request head goes out, then the file as fast as the
// socket drains (on Linux by sendfile, straight from the page cache; elsewhere in large pieces),
// and only the status of the answer is read.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslError>
#include <QString>

#include <functional>
#include <utility>

class QFile;
class QTcpSocket;

namespace velomere {

struct RawUpload {
    QString host;
    quint16 port = 80;
    QByteArray target;  // "/upload?dir=...": path and query, already escaped
    QList<std::pair<QByteArray, QByteArray>> headers;  // besides Host, Content-Length, Connection
    // Set for an encrypted upload (the socket is then a QSslSocket): asked with the DER bytes
    // of the phone's certificate in the handshake, before the request head is written.
    std::function<bool(const QByteArray &der)> acceptCertificate = {};
};

// Whether a handshake failed only the checks a self-signed certificate always fails (no
// authority vouches for it, and it names no address): the failures a pinned certificate may
// pass, and only once its fingerprint matched.
bool onlySelfSignedFailures(const QList<QSslError> &errors);

// The head of a request that ends its connection ("GET /x HTTP/1.1\r\nHost: ...\r\n"), up to
// but without the blank line; the port is named in Host unless it is `usualPort`. Raises
// Exception ("<what>: a header holds a line break") for a header that would start another.
QByteArray requestHead(const QByteArray &method, const QString &host, quint16 port,
                       quint16 usualPort, const QByteArray &target,
                       const QList<std::pair<QByteArray, QByteArray>> &headers,
                       const QString &what);

// Sends `file` (open for reading, from its start) as the body of a POST through `socket`, which
// must be unconnected; answers the status code of the reply. Aborting the socket ends the wait.
// Raises NetworkException when the connection fails or ends without a status line, and
// FileSystemException when the file cannot be read to its end. `progress`, when given, hears
// the body bytes the socket has handed to the system so far and the body's size, each time
// that count moves.
// Outlives the wait: the caller holds `file` in its own frame and awaits this at once.
QCoro::Task<int> postFileRaw(QTcpSocket *socket, RawUpload request, QFile &file,
                             std::function<void(qint64 done, qint64 total)> progress = {});

}  // namespace velomere
