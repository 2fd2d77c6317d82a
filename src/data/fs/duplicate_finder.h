// Finds files with identical content below one folder of the computer: files of equal size
// whose bytes are all equal, in groups, largest waste first.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

#include "core/models/file_entry.h"

namespace velomere {

// How far a scan has come: files the walk met (non-empty regular files), and the files and
// bytes read so far to compare them (a file counts once its comparison is over).
struct DuplicateScanProgress {
    qint64 filesSeen = 0;
    qint64 filesCompared = 0;
    qint64 bytesCompared = 0;
};

// What a scan found: the groups, and the folders below the root it could not read (in the
// order the walk met them), which it passed over.
struct DuplicateScan {
    QList<FileEntries> groups;
    QStringList unreadableFolders;
};

class DuplicateFinder {
public:
    DuplicateFinder() = delete;

    // Runs scanNow on the long-work pool. `onProgress` is called on the main thread, at most
    // about ten times a second and once more at the end of a scan that completes.
    static QCoro::Task<DuplicateScan> scan(
        QString root, std::stop_token stop = {},
        std::function<void(DuplicateScanProgress)> onProgress = {});

    // The search itself. Links are neither followed nor read and empty files never count. Groups
    // come by size first met in the walk, then by content first met, and are then sorted (stably)
    // by reclaimable bytes, largest first; within a group, files keep the walk's order. A root
    // that is no folder gives no groups; a root the walk cannot read fails the scan, a folder
    // below it that cannot be read is passed over and named in the result. A stop requested on
    // `stop` ends the search (and the thread it compares on) within a read and raises
    // CancelledException. `onProgress` is called on the calling thread, at most about ten
    // times a second and once more at the end.
    static DuplicateScan scanNow(const QString &root, std::stop_token stop = {},
                                 const std::function<void(DuplicateScanProgress)> &onProgress = {});
};

}  // namespace velomere
