/*
 * Keeps the record of trashed items in a SQLite table and repairs it when the file turns out to be
 * damaged. open() connects, rebuilds if needed and then records items of the computer's trash
 * folder that the table does not list. Later calls run through repairing(), which does the same
 * rebuild and tries the work once more. A rebuild moves the old file aside, starts an empty one,
 * copies the rows that can still be read and fills the gaps from the folder. Its const methods
 * replace the connection and gather notes for the user, so even reading can change the file.
 */
#include "data/trash/trash_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

#include "core/errors.h"
#include "core/platform.h"
#include "data/fs/host_path.h"

namespace velomere {

namespace {

// connect() refuses a table that lacks one of these, so the list has to stay in step with its
// CREATE TABLE and with insert(). Further columns do no harm.
const char *const kColumns[] = {"id",     "location", "name",       "original_path", "trashed_path",
                                "is_dir", "size",     "deleted_at", "device_serial"};

// Reads the current row of `SELECT * FROM trash` by column name. A column the table lacks
// reads as NULL, so that what is left of a damaged record can still be read.
class TrashRowReader {
public:
    // The column positions are looked up once, and the reader then follows the statement from row
    // to row. It keeps a reference, so the statement must outlive it, and the values are
    // meaningful only after step() has returned true.
    explicit TrashRowReader(const SqliteStatement &select)
        : m_select(select),
          m_id(select.columnIndex("id")),
          m_location(select.columnIndex("location")),
          m_name(select.columnIndex("name")),
          m_originalPath(select.columnIndex("original_path")),
          m_trashedPath(select.columnIndex("trashed_path")),
          m_isDir(select.columnIndex("is_dir")),
          m_size(select.columnIndex("size")),
          m_deletedAt(select.columnIndex("deleted_at")),
          m_deviceSerial(select.columnIndex("device_serial")) {}

    // 0 stands for a missing id; recoverRecords() gives such a row a new one.
    qint64 id() const { return present(m_id) ? m_select.int64(m_id) : 0; }
    QString name() const { return present(m_name) ? m_select.text(m_name) : QString(); }

    // The row as an item; raises Exception saying what makes it unusable.
    TrashItem fromRow() const {
        const QString locationText = present(m_location) ? m_select.text(m_location) : QString();
        const auto location = locationFromName(locationText);
        if (!location) throw Exception(QStringLiteral("unknown location \"%1\"").arg(locationText));
        TrashItem item;
        item.id = id();
        item.location = *location;
        item.originalPath = present(m_originalPath) ? m_select.text(m_originalPath) : QString();
        item.trashedPath = present(m_trashedPath) ? m_select.text(m_trashedPath) : QString();
        // Without both paths an item could not be moved back, so the row is refused instead of
        // being filled with a default.
        if (item.originalPath.isEmpty()) throw Exception(QStringLiteral("no original path"));
        if (item.trashedPath.isEmpty()) throw Exception(QStringLiteral("no path in the trash"));
        item.name = name();
        // The name can be derived: an original path of "/docs/a.txt" gives "a.txt".
        if (item.name.isEmpty()) item.name = QFileInfo(item.originalPath).fileName();
        item.isDir = present(m_isDir) && m_select.int64(m_isDir) == 1;
        item.size = present(m_size) ? m_select.int64(m_size) : -1;
        // A missing time becomes the epoch, which puts the item behind those with a later time in
        // the list from all().
        item.deletedAt =
            QDateTime::fromMSecsSinceEpoch(present(m_deletedAt) ? m_select.int64(m_deletedAt) : 0);
        if (present(m_deviceSerial)) item.deviceSerial = m_select.text(m_deviceSerial);
        return item;
    }

private:
    // Tests the index first, because a missing column has -1, which must not be passed on to
    // SQLite.
    bool present(int column) const { return column >= 0 && !m_select.isNull(column); }

    const SqliteStatement &m_select;
    int m_id, m_location, m_name, m_originalPath, m_trashedPath, m_isDir, m_size, m_deletedAt,
        m_deviceSerial;
};

// Names a row in messages even when it cannot be turned into an item, for example: record 7
// ("a.txt").
QString describe(const TrashRowReader &row) {
    const QString name = row.name();
    return name.isEmpty() ? QStringLiteral("record %1").arg(row.id())
                          : QStringLiteral("record %1 (\"%2\")").arg(row.id()).arg(name);
}

void insert(SqliteDb &db, const std::optional<qint64> &id, FileLocation location,
            const QString &name, const QString &originalPath, const QString &trashedPath,
            bool isDir, qint64 size, qint64 deletedAtMs,
            const std::optional<QString> &deviceSerial) {
    // The parameter numbers follow this column list, in which the id comes last, and not the order
    // of the table.
    SqliteStatement statement = db.prepare(
        "INSERT INTO trash (location, name, original_path, trashed_path, is_dir, size, "
        "deleted_at, device_serial, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    statement.bind(1, locationName(location))
        .bind(2, name)
        .bind(3, originalPath)
        .bind(4, trashedPath)
        .bind(5, qint64(isDir ? 1 : 0))
        .bind(6, size)
        .bind(7, deletedAtMs);
    if (deviceSerial)
        statement.bind(8, *deviceSerial);
    else
        statement.bindNull(8);
    if (id)
        statement.bind(9, *id);
    else
        statement.bindNull(9);  // a NULL id takes the next free one
    // An INSERT yields no row, so the answer says nothing; a failure is thrown by step().
    statement.step();
}

}  // namespace

QCoro::Task<std::unique_ptr<TrashService>> TrashService::open() {
    co_return open(appDataDir());
}

// Raises FileSystemException naming the file when the record can be neither opened nor rebuilt.
// The inner try repairs damage; the outer one translates the SQLite failures that remain,
// including those of the repair itself.
std::unique_ptr<TrashService> TrashService::open(const QString &dataDir) {
    requireWritableFolder(dataDir);
    const PathRules rules = hostRules();
    const QString file = paths::join(dataDir, QString::fromLatin1(kFileName), rules);
    std::unique_ptr<TrashService> service(
        new TrashService(file, paths::join(dataDir, QString::fromLatin1(kTrashFolderName), rules)));
    try {
        try {
            service->connect();
        } catch (const SqliteException &e) {
            if (!e.isDamage()) throw;
            // The items that rebuild() records from the folder are in the new table, so the scan
            // further down reads them back as recorded and does not add them twice.
            service->rebuild(e.message());
        }
        // Has to come before the scan below, which may write.
        if (service->m_db->isReadOnly())
            throw FileSystemException(QStringLiteral("The file is read-only"), file);
        // A record that was lost, emptied or left behind by a crash between the move and the
        // insert leaves items in the folder that nothing lists; they are recorded again, so that
        // they can still be restored or emptied.
        service->noteUnlistedItems(service->recordUnlistedItems(service->recordedComputerPaths()));
    } catch (const SqliteException &e) {
        throw FileSystemException(e.message(), file);
    }
    return service;
}

// Works on a local connection and hands it to m_db as the last step. If a check fails, the new
// connection is closed and m_db is left as it was, so a half-checked file is not put to use.
void TrashService::connect() const {
    auto db = std::make_unique<SqliteDb>(m_file);
    // An existing table is left as it is, whatever its columns, which is why they are compared
    // below. AUTOINCREMENT keeps the id of a removed row from being given out again.
    db->exec(
        "CREATE TABLE IF NOT EXISTS trash (id INTEGER PRIMARY KEY AUTOINCREMENT, location TEXT NOT "
        "NULL, name TEXT NOT NULL, original_path TEXT NOT NULL, trashed_path TEXT NOT NULL, is_dir "
        "INTEGER NOT NULL, size INTEGER NOT NULL, deleted_at INTEGER NOT NULL, device_serial "
        "TEXT);");
    // A table of another shape fails every insert; it is as good as damaged.
    QSet<QString> columns;
    SqliteStatement info = db->prepare("PRAGMA table_info(trash)");
    while (info.step()) columns.insert(info.text(1));
    // The damage code is set by hand, so that isDamage() answers true and the caller rebuilds the
    // file as it would a corrupt one.
    for (const char *column : kColumns)
        if (!columns.contains(QLatin1String(column)))
            throw SqliteException(QStringLiteral("The trash table has no column %1").arg(column),
                                  SQLITE_CORRUPT);
    // The record is small, and damage found now costs nothing, while damage found later would
    // fail a trash or restore in the middle.
    db->requireIntact();
    m_db = std::move(db);
}

// The order matters: the connection is closed, the file renamed, and only then does connect() find
// the name free and create a new file. Rows are recovered before the folder is scanned, because a
// recovered row knows the original path and a scanned item does not.
void TrashService::rebuild(const QString &reason) const {
    m_db.reset();  // a file still open cannot be renamed everywhere
    // If this throws, m_db stays null and the next call through repairing() connects again.
    const QString backup = setAsideDamagedFile(m_file);
    connect();
    int recovered = 0;
    bool complete = false;
    const QSet<QString> recorded = recoverRecords(backup, &recovered, &complete);
    // Given the recovered paths, the scan adds just the items whose rows were lost.
    const int found = recordUnlistedItems(recorded);
    m_repairNotes << QStringLiteral(
                         "The trash record %1 was damaged (%2). It was kept as %3 and rebuilt.")
                         .arg(QDir::toNativeSeparators(m_file), reason,
                              QDir::toNativeSeparators(backup));
    if (recovered > 0)
        m_repairNotes << QStringLiteral("%1 record(s) could still be read from it.").arg(recovered);
    noteUnlistedItems(found);
    if (!complete)
        m_repairNotes
            << QStringLiteral(
                   "Records of items in a phone's trash could not all be read, and only the phone "
                   "knows its trash folder: such items stay in the phone's %1 folder.")
                   .arg(kTrashFolderName);
}

// Copies readable rows from the backup into the new table and answers the cleaned trash paths of
// the computer's items among them. The nested try blocks decide how much a failure costs: the
// innermost one loses a row, the middle one the rest of the table, and the outer one covers a
// backup that cannot be opened or queried at all. Each of them clears `complete`, and none passes
// a SqliteException on.
QSet<QString> TrashService::recoverRecords(const QString &backup, int *recovered,
                                           bool *complete) const {
    QSet<QString> computerPaths;
    *complete = true;
    try {
        // Opened for reading only, so that the backup stays as it was found.
        auto old = SqliteDb::openReadOnly(backup);
        SqliteStatement select = old->prepare("SELECT * FROM trash");
        const TrashRowReader row(select);
        // One transaction around the copy saves a separate commit for each row.
        m_db->exec("BEGIN");
        try {
            while (select.step()) {
                try {
                    const TrashItem item = row.fromRow();
                    // Ids are kept where they are usable. A serial is carried over for items on a
                    // device and dropped for those on the computer.
                    insert(
                        *m_db, item.id > 0 ? std::optional<qint64>(item.id) : std::nullopt,
                        item.location, item.name, item.originalPath, item.trashedPath, item.isDir,
                        item.size, item.deletedAt.toMSecsSinceEpoch(),
                        item.location == FileLocation::Device ? item.deviceSerial : std::nullopt);
                    ++*recovered;
                    if (item.location == FileLocation::Computer)
                        computerPaths.insert(QDir::cleanPath(item.trashedPath));
                } catch (const SqliteException &e) {
                    // A failed insert that is no damage, such as a duplicate id, costs just this
                    // row. Damage ends the loop, since stepping on would hit it again.
                    if (e.isDamage()) throw;  // the old file, not this row
                    *complete = false;
                } catch (const Exception &) {
                    *complete = false;  // a row that says too little to be restored
                }
            }
        } catch (const SqliteException &) {
            *complete = false;  // what came before the damage is kept
        }
        // Also reached after damage in the middle of the table, which is how the rows before it
        // are kept.
        m_db->exec("COMMIT");
    } catch (const SqliteException &) {
        *complete = false;  // nothing of the old file can be read
        try {
            // Ends the transaction if the failure came after BEGIN, so that the scan that follows
            // can start its own.
            m_db->exec("ROLLBACK");
        } catch (const SqliteException &) {
            // No transaction was open.
        }
    }
    return computerPaths;
}

// Paths are cleaned here and in recordUnlistedItems(), so that two spellings of one path compare
// as equal. Phone items are left out because just the computer's folder is scanned.
QSet<QString> TrashService::recordedComputerPaths() const {
    QSet<QString> paths;
    SqliteStatement select = m_db->prepare("SELECT trashed_path FROM trash WHERE location = ?");
    select.bind(1, locationName(FileLocation::Computer));
    while (select.step()) paths.insert(QDir::cleanPath(select.text(0)));
    return paths;
}

void TrashService::noteUnlistedItems(int found) const {
    if (found > 0)
        m_repairNotes << QStringLiteral(
                             "%1 item(s) of the computer's trash folder were recorded again. "
                             "Their original folders are not known: restoring puts them into %2.")
                             .arg(found)
                             .arg(QDir::toNativeSeparators(platform::homeFolder()));
}

// Adds a row for each item in the trash folder whose path is not in `recorded`, and answers how
// many there were. Either all of them are recorded or, after a failure, none.
int TrashService::recordUnlistedItems(const QSet<QString> &recorded) const {
    // Trashed names are "<ms>_<n>__<name>": the time it was trashed, then its own name.
    static const QRegularExpression token(QStringLiteral("^(\\d+)_\\d+__(.+)$"));
    // Hidden and system entries are asked for too, since a trashed file may be either; on Unix
    // this also lists links whose target is gone.
    const QFileInfoList items =
        QDir(m_trashDir)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Name);
    const QString home = platform::homeFolder();
    int found = 0;
    for (const QFileInfo &info : items) {
        const QString trashedPath = paths::join(m_trashDir, info.fileName(), hostRules());
        if (recorded.contains(QDir::cleanPath(trashedPath))) continue;
        // The transaction starts with the first unlisted item, so a folder with nothing to add
        // causes no write.
        if (found == 0) m_db->exec("BEGIN");  // one write for the lot, not one per item
        // "5000_2__a__b.txt" gives the time 5000 and the name "a__b.txt". A name of another form
        // is kept whole, with the file's modification time in place of the trashing time.
        const QRegularExpressionMatch match = token.match(info.fileName());
        const QString name = match.hasMatch() ? match.captured(2) : info.fileName();
        const qint64 deletedAt = match.hasMatch() ? match.captured(1).toLongLong()
                                                  : info.lastModified().toMSecsSinceEpoch();
        // A link to a folder counts as a file: the link itself was trashed, not what it points to.
        const bool isDir = info.isDir() && !info.isSymLink();
        try {
            // The original folder cannot be told from the trash, so the home folder stands in for
            // it. Folders get -1 for an unknown size.
            insert(*m_db, std::nullopt, FileLocation::Computer, name,
                   paths::join(home, name, hostRules()), trashedPath, isDir,
                   isDir ? -1 : info.size(), deletedAt, std::nullopt);
        } catch (const SqliteException &) {
            // Undoes the items added so far, and leaves no transaction open for a repair or a
            // later call to run into.
            m_db->exec("ROLLBACK");
            throw;
        }
        ++found;
    }
    if (found > 0) m_db->exec("COMMIT");
    return found;
}

// Runs `work`, and after damage rebuilds the record and runs it a second time; a failure of that
// second run goes to the caller, as does one that is no damage, such as a busy lock. `work` must
// therefore be able to start over and must reach the database through m_db, which the rebuild
// replaces.
template <typename Work>
auto TrashService::repairing(Work &&work) const {
    if (!m_db) connect();  // an earlier repair could not open the new file
    try {
        return work();
    } catch (const SqliteException &e) {
        if (!e.isDamage()) throw;
        // The statements inside `work` are already finalised by the unwinding, so the rebuild can
        // really close the file before renaming it.
        rebuild(e.message());
    }
    return work();
}

qint64 TrashService::add(FileLocation location, const QString &name, const QString &originalPath,
                         const QString &trashedPath, bool isDir, qint64 size,
                         const QDateTime &deletedAt, const std::optional<QString> &deviceSerial) {
    return repairing([&] {
        // After a rebuild this inserts into the new file, and the id is read from that same
        // connection.
        insert(*m_db, std::nullopt, location, name, originalPath, trashedPath, isDir, size,
               deletedAt.toMSecsSinceEpoch(), deviceSerial);
        return m_db->lastInsertRowId();
    });
}

QList<TrashItem> TrashService::all() const {
    return repairing([&] {
        // The id settles the order of items trashed in the same millisecond, the later record
        // first.
        SqliteStatement select =
            m_db->prepare("SELECT * FROM trash ORDER BY deleted_at DESC, id DESC");
        const TrashRowReader row(select);
        // Both lists are local to the work, so a second run after a repair does not repeat rows
        // from the first.
        QList<TrashItem> items;
        QStringList skipped;
        while (select.step()) {
            try {
                items.append(row.fromRow());
            } catch (const SqliteException &) {
                // SqliteException is an Exception as well, so it has to be caught first: the
                // handler below would take damage for one bad row, and no repair would follow.
                throw;
            } catch (const Exception &e) {
                skipped
                    << QStringLiteral("Trash %1 was left out: %2").arg(describe(row), e.message());
            }
        }
        // Replaced only after a full read, so the messages match the list being returned.
        m_skipped = skipped;
        return items;
    });
}

void TrashService::remove(qint64 id) {
    // An id that is not in the table deletes nothing and is no error. Only the record is changed
    // here, not the trashed file.
    repairing([&] { m_db->prepare("DELETE FROM trash WHERE id = ?").bind(1, id).step(); });
}

}  // namespace velomere
