/*
 * Maps absolute phone paths onto one real folder and refuses those that lead out of it.
 * PhoneStorage::parse works on the text alone and yields a PhonePath; resolved and itemItself then
 * ask the disk, follow links and compare the result with m_root. The second check is needed
 * because a path with harmless segments can still pass through a link. Names travel between disk
 * bytes and UTF-8 text through nameOf and segmentFromName. On Windows real places are read from
 * opened handles, elsewhere the standard library gives them.
 */
#include "phone_storage.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace velomere::companion {

// A path made from a char8_t string is taken as UTF-8 on every platform, while one made from a
// plain string is read in the system's narrow encoding.
fs::path pathFromUtf8(const std::string &text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// The length of the valid UTF-8 sequence at `at` and its code point, or 0 when there is none.
size_t sequenceAt(const std::string &text, size_t at, char32_t &codePoint) {
    // char may be signed, and then bytes from 0x80 up would be negative and fail the range tests
    // below.
    const auto byte = [&](size_t i) { return (unsigned char)text[i]; };
    const unsigned char lead = byte(at);
    size_t length;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences
        // begin at 0xC2.
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        // Reached for a continuation byte without a lead, for 0xC0 and 0xC1, and for 0xF5 and
        // above, which would go past U+10FFFF.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the loop below must not read past
    // the end.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for C3 A9 the lead leaves 0x03, and 0x03 shifted
        // by six with 0x29 added is U+00E9.
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses a character written longer than needed: E0 80 AF would decode to 0x2F, a "/" that a
    // search for the plain byte misses.
    const bool overlong =
        (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
    return length;
}

constexpr char32_t kEscapeBase = 0xF700;

// Bytes below 0x80 are valid on their own and never need an escape, so U+F700 to U+F77F stay
// ordinary characters.
bool isEscape(char32_t codePoint) {
    return codePoint >= kEscapeBase + 0x80 && codePoint <= kEscapeBase + 0xFF;
}

// Writes the three-byte UTF-8 form of the escape: byte 0xFF becomes U+F7FF, stored as EF 9F BF.
void appendEscape(std::string &out, unsigned char byte) {
    const char32_t c = kEscapeBase + byte;
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
}

}  // namespace

bool isValidUtf8(const std::string &text) {
    char32_t codePoint;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceAt(text, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Cannot fail: whatever the bytes are, the result is valid UTF-8 that diskFromName turns back into
// the same bytes.
std::string nameFromDisk(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t codePoint;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = sequenceAt(bytes, at, codePoint);
        if (length == 0) {
            appendEscape(out, (unsigned char)bytes[at]);
            // Only one byte is passed over, so valid text right after a broken lead survives: C3
            // 41 gives the escape for C3, then "A".
            ++at;
        } else if (isEscape(codePoint)) {
            // A name that really holds U+F7FF (EF 9F BF) becomes three escapes, U+F7EF U+F79F
            // U+F7BF. Left as it is, it would come back as the single byte FF and name another
            // file.
            for (size_t i = 0; i < length; ++i) appendEscape(out, (unsigned char)bytes[at + i]);
            at += length;
        } else {
            out.append(bytes, at, length);
            at += length;
        }
    }
    return out;
}

std::string diskFromName(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    char32_t codePoint;
    for (size_t at = 0; at < name.size();) {
        const size_t length = sequenceAt(name, at, codePoint);
        if (length == 3 && isEscape(codePoint)) {
            // Gives back a byte from 0x80 to 0xFF, so decoding cannot bring in a "/", a dot or a
            // null character after parse has checked the segment.
            out.push_back(char(codePoint - kEscapeBase));
            at += 3;
        } else {
            // Invalid bytes are copied one by one, which also keeps the loop moving.
            const size_t taken = length == 0 ? 1 : length;
            out.append(name, at, taken);
            at += taken;
        }
    }
    return out;
}

std::string nameOf(const fs::path &filename) {
#ifdef _WIN32
    // Windows names are not byte strings, so the byte escapes are not used on that platform, here
    // or in segmentFromName.
    return utf8FromPath(filename);
#else
    return nameFromDisk(filename.native());
#endif
}

fs::path segmentFromName(const std::string &name) {
#ifdef _WIN32
    return pathFromUtf8(name);
#else
    return fs::path(diskFromName(name));
#endif
}

// The root already ends in "/", so it is dropped first: "/" and "sdcard" give "/sdcard", not
// "//sdcard".
std::string PhonePath::child(const std::string &name) const {
    return (phone == "/" ? std::string() : phone) + "/" + name;
}

#ifdef _WIN32
namespace {

// The final path of an open handle, without the "\\?\" prefix ("\\?\UNC\" becomes "\\").
fs::path finalPathOf(HANDLE handle, std::error_code &error) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, text.data(), DWORD(text.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error.assign(int(::GetLastError()), std::system_category());
            return {};
        }
        // On success the length excludes the closing null and so is below the buffer size.
        // Otherwise it is the size needed, and the call is repeated in a loop as the path may
        // change in between.
        if (length < text.size()) {
            text.resize(length);
            break;
        }
        text.resize(length + 1);
    }
    // Tested before the shorter prefix, which would match too and leave "UNC\server\share", a
    // relative path.
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        text = L"\\\\" + text.substr(8);
    } else if (text.rfind(L"\\\\?\\", 0) == 0) {
        text = text.substr(4);
    }
    error.clear();
    return fs::path(text);
}

HANDLE openItem(const fs::path &path, DWORD flags) {
    // Access 0 asks for no right to read the content, and the backup flag is what allows a folder
    // to be opened. Sharing everything keeps the handle from blocking other programs.
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

bool sameWindowsPath(const fs::path &a, const fs::path &b) {
    // Ignores case, as Windows names usually do, and depends on no locale.
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// The handle is passed as void* so that the header needs no windows.h.
fs::path realPathOfOpened(void *handle, std::error_code &error) {
    return finalPathOf(HANDLE(handle), error);
}

fs::path realPath(const fs::path &path, std::error_code &error) {
    // Without the reparse point flag the system follows links while opening, so the handle stands
    // for the final target.
    HANDLE handle = openItem(path, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        error.assign(int(::GetLastError()), std::system_category());
        return {};
    }
    fs::path real = finalPathOf(handle, error);
    ::CloseHandle(handle);
    return real;
}

bool isLink(const fs::path &path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    // A link the system does not mark (Wine's view of a POSIX link): the item's real place is
    // elsewhere than its folder's real place and its name.
    std::error_code error;
    const fs::path real = realPath(path, error);
    if (error) return false;
    // A bare file name has an empty parent, which stands for the current folder.
    const fs::path folder =
        realPath(path.parent_path().empty() ? fs::path(L".") : path.parent_path(), error);
    return !error && !sameWindowsPath(real, folder / path.filename());
}

// Works from the bottom up, since a folder must be empty before it can be deleted. The first
// failure stops it, and what was deleted by then stays deleted.
void removeItem(const fs::path &path, std::error_code &error) {
    error.clear();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error.assign(int(::GetLastError()), std::system_category());
        return;
    }
    // A link to a folder carries the folder attribute too; without the isLink test the target's
    // content would be deleted.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink(path)) {
        for (const auto &entry : fs::directory_iterator(path, error)) {
            removeItem(entry.path(), error);
            if (error) return;
        }
        if (error) return;
    }
    // The item itself is opened and marked for deletion, once its handle is known to stand for
    // the item and not for what a link leads to: a system that follows a link even so (Wine
    // with a POSIX link) would otherwise remove the link's target.
    HANDLE handle = ::CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error.assign(int(::GetLastError()), std::system_category());
        return;
    }
    const fs::path opened = finalPathOf(handle, error);
    std::error_code unknown;
    const fs::path folder = realPath(path.parent_path(), unknown);
    // Only the parent is resolved, so a handle that went through a link shows a different place
    // and is refused. A parent that cannot be resolved counts as a refusal too.
    if (!error && (unknown || !sameWindowsPath(opened, folder / path.filename())))
        error = std::make_error_code(std::errc::operation_not_permitted);
    // This only marks the item: it disappears when its handles are closed, ours just below.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!error && !::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                sizeof disposition))
        error.assign(int(::GetLastError()), std::system_category());
    ::CloseHandle(handle);
}
#else
fs::path realPath(const fs::path &path, std::error_code &error) {
    return fs::canonical(path, error);
}

// symlink_status looks at the item without following it; on an error the answer is false.
bool isLink(const fs::path &path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// remove_all deletes links themselves without following them, and takes a missing item as success.
void removeItem(const fs::path &path, std::error_code &error) {
    fs::remove_all(path, error);
}
#endif

fs::path weaklyRealPath(const fs::path &path, std::error_code &error) {
#ifdef _WIN32
    fs::path existing = path;
    fs::path rest;
    for (std::error_code missing; !fs::exists(existing, missing) && existing.has_relative_path();
         existing = existing.parent_path())
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    fs::path real = realPath(existing, error);
    if (error) return {};
    return rest.empty() ? real : (real / rest).lexically_normal();
#else
    return fs::weakly_canonical(path, error);
#endif
}

// The root is stored with links resolved because isInside compares text: a root reached through a
// link would make every resolved path look foreign. Throws when the folder cannot be opened.
PhoneStorage::PhoneStorage(const fs::path &root)
    : m_root([&] {
          std::error_code error;
          fs::path real = realPath(root, error);
          if (error) throw fs::filesystem_error("cannot open the folder", root, error);
          return real;
      }()) {}

namespace {

// Compares whole segments, where a string prefix would take /srv/ab for a part of /srv/a. Under
// the root /srv/a, /srv/a/b gives "b" and the root itself ".", both inside; /srv/ab gives "../ab",
// and another drive gives an empty path, both outside. Both arguments must be free of links and
// dots.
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
        // "/sdcard//DCIM/./" and "/sdcard/DCIM" therefore lead to the same result.
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") throw HttpError(400, "\"..\" is not allowed in a path");
        if (!isValidUtf8(segment)) throw HttpError(400, "the path is not UTF-8 text");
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

    // The number of leading segments that stand for the served folder, with 0 meaning none: 1 for
    // /sdcard, 3 for /storage/emulated/0. Other paths, such as /storage/emulated/1, stay at 0 and
    // are refused.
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
    // Joining an absolute or drive-qualified path would discard m_root, which is why backslashes
    // and a colon in second place were refused above. /storage/emulated/0/DCIM/a.jpg adds DCIM and
    // a.jpg.
    for (size_t i = storageDepth; i < segments.size(); ++i)
        result.local /= segmentFromName(segments[i]);
    result.isStorageRoot = segments.size() == storageDepth;
    return result;
}

fs::path PhoneStorage::resolved(const PhonePath &path) const {
    if (path.isVirtual) throw HttpError(403, "the path lies outside the phone's storage");
    std::error_code error;
    const fs::path real = weaklyRealPath(path.local, error);
    // A failed lookup is answered like a path that leads outside, so the caller only ever gets a
    // place known to be inside.
    if (error || !isInside(real, m_root))
        throw HttpError(403, "the path leads outside the phone's storage");
    return real;
}

fs::path PhoneStorage::itemItself(const PhonePath &path) const {
    if (path.isVirtual || path.isStorageRoot) throw HttpError(403, "this folder cannot be changed");
    std::error_code error;
    const fs::path parent = weaklyRealPath(path.local.parent_path(), error);
    if (error || !isInside(parent, m_root))
        throw HttpError(403, "the path leads outside the phone's storage");
    // The last name is joined unresolved, so deleting or renaming a link through this path acts on
    // the link and not on its target.
    return parent / path.local.filename();
}

// Compares text without touching the disk, so a path with unresolved links would get a wrong
// answer; contains resolves first.
bool PhoneStorage::holds(const fs::path &real) const {
    return isInside(real, m_root);
}

bool PhoneStorage::contains(const fs::path &path) const {
    std::error_code error;
    const fs::path real = realPath(path, error);
    return !error && isInside(real, m_root);
}

}  // namespace velomere::companion
