// Whether a batch fits its destination, asked before any byte of it moves: its bytes against
// the destination's free room, and its files against the destination's file system (FAT32
// holds no file of 4 GiB or more; FAT, exFAT, NTFS and Windows refuse some characters in
// names). A batch that cannot fit is refused with the figures, in plain words.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

#include "core/errors.h"
#include "core/models/file_entry.h"
#include "data/remote/remote_source.h"

namespace velomere {

// A batch refused before any byte of it moved, the refusal as its message; its text form is
// a plain Exception's ("Exception: " + message).
class BatchRefusedException : public Exception {
public:
    using Exception::Exception;
};

// What a batch brings to its destination.
struct BatchLoad {
    qint64 bytes = 0;
    qint64 largest = -1;  // the largest file's size
    QString largestName;  // its path below the batch's destination
    QStringList names;    // every name the batch writes (files and folders, each segment)
};

// The largest file FAT32 holds: 4 GiB less one byte.
inline constexpr qint64 kFat32MaxFile = (qint64(1) << 32) - 1;

// Why `load` cannot go into a destination with `room` on the phone (`toPhone`) or the
// computer; none when it fits or nothing is known against it. `windowsNames`: the destination
// takes names by Windows rules whatever its file system (a Windows computer).
std::optional<QString> preflightRefusal(const BatchLoad &load, const DestinationRoom &room,
                                        bool toPhone, bool windowsNames);

// The names of `load` that a destination of `fileSystem` refuses (by Windows rules where
// `windowsNames`).
QStringList refusedNames(const QStringList &names, const QString &fileSystem, bool windowsNames);

// The room of a computer folder: its volume's free bytes and file system.
DestinationRoom computerRoom(const QString &folder);

// Measures `items` (computer items for a push, phone items of `phone` for a pull) and the
// room of `destination`, and raises BatchRefusedException with the refusal where the batch
// cannot fit.
// Only what is known counts: a side that does not tell its room is not refused.
QCoro::Task<> checkBatchFits(std::shared_ptr<RemoteSource> phone, bool pull, FileEntries items,
                             QString destination, std::stop_token stop);

}  // namespace velomere
