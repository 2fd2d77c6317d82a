#include "companion_server.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace velomere::companion {

namespace {

// The phone-side trash folder of the Velomere app; phones never list it.
const std::string kTrashName = ".VelomereTrash";
constexpr size_t kChunk = 256 * 1024;

void answer(Response &response, int status, const std::string &text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += kDigits[generator() % 36];
    return suffix;
}

std::optional<long long> modifiedMillis(const fs::path &path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// Folders first, then by name without regard to letter case.
bool listingOrder(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
    if (a["isDir"] != b["isDir"]) return a["isDir"].get<bool>();
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    return lower(a["name"].get<std::string>()) < lower(b["name"].get<std::string>());
}

// A file served piece by piece from disk; a spooled archive is removed once it was sent.
struct FileStream {
    std::ifstream in;
    size_t position = 0;
    std::vector<char> buffer = std::vector<char>(kChunk);
    fs::path removeWhenDone;
    ~FileStream() {
        in.close();
        std::error_code ignored;
        if (!removeWhenDone.empty()) fs::remove(removeWhenDone, ignored);
    }
};

void serveFile(Response &response, const fs::path &path, bool removeWhenDone) {
    auto stream = std::make_shared<FileStream>();
    if (removeWhenDone) stream->removeWhenDone = path;
    stream->in.open(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!stream->in || error) throw HttpError(500, "the file cannot be read");
    response.set_content_provider(
        size_t(size), "application/octet-stream",
        [stream](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset != stream->position) {
                stream->in.seekg(std::streamoff(offset));
                stream->position = offset;
            }
            const size_t n = std::min(length, stream->buffer.size());
            stream->in.read(stream->buffer.data(), std::streamsize(n));
            if (size_t(stream->in.gcount()) != n) return false;
            stream->position += n;
            return sink.write(stream->buffer.data(), n);
        },
        [stream](bool) {});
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
        const std::string name = utf8FromPath(entry.path().filename());
        if (name == kTrashName) continue;
        std::error_code error;
        if (entry.is_symlink(error)) {
            // Links are followed to files inside the storage only: a link to a folder could
            // lead round in a circle.
            if (!storage.contains(entry.path()) || fs::is_directory(entry.path(), error)) continue;
        }
        const std::string entryName = prefix + name;
        if (entry.is_directory(error)) {
            if (zip_dir_add(archive, (entryName + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0)
                throw HttpError(500, zip_strerror(archive));
            addTree(archive, storage, entry.path(), entryName + "/");
        } else if (entry.is_regular_file(error)) {
            // libzip takes file names as UTF-8 on every platform.
            zip_source_t *source =
                zip_source_file(archive, utf8FromPath(entry.path()).c_str(), 0, 0);
            if (!source) throw HttpError(500, zip_strerror(archive));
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

CompanionServer::CompanionServer(const fs::path &root, std::string pin, fs::path spoolDir)
    : m_storage(root), m_pin(std::move(pin)), m_spoolDir(std::move(spoolDir)) {
    m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    m_server.set_keep_alive_max_count(1000000);
    m_server.set_keep_alive_timeout(30);
    m_server.set_read_timeout(120);
    m_server.set_write_timeout(120);
    m_server.set_tcp_nodelay(true);
    m_server.set_exception_handler([](const Request &, Response &response, std::exception_ptr) {
        answer(response, 500, "internal error");
    });

    m_server.Get("/ping", guarded([this](auto &q, auto &r) { ping(q, r); }));
    m_server.Get("/list", guarded([this](auto &q, auto &r) { list(q, r); }));
    m_server.Get("/download", guarded([this](auto &q, auto &r) { download(q, r); }));
    m_server.Get("/zip", guarded([this](auto &q, auto &r) { zip(q, r); }));
    m_server.Get("/mkdir", guarded([this](auto &q, auto &r) { mkdir(q, r); }));
    m_server.Get("/move", guarded([this](auto &q, auto &r) { move(q, r); }));
    m_server.Get("/delete", guarded([this](auto &q, auto &r) { remove(q, r); }));
    m_server.Get("/stat", guarded([this](auto &q, auto &r) { stat(q, r); }));
    m_server.Post("/upload", [this](const Request &request, Response &response,
                                    const httplib::ContentReader &reader) {
        upload(request, response, reader);
    });
}

int CompanionServer::bind(const std::string &host, int port) {
    if (port == 0) return m_server.bind_to_any_port(host);
    return m_server.bind_to_port(host, port) ? port : -1;
}

void CompanionServer::serve() {
    m_server.listen_after_bind();
}

void CompanionServer::stop() {
    m_server.stop();
}

bool CompanionServer::pinAccepted(const Request &request) {
    if (request.has_header("x-pin")) {
        const std::string given = request.get_header_value("x-pin");
        // Compare every byte, so that the time taken tells nothing about the PIN.
        size_t difference = given.size() ^ m_pin.size();
        for (size_t i = 0; i < given.size(); ++i)
            difference |=
                size_t((unsigned char)given[i] ^ (unsigned char)(i < m_pin.size() ? m_pin[i] : 0));
        if (difference == 0) return true;
    }
    // Wrong PINs are answered one at a time and slowly, so guessing takes days.
    std::lock_guard lock(m_wrongPinGate);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return false;
}

CompanionServer::Handler CompanionServer::guarded(Handler handler) {
    return [this, handler = std::move(handler)](const Request &request, Response &response) {
        if (!pinAccepted(request)) return answer(response, 401, "wrong PIN");
        try {
            handler(request, response);
        } catch (const HttpError &error) {
            answer(response, error.status, error.what());
        } catch (const fs::filesystem_error &error) {
            answer(response, 500, error.code().message());
        }
    };
}

PhonePath CompanionServer::pathParam(const Request &request, const char *name) const {
    if (!request.has_param(name))
        throw HttpError(400, std::string("the parameter \"") + name + "\" is missing");
    return m_storage.parse(request.get_param_value(name));
}

void CompanionServer::ping(const Request &, Response &response) {
    answer(response, 200, "ok");
}

void CompanionServer::list(const Request &request, Response &response) {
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
            const std::string name = utf8FromPath(entry.path().filename());
            if (name == kTrashName) continue;
            if (entry.is_symlink(error) && !m_storage.contains(entry.path())) continue;
            const fs::file_status status = entry.status(error);
            if (error) continue;  // a broken link
            const bool isDir = fs::is_directory(status);
            const long long size = isDir ? -1 : (long long)entry.file_size(error);
            add(name, isDir, error ? 0 : size, modifiedMillis(entry.path()));
        }
        std::sort(entries.begin(), entries.end(), listingOrder);
    }
    response.set_content(entries.dump(), "application/json");
}

void CompanionServer::download(const Request &request, Response &response) {
    const fs::path file = m_storage.resolved(pathParam(request, "path"));
    std::error_code error;
    if (!fs::exists(file, error)) throw HttpError(404, "no such file");
    if (!fs::is_regular_file(file, error)) throw HttpError(400, "not a file");
    serveFile(response, file, false);
}

void CompanionServer::zip(const Request &request, Response &response) {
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
        addTree(archive, m_storage, dir, "");
    } catch (...) {
        zip_discard(archive);
        throw;
    }
    const bool empty = zip_get_num_entries(archive, 0) == 0;
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        fs::remove(spool, error);
        throw HttpError(500, message);
    }
    if (empty) {
        // libzip writes nothing for an archive without entries; the empty archive is just its
        // end record.
        const char endRecord[22] = {'P', 'K', 5, 6};
        response.set_content(std::string(endRecord, sizeof endRecord), "application/zip");
        return;
    }
    serveFile(response, spool, true);
    response.set_header("Content-Type", "application/zip");
}

void CompanionServer::upload(const Request &request, Response &response,
                             const httplib::ContentReader &reader) {
    bool bodyRead = false;
    auto drain = [&] {
        if (!bodyRead) reader([](const char *, size_t) { return true; });
        bodyRead = true;
    };
    try {
        if (!pinAccepted(request)) throw HttpError(401, "wrong PIN");
        const PhonePath folder = pathParam(request, "dir");
        if (!request.has_param("name")) throw HttpError(400, "the parameter \"name\" is missing");
        const std::string name = request.get_param_value("name");
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            throw HttpError(400, "not a file name");
        const fs::path dir = m_storage.resolved(folder);
        std::error_code error;
        if (!fs::exists(dir, error)) throw HttpError(404, "no such folder");
        if (!fs::is_directory(dir, error)) throw HttpError(400, "not a folder");
        const fs::path target = dir / pathFromUtf8(name);
        if (fs::is_directory(fs::symlink_status(target, error)))
            throw HttpError(409, "a folder of that name exists");

        // The file appears under its name only once it arrived whole.
        const fs::path partial = dir / pathFromUtf8("." + name + ".velomere-" + randomSuffix());
        std::vector<char> buffer(1024 * 1024);
        std::ofstream out;
        out.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
        out.open(partial, std::ios::binary | std::ios::trunc);
        if (!out) throw HttpError(500, "the file cannot be written");
        bodyRead = true;
        const bool complete = reader([&](const char *data, size_t length) {
            out.write(data, std::streamsize(length));
            return bool(out);
        });
        out.close();
        if (!complete || !out) {
            fs::remove(partial, error);
            throw HttpError(out ? 400 : 500,
                            out ? "the upload ended early" : "the file cannot be written");
        }
        fs::rename(partial, target, error);
        if (error) {
            fs::remove(partial, error);
            throw HttpError(500, "the file cannot be stored");
        }
        answer(response, 200, "ok");
    } catch (const HttpError &failure) {
        // Reading the rest of the body keeps the connection usable for the answer.
        drain();
        answer(response, failure.status, failure.what());
    }
}

void CompanionServer::mkdir(const Request &request, Response &response) {
    const PhonePath folder = pathParam(request, "path");
    if (folder.isVirtual) return answer(response, 200, "ok");
    const fs::path dir = m_storage.resolved(folder);
    std::error_code error;
    if (fs::is_directory(dir, error)) return answer(response, 200, "ok");
    fs::create_directories(dir, error);
    if (error == std::errc::not_a_directory || error == std::errc::file_exists ||
        (!error && !fs::is_directory(dir, error)))
        throw HttpError(409, "a file of that name exists");
    if (error) throw HttpError(500, error.message());
    answer(response, 200, "ok");
}

void CompanionServer::move(const Request &request, Response &response) {
    const fs::path from = m_storage.itemItself(pathParam(request, "from"));
    const fs::path to = m_storage.itemItself(pathParam(request, "to"));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(from, error))) throw HttpError(404, "no such item");
    if (!fs::is_directory(to.parent_path(), error)) throw HttpError(404, "no such folder");
    if (fs::exists(fs::symlink_status(to, error))) throw HttpError(409, "the target exists");
    const fs::path inside = to.lexically_relative(from);
    if (!inside.empty() && *inside.begin() != "..")
        throw HttpError(400, "a folder cannot be moved into itself");
    fs::rename(from, to, error);
    if (error) throw HttpError(500, error.message());
    answer(response, 200, "ok");
}

void CompanionServer::remove(const Request &request, Response &response) {
    const fs::path item = m_storage.itemItself(pathParam(request, "path"));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(item, error))) throw HttpError(404, "no such item");
    fs::remove_all(item, error);
    if (error) throw HttpError(500, error.message());
    answer(response, 200, "ok");
}

void CompanionServer::stat(const Request &request, Response &response) {
    const PhonePath path = pathParam(request, "path");
    if (path.isVirtual) return answer(response, 200, "-1");
    const fs::path item = m_storage.resolved(path);
    std::error_code error;
    const fs::file_status status = fs::status(item, error);
    if (!fs::exists(status)) throw HttpError(404, "no such item");
    if (!fs::is_regular_file(status)) return answer(response, 200, "-1");
    answer(response, 200, std::to_string(fs::file_size(item)));
}

}  // namespace velomere::companion
