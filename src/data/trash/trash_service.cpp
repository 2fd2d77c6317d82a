#include "data/trash/trash_service.h"

#include "core/errors.h"
#include "data/fs/host_path.h"

namespace velomere {

namespace {

// Reads the current row of `SELECT * FROM trash` by column name.
class TrashRowReader {
public:
    explicit TrashRowReader(const SqliteStatement &select)
        : m_select(select),
          m_id(column("id")),
          m_location(column("location")),
          m_name(column("name")),
          m_originalPath(column("original_path")),
          m_trashedPath(column("trashed_path")),
          m_isDir(column("is_dir")),
          m_size(column("size")),
          m_deletedAt(column("deleted_at")),
          m_deviceSerial(column("device_serial")) {}

    TrashItem fromRow() const {
        const QString locationText = m_select.text(m_location);
        const auto location = locationFromName(locationText);
        if (!location)
            throw Exception(QStringLiteral("Unknown trash location \"%1\"").arg(locationText));
        TrashItem item;
        item.id = m_select.int64(m_id);
        item.location = *location;
        item.name = m_select.text(m_name);
        item.originalPath = m_select.text(m_originalPath);
        item.trashedPath = m_select.text(m_trashedPath);
        item.isDir = m_select.int64(m_isDir) == 1;
        item.size = m_select.int64(m_size);
        item.deletedAt = QDateTime::fromMSecsSinceEpoch(m_select.int64(m_deletedAt));
        if (!m_select.isNull(m_deviceSerial)) item.deviceSerial = m_select.text(m_deviceSerial);
        return item;
    }

private:
    int column(const char *name) const {
        const int index = m_select.columnIndex(name);
        if (index < 0)
            throw Exception(QStringLiteral("The trash table has no column %1").arg(name));
        return index;
    }

    const SqliteStatement &m_select;
    int m_id, m_location, m_name, m_originalPath, m_trashedPath, m_isDir, m_size, m_deletedAt,
        m_deviceSerial;
};

}  // namespace

QCoro::Task<std::unique_ptr<TrashService>> TrashService::open() {
    co_return open(appDataDir());
}

std::unique_ptr<TrashService> TrashService::open(const QString &dataDir) {
    const PathRules rules = hostRules();
    const QString trashDir = paths::join(dataDir, QString::fromLatin1(kTrashFolderName), rules);
    auto db =
        std::make_unique<SqliteDb>(paths::join(dataDir, QString::fromLatin1(kFileName), rules));
    db->exec(
        "CREATE TABLE IF NOT EXISTS trash (id INTEGER PRIMARY KEY AUTOINCREMENT, location TEXT NOT "
        "NULL, name TEXT NOT NULL, original_path TEXT NOT NULL, trashed_path TEXT NOT NULL, is_dir "
        "INTEGER NOT NULL, size INTEGER NOT NULL, deleted_at INTEGER NOT NULL, device_serial "
        "TEXT);");
    return std::unique_ptr<TrashService>(new TrashService(std::move(db), trashDir));
}

qint64 TrashService::add(FileLocation location, const QString &name, const QString &originalPath,
                         const QString &trashedPath, bool isDir, qint64 size,
                         const QDateTime &deletedAt, const std::optional<QString> &deviceSerial) {
    SqliteStatement insert = m_db->prepare(
        "INSERT INTO trash (location, name, original_path, trashed_path, is_dir, size, "
        "deleted_at, device_serial) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, locationName(location))
        .bind(2, name)
        .bind(3, originalPath)
        .bind(4, trashedPath)
        .bind(5, qint64(isDir ? 1 : 0))
        .bind(6, size)
        .bind(7, deletedAt.toMSecsSinceEpoch());
    if (deviceSerial)
        insert.bind(8, *deviceSerial);
    else
        insert.bindNull(8);
    insert.step();
    return m_db->lastInsertRowId();
}

QList<TrashItem> TrashService::all() const {
    SqliteStatement select = m_db->prepare("SELECT * FROM trash ORDER BY deleted_at DESC");
    const TrashRowReader reader(select);
    QList<TrashItem> items;
    while (select.step()) items.append(reader.fromRow());
    return items;
}

void TrashService::remove(qint64 id) {
    m_db->prepare("DELETE FROM trash WHERE id = ?").bind(1, id).step();
}

}  // namespace velomere
