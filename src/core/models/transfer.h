// Progress of one running copy, as the adb and companion transfers report it.
#pragma once

#include <QString>
#include <QtGlobal>

namespace velomere {

struct TransferProgress {
    double fraction = -1;  // 0..1, never lower than an earlier report's; negative when unknown
    QString message;
    bool done = false;
    // Bytes of the item moved so far and in all (a folder: of every file below it); negative
    // when unknown. All sizes are 64-bit: files pass 4 GiB.
    qint64 bytesDone = -1;
    qint64 bytesTotal = -1;
    // Files of a folder copy that arrived, and how many it holds; negative for a file or
    // when unknown.
    qint64 itemsDone = -1;
    qint64 itemsTotal = -1;

    // The report every producer delivers last when a copy succeeded: (1.0, "Done", true).
    static const TransferProgress kDone;

    bool operator==(const TransferProgress &) const = default;
};

// The size check of a copied file: whether the `copied` bytes agree with the size its listing
// gave (a size the listing did not give, below zero, agrees with anything).
inline bool copiedSizeAgrees(qint64 listed, qint64 copied) {
    return listed < 0 || listed == copied;
}

}  // namespace velomere
