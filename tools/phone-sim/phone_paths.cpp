/*
 * Maps phone storage paths to host paths in two steps. hostPathOf works on the names alone and
 * never asks the disk; resolvesInside then asks the file system whether links lead the result out
 * of the root. Both compare or build plain text, so the root must be canonical and have no
 * trailing slash. TextRewriter stands apart: it holds back a tail between calls, so finish must
 * follow the last feed.
 */
#include "phone_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace velomere::phonesim {

namespace {

constexpr std::string_view kStoragePrefixes[] = {"/sdcard", "/storage/emulated/0",
                                                 "/storage/self/primary"};

std::string parentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The slash test keeps "/data/sim2" from counting as inside "/data/sim".
bool isInside(const std::string &path, const std::string &root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

}  // namespace

std::optional<std::string_view> storagePrefixOf(std::string_view path) {
    for (const std::string_view prefix : kStoragePrefixes) {
        if (path.substr(0, prefix.size()) != prefix) continue;
        if (path.size() == prefix.size() || path[prefix.size()] == '/') return prefix;
    }
    return std::nullopt;
}

std::optional<std::string> hostPathOf(std::string_view phonePath, const std::string &root) {
    const std::optional<std::string_view> prefix = storagePrefixOf(phonePath);
    if (!prefix) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = phonePath.substr(prefix->size());
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "/sdcard/a/../../b" drops "a" at the first "..", finds nothing left to drop at the
            // second and gets no host path.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string host = root;
    for (const std::string_view part : parts) {
        host += '/';
        host += part;
    }
    return host;
}

bool resolvesInside(const std::string &hostPath, const std::string &root, bool followLast) {
    std::string probe = followLast ? hostPath : parentOf(hostPath);
    while (true) {
        char resolved[PATH_MAX];
        if (::realpath(probe.c_str(), resolved)) return isInside(resolved, root);
        // Only a missing component sends the walk up: with "/r/a" absent, "/r/a/b" is tried, then
        // "/r/a", then "/r". Other errors refuse the path.
        if (errno != ENOENT || !isInside(probe, root) || probe == root) return false;
        probe = parentOf(probe);
    }
}

// The text to replace must not be empty, as the search in feed would then never advance.
TextRewriter::TextRewriter(std::string from, std::string to)
    : m_from(std::move(from)), m_to(std::move(to)) {}

std::string TextRewriter::feed(std::string_view piece) {
    m_pending += piece;
    std::string out;
    size_t start = 0;
    for (size_t at; (at = m_pending.find(m_from, start)) != std::string::npos;
         start = at + m_from.size()) {
        out.append(m_pending, start, at - start);
        out += m_to;
    }
    // The last few bytes may be the beginning of an occurrence that the next piece completes.
    const size_t keep = std::min(m_from.size() - 1, m_pending.size() - start);
    // With "abc" to replace, the piece "xxab" gives out "xx" and holds "ab"; a following "cd"
    // completes the match.
    out.append(m_pending, start, m_pending.size() - start - keep);
    m_pending.erase(0, m_pending.size() - keep);
    return out;
}

// The tail is shorter than the searched text, so it can go out unchanged.
std::string TextRewriter::finish() {
    std::string out;
    out.swap(m_pending);
    return out;
}

}  // namespace velomere::phonesim
