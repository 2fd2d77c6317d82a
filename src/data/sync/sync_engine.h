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
    // than the target's. A folder present on both sides is neither copied nor looked into.
    static FileEntries plan(const FileEntries &source, const FileEntries &target);
};

}  // namespace velomere
