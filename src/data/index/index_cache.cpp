/*
 * Stores folder listings by device in one SQLite table and replaces a folder's rows as a whole.
 * Reads and writes take m_lock and run through repairing(), which answers a damaged database by
 * setting the file aside, connecting to a new one and running the work once more. Background
 * writes use the same cacheDir on a pool with a single thread, and the destructor waits for them.
 * The private read() and write() rely on their callers for the lock and an open connection.
 */
#include "data/index/index_cache.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThreadPool>

#include "core/async.h"
#include "core/errors.h"
#include "core/local_time.h"
#include "data/fs/host_path.h"

namespace velomere {

// Awaits nothing, so the opening and a possible rebuild run on the thread that executes this
// coroutine.
QCoro::Task<std::unique_ptr<IndexCache>> IndexCache::open() {
    co_return open(appDataDir());
}

IndexCache::IndexCache(QString file)
    : m_file(std::move(file)), m_writer(std::make_unique<QThreadPool>()) {
    m_writer->setMaxThreadCount(1);
    // The writer stays for the cache's life: a write never waits for a thread to start.
    m_writer->setExpiryTimeout(-1);
}

IndexCache::~IndexCache() {
    // Every write asked for lands before the connection closes.
    m_writer->waitForDone();
}

// Locked because a repair during a background write may be setting the name on the writer's
// thread.
QString IndexCache::setAsideFile() const {
    const QMutexLocker lock(&m_lock);
    return m_setAside;
}

std::unique_ptr<IndexCache> IndexCache::open(const QString &dataDir) {
    requireWritableFolder(dataDir);
    const QString file = paths::join(dataDir, QString::fromLatin1(kFileName), hostRules());
    std::unique_ptr<IndexCache> cache(new IndexCache(file));
    // No lock is needed yet, as no other thread knows the cache. The outer handler also covers a
    // failing rebuild, so SQLite failures of either attempt reach the caller as
    // FileSystemException.
    try {
        try {
            cache->connect();
        } catch (const SqliteException &e) {
            if (!e.isDamage()) throw;
            cache->rebuild();
        }
    } catch (const SqliteException &e) {
        throw FileSystemException(e.message(), file);
    }
    // Asked here so that a read-only file fails the opening and not some later write.
    if (cache->m_db->isReadOnly())
        throw FileSystemException(QStringLiteral("The file is read-only"), file);
    return cache;
}

// m_db is set after both statements succeeded. If one fails during a rebuild it stays null, and
// repairing() connects again at the next call.
void IndexCache::connect() const {
    auto db = std::make_unique<SqliteDb>(m_file);
    db->exec(
        "CREATE TABLE IF NOT EXISTS file_index (device_serial TEXT NOT NULL, parent_path TEXT NOT "
        "NULL, name TEXT NOT NULL, path TEXT NOT NULL, is_dir INTEGER NOT NULL, size INTEGER NOT "
        "NULL, mtime INTEGER NOT NULL, indexed_at INTEGER NOT NULL, PRIMARY KEY (device_serial, "
        "path));");
    db->exec("CREATE INDEX IF NOT EXISTS idx_parent ON file_index(device_serial, parent_path);");
    m_db = std::move(db);
}

void IndexCache::rebuild() const {
    m_db.reset();  // a file still open cannot be renamed everywhere
    m_setAside = setAsideDamagedFile(m_file);
    connect();
}

// Runs `work` at most twice, and a failure of the second run goes to the caller. `work` must bear
// repeating: write() rolls back first and read() starts a new list. After a rebuild the table is
// empty, so a read then finds nothing.
template <typename Work>
auto IndexCache::repairing(Work &&work) const {
    if (!m_db) connect();  // an earlier repair could not open the new file
    try {
        return work();
    } catch (const SqliteException &e) {
        if (!e.isDamage()) throw;
    }
    rebuild();
    return work();
}

void IndexCache::cacheDir(const QString &deviceId, const QString &folder,
                          const FileEntries &entries) {
    const QMutexLocker lock(&m_lock);
    repairing([&] { write(deviceId, folder, entries); });
}

QCoro::Task<> IndexCache::cacheDirInBackground(QString deviceId, QString folder,
                                               FileEntries entries) {
    // Not a coroutine of its own: the work is queued now, and it may use `this` because the
    // cache's end waits for it.
    return runOnPool(m_writer.get(),
                     [this, deviceId = std::move(deviceId), folder = std::move(folder),
                      entries = std::move(entries)] { cacheDir(deviceId, folder, entries); });
}

// Deletes and inserts in one transaction, so a failure halfway leaves the old listing. An empty
// `entries` clears the folder.
void IndexCache::write(const QString &deviceId, const QString &folder,
                       const FileEntries &entries) const {
    m_db->exec("BEGIN");
    try {
        m_db->prepare("DELETE FROM file_index WHERE device_serial = ? AND parent_path = ?")
            .bind(1, deviceId)
            .bind(2, folder)
            .step();
        // The key is device and path, so a path already stored under another parent, or given
        // twice, replaces the earlier row instead of failing.
        SqliteStatement insert = m_db->prepare(
            "INSERT OR REPLACE INTO file_index (device_serial, parent_path, name, path, is_dir, "
            "size, mtime, indexed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        const qint64 indexedAt = QDateTime::currentMSecsSinceEpoch();
        const QByteArray device = deviceId.toUtf8();
        const QByteArray parent = folder.toUtf8();
        LocalTimeConverter clock;
        for (const FileEntry &entry : entries) {
            const QByteArray name = entry.name.toUtf8();
            const QByteArray path = entry.path.toUtf8();
            // An entry without a time is stored with 0, which read() turns back into no time.
            insert.bindUtf8(1, device)
                .bindUtf8(2, parent)
                .bindUtf8(3, name)
                .bindUtf8(4, path)
                .bind(5, qint64(entry.isDir ? 1 : 0))
                .bind(6, entry.size)
                .bind(7, entry.modified ? clock.toEpochMillis(*entry.modified) : qint64(0))
                .bind(8, indexedAt);
            insert.step();
            insert.reset();
        }
        insert.close();
        m_db->exec("COMMIT");
    } catch (...) {
        try {
            m_db->exec("ROLLBACK");
        } catch (const std::exception &) {
            // SQLite may already have rolled back on its own; the first failure is what counts.
        }
        // Passes on the original exception, so that repairing() can still see whether it means
        // damage.
        throw;
    }
}

// A folder that was never cached gives an empty list, just like one cached as empty.
FileEntries IndexCache::readDir(const QString &deviceId, const QString &folder) const {
    const QMutexLocker lock(&m_lock);
    return repairing([&] { return read(deviceId, folder); });
}

FileEntries IndexCache::read(const QString &deviceId, const QString &folder) const {
    // Folders come first; NOCASE ignores case for ASCII letters, so `A.txt` precedes `b.txt`.
    SqliteStatement select = m_db->prepare(
        "SELECT name, path, is_dir, size, mtime FROM file_index WHERE device_serial = ? AND "
        "parent_path = ? ORDER BY is_dir DESC, name COLLATE NOCASE");
    select.bind(1, deviceId).bind(2, folder);
    FileEntries entries;
    const LocalTimeConverter clock;
    while (select.step()) {
        FileEntry entry;
        entry.name = select.text(0);
        entry.path = select.text(1);
        entry.isDir = select.int64(2) == 1;
        entry.location = FileLocation::Device;
        entry.size = select.int64(3);
        if (const qint64 mtime = select.int64(4); mtime > 0)
            entry.modified = clock.fromEpochMillis(mtime);
        entries.append(std::move(entry));
    }
    return entries;
}

}  // namespace velomere
