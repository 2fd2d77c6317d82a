// A GET whose answer is a large body, over TLS, on the calling (worker) thread with a socket of
// its own. Qt's network manager hands an encrypted body to its user a few kilobytes at a time
// across threads, which costs more than the decryption itself; a blocking socket read in large
// pieces on one thread moves the same body at several times the speed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <stop_token>
#include <utility>

namespace velomere {

struct EncryptedGet {
    QString host;
    quint16 port = 443;
    QByteArray target;  // path and query, encoded
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The certificate the phone must show: its SHA-256 fingerprint, as certificate_pin writes it.
    QString fingerprint;
    // The longest wait for the phone (connecting, the handshake, the next bytes); 0: none.
    int stallMs = 0;
};

struct EncryptedGetResult {
    int status = 0;
    qint64 announced = -1;  // the answer's Content-Length
    qint64 passed = 0;      // body bytes handed to the sink
};

// How far a running GET got, for the thread that shows it.
struct EncryptedGetFigures {
    std::atomic<qint64> received{0};    // body bytes handed to the sink
    std::atomic<qint64> announced{-1};  // the answer's Content-Length, once its head arrived
};

// The text that refuses a certificate whose DER bytes are `der` when `fingerprint` is pinned;
// empty when it is the pinned one.
QString certificateRefusalText(const QString &fingerprint, const QByteArray &der);

// Sends the request and hands the body of a 200 answer to `sink` as it arrives (any other
// answer's body is dropped: its status says what went wrong), counting it into `figures`.
// Blocks until the answer ended. Raises NetworkException for a broken exchange (with the
// socket's own words), for a refused certificate (its text also stored in `refusal`, before
// any byte of the request left) and for a phone silent beyond the stall limit;
// CancelledException when `stop` is requested; what the sink raises, as it is. `closing` ends
// it like a closed connection.
EncryptedGetResult getEncrypted(const EncryptedGet &request,
                                const std::function<void(const char *, qint64)> &sink,
                                EncryptedGetFigures &figures, QString &refusal,
                                std::stop_token stop, std::stop_token closing);

}  // namespace velomere
