// How the phone's storage paths ("/sdcard/...", "/storage/emulated/0/...") map onto the host
// folder that stands for them, and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velomere::phonesim {

// The storage prefix `path` starts with (the whole path, or the prefix followed by "/").
std::optional<std::string_view> storagePrefixOf(std::string_view path);

// The host path for a phone path inside the storage, with "." and ".." resolved by their
// names; none for any other path, including one that climbs out of the storage.
std::optional<std::string> hostPathOf(std::string_view phonePath, const std::string &root);

// True when the part of `hostPath` that exists, read through symbolic links (the last
// component only when `followLast`), stays inside `root`.
bool resolvesInside(const std::string &hostPath, const std::string &root, bool followLast);

// Replaces every occurrence of one text by another in output that arrives in pieces, so
// that an occurrence split between two pieces is replaced too.
class TextRewriter {
public:
    TextRewriter(std::string from, std::string to);
    std::string feed(std::string_view piece);
    std::string finish();

private:
    std::string m_from;
    std::string m_to;
    std::string m_pending;
};

}  // namespace velomere::phonesim
