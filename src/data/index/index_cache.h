// The listing cache: the last listing of every phone folder the device pane has shown, per
// phone, in a SQLite database of its own, so that a folder shows at once and is refreshed when
// the phone answers.
#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

#include "core/models/file_entry.h"
#include "data/sqlite/sqlite_db.h"

namespace velomere {

class IndexCache {
public:
    static constexpr const char *kFileName = "velomere_index.db";

    // Opens (or creates) the cache in the per-user application data folder.
    static QCoro::Task<std::unique_ptr<IndexCache>> open();
    // Opens (or creates) the cache file inside `dataDir`, which must exist.
    static std::unique_ptr<IndexCache> open(const QString &dataDir);

    // Replaces the cached listing of `folder` of the phone `deviceId` with `entries`, in one
    // transaction: on failure the earlier listing stays whole and the failure is raised.
    void cacheDir(const QString &deviceId, const QString &folder, const FileEntries &entries);
    // The cached listing of that folder, folders first and then by name ignoring ASCII case;
    // empty when none is cached. Every entry is a phone entry.
    FileEntries readDir(const QString &deviceId, const QString &folder) const;

private:
    explicit IndexCache(std::unique_ptr<SqliteDb> db) : m_db(std::move(db)) {}

    std::unique_ptr<SqliteDb> m_db;
};

}  // namespace velomere
