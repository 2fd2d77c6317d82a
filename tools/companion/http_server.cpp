#include "http_server.h"

#include "http_query.h"
#include "tls_identity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace velomere::companion {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
using PollFd = WSAPOLLFD;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket socket) {
    closesocket(socket);
}
int pollSockets(PollFd *fds, size_t count, int timeout) {
    return WSAPoll(fds, ULONG(count), timeout);
}
bool wouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
void setNonBlocking(Socket socket) {
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}
constexpr int kSendFlags = 0;
constexpr bool kHalfCloseIsHangUp = true;
#else
using Socket = int;
using PollFd = pollfd;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket socket) {
    ::close(socket);
}
int pollSockets(PollFd *fds, size_t count, int timeout) {
    return ::poll(fds, nfds_t(count), timeout);
}
bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
void setNonBlocking(Socket socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}
// A peer that went away must not end the process with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr bool kHalfCloseIsHangUp = false;
#endif

constexpr size_t kChunk = 256 * 1024;

const char *reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 414:
            return "URI Too Long";
        case 416:
            return "Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Status";
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::shared_ptr<std::FILE> openForReading(const fs::path &path) {
#ifdef _WIN32
    std::FILE *file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE *file = std::fopen(path.c_str(), "rbe");
#endif
    if (!file) return nullptr;
    return std::shared_ptr<std::FILE>(file, [](std::FILE *f) { std::fclose(f); });
}

std::optional<uint64_t> openedSize(std::FILE *file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
    const long long size = _ftelli64(file);
    if (size < 0 || _fseeki64(file, 0, SEEK_SET) != 0) return std::nullopt;
#else
    if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
    const off_t size = ftello(file);
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return std::nullopt;
#endif
    return uint64_t(size);
}

namespace {

// Reads `size` bytes of a file on a thread of its own, a few pieces ahead of the one that sends
// them, so that reading the disk overlaps encrypting and sending instead of taking turns.
class ReadAhead {
public:
    ReadAhead(std::FILE *file, uint64_t size) : m_left(size) {
        for (auto &buffer : m_free) buffer.reserve(kChunk);
        m_reader = std::thread([this, file] { read(file); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_reader.join();
    }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // The next piece, valid until the next call; none at the end or after a short read.
    const std::vector<char> *next() {
        std::unique_lock lock(m_mutex);
        if (m_current) m_free.push_back(std::move(*m_current));
        m_current.reset();
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_ended; });
        if (m_ready.empty()) return nullptr;
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
        return &*m_current;
    }
    // Whether every byte was read.
    bool whole() const {
        std::lock_guard lock(m_mutex);
        return m_ended && !m_short;
    }

private:
    void read(std::FILE *file) {
        std::unique_lock lock(m_mutex);
        while (m_left > 0) {
            m_changed.wait(lock, [this] { return !m_free.empty() || m_stopping; });
            if (m_stopping) break;
            std::vector<char> buffer = std::move(m_free.back());
            m_free.pop_back();
            const size_t n = size_t(std::min<uint64_t>(m_left, kChunk));
            buffer.resize(n);
            lock.unlock();
            const bool full = std::fread(buffer.data(), 1, n, file) == n;
            lock.lock();
            if (!full) {
                m_short = true;
                break;
            }
            m_left -= n;
            m_ready.push_back(std::move(buffer));
            m_changed.notify_all();
        }
        m_ended = true;
        m_changed.notify_all();
    }

    uint64_t m_left;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<char>> m_free = std::vector<std::vector<char>>(4);
    std::deque<std::vector<char>> m_ready;
    std::optional<std::vector<char>> m_current;
    bool m_ended = false;
    bool m_short = false;
    bool m_stopping = false;
    std::thread m_reader;
};

std::string headOf(int status, const std::string &contentType, uint64_t length, bool keepAlive,
                   const std::string &range = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) +
           (range.empty() ? std::string() : "\r\nContent-Range: " + range) +
           (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

}  // namespace

struct HttpConnection {
    // Head: waiting for a request head. Held: a whole head waits for the gate's decision,
    // nothing more is read meanwhile. Closing: refusal sent, dropping what the client still
    // sends before closing.
    enum class State { Head, Held, Closing };

    Socket socket = kNoSocket;
    std::string peer;
    std::string key;
    std::string buffer;
    State state = State::Head;
    Clock::time_point openedAt;
    Clock::time_point deadline;  // of the current state
    bool sawByte = true;         // of the current head (a new connection's deadline runs at once)
    bool needsLook = false;      // new bytes since the head was last looked for
    bool peerDone = false;       // the client sent all it will send (it half-closed)
    HttpRequest request;
    uint64_t ticket = 0;  // while held
    size_t discarded = 0;
    bool keep = false;        // set by a worker: may serve another request
    SSL *tls = nullptr;       // the session of an encrypted connection
    bool wantsWrite = false;  // what the last transfer that could not go on waits for

    HttpConnection() = default;
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;
    ~HttpConnection() {
        if (tls) SSL_free(tls);
    }
    // Whether decrypted or received bytes wait inside the session, where a poll cannot see them.
    bool tlsBuffered() const { return tls && SSL_has_pending(tls) == 1; }
};

namespace {

// What one transfer on a connection did: bytes moved (> 0), the end of the client's stream
// (0), nothing possible now (kAgain; the connection's wantsWrite says which readiness to wait
// for, a TLS session may need to write while reading), or a failure (kBroken).
constexpr long kAgain = -1;
constexpr long kBroken = -2;

long tlsOutcome(HttpConnection &connection, int result) {
    switch (SSL_get_error(connection.tls, result)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
            connection.wantsWrite = false;
            return kAgain;
        case SSL_ERROR_WANT_WRITE:
            connection.wantsWrite = true;
            return kAgain;
        default:
            ERR_clear_error();
            return kBroken;
    }
}

long receiveSome(HttpConnection &connection, char *data, size_t size) {
    const int capped = int(std::min<size_t>(size, kChunk));
    if (connection.tls) {
        const int got = SSL_read(connection.tls, data, capped);
        return got > 0 ? got : tlsOutcome(connection, got);
    }
    const auto got = ::recv(connection.socket, data, capped, 0);
    if (got >= 0) return long(got);
    connection.wantsWrite = false;
    return wouldBlock() ? kAgain : kBroken;
}

long sendSome(HttpConnection &connection, const char *data, size_t size) {
    const int capped = int(std::min(size, kChunk));
    if (connection.tls) {
        const int sent = SSL_write(connection.tls, data, capped);
        return sent > 0 ? sent : tlsOutcome(connection, sent);
    }
    const auto sent = ::send(connection.socket, data, capped, kSendFlags);
    if (sent > 0) return long(sent);
    connection.wantsWrite = true;
    return sent < 0 && !wouldBlock() ? kBroken : kAgain;
}

// Waits until the transfer that could not go on may be tried again; false after `timeout`.
bool waitForTransfer(HttpConnection &connection, std::chrono::milliseconds timeout) {
    PollFd fd{};
    fd.fd = connection.socket;
    fd.events = connection.wantsWrite ? POLLOUT : POLLIN;
    return pollSockets(&fd, 1, int(timeout.count())) > 0;
}

bool sendAll(HttpConnection &connection, const char *data, size_t length,
             std::chrono::milliseconds timeout) {
    while (length > 0) {
        const long sent = sendSome(connection, data, length);
        if (sent > 0) {
            data += sent;
            length -= size_t(sent);
            continue;
        }
        if (sent != kAgain || !waitForTransfer(connection, timeout)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string &lowerName) const {
    for (const auto &[name, value] : headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

bool HttpRequest::hasParam(const std::string &name) const {
    return std::any_of(params.begin(), params.end(),
                       [&](const auto &p) { return p.first == name; });
}

std::string HttpRequest::param(const std::string &name) const {
    for (const auto &[key, value] : params)
        if (key == name) return value;
    return {};
}

void HttpResponse::text(int code, std::string content) {
    status = code;
    contentType = "text/plain; charset=utf-8";
    body = std::move(content);
    file.clear();
    opened.reset();
}

size_t HttpBody::read(char *data, size_t capacity) {
    if (m_remaining == 0 || capacity == 0) return 0;
    const size_t wanted = size_t(std::min<uint64_t>(m_remaining, capacity));
    std::string &buffer = m_connection.buffer;
    if (!buffer.empty()) {
        const size_t n = std::min(wanted, buffer.size());
        std::memcpy(data, buffer.data(), n);
        buffer.erase(0, n);
        m_remaining -= n;
        return n;
    }
    while (true) {
        const long got = receiveSome(m_connection, data, wanted);
        if (got > 0) {
            m_remaining -= uint64_t(got);
            return size_t(got);
        }
        if (got != kAgain)
            throw std::runtime_error("the client closed the connection before the body ended");
        if (!waitForTransfer(m_connection, m_ioTimeout))
            throw std::runtime_error("the client stopped sending the body");
    }
}

HttpServer::HttpServer(HttpLimits limits) : m_limits(limits) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#else
    // Connections beyond the descriptors the process may open would make accept fail while the
    // listener stays readable; room is kept for files, the spool and the workers.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_limits.maxConnections = std::min<size_t>(
            m_limits.maxConnections, files.rlim_cur > 128 ? size_t(files.rlim_cur) - 96 : 32);
#endif
}

HttpServer::~HttpServer() {
    stop();
    {
        std::unique_lock lock(m_mutex);
        // Cut the answers under way, so that their workers end now rather than at their timeout.
        for (const intptr_t socket : m_busy) {
#ifdef _WIN32
            ::shutdown(Socket(socket), SD_BOTH);
#else
            ::shutdown(Socket(socket), SHUT_RDWR);
#endif
        }
        m_served.wait(lock, [this] { return !m_serving; });
    }
    for (auto &connection : m_connections) closeSocket(Socket(connection->socket));
    if (m_listener != -1) closeSocket(Socket(m_listener));
    if (m_wakeSocket != -1) closeSocket(Socket(m_wakeSocket));
}

std::string HttpServer::addressKey(const std::string &peer) {
    in6_addr address{};
    if (peer.find(':') == std::string::npos || inet_pton(AF_INET6, peer.c_str(), &address) != 1)
        return peer;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&address);
    char text[INET6_ADDRSTRLEN] = {};
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, kMapped, 12) == 0) {
        inet_ntop(AF_INET, bytes + 12, text, sizeof text);
        return text;
    }
    // One spelling per address, however the peer's text wrote it.
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

void HttpServer::route(const std::string &method, const std::string &path, Handler handler) {
    m_routes[{method, path}] = std::move(handler);
}

int HttpServer::bind(const std::string &host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    Socket listener = kNoSocket;
    for (addrinfo *candidate = found; candidate && listener == kNoSocket;
         candidate = candidate->ai_next) {
        listener = ::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
        if (listener == kNoSocket) continue;
#ifndef _WIN32
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
        if (::bind(listener, candidate->ai_addr, int(candidate->ai_addrlen)) != 0 ||
            ::listen(listener, 511) != 0) {
            closeSocket(listener);
            listener = kNoSocket;
        }
    }
    freeaddrinfo(found);
    if (listener == kNoSocket) return -1;
    setNonBlocking(listener);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const int bound = address.ss_family == AF_INET6
                          ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                          : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);

    // Workers hand connections back through a datagram the head thread's poll sees; a socket
    // works the same on every platform, unlike a pipe.
    Socket wake = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t selfLength = sizeof self;
    if (wake == kNoSocket || ::bind(wake, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr *>(&self), &selfLength) != 0 ||
        ::connect(wake, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
        if (wake != kNoSocket) closeSocket(wake);
        closeSocket(listener);
        return -1;
    }
    setNonBlocking(wake);
    m_listener = intptr_t(listener);
    m_wakeSocket = intptr_t(wake);
    return bound;
}

void HttpServer::wake() {
    const char byte = 'w';
    ::send(Socket(m_wakeSocket), &byte, 1, 0);
}

void HttpServer::stop() {
    m_stopping = true;
    m_workAvailable.notify_all();
    wake();
}

void HttpServer::serve() {
    {
        std::lock_guard lock(m_mutex);
        m_serving = true;
    }
    for (int i = 0; i < m_limits.workers; ++i) m_workers.emplace_back([this] { work(); });
    std::vector<PollFd> fds;
    std::vector<size_t> slots;  // each connection's place in fds; 0 for one not watched
    while (!m_stopping) {
        takeBackReturned();
        fds.clear();
        slots.clear();
        PollFd fd{};
        fd.events = POLLIN;
        fd.fd = Socket(m_listener);
        fds.push_back(fd);
        fd.fd = Socket(m_wakeSocket);
        fds.push_back(fd);
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        bool lookNow = false;
        for (const auto &connection : m_connections) {
            // A held head waits for its decision and a finished client has nothing more to
            // send: neither is read, though a reset still shows.
            const bool reading =
                connection->state != HttpConnection::State::Held && !connection->peerDone;
            // Windows tells a client's half-close as POLLHUP for as long as it lasts: a held
            // head whose client is done is not watched there, or the poll would never wait.
            const bool watched = kHalfCloseIsHangUp ? reading || !connection->peerDone : true;
            slots.push_back(watched ? fds.size() : 0);
            fd.fd = connection->socket;
            fd.events = reading ? (connection->wantsWrite ? POLLOUT : POLLIN) : 0;
            if (watched) fds.push_back(fd);
            lookNow = lookNow || (reading && connection->tlsBuffered());
            if (connection->state != HttpConnection::State::Held)
                next = std::min(next, connection->deadline);
            // Bytes already buffered (the next of pipelined requests) are looked at without
            // waiting for new ones.
            lookNow = lookNow || connection->needsLook;
        }
        if (m_gate) {
            if (const auto release = m_gate->nextRelease(now)) next = std::min(next, *release);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        // Rounded up, so that the poll does not end just before the time it waits for.
        pollSockets(fds.data(), fds.size(),
                    lookNow ? 0 : int(std::clamp<long long>(wait.count() + 1, 0, 1000)));
        if (m_stopping) break;
        if (fds[1].revents) {
            char drain[64];
            while (::recv(Socket(m_wakeSocket), drain, sizeof drain, 0) > 0) {
            }
        }

        std::vector<std::unique_ptr<HttpConnection>> kept;
        kept.reserve(m_connections.size());
        const Clock::time_point later = Clock::now();
        for (size_t i = 0; i < m_connections.size(); ++i) {
            std::unique_ptr<HttpConnection> connection = std::move(m_connections[i]);
            const short events = slots[i] ? fds[slots[i]].revents : 0;
            if (connection->state == HttpConnection::State::Held) {
                if (events & (POLLHUP | POLLERR)) {
                    if (kHalfCloseIsHangUp && !(events & POLLERR) && !connection->peerDone) {
                        // A half-close, not a reset, while nothing more waits to be read: the
                        // client still gets its answer.
                        char byte;
                        const auto peeked = ::recv(connection->socket, &byte, 1, MSG_PEEK);
                        if (peeked == 0) connection->peerDone = true;
                        if (peeked >= 0 || wouldBlock()) {
                            kept.push_back(std::move(connection));
                            continue;
                        }
                    }
                    closeConnection(std::move(connection));
                    continue;
                }
                kept.push_back(std::move(connection));
                continue;
            }
            const bool buffered = connection->state == HttpConnection::State::Head &&
                                  !connection->peerDone && connection->tlsBuffered();
            if ((events & (POLLIN | POLLOUT | POLLHUP | POLLERR)) || buffered) {
                readFrom(*connection);
                if (connection->socket == kNoSocket) {
                    closeConnection(std::move(connection));
                    continue;
                }
            }
            if (connection->state == HttpConnection::State::Head) {
                if (tryHead(connection)) continue;
                // A client that half-closed without a whole head sends none.
                const bool ended = connection->state == HttpConnection::State::Head &&
                                   connection->peerDone && !connection->needsLook;
                if (ended) {
                    closeConnection(std::move(connection));
                    continue;
                }
            }
            if (connection->state != HttpConnection::State::Held && later >= connection->deadline) {
                closeConnection(std::move(connection));
                continue;
            }
            kept.push_back(std::move(connection));
        }
        m_connections = std::move(kept);
        releaseHeld();
        if (fds[0].revents & POLLIN) acceptAll();
    }

    m_stopping = true;
    m_workAvailable.notify_all();
    for (auto &worker : m_workers) worker.join();
    m_workers.clear();
    for (auto &connection : m_connections) closeSocket(connection->socket);
    m_connections.clear();
    std::lock_guard lock(m_mutex);
    for (auto &connection : m_returned) closeSocket(connection->socket);
    for (auto &connection : m_queue) closeSocket(connection->socket);
    m_returned.clear();
    m_queue.clear();
    m_serving = false;
    // Under the lock: the destructor may go on, and free this, as soon as it is released.
    m_served.notify_all();
}

void HttpServer::acceptAll() {
    // A bounded batch per turn, so that a flood of connections cannot starve those that wait.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const Socket socket =
            ::accept(Socket(m_listener), reinterpret_cast<sockaddr *>(&address), &length);
        if (socket == kNoSocket) {
            if (wouldBlock() || m_connections.empty()) return;
            // Out of descriptors (or another failure that leaves the listener readable): drop
            // the longest-waiting connection rather than spin on the listener.
            auto oldest = std::min_element(
                m_connections.begin(), m_connections.end(),
                [](const auto &a, const auto &b) { return a->openedAt < b->openedAt; });
            std::unique_ptr<HttpConnection> dropped = std::move(*oldest);
            m_connections.erase(oldest);
            closeConnection(std::move(dropped));
            continue;
        }
        char host[NI_MAXHOST] = {};
        getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST);
        // Without a zone ("%lo"), which getnameinfo adds to link-local addresses.
        std::string peer = std::string(host).substr(0, std::string(host).find('%'));
        peer = addressKey(peer);
        const std::string key = peer;
        if (m_perAddress[key] >= m_limits.maxConnectionsPerAddress) {
            closeSocket(socket);
            continue;
        }
        if (m_connections.size() + m_working >= m_limits.maxConnections) {
            // Make room by dropping the connection that has waited longest: none of them holds
            // an admitted request, and the newcomer may be the client that matters.
            auto oldest = std::min_element(
                m_connections.begin(), m_connections.end(),
                [](const auto &a, const auto &b) { return a->openedAt < b->openedAt; });
            if (oldest == m_connections.end()) {
                closeSocket(socket);
                continue;
            }
            std::unique_ptr<HttpConnection> dropped = std::move(*oldest);
            m_connections.erase(oldest);
            closeConnection(std::move(dropped));
        }
        setNonBlocking(socket);
        int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
                   sizeof on);
        auto connection = std::make_unique<HttpConnection>();
        if (m_tls) {
            connection->tls = m_tls->accept(intptr_t(socket));
            if (!connection->tls) {
                closeSocket(socket);
                continue;
            }
        }
        connection->socket = socket;
        connection->key = key;
        connection->peer = std::move(peer);
        connection->openedAt = Clock::now();
        connection->deadline = connection->openedAt + m_limits.headDeadline;
        ++m_perAddress[key];
        m_connections.push_back(std::move(connection));
    }
}

void HttpServer::readFrom(HttpConnection &connection) {
    char scratch[16 * 1024];
    if (connection.state != HttpConnection::State::Head) {
        const auto got = ::recv(connection.socket, scratch, sizeof scratch, 0);
        if (got > 0) connection.discarded += size_t(got);
        if (got == 0 || (got < 0 && !wouldBlock()) ||
            connection.discarded > m_limits.maxDiscarded) {
            closeSocket(connection.socket);
            connection.socket = kNoSocket;
        }
        return;
    }
    // Never more than one byte past the limit: that byte is enough to refuse the head.
    const size_t room = m_limits.maxHead + 1 - std::min(connection.buffer.size(), m_limits.maxHead);
    // A TLS connection's handshake runs here too, inside its first read.
    const long got = receiveSome(connection, scratch, std::min(room, sizeof scratch));
    if (got > 0) {
        if (!connection.sawByte) {
            connection.sawByte = true;
            connection.deadline = Clock::now() + m_limits.headDeadline;
        }
        connection.buffer.append(scratch, size_t(got));
        connection.needsLook = true;
    } else if (got == 0 && !connection.buffer.empty()) {
        // A client may send its last requests and half-close at once: they are still answered.
        connection.peerDone = true;
    } else if (got != kAgain) {
        closeSocket(connection.socket);
        connection.socket = kNoSocket;
    }
}

void HttpServer::answerRefusal(HttpConnection &connection, int status, const std::string &text) {
    const std::string answer =
        headOf(status, "text/plain; charset=utf-8", text.size(), false) + text;
    // Best effort: a short answer fits the socket's buffer; a client that reads nothing loses it.
    sendSome(connection, answer.data(), answer.size());
    if (connection.tls) {
        // The closing alert; what the client still sends is dropped undecrypted.
        SSL_shutdown(connection.tls);
        ERR_clear_error();
    }
#ifdef _WIN32
    ::shutdown(connection.socket, SD_SEND);
#else
    ::shutdown(connection.socket, SHUT_WR);
#endif
    connection.state = HttpConnection::State::Closing;
    connection.deadline = Clock::now() + m_limits.lingerTime;
    connection.buffer.clear();
    // A client that already sent everything has nothing to drop.
    if (connection.peerDone) connection.deadline = Clock::now();
}

void HttpServer::closeConnection(std::unique_ptr<HttpConnection> connection) {
    if (connection->state == HttpConnection::State::Held && m_gate)
        m_gate->drop(connection->request, connection->ticket);
    if (connection->socket != kNoSocket) closeSocket(connection->socket);
    auto count = m_perAddress.find(connection->key);
    if (count != m_perAddress.end() && --count->second == 0) m_perAddress.erase(count);
}

bool HttpServer::tryHead(std::unique_ptr<HttpConnection> &connection) {
    if (!connection->needsLook) return false;
    connection->needsLook = false;
    const std::string &buffer = connection->buffer;
    // Answered at once; the loop then lingers before closing.
    auto fail = [&](int status, const std::string &text) {
        answerRefusal(*connection, status, text);
        return false;
    };
    const size_t lineEnd = buffer.find("\r\n");
    if ((lineEnd == std::string::npos ? buffer.size() : lineEnd) > m_limits.maxRequestLine)
        return fail(414, "the request line is too long");
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        if (buffer.size() > m_limits.maxHead) return fail(431, "the request head is too large");
        size_t lines = 0;
        for (size_t at = buffer.find("\r\n"); at != std::string::npos;
             at = buffer.find("\r\n", at + 2))
            ++lines;
        if (lines > m_limits.maxHeaders + 1) return fail(431, "too many header fields");
        return false;
    }
    if (headEnd + 4 > m_limits.maxHead) return fail(431, "the request head is too large");

    HttpRequest request;
    request.peer = connection->peer;
    const std::string line = buffer.substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string::npos || line.find(' ', space2 + 1) != std::string::npos)
        return fail(400, "a malformed request line");
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    request.version = line.substr(space2 + 1);
    if (request.method.empty() || request.target.empty() || request.target.front() != '/')
        return fail(400, "a malformed request line");
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return fail(400, "an HTTP version this server does not speak");

    std::optional<std::string> length;
    for (size_t at = lineEnd + 2; at < headEnd + 2;) {
        const size_t end = buffer.find("\r\n", at);
        const std::string field = buffer.substr(at, end - at);
        at = end + 2;
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0 || field.find_first_of(" \t") < colon)
            return fail(400, "a malformed header field");
        if (request.headers.size() >= m_limits.maxHeaders)
            return fail(431, "too many header fields");
        std::string name = lower(field.substr(0, colon));
        std::string value = trimmed(field.substr(colon + 1));
        if (name == "content-length") {
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                (length && *length != value))
                return fail(400, "a malformed Content-Length");
            length = value;
        }
        if (name == "transfer-encoding")
            return fail(501, "bodies must be sent with a Content-Length");
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    request.contentLength = length ? std::stoull(*length) : 0;
    const std::string connectionField = lower(request.header("connection").value_or(""));
    request.keepAlive = request.version == "HTTP/1.1"
                            ? connectionField.find("close") == std::string::npos
                            : connectionField.find("keep-alive") != std::string::npos;
    try {
        const size_t question = request.target.find('?');
        request.path = percentDecoded(request.target.substr(0, question), false);
        if (question != std::string::npos)
            request.params = parseQuery(request.target.substr(question + 1));
    } catch (const std::invalid_argument &error) {
        return fail(400, error.what());
    }
    connection->buffer.erase(0, headEnd + 4);

    HttpVerdict verdict;
    const uint64_t ticket = m_nextTicket++;
    if (m_gate) verdict = m_gate->check(request, ticket, Clock::now());
    connection->request = std::move(request);
    switch (verdict.kind) {
        case HttpVerdict::Kind::Admit:
            admit(std::move(connection));
            return true;
        case HttpVerdict::Kind::Refuse:
            connection->discarded = connection->buffer.size();
            answerRefusal(*connection, verdict.status, verdict.text);
            return false;
        case HttpVerdict::Kind::Hold:
            connection->state = HttpConnection::State::Held;
            connection->ticket = ticket;
            return false;
    }
    return false;
}

void HttpServer::admit(std::unique_ptr<HttpConnection> connection) {
    connection->state = HttpConnection::State::Head;
    ++m_working;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(connection));
    }
    m_workAvailable.notify_one();
}

void HttpServer::releaseHeld() {
    if (!m_gate) return;
    const std::vector<std::pair<uint64_t, HttpVerdict>> decided = m_gate->release(Clock::now());
    if (decided.empty()) return;
    std::map<uint64_t, HttpVerdict> byTicket(decided.begin(), decided.end());
    std::vector<std::unique_ptr<HttpConnection>> kept;
    kept.reserve(m_connections.size());
    for (auto &connection : m_connections) {
        const auto found = connection->state == HttpConnection::State::Held
                               ? byTicket.find(connection->ticket)
                               : byTicket.end();
        if (found == byTicket.end()) {
            kept.push_back(std::move(connection));
        } else if (found->second.kind == HttpVerdict::Kind::Admit) {
            admit(std::move(connection));
        } else {
            connection->discarded = connection->buffer.size();
            answerRefusal(*connection, found->second.status, found->second.text);
            kept.push_back(std::move(connection));
        }
    }
    m_connections = std::move(kept);
}

void HttpServer::takeBackReturned() {
    std::vector<std::unique_ptr<HttpConnection>> returned;
    {
        std::lock_guard lock(m_mutex);
        returned.swap(m_returned);
    }
    const Clock::time_point now = Clock::now();
    for (auto &connection : returned) {
        --m_working;
        if (!connection->keep || (connection->peerDone && connection->buffer.empty())) {
            closeConnection(std::move(connection));
            continue;
        }
        connection->request = HttpRequest();
        connection->sawByte = !connection->buffer.empty();
        connection->needsLook = connection->sawByte;
        connection->deadline =
            now + (connection->sawByte ? m_limits.headDeadline : m_limits.idleTimeout);
        m_connections.push_back(std::move(connection));
    }
}

void HttpServer::work() {
    while (true) {
        std::unique_ptr<HttpConnection> connection;
        {
            std::unique_lock lock(m_mutex);
            m_workAvailable.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            connection = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy.push_back(intptr_t(connection->socket));
        }
        connection->keep = handle(*connection);
        {
            std::lock_guard lock(m_mutex);
            m_busy.erase(std::find(m_busy.begin(), m_busy.end(), intptr_t(connection->socket)));
            m_returned.push_back(std::move(connection));
        }
        wake();
    }
}

bool HttpServer::handle(HttpConnection &connection) {
    const HttpRequest &request = connection.request;
    HttpBody body(connection, request.contentLength, m_limits.ioTimeout);
    HttpResponse response;
    // A client that asks first (curl does for large uploads) would otherwise wait before sending
    // its body; only admitted requests get this far, so the answer is always to go on.
    if (request.contentLength > 0 && connection.buffer.empty() &&
        lower(request.header("expect").value_or("")) == "100-continue") {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!sendAll(connection, kContinue.data(), kContinue.size(), m_limits.ioTimeout))
            return false;
    }
    auto found = m_routes.find({request.method, request.path});
    try {
        if (found != m_routes.end()) {
            found->second(request, body, response);
        } else {
            const bool otherMethod = std::any_of(m_routes.begin(), m_routes.end(), [&](auto &r) {
                return r.first.second == request.path;
            });
            response.text(otherMethod ? 405 : 404,
                          otherMethod ? "method not allowed" : "not found");
        }
    } catch (const std::exception &error) {
        response.text(500, error.what());
    }
    struct RemoveAfterwards {
        fs::path path;
        ~RemoveAfterwards() {
            std::error_code ignored;
            if (!path.empty()) fs::remove(path, ignored);
        }
    } removal{response.removeFileAfterwards ? response.file : fs::path()};

    // The rest of an admitted client's body is read, so that it gets its answer and can send
    // its next request on the same connection.
    try {
        char sink[16 * 1024];
        while (body.read(sink, sizeof sink) > 0) {
        }
    } catch (const std::exception &) {
        return false;
    }

    // The file is opened first and its length taken from the open file: a name that another
    // request replaces meanwhile is served whole, as the file it was when opened.
    std::shared_ptr<std::FILE> in = response.opened;
    if (!in && !response.file.empty()) in = openForReading(response.file);
    uint64_t size = response.body.size();
    if (in) {
        const std::optional<uint64_t> length = openedSize(in.get());
        if (length)
            size = *length;
        else
            in.reset();
    }
    if (!in && (response.opened || !response.file.empty()))
        response.text(500, "the file cannot be read");
    if (!in) size = response.body.size();
    std::string range;
    if (in && response.fromByte > 0) {
        // The rest of the file from the byte asked for, as the file is now.
        if (response.fromByte >= size ||
#ifdef _WIN32
            _fseeki64(in.get(), int64_t(response.fromByte), SEEK_SET) != 0) {
#else
            fseeko(in.get(), off_t(response.fromByte), SEEK_SET) != 0) {
#endif
            in.reset();
            response.text(416, "the range lies outside the file");
            size = response.body.size();
        } else {
            range = "bytes " + std::to_string(response.fromByte) + "-" + std::to_string(size - 1) +
                    "/" + std::to_string(size);
            size -= response.fromByte;
        }
    }
    const bool keepAlive = request.keepAlive && !m_stopping;
    std::string head = headOf(response.status, response.contentType, size, keepAlive, range);
    if (!in) {
        head += response.body;
        return sendAll(connection, head.data(), head.size(), m_limits.ioTimeout) && keepAlive;
    }
    if (!sendAll(connection, head.data(), head.size(), m_limits.ioTimeout)) return false;
    ReadAhead pieces(in.get(), size);
    while (const std::vector<char> *piece = pieces.next()) {
        if (!sendAll(connection, piece->data(), piece->size(), m_limits.ioTimeout)) return false;
    }
    // A file that shrank while it was sent cannot keep its promised length.
    return pieces.whole() && keepAlive;
}

}  // namespace velomere::companion
