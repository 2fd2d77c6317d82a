// The comparison behind the one-way folder mirror: which items of one folder listing are new or
// changed against another listing of the same level.
#pragma once

#include "core/models/file_entry.h"

namespace velomere {

class SyncEngine {
public:
    SyncEngine() = delete;

    // The entries of `source` to copy into the folder listed by `target`, in source order: those
    // whose exact name is missing there, and files whose size differs or whose time is later
    // than the target's. Times count only as far as the coarser of the two listings tells them
    // (whole minutes, seconds or milliseconds, read from the listings). A folder present on both
    // sides is neither copied nor looked into.
    static FileEntries plan(const FileEntries &source, const FileEntries &target);
};

}  // namespace velomere
