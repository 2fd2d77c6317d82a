/*
 * Plays the phone's side of the adb protocol over one connected socket, carrying many streams at
 * once. Connection::run reads messages on a single thread and passes each to handle, which answers
 * the handshake, opens streams or forwards data, acknowledgements and closes to the stream named
 * by its local id. Each opened stream runs its service on a detached thread, where blocking reads
 * and writes wait for what the reading thread delivers. Streams hold their connection by shared
 * pointer, so the socket stays open until the last service is done. Stream state, connection state
 * and sending have separate mutexes, and calls from a stream into its connection are made with the
 * stream's mutex released.
 */
#include "adb_transport.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace velomere::phonesim {

namespace {

// Commands are four ASCII letters read as a little-endian number: 0x4e584e43 goes over the wire as
// 43 4e 58 4e, "CNXN".
constexpr uint32_t kCnxn = 0x4e584e43;
constexpr uint32_t kAuth = 0x48545541;
constexpr uint32_t kOpen = 0x4e45504f;
constexpr uint32_t kOkay = 0x59414b4f;
constexpr uint32_t kClse = 0x45534c43;
constexpr uint32_t kWrte = 0x45545257;

// 0x01000001 lets both sides leave the payload checksum out.
constexpr uint32_t kVersion = 0x01000001;
constexpr uint32_t kVersionSkipChecksum = 0x01000001;
// What modern phones accept in one message; the peer's own limit may be lower.
constexpr size_t kMaxPayload = 1024 * 1024;

// AUTH messages carry their kind in arg0: the phone sends tokens, the computer answers with
// signatures.
constexpr uint32_t kAuthToken = 1;
constexpr uint32_t kAuthSignature = 2;

// The features this phone implements; adb uses no other service than these.
constexpr const char *kFeatures = "shell_v2,stat_v2,ls_v2,fixed_push_mkdir";

// Writes the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void putLe32(unsigned char *to, uint32_t value) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Widening before the shift matters: a byte promoted to int and shifted by 24 could run into the
// sign bit.
uint32_t getLe32(const unsigned char *from) {
    return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 |
           uint32_t(from[3]) << 24;
}

// recv may return fewer bytes than asked, so it repeats until all have come. False means an error
// or a peer that closed, possibly midway, and the partial data must not be used.
bool readExact(int socket, void *to, size_t length) {
    auto *bytes = static_cast<char *>(to);
    while (length > 0) {
        const ssize_t got = ::recv(socket, bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

}  // namespace

// --- Stream ---

Stream::Stream(std::shared_ptr<Connection> connection, uint32_t localId, uint32_t remoteId)
    : m_connection(std::move(connection)), m_localId(localId), m_remoteId(remoteId) {}

size_t Stream::maxPayload() const {
    return m_connection->maxPayload();
}

// Sends one message at a time and waits for the peer's OKAY before the next: with a limit of 4096,
// 10000 bytes go as 4096, 4096 and 1808. True means the last piece was sent, not that it was
// acknowledged. Empty data still sends one empty message, because the loop tests at its end.
bool Stream::write(std::string_view data) {
    const size_t limit = maxPayload();
    std::unique_lock lock(m_mutex);
    do {
        m_changed.wait(lock, [&] { return m_writeAcknowledged || m_closedHere || m_closedByPeer; });
        if (m_closedHere || m_closedByPeer) return false;
        // Cleared before the lock is released, so a second writer on this stream waits for the
        // next OKAY, and an OKAY arriving during the send is not lost.
        m_writeAcknowledged = false;
        const std::string_view chunk = data.substr(0, limit);
        data.remove_prefix(chunk.size());
        // Sending can block on a full socket. Holding the lock meanwhile would stall the reading
        // thread, which needs it in acknowledged and deliver.
        lock.unlock();
        const bool sent = m_connection->send(kWrte, m_localId, m_remoteId, chunk);
        lock.lock();
        if (!sent) return false;
    } while (!data.empty());
    return true;
}

// Data queued before the peer closed is still handed out, and nullopt follows once the inbox is
// empty. After close() on this side, queued data is dropped at once.
std::optional<std::string> Stream::read() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_inbox.empty() || m_closedHere || m_closedByPeer; });
    if (m_closedHere || m_inbox.empty()) return std::nullopt;
    std::string data = std::move(m_inbox.front());
    m_inbox.pop_front();
    const bool answer = !m_closedByPeer;
    lock.unlock();
    // Acknowledging only what was taken keeps a fast sender from filling memory.
    if (answer) m_connection->send(kOkay, m_localId, m_remoteId);
    return data;
}

// May be called repeatedly; only the first call acts. When the peer closed first, nothing is sent
// and the map is left alone, because the connection removes a stream before calling peerClosed.
void Stream::close() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closedHere) return;
        m_closedHere = true;
        m_changed.notify_all();
        if (m_closedByPeer) return;
    }
    m_connection->forget(m_localId);
    m_connection->send(kClse, m_localId, m_remoteId);
}

// A handler set after the peer has closed runs at once on the caller's thread, so the event is not
// missed. Otherwise peerClosed runs it later on the thread that reported the close.
void Stream::setOnPeerClosed(std::function<void()> handler) {
    std::unique_lock lock(m_mutex);
    if (m_closedByPeer) {
        lock.unlock();
        handler();
        return;
    }
    m_onPeerClosed = std::move(handler);
}

void Stream::deliver(std::string data) {
    std::lock_guard lock(m_mutex);
    m_inbox.push_back(std::move(data));
    // Readers and writers wait on the same condition variable for different things, so all are
    // woken and each checks its own condition.
    m_changed.notify_all();
}

void Stream::acknowledged() {
    std::lock_guard lock(m_mutex);
    m_writeAcknowledged = true;
    m_changed.notify_all();
}

void Stream::peerClosed() {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_closedByPeer) return;
        m_closedByPeer = true;
        m_changed.notify_all();
        // Moved out and called after the lock is released, so it runs once and may use the stream
        // without deadlock.
        handler = std::move(m_onPeerClosed);
    }
    if (handler) handler();
}

// --- Connection ---

Connection::Connection(int socket, const PhoneConfig &config, ServiceResolver resolver)
    : m_socket(socket), m_config(config), m_resolver(std::move(resolver)) {}

Connection::~Connection() {
    // Closed only here, when no stream can write any more, so that the number is never
    // reused by a newer connection while an old service still sends.
    ::close(m_socket);
}

size_t Connection::maxPayload() const {
    std::lock_guard lock(m_stateMutex);
    return m_maxPayload;
}

// Called from the reading thread and from every service thread. False means the socket failed,
// perhaps after part of the message was written.
bool Connection::send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view data) {
    unsigned char header[24];
    uint32_t checksum = 0;
    bool withChecksum;
    {
        std::lock_guard lock(m_stateMutex);
        // CNXN and AUTH belong to the handshake, when the peer may not yet know which version
        // applies, so they carry the checksum regardless.
        withChecksum = m_version < kVersionSkipChecksum || command == kCnxn || command == kAuth;
    }
    if (withChecksum)
        for (const char c : data) checksum += static_cast<unsigned char>(c);
    putLe32(header, command);
    putLe32(header + 4, arg0);
    putLe32(header + 8, arg1);
    putLe32(header + 12, uint32_t(data.size()));
    putLe32(header + 16, checksum);
    // The command's complement lets the receiver detect a header that is out of step; run makes
    // the same check on input.
    putLe32(header + 20, command ^ 0xffffffffu);

    iovec parts[2] = {{header, sizeof header}, {const_cast<char *>(data.data()), data.size()}};
    iovec *part = parts;
    int count = data.empty() ? 1 : 2;
    // Held until the whole message is out, since a partial write followed by another thread's
    // message would mix the two.
    std::lock_guard lock(m_sendMutex);
    while (count > 0) {
        msghdr message{};
        message.msg_iov = part;
        message.msg_iovlen = size_t(count);
        // MSG_NOSIGNAL turns a write to a closed socket into an error; otherwise SIGPIPE would end
        // the process.
        ssize_t sent = ::sendmsg(m_socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return false;
        // Skips the parts fully sent, then moves into the unfinished one. If 60 bytes of a 24-byte
        // header and 100-byte payload went out, the header is passed and the payload resumes at
        // byte 36 with 64 left.
        while (count > 0 && size_t(sent) >= part->iov_len) {
            sent -= ssize_t(part->iov_len);
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char *>(part->iov_base) + sent;
            part->iov_len -= size_t(sent);
        }
    }
    return true;
}

void Connection::run() {
    unsigned char header[24];
    while (readExact(m_socket, header, sizeof header)) {
        const uint32_t command = getLe32(header);
        const uint32_t length = getLe32(header + 12);
        // Checked before the string is allocated, so a peer cannot ask for more than kMaxPayload
        // of memory.
        if (getLe32(header + 20) != (command ^ 0xffffffffu) || length > kMaxPayload) break;
        std::string data(length, '\0');
        if (length > 0 && !readExact(m_socket, data.data(), length)) break;
        handle(command, getLe32(header + 4), getLe32(header + 8), std::move(data));
    }
    ::shutdown(m_socket, SHUT_RDWR);
    std::map<uint32_t, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(m_stateMutex);
        // Taken out under the lock but notified after it: peerClosed runs handlers that may call
        // back into the connection, which would lock the same mutex again.
        streams.swap(m_streams);
        m_online = false;
    }
    for (auto &entry : streams) entry.second->peerClosed();
}

// Runs on the reading thread, so messages take effect in order of arrival. In OKAY, WRTE and CLSE,
// arg1 is the id this side gave the stream; messages for an unknown id are dropped, as they may
// cross with a close.
void Connection::handle(uint32_t command, uint32_t arg0, uint32_t arg1, std::string &&data) {
    switch (command) {
        case kCnxn: {
            {
                std::lock_guard lock(m_stateMutex);
                m_version = std::min(arg0, kVersion);
                // The smaller of both limits applies: a peer offering 4096 makes every later
                // stream write split at 4096.
                m_maxPayload = std::min<size_t>(arg1, kMaxPayload);
                m_online = !m_config.unauthorized;
            }
            if (m_config.unauthorized)
                sendAuthToken();
            else
                send(kCnxn, kVersion, uint32_t(kMaxPayload), banner());
            break;
        }
        case kAuth:
            // A phone that never trusts the key asks again after every signature and leaves a
            // public key waiting for a confirmation that never comes.
            if (m_config.unauthorized && arg0 == kAuthSignature) sendAuthToken();
            break;
        case kOpen: {
            bool online;
            {
                std::lock_guard lock(m_stateMutex);
                online = m_online;
            }
            if (!online || arg0 == 0) break;
            // Stops at the first NUL, which ends the destination in an OPEN message. The view
            // points into `data`, so a service running later must hold its own copy.
            const std::string_view destination(data.c_str());
            open(arg0, destination);
            break;
        }
        case kOkay:
            if (auto stream = find(arg1)) stream->acknowledged();
            break;
        case kWrte:
            if (auto stream = find(arg1)) stream->deliver(std::move(data));
            break;
        case kClse:
            if (auto stream = find(arg1)) {
                forget(arg1);
                stream->peerClosed();
            }
            break;
        default:
            break;
    }
}

// The resolver runs on the reading thread and holds up all streams while it works. A destination
// it does not know is answered with CLSE and local id 0, as no stream was created.
void Connection::open(uint32_t remoteId, std::string_view destination) {
    std::optional<Service> service = m_resolver(destination);
    if (!service) {
        send(kClse, 0, remoteId);
        return;
    }
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(m_stateMutex);
        const uint32_t localId = m_nextId++;
        stream = std::make_shared<Stream>(shared_from_this(), localId, remoteId);
        // Registered before the OKAY goes out, so whatever the peer sends in reply finds its
        // stream.
        m_streams.emplace(localId, stream);
    }
    send(kOkay, stream->m_localId, remoteId);
    // Started only after the OKAY, so the service's data cannot overtake it. The captured stream
    // keeps itself and the connection alive, which is what makes detaching possible.
    std::thread([stream, service = std::move(*service)] {
        service(*stream);
        stream->close();
    }).detach();
}

void Connection::sendAuthToken() {
    // One generator per thread, so connections read on different threads share no random state.
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string token(20, '\0');
    for (char &c : token) c = static_cast<char>(random());
    send(kAuth, kAuthToken, 0, token);
}

std::string Connection::banner() const {
    return "device::ro.product.name=" + m_config.product + ";ro.product.model=" + m_config.model +
           ";ro.product.device=" + m_config.device + ";features=" + kFeatures;
}

// Returns a shared pointer so that the stream survives even if another thread forgets it right
// after the lock is released.
std::shared_ptr<Stream> Connection::find(uint32_t localId) {
    std::lock_guard lock(m_stateMutex);
    auto it = m_streams.find(localId);
    return it == m_streams.end() ? nullptr : it->second;
}

void Connection::forget(uint32_t localId) {
    std::lock_guard lock(m_stateMutex);
    m_streams.erase(localId);
}

}  // namespace velomere::phonesim
