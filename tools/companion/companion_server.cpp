#include "companion_server.h"

#include <zip.h>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#endif

namespace fs = std::filesystem;

namespace velomere::companion {

namespace {

// The phone-side trash folder of the Velomere app; phones never list it.
const std::string kTrashName = ".VelomereTrash";
constexpr size_t kChunk = 256 * 1024;

// Writes pieces to a stream on a thread of its own, a few behind the one that receives them, so
// that receiving (and decrypting) a body overlaps writing it to disk instead of taking turns.
class WriteBehind {
public:
    explicit WriteBehind(std::ostream &out) : m_out(out), m_writer([this] { run(); }) {}
    ~WriteBehind() { finish(); }
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // An empty buffer of kChunk bytes to fill: one already written, or a new one.
    std::vector<char> buffer() {
        std::lock_guard lock(m_mutex);
        std::vector<char> buffer;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        buffer.resize(kChunk);
        return buffer;
    }
    // Queues a piece, waiting while a few wait already; false once a write failed.
    bool write(std::vector<char> piece) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < 4 || m_failed; });
        if (m_failed) return false;
        m_queue.push_back(std::move(piece));
        m_changed.notify_all();
        return true;
    }
    // Waits until every queued piece is written; whether all were.
    bool finish() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        if (m_writer.joinable()) m_writer.join();
        return !m_failed;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_ended; });
            if (m_queue.empty()) return;
            std::vector<char> piece = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const bool written = bool(m_out.write(piece.data(), std::streamsize(piece.size())));
            lock.lock();
            m_free.push_back(std::move(piece));
            m_changed.notify_all();
            if (!written) {
                m_failed = true;
                return;
            }
        }
    }

    std::ostream &m_out;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_queue;
    std::vector<std::vector<char>> m_free;
    bool m_ended = false;
    bool m_failed = false;
    std::thread m_writer;  // last: it starts once the rest stands
};

// Twelve characters out of 36 give about 4.7e18 names, so a clash is very unlikely. The generator
// is per thread and needs no lock.
std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += kDigits[generator() % 36];
    return suffix;
}

bool isPartialName(const std::string &name) {
    return name.rfind(CompanionServer::partialPrefix(), 0) == 0;
}

bool isHidden(const std::string &name) {
    return name == kTrashName || isPartialName(name);
}

// The one answer to a name the companion keeps for itself: such an item would vanish from the
// listings, and a partial upload's name is cleared away at the next start.
[[noreturn]] void refuseReservedName() {
    throw HttpError(400, "that name is kept for the phone's own use");
}

std::string lastSegment(const PhonePath &path) {
    return path.phone.substr(path.phone.rfind('/') + 1);
}

// Opens a regular file for reading only when it then still lies inside the storage: a folder
// on its way may have become a link since the path was checked.
std::shared_ptr<std::FILE> openInside(const PhoneStorage &storage, const fs::path &path) {
    std::error_code failure;
    const fs::path real = realPath(path, failure);
    if (failure || !storage.contains(real)) return nullptr;
#ifdef _WIN32
    // The item itself, not what a reparse point (link, junction) there leads to: none is
    // served, and where the opened file really is must lie inside the storage.
    // Others may still rename or replace the name while the open file is served.
    HANDLE handle = ::CreateFileW(real.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool plainFile =
        ::GetFileInformationByHandle(handle, &information) &&
        !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    std::error_code unknown;
    const bool inside = plainFile && storage.holds(realPathOfOpened(handle, unknown)) && !unknown;
    const int fd = inside ? ::_open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY) : -1;
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = ::_fdopen(fd, "rb");
    if (!file) {
        ::_close(fd);
        return nullptr;
    }
    return std::shared_ptr<std::FILE>(file, [](std::FILE *f) { std::fclose(f); });
#else
    const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    bool inside = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
#ifdef __linux__
    // Where the opened file really is.
    char target[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target);
    inside = inside && length > 0 && size_t(length) < sizeof target &&
             storage.holds(fs::path(std::string(target, size_t(length))));
#endif
    std::FILE *file = inside ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<std::FILE>(file, [](std::FILE *f) { std::fclose(f); });
#endif
}

// The item a name stands for, to tell whether it is still the same one later; none when the
// name is free.
struct ItemIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const ItemIdentity &) const = default;
};

std::optional<ItemIdentity> identityOf(const fs::path &path) {
#ifdef _WIN32
    HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(handle, &information);
    ::CloseHandle(handle);
    // The name is taken even when the system does not tell by what.
    if (!known) return ItemIdentity{};
    return ItemIdentity{information.dwVolumeSerialNumber,
                        (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                            information.nFileIndexLow};
#else
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return ItemIdentity{(unsigned long long)status.st_dev, (unsigned long long)status.st_ino};
#endif
}

// Gives `from` the name `to` only while that name is free, in one step; false when it is taken.
bool renameNoReplace(const fs::path &from, const fs::path &to) {
    auto failure = [&](int code) {
        return fs::filesystem_error("rename", from, to,
                                    std::error_code(code, std::system_category()));
    };
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    throw failure(int(code));
#else
#ifdef __linux__
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw failure(errno);
#endif
    // A file system that cannot rename without replacing: a second name, which is made only
    // while free, then the first one removed.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw failure(errno);
    }
    ::unlink(from.c_str());
    return true;
#endif
}

std::optional<long long> modifiedMillis(const fs::path &path) {
#ifdef _WIN32
    // MinGW's std::filesystem keeps whole seconds of a Windows file time; Qt reads all of it.
    const QFileInfo info(QString::fromStdWString(path.wstring()));
    if (!info.exists() || !info.lastModified().isValid()) return std::nullopt;
    return info.lastModified().toMSecsSinceEpoch();
#else
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
#endif
}

// The request's "modified" (milliseconds since 1970), when it names one.
std::optional<long long> modifiedParam(const HttpRequest &request) {
    if (!request.hasParam("modified")) return std::nullopt;
    const std::string text = request.param("modified");
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw HttpError(400, "\"modified\" is not a time in milliseconds");
    return value;
}

// Gives `path` the time `millis`; an item that refuses keeps its own.
void setModifiedMillis(const fs::path &path, long long millis) {
    const std::chrono::sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(millis)};
    std::error_code error;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(time), error);
}

// Folders first, then by name without regard to letter case.
bool listingOrder(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
    // When the kinds differ, a comes first exactly if it is the folder. Two entries of one kind
    // fall through to the names, and equal names give false both ways, as std::sort requires.
    if (a["isDir"] != b["isDir"]) return a["isDir"].get<bool>();
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    return lower(a["name"].get<std::string>()) < lower(b["name"].get<std::string>());
}

// A file of a folder archive, opened only when libzip reads it (so that a large folder does
// not hold a descriptor per file) and only when it then still lies inside the storage: the
// folder may change between listing it and writing the archive.
struct ArchivedFile {
    const PhoneStorage *storage = nullptr;
    fs::path path;
    zip_uint64_t size = 0;
    time_t modified = 0;
    zip_error_t error{};
    std::shared_ptr<std::FILE> file;

    bool open() {
        file = openInside(*storage, path);
        return file != nullptr;
    }
    zip_int64_t read(void *data, zip_uint64_t length) {
        const size_t got = std::fread(data, 1, size_t(length), file.get());
        return got == 0 && std::ferror(file.get()) ? -1 : zip_int64_t(got);
    }
    void close() { file.reset(); }
};

zip_int64_t archivedFileSource(void *state, void *data, zip_uint64_t length,
                               zip_source_cmd_t command) {
    // The source owns this object through the state pointer. libzip calls here while zip_close
    // writes the archive, and FREE is the last command, after which the pointer is gone.
    auto *file = static_cast<ArchivedFile *>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            if (file->open()) return 0;
            // Whatever made open fail is reported as access denied. The error makes zip_close
            // fail, so one unreadable file fails the whole archive and not just its own entry.
            zip_error_set(&file->error, ZIP_ER_OPEN, EACCES);
            return -1;
        case ZIP_SOURCE_READ: {
            const zip_int64_t got = file->read(data, length);
            if (got < 0) zip_error_set(&file->error, ZIP_ER_READ, errno);
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            file->close();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *stat = static_cast<zip_stat_t *>(data);
            // Clears the valid flags first, so only the fields marked below count as known.
            zip_stat_init(stat);
            stat->mtime = file->modified;
            stat->size = file->size;
            // The size read when the folder was listed, as libzip's own file source reports it:
            // libzip decides from it whether the entry needs 64-bit sizes.
            stat->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&file->error, data, length);
        case ZIP_SOURCE_FREE:
            // A source can be freed without a CLOSE before it, so the file is closed here too.
            file->close();
            zip_error_fini(&file->error);
            delete file;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // No seek command is offered, so libzip reads the file from front to back. The -1 ends
            // the argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Adds the contents of `dir` below `prefix` ("" or "name/"), folders before their contents.
void addTree(zip_t *archive, const PhoneStorage &storage, const fs::path &dir,
             const std::string &prefix) {
    std::vector<fs::directory_entry> entries;
    for (const auto &entry :
         fs::directory_iterator(dir, fs::directory_options::skip_permission_denied))
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto &entry : entries) {
        const std::string name = nameOf(entry.path().filename());
        if (isHidden(name)) continue;
        std::error_code error;
        if (isLink(entry.path())) {
            // Links are followed to files inside the storage only: a link to a folder could
            // lead round in a circle.
            if (!storage.contains(entry.path()) || fs::is_directory(entry.path(), error)) continue;
        }
        const std::string entryName = prefix + name;
        if (entry.is_directory(error)) {
            const zip_int64_t folder =
                zip_dir_add(archive, (entryName + "/").c_str(), ZIP_FL_ENC_UTF_8);
            if (folder < 0) throw HttpError(500, zip_strerror(archive));
            // The folder's own time, not the archive's making.
            if (const auto modified = modifiedMillis(entry.path()))
                zip_file_set_mtime(archive, zip_uint64_t(folder), time_t(*modified / 1000), 0);
            addTree(archive, storage, entry.path(), entryName + "/");
        } else if (entry.is_regular_file(error)) {
            auto *file = new ArchivedFile;
            file->storage = &storage;
            file->path = entry.path();
            file->size = entry.file_size(error);
            zip_error_init(&file->error);
            const auto modified = modifiedMillis(entry.path());
            file->modified = modified ? time_t(*modified / 1000) : time(nullptr);
            zip_source_t *source = zip_source_function(archive, archivedFileSource, file);
            if (!source) {
                zip_error_fini(&file->error);
                delete file;
                throw HttpError(500, zip_strerror(archive));
            }
            const zip_int64_t index = zip_file_add(archive, entryName.c_str(), source,
                                                   ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
                throw HttpError(500, zip_strerror(archive));
            }
            // Phones hold mostly photos and videos, which do not shrink; storing keeps the
            // archive as fast as the network.
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
    }
}

}  // namespace

const std::string &CompanionServer::partialPrefix() {
    // Other places recognise partial files by this text alone. With a changed prefix, leftovers of
    // earlier runs would show up in listings and no longer be cleaned up.
    static const std::string prefix = ".velomere-part-";
    return prefix;
}

CompanionServer::CompanionServer(const fs::path &root, std::string pin, fs::path spoolDir,
                                 CompanionOptions options)
    : m_storage(root),
      m_spoolDir(std::move(spoolDir)),
      m_gate(std::move(pin), options.pinPacing),
      m_server(options.limits) {
    removePartialUploads();
    m_server.setGate(&m_gate);
    m_server.setTls(options.tls);
    add("GET", "/ping", &CompanionServer::ping);
    add("GET", "/list", &CompanionServer::list);
    add("GET", "/download", &CompanionServer::download);
    add("GET", "/zip", &CompanionServer::zip);
    add("GET", "/mkdir", &CompanionServer::mkdir);
    add("GET", "/move", &CompanionServer::move);
    add("GET", "/delete", &CompanionServer::remove);
    add("GET", "/stat", &CompanionServer::stat);
    add("POST", "/upload", &CompanionServer::upload);
}

// Registers a member function as a route. HttpError carries its own status; a filesystem_error,
// thrown by the calls made without an error code, becomes 500. Other exceptions pass on to the
// HTTP server. The route keeps this, so the object must stay where it is while the server runs.
void CompanionServer::add(const std::string &method, const std::string &path, Endpoint endpoint) {
    m_server.route(
        method, path,
        [this, endpoint](const HttpRequest &request, HttpBody &body, HttpResponse &response) {
            try {
                (this->*endpoint)(request, body, response);
            } catch (const HttpError &error) {
                response.text(error.status, error.what());
            } catch (const fs::filesystem_error &error) {
                response.text(500, error.code().message());
            }
        });
}

int CompanionServer::bind(const std::string &host, int port) {
    return m_server.bind(host, port);
}

void CompanionServer::serve() {
    m_server.serve();
}

void CompanionServer::stop() {
    m_server.stop();
}

void CompanionServer::removePartialUploads() {
    // Links to folders are not followed, so nothing outside the storage is touched.
    std::error_code error;
    fs::recursive_directory_iterator it(m_storage.root(),
                                        fs::directory_options::skip_permission_denied, error);
    // Collects first and deletes afterwards, so the walk does not go over folders that change
    // under it.
    std::vector<fs::path> leftovers;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        // Only regular files are taken: a folder or a link that bears the prefix is left alone. If
        // the walk fails halfway, what was found so far is still removed.
        if (nameOf(it->path().filename()).rfind(partialPrefix(), 0) == 0 &&
            it->symlink_status(ignored).type() == fs::file_type::regular)
            leftovers.push_back(it->path());
    }
    for (const fs::path &leftover : leftovers) fs::remove(leftover, error);
}

// Common entry for path parameters: a missing one is answered with 400, and the rest is left to
// the storage's parser.
PhonePath CompanionServer::pathParam(const HttpRequest &request, const char *name) const {
    if (!request.hasParam(name))
        throw HttpError(400, std::string("the parameter \"") + name + "\" is missing");
    return m_storage.parse(request.param(name));
}

void CompanionServer::ping(const HttpRequest &, HttpBody &, HttpResponse &response) {
    response.text(200, "ok");
}

void CompanionServer::list(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const PhonePath folder = pathParam(request, "path");
    auto entries = nlohmann::ordered_json::array();
    auto add = [&](const std::string &name, bool isDir, long long size,
                   std::optional<long long> modified) {
        nlohmann::ordered_json entry;
        entry["path"] = folder.child(name);
        entry["name"] = name;
        entry["isDir"] = isDir;
        entry["size"] = isDir ? nlohmann::ordered_json() : nlohmann::ordered_json(size);
        entry["modified"] = modified ? nlohmann::ordered_json(*modified) : nlohmann::ordered_json();
        entries.push_back(std::move(entry));
    };
    if (folder.isVirtual) {
        for (const std::string &name : folder.children) add(name, true, -1, std::nullopt);
    } else {
        const fs::path dir = m_storage.resolved(folder);
        std::error_code error;
        if (!fs::exists(dir, error)) throw HttpError(404, "no such folder");
        if (!fs::is_directory(dir, error)) throw HttpError(400, "not a folder");
        for (const auto &entry :
             fs::directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
            const std::string name = nameOf(entry.path().filename());
            if (isHidden(name)) continue;
            if (isLink(entry.path()) && !m_storage.contains(entry.path())) continue;
            const fs::file_status status = entry.status(error);
            if (error) continue;  // a broken link
            const bool isDir = fs::is_directory(status);
            const long long size = isDir ? -1 : (long long)entry.file_size(error);
            add(name, isDir, error ? 0 : size, modifiedMillis(entry.path()));
        }
        std::sort(entries.begin(), entries.end(), listingOrder);
    }
    response.status = 200;
    response.contentType = "application/json";
    response.body = entries.dump();
}

void CompanionServer::download(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const fs::path file = m_storage.resolved(pathParam(request, "path"));
    std::error_code error;
    if (!fs::exists(file, error)) throw HttpError(404, "no such file");
    if (!fs::is_regular_file(file, error)) throw HttpError(400, "not a file");
    // The answer is this open file, whatever happens to its name meanwhile.
    response.opened = openInside(m_storage, file);
    if (!response.opened) throw HttpError(500, "the file cannot be read");
    response.status = 200;
    response.contentType = "application/octet-stream";
    // "Range: bytes=N-": the rest of the file from byte N, so that a download that broke off
    // goes on where it stopped. Any other range is answered with the whole file.
    if (const std::optional<std::string> range = request.header("range")) {
        const std::string prefix = "bytes=";
        if (range->rfind(prefix, 0) == 0 && range->size() > prefix.size() + 1 &&
            range->back() == '-') {
            const std::string digits =
                range->substr(prefix.size(), range->size() - prefix.size() - 1);
            if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 19) {
                response.fromByte = std::stoull(digits);
                if (response.fromByte > 0) response.status = 206;
            }
        }
    }
}

void CompanionServer::zip(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const fs::path dir = m_storage.resolved(pathParam(request, "path"));
    std::error_code error;
    if (!fs::exists(dir, error)) throw HttpError(404, "no such folder");
    if (!fs::is_directory(dir, error)) throw HttpError(400, "not a folder");

    // The archive is written to a temporary file first: a ZIP file is finished by its
    // directory at the end, and a folder can be far larger than memory.
    const fs::path spool = m_spoolDir / ("folder-" + randomSuffix() + ".zip");
    int code = 0;
    zip_t *archive = zip_open(utf8FromPath(spool).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw HttpError(500, "cannot create the archive");
    try {
        // Only registers the entries; file contents are read in zip_close. A failure here can
        // therefore discard the archive before anything was written to the spool file.
        addTree(archive, m_storage, dir, "");
    } catch (...) {
        zip_discard(archive);
        throw;
    }
    // Must be asked before zip_close, which frees the archive when it succeeds.
    const bool empty = zip_get_num_entries(archive, 0) == 0;
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it has to be discarded. The message is
        // copied first because its text belongs to the archive.
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        fs::remove(spool, error);
        throw HttpError(500, message);
    }
    response.status = 200;
    response.contentType = "application/zip";
    if (empty) {
        // libzip writes nothing for an archive without entries; the empty archive is just its
        // end record.
        const char endRecord[22] = {'P', 'K', 5, 6};
        // Assigned with its length, because the record is mostly zero bytes and would end at the
        // first one as a C string. The zeros state no entries and no comment.
        response.body.assign(endRecord, sizeof endRecord);
        return;
    }
    response.file = spool;
    // The spool file must stay until the response has been sent, so its removal is left to the
    // server.
    response.removeFileAfterwards = true;
}

void CompanionServer::upload(const HttpRequest &request, HttpBody &body, HttpResponse &response) {
    const PhonePath folder = pathParam(request, "dir");
    if (!request.hasParam("name")) throw HttpError(400, "the parameter \"name\" is missing");
    const std::string name = request.param("name");
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || !isValidUtf8(name))
        throw HttpError(400, "not a file name");
    if (isHidden(name)) refuseReservedName();
    const fs::path dir = m_storage.resolved(folder);
    std::error_code error;
    if (!fs::exists(dir, error)) throw HttpError(404, "no such folder");
    if (!fs::is_directory(dir, error)) throw HttpError(400, "not a folder");
    const fs::path target = dir / segmentFromName(name);
    if (fs::is_directory(fs::symlink_status(target, error)))
        throw HttpError(409, "a folder of that name exists");
    const std::optional<long long> modified = modifiedParam(request);
    // A file that stands at the name now is replaced; anything that takes the name meanwhile
    // (another upload, a move) is not.
    const std::optional<ItemIdentity> before = identityOf(target);

    // The file appears under its name only once it arrived whole. The partial name is short
    // whatever the name's length, and start-up removes what a killed server left.
    const fs::path partial = dir / (partialPrefix() + randomSuffix());
    std::vector<char> buffer(1024 * 1024);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
    out.open(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw HttpError(500, "the file cannot be written");
    try {
        bool written = true;
        {
            WriteBehind writer(out);
            for (bool more = true; more && written;) {
                std::vector<char> piece = writer.buffer();
                size_t filled = 0;
                while (filled < piece.size()) {
                    const size_t n = body.read(piece.data() + filled, piece.size() - filled);
                    if (n == 0) break;
                    filled += n;
                }
                more = filled == piece.size();
                piece.resize(filled);
                if (filled > 0) written = writer.write(std::move(piece));
            }
            written = writer.finish() && written;
        }
        out.close();
        if (!written || !out) throw HttpError(500, "the file cannot be written");
        if (modified) setModifiedMillis(partial, *modified);
        if (!before) {
            if (!renameNoReplace(partial, target))
                throw HttpError(409, "an item of that name appeared meanwhile");
        } else {
            if (identityOf(target) != before)
                throw HttpError(409, "the item of that name changed meanwhile");
            fs::rename(partial, target);
        }
    } catch (...) {
        out.close();
        fs::remove(partial, error);
        throw;
    }
    response.text(200, "ok");
}

void CompanionServer::mkdir(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const PhonePath folder = pathParam(request, "path");
    if (folder.isVirtual) return response.text(200, "ok");
    // Every missing folder on the way is made, so none of them may have a partial upload's
    // name; the trash folder's name is what the app makes its trash with.
    for (size_t at = 0; at != std::string::npos;) {
        const size_t slash = folder.phone.find('/', at);
        if (isPartialName(folder.phone.substr(at, slash == std::string::npos ? slash : slash - at)))
            refuseReservedName();
        at = slash == std::string::npos ? slash : slash + 1;
    }
    const fs::path dir = m_storage.resolved(folder);
    // With "modified", the folder (made now or there already) takes that time: an upload of a
    // folder gives its folders their times once their files are in.
    const std::optional<long long> modified = modifiedParam(request);
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        fs::create_directories(dir, error);
        if (error == std::errc::not_a_directory || error == std::errc::file_exists ||
            (!error && !fs::is_directory(dir, error)))
            throw HttpError(409, "a file of that name exists");
        if (error) throw HttpError(500, error.message());
    }
    if (modified) setModifiedMillis(dir, *modified);
    response.text(200, "ok");
}

void CompanionServer::move(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const fs::path from = m_storage.itemItself(pathParam(request, "from"));
    const PhonePath toPath = pathParam(request, "to");
    if (isHidden(lastSegment(toPath))) refuseReservedName();
    const fs::path to = m_storage.itemItself(toPath);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(from, error))) throw HttpError(404, "no such item");
    if (!fs::is_directory(to.parent_path(), error)) throw HttpError(404, "no such folder");
    if (fs::exists(fs::symlink_status(to, error))) throw HttpError(409, "the target exists");
    const fs::path inside = to.lexically_relative(from);
    if (!inside.empty() && *inside.begin() != "..")
        throw HttpError(400, "a folder cannot be moved into itself");
    fs::rename(from, to, error);
    if (error) throw HttpError(500, error.message());
    response.text(200, "ok");
}

void CompanionServer::remove(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const fs::path item = m_storage.itemItself(pathParam(request, "path"));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(item, error))) throw HttpError(404, "no such item");
    removeItem(item, error);
    if (error == std::errc::operation_not_permitted)
        throw HttpError(500, "a link cannot be removed here without reaching what it leads to");
    if (error) throw HttpError(500, error.message());
    response.text(200, "ok");
}

void CompanionServer::stat(const HttpRequest &request, HttpBody &, HttpResponse &response) {
    const PhonePath path = pathParam(request, "path");
    // -1 stands for anything without a file size, here a virtual folder and below whatever is not
    // a regular file.
    if (path.isVirtual) return response.text(200, "-1");
    const fs::path item = m_storage.resolved(path);
    std::error_code error;
    const fs::file_status status = fs::status(item, error);
    if (!fs::exists(status)) throw HttpError(404, "no such item");
    if (!fs::is_regular_file(status)) return response.text(200, "-1");
    // Calls the throwing form: a file that vanishes after the check above ends as a 500 through
    // add, not as a wrong size.
    response.text(200, std::to_string(fs::file_size(item)));
}

}  // namespace velomere::companion
