// The phone's storage as the companion serves it: one folder of this computer that stands for
// "/storage/emulated/0" (and its alias "/sdcard"). Turns phone paths into paths of that folder
// and refuses everything that would reach outside it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velomere::companion {

// A request that cannot be served; becomes an HTTP answer with this status and message.
struct HttpError : std::runtime_error {
    HttpError(int status, const std::string &message)
        : std::runtime_error(message), status(status) {}
    int status;
};

// A phone path after checking: either one of the folders above the storage ("/", "/storage",
// "/storage/emulated"), which exist only as names, or a place inside the served folder.
struct PhonePath {
    std::string phone;                  // normalised: no trailing "/", no empty segments
    bool isVirtual = false;             // one of the folders above the storage
    std::vector<std::string> children;  // for a virtual folder: the names below it
    std::filesystem::path local;        // for a place inside the storage
    bool isStorageRoot = false;         // the served folder itself

    // The phone path of a child named `name`.
    std::string child(const std::string &name) const;
};

class PhoneStorage {
public:
    // `root` must be an existing folder.
    explicit PhoneStorage(const std::filesystem::path &root);

    const std::filesystem::path &root() const { return m_root; }

    // Parses a phone path. Raises HttpError 400 for a relative path or a ".." segment and 403
    // for an absolute path outside the storage.
    PhonePath parse(const std::string &phonePath) const;

    // The real place `path` leads to, links followed; raises 403 when that lies outside the
    // served folder. For a path that does not exist yet, its existing ancestors are resolved.
    std::filesystem::path resolved(const PhonePath &path) const;
    // The place of the item itself (a link stays a link): its parent folder resolved as above,
    // joined with its name. The served folder itself is refused with 403.
    std::filesystem::path itemItself(const PhonePath &path) const;
    // Whether an existing file system path, links followed, lies inside the served folder.
    bool contains(const std::filesystem::path &path) const;
    // Whether a path that is already free of links and dots lies inside the served folder.
    bool holds(const std::filesystem::path &real) const;

private:
    std::filesystem::path m_root;  // canonical
};

// The real place of an existing path, every link and junction on the way followed: the
// system's own answer for the opened item on Windows (the C++ library follows no Windows
// links), the canonical path elsewhere.
std::filesystem::path realPath(const std::filesystem::path &path, std::error_code &error);
#ifdef _WIN32
// The real place of the item that the open Windows handle `handle` stands for.
std::filesystem::path realPathOfOpened(void *handle, std::error_code &error);
#endif
// Likewise for a path that need not exist: its longest existing ancestor resolved, the rest
// joined to it as written.
std::filesystem::path weaklyRealPath(const std::filesystem::path &path, std::error_code &error);
// Whether the existing item at `path` is a link (a symbolic link or, on Windows, a junction or
// any other reparse point, or an item whose real place is not where its name stands).
bool isLink(const std::filesystem::path &path);
// Removes the item at `path` and, for a folder, everything below it, never what a link inside
// leads to: a link is removed itself.
void removeItem(const std::filesystem::path &path, std::error_code &error);

// UTF-8 text to a path and back, on every platform.
std::filesystem::path pathFromUtf8(const std::string &text);
std::string utf8FromPath(const std::filesystem::path &path);

// A file name of the served folder as protocol text, and back. Names are bytes on most systems,
// and the protocol's JSON must be UTF-8: every byte of a name that is not valid UTF-8 becomes the
// private-use character U+F700 + byte (U+F780 to U+F7FF), so the name can be listed and asked
// for again. Characters of that range that a name really holds are written byte by byte the
// same way, which keeps the mapping one to one.
std::string nameFromDisk(const std::string &bytes);
std::string diskFromName(const std::string &name);
bool isValidUtf8(const std::string &text);
// The protocol name of an entry's last segment, and the path segment for a protocol name.
std::string nameOf(const std::filesystem::path &filename);
std::filesystem::path segmentFromName(const std::string &name);

}  // namespace velomere::companion
