/*
 * Turns listing entries read from JSON into checked file entries, writes entries back as JSON, and
 * gives sizes and locations as text. Both ways of reading meet in fromListed: fromJson first sorts
 * a parsed object's values into the slots of a ListedEntry, while a caller that reads tokens fills
 * those slots itself. Type and range checks therefore sit in one place, and a bad value raises an
 * Exception that names its key.
 */
#include "core/models/file_entry.h"

#include <algorithm>

#include "core/errors.h"
#include "core/local_time.h"

namespace velomere {

QString locationName(FileLocation location) {
    return location == FileLocation::Computer ? QStringLiteral("computer")
                                              : QStringLiteral("device");
}

// Must accept exactly the words locationName gives, case included, or stored locations no longer
// read back.
std::optional<FileLocation> locationFromName(const QString &name) {
    if (name == QLatin1String("computer")) return FileLocation::Computer;
    if (name == QLatin1String("device")) return FileLocation::Device;
    return std::nullopt;
}

// A folder gives "" even when its size is set.
QString FileEntry::humanSize() const {
    if (isDir || size < 0) return {};
    return humanBytes(size);
}

// Negative counts show as "0 B". 1536 is divided once, to 1.5, and gives "1.5 KB"; 1023 stays
// "1023 B", as plain bytes take no decimal.
QString humanBytes(qint64 bytes) {
    static const char *const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double v = double(std::max<qint64>(bytes, 0));
    int u = 0;
    // The bound on u keeps the index inside kUnits, so 2048 TB stays "2048.0 TB".
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    return QString::number(v, 'f', u == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(kUnits[u]);
}

QString spaceText(const StorageSpace &space) {
    return humanBytes(space.free) + QStringLiteral(" free of ") + humanBytes(space.total);
}

namespace {

constexpr qint64 kMaxMillis = 8'640'000'000'000'000;

QString requiredString(const ListedValue &value, const char *key) {
    if (value.kind != ListedValue::Kind::String)
        throw Exception(QStringLiteral("listing entry: \"%1\" must be a string").arg(key));
    return QString::fromStdString(value.text);
}

// Missing and null both mean no value; a fraction arrives as Other and is refused, even 3.0.
std::optional<qint64> optionalInteger(const ListedValue &value, const char *key) {
    switch (value.kind) {
        case ListedValue::Kind::Missing:
        case ListedValue::Kind::Null:
            return std::nullopt;
        case ListedValue::Kind::Unsigned:
            // Checked before the cast, which would turn 9223372036854775808 into a negative
            // number.
            if (value.unsignedInteger > std::uint64_t(std::numeric_limits<qint64>::max()))
                throw Exception(QStringLiteral("listing entry: \"%1\" is out of range").arg(key));
            return qint64(value.unsignedInteger);
        case ListedValue::Kind::Integer:
            return value.integer;
        default:
            throw Exception(QStringLiteral("listing entry: \"%1\" must be an integer").arg(key));
    }
}

// The value of `key` in a parsed object, as a token reader would have found it.
ListedValue listedValue(const nlohmann::json &object, const char *key) {
    ListedValue value;
    const auto it = object.find(key);
    if (it == object.end()) return value;
    using Kind = ListedValue::Kind;
    if (it->is_null()) {
        value.kind = Kind::Null;
    } else if (it->is_string()) {
        value.kind = Kind::String;
        value.text = it->get<std::string>();
    } else if (it->is_boolean()) {
        value.kind = Kind::Boolean;
        // The unsigned test has to come before the integer one, which also holds for unsigned
        // numbers: in the other order a value above the qint64 range would skip the check in
        // optionalInteger.
        value.boolean = it->get<bool>();
    } else if (it->is_number_unsigned()) {
        value.kind = Kind::Unsigned;
        value.unsignedInteger = it->get<std::uint64_t>();
    } else if (it->is_number_integer()) {
        value.kind = Kind::Integer;
        value.integer = it->get<qint64>();
    } else {
        value.kind = Kind::Other;
    }
    return value;
}

}  // namespace

// The pointer leads into this entry and is valid only as long as the entry lives.
ListedValue *ListedEntry::slot(std::string_view key) {
    if (key == "path") return &path;
    if (key == "name") return &name;
    if (key == "isDir") return &isDir;
    if (key == "size") return &size;
    if (key == "modified") return &modified;
    return nullptr;
}

FileEntry FileEntry::fromJson(const nlohmann::json &object) {
    if (!object.is_object()) throw Exception(QStringLiteral("listing entry must be an object"));
    ListedEntry listed;
    // Each key here needs a branch in slot(), since the result is dereferenced unchecked.
    for (const char *key : {"path", "name", "isDir", "size", "modified"})
        *listed.slot(key) = listedValue(object, key);
    return fromListed(std::move(listed));
}

FileEntry FileEntry::fromListed(ListedEntry &&listed, const LocalTimeConverter *clock) {
    FileEntry entry;
    entry.path = requiredString(listed.path, "path");
    entry.name = requiredString(listed.name, "name");
    if (listed.isDir.kind != ListedValue::Kind::Boolean)
        throw Exception(QStringLiteral("listing entry: \"isDir\" must be a boolean"));
    entry.isDir = listed.isDir.boolean;
    entry.location = FileLocation::Device;
    // Absent or null becomes -1, the mark for an unknown size.
    entry.size = optionalInteger(listed.size, "size").value_or(-1);
    if (auto ms = optionalInteger(listed.modified, "modified")) {
        // Both limits are allowed themselves. Comparing each side avoids an absolute value, which
        // overflows for the lowest qint64.
        if (*ms > kMaxMillis || *ms < -kMaxMillis)
            throw Exception(QStringLiteral("listing entry: \"modified\" is out of range"));
        entry.modified = clock ? clock->fromEpochMillis(*ms) : QDateTime::fromMSecsSinceEpoch(*ms);
    }
    return entry;
}

// Keys come out in the order they are set here. The location is not written, so a computer entry
// read back through fromJson becomes a device one.
nlohmann::ordered_json FileEntry::toJson() const {
    nlohmann::ordered_json object;
    object["name"] = name.toStdString();
    object["path"] = path.toStdString();
    object["isDir"] = isDir;
    object["size"] = size;
    if (modified)
        object["modified"] = modified->toMSecsSinceEpoch();
    else
        object["modified"] = nullptr;
    return object;
}

}  // namespace velomere
