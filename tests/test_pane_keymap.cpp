// The keys of a pane's listing: which action a key with its modifiers stands for in the pane's
// state (a current row, a selection, a name being typed, no phone, the side for Tab).
#include <QtTest>

#include "features/browser/pane_keymap.h"

using namespace velomere;
using Action = PaneKeymap::Action;

// QTest stores a column's value in a QVariant and checks it by metatype, so the flag type is
// declared here for addColumn and QFETCH to carry it.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// "current", "selected", "finding", "noPhone", "phone" (the phone pane) in any order.
PaneKeymap::State stateOf(const QString &words) {
    // Skipping empty parts turns "" into an empty list, which leaves both row flags false and the
    // selection at zero: an empty folder on the computer side. Words are matched whole, so
    // "noPhone" does not count as "phone", and a misspelt word is silently ignored.
    const QStringList parts = words.split(' ', Qt::SkipEmptyParts);
    PaneKeymap::State state;
    state.hasCurrent = parts.contains("current");
    // The selection is independent of the current row: "selected" alone gives two selected rows
    // with hasCurrent false, and some rows below rely on that.
    state.selectedCount = parts.contains("selected") ? 2 : 0;
    state.finding = parts.contains("finding");
    state.noPhone = parts.contains("noPhone");
    // A pane without its phone is still the phone pane, so "noPhone" sets the side too; the
    // Shift+Tab row for that state depends on it.
    state.deviceSide = parts.contains("phone") || state.noPhone;
    return state;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data runs first and fills the table,
// then the slot of the same name runs once per row. The mapping is called directly with plain
// values, so no window or key event is involved.
class TestPaneKeymap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actionFor_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state");
        QTest::addColumn<Action>("action");
        // Default-constructed flags hold no modifier. These named constants have the column's
        // exact type; a bare Qt::ControlModifier is the single-flag enum, which the table would
        // reject as a type mismatch.
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers alt = Qt::AltModifier;
        const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        // The cursor and the folder.
        QTest::newRow("Up") << int(Qt::Key_Up) << none << ""
                            << "current" << PaneKeymap::CursorUp;
        // Differs from the row before only in Alt, so the modifier alone turns a cursor step into
        // leaving the folder.
        QTest::newRow("Alt+Up goes up a folder") << int(Qt::Key_Up) << alt << ""
                                                 << "current" << PaneKeymap::FolderUp;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << ""
                                   << "" << PaneKeymap::FolderUp;
        QTest::newRow("End") << int(Qt::Key_End) << none << ""
                             << "" << PaneKeymap::Last;
        // Qt has two codes for this key, Key_Return on the main block and Key_Enter on the keypad;
        // this row and the next use one each.
        QTest::newRow("Enter opens the current row") << int(Qt::Key_Return) << none << ""
                                                     << "current" << PaneKeymap::Open;
        QTest::newRow("Enter on an empty folder is taken, does nothing")
            << int(Qt::Key_Enter) << none << ""
            << "" << PaneKeymap::Nothing;
        // Selecting, and Space while a name is typed.
        QTest::newRow("Space toggles") << int(Qt::Key_Space) << none << " "
                                       << "current" << PaneKeymap::ToggleCurrent;
        // Key, modifiers and text equal those of the row above; only the finding flag turns the
        // toggle into one more character of the name.
        QTest::newRow("Space inside a typed name") << int(Qt::Key_Space) << none << " "
                                                   << "current finding" << PaneKeymap::TypeToFind;
        QTest::newRow("Insert toggles and moves on") << int(Qt::Key_Insert) << none << ""
                                                     << "current" << PaneKeymap::ToggleAndNext;
        QTest::newRow("a letter finds") << int(Qt::Key_B) << none << "b"
                                        << "current" << PaneKeymap::TypeToFind;
        // Alt+B still carries the text "b", so printable text alone must not start a search.
        QTest::newRow("Alt+letter is the window's") << int(Qt::Key_B) << alt << "b"
                                                    << "current" << PaneKeymap::NotOurs;
        QTest::newRow("Esc clears a selection") << int(Qt::Key_Escape) << none << ""
                                                << "current selected" << PaneKeymap::Deselect;
        // NotOurs leaves the key to the window, unlike Nothing, which takes it and has no effect.
        QTest::newRow("Esc without one is the window's") << int(Qt::Key_Escape) << none << ""
                                                         << "current" << PaneKeymap::NotOurs;
        // Copy and move by key: the selection or the current row; F5 on nothing refreshes.
        QTest::newRow("F5 copies the current row") << int(Qt::Key_F5) << none << ""
                                                   << "current" << PaneKeymap::Copy;
        // Here no row is current, so the selection must be enough by itself.
        QTest::newRow("F5 copies the selection") << int(Qt::Key_F5) << none << ""
                                                 << "selected" << PaneKeymap::Copy;
        QTest::newRow("F5 on nothing refreshes") << int(Qt::Key_F5) << none << ""
                                                 << "" << PaneKeymap::Refresh;
        QTest::newRow("F6 moves") << int(Qt::Key_F6) << none << ""
                                  << "current" << PaneKeymap::Move;
        QTest::newRow("F6 on nothing does nothing") << int(Qt::Key_F6) << none << ""
                                                    << "" << PaneKeymap::Nothing;
        // With two rows selected as well as a current one, Shift still decides for renaming over
        // moving.
        QTest::newRow("Shift+F6 renames") << int(Qt::Key_F6) << shift << ""
                                          << "current selected" << PaneKeymap::Rename;
        QTest::newRow("F2 renames") << int(Qt::Key_F2) << none << ""
                                    << "current" << PaneKeymap::Rename;
        QTest::newRow("Delete the selection") << int(Qt::Key_Delete) << none << ""
                                              << "selected" << PaneKeymap::Delete;
        QTest::newRow("Delete on nothing") << int(Qt::Key_Delete) << none << ""
                                           << "" << PaneKeymap::Nothing;
        QTest::newRow("Shift+F10 opens the menu") << int(Qt::Key_F10) << shift << ""
                                                  << "current" << PaneKeymap::Menu;
        QTest::newRow("F10 is the window's") << int(Qt::Key_F10) << none << ""
                                             << "current" << PaneKeymap::NotOurs;
        // With Ctrl.
        QTest::newRow("Ctrl+F filters") << int(Qt::Key_F) << ctrl << ""
                                        << "current" << PaneKeymap::Filter;
        // Shift has to be looked at along with Ctrl, or this would end as Filter.
        QTest::newRow("Ctrl+Shift+F searches") << int(Qt::Key_F) << ctrlShift << ""
                                               << "current" << PaneKeymap::Search;
        // Ctrl with a letter delivers a control character as text: X is the 24th letter, hence
        // 0x18. The text is not empty, yet it must not be taken for a typed name.
        QTest::newRow("Ctrl+X cuts the current row") << int(Qt::Key_X) << ctrl << "\x18"
                                                     << "current" << PaneKeymap::ClipboardCut;
        QTest::newRow("Ctrl+C on nothing") << int(Qt::Key_C) << ctrl << "\x03"
                                           << "" << PaneKeymap::Nothing;
        // Pasting needs a folder but no row, so unlike copying it works with neither a current row
        // nor a selection.
        QTest::newRow("Ctrl+V pastes into an empty folder") << int(Qt::Key_V) << ctrl << "\x16"
                                                            << "" << PaneKeymap::Paste;
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << "\x1a"
                                << "" << PaneKeymap::Undo;
        QTest::newRow("Ctrl+H") << int(Qt::Key_H) << ctrl << ""
                                << "" << PaneKeymap::ToggleHidden;
        // The added Alt takes the combination away from the pane even though a row is current.
        QTest::newRow("Ctrl+Alt+A is the window's") << int(Qt::Key_A) << (ctrl | alt) << ""
                                                    << "current" << PaneKeymap::NotOurs;
        // A Ctrl combination the pane has no use for is passed on, although its text is not empty.
        QTest::newRow("Ctrl+Q is the window's") << int(Qt::Key_Q) << ctrl << "\x11"
                                                << "current" << PaneKeymap::NotOurs;
        // Tab: each pane is one stop; the far side walks on to the window's next control.
        QTest::newRow("Tab from the computer pane") << int(Qt::Key_Tab) << none << ""
                                                    << "current" << PaneKeymap::OtherPane;
        QTest::newRow("Tab from the phone pane") << int(Qt::Key_Tab) << none << ""
                                                 << "current phone" << PaneKeymap::NotOurs;
        // Qt reports Shift+Tab as Key_Backtab with Shift still set, not as Key_Tab.
        QTest::newRow("Shift+Tab from the phone pane") << int(Qt::Key_Backtab) << shift << ""
                                                       << "phone" << PaneKeymap::OtherPane;
        QTest::newRow("Shift+Tab from the computer pane") << int(Qt::Key_Backtab) << shift << ""
                                                          << "current" << PaneKeymap::NotOurs;
        // Without a phone only help and Tab are left.
        QTest::newRow("no phone: F1") << int(Qt::Key_F1) << none << ""
                                      << "noPhone" << PaneKeymap::Shortcuts;
        QTest::newRow("no phone: Shift+Tab") << int(Qt::Key_Backtab) << shift << ""
                                             << "noPhone" << PaneKeymap::OtherPane;
        // In the computer pane the same key with nothing to copy refreshes; the missing phone
        // overrides that.
        QTest::newRow("no phone: F5") << int(Qt::Key_F5) << none << ""
                                      << "noPhone" << PaneKeymap::NotOurs;
        QTest::newRow("no phone: a letter") << int(Qt::Key_B) << none << "b"
                                            << "noPhone" << PaneKeymap::NotOurs;
    }
    // QFETCH looks columns up by variable name and type, so both must match the addColumn calls.
    void actionFor() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        QFETCH(QString, state);
        QFETCH(Action, action);
        QCOMPARE(PaneKeymap::actionFor(key, modifiers, text, stateOf(state)), action);
    }

    // Rows dropped on the other pane move with Shift held, whatever else is held; else they
    // are copied.
    void dropMoves_data() {
        // The modifiers travel as a plain int here, the form in which dropMoves is given them,
        // hence the casts in each row.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("moves");
        QTest::newRow("none") << int(Qt::NoModifier) << false;
        QTest::newRow("Shift") << int(Qt::ShiftModifier) << true;
        // Shift wins over Ctrl when both are held, so the test is for the Shift bit and not for
        // equality.
        QTest::newRow("Shift+Ctrl") << int(Qt::ShiftModifier | Qt::ControlModifier) << true;
        QTest::newRow("Ctrl") << int(Qt::ControlModifier) << false;
        QTest::newRow("Alt+Meta") << int(Qt::AltModifier | Qt::MetaModifier) << false;
    }
    void dropMoves() {
        QFETCH(int, modifiers);
        QFETCH(bool, moves);
        QCOMPARE(PaneKeymap::dropMoves(modifiers), moves);
    }
};

// The guiless main creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPaneKeymap)
#include "test_pane_keymap.moc"
