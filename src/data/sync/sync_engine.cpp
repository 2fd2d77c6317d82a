#include "data/sync/sync_engine.h"

#include <QHash>

namespace velomere {

FileEntries SyncEngine::plan(const FileEntries &source, const FileEntries &target) {
    // A later target entry of the same name replaces an earlier one.
    QHash<QString, const FileEntry *> byName;
    for (const FileEntry &entry : target) byName.insert(entry.name, &entry);

    FileEntries copies;
    for (const FileEntry &entry : source) {
        const FileEntry *other = byName.value(entry.name);
        if (!other) {
            copies.append(entry);
            continue;
        }
        if (entry.isDir) continue;
        const bool newer = entry.modified && other->modified && *other->modified < *entry.modified;
        if (entry.size == other->size && !newer) continue;
        copies.append(entry);
    }
    return copies;
}

}  // namespace velomere
