#include "http_server.h"

#include "http_query.h"
#include "tls_identity.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace velomere::companion {

namespace {

constexpr size_t kChunk = 256 * 1024;
// What one read of a request head asks for at most.
constexpr size_t kHeadRead = 16 * 1024;

std::string lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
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
    const beast::string_view reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) +
           (range.empty() ? std::string() : "\r\nContent-Range: " + range) +
           (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

// Reads one request head into a request: the request line and the fields, no more than
// `maxHeaders` of them. The body is left to the handler, so the parser stops after the head.
class RequestParser : public http::basic_parser<true> {
public:
    RequestParser(HttpRequest &request, size_t maxHeaders, size_t maxHead)
        : m_request(request), m_maxHeaders(maxHeaders) {
        header_limit(std::uint32_t(std::min<size_t>(maxHead, UINT32_MAX)));
        // Bodies of any length are streamed by the handler, never held by the parser. (Beast
        // 1.74 compares a length with an absent limit as above it, so the limit is the largest.)
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }
    bool sawRequestLine() const { return m_sawRequestLine; }

private:
    void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                         int version, error_code &ec) override {
        m_sawRequestLine = true;
        m_request.method = std::string(method);
        m_request.target = std::string(target);
        if (version != 10 && version != 11) {
            ec = http::error::bad_version;
            return;
        }
        m_request.version = version == 11 ? "HTTP/1.1" : "HTTP/1.0";
    }
    void on_response_impl(int, beast::string_view, int, error_code &) override {}
    void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                       error_code &ec) override {
        if (m_request.headers.size() >= m_maxHeaders) {
            ec = http::error::header_limit;
            return;
        }
        m_request.headers.emplace_back(lower(std::string(name)), std::string(value));
    }
    void on_header_impl(error_code &) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t> &, error_code &) override {}
    size_t on_body_impl(beast::string_view body, error_code &) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code &) override {}
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code &) override {
        return body.size();
    }
    void on_finish_impl(error_code &) override {}

    HttpRequest &m_request;
    size_t m_maxHeaders;
    bool m_sawRequestLine = false;
};

}  // namespace

// One client connection. Between requests it belongs to the I/O thread; an admitted request
// hands it to a worker, whose reads and writes still run on the I/O thread: the worker starts
// each one there and waits for its end.
struct HttpConnection {
    // Head: waiting for a request head (a TLS connection's handshake comes first). Held: a
    // whole head waits for the gate's decision, nothing more is read meanwhile. Working: with
    // a worker. Closing: refusal sent, dropping what the client still sends before closing.
    enum class State { Head, Held, Working, Closing, Closed };

    HttpConnection(tcp::socket socket, asio::ssl::context *tls)
        : transferTimer(socket.get_executor()) {
        if (tls)
            secure =
                std::make_unique<asio::ssl::stream<beast::tcp_stream>>(std::move(socket), *tls);
        else
            plain = std::make_unique<beast::tcp_stream>(std::move(socket));
    }
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // The connection's TCP side, whose deadlines every transfer on it keeps.
    beast::tcp_stream &tcpLayer() { return secure ? secure->next_layer() : *plain; }
    // Runs `use` with the stream that carries the requests: the TLS session, or the TCP side.
    template <class Use>
    void withStream(Use &&use) {
        if (secure)
            use(*secure);
        else
            use(*plain);
    }
    // A worker's transfer: started on the I/O thread, waited for here. Answers its outcome and
    // the bytes moved; every byte asked for unless it failed.
    // It may go `timeout` without an end; one timer covers it whole, rather than one per
    // TLS record.
    template <class Start>
    std::pair<error_code, size_t> transfer(std::chrono::milliseconds timeout, Start start);
    size_t receive(char *data, size_t size, std::chrono::milliseconds timeout);
    bool sendAll(const char *data, size_t size, std::chrono::milliseconds timeout);

    asio::io_context *io = nullptr;
    asio::steady_timer transferTimer;
    bool transferTimedOut = false;
    uint64_t transfers = 0;
    std::unique_ptr<beast::tcp_stream> plain;
    std::unique_ptr<asio::ssl::stream<beast::tcp_stream>> secure;
    std::string peer;
    std::string key;
    uint64_t order = 0;  // of acceptance: the lowest has waited longest
    std::string buffer;  // received and not yet used
    State state = State::Head;
    bool sawByte = true;    // of the current head (a new connection's deadline runs at once)
    bool peerDone = false;  // the client sent all it will send (it half-closed)
    bool cut = false;       // closed under a worker by the server's end
    std::unique_ptr<RequestParser> parser;  // of the head being read
    HttpRequest pending;                    // what the parser read of it so far
    size_t headBytes = 0;                   // of it, already taken from the buffer
    HttpRequest request;                    // the whole head: held, or with a worker
    uint64_t ticket = 0;                    // while held
    size_t discarded = 0;

    // A worker's wait for its transfer.
    std::mutex transferMutex;
    std::condition_variable transferDone;
    std::optional<std::pair<error_code, size_t>> transferred;
};

template <class Start>
std::pair<error_code, size_t> HttpConnection::transfer(std::chrono::milliseconds timeout,
                                                       Start start) {
    {
        std::lock_guard lock(transferMutex);
        transferred.reset();
    }
    asio::post(*io, [this, &start, timeout] {
        auto finished = [this](error_code ec, size_t n) {
            transferTimer.cancel();
            if (transferTimedOut) ec = beast::error::timeout;
            std::lock_guard lock(transferMutex);
            transferred.emplace(ec, n);
            // Under the lock: the worker may go on, and end this transfer's caller, once it is
            // released.
            transferDone.notify_all();
        };
        if (cut || state == State::Closed) {
            finished(asio::error::operation_aborted, 0);
            return;
        }
        transferTimedOut = false;
        transferTimer.expires_after(timeout);
        // A time-out that fired as its transfer ended must not cut the next one.
        transferTimer.async_wait([this, generation = ++transfers](error_code ec) {
            if (ec || generation != transfers) return;
            transferTimedOut = true;
            error_code ignored;
            tcpLayer().socket().cancel(ignored);
        });
        start(std::move(finished));
    });
    std::unique_lock lock(transferMutex);
    transferDone.wait(lock, [this] { return transferred.has_value(); });
    return *transferred;
}

size_t HttpConnection::receive(char *data, size_t size, std::chrono::milliseconds timeout) {
    const auto [ec, n] = transfer(timeout, [&](auto finished) {
        withStream([&](auto &stream) {
            asio::async_read(stream, asio::buffer(data, size), std::move(finished));
        });
    });
    if (ec == beast::error::timeout)
        throw std::runtime_error("the client stopped sending the body");
    if (ec) throw std::runtime_error("the client closed the connection before the body ended");
    return n;
}

bool HttpConnection::sendAll(const char *data, size_t size, std::chrono::milliseconds timeout) {
    const auto [ec, n] = transfer(timeout, [&](auto finished) {
        withStream([&](auto &stream) {
            asio::async_write(stream, asio::buffer(data, size), std::move(finished));
        });
    });
    return !ec && n == size;
}

// Returns the first field of that name. The comparison is exact, and tryHead stores names in lower
// case, so a name with capitals finds nothing.
std::optional<std::string> HttpRequest::header(const std::string &lowerName) const {
    for (const auto &[name, value] : headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

// Tells a parameter given without a value from one that is absent; param returns an empty string
// for both.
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
    const size_t wanted = size_t(std::min<uint64_t>({m_remaining, capacity, kChunk}));
    std::string &buffer = m_connection.buffer;
    if (!buffer.empty()) {
        const size_t n = std::min(wanted, buffer.size());
        std::memcpy(data, buffer.data(), n);
        buffer.erase(0, n);
        m_remaining -= n;
        return n;
    }
    // Every byte asked for is part of the body the client announced.
    const size_t got = m_connection.receive(data, wanted, m_ioTimeout);
    m_remaining -= got;
    return got;
}

struct HttpServer::Impl {
    explicit Impl(HttpServer &owner) : server(owner), limits(owner.m_limits) {}
    ~Impl() { forgetAll(); }

    void accept();
    void opened(tcp::socket socket);
    void readHead(const std::shared_ptr<HttpConnection> &connection);
    void headBytes(const std::shared_ptr<HttpConnection> &connection, error_code ec, size_t n);
    // Looks for a complete head; answers true when it decided what comes next.
    bool tryHead(const std::shared_ptr<HttpConnection> &connection);
    void watchHeld(const std::shared_ptr<HttpConnection> &connection);
    void scheduleRelease();
    void releaseHeld();
    void admit(const std::shared_ptr<HttpConnection> &connection);
    void takeBack(const std::shared_ptr<HttpConnection> &connection, bool keep);
    void refuse(const std::shared_ptr<HttpConnection> &connection, int status,
                const std::string &text);
    void drain(const std::shared_ptr<HttpConnection> &connection);
    // Takes its own reference: a caller may hand it the entry of `waiting` that it erases.
    void close(std::shared_ptr<HttpConnection> connection);
    void closeAll(bool cutWorking);
    void forgetAll();
    void work();

    HttpServer &server;
    const HttpLimits &limits;
    // First, so that it goes last: the connections' sockets belong to it.
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> busyWorkers;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::ssl::context> tls;
    asio::steady_timer gateTimer{io};
    asio::steady_timer acceptPause{io};
    std::optional<Clock::time_point> gateTimerAt;
    std::vector<char> sink = std::vector<char>(kHeadRead);  // what lingering refusals drop

    // The I/O thread's own.
    std::map<uint64_t, std::shared_ptr<HttpConnection>> waiting;  // by order: not with a worker
    std::map<uint64_t, std::shared_ptr<HttpConnection>> held;     // by ticket
    std::set<std::shared_ptr<HttpConnection>> working;
    std::map<std::string, size_t> perAddress;
    uint64_t nextOrder = 1;
    uint64_t nextTicket = 1;

    // Shared between the I/O thread and the workers.
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::deque<std::shared_ptr<HttpConnection>> queue;
    std::vector<std::thread> workers;
    int liveWorkers = 0;
    bool serving = false;  // between the start of serve() and its end
    std::condition_variable served;
};

void HttpServer::Impl::accept() {
    // Not bound, or closed by the server's end.
    if (!acceptor.is_open()) return;
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (server.m_stopping || ec == asio::error::operation_aborted) return;
        if (!ec) {
            opened(std::move(socket));
        } else if (!waiting.empty()) {
            // Out of descriptors (or another failure that leaves the listener ready): drop the
            // longest-waiting connection rather than spin on the listener.
            close(waiting.begin()->second);
        } else {
            // Nothing to drop: the workers' connections end soon.
            acceptPause.expires_after(std::chrono::milliseconds(50));
            acceptPause.async_wait([this](error_code paused) {
                if (!paused && !server.m_stopping) accept();
            });
            return;
        }
        accept();
    });
}

void HttpServer::Impl::opened(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;
    // Without a zone ("%lo"), which link-local addresses carry.
    std::string peer = remote.address().to_string();
    peer = addressKey(peer.substr(0, peer.find('%')));
    const auto count = perAddress.find(peer);
    if (count != perAddress.end() && count->second >= limits.maxConnectionsPerAddress) return;
    if (waiting.size() + working.size() >= limits.maxConnections) {
        // Make room by dropping the connection that has waited longest: none of them holds an
        // admitted request, and the newcomer may be the client that matters.
        if (waiting.empty()) return;
        close(waiting.begin()->second);
    }
    socket.set_option(tcp::no_delay(true), ec);
    // A held connection is looked at without reading it, which must never block.
    socket.non_blocking(true, ec);
    auto connection = std::make_shared<HttpConnection>(std::move(socket), tls.get());
    connection->io = &io;
    connection->key = peer;
    connection->peer = std::move(peer);
    connection->order = nextOrder++;
    ++perAddress[connection->key];
    waiting.emplace(connection->order, connection);
    connection->tcpLayer().expires_after(limits.headDeadline);
    if (!connection->secure) {
        readHead(connection);
        return;
    }
    // The handshake is part of the first head, under its deadline.
    connection->secure->async_handshake(asio::ssl::stream_base::server,
                                        [this, connection](error_code failed) {
                                            if (connection->state == HttpConnection::State::Closed)
                                                return;
                                            if (failed)
                                                close(connection);
                                            else
                                                readHead(connection);
                                        });
}

void HttpServer::Impl::readHead(const std::shared_ptr<HttpConnection> &connection) {
    if (tryHead(connection)) return;
    // A client that half-closed without a whole head sends none.
    if (connection->peerDone) {
        close(connection);
        return;
    }
    // Never more than one byte past the limit: that byte is enough to refuse the head.
    const size_t had = connection->headBytes + connection->buffer.size();
    const size_t room = std::min(kHeadRead, limits.maxHead + 1 - std::min(had, limits.maxHead));
    const size_t at = connection->buffer.size();
    connection->buffer.resize(at + room);
    connection->withStream([&](auto &stream) {
        stream.async_read_some(asio::buffer(connection->buffer.data() + at, room),
                               [this, connection, at](error_code ec, size_t n) {
                                   connection->buffer.resize(at + n);
                                   headBytes(connection, ec, n);
                               });
    });
}

void HttpServer::Impl::headBytes(const std::shared_ptr<HttpConnection> &connection, error_code ec,
                                 size_t n) {
    if (connection->state == HttpConnection::State::Closed) return;
    const bool ended = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
    if (ec && !(ended && !connection->buffer.empty())) {
        close(connection);
        return;
    }
    // A client may send its last requests and half-close at once: they are still answered.
    if (ended) connection->peerDone = true;
    if (n > 0 && !connection->sawByte) {
        connection->sawByte = true;
        connection->tcpLayer().expires_after(limits.headDeadline);
    }
    readHead(connection);
}

bool HttpServer::Impl::tryHead(const std::shared_ptr<HttpConnection> &connection) {
    std::string &buffer = connection->buffer;
    if (buffer.empty()) return false;
    auto fail = [&](int status, const std::string &text) {
        refuse(connection, status, text);
        return true;
    };
    if (!connection->parser) {
        connection->pending = HttpRequest();
        connection->headBytes = 0;
        connection->parser =
            std::make_unique<RequestParser>(connection->pending, limits.maxHeaders, limits.maxHead);
    }
    RequestParser &parser = *connection->parser;
    if (!parser.sawRequestLine()) {
        const size_t lineEnd = buffer.find("\r\n");
        if ((lineEnd == std::string::npos ? buffer.size() : lineEnd) > limits.maxRequestLine)
            return fail(414, "the request line is too long");
    }
    error_code ec;
    const size_t used = parser.put(asio::const_buffer(buffer.data(), buffer.size()), ec);
    buffer.erase(0, used);
    connection->headBytes += used;
    if (ec == http::error::need_more) {
        if (connection->headBytes + buffer.size() > limits.maxHead)
            return fail(431, "the request head is too large");
        return false;
    }
    if (ec == http::error::header_limit) return fail(431, "the request head is too large");
    if (ec == http::error::bad_version)
        return fail(400, "an HTTP version this server does not speak");
    if (ec) return fail(400, "a malformed request head: " + ec.message());
    if (!parser.is_header_done()) return false;

    HttpRequest request = std::move(connection->pending);
    if (parser.chunked() || request.header("transfer-encoding"))
        return fail(501, "bodies must be sent with a Content-Length");
    if (request.target.empty() || request.target.front() != '/')
        return fail(400, "a malformed request line");
    request.peer = connection->peer;
    request.contentLength = parser.content_length().value_or(0);
    request.keepAlive = parser.keep_alive();
    connection->parser.reset();
    try {
        const size_t question = request.target.find('?');
        request.path = percentDecoded(request.target.substr(0, question), false);
        if (question != std::string::npos)
            request.params = parseQuery(request.target.substr(question + 1));
    } catch (const std::invalid_argument &error) {
        return fail(400, error.what());
    }

    HttpVerdict verdict;
    const uint64_t ticket = nextTicket++;
    if (server.m_gate) verdict = server.m_gate->check(request, ticket, Clock::now());
    connection->request = std::move(request);
    switch (verdict.kind) {
        case HttpVerdict::Kind::Admit:
            admit(connection);
            break;
        case HttpVerdict::Kind::Refuse:
            connection->discarded = buffer.size();
            refuse(connection, verdict.status, verdict.text);
            break;
        case HttpVerdict::Kind::Hold:
            connection->state = HttpConnection::State::Held;
            connection->ticket = ticket;
            held.emplace(ticket, connection);
            watchHeld(connection);
            scheduleRelease();
            break;
    }
    return true;
}

void HttpServer::Impl::watchHeld(const std::shared_ptr<HttpConnection> &connection) {
    // A held head waits for its decision and is not read, though a client that goes away is
    // noticed: readiness is looked at with a peek, which takes nothing.
    if (connection->peerDone) return;
    tcp::socket &socket = connection->tcpLayer().socket();
    socket.async_wait(tcp::socket::wait_read, [this, connection](error_code ec) {
        if (ec || connection->state != HttpConnection::State::Held) return;
        char byte;
        error_code peeked;
        connection->tcpLayer().socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek,
                                                peeked);
        if (peeked == asio::error::would_block)
            watchHeld(connection);
        else if (peeked == asio::error::eof)
            connection->peerDone = true;  // a half-close: the client still gets its answer
        else if (peeked)
            close(connection);
        // Bytes of a next request wait their turn; they are read once this one is decided.
    });
}

void HttpServer::Impl::scheduleRelease() {
    if (!server.m_gate || server.m_stopping) return;
    const std::optional<Clock::time_point> next = server.m_gate->nextRelease(Clock::now());
    if (!next || (gateTimerAt && *gateTimerAt <= *next)) return;
    gateTimerAt = *next;
    gateTimer.expires_at(*next);
    gateTimer.async_wait([this](error_code ec) {
        if (ec) return;
        gateTimerAt.reset();
        releaseHeld();
        scheduleRelease();
    });
}

void HttpServer::Impl::releaseHeld() {
    for (const auto &[ticket, verdict] : server.m_gate->release(Clock::now())) {
        const auto found = held.find(ticket);
        if (found == held.end()) continue;
        const std::shared_ptr<HttpConnection> connection = found->second;
        held.erase(found);
        error_code ignored;
        connection->tcpLayer().socket().cancel(ignored);  // the watch
        connection->state = HttpConnection::State::Head;
        if (verdict.kind == HttpVerdict::Kind::Admit) {
            admit(connection);
        } else {
            connection->discarded = connection->buffer.size();
            refuse(connection, verdict.status, verdict.text);
        }
    }
}

void HttpServer::Impl::admit(const std::shared_ptr<HttpConnection> &connection) {
    connection->state = HttpConnection::State::Working;
    waiting.erase(connection->order);
    working.insert(connection);
    connection->tcpLayer().expires_never();
    {
        std::lock_guard lock(mutex);
        queue.push_back(connection);
    }
    workAvailable.notify_one();
}

void HttpServer::Impl::takeBack(const std::shared_ptr<HttpConnection> &connection, bool keep) {
    working.erase(connection);
    if (server.m_stopping || connection->cut || !keep ||
        (connection->peerDone && connection->buffer.empty())) {
        close(connection);
        return;
    }
    connection->state = HttpConnection::State::Head;
    connection->request = HttpRequest();
    waiting.emplace(connection->order, connection);
    connection->sawByte = !connection->buffer.empty();
    connection->tcpLayer().expires_after(connection->sawByte ? limits.headDeadline
                                                             : limits.idleTimeout);
    readHead(connection);
}

void HttpServer::Impl::refuse(const std::shared_ptr<HttpConnection> &connection, int status,
                              const std::string &text) {
    connection->state = HttpConnection::State::Closing;
    connection->parser.reset();
    connection->buffer.clear();
    connection->tcpLayer().expires_after(limits.lingerTime);
    auto answer = std::make_shared<std::string>(
        headOf(status, "text/plain; charset=utf-8", text.size(), false) + text);
    connection->withStream([&](auto &stream) {
        asio::async_write(stream, asio::buffer(*answer),
                          [this, connection, answer](error_code ec, size_t) {
                              if (connection->state == HttpConnection::State::Closed) return;
                              if (ec) {
                                  close(connection);
                                  return;
                              }
                              if (!connection->secure) {
                                  drain(connection);
                                  return;
                              }
                              // The closing alert; what the client still sends is then
                              // dropped undecrypted.
                              connection->secure->async_shutdown([this, connection](error_code) {
                                  if (connection->state != HttpConnection::State::Closed)
                                      drain(connection);
                              });
                          });
    });
}

void HttpServer::Impl::drain(const std::shared_ptr<HttpConnection> &connection) {
    // A client that already sent everything has nothing to drop.
    if (connection->peerDone) {
        close(connection);
        return;
    }
    error_code ignored;
    connection->tcpLayer().socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Until the client closes, sends too much, or the linger time ends.
    connection->tcpLayer().async_read_some(
        asio::buffer(sink), [this, connection](error_code ec, size_t n) {
            if (connection->state == HttpConnection::State::Closed) return;
            connection->discarded += n;
            if (ec || connection->discarded > limits.maxDiscarded)
                close(connection);
            else
                drain(connection);
        });
}

void HttpServer::Impl::close(std::shared_ptr<HttpConnection> connection) {
    if (connection->state == HttpConnection::State::Closed) return;
    if (connection->state == HttpConnection::State::Held) {
        held.erase(connection->ticket);
        if (server.m_gate) server.m_gate->drop(connection->request, connection->ticket);
    }
    connection->state = HttpConnection::State::Closed;
    waiting.erase(connection->order);
    working.erase(connection);
    const auto count = perAddress.find(connection->key);
    if (count != perAddress.end() && --count->second == 0) perAddress.erase(count);
    connection->tcpLayer().close();
}

void HttpServer::Impl::closeAll(bool cutWorking) {
    error_code ignored;
    acceptor.close(ignored);
    gateTimer.cancel();
    gateTimerAt.reset();
    acceptPause.cancel();
    const auto open = waiting;
    for (const auto &[order, connection] : open) close(connection);
    if (!cutWorking) return;
    // The answers under way end now rather than at their timeout.
    for (const auto &connection : working) {
        connection->cut = true;
        connection->tcpLayer().close();
    }
}

void HttpServer::Impl::forgetAll() {
    waiting.clear();
    held.clear();
    working.clear();
    std::lock_guard lock(mutex);
    queue.clear();
}

void HttpServer::Impl::work() {
    while (true) {
        std::shared_ptr<HttpConnection> connection;
        {
            std::unique_lock lock(mutex);
            workAvailable.wait(lock, [this] { return server.m_stopping || !queue.empty(); });
            if (server.m_stopping) break;
            connection = std::move(queue.front());
            queue.pop_front();
        }
        const bool keep = server.handle(*connection);
        asio::post(io, [this, connection, keep] { takeBack(connection, keep); });
    }
    std::lock_guard lock(mutex);
    // The last worker lets the I/O thread end once nothing else is under way.
    if (--liveWorkers == 0) asio::post(io, [this] { busyWorkers.reset(); });
}

HttpServer::HttpServer(HttpLimits limits)
    : m_limits(limits), m_impl(std::make_unique<Impl>(*this)) {
#ifndef _WIN32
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
    asio::post(m_impl->io, [impl = m_impl.get()] { impl->closeAll(true); });
    std::unique_lock lock(m_impl->mutex);
    m_impl->served.wait(lock, [this] { return !m_impl->serving; });
}

std::string HttpServer::addressKey(const std::string &peer) {
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(peer, ec);
    if (ec || !address.is_v6()) return peer;
    asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    // One spelling per address, however the peer's text wrote it.
    v6.scope_id(0);
    return v6.to_string();
}

// A second handler for the same method and path replaces the first. Workers read the map without a
// lock, so it must not change once serve runs.
void HttpServer::route(const std::string &method, const std::string &path, Handler handler) {
    m_routes[{method, path}] = std::move(handler);
}

int HttpServer::bind(const std::string &host, int port) {
    error_code ec;
    tcp::resolver resolver(m_impl->io);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec) return -1;
    tcp::acceptor &acceptor = m_impl->acceptor;
    for (const auto &candidate : found) {
        acceptor.open(candidate.endpoint().protocol(), ec);
        if (ec) continue;
#ifndef _WIN32
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        acceptor.bind(candidate.endpoint(), ec);
        if (!ec) acceptor.listen(511, ec);
        if (!ec) return acceptor.local_endpoint().port();
        error_code ignored;
        acceptor.close(ignored);
    }
    return -1;
}

void HttpServer::stop() {
    m_stopping = true;
    {
        // Taken once, so that a worker between its look at the flag and its wait cannot miss
        // the notice.
        std::lock_guard lock(m_impl->mutex);
    }
    m_impl->workAvailable.notify_all();
    asio::post(m_impl->io, [impl = m_impl.get()] { impl->closeAll(false); });
}

void HttpServer::serve() {
    Impl &impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        impl.serving = true;
        impl.liveWorkers = std::max(1, m_limits.workers);
    }
    if (m_tls) {
        // Its own reference to the context, which the Asio context frees when it ends.
        SSL_CTX_up_ref(m_tls->native());
        impl.tls = std::make_unique<asio::ssl::context>(m_tls->native());
    }
    impl.busyWorkers.emplace(impl.io.get_executor());
    for (int i = 0; i < std::max(1, m_limits.workers); ++i)
        impl.workers.emplace_back([&impl] { impl.work(); });
    impl.accept();
    impl.io.run();
    for (auto &worker : impl.workers) worker.join();
    impl.workers.clear();
    impl.forgetAll();
    std::lock_guard lock(impl.mutex);
    impl.serving = false;
    // Under the lock: the destructor may go on, and free this, as soon as it is released.
    impl.served.notify_all();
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
        if (!connection.sendAll(kContinue.data(), kContinue.size(), m_limits.ioTimeout))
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
        return connection.sendAll(head.data(), head.size(), m_limits.ioTimeout) && keepAlive;
    }
    if (!connection.sendAll(head.data(), head.size(), m_limits.ioTimeout)) return false;
    ReadAhead pieces(in.get(), size);
    while (const std::vector<char> *piece = pieces.next()) {
        if (!connection.sendAll(piece->data(), piece->size(), m_limits.ioTimeout)) return false;
    }
    // A file that shrank while it was sent cannot keep its promised length.
    return pieces.whole() && keepAlive;
}

}  // namespace velomere::companion
