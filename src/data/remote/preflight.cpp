/*
 * Adds up what a batch would write and compares it with what is known of the destination, raising
 * a refusal when it cannot fit. Folders on the computer are walked on a background thread, while
 * the phone is asked for the sizes below its own. Everything is gathered into one load of bytes,
 * largest file and names, which is then tested for space, file size and names in that order.
 * Whatever stays unknown is passed over, so an incomplete answer never causes a refusal by itself.
 */
#include "data/remote/preflight.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

#include "core/async.h"
#include "core/errors.h"
#include "data/fs/host_path.h"

namespace velomere {

namespace {

QString side(bool toPhone) {
    return toPhone ? QStringLiteral("the phone") : QStringLiteral("the computer");
}

bool isFat32(const QString &fileSystem) {
    const QString type = fileSystem.toLower();
    return type == QLatin1String("vfat") || type == QLatin1String("msdos") ||
           type == QLatin1String("fat") || type == QLatin1String("fat32");
}

// File systems that take names by the rules of Windows.
bool takesWindowsNames(const QString &fileSystem) {
    const QString type = fileSystem.toLower();
    return isFat32(type) || type == QLatin1String("exfat") || type == QLatin1String("ntfs") ||
           type == QLatin1String("ntfs3") || type == QLatin1String("sdfat");
}

// Control characters count as refused along with the listed ones, and the last character is judged
// separately: "a:b" and "notes." are refused, ".notes" is not.
bool refusedByWindows(const QString &name) {
    static const QString kRefused = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || kRefused.contains(c)) return true;
    return name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '));
}

QString quoted(const QString &name) {
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

// Splits a path so that each folder on the way is judged as a name too: "Camera/a.jpg" adds
// "Camera" and "a.jpg". Files of one folder repeat its name, which refusedNames reports once.
void addNames(BatchLoad &load, const QString &relative) {
    for (const QString &segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        load.names.append(segment);
}

// `largest` starts at -1, so even an empty file takes the place, while an entry of size -1 does
// not. Of two equal files the first keeps it.
void addFile(BatchLoad &load, const QString &relative, qint64 size) {
    load.bytes += std::max<qint64>(size, 0);
    if (size > load.largest) {
        load.largest = size;
        load.largestName = relative;
    }
}

// The files and folders below a computer folder `root`, named below `base`. Runs off the
// event loop.
BatchLoad computerLoad(const QString &root, const QString &base, std::stop_token stop) {
    BatchLoad load;
    // The iterator gives only what lies below the root, so the root's own name is added here.
    addNames(load, base);
    // Hidden and system entries are asked for because they count towards the batch too. Links to
    // folders are not followed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // One more than the root for the slash: "/home/a" gives 8, so "/home/a/x/y.txt" with base "a"
    // becomes "a/x/y.txt".
    const qsizetype rootLength = QDir(root).absolutePath().size() + 1;
    while (it.hasNext()) {
        throwIfStopped(stop);
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base + QLatin1Char('/') + info.absoluteFilePath().mid(rootLength);
        // Folders come up as entries of their own, so the last segment is enough here.
        load.names.append(info.fileName());
        if (info.isFile()) addFile(load, relative, info.size());
    }
    return load;
}

}  // namespace

QStringList refusedNames(const QStringList &names, const QString &fileSystem, bool windowsNames) {
    if (!windowsNames && !takesWindowsNames(fileSystem)) return {};
    QStringList refused;
    for (const QString &name : names)
        if (refusedByWindows(name) && !refused.contains(name)) refused.append(name);
    return refused;
}

// The first reason found is the only one told.
std::optional<QString> preflightRefusal(const BatchLoad &load, const DestinationRoom &room,
                                        bool toPhone, bool windowsNames) {
    // A batch that fills the room exactly still passes.
    if (room.free && load.bytes > *room.free) {
        return QStringLiteral("Not enough space on %1: %2 needed, %3 free")
            .arg(side(toPhone), humanBytes(load.bytes), humanBytes(*room.free));
    }
    // A file of 4294967295 bytes passes and one of 4294967296 is refused. A batch without files
    // keeps -1 and passes.
    if (isFat32(room.fileSystem) && load.largest > kFat32MaxFile) {
        return QStringLiteral(
                   "%1 (%2) is too large for %3: its storage is FAT32, which holds "
                   "files of less than 4 GB")
            .arg(quoted(load.largestName), humanBytes(load.largest), side(toPhone));
    }
    const QStringList refused = refusedNames(load.names, room.fileSystem, windowsNames);
    if (!refused.isEmpty()) {
        QStringList shown;
        for (const QString &name : refused.mid(0, 3)) shown.append(quoted(name));
        QString text =
            QStringLiteral("%1 cannot hold the name%2 %3")
                .arg(toPhone ? QStringLiteral("The phone") : QStringLiteral("The computer"),
                     refused.size() == 1 ? QString() : QStringLiteral("s"),
                     shown.join(QStringLiteral(", ")));
        // With five refused names, three are shown and "and 2 more" follows.
        if (refused.size() > 3) text += QStringLiteral(" and %1 more").arg(refused.size() - 3);
        text += QStringLiteral(
            ": it refuses the characters \\ / : * ? \" < > | and a name "
            "that ends in a dot or a space");
        return text;
    }
    return std::nullopt;
}

DestinationRoom computerRoom(const QString &folder) {
    const QStorageInfo volume(folder);
    DestinationRoom room;
    // An invalid volume gives an empty room, which the checks read as unknown and not as full.
    if (!volume.isValid()) return room;
    if (volume.bytesAvailable() >= 0) room.free = volume.bytesAvailable();
    room.fileSystem = QString::fromUtf8(volume.fileSystemType());
    return room;
}

QCoro::Task<> checkBatchFits(std::shared_ptr<RemoteSource> phone, bool pull, FileEntries items,
                             QString destination, std::stop_token stop) {
    if (items.isEmpty()) co_return;
    BatchLoad load;
    for (const FileEntry &item : std::as_const(items)) {
        throwIfStopped(stop);
        if (!item.isDir) {
            load.names.append(item.name);
            addFile(load, item.name, item.size);
            continue;
        }
        if (!pull) {
            // The walk takes copies, since it runs on another thread and must not reach into this
            // coroutine's variables.
            auto walk = [root = item.path, base = item.name, stop] {
                return computerLoad(root, base, stop);
            };
            const BatchLoad below = co_await runInBackground(std::move(walk));
            load.bytes += below.bytes;
            // These already include the folder's own name, which the pull branch has to add
            // itself.
            load.names += below.names;
            if (below.largest > load.largest) {
                load.largest = below.largest;
                load.largestName = below.largestName;
            }
            continue;
        }
        auto asking = phone->filesBelow(item.path, stop);
        const std::optional<PhoneSizes> below = co_await std::move(asking);
        // Added before the answer is looked at, so the folder's name is judged even when its size
        // is unknown.
        load.names.append(item.name);
        // An unknown folder adds no bytes, and the rest of the batch is still checked.
        if (!below) continue;
        for (auto it = below->files.constBegin(); it != below->files.constEnd(); ++it) {
            const QString relative = item.name + QLatin1Char('/') + it.key();
            addNames(load, it.key());
            addFile(load, relative, it.value());
        }
    }
    throwIfStopped(stop);
    DestinationRoom room;
    if (pull) {
        room = computerRoom(destination);
    } else {
        auto asking = phone->room(destination);
        room = co_await std::move(asking);
    }
    throwIfStopped(stop);
    // Windows rules are forced only for a pull onto a Windows computer. Elsewhere the file system
    // decides: "a:b.txt" passes on ext4 and is refused on exFAT.
    const std::optional<QString> refusal =
        preflightRefusal(load, room, !pull, pull && hostRules() == PathRules::Windows);
    if (refusal) throw BatchRefusedException(*refusal);
}

}  // namespace velomere
