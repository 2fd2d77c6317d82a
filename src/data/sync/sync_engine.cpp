#include "data/sync/sync_engine.h"

#include <QHash>

#include <algorithm>

namespace velomere {

namespace {

// How finely a listing tells times: a phone's `ls -la` in whole minutes or seconds, a computer
// (or the companion) in milliseconds. Read from the listing itself: the finest time it holds.
qint64 stepOf(const FileEntries &entries) {
    qint64 step = 60000;
    for (const FileEntry &entry : entries) {
        if (!entry.modified) continue;
        const qint64 ms = entry.modified->toMSecsSinceEpoch();
        if (ms % 1000 != 0) return 1;
        if (ms % 60000 != 0) step = 1000;
    }
    return step;
}

qint64 floored(qint64 ms, qint64 step) {
    const qint64 down = ms / step * step;
    return down > ms ? down - step : down;
}

}  // namespace

FileEntries SyncEngine::plan(const FileEntries &source, const FileEntries &target) {
    // A later target entry of the same name replaces an earlier one.
    QHash<QString, const FileEntry *> byName;
    for (const FileEntry &entry : target) byName.insert(entry.name, &entry);

    // Times compare at the coarser precision of the two sides: a copy made by the previous run
    // shows a time that differs only below it, and must not be planned again.
    const qint64 step = std::max(stepOf(source), stepOf(target));
    FileEntries copies;
    for (const FileEntry &entry : source) {
        const FileEntry *other = byName.value(entry.name);
        if (!other) {
            copies.append(entry);
            continue;
        }
        if (entry.isDir) continue;
        const bool newer = entry.modified && other->modified &&
                           floored(other->modified->toMSecsSinceEpoch(), step) <
                               floored(entry.modified->toMSecsSinceEpoch(), step);
        if (entry.size == other->size && !newer) continue;
        copies.append(entry);
    }
    return copies;
}

}  // namespace velomere
