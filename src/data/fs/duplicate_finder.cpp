#include "data/fs/duplicate_finder.h"

#include <QCoreApplication>
#include <QFile>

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
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

// How the search stays fast while its groups stay exactly "same size and same content":
// - only files that share their size with another file are opened at all;
// - a cheap sample (the whole content of a small file, the head and tail of a larger one) splits
//   each size into classes; a file alone in its class has content no other file has, so it is
//   never read in full;
// - the other files of a class are compared byte for byte with the distinct contents the class
//   has shown so far, in lockstep, each read once as far as it agrees with one of them (see
//   Comparer): no digest is computed, since equal bytes are the exact test and a digest would
//   read each file in full on top of the comparison;
// - the scanning thread walks and samples while one thread of its own reads the larger files
//   and compares, so the two overlap. There is only ever one comparing thread.
// A stop is looked at for every item of the walk and every read, on both threads; the progress
// counters are relaxed atomics, so neither costs the search anything it would notice.

namespace velomere {

namespace fs = std::filesystem;

namespace {

// Files up to this size are sampled whole; larger ones by their head and tail.
constexpr qint64 kSmallFile = 64 * 1024;
constexpr qint64 kSample = 16 * 1024;
constexpr qint64 kChunk = 512 * 1024;
static_assert(kSmallFile <= kChunk, "a small file is compared as one chunk");
// How many bytes may wait for the comparing thread: enough for the scanning to run well ahead.
constexpr qint64 kBytesInFlight = 8 * 1024 * 1024;
// How many bytes of messages go to the comparing thread at a time.
constexpr qint64 kBatchBytes = 1024 * 1024;
// How often progress is reported, and how often a wait for the other thread wakes to report it.
constexpr std::chrono::milliseconds kReportEvery{100};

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

// One instruction for the comparing thread: compare `file` with the distinct contents met so
// far in its class (the files of one size whose samples agree, named by the class's first
// file), or Stop.
struct Message {
    enum class Kind { Compare, Stop };
    Kind kind = Kind::Compare;
    size_t cls = 0;
    size_t file = 0;
    fs::path path;
    qint64 size = 0;
    Buffer bytes;  // the whole content of a small file, read for its sample already
};

// What the comparing thread found: for every file it compared, the file whose content it has
// (itself, for the first file of each distinct content), and the files it could not read.
struct Contents {
    std::unordered_map<size_t, size_t> sameAs;
    std::unordered_set<size_t> unreadable;
};

// What the comparing thread has read so far, for the scanning thread to report.
struct ReadCounters {
    std::atomic<qint64> files{0};
    std::atomic<qint64> bytes{0};
    void add(qint64 files, qint64 bytes) {
        if (files) this->files.fetch_add(files, std::memory_order_relaxed);
        this->bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
};

// Compares files on a thread of its own, byte for byte, without a digest of any file. Each class
// keeps its distinct contents so far, each by the first file that had it. A new file of the
// class is read chunk by chunk once, in lockstep with every distinct content that still agrees
// with it at that point, until none is left (it is a new content) or the end (it has the one
// content still agreeing: distinct contents differ, so at most one can). Equal bytes are the
// exact test of equal content: a pair of copies costs reading both and nothing more. Where
// several contents still agree, they are compared by a fast hash of the chunk, which each
// content is read for once however many files meet it; the content that is left is compared
// byte for byte wherever it was not yet (see compareAll).
//
// Once a stop is requested it reads no more: the chunk under way is its last, and every message
// after it is passed over, so that the thread ends as soon as it is told to.
class Comparer {
public:
    // `whileWaiting` runs on the sending thread every kReportEvery while it waits for this one.
    Comparer(std::stop_token stop, ReadCounters &counters, std::function<void()> whileWaiting)
        : m_queue(kBytesInFlight),
          m_stop(std::move(stop)),
          m_counters(counters),
          m_whileWaiting(std::move(whileWaiting)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Comparer() {
        // Also on the way out of a failed or stopped scan: nobody is told about progress then.
        m_whileWaiting = nullptr;
        finish();
    }
    Comparer(const Comparer &) = delete;
    Comparer &operator=(const Comparer &) = delete;

    // Compares `file` with the contents of class `cls` met so far; `content` is its whole
    // content where it was read already.
    void compare(size_t cls, const fs::path &firstPath, size_t file, const fs::path &path,
                 qint64 size, Buffer content = Buffer()) {
        Message message;
        message.cls = cls;
        message.file = file;
        message.path = path;
        message.size = size;
        message.bytes = std::move(content);
        if (m_announced.insert(cls).second) {
            // The class's first file is its first content; the thread learns its path with the
            // first file compared with it.
            Message first;
            first.cls = cls;
            first.file = cls;
            first.path = firstPath;
            first.size = size;
            send(std::move(first));
        }
        send(std::move(message));
    }
    // Waits until everything sent so far is done (or passed over after a stop).
    Contents finish() {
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
        return std::move(m_contents);
    }

private:
    // Ends the handling of a message once a stop was requested.
    struct Stopped {};

    // A file of a class as the comparing thread knows it.
    struct Known {
        Known(size_t file, fs::path path) : file(file), path(std::move(path)) {}
        size_t file;
        fs::path path;
        qint64 counted = 0;  // how many of its bytes went into the progress figures
        bool done = false;   // whether it went into the file count
        // The hashes of its chunks that were needed so far, for comparing it with a file that
        // still agreed with other contents too.
        std::vector<quint64> hashes;
        std::vector<bool> hashed;
    };
    struct Class {
        std::vector<Known> contents;  // the distinct contents, by the first file of each
    };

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
        bool stopped = false;
        while (!stopped) {
            for (Message &message : m_queue.pop()) {
                if (message.kind == Message::Kind::Stop) {
                    stopped = true;
                    continue;
                }
                if (m_stop.stop_requested()) continue;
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

    // Counts the bytes of `known` up to `end` that were not counted yet, and the file once it
    // was read to its end or parted from every other content.
    void count(Known &known, qint64 end, bool finished) {
        const qint64 bytes = std::max<qint64>(0, end - known.counted);
        known.counted = std::max(known.counted, end);
        const bool newlyDone = finished && !known.done;
        if (newlyDone) known.done = true;
        if (bytes || newlyDone) m_counters.add(newlyDone ? 1 : 0, bytes);
    }

    void handle(Message message) {
        Class &cls = m_classes[message.cls];
        if (message.file == message.cls) {
            // The class's first file: its first content, not read until a file is compared.
            m_contents.sameAs[message.file] = message.file;
            cls.contents.push_back({message.file, std::move(message.path)});
            return;
        }
        Compared compared(cls, std::move(message));
        if (!compared.openFile()) {
            m_contents.unreadable.insert(compared.file.file);
            return;
        }
        std::optional<size_t> match;
        try {
            match = compareAll(compared);
        } catch (const Unreadable &) {
            m_contents.unreadable.insert(compared.file.file);
            forget(cls, compared.lost);
            return;
        }
        if (match) {
            m_contents.sameAs[compared.file.file] = cls.contents[*match].file;
        } else {
            // Parted from every content: a content of its own, read no further.
            count(compared.file, compared.file.counted, true);
            m_contents.sameAs[compared.file.file] = compared.file.file;
            cls.contents.push_back(std::move(compared.file));
        }
        forget(cls, compared.lost);
    }

    // The file being compared, and what it is compared with.
    struct Compared {
        Compared(Class &cls, Message message)
            : cls(cls),
              file{message.file, std::move(message.path)},
              size(message.size),
              supplied(std::move(message.bytes)),
              opened(cls.contents.size()) {}
        bool openFile() {
            if (supplied.size() == size) return true;
            in = std::make_unique<InputFile>(file.path);
            if (!in->isOpen()) return false;
            in->adviseSequential();
            return true;
        }
        Class &cls;
        Known file;
        qint64 size;
        Buffer supplied;  // the whole content of a small file
        std::unique_ptr<InputFile> in;
        std::vector<std::unique_ptr<InputFile>> opened;  // the contents' files, by index
        std::vector<size_t> lost;                        // contents whose file could not be read
    };
    // The file being compared could not be read to its end.
    struct Unreadable {};

    // The chunk of the compared file at `offset`.
    const Buffer &fileChunk(Compared &compared, qint64 offset, qint64 length) {
        const bool supplied = compared.supplied.size() == compared.size;
        if (!supplied && !compared.in->readAt(m_fileBytes, length, offset)) throw Unreadable{};
        count(compared.file, offset + length, offset + length == compared.size);
        return supplied ? compared.supplied : m_fileBytes;
    }

    // The chunk of content `index` at `offset` into `buffer`; false when it cannot be read.
    bool contentChunk(Compared &compared, size_t index, qint64 offset, qint64 length,
                      Buffer &buffer) {
        Known &content = compared.cls.contents[index];
        // Only so many files stay open at once; a class of very many contents opens the
        // others for each read.
        constexpr size_t kMaxOpen = 64;
        std::unique_ptr<InputFile> once;
        std::unique_ptr<InputFile> &in = index < kMaxOpen ? compared.opened[index] : once;
        if (!in) {
            in = std::make_unique<InputFile>(content.path);
            if (in->isOpen()) in->adviseSequential();
        }
        if (!in->isOpen() || !in->readAt(buffer, length, offset)) return false;
        count(content, offset + length, offset + length == compared.size);
        return true;
    }

    // The hash of chunk `chunk` of content `index`, read for it unless known.
    std::optional<quint64> contentHash(Compared &compared, size_t index, size_t chunk,
                                       qint64 offset, qint64 length) {
        Known &content = compared.cls.contents[index];
        if (chunk < content.hashes.size() && content.hashed[chunk]) return content.hashes[chunk];
        if (!contentChunk(compared, index, offset, length, m_otherBytes)) return std::nullopt;
        return remember(content, chunk, m_otherBytes);
    }

    static quint64 remember(Known &known, size_t chunk, const Buffer &bytes) {
        if (known.hashes.size() <= chunk) {
            known.hashes.resize(chunk + 1);
            known.hashed.resize(chunk + 1, false);
        }
        known.hashes[chunk] = sampleHash(bytes.data(), bytes.size());
        known.hashed[chunk] = true;
        return known.hashes[chunk];
    }

    // The index of the content the compared file has, if any. Every chunk of the file is read
    // once. While one content agrees with it, the two are compared byte for byte; while several
    // do, each is compared by a hash of the chunk, which a content's file is read for only once
    // however many files meet it, so that many contents parting late cost no more than reading
    // each file once. A content that agreed by its hashes for some chunks is compared byte for
    // byte over those before it counts.
    std::optional<size_t> compareAll(Compared &compared) {
        std::vector<size_t> agreeing(compared.cls.contents.size());
        std::iota(agreeing.begin(), agreeing.end(), size_t(0));
        // The chunks before this one were compared by their hashes (at least some of them).
        size_t bytesFrom = 0;
        const size_t chunks = size_t((compared.size + kChunk - 1) / kChunk);
        for (size_t chunk = 0; chunk < chunks && !agreeing.empty(); ++chunk) {
            throwIfStopped();
            const qint64 offset = qint64(chunk) * kChunk;
            const qint64 length = std::min(kChunk, compared.size - offset);
            const Buffer &bytes = fileChunk(compared, offset, length);
            if (agreeing.size() == 1) {
                const size_t index = agreeing.front();
                if (!contentChunk(compared, index, offset, length, m_otherBytes)) {
                    compared.lost.push_back(index);
                    agreeing.clear();
                } else if (!bytes.sameBytes(m_otherBytes)) {
                    agreeing.clear();
                }
                continue;
            }
            bytesFrom = chunk + 1;
            const quint64 hash = remember(compared.file, chunk, bytes);
            std::erase_if(agreeing, [&](size_t index) {
                const auto other = contentHash(compared, index, chunk, offset, length);
                if (!other) compared.lost.push_back(index);
                return !other || *other != hash;
            });
        }
        for (const size_t candidate : agreeing) {
            if (bytesFrom == 0 || sameUpTo(compared, candidate, bytesFrom)) return candidate;
            bytesFrom = chunks;
        }
        return std::nullopt;
    }

    // Whether the first `chunks` chunks of the compared file and of content `index` are equal.
    bool sameUpTo(Compared &compared, size_t index, size_t chunks) {
        Buffer mine;
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            throwIfStopped();
            const qint64 offset = qint64(chunk) * kChunk;
            const qint64 length = std::min(kChunk, compared.size - offset);
            const Buffer &bytes = fileChunk(compared, offset, length);
            mine.reserve(length);
            std::memcpy(mine.reserve(length), bytes.data(), size_t(length));
            if (!contentChunk(compared, index, offset, length, m_otherBytes)) {
                compared.lost.push_back(index);
                return false;
            }
            if (!mine.sameBytes(m_otherBytes)) return false;
        }
        return true;
    }

    // Drops the contents whose file could not be read: they stand for no file any more.
    void forget(Class &cls, std::vector<size_t> &lost) {
        if (lost.empty()) return;
        std::sort(lost.begin(), lost.end(), std::greater<>());
        lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
        for (const size_t index : lost) {
            m_contents.unreadable.insert(cls.contents[index].file);
            cls.contents.erase(cls.contents.begin() + qsizetype(index));
        }
        lost.clear();
    }

    Channel<std::vector<Message>> m_queue;
    std::stop_token m_stop;
    ReadCounters &m_counters;
    std::function<void()> m_whileWaiting;
    std::vector<Message> m_batch;
    qint64 m_batchWeight = 0;
    std::unordered_set<size_t> m_announced;  // on the sending thread: classes announced
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::unordered_map<size_t, Class> m_classes;
    Contents m_contents;
    Buffer m_fileBytes;
    Buffer m_otherBytes;

    std::thread m_thread;
};

// The search. The walk, the samples and the other files' reading run on the scanning thread;
// a file is sent for comparing as soon as an earlier file of its size turns out to share its
// sample, so comparing overlaps the walk. The groups are made at the end from the contents, in the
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
    };

    // Depth first, each folder's items in the order the system reports them. A folder that
    // cannot be listed is noted and passed over; the root fails the scan instead.
    void walkFolder(const fs::path &folder);
    // Reports progress when there was none yet or the last is kReportEvery old, or now when
    // `now` is set.
    void report(bool now = false);
    void add(fs::path path, qint64 size);
    // Samples a file that has company of its size and sends it for comparing when an earlier
    // file shares its sample.
    void probe(SameSize &group, size_t file);
    // The sample of a file: its whole content when small (left in `content`), else its head
    // and tail.
    std::optional<quint64> sampleOf(const Candidate &candidate, Buffer &content);
    // Sends `file` for comparison with the contents of the class of `first`.
    void sendAgainst(size_t first, size_t file, Buffer content);

    std::vector<Candidate> m_files;
    std::vector<qint64> m_sizeOrder;  // sizes in the order they are first met
    std::unordered_map<qint64, SameSize> m_bySize;
    const std::stop_token m_stop;
    const ProgressFn &m_onProgress;
    fs::path m_root;
    QStringList m_unreadable;
    qint64 m_filesSeen = 0;
    ReadCounters m_counters;
    // Unset until the first report, which comes with the first file, so progress shows at once.
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
    // Last: it ends (joins its thread) before the counters it writes go.
    std::optional<Comparer> m_comparer;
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
    sendAgainst(first->second, file, std::move(content));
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

void Scanner::sendAgainst(size_t first, size_t file, Buffer content) {
    const Candidate &candidate = m_files[file];
    m_comparer->compare(first, m_files[first].path, file, candidate.path, candidate.size,
                        std::move(content));
}

DuplicateScan Scanner::run(const QString &root) {
    m_root = toNativePath(root);
    std::error_code error;
    if (!fs::is_directory(m_root, error)) return {};
    const auto whileWaiting = [this] { report(); };
    m_comparer.emplace(m_stop, m_counters, whileWaiting);
    walkFolder(m_root);
    const Contents contents = m_comparer->finish();
    throwIfStopped(m_stop);

    const PathRules rules = hostRules();
    QList<FileEntries> groups;
    for (const qint64 size : m_sizeOrder) {
        const std::vector<size_t> &files = m_bySize[size].files;
        if (files.size() < 2) continue;
        // Files by content, in the order contents are first met.
        std::vector<std::vector<size_t>> byContent;
        std::unordered_map<size_t, size_t> slot;
        for (const size_t file : files) {
            const auto content = contents.sameAs.find(file);
            if (content == contents.sameAs.end() || contents.unreadable.contains(file)) continue;
            auto [where, added] = slot.try_emplace(content->second, byContent.size());
            if (added) byContent.emplace_back();
            byContent[where->second].push_back(file);
        }
        for (const std::vector<size_t> &members : byContent) {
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
