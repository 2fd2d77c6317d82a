#include "core/models/file_entry.h"

#include <algorithm>

#include "core/errors.h"

namespace velomere {

QString locationName(FileLocation location) {
    return location == FileLocation::Computer ? QStringLiteral("computer")
                                              : QStringLiteral("device");
}

std::optional<FileLocation> locationFromName(const QString &name) {
    if (name == QLatin1String("computer")) return FileLocation::Computer;
    if (name == QLatin1String("device")) return FileLocation::Device;
    return std::nullopt;
}

QString FileEntry::humanSize() const {
    if (isDir || size < 0) return {};
    return humanBytes(size);
}

QString humanBytes(qint64 bytes) {
    static const char *const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double v = double(std::max<qint64>(bytes, 0));
    int u = 0;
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

QString requiredString(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw Exception(QStringLiteral("listing entry: \"%1\" must be a string").arg(key));
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> optionalInteger(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw Exception(QStringLiteral("listing entry: \"%1\" is out of range").arg(key));
        return qint64(value);
    }
    if (!it->is_number_integer())
        throw Exception(QStringLiteral("listing entry: \"%1\" must be an integer").arg(key));
    return it->get<qint64>();
}

}  // namespace

FileEntry FileEntry::fromJson(const nlohmann::json &object) {
    if (!object.is_object()) throw Exception(QStringLiteral("listing entry must be an object"));
    FileEntry entry;
    entry.path = requiredString(object, "path");
    entry.name = requiredString(object, "name");
    auto isDir = object.find("isDir");
    if (isDir == object.end() || !isDir->is_boolean())
        throw Exception(QStringLiteral("listing entry: \"isDir\" must be a boolean"));
    entry.isDir = isDir->get<bool>();
    entry.location = FileLocation::Device;
    entry.size = optionalInteger(object, "size").value_or(-1);
    if (auto ms = optionalInteger(object, "modified")) {
        if (*ms > kMaxMillis || *ms < -kMaxMillis)
            throw Exception(QStringLiteral("listing entry: \"modified\" is out of range"));
        entry.modified = QDateTime::fromMSecsSinceEpoch(*ms);
    }
    return entry;
}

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
