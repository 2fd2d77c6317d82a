// A small HTTP server on 127.0.0.1 that answers with crafted bytes and records what it was sent,
// for checking the client's requests to the byte and its handling of odd answers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace velomere::test {

// One request as received: the request line, the header block and the body.
struct RawRequest {
    QByteArray requestLine;
    QByteArray head;  // everything before the blank line, request line included
    QByteArray body;

    // The value of a header (case-insensitive name), or none when it is absent.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The request target, for example "/list?path=%2F".
    QByteArray target() const;
};

class RawHttpServer : public QObject {
    Q_OBJECT
public:
    // The answer to a request: the raw bytes to send, or none to keep the request waiting
    // until release() (to hold a request in flight).
    using Responder = std::function<std::optional<QByteArray>(const RawRequest &)>;

    explicit RawHttpServer(QObject *parent = nullptr);

    // "127.0.0.1:port".
    QString address() const;
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Answers every request with this status and body.
    void answerWith(int status, const QByteArray &body);

    // A complete HTTP/1.1 answer that closes the connection.
    static QByteArray response(int status, const QByteArray &body,
                               const QByteArray &contentType = "text/plain");

    // Answers every waiting request with `bytes`.
    void release(const QByteArray &bytes);
    int waitingCount() const { return int(m_waiting.size()); }

    const QList<RawRequest> &requests() const { return m_requests; }

private:
    void readFrom(QTcpSocket *socket);

    QTcpServer m_server;
    Responder m_responder;
    QList<RawRequest> m_requests;
    QList<QTcpSocket *> m_waiting;
};

}  // namespace velomere::test
