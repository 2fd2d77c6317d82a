// The keys of a pane's listing, in the two-pane file manager's manner: which action a key with
// its modifiers stands for in the pane's present state (`actionFor`, a pure rule), and the
// carrying out of every action that needs no part of the window (the cursor, the selection,
// opening, copies and moves by F5 and F6, the trash, the clipboard, Ctrl+Z). What needs the
// window (a prompt, a popup, the other pane's focus) is answered to the pane, which does it.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace velomere {

class BrowserViewModel;
class PaneController;

class PaneKeymap : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")

public:
    enum Action {
        NotOurs,  // the key goes on to the window
        Nothing,  // ours, but there is nothing to act on (Enter without a current row)
        CursorUp,
        CursorDown,
        PageUp,
        PageDown,
        First,
        Last,
        FolderUp,
        Open,           // the current row: a folder is entered, a file opened in its app
        ToggleCurrent,  // Space
        ToggleAndNext,  // Insert
        TypeToFind,     // a printable key, or Space while a name is being typed
        Copy,           // F5 on the selection or the current row
        Move,           // F6
        Refresh,        // F5 on nothing, Ctrl+R
        Delete,
        SelectAll,
        Deselect,
        ToggleHidden,
        ClipboardCopy,
        ClipboardCut,
        Paste,
        Undo,
        // Done by the pane, which has the window's parts.
        OtherPane,
        Shortcuts,
        Preview,
        Rename,
        NewFolder,
        Menu,
        Filter,
        Search,
    };
    Q_ENUM(Action)

    // What the rule looks at besides the key.
    struct State {
        bool deviceSide = false;
        // The phone pane without a phone: only help and Tab are left.
        bool noPhone = false;
        // A name is being typed to find a row: Space belongs to it.
        bool finding = false;
        bool hasCurrent = false;
        int selectedCount = 0;
    };
    static Action actionFor(int key, Qt::KeyboardModifiers modifiers, const QString &text,
                            const State &state);

    struct Deps {
        PaneController *pane = nullptr;
        BrowserViewModel *browser = nullptr;
        bool deviceSide = false;
        // Whether a phone is there to copy to or from.
        std::function<bool()> phonePresent;
    };
    explicit PaneKeymap(Deps deps, QObject *parent = nullptr);

    // A key of the listing: carries out what it can and answers the action (an Action), which
    // the pane finishes where it is one of the window's. `pageRows` is how many rows a page
    // key moves.
    Q_INVOKABLE int press(int key, int modifiers, const QString &text, int pageRows);
    // Copy (or move) by key: the selection, else the current row, to the other pane's folder;
    // with neither, F5 refreshes. While a transfer runs it waits its turn like any request.
    Q_INVOKABLE void transferByKey(bool move);
    // What the keys act on: the selection, else the current row.
    Q_INVOKABLE QStringList keyTargets() const;
    // Whether rows dragged to the other pane move rather than copy at a drop with `modifiers`:
    // Shift held moves.
    Q_INVOKABLE static bool dropMoves(int modifiers);
    // The hidden-files choice, one for both panes.
    Q_INVOKABLE void setShowHiddenBoth(bool show);

Q_SIGNALS:
    // A key that could not act, in the user's words ("Connect a phone first"); the snack bar.
    void refused(const QString &text);

private:
    State state() const;
    void moveCurrent(int row);

    Deps m_deps;
};

}  // namespace velomere
