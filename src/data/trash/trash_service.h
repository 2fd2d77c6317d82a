// The trash record: one SQLite row for every item moved into a trash folder, on the computer or
// on a phone, and where the computer's trash folder lies. A damaged record is set aside and
// rebuilt from what can still be read of it; at every opening, each item of the computer's trash
// folder that has no record (a record lost, emptied or damaged) is recorded again, so that every
// item in that folder stays restorable; a row that cannot be understood is skipped and
// reported, never fatal.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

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
    // folder is its "trash" subfolder (created only when an item is trashed). Raises
    // FileSystemException naming the folder or the file when the folder cannot be written or
    // the file cannot be opened even after a damaged one was set aside.
    static std::unique_ptr<TrashService> open(const QString &dataDir);

    // Records one trashed item and answers the new record's id. `deviceSerial` is the phone's
    // id for a phone item and none for a computer item.
    qint64 add(FileLocation location, const QString &name, const QString &originalPath,
               const QString &trashedPath, bool isDir, qint64 size, const QDateTime &deletedAt,
               const std::optional<QString> &deviceSerial);
    // Every record that can be understood, newest first; the others are left out and named by
    // `warnings`.
    QList<TrashItem> all() const;
    void remove(qint64 id);

    // The computer's trash folder.
    QString trashDir() const { return m_trashDir; }

    // What the user should hear about the record, for the trash page: a damaged file set aside
    // and what was rebuilt (for the rest of the run), and the rows the last `all` left out.
    // Empty when all is well.
    QStringList warnings() const { return m_repairNotes + m_skipped; }

private:
    TrashService(QString file, QString trashDir)
        : m_file(std::move(file)), m_trashDir(std::move(trashDir)) {}

    // Opens the file, makes sure the table exists with all its columns and checks the file.
    // Raises SqliteException; a missing column counts as damage.
    void connect() const;
    // Sets the damaged file aside, starts a new one and fills it with what can be recovered.
    void rebuild(const QString &reason) const;
    // Copies the readable records of the set-aside file into the new one; answers the trashed
    // paths of the computer items among them.
    QSet<QString> recoverRecords(const QString &backup, int *recovered, bool *complete) const;
    // The trashed paths of the computer items on record, cleaned.
    QSet<QString> recordedComputerPaths() const;
    // Records every item of the computer's trash folder whose trashed path is not in `recorded`
    // and answers how many there were.
    int recordUnlistedItems(const QSet<QString> &recorded) const;
    // Tells the user, through `warnings`, that `found` items were recorded again.
    void noteUnlistedItems(int found) const;
    // Runs `work`; when it meets a damaged file, rebuilds and runs it once more.
    template <typename Work>
    auto repairing(Work &&work) const;

    QString m_file;
    QString m_trashDir;
    // A repair may happen while reading; the records' meaning stays the same.
    mutable std::unique_ptr<SqliteDb> m_db;
    mutable QStringList m_repairNotes;
    mutable QStringList m_skipped;
};

}  // namespace velomere
