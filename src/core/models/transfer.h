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

// One item of a group of copies that travel together (a batch's small files of one folder):
// where it comes from, the path it is to have (a free name), and its listed size.
struct GroupItem {
    QString from;
    QString to;
    qint64 size = -1;
};

// A report of a group's copy about its item `item`: its figures while it travels, then how it
// ended. An item the group did not carry (its stream could not, or its name was taken
// meanwhile) is left for a copy of its own; nothing of it stays.
struct GroupReport {
    enum class Outcome { Moving, Placed, NotCarried };
    int item = -1;
    TransferProgress progress;
    Outcome outcome = Outcome::Moving;
    // A placed item's size as the destination holds it, where the copy learnt it; else -1.
    qint64 arrivedBytes = -1;
};

// The size check of a copied file: whether the `copied` bytes agree with the size its listing
// gave (a size the listing did not give, below zero, agrees with anything).
inline bool copiedSizeAgrees(qint64 listed, qint64 copied) {
    return listed < 0 || listed == copied;
}

}  // namespace velomere
