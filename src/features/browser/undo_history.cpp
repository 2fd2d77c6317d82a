/*
 * Keeps a bounded stack of steps that can be undone and words the message for each. push refuses
 * steps that are empty or badly paired, so undoneText can read the first entry of a step taken
 * from the history. Undoing itself is left to whoever calls takeLast.
 */
#include "features/browser/undo_history.h"

#include "data/fs/host_path.h"

namespace velomere {

QString UndoStep::undoneText() const {
    if (kind == Kind::Trash)
        return trashIds.size() == 1
                   ? QStringLiteral("Restored 1 item from the trash")
                   : QStringLiteral("Restored %1 items from the trash").arg(trashIds.size());
    if (kind == Kind::Move) {
        // Where they go back to: the folder of the first, by the rules of its side.
        const PathRules rules = deviceSide ? hostRules() : PathRules::Posix;
        // deviceSide says where the items are now, and they go back to the other side, so the
        // rules are the reverse of those for a rename below.
        const QString folder = paths::baseName(movedFrom.value(0), rules);
        return moved.size() == 1
                   ? QStringLiteral("Moving %1 back to %2").arg(moved.first().name, folder)
                   : QStringLiteral("Moving %1 items back to %2").arg(moved.size()).arg(folder);
    }
    if (paths.size() == 1) {
        const QString now =
            paths::baseName(paths.first(), deviceSide ? PathRules::Posix : hostRules());
        return QStringLiteral("Renamed %1 back to %2").arg(now, oldNames.value(0));
    }
    return QStringLiteral("Renamed %1 items back").arg(paths.size());
}

void UndoHistory::push(UndoStep step) {
    const bool empty = step.kind == UndoStep::Kind::Trash  ? step.trashIds.isEmpty()
                       : step.kind == UndoStep::Kind::Move ? step.moved.isEmpty()
                                                           : step.paths.isEmpty();
    // The lists are matched by index, so unequal lengths would give items the wrong old name or
    // folder.
    if (empty || step.paths.size() != step.oldNames.size() ||
        step.moved.size() != step.movedFrom.size())
        return;
    m_steps.append(std::move(step));
    while (m_steps.size() > kLimit) m_steps.removeFirst();
}

std::optional<UndoStep> UndoHistory::takeLast() {
    if (m_steps.isEmpty()) return std::nullopt;
    return m_steps.takeLast();
}

void UndoHistory::forgetTrashRecords(const QList<qint64> &ids) {
    for (UndoStep &step : m_steps)
        step.trashIds.removeIf([&](qint64 id) { return ids.contains(id); });
    // Rename and Move steps have no trash records either; testing the kind keeps them from being
    // dropped here.
    m_steps.removeIf([](const UndoStep &step) {
        return step.kind == UndoStep::Kind::Trash && step.trashIds.isEmpty();
    });
}

}  // namespace velomere
