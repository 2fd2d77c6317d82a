// What a window test reads of a pane: the names it shows, its current row and selection, and
// which pane list holds the keyboard focus.
#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include "features/browser/pane_controller.h"

namespace velomere::test {

inline QStringList shownNames(PaneController *pane) {
    QStringList names;
    for (int row = 0; row < pane->entriesModel()->count(); ++row)
        names << pane->entriesModel()->at(row).name;
    return names;
}

inline QString currentName(PaneController *pane) {
    const int row = pane->currentRow();
    return row >= 0 ? pane->entriesModel()->at(row).name : QString();
}

// The selected entries' names, in listing order.
inline QStringList selectedNames(PaneController *pane) {
    QStringList names;
    for (const FileEntry &entry : pane->state().selectedEntries()) names << entry.name;
    return names;
}

// The pane list that holds the keyboard focus (itself or through its current row).
inline QString activeFocusName(QQuickWindow *window) {
    for (QQuickItem *item = window->activeFocusItem(); item; item = item->parentItem())
        if (item->objectName().endsWith("List")) return item->objectName();
    return QString();
}

}  // namespace velomere::test
