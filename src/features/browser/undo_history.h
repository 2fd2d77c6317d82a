// What Ctrl+Z can take back in the browser: the last moves to the trash (restored from it),
// renames (renamed back) and moves between the panes (moved back), newest first.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/models/file_entry.h"

namespace velomere {

struct UndoStep {
    enum class Kind { Trash, Rename, Move };
    Kind kind = Kind::Trash;
    bool deviceSide = false;
    // Trash: the trash records of the items that went.
    QList<qint64> trashIds;
    // Rename: where the items are now and the names they had, pair by pair, in the order
    // they were renamed.
    QStringList paths;
    QStringList oldNames;
    // Move: the items where the move put them (on the phone when `deviceSide`), the folder
    // each came from, and the phone the move went to or came from.
    FileEntries moved;
    QStringList movedFrom;
    QString deviceId;

    // What undoing it did, for the snack bar: "Restored 2 items from the trash", "Renamed
    // b.txt back to a.txt", "Renamed 3 items back", "Moving a.jpg back to DCIM".
    QString undoneText() const;
};

class UndoHistory {
public:
    // Older steps beyond this many are forgotten.
    static constexpr int kLimit = 50;

    // A step with nothing in it (no record, no rename) is not kept.
    void push(UndoStep step);
    // The newest step, taken out of the history; none when it is empty.
    std::optional<UndoStep> takeLast();
    bool isEmpty() const { return m_steps.isEmpty(); }
    int size() const { return int(m_steps.size()); }
    // The trash records restored another way (the snack bar's Undo): steps are kept without
    // them, and a step left with none is dropped.
    void forgetTrashRecords(const QList<qint64> &ids);

private:
    QList<UndoStep> m_steps;
};

}  // namespace velomere
