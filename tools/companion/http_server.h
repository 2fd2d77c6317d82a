// A small HTTP/1.1 server that stays available to its trusted client while other clients
// misbehave. One thread reads every request head without blocking, under size limits and one
// deadline for the whole head, and asks a gate whether the request may have a worker; refused
// requests are answered by that thread when the gate says so. Only admitted requests occupy
// one of the few worker threads, so slow, idle or guessing clients cannot starve the others.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velomere::companion {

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

// An answer: a text body, or a file streamed from disk (removed afterwards when asked).
struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::filesystem::path file;
    bool removeFileAfterwards = false;

    void text(int status, std::string text);
};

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

// A gate's refusal: answered (and the connection closed) at `answerAt` by the head thread.
struct HttpRefusal {
    int status;
    std::string text;
    Clock::time_point answerAt;
};

class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest &, HttpBody &, HttpResponse &)>;
    // Runs on the head thread for every complete head; none admits the request.
    using Gate = std::function<std::optional<HttpRefusal>(const HttpRequest &)>;

    explicit HttpServer(HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    void route(const std::string &method, const std::string &path, Handler handler);
    void setGate(Gate gate) { m_gate = std::move(gate); }

    // Binds host:port (port 0: a free port) and answers the port, or -1 when it cannot bind.
    int bind(const std::string &host, int port);
    // Serves until stop(); call after bind, on its own thread.
    void serve();
    void stop();

    // The key under which a peer's connections and guesses are counted: its address, or for
    // IPv6 its /64 network, which one machine usually has whole.
    static std::string addressKey(const std::string &peer);

private:
    void acceptAll();
    void readFrom(HttpConnection &connection);
    // Looks for a complete head; answers true when the connection left the head thread's care.
    bool tryHead(std::unique_ptr<HttpConnection> &connection);
    void answerRefusal(HttpConnection &connection);
    void closeConnection(std::unique_ptr<HttpConnection> connection);
    void takeBackReturned();
    void wake();
    void work();
    // Handles one request on a worker; answers whether the connection may serve another.
    bool handle(HttpConnection &connection);

    HttpLimits m_limits;
    Gate m_gate;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;

    intptr_t m_listener = -1;
    intptr_t m_wakeSocket = -1;
    int m_wakePort = 0;
    std::atomic<bool> m_stopping{false};

    // Head thread only.
    std::vector<std::unique_ptr<HttpConnection>> m_connections;
    size_t m_working = 0;
    std::map<std::string, size_t> m_perAddress;

    // Shared between the head thread and the workers.
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::deque<std::unique_ptr<HttpConnection>> m_queue;
    std::vector<std::unique_ptr<HttpConnection>> m_returned;
    std::vector<std::thread> m_workers;
};

}  // namespace velomere::companion
