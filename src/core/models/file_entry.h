// One file or folder of a listing, on the computer or on the phone, and the side it lies on.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velomere {

class LocalTimeConverter;

enum class FileLocation { Computer, Device };

// The name of the folder that holds a phone's trash, at the top of its storage. No listing
// shows it, on either side.
inline constexpr QLatin1StringView kTrashFolderName(".VelomereTrash");

// "computer" or "device": the names the trash record stores.
QString locationName(FileLocation location);
// The location of a stored name; none for an unknown name.
std::optional<FileLocation> locationFromName(const QString &name);

// A byte count as short text: "1.5 KB" style with 1024 as divisor and units up to TB.
QString humanBytes(qint64 bytes);

// The room of the volume that holds a folder, in bytes.
struct StorageSpace {
    qint64 free = 0;
    qint64 total = 0;
    bool operator==(const StorageSpace &) const = default;
};
// "12.3 GB free of 64.0 GB".
QString spaceText(const StorageSpace &space);

// One value of a companion listing's entry as it was read, before it is checked: its JSON type
// and, for the types an entry's keys may hold, the value itself.
struct ListedValue {
    enum class Kind { Missing, Null, String, Boolean, Integer, Unsigned, Other };
    Kind kind = Kind::Missing;
    std::string text;
    bool boolean = false;
    qint64 integer = 0;
    quint64 unsignedInteger = 0;
};

// The keys of a companion listing's entry that make a FileEntry (the others are ignored).
struct ListedEntry {
    ListedValue path, name, isDir, size, modified;
    // The slot of a key; null for a key the entry does not use.
    ListedValue *slot(std::string_view key);
};

struct FileEntry {
    QString path;  // host syntax on the computer, POSIX syntax on the phone
    QString name;  // the last segment of path
    bool isDir = false;
    FileLocation location = FileLocation::Computer;
    qint64 size = -1;  // bytes; -1 when unavailable (folders included)
    std::optional<QDateTime> modified;

    // The size as short text for a row: "" for folders and unknown sizes, else humanBytes.
    QString humanSize() const;

    // Reads one entry of the companion's listing; always a phone entry. Raises
    // velomere::Exception when a required key is missing or a value has the wrong type.
    static FileEntry fromJson(const nlohmann::json &object);
    // The same from the values read one by one (a listing read as a stream of tokens), with
    // the time in the zone `clock` resolved once for the whole listing (without it, in
    // QDateTime's local time). Raises the same failures as fromJson.
    static FileEntry fromListed(ListedEntry &&listed, const LocalTimeConverter *clock = nullptr);

    // Keys "name", "path", "isDir", "size", "modified" (ms since the epoch, or null).
    nlohmann::ordered_json toJson() const;
};

using FileEntries = QList<FileEntry>;

}  // namespace velomere

// Its members move by their bytes, so a long listing grows in place instead of by moving each
// entry into a new block beside the old one.
Q_DECLARE_TYPEINFO(velomere::FileEntry, Q_RELOCATABLE_TYPE);
