/*
 * Collects the bytes of each connection until a whole request is there, records it and hands it to
 * the responder. The responder's bytes are sent at once and the connection closed, or the socket
 * joins a waiting list that release() later empties. Everything is driven by socket signals, so
 * the event loop must run for requests to be served.
 */
#include "support/raw_http_server.h"

namespace velomere::test {

std::optional<QByteArray> RawRequest::header(const QByteArray &name) const {
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, such as "GET /list HTTP/1.1", is no header; the trims below also
        // drop the "\r" left by splitting at "\n".
        if (colon < 0) continue;
        if (line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

QByteArray RawRequest::target() const {
    const QList<QByteArray> parts = requestLine.split(' ');
    return parts.size() >= 2 ? parts[1] : QByteArray();
}

RawHttpServer::RawHttpServer(QObject *parent) : QObject(parent) {
    m_server.listen(QHostAddress::LocalHost, 0);
    // Gives m_responder a callable from the start, so a request that comes before the test sets
    // its own still gets an answer.
    answerWith(200, "ok");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        }
    });
}

QString RawHttpServer::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

QByteArray RawHttpServer::response(int status, const QByteArray &body,
                                   const QByteArray &contentType) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void RawHttpServer::answerWith(int status, const QByteArray &body) {
    setResponder([status, body](const RawRequest &) { return response(status, body); });
}

void RawHttpServer::readFrom(QTcpSocket *socket) {
    // A request may come in several reads, so the unfinished part is kept as a property of its
    // socket.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    RawRequest request;
    request.head = buffer.left(end);
    request.requestLine = request.head.left(request.head.indexOf("\r\n"));
    const qsizetype length = request.header("content-length").value_or("0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n": with a head of 100 bytes and a length of 5, the
    // request is whole at 109 bytes.
    if (buffer.size() < end + 4 + length) return;
    request.body = buffer.mid(end + 4, length);
    socket->setProperty("buffer", buffer.mid(end + 4 + length));
    // Recorded before the responder is asked, so a request that is kept waiting shows in
    // requests() too.
    m_requests.append(request);
    if (const auto answer = m_responder(request)) {
        socket->write(*answer);
        socket->disconnectFromHost();
    } else {
        m_waiting.append(socket);
    }
}

void RawHttpServer::release(const QByteArray &bytes) {
    // The list is emptied before the first write, so the loop runs over a copy that nothing else
    // can change.
    for (QTcpSocket *socket : std::exchange(m_waiting, {})) {
        socket->write(bytes);
        socket->disconnectFromHost();
    }
}

}  // namespace velomere::test
