#include "data/sync/sync_engine.h"

#include <QHash>

#include "core/same_file.h"

namespace velomere {

FileEntries SyncEngine::plan(const FileEntries &source, const FileEntries &target) {
    // A later target entry of the same name replaces an earlier one.
    QHash<QString, const FileEntry *> byName;
    for (const FileEntry &entry : target) byName.insert(entry.name, &entry);

    // Times compare at the coarser precision of the two sides: a copy made by the previous run
    // shows a time that differs only below it, and must not be planned again.
    const qint64 step = commonTimeStep(timeStepOf(source), timeStepOf(target));
    FileEntries copies;
    for (const FileEntry &entry : source) {
        const FileEntry *other = byName.value(entry.name);
        if (!other) {
            copies.append(entry);
            continue;
        }
        if (entry.isDir) continue;
        // The same file as the one there is unchanged; so is one of the same size that is not
        // later than the copy there (a time lost on one side counts as unchanged).
        if (sameFile(entry, *other, step)) continue;
        if (entry.size == other->size && !laterThan(entry, *other, step)) continue;
        copies.append(entry);
    }
    return copies;
}

}  // namespace velomere
