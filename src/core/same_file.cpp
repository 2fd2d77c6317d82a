/*
 * Times are rounded down to a shared step before they are compared, so listings of different
 * precision can agree. timeStepOf() yields one listing's step, commonTimeStep() joins two, and the
 * comparisons take the result.
 */
#include "core/same_file.h"

#include <algorithm>

namespace velomere {

namespace {

constexpr qint64 kMinuteMs = 60000;

qint64 floored(qint64 ms, qint64 step) {
    // Division truncates toward zero, so times before 1970 need correcting: -1 at step 1000 gives
    // 0, then -1000.
    const qint64 down = ms / step * step;
    return down > ms ? down - step : down;
}

}  // namespace

qint64 timeStepOf(const FileEntries &entries) {
    qint64 step = kMinuteMs;
    for (const FileEntry &entry : entries) {
        if (!entry.modified) continue;
        const qint64 ms = entry.modified->toMSecsSinceEpoch();
        // Nothing is finer than a millisecond, so the first such time ends the search.
        if (ms % 1000 != 0) return 1;
        if (ms % kMinuteMs != 0) step = 1000;
    }
    return step;
}

qint64 commonTimeStep(qint64 one, qint64 other) {
    return std::max<qint64>({one, other, 1});
}

bool sameFile(const FileEntry &one, const FileEntry &other, qint64 stepMs) {
    // A negative size matches nothing, not even an equal one.
    if (one.isDir || other.isDir || one.size < 0 || one.size != other.size) return false;
    if (!one.modified || !other.modified) return false;
    const qint64 step = std::max<qint64>(stepMs, 1);
    return floored(one.modified->toMSecsSinceEpoch(), step) ==
           floored(other.modified->toMSecsSinceEpoch(), step);
}

bool laterThan(const FileEntry &one, const FileEntry &other, qint64 stepMs) {
    if (!one.modified || !other.modified) return false;
    const qint64 step = std::max<qint64>(stepMs, 1);
    return floored(one.modified->toMSecsSinceEpoch(), step) >
           floored(other.modified->toMSecsSinceEpoch(), step);
}

}  // namespace velomere
