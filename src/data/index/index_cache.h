// The listing cache: the last listing of every phone folder the device pane has shown, per
// phone, in a SQLite database of its own, so that a folder shows at once and is refreshed when
// the phone answers. It is only a cache: a damaged file is set aside and a new, empty one takes
// its place, at start-up or whenever the damage shows.
#pragma once

#include <QCoroTask>
#include <QMutex>
#include <QString>

#include <memory>

class QThreadPool;

#include "core/models/file_entry.h"
#include "data/sqlite/sqlite_db.h"

namespace velomere {

// Writes go through one writer thread of the cache's own, in the order they were asked for
// (cacheDirInBackground), so that a listing's transaction and its sync to disk never hold up
// the event loop; reads and writes share one connection under a lock. The cache's end waits
// for the writes asked for before it, so none is lost at quit.
class IndexCache {
public:
    static constexpr const char *kFileName = "velomere_index.db";

    // Opens (or creates) the cache in the per-user application data folder.
    static QCoro::Task<std::unique_ptr<IndexCache>> open();
    // Opens (or creates) the cache file inside `dataDir`, which must exist. Raises
    // FileSystemException naming the folder or the file when the folder cannot be written or
    // the file cannot be opened even after a damaged one was set aside.
    static std::unique_ptr<IndexCache> open(const QString &dataDir);

    // Replaces the cached listing of `folder` of the phone `deviceId` with `entries`, in one
    // transaction: on failure the earlier listing stays whole and the failure is raised. A
    // damaged file is set aside first and the listing written into the new one.
    void cacheDir(const QString &deviceId, const QString &folder, const FileEntries &entries);
    // The same on the cache's writer thread, after every write asked for before it; completes
    // from the event loop and raises the failure there. Runs to its end even when the caller
    // stops waiting.
    QCoro::Task<> cacheDirInBackground(QString deviceId, QString folder, FileEntries entries);
    // The cached listing of that folder, folders first and then by name ignoring ASCII case;
    // empty when none is cached, or when the file was found damaged (and set aside). Every entry
    // is a phone entry.
    FileEntries readDir(const QString &deviceId, const QString &folder) const;

    // The cache file.
    const QString &file() const { return m_file; }
    // Where the last damaged cache file of this run was set aside; empty when none was.
    QString setAsideFile() const;

    ~IndexCache();
    IndexCache(const IndexCache &) = delete;
    IndexCache &operator=(const IndexCache &) = delete;

private:
    explicit IndexCache(QString file);

    void write(const QString &deviceId, const QString &folder, const FileEntries &entries) const;
    FileEntries read(const QString &deviceId, const QString &folder) const;
    // Opens the file and makes sure the table and its index exist. Raises SqliteException.
    void connect() const;
    // Closes the damaged file, sets it aside and starts a new one.
    void rebuild() const;
    // Runs `work`; when it meets a damaged file, rebuilds and runs it once more.
    template <typename Work>
    auto repairing(Work &&work) const;

    QString m_file;
    // Held by every read and write: the writer thread and the event loop share the connection.
    mutable QMutex m_lock;
    // Replaced by a repair, which a reader may need too: the cache's content is the same
    // whether or not the file was rebuilt underneath.
    mutable std::unique_ptr<SqliteDb> m_db;
    mutable QString m_setAside;
    // One thread, so the writes keep their order.
    std::unique_ptr<QThreadPool> m_writer;
};

}  // namespace velomere
