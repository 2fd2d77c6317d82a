// A small HTTP/1.1 server that stays available to its trusted client while other clients
// misbehave, on Boost.Beast (the request parser) and Boost.Asio (sockets, timers, TLS). One
// thread runs every connection's I/O asynchronously: it reads each request head under size
// limits and one deadline for the whole head, and asks a gate whether the request may have a
// worker; a gate may hold a request and decide it later, and that thread answers the refusals.
// Only admitted requests occupy one of the few worker threads, whose handlers may block on
// files, so slow, idle or guessing clients cannot starve the others. With a TLS context every
// connection is encrypted: the handshake counts as part of the first head, under its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velomere::companion {

class TlsContext;

using Clock = std::chrono::steady_clock;

struct HttpConnection;

struct HttpLimits {
    size_t maxRequestLine = 8 * 1024;
    size_t maxHead = 16 * 1024;  // request line and headers together
    size_t maxHeaders = 64;
    // From a connection's opening, or from the first byte of a later request on it, to the end
    // of its head; a client that trickles bytes gains nothing.
    std::chrono::milliseconds headDeadline{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{30000};
    // How long reading a body or writing an answer may go without progress.
    std::chrono::milliseconds ioTimeout{60000};
    size_t maxConnections = 1024;
    size_t maxConnectionsPerAddress = 128;
    // A refused request's remaining bytes are read and dropped, up to this much and for at most
    // the linger time after its answer, so that the answer is not lost in a reset.
    size_t maxDiscarded = 1024 * 1024;
    std::chrono::milliseconds lingerTime{2000};
    int workers = 16;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent
    std::string path;    // decoded, without the query
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::vector<std::pair<std::string, std::string>> params;   // decoded query parameters
    std::string peer;                                          // the client's numeric address
    uint64_t contentLength = 0;
    bool keepAlive = true;

    std::optional<std::string> header(const std::string &lowerName) const;
    bool hasParam(const std::string &name) const;
    std::string param(const std::string &name) const;
};

// An answer: a text body, or a file streamed from disk: one already open (`opened`), or one
// the server opens (`file`, removed afterwards when asked). Either way the length sent is the
// open file's, so a file replaced on disk meanwhile cannot mix its length with other content.
struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::filesystem::path file;
    std::shared_ptr<std::FILE> opened;
    bool removeFileAfterwards = false;
    // A file answered from this byte on (a 206 to a request for a range): the rest of it is
    // sent, with a Content-Range that names it.
    uint64_t fromByte = 0;

    void text(int status, std::string text);
};

// Opens a file for reading (none when it cannot be opened), and the length of an open file.
std::shared_ptr<std::FILE> openForReading(const std::filesystem::path &path);
std::optional<uint64_t> openedSize(std::FILE *file);

// The body of the request being handled, read from the connection on demand.
class HttpBody {
public:
    // Reads up to `capacity` bytes; 0 at the end of the body. Raises std::runtime_error when
    // the client closes early or stops sending.
    size_t read(char *data, size_t capacity);
    uint64_t remaining() const { return m_remaining; }

private:
    friend class HttpServer;
    HttpBody(HttpConnection &connection, uint64_t length, std::chrono::milliseconds ioTimeout)
        : m_connection(connection), m_remaining(length), m_ioTimeout(ioTimeout) {}

    HttpConnection &m_connection;
    uint64_t m_remaining;
    std::chrono::milliseconds m_ioTimeout;
};

// What a gate says of a request: give it a worker, refuse it (the I/O thread answers and
// closes the connection), or hold it until a later release() decides it.
struct HttpVerdict {
    enum class Kind { Admit, Refuse, Hold };
    Kind kind = Kind::Admit;
    int status = 0;
    std::string text;
};

// Decides which requests get a worker; every call comes from the I/O thread, with that
// thread's clock reading. A held request is named by its ticket until it is released or
// dropped.
class HttpGate {
public:
    virtual ~HttpGate() = default;
    virtual HttpVerdict check(const HttpRequest &request, uint64_t ticket,
                              Clock::time_point now) = 0;
    // The held requests decided by `now`, each admitted or refused.
    virtual std::vector<std::pair<uint64_t, HttpVerdict>> release(Clock::time_point now) = 0;
    // When release() may next decide something; none while nothing is held.
    virtual std::optional<Clock::time_point> nextRelease(Clock::time_point now) const = 0;
    // A held request whose client went away.
    virtual void drop(const HttpRequest &request, uint64_t ticket) = 0;
};

class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest &, HttpBody &, HttpResponse &)>;

    explicit HttpServer(HttpLimits limits = {});
    // Stops the server and waits until serve() returned, and with it every worker: a request
    // still being answered is cut (its socket shut down), so the wait is short. None of the
    // server's threads outlives it.
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    void route(const std::string &method, const std::string &path, Handler handler);
    // Asked for every complete head; without one every request is admitted.
    void setGate(HttpGate *gate) { m_gate = gate; }
    // Serves HTTPS with this context instead of plain HTTP; set before serve().
    void setTls(std::shared_ptr<const TlsContext> tls) { m_tls = std::move(tls); }

    // Binds host:port (port 0: a free port) and answers the port, or -1 when it cannot bind.
    int bind(const std::string &host, int port);
    // Serves until stop(); call after bind, on its own thread. Returns once every worker ended;
    // a request under way is answered to its end first.
    void serve();
    void stop();

    // The key under which a peer's connections are counted: its address. An IPv6 client is
    // counted by its whole address too, not by its /64 network, which on a local network is
    // shared by every machine on it. An IPv4 client reached over IPv6 counts as its IPv4 address.
    static std::string addressKey(const std::string &peer);

private:
    struct Impl;
    // Handles one request on a worker; answers whether the connection may serve another.
    bool handle(HttpConnection &connection);

    HttpLimits m_limits;
    HttpGate *m_gate = nullptr;
    std::shared_ptr<const TlsContext> m_tls;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velomere::companion
