// The trash record: one SQLite row for every item moved into a trash folder, on the computer or
// on a phone, and where the computer's trash folder lies.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

#include "core/models/trash_item.h"
#include "data/sqlite/sqlite_db.h"

namespace velomere {

class TrashService {
public:
    static constexpr const char *kFileName = "trash.db";
    static constexpr const char *kTrashFolderName = "trash";

    // Opens (or creates) the record in the per-user application data folder.
    static QCoro::Task<std::unique_ptr<TrashService>> open();
    // Opens (or creates) the record inside `dataDir`, which must exist; the computer's trash
    // folder is its "trash" subfolder (created only when an item is trashed).
    static std::unique_ptr<TrashService> open(const QString &dataDir);

    // Records one trashed item and answers the new record's id. `deviceSerial` is the phone's
    // id for a phone item and none for a computer item.
    qint64 add(FileLocation location, const QString &name, const QString &originalPath,
               const QString &trashedPath, bool isDir, qint64 size, const QDateTime &deletedAt,
               const std::optional<QString> &deviceSerial);
    // Every record, newest first.
    QList<TrashItem> all() const;
    void remove(qint64 id);

    // The computer's trash folder.
    QString trashDir() const { return m_trashDir; }

private:
    TrashService(std::unique_ptr<SqliteDb> db, QString trashDir)
        : m_db(std::move(db)), m_trashDir(std::move(trashDir)) {}

    std::unique_ptr<SqliteDb> m_db;
    QString m_trashDir;
};

}  // namespace velomere
