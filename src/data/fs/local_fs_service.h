// The computer's side of the file browser: the start folder, folder listings, rename and move,
// folder creation, deletion, file sizes and copying dropped files. It keeps no state; work that
// can take long runs on a background worker, and failures are FileSystemException.
#pragma once

#include <QCoroTask>
#include <QString>

#include "core/models/file_entry.h"

namespace velomere {

class LocalFsService {
public:
    // The user's home folder (platform::homeFolder).
    QString homeDir() const;

    // One level of `dir`, links followed: folders first, then files, each by lower-cased name.
    // An item whose status cannot be read is left out.
    QCoro::Task<FileEntries> list(QString dir);
    // Renames or moves a file or folder; across volumes it copies and then deletes the source.
    // Refuses to move a folder onto or into itself, and to replace anything at `to`.
    QCoro::Task<> move(QString from, QString to);
    // Copies the file at `path` into `dir` under its own name, replacing a file of that name.
    // Anything that is not a file is ignored.
    QCoro::Task<> copyInto(QString path, QString dir);
    // Copies the file or folder (with everything below it, times kept) at `from` to `to`, which
    // must not exist yet: nothing is ever replaced. Refuses to copy a folder into itself.
    QCoro::Task<> copy(QString from, QString to);
    // Creates the folder and any missing parents; an existing folder is fine.
    QCoro::Task<> mkdir(QString path);
    // Deletes a file, a link (never its target) or a folder with everything below it. A path
    // that does not exist is ignored.
    QCoro::Task<> remove(QString path);
    // The length of the file at `path`, or -1 when there is no file there.
    QCoro::Task<qint64> sizeOf(QString path);
};

}  // namespace velomere
