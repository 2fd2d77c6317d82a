// The device side of adb's transport: one TCP connection from an adb server, carrying many
// streams (OPEN/OKAY/WRTE/CLSE) after the CNXN handshake. Every stream runs its service on a
// thread of its own; the connection's thread only reads messages and hands them out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "phone_config.h"

namespace velomere::phonesim {

class Connection;

// One stream of a connection, as seen by the service behind it. Thread-safe: a service may
// write from one thread while it reads on another.
class Stream {
public:
    Stream(std::shared_ptr<Connection> connection, uint32_t localId, uint32_t remoteId);

    // Sends `data`, split into messages the peer accepts. Each message waits for the peer's
    // acknowledgement of the one before, so a writer never runs ahead of a slow reader.
    // False once the stream is closed.
    bool write(std::string_view data);

    // The next data the peer sent, acknowledged on return; none once the stream is closed.
    std::optional<std::string> read();

    // Closes the stream from this side (once; later calls do nothing).
    void close();

    // Called once, on the connection's thread, when the peer closes the stream or the
    // connection ends. It must not block.
    void setOnPeerClosed(std::function<void()> handler);

    size_t maxPayload() const;

private:
    friend class Connection;
    void deliver(std::string data);
    void acknowledged();
    void peerClosed();

    std::shared_ptr<Connection> m_connection;
    const uint32_t m_localId;
    const uint32_t m_remoteId;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_inbox;
    bool m_writeAcknowledged = true;
    bool m_closedHere = false;
    bool m_closedByPeer = false;
    std::function<void()> m_onPeerClosed;
};

// A service takes over a freshly opened stream and runs on its own thread; the stream is
// closed when it returns.
using Service = std::function<void(Stream &)>;
// Finds the service for an OPEN destination ("shell:ls", "sync:", ...); none refuses it.
using ServiceResolver = std::function<std::optional<Service>(std::string_view destination)>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int socket, const PhoneConfig &config, ServiceResolver resolver);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Reads and dispatches messages until the peer goes away or breaks the protocol.
    void run();

    // Sends one message; false when the connection is gone.
    bool send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view data = {});

    size_t maxPayload() const;
    void forget(uint32_t localId);

private:
    void handle(uint32_t command, uint32_t arg0, uint32_t arg1, std::string &&data);
    void open(uint32_t remoteId, std::string_view destination);
    void sendAuthToken();
    std::string banner() const;
    std::shared_ptr<Stream> find(uint32_t localId);

    const int m_socket;
    const PhoneConfig &m_config;
    const ServiceResolver m_resolver;
    std::mutex m_sendMutex;
    mutable std::mutex m_stateMutex;
    std::map<uint32_t, std::shared_ptr<Stream>> m_streams;
    uint32_t m_nextId = 1;
    uint32_t m_version = 0;
    size_t m_maxPayload = 4096;
    bool m_online = false;
};

}  // namespace velomere::phonesim
