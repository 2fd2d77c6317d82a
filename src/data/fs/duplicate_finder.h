// Finds files with identical content below one folder of the computer: files of equal size
// whose SHA-1 digests over the whole content are equal, in groups, largest waste first.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "core/models/file_entry.h"

namespace velomere {

class DuplicateFinder {
public:
    DuplicateFinder() = delete;

    // Runs scanNow on a background worker.
    static QCoro::Task<QList<FileEntries>> scan(QString root);

    // The search itself. Links are neither followed nor read and empty files never count. Groups
    // come by size first met in the walk, then by digest first met, and are then sorted (stably)
    // by reclaimable bytes, largest first; within a group, files keep the walk's order. A root
    // that is no folder gives no groups; a folder the walk cannot read fails the scan.
    static QList<FileEntries> scanNow(const QString &root);
};

}  // namespace velomere
