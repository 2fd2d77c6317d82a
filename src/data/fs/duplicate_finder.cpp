#include "data/fs/duplicate_finder.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/fs/host_path.h"
#include "data/fs/native_path.h"

// How the search stays fast while its groups stay exactly "same size and same SHA-1 of the whole
// content":
// - only files that share their size with another file are opened at all;
// - a cheap sample (the whole content of a small file, the head and tail of a larger one) splits
//   each size into classes; a file alone in its class has content no other file has, so its
//   digest could not be shared and it is never read in full;
// - the other files of a class are compared with its first file while that one is hashed, and
//   need no digest of their own while their bytes stay equal (see Hasher);
// - the scanning thread walks and samples while one thread of its own reads the larger files,
//   compares and hashes, so the two overlap. There is only ever one hashing thread.
// A stop is looked at for every item of the walk and every read, on both threads; the progress
// counters are relaxed atomics, so neither costs the search anything it would notice.

namespace velomere {

namespace fs = std::filesystem;

namespace {

// Files up to this size are sampled whole; larger ones by their head and tail.
constexpr qint64 kSmallFile = 64 * 1024;
constexpr qint64 kSample = 16 * 1024;
constexpr qint64 kChunk = 512 * 1024;
// How many bytes may wait for the hashing thread: enough for the scanning to run well ahead.
constexpr qint64 kBytesInFlight = 8 * 1024 * 1024;
// How many bytes of messages go to the hashing thread at a time.
constexpr qint64 kBatchBytes = 1024 * 1024;
// How often progress is reported, and how often a wait for the other thread wakes to report it.
constexpr std::chrono::milliseconds kReportEvery{100};

using Digest = std::array<unsigned char, 20>;

struct DigestHash {
    size_t operator()(const Digest &digest) const {
        size_t value;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

// A fast 64-bit hash of a sample. Its quality only matters for speed: two files whose samples
// hash alike are compared byte for byte anyway.
quint64 sampleHash(const char *data, qint64 length) {
    constexpr quint64 kMultiplier = 0x9E3779B97F4A7C15ull;
    quint64 lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                        0x082EFA98EC4E6C89ull};
    qint64 i = 0;
    for (; i + 32 <= length; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            quint64 word;
            std::memcpy(&word, data + i + 8 * lane, sizeof word);
            lanes[lane] = (lanes[lane] ^ word) * kMultiplier;
            lanes[lane] ^= lanes[lane] >> 29;
        }
    }
    quint64 hash = quint64(length);
    for (; i < length; ++i) hash = (hash ^ quint8(data[i])) * kMultiplier;
    for (const quint64 lane : lanes) {
        hash = (hash ^ lane) * kMultiplier;
        hash ^= hash >> 32;
    }
    return hash;
}

// A byte buffer that grows without clearing its bytes; reused between reads.
class Buffer {
public:
    char *reserve(qint64 size) {
        if (size > m_capacity) {
            m_data = std::make_unique_for_overwrite<char[]>(size_t(size));
            m_capacity = size;
        }
        m_size = size;
        return m_data.get();
    }
    const char *data() const { return m_data.get(); }
    qint64 size() const { return m_size; }
    qint64 capacity() const { return m_capacity; }
    bool sameBytes(const Buffer &other) const {
        return m_size == other.m_size && std::memcmp(data(), other.data(), size_t(m_size)) == 0;
    }

private:
    std::unique_ptr<char[]> m_data;
    qint64 m_capacity = 0;
    qint64 m_size = 0;
};

// A file opened for reading, through the system's own calls where they exist.
class InputFile {
public:
    explicit InputFile(const fs::path &path) {
#if defined(Q_OS_UNIX)
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#else
        m_file.setFileName(fromNativePath(path));
        m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
#endif
    }
    ~InputFile() {
#if defined(Q_OS_UNIX)
        if (m_fd >= 0) ::close(m_fd);
#endif
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const {
#if defined(Q_OS_UNIX)
        return m_fd >= 0;
#else
        return m_file.isOpen();
#endif
    }

    // Tells the system the whole file will be read front to back.
    void adviseSequential() {
#if defined(Q_OS_LINUX)
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }

    // Fills `buffer` with `length` bytes from `offset`; false when the file is shorter or
    // cannot be read.
    bool readAt(char *buffer, qint64 length, qint64 offset) {
#if defined(Q_OS_UNIX)
        while (length > 0) {
            const ssize_t got = ::pread(m_fd, buffer, size_t(length), off_t(offset));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                return false;
            }
            buffer += got;
            length -= got;
            offset += got;
        }
        return true;
#else
        if (!m_file.seek(offset)) return false;
        while (length > 0) {
            const qint64 got = m_file.read(buffer, length);
            if (got <= 0) return false;
            buffer += got;
            length -= got;
        }
        return true;
#endif
    }
    bool readAt(Buffer &buffer, qint64 length, qint64 offset) {
        return readAt(buffer.reserve(length), length, offset);
    }

private:
#if defined(Q_OS_UNIX)
    int m_fd = -1;
#else
    QFile m_file;
#endif
};

// A queue between two threads, bounded by the total weight of what waits in it (one item always
// fits).
template <typename T>
class Channel {
public:
    explicit Channel(qint64 capacity) : m_capacity(capacity) {}

    // `whileWaiting` runs every kReportEvery while the queue stays full, without the lock.
    void push(T value, qint64 weight = 1, const std::function<void()> &whileWaiting = {}) {
        std::unique_lock lock(m_mutex);
        const auto fits = [&] { return m_items.empty() || m_weight + weight <= m_capacity; };
        while (!m_notFull.wait_for(lock, kReportEvery, fits)) {
            if (!whileWaiting) continue;
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
        m_items.push_back({std::move(value), weight});
        m_weight += weight;
        m_notEmpty.notify_one();
    }
    T pop() {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_items.empty(); });
        return takeFront();
    }
    void tryPush(T value, qint64 weight = 1) {
        std::lock_guard lock(m_mutex);
        if (m_weight + weight > m_capacity) return;
        m_items.push_back({std::move(value), weight});
        m_weight += weight;
    }
    std::optional<T> tryPop() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        return takeFront();
    }

private:
    T takeFront() {
        auto [value, weight] = std::move(m_items.front());
        m_items.pop_front();
        m_weight -= weight;
        m_notFull.notify_one();
        return std::move(value);
    }

    const qint64 m_capacity;
    qint64 m_weight = 0;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty, m_notFull;
    std::deque<std::pair<T, qint64>> m_items;
};

// One instruction for the hashing thread. A class of files with the same sample is announced
// with Begin, then the other files' chunks follow in file order, offset by offset, and End
// closes it.
struct Message {
    enum class Kind { Begin, Chunk, File, End, Stop };
    Kind kind = Kind::Chunk;
    size_t file = 0;
    // Begin: `file` is the reference, read by the hashing thread itself unless `bytes` holds
    // its whole content. It is hashed unless an earlier Begin hashed it already.
    fs::path path;
    qint64 size = 0;
    bool hashReference = true;
    // File: `file` at `path` is read by the hashing thread itself, chunk by chunk.
    // Chunk: `bytes` of `file` at `offset`; unreadable when `gone`.
    qint64 offset = 0;
    bool gone = false;
    Buffer bytes;
};

// What the hashing thread found: a digest for every file it hashed, the files whose bytes equal
// another hashed file's, and the files it could not finish and that need hashing on their own.
struct Hashes {
    std::unordered_map<size_t, Digest> digests;
    std::unordered_map<size_t, size_t> copyOf;
    std::vector<size_t> alone;
};

// What the hashing thread has read in full so far, for the scanning thread to report.
struct HashCounters {
    std::atomic<qint64> files{0};
    std::atomic<qint64> bytes{0};
    void add(qint64 files, qint64 bytes) {
        if (files) this->files.fetch_add(files, std::memory_order_relaxed);
        this->bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
};

// Hashes on a thread of its own. For each class it reads the reference file chunk by chunk,
// hashes it, and compares the other files' chunks with it: a file whose bytes equal the
// reference's so far needs no digest of its own (equal bytes have equal digests); where a file
// parts from the reference, its digest goes on from a copy of the reference's digest state at
// that point over the file's own bytes, which is exactly the SHA-1 of its whole content.
//
// Once a stop is requested it reads no more: the chunk under way is its last, and every message
// after it is passed over, so that the thread ends as soon as it is told to.
class Hasher {
public:
    // `whileWaiting` runs on the sending thread every kReportEvery while it waits for this one.
    Hasher(std::stop_token stop, HashCounters &counters, std::function<void()> whileWaiting)
        : m_md(EVP_MD_fetch(nullptr, "SHA1", nullptr)),
          m_queue(kBytesInFlight),
          m_stop(std::move(stop)),
          m_counters(counters),
          m_whileWaiting(std::move(whileWaiting)) {
        if (!m_md) throw Exception(QStringLiteral("SHA-1 is not available"));
        m_thread = std::thread([this] { run(); });
    }
    ~Hasher() {
        // Also on the way out of a failed or stopped scan: nobody is told about progress then.
        m_whileWaiting = nullptr;
        finish();
        for (auto &[file, context] : m_open) EVP_MD_CTX_free(context);
        for (EVP_MD_CTX *context : m_free) EVP_MD_CTX_free(context);
        EVP_MD_free(m_md);
    }
    Hasher(const Hasher &) = delete;
    Hasher &operator=(const Hasher &) = delete;

    void begin(size_t reference, const fs::path &path, qint64 size, bool hashReference,
               Buffer content = Buffer()) {
        Message message;
        message.kind = Message::Kind::Begin;
        message.file = reference;
        message.path = path;
        message.size = size;
        message.hashReference = hashReference;
        message.bytes = std::move(content);
        send(std::move(message));
    }
    void chunk(size_t file, qint64 offset, Buffer bytes) {
        Message message;
        message.file = file;
        message.offset = offset;
        message.bytes = std::move(bytes);
        send(std::move(message));
    }
    // A large file is read by the hashing thread, so that the scanning thread goes on walking
    // while both are compared.
    void file(size_t file, const fs::path &path) {
        Message message;
        message.kind = Message::Kind::File;
        message.file = file;
        message.path = path;
        send(std::move(message));
    }
    void gone(size_t file) {
        Message message;
        message.file = file;
        message.gone = true;
        send(std::move(message));
    }
    void end() {
        Message message;
        message.kind = Message::Kind::End;
        send(std::move(message));
    }
    // Waits until everything sent so far is done (or passed over after a stop).
    Hashes finish() {
        if (m_thread.joinable()) {
            Message stop;
            stop.kind = Message::Kind::Stop;
            send(std::move(stop));
            {
                std::unique_lock lock(m_doneMutex);
                while (!m_doneChanged.wait_for(lock, kReportEvery, [this] { return m_done; })) {
                    if (!m_whileWaiting) continue;
                    lock.unlock();
                    m_whileWaiting();
                    lock.lock();
                }
            }
            m_thread.join();
        }
        return std::move(m_hashes);
    }

private:
    enum class State { Same, Own, Gone };
    // Ends the handling of a message once a stop was requested.
    struct Stopped {};

    void throwIfStopped() const {
        if (m_stop.stop_requested()) throw Stopped{};
    }

    // Small messages count as a page, so that many of them still bound the queue.
    // Messages travel in batches, so that the two threads wake each other rarely.
    void send(Message message) {
        const bool stop = message.kind == Message::Kind::Stop;
        m_batchWeight += std::max<qint64>(message.bytes.size(), 4096);
        m_batch.push_back(std::move(message));
        if (!stop && m_batchWeight < kBatchBytes) return;
        m_queue.push(std::exchange(m_batch, {}), std::exchange(m_batchWeight, 0), m_whileWaiting);
    }

    void run() {
        while (!m_stopped) {
            for (Message &message : m_queue.pop()) {
                if (message.kind != Message::Kind::Stop && m_stop.stop_requested()) continue;
                try {
                    handle(std::move(message));
                } catch (const Stopped &) {
                    // Whatever the search found is dropped; the rest of the queue is skipped.
                }
            }
        }
        std::lock_guard lock(m_doneMutex);
        m_done = true;
        m_doneChanged.notify_all();
    }

    void handle(Message message) {
        {
            switch (message.kind) {
                case Message::Kind::Stop:
                    m_stopped = true;
                    return;
                case Message::Kind::Begin:
                    startClass(std::move(message));
                    break;
                case Message::Kind::Chunk:
                    takeChunk(message, message.bytes);
                    break;
                case Message::Kind::File:
                    takeFile(std::move(message));
                    break;
                case Message::Kind::End:
                    endClass();
                    break;
            }
        }
    }

    void startClass(Message message) {
        m_reference = message.file;
        m_referenceSize = message.size;
        m_hashReference = message.hashReference;
        m_states.clear();
        m_referenceOffset = -1;
        m_referenceBytes = std::move(message.bytes);
        m_suppliedBytes = m_referenceBytes.size() == message.size;
        m_referenceFile.reset();
        if (!m_suppliedBytes) m_referenceFile = std::make_unique<InputFile>(message.path);
        m_referenceReadable = m_suppliedBytes || m_referenceFile->isOpen();
        if (m_referenceFile && m_referenceReadable) m_referenceFile->adviseSequential();
        // Copies of a reference that has no digest could not be told apart from each other here.
        m_othersAlone = !m_hashReference && !m_hashes.digests.contains(m_reference);
    }

    // Makes the reference's chunk at `offset` current, hashing the chunks before it first.
    void referenceAt(qint64 offset) {
        while (m_referenceOffset < offset) {
            throwIfStopped();
            hashCurrentReferenceChunk();
            m_referenceOffset = m_referenceOffset < 0 ? 0 : m_referenceOffset + kChunk;
            if (m_suppliedBytes || !m_referenceReadable) continue;
            const qint64 length = std::min(kChunk, m_referenceSize - m_referenceOffset);
            m_referenceReadable =
                m_referenceFile->readAt(m_referenceBytes, length, m_referenceOffset);
        }
    }

    void hashCurrentReferenceChunk() {
        if (m_referenceOffset < 0 || !m_hashReference || !m_referenceReadable) return;
        const bool first = m_referenceOffset == 0;
        const bool last = m_referenceOffset + m_referenceBytes.size() == m_referenceSize;
        // A reference only counts where it is hashed: compared again for another file of its
        // class, its bytes are not read anew for the user.
        m_counters.add(last ? 1 : 0, m_referenceBytes.size());
        update(m_reference, first, last, m_referenceBytes);
    }

    // Compares `bytes`, the chunk of message.file at message.offset, with the reference.
    void takeChunk(const Message &message, const Buffer &bytes) {
        State &state = m_states.try_emplace(message.file, State::Same).first->second;
        if (state == State::Gone) return;
        if (message.gone) {
            state = State::Gone;
            return;
        }
        const bool first = message.offset == 0;
        const bool last = message.offset + bytes.size() == m_referenceSize;
        m_counters.add(last ? 1 : 0, bytes.size());
        if (state == State::Same) {
            referenceAt(message.offset);
            if (m_referenceReadable && bytes.sameBytes(m_referenceBytes)) return;
            if (m_othersAlone || (!first && !m_hashReference)) {
                // The reference's digest state at this point is gone; hash the file afresh later.
                m_hashes.alone.push_back(message.file);
                state = State::Gone;
                return;
            }
            if (!first) EVP_MD_CTX_copy_ex(contextOf(message.file), contextOf(m_reference));
            state = State::Own;
        }
        update(message.file, first, last, bytes);
    }

    void takeFile(Message message) {
        InputFile in(message.path);
        message.kind = Message::Kind::Chunk;
        message.gone = !in.isOpen();
        if (!message.gone) in.adviseSequential();
        for (qint64 offset = 0; !message.gone && offset < m_referenceSize; offset += kChunk) {
            throwIfStopped();
            message.offset = offset;
            message.gone =
                !in.readAt(m_fileBytes, std::min(kChunk, m_referenceSize - offset), offset);
            if (!message.gone) takeChunk(message, m_fileBytes);
        }
        if (message.gone) takeChunk(message, m_fileBytes);
    }

    void endClass() {
        // The reference is hashed to its end even when no other file kept up with it.
        if (m_hashReference && m_referenceReadable) {
            const qint64 lastOffset =
                m_referenceSize == 0 ? 0 : (m_referenceSize - 1) / kChunk * kChunk;
            referenceAt(lastOffset);
            hashCurrentReferenceChunk();
        }
        const bool referenceDone = m_hashes.digests.contains(m_reference);
        for (const auto &[file, state] : m_states) {
            if (state != State::Same) continue;
            if (referenceDone)
                m_hashes.copyOf[file] = m_reference;
            else
                m_hashes.alone.push_back(file);
        }
        m_states.clear();
        m_referenceFile.reset();
        if (m_suppliedBytes) m_referenceBytes = Buffer();
    }

    void update(size_t file, bool first, bool last, const Buffer &bytes) {
        EVP_MD_CTX *context = contextOf(file);
        if (first) EVP_DigestInit_ex(context, m_md, nullptr);
        EVP_DigestUpdate(context, bytes.data(), size_t(bytes.size()));
        if (!last) return;
        Digest digest{};
        EVP_DigestFinal_ex(context, digest.data(), nullptr);
        m_hashes.digests[file] = digest;
        m_free.push_back(context);
        m_open.erase(file);
    }

    EVP_MD_CTX *contextOf(size_t file) {
        auto [where, added] = m_open.try_emplace(file, nullptr);
        if (added) {
            if (m_free.empty()) {
                where->second = EVP_MD_CTX_new();
            } else {
                where->second = m_free.back();
                m_free.pop_back();
            }
        }
        return where->second;
    }

    EVP_MD *m_md;
    Channel<std::vector<Message>> m_queue;
    std::stop_token m_stop;
    HashCounters &m_counters;
    std::function<void()> m_whileWaiting;
    std::vector<Message> m_batch;
    qint64 m_batchWeight = 0;
    bool m_stopped = false;  // the Stop message came
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::unordered_map<size_t, EVP_MD_CTX *> m_open;
    std::vector<EVP_MD_CTX *> m_free;
    Hashes m_hashes;

    // The class being hashed.
    size_t m_reference = 0;
    qint64 m_referenceSize = 0;
    bool m_hashReference = true;
    bool m_othersAlone = false;
    bool m_suppliedBytes = false;
    bool m_referenceReadable = false;
    std::unique_ptr<InputFile> m_referenceFile;
    Buffer m_referenceBytes;
    Buffer m_fileBytes;  // the chunk of a file the hashing thread reads itself
    qint64 m_referenceOffset = -1;
    std::unordered_map<size_t, State> m_states;

    std::thread m_thread;
};

// The search. The walk, the samples and the other files' reading run on the scanning thread;
// a file is sent for hashing as soon as an earlier file of its size turns out to share its
// sample, so hashing overlaps the walk. The groups are made at the end from the digests, in the
// walk's order.
class Scanner {
public:
    using ProgressFn = std::function<void(DuplicateScanProgress)>;
    Scanner(std::stop_token stop, const ProgressFn &onProgress)
        : m_stop(std::move(stop)), m_onProgress(onProgress) {}

    DuplicateScan run(const QString &root);

private:
    struct Candidate {
        fs::path path;
        qint64 size;
    };
    struct SameSize {
        std::vector<size_t> files;                     // in walk order
        std::unordered_map<quint64, size_t> bySample;  // the first file of each sample
        std::unordered_map<size_t, int> followers;     // how many files share that sample
    };

    // Depth first, each folder's items in the order the system reports them. A folder that
    // cannot be listed is noted and passed over; the root fails the scan instead.
    void walkFolder(const fs::path &folder);
    // Reports progress when there was none yet or the last is kReportEvery old, or now when
    // `now` is set.
    void report(bool now = false);
    void add(fs::path path, qint64 size);
    // Samples a file that has company of its size and sends it for hashing when an earlier
    // file shares its sample.
    void probe(SameSize &group, size_t file);
    // The sample of a file: its whole content when small (left in `content`), else its head
    // and tail.
    std::optional<quint64> sampleOf(const Candidate &candidate, Buffer &content);
    // Sends `file` for comparison with `reference`; the reference is hashed along the first time.
    void sendAgainst(size_t reference, size_t file, Buffer content, bool hashReference);

    std::vector<Candidate> m_files;
    std::vector<qint64> m_sizeOrder;  // sizes in the order they are first met
    std::unordered_map<qint64, SameSize> m_bySize;
    const std::stop_token m_stop;
    const ProgressFn &m_onProgress;
    fs::path m_root;
    QStringList m_unreadable;
    qint64 m_filesSeen = 0;
    HashCounters m_counters;
    // Unset until the first report, which comes with the first file, so progress shows at once.
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
    // Last: it ends (joins its thread) before the counters it writes go.
    std::optional<Hasher> m_hasher;
};

void Scanner::report(bool now) {
    if (!m_onProgress) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && m_lastReport && time - *m_lastReport < kReportEvery) return;
    m_lastReport = time;
    m_onProgress({m_filesSeen, m_counters.files.load(std::memory_order_relaxed),
                  m_counters.bytes.load(std::memory_order_relaxed)});
}

void Scanner::walkFolder(const fs::path &folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        throwIfStopped(m_stop);
        std::error_code itemError;
        const fs::file_type type = it->symlink_status(itemError).type();
        if (type == fs::file_type::directory) {
            walkFolder(it->path());
            continue;
        }
        if (type != fs::file_type::regular) continue;
        const auto length = it->file_size(itemError);
        if (itemError || length == 0) continue;
        ++m_filesSeen;
        add(it->path(), qint64(length));
        report();
    }
    if (!error) return;
    if (folder == m_root)
        throw fileSystemError(QStringLiteral("Cannot list the folder"), error,
                              fromNativePath(folder));
    m_unreadable.append(fromNativePath(folder));
}

void Scanner::add(fs::path path, qint64 size) {
    const size_t file = m_files.size();
    m_files.push_back({std::move(path), size});
    auto [where, added] = m_bySize.try_emplace(size);
    if (added) m_sizeOrder.push_back(size);
    SameSize &group = where->second;
    group.files.push_back(file);
    // A file of a size met only once is never opened.
    if (group.files.size() == 1) return;
    if (group.files.size() == 2) probe(group, group.files.front());
    probe(group, file);
}

void Scanner::probe(SameSize &group, size_t file) {
    throwIfStopped(m_stop);
    Buffer content;
    const std::optional<quint64> sample = sampleOf(m_files[file], content);
    if (!sample) return;
    auto [first, added] = group.bySample.try_emplace(*sample, file);
    if (added) return;
    const int followers = ++group.followers[first->second];
    sendAgainst(first->second, file, std::move(content), followers == 1);
}

std::optional<quint64> Scanner::sampleOf(const Candidate &candidate, Buffer &content) {
    InputFile in(candidate.path);
    if (!in.isOpen()) return std::nullopt;
    if (candidate.size <= kSmallFile) {
        if (!in.readAt(content, candidate.size, 0)) return std::nullopt;
        return sampleHash(content.data(), candidate.size);
    }
    char sample[2 * kSample];
    if (!in.readAt(sample, kSample, 0) ||
        !in.readAt(sample + kSample, kSample, candidate.size - kSample))
        return std::nullopt;
    return sampleHash(sample, 2 * kSample);
}

void Scanner::sendAgainst(size_t reference, size_t file, Buffer content, bool hashReference) {
    const qint64 size = m_files[file].size;
    m_hasher->begin(reference, m_files[reference].path, size, hashReference);
    if (content.size() == size)
        m_hasher->chunk(file, 0, std::move(content));
    else
        m_hasher->file(file, m_files[file].path);
    m_hasher->end();
}

DuplicateScan Scanner::run(const QString &root) {
    m_root = toNativePath(root);
    std::error_code error;
    if (!fs::is_directory(m_root, error)) return {};
    const auto whileWaiting = [this] { report(); };
    m_hasher.emplace(m_stop, m_counters, whileWaiting);
    walkFolder(m_root);
    Hashes hashes = m_hasher->finish();
    throwIfStopped(m_stop);
    if (!hashes.alone.empty()) {
        // Rare: files that parted from a reference whose digest state was no longer at hand.
        Hasher hasher(m_stop, m_counters, whileWaiting);
        for (const size_t file : hashes.alone) {
            throwIfStopped(m_stop);
            hasher.begin(file, m_files[file].path, m_files[file].size, true);
            hasher.end();
        }
        hashes.digests.merge(hasher.finish().digests);
        throwIfStopped(m_stop);
    }
    std::unordered_map<size_t, Digest> &digests = hashes.digests;
    for (const auto &[file, reference] : hashes.copyOf) {
        const auto digest = digests.find(reference);
        if (digest != digests.end()) digests[file] = digest->second;
    }

    const PathRules rules = hostRules();
    QList<FileEntries> groups;
    for (const qint64 size : m_sizeOrder) {
        const std::vector<size_t> &files = m_bySize[size].files;
        if (files.size() < 2) continue;
        // Files by digest, in the order digests are first met.
        std::vector<std::vector<size_t>> byDigest;
        std::unordered_map<Digest, size_t, DigestHash> slot;
        for (const size_t file : files) {
            const auto digest = digests.find(file);
            if (digest == digests.end()) continue;
            auto [where, added] = slot.try_emplace(digest->second, byDigest.size());
            if (added) byDigest.emplace_back();
            byDigest[where->second].push_back(file);
        }
        for (const std::vector<size_t> &members : byDigest) {
            if (members.size() < 2) continue;
            FileEntries group;
            for (const size_t file : members) {
                const QString path = fromNativePath(m_files[file].path);
                group.append(FileEntry{path, paths::baseName(path, rules), false,
                                       FileLocation::Computer, size, std::nullopt});
            }
            groups.append(std::move(group));
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const FileEntries &a, const FileEntries &b) {
        const auto reclaimable = [](const FileEntries &g) {
            return g.front().size * (g.size() - 1);
        };
        return reclaimable(a) > reclaimable(b);
    });
    report(true);
    return {std::move(groups), std::move(m_unreadable)};
}

}  // namespace

QCoro::Task<DuplicateScan> DuplicateFinder::scan(
    QString root, std::stop_token stop, std::function<void(DuplicateScanProgress)> onProgress) {
    std::function<void(DuplicateScanProgress)> onMainThread;
    if (onProgress)
        onMainThread = [onProgress](DuplicateScanProgress progress) {
            // Queued before the scan's own completion, so the last report arrives first.
            postToEventLoop([onProgress, progress] { onProgress(progress); });
        };
    // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto job = [root, stop, onMainThread] { return scanNow(root, stop, onMainThread); };
    co_return co_await runLongInBackground(std::move(job));
}

DuplicateScan DuplicateFinder::scanNow(
    const QString &root, std::stop_token stop,
    const std::function<void(DuplicateScanProgress)> &onProgress) {
    return Scanner(std::move(stop), onProgress).run(root);
}

}  // namespace velomere
