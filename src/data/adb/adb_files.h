// The phone's files over adb: listings (a long listing, or names only when its form is
// unknown), sizes, room and file system, folders, renames, deletions, a file's first bytes and
// a search by name. What the phone prints is read by adb_parse.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "core/models/file_entry.h"
#include "core/models/transfer.h"
#include "data/adb/adb_runner.h"
#include "data/adb/transfer_line.h"

namespace velomere {

class AdbFiles : public AdbPart {
public:
    explicit AdbFiles(AdbService &service) : AdbPart(service) {}

    QCoro::Task<FileEntries> list(QString serial, QString path);
    // Everything below the phone folder `path`, in one listing (`ls -lRab`): what a comparison
    // of a whole tree reads instead of a listing per folder. Fails as `list` does.
    QCoro::Task<FileEntries> listTree(QString serial, QString path);
    QCoro::Task<qint64> statSize(QString serial, QString path);
    // The room on the volume that holds `path` (`df -k`); none when the phone does not say.
    // It never fails: a phone that does not answer in time, or answers nonsense, gives none.
    QCoro::Task<std::optional<StorageSpace>> freeSpace(QString serial, QString path);
    // The file system of the volume that holds `path`, as `stat -f` names it ("vfat",
    // "fuseblk", "ext2/ext3"); empty when the phone does not say. Never fails.
    QCoro::Task<QString> fileSystemOf(QString serial, QString path);
    // The files below the phone item `path` (the item itself when it is a file) and their
    // sizes, from one walk on the phone (`find`); none when the phone does not say.
    QCoro::Task<std::optional<PhoneSizes>> filesBelow(QString serial, QString path,
                                                      std::stop_token stop = {});
    QCoro::Task<> mkdir(QString serial, QString path);
    // Renames `from` to `to`, never over an item already there.
    QCoro::Task<> move(QString serial, QString from, QString to);
    QCoro::Task<> remove(QString serial, QString path);
    // The first `maxBytes` bytes of a phone file (all of it when it is shorter), read through
    // `adb exec-out`, which passes them untouched.
    QCoro::Task<QByteArray> readHead(QString serial, QString path, qint64 maxBytes,
                                     std::stop_token stop = {});
    // The items below `folder` whose names hold `text` (any case), by one `find` on the phone,
    // at most `limit` of them; folders it may not read are passed over. A stop kills the find.
    QCoro::Task<FileEntries> findBelow(QString serial, QString folder, QString text, int limit,
                                       std::stop_token stop = {});
    // The phone's `find` command line for findBelow (read by adbparse::parseFindOutput).
    static QStringList findWords(const QString &folder, const QString &text);

private:
    QCoro::Task<FileEntries> listNamesOnly(QString serial, QString path);
};

}  // namespace velomere
