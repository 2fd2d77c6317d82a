#include "phone_storage.h"

namespace fs = std::filesystem;

namespace velomere::companion {

fs::path pathFromUtf8(const std::string &text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string PhonePath::child(const std::string &name) const {
    return (phone == "/" ? std::string() : phone) + "/" + name;
}

PhoneStorage::PhoneStorage(const fs::path &root) : m_root(fs::canonical(root)) {}

namespace {

bool isInside(const fs::path &candidate, const fs::path &root) {
    const fs::path relative = candidate.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

PhonePath PhoneStorage::parse(const std::string &phonePath) const {
    if (phonePath.empty() || phonePath.front() != '/')
        throw HttpError(400, "the path must be absolute");
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= phonePath.size()) {
        size_t end = phonePath.find('/', start);
        if (end == std::string::npos) end = phonePath.size();
        std::string segment = phonePath.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") throw HttpError(400, "\"..\" is not allowed in a path");
        // Characters that would change the meaning of the path on the serving computer.
        if (segment.find_first_of(std::string("\\\0", 2)) != std::string::npos ||
            (segment.size() >= 2 && segment[1] == ':'))
            throw HttpError(400, "the path holds a character that is not allowed");
        segments.push_back(std::move(segment));
    }

    PhonePath result;
    for (const std::string &segment : segments) {
        result.phone += '/';
        result.phone += segment;
    }
    if (result.phone.empty()) result.phone.push_back('/');

    size_t storageDepth = 0;
    if (segments.empty()) {
        result.isVirtual = true;
        result.children = {"sdcard", "storage"};
        return result;
    }
    if (segments[0] == "sdcard") {
        storageDepth = 1;
    } else if (segments[0] == "storage") {
        if (segments.size() == 1 || (segments.size() == 2 && segments[1] == "emulated")) {
            result.isVirtual = true;
            result.children = {segments.size() == 1 ? "emulated" : "0"};
            return result;
        }
        if (segments.size() >= 3 && segments[1] == "emulated" && segments[2] == "0")
            storageDepth = 3;
    }
    if (storageDepth == 0) throw HttpError(403, "the path lies outside the phone's storage");

    result.local = m_root;
    for (size_t i = storageDepth; i < segments.size(); ++i)
        result.local /= pathFromUtf8(segments[i]);
    result.isStorageRoot = segments.size() == storageDepth;
    return result;
}

fs::path PhoneStorage::resolved(const PhonePath &path) const {
    if (path.isVirtual) throw HttpError(403, "the path lies outside the phone's storage");
    std::error_code error;
    const fs::path real = fs::weakly_canonical(path.local, error);
    if (error || !isInside(real, m_root))
        throw HttpError(403, "the path leads outside the phone's storage");
    return real;
}

fs::path PhoneStorage::itemItself(const PhonePath &path) const {
    if (path.isVirtual || path.isStorageRoot) throw HttpError(403, "this folder cannot be changed");
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(path.local.parent_path(), error);
    if (error || !isInside(parent, m_root))
        throw HttpError(403, "the path leads outside the phone's storage");
    return parent / path.local.filename();
}

bool PhoneStorage::contains(const fs::path &path) const {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return !error && isInside(real, m_root);
}

}  // namespace velomere::companion
