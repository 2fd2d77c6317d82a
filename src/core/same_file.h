// When two listed files count as the same file: the one test behind "Skip identical" of a
// batch and the folder mirror's "unchanged". Times compare only as finely as the coarser of the
// two listings tells them, so that a copy made earlier, whose time one side shows in whole
// minutes and the other to the millisecond, still counts as the same.
#pragma once

#include "core/models/file_entry.h"

namespace velomere {

// How finely the times of one listing are told, in milliseconds: 60000 (a phone's `ls -la` in
// whole minutes), 1000 (seconds) or 1 (a computer or the companion). Read from the listing
// itself, as the finest time it holds; a listing without times counts as whole minutes.
qint64 timeStepOf(const FileEntries &entries);

// The precision at which two listings' times compare: the coarser of the two.
qint64 commonTimeStep(qint64 one, qint64 other);

// Both are files of one size whose times are known and equal at `stepMs`.
bool sameFile(const FileEntry &one, const FileEntry &other, qint64 stepMs);

// `one`'s time is later than `other`'s at `stepMs` (false where either is unknown).
bool laterThan(const FileEntry &one, const FileEntry &other, qint64 stepMs);

}  // namespace velomere
