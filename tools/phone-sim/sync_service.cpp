/*
 * Serves one sync connection, a sequence of requests that each start with an id, a length and a
 * path. Reader cuts the incoming messages into the exact lengths the protocol asks for,
 * SyncSession::run picks a handler by id, and the handler queues its answer in Writer, which run
 * flushes before it reads the next request. Handlers turn each requested path into a host path
 * through hostPath before they touch the disk. Those that move file contents return false when the
 * session cannot go on.
 */
#include "sync_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "phone_paths.h"
#include "posix_io.h"

namespace velomere::phonesim {

namespace {

// Puts the first letter in the lowest byte, so "STAT" becomes 0x54415453 and goes out in reading
// order when written little-endian. The parameter type accepts only four letters and their NUL.
constexpr uint32_t makeId(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kStat = makeId("STAT");  // lstat, 32-bit fields
constexpr uint32_t kSta2 = makeId("STA2");
constexpr uint32_t kLst2 = makeId("LST2");
constexpr uint32_t kList = makeId("LIST");
constexpr uint32_t kLis2 = makeId("LIS2");
constexpr uint32_t kDent = makeId("DENT");
constexpr uint32_t kDnt2 = makeId("DNT2");
constexpr uint32_t kSend = makeId("SEND");
constexpr uint32_t kRecv = makeId("RECV");
constexpr uint32_t kData = makeId("DATA");
constexpr uint32_t kDone = makeId("DONE");
constexpr uint32_t kOkay = makeId("OKAY");
constexpr uint32_t kFail = makeId("FAIL");
constexpr uint32_t kQuit = makeId("QUIT");

// Limits a DATA piece in both directions: receive reads this much at a time, and send refuses a
// longer piece because its buffer would not hold it.
constexpr size_t kDataMax = 64 * 1024;
constexpr size_t kPathMax = 1024;
constexpr size_t kStatV2Size = 72;  // a STA2 answer, and a DNT2 entry before its name length
// Five 32-bit fields: id, mode, size, time and name length.
constexpr size_t kDentV1Size = 20;

// The sync protocol as a byte stream, whatever the sizes of the messages that carry it.
class Reader {
public:
    explicit Reader(Stream &stream) : m_stream(stream) {}

    // Fills all of the requested length or returns false when the stream ends first. Bytes beyond
    // the request stay in m_data for the next call, so one message may hold several requests and
    // one request may span several messages. An empty message just leads to another read.
    bool read(void *to, size_t length) {
        auto *bytes = static_cast<char *>(to);
        while (length > 0) {
            if (m_at == m_data.size()) {
                std::optional<std::string> data = m_stream.read();
                if (!data) return false;
                m_data = std::move(*data);
                m_at = 0;
                continue;
            }
            const size_t take = std::min(length, m_data.size() - m_at);
            std::memcpy(bytes, m_data.data() + m_at, take);
            m_at += take;
            bytes += take;
            length -= take;
        }
        return true;
    }

    bool header(uint32_t &id, uint32_t &length) {
        unsigned char bytes[8];
        if (!read(bytes, sizeof bytes)) return false;
        id = le32(bytes);
        length = le32(bytes + 4);
        return true;
    }

private:
    static uint32_t le32(const unsigned char *b) {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }

    Stream &m_stream;
    std::string m_data;
    size_t m_at = 0;
};

// Collects answers into messages as large as the peer takes, which is what makes a pull fast.
class Writer {
public:
    explicit Writer(Stream &stream) : m_stream(stream), m_limit(stream.maxPayload()) {
        m_buffer.reserve(m_limit);
    }

    // A flush that fails here is not reported at once; m_ok keeps the failure for the next caller
    // of flush. The number and zero helpers only append and leave sending to this method or to
    // flush.
    void bytes(std::string_view data) {
        m_buffer += data;
        if (m_buffer.size() >= m_limit) flush();
    }
    void le32(uint32_t value) { little(value, 4); }
    void le64(uint64_t value) { little(value, 8); }
    void zeros(size_t count) { m_buffer.append(count, '\0'); }

    bool flush() {
        // After one failed write nothing more is sent, but the buffer is still emptied, so a long
        // answer to a lost peer does not pile up in memory.
        if (!m_buffer.empty() && m_ok) m_ok = m_stream.write(m_buffer);
        m_buffer.clear();
        return m_ok;
    }

private:
    void little(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) m_buffer += static_cast<char>(value >> (8 * i));
    }

    Stream &m_stream;
    const size_t m_limit;
    std::string m_buffer;
    bool m_ok = true;
};

class SyncSession {
public:
    SyncSession(Stream &stream, const PhoneConfig &config)
        : m_reader(stream), m_writer(stream), m_config(config) {}

    void run() {
        uint32_t id, length;
        while (m_reader.header(id, length)) {
            // Checked before the string is allocated, as the length comes from the peer and could
            // ask for almost 4 GiB. The session ends because the unread path bytes would otherwise
            // be taken for the next header.
            if (length > kPathMax) return fail("path too long");
            std::string path(length, '\0');
            if (!m_reader.read(path.data(), length)) return;
            bool carryOn = true;
            if (id == kStat || id == kSta2 || id == kLst2)
                stat(id, path);
            else if (id == kList || id == kLis2)
                list(id == kLis2, path);
            else if (id == kSend)
                carryOn = send(path);
            else if (id == kRecv)
                carryOn = receive(path);
            else if (id == kQuit)
                return;
            else
                return fail("unknown sync command");
            // The answer must leave before the next header is awaited, or both sides could wait
            // for each other.
            if (!m_writer.flush() || !carryOn) return;
        }
    }

private:
    // The host path of a phone path that may be used, following links in the last
    // component or not; none (with errno set) for anything outside the storage.
    std::optional<std::string> hostPath(std::string_view phonePath, bool followLast) {
        // The names are resolved first and the links second. errno is set after both, since
        // callers report it as the reason and the checks may have left another value there.
        std::optional<std::string> host = hostPathOf(phonePath, m_config.storage);
        if (!host || !resolvesInside(*host, m_config.storage, followLast)) {
            errno = EACCES;
            return std::nullopt;
        }
        return host;
    }

    // A slow phone, when the configuration asks for one.
    void slowDown() const {
        if (m_config.dataDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_config.dataDelayMs));
    }

    // Flushes by itself because some callers end the session without reaching the flush in run.
    void fail(const std::string &message) {
        m_writer.le32(kFail);
        m_writer.le32(uint32_t(message.size()));
        m_writer.bytes(message);
        m_writer.flush();
    }

    // These fields take 64 bytes; with the id and the error written before them they make up
    // kStatV2Size, 72.
    void statV2Fields(const struct stat &st) {
        m_writer.le64(st.st_dev);
        m_writer.le64(st.st_ino);
        m_writer.le32(st.st_mode);
        m_writer.le32(uint32_t(st.st_nlink));
        m_writer.le32(st.st_uid);
        m_writer.le32(st.st_gid);
        m_writer.le64(uint64_t(st.st_size));
        m_writer.le64(uint64_t(st.st_atime));
        m_writer.le64(uint64_t(st.st_mtime));
        m_writer.le64(uint64_t(st.st_ctime));
    }

    void stat(uint32_t id, std::string_view phonePath) {
        // Only STA2 follows a link in the last component; STAT and LST2 describe the link itself.
        const bool follow = id == kSta2;
        struct stat st {};
        int error = 0;
        const std::optional<std::string> host = hostPath(phonePath, follow);
        if (!host || (follow ? ::stat(host->c_str(), &st) : ::lstat(host->c_str(), &st)) != 0)
            error = errno;
        m_writer.le32(id);
        if (id == kStat) {  // the first form knows no error: all zero means "not there"
            m_writer.le32(error ? 0 : st.st_mode);
            m_writer.le32(error ? 0 : uint32_t(st.st_size));
            m_writer.le32(error ? 0 : uint32_t(st.st_mtime));
            return;
        }
        m_writer.le32(uint32_t(error));
        // The id and the error are already out, so 64 zero bytes bring a failed answer to the same
        // 72 bytes as a good one.
        if (error)
            m_writer.zeros(kStatV2Size - 8);
        else
            statV2Fields(st);
    }

    // A folder that cannot be opened gives only the closing DONE, so the client sees an empty list
    // rather than an error.
    void list(bool v2, std::string_view phonePath) {
        const std::optional<std::string> host = hostPath(phonePath, true);
        if (DIR *dir = host ? ::opendir(host->c_str()) : nullptr) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                struct stat st {};
                // An entry may vanish between readdir and lstat; it is then left out of the list.
                if (::lstat((*host + "/" + name).c_str(), &st) != 0) continue;
                if (v2) {
                    m_writer.le32(kDnt2);
                    m_writer.le32(0);
                    statV2Fields(st);
                } else {
                    m_writer.le32(kDent);
                    m_writer.le32(st.st_mode);
                    m_writer.le32(uint32_t(st.st_size));
                    m_writer.le32(uint32_t(st.st_mtime));
                }
                m_writer.le32(uint32_t(name.size()));
                m_writer.bytes(name);
            }
            ::closedir(dir);
        }
        m_writer.le32(kDone);
        // DONE is padded to the size of an entry without a name, so the client can read one fixed
        // size before it looks at the id: 4 + 16 = 20 bytes in the first form, 4 + 72 = 76 in the
        // second.
        m_writer.zeros(v2 ? kStatV2Size : kDentV1Size - 4);
    }

    // Takes the rest of a refused SEND off the stream, as the client sends it whatever the
    // answer, and reports the failure. The session ends after it.
    bool refuseSend(const std::string &message) {
        // The answer goes out before the rest is drained. The drain stops at the first header that
        // is not an acceptable DATA piece, normally DONE. The result is false in every case, so
        // callers can return it directly.
        fail(message);
        std::vector<char> discard(kDataMax);
        uint32_t id, length;
        while (m_reader.header(id, length) && id == kData && length <= kDataMax &&
               m_reader.read(discard.data(), length)) {
        }
        return false;
    }

    // The bytes of the files below the storage, for a phone whose storage has a size.
    uint64_t storageUsed() const {
        uint64_t used = 0;
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            m_config.storage, std::filesystem::directory_options::skip_permission_denied, error);
        // An error ends the walk, and the sum reached so far is returned.
        for (; !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored)) used += it->file_size(ignored);
        }
        return used;
    }

    // Creates the folders between the root and the last component: for root "/s" and host
    // "/s/a/b/c" it makes "/s/a" and "/s/a/b". Results are ignored because existing folders fail
    // too, and a real failure shows when the caller creates its file or link.
    static void makeParents(const std::string &host, const std::string &root) {
        for (size_t slash = host.find('/', root.size() + 1); slash != std::string::npos;
             slash = host.find('/', slash + 1))
            ::mkdir(host.substr(0, slash).c_str(), 0775);
    }

    // Receives one file in the order check, remove the old one, create, copy, close, set times,
    // answer. Each failure after the creation breaks out of the loop to the cleanup at the end.
    bool send(const std::string &spec) {
        // The last comma counts, since names may contain commas: "/sdcard/a,b.txt,33188" is the
        // path "/sdcard/a,b.txt" and the decimal mode 33188, a regular file with permissions 0644.
        const size_t comma = spec.rfind(',');
        if (comma == std::string::npos) return refuseSend("missing , in ID_SEND");
        const mode_t mode = mode_t(std::strtoul(spec.c_str() + comma + 1, nullptr, 10));
        // The last component is not followed, so sending to a path that is a link replaces the
        // link and leaves its target alone.
        const std::optional<std::string> host =
            m_config.failTransfers ? std::nullopt : hostPath(spec.substr(0, comma), false);
        if (!host) return refuseSend("couldn't create file: Permission denied");

        struct stat existing {};
        if (::lstat(host->c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode))
                return refuseSend("couldn't create file: Is a directory");
            ::unlink(host->c_str());  // as a phone does: a new file, not a rewritten one
        }
        // For a link the DATA pieces carry the target's path, not contents, so it must branch off
        // before a file is created.
        if (S_ISLNK(mode)) return sendLink(*host);

        // O_EXCL makes the open succeed only if it creates the file, so nothing that appeared
        // since the unlink is written to. Missing parents show as ENOENT and are made only then.
        int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode & 0777);
        if (fd < 0 && errno == ENOENT) {
            makeParents(*host, m_config.storage);
            fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode & 0777);
        }
        if (fd < 0) return refuseSend(std::string("couldn't create file: ") + std::strerror(errno));

        // What may still be written before the storage is full; the file being replaced was
        // unlinked above and no longer counts.
        std::optional<uint64_t> room;
        if (m_config.storageLimit >= 0) {
            const uint64_t used = storageUsed();
            const auto limit = uint64_t(m_config.storageLimit);
            // With a limit of 1000 bytes, 900 used leaves 100, and 1200 used leaves 0 instead of
            // wrapping round to a huge unsigned number.
            room = used < limit ? limit - used : 0;
        }
        std::vector<char> buffer(kDataMax);
        uint32_t id, length;
        std::string error;
        while (m_reader.header(id, length)) {
            if (id == kData && length <= kDataMax) {
                // A stream that ends here or at a header leaves the error text empty, which the
                // cleanup takes as a client that is gone.
                if (!m_reader.read(buffer.data(), length)) break;
                // Tested before writing, so a piece that does not fit is not written in part. A
                // piece of exactly the remaining size still fits.
                if (room && length > *room) {
                    // As adbd reports a failed write: the errno's text after "write failed".
                    error = std::string("write failed: ") + std::strerror(ENOSPC);
                    break;
                }
                if (room) *room -= length;
                if (!writeAll(fd, std::string_view(buffer.data(), length))) {
                    error = std::string("write failed: ") + std::strerror(errno);
                    break;
                }
                slowDown();
                continue;
            }
            // A DATA piece longer than kDataMax also ends up here, as the first branch did not
            // take it.
            if (id != kDone) {
                error = "invalid data message";
                break;
            }
            // Closed before the OKAY because close can still report a failed write. Setting fd to
            // -1 keeps the cleanup from closing the number again.
            const bool closed = ::close(fd) == 0;
            fd = -1;
            if (!closed) {
                error = std::string("write failed: ") + std::strerror(errno);
                break;
            }
            // The length field of DONE carries the modification time in seconds, not a length. It
            // is set after the last write, which would otherwise change it.
            const timespec times[2] = {{time_t(length), 0}, {time_t(length), 0}};
            ::utimensat(AT_FDCWD, host->c_str(), times, AT_SYMLINK_NOFOLLOW);
            m_writer.le32(kOkay);
            m_writer.le32(0);
            return true;
        }
        // Nothing half-written stays behind.
        if (fd >= 0) ::close(fd);
        ::unlink(host->c_str());
        // Without an error text the client has gone and gets no answer; otherwise it gets the
        // reason and the rest of its upload is drained.
        return error.empty() ? false : refuseSend(error);
    }

    bool sendLink(const std::string &host) {
        std::string target;
        std::vector<char> buffer(kDataMax);
        // The zero start values matter: if the first header cannot be read, id must not look like
        // DONE.
        uint32_t id = 0, length = 0;
        while (m_reader.header(id, length) && id == kData && length <= kDataMax) {
            if (!m_reader.read(buffer.data(), length)) return false;
            target.append(buffer.data(), length);
        }
        if (id != kDone) return false;
        // The link arrives with a terminating NUL.
        if (!target.empty() && target.back() == '\0') target.pop_back();
        makeParents(host, m_config.storage);
        // DONE has already been read, so a failure needs only fail and no draining, unlike in
        // send.
        if (::symlink(target.c_str(), host.c_str()) != 0) {
            fail(std::string("symlink failed: ") + std::strerror(errno));
            return false;
        }
        m_writer.le32(kOkay);
        m_writer.le32(0);
        return true;
    }

    bool receive(std::string_view phonePath) {
        const std::optional<std::string> host =
            m_config.failTransfers ? std::nullopt : hostPath(phonePath, true);
        const int fd = host ? ::open(host->c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) {
            // With failTransfers set, hostPath and open were not called and errno means nothing,
            // so the reason is given directly.
            fail(std::string("open failed: ") +
                 std::strerror(m_config.failTransfers ? EACCES : errno));
            return false;
        }
        std::vector<char> buffer(kDataMax);
        while (true) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // The text is built before close, which may change errno. Pieces already sent do
                // not matter: the client finds FAIL where it expects the next DATA or DONE.
                const std::string message = std::string("read failed: ") + std::strerror(errno);
                ::close(fd);
                fail(message);
                return false;
            }
            if (got == 0) break;
            m_writer.le32(kData);
            m_writer.le32(uint32_t(got));
            m_writer.bytes(std::string_view(buffer.data(), size_t(got)));
            // Without a delay the pieces gather in Writer into larger messages. With one, each
            // piece must leave before the pause, or the client would not see the transfer arrive
            // slowly.
            if (m_config.dataDelayMs > 0) {
                // If the peer is lost, copying stops; the DONE below is then dropped by Writer,
                // and the flush in run ends the session.
                if (!m_writer.flush()) break;
                slowDown();
            }
        }
        ::close(fd);
        m_writer.le32(kDone);
        m_writer.le32(0);
        return true;
    }

    Reader m_reader;
    Writer m_writer;
    // Held by reference, so the configuration must outlive the session.
    const PhoneConfig &m_config;
};

}  // namespace

// Blocks until the client quits, the stream ends or a request ends the session.
void runSync(Stream &stream, const PhoneConfig &config) {
    SyncSession(stream, config).run();
}

}  // namespace velomere::phonesim
