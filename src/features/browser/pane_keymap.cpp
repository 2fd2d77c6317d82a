/*
 * Turns a key press in a pane's listing into an action and carries it out when the pane or the
 * browser can do it without the window. A press first takes a fresh snapshot of the pane, then a
 * rule without side effects picks the action from key, modifiers, text and snapshot, and a switch
 * runs it. The action is returned either way, so the caller can finish those that need a prompt or
 * a focus change. Cursor moves share one clamping helper, and deletes, clipboard copies and
 * transfers share one choice of targets.
 */
#include "features/browser/pane_keymap.h"

#include <algorithm>

#include "features/browser/browser_view_model.h"
#include "features/browser/pane_controller.h"

namespace velomere {

namespace {

// Tab from the computer pane and Shift+Tab from the phone pane go straight to the other pane;
// the other two walk on to the window's next control.
PaneKeymap::Action tabAction(int key, Qt::KeyboardModifiers modifiers, bool deviceSide) {
    // Shift+Tab usually arrives from Qt as Key_Backtab, so anything but a plain Tab counts as
    // backward.
    const bool forward = key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
    // In the computer pane, Tab gives true against false, which differ, so focus goes to the other
    // pane; in the phone pane the same Tab gives true against true and is left to the window.
    return forward == deviceSide ? PaneKeymap::NotOurs : PaneKeymap::OtherPane;
}

}  // namespace

// Order decides here: the no-phone case comes first, then keys with a fixed meaning, then Ctrl
// letters, and typed text last, so a letter starts a search only when nothing earlier claimed it.
PaneKeymap::Action PaneKeymap::actionFor(int key, Qt::KeyboardModifiers modifiers,
                                         const QString &text, const State &state) {
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool targets = state.hasCurrent || state.selectedCount > 0;
    // Nothing rather than NotOurs keeps the key with the pane, so Enter in an empty listing does
    // not go on to the window.
    const auto onCurrent = [&](Action action) { return state.hasCurrent ? action : Nothing; };
    const auto onTargets = [&](Action action) { return targets ? action : Nothing; };
    if (state.noPhone) {
        if (key == Qt::Key_F1) return Shortcuts;
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            return tabAction(key, modifiers, state.deviceSide);
        return NotOurs;
    }
    // Modifiers matter in this switch only where a case tests them: Ctrl+Home acts like Home,
    // while Alt+Up leaves the folder.
    switch (key) {
        case Qt::Key_Up:
            return alt ? FolderUp : CursorUp;
        case Qt::Key_Down:
            return CursorDown;
        case Qt::Key_PageUp:
            return PageUp;
        case Qt::Key_PageDown:
            return PageDown;
        case Qt::Key_Home:
            return First;
        case Qt::Key_End:
            return Last;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return onCurrent(Open);
        case Qt::Key_F3:
            return Preview;
        case Qt::Key_Backspace:
            return FolderUp;
        case Qt::Key_Space:
            // A space inside a name being typed belongs to the name.
            return state.finding ? TypeToFind : onCurrent(ToggleCurrent);
        case Qt::Key_Insert:
            return onCurrent(ToggleAndNext);
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return tabAction(key, modifiers, state.deviceSide);
        case Qt::Key_F1:
            return Shortcuts;
        case Qt::Key_F2:
            return onCurrent(Rename);
        case Qt::Key_F5:
            return targets ? Copy : Refresh;
        case Qt::Key_F6:
            return shift ? onCurrent(Rename) : onTargets(Move);
        case Qt::Key_F7:
            return NewFolder;
        case Qt::Key_Delete:
            return onTargets(Delete);
        case Qt::Key_Menu:
            return onCurrent(Menu);
        case Qt::Key_F10:
            return shift && state.hasCurrent ? Menu : NotOurs;
        case Qt::Key_Escape:
            // Without a selection to clear, Escape stays free for the window.
            return state.selectedCount > 0 ? Deselect : NotOurs;
        default:
            break;
    }
    // With Ctrl and no Alt the choice ends in this block, so an unlisted letter never reaches
    // type-to-find. Ctrl+Alt skips both this block and the text test below and ends as NotOurs.
    if (ctrl && !alt) {
        switch (key) {
            case Qt::Key_A:
                return SelectAll;
            case Qt::Key_R:
                return Refresh;
            case Qt::Key_F:
                return shift ? Search : Filter;
            case Qt::Key_H:
                return ToggleHidden;
            case Qt::Key_C:
                return onTargets(ClipboardCopy);
            case Qt::Key_X:
                return onTargets(ClipboardCut);
            case Qt::Key_V:
                return Paste;
            case Qt::Key_Z:
                return Undo;
            default:
                return NotOurs;
        }
    }
    // Codes up to 32 are control characters and the space, which the switch above has already
    // dealt with; the empty test must come first because front() needs a character.
    if (!alt && !text.isEmpty() && text.front().unicode() > 32) return TypeToFind;
    return NotOurs;
}

PaneKeymap::PaneKeymap(Deps deps, QObject *parent) : QObject(parent), m_deps(std::move(deps)) {}

PaneKeymap::State PaneKeymap::state() const {
    State state;
    state.deviceSide = m_deps.deviceSide;
    // A missing phonePresent callback counts as a phone being there, and the computer pane never
    // enters this state.
    state.noPhone = m_deps.deviceSide && m_deps.phonePresent && !m_deps.phonePresent();
    state.finding = m_deps.pane->isFinding();
    state.hasCurrent = !m_deps.pane->currentPath().isEmpty();
    state.selectedCount = m_deps.pane->selectedCount();
    return state;
}

// Rows past either end stop at the end: with 10 rows, row 3 minus a page of 8 gives -5 and lands
// on 0, and plus 8 gives 11 and lands on 9. An empty listing is left alone, since std::clamp needs
// its upper bound not below the lower.
void PaneKeymap::moveCurrent(int row) {
    const int count = m_deps.pane->shownCount();
    if (count > 0) m_deps.pane->setCurrentRow(std::clamp(row, 0, count - 1));
}

QStringList PaneKeymap::keyTargets() const {
    if (m_deps.pane->selectedCount() > 0) return m_deps.browser->selectedPaths(m_deps.deviceSide);
    const QString path = m_deps.pane->currentPath();
    return path.isEmpty() ? QStringList() : QStringList{path};
}

void PaneKeymap::transferByKey(bool move) {
    const QStringList paths = keyTargets();
    // Tested before the phone, so a copy with no targets reloads even when no phone is connected;
    // a move with no targets does nothing.
    if (paths.isEmpty()) {
        if (!move) m_deps.pane->reload();
        return;
    }
    // Applies from either pane, as one end of the transfer is the phone.
    if (m_deps.phonePresent && !m_deps.phonePresent()) {
        Q_EMIT refused(QStringLiteral("Connect a phone first"));
        return;
    }
    m_deps.browser->transferPaths(m_deps.deviceSide, paths, move);
}

bool PaneKeymap::dropMoves(int modifiers) {
    return Qt::KeyboardModifiers(modifiers).testFlag(Qt::ShiftModifier);
}

void PaneKeymap::setShowHiddenBoth(bool show) {
    m_deps.browser->setShowHidden(show);
}

int PaneKeymap::press(int key, int modifiers, const QString &text, int pageRows) {
    PaneController *pane = m_deps.pane;
    BrowserViewModel *browser = m_deps.browser;
    const bool side = m_deps.deviceSide;
    const Action action = actionFor(key, Qt::KeyboardModifiers(modifiers), text, state());
    // Read before the action runs, so the moves below count from the row the key was pressed on.
    // With no current row it is -1, and a step down lands on row 0.
    const int row = pane->currentRow();
    // A page key moves at least one row, even if the view reports a height of zero rows.
    const int page = std::max(1, pageRows);
    switch (action) {
        case CursorUp:
            moveCurrent(row - 1);
            break;
        case CursorDown:
            moveCurrent(row + 1);
            break;
        case PageUp:
            moveCurrent(row - page);
            break;
        case PageDown:
            moveCurrent(row + page);
            break;
        case First:
            moveCurrent(0);
            break;
        case Last:
            moveCurrent(pane->shownCount() - 1);
            break;
        case FolderUp:
            pane->up();
            break;
        case Open:
            if (pane->currentIsDir())
                pane->open(pane->currentPath());
            else
                browser->openItem(side, pane->currentPath());
            break;
        case ToggleCurrent:
            pane->toggle(pane->currentPath());
            break;
        case ToggleAndNext:
            pane->toggle(pane->currentPath());
            // On the last row the clamp keeps the cursor where it is.
            moveCurrent(row + 1);
            break;
        case TypeToFind:
            // Space is passed as a literal because the rule recognises it by its key, not by its
            // text.
            pane->typeToFind(key == Qt::Key_Space ? QStringLiteral(" ") : text);
            break;
        case Copy:
        case Move:
            transferByKey(action == Move);
            break;
        case Refresh:
            pane->reload();
            break;
        case Delete:
            browser->deleteToTrash(side, keyTargets());
            break;
        case SelectAll:
            pane->selectEverything();
            break;
        case Deselect:
            pane->deselectAll();
            break;
        case ToggleHidden:
            setShowHiddenBoth(!pane->showHidden());
            break;
        case ClipboardCopy:
        case ClipboardCut:
            browser->copyToClipboard(side, keyTargets(), action == ClipboardCut);
            break;
        case Paste:
            browser->paste(side);
            break;
        case Undo:
            browser->undo();
            break;
        // Reached by NotOurs, Nothing and the actions left to the window; the returned value tells
        // the caller which.
        default:
            break;
    }
    return action;
}

}  // namespace velomere
