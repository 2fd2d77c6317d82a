// The settings, trash and duplicate finder pages opened offscreen by name, as the browser's
// actions open them, showing what a user reads first.
#include <QtTest>

#include "data/adb/adb_service.h"
#include "features/trash/trash_controller.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::UiHarness;
using velomere::test::waitUntil;

namespace {

// Makes a small piece of QML inside the window (a shared component with what a test needs
// around it), the way the pages hold them.
QQuickItem *placeInWindow(UiHarness &ui, const QByteArray &qml) {
    // The component may go out of scope on return because the object it creates doesn't depend on
    // it to stay alive. Creation must be finished before then, though, so completeCreate() is
    // called here and not left to the caller.
    QQmlComponent component(ui.engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/Velomere/TestFixture.qml")));
    // Creation is split in two so the item gets its place in the window before its completion
    // handlers run. Created in one step, it would complete with no window around it.
    QObject *object = component.beginCreate(ui.engine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    // The cast gives null both when the QML fails to compile and when its root isn't an Item. In
    // the second case an object does exist, so it is deleted; deleting null in the first case does
    // nothing.
    if (!item) {
        qWarning() << component.errorString();
        delete object;
        return nullptr;
    }
    // The visual parent puts the item in the scene. The QObject parent set next is about
    // ownership: the window deletes the item, so callers keep a plain pointer and must not delete
    // it.
    item->setParentItem(ui.window->contentItem());
    item->setParent(ui.window);
    component.completeCreate();
    return item;
}

// The keys go to the window, which passes them to whatever item has active focus. Callers
// therefore wait for the field's focus first, or the text would land elsewhere.
void typeInto(QWindow *window, const QByteArray &text) {
    for (const char c : text) QTest::keyClick(window, c);
}

// Searches breadth first through visual children, the root included, so the match nearest the root
// wins. It follows childItems() and not QObject children, which is how it reaches popup contents
// when started from the window's content item. Hidden items match too, so a result doesn't prove
// that anything is on screen.
QQuickItem *childNamed(QQuickItem *root, const QString &name) {
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == name) return item;
        pending += item->childItems();
    }
    return nullptr;
}

// A prompt for a new folder's name, placed in the window and opened: the item that holds it
// (its `answer` is "none" until OK gives the name) and the prompt's field once it has the keys.
struct OpenPrompt {
    // Null when the QML could not be created; the field below then stays null as well.
    QQuickItem *holder = nullptr;
    // Can be set without having focus if the wait ran out, so callers check both the pointer and
    // hasActiveFocus().
    QQuickItem *field = nullptr;
};
// QVERIFY can't be used here because it returns without a value on failure. The outcome of the
// wait is dropped instead, and each caller verifies the field itself.
OpenPrompt openNewFolderPrompt(UiHarness &ui) {
    OpenPrompt prompt;
    prompt.holder = placeInWindow(ui, R"(
        import QtQuick
        import Velomere
        Item {
            property string answer: "none"
            function ask() { prompt.ask("New folder", "", function(t) { answer = t }) }
            TextPrompt { id: prompt }
        })");
    if (!prompt.holder) return prompt;
    QMetaObject::invokeMethod(prompt.holder, "ask");
    waitUntil([&] {
        // Looked up afresh on each poll, since the field may not exist until the prompt has
        // opened.
        prompt.field = childNamed(ui.window->contentItem(), "promptField");
        return prompt.field && prompt.field->hasActiveFocus();
    });
    return prompt;
}

}  // namespace

class TestUiPagesG1 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a page name with texts that must appear as whole strings. "Trash is empty"
    // alone would not satisfy "Trash", because the lookup compares complete list entries and not
    // parts of them.
    void pageOpensWithItsTitle_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("settings") << "settings"
                                  << QStringList{
                                         "Settings",     "Devices",    "Theme",
                                         "Accent color", "Appearance", "System",
                                         "ADB binary",   "Save path",  "Download Platform Tools"};
        // Expects a trash with nothing in it. Qt Test runs slots in the order they are declared,
        // and the ones that put files in the trash come after this one; keep that order when
        // adding tests.
        QTest::newRow("trash") << "trash" << QStringList{"Trash", "Trash is empty"};
        QTest::newRow("duplicates") << "duplicates" << QStringList{"Duplicate files"};
    }
    void pageOpensWithItsTitle() {
        QFETCH(QString, page);
        QFETCH(QStringList, texts);
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        ui.openPage(page);
        // Each text gets its own wait, so content that arrives late is accepted in any order, and
        // a failure names the missing text along with what was visible instead.
        for (const QString &text : texts)
            QVERIFY2(test::waitUntil([&] { return ui.visibleTexts().contains(text); }),
                     qPrintable(text + " not in " + ui.visibleTexts().join(" | ")));
    }

    // Esc and Alt+Left leave a page as its back arrow does; Esc in an open prompt on the page
    // closes only the prompt.
    void keysLeaveAPage_data() {
        // The enums travel as plain ints and are cast back where the key is sent. The type given
        // to QFETCH must match the column's type exactly.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier);
    }
    void keysLeaveAPage() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        ui.openPage("trash");
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("Trash is empty"); }));
        const OpenPrompt prompt = openNewFolderPrompt(ui);
        QQuickItem *field = prompt.field;
        QVERIFY(field && field->hasActiveFocus());
        QQuickItem *stack = ui.item("pageStack");
        QVERIFY(stack);
        // Depth 2 is the starting page with the trash page on top of it.
        QCOMPARE(stack->property("depth").toInt(), 2);
        QTest::keyClick(ui.window, Qt::Key_Escape);
        // The prompt must be gone before the next key is sent; otherwise that key could reach the
        // prompt instead of the page.
        QVERIFY(waitUntil([&] { return !field->isVisible(); }));
        // Checked again after the prompt has closed: one Escape must not both close the prompt and
        // leave the page.
        QCOMPARE(stack->property("depth").toInt(), 2);

        QTest::keyClick(ui.window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(waitUntil([&] { return stack->property("depth").toInt() == 1; }));
        // Polled apart from the depth, because a stack can lower its depth as soon as the page is
        // popped while the page is still animating out.
        QVERIFY(waitUntil([&] { return !ui.visibleTexts().contains("Trash is empty"); }));
    }

    // The trash page ticks several items by their checkboxes and restores them at once; its
    // rows show the picture of an image, when each was deleted and its size.
    void trashRestoresSeveralAtOnce() {
        // Declared before the harness so that it is destroyed after it: the folder still exists
        // for as long as the application objects do.
        QTemporaryDir files;
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        // Later counts are compared with this number and not with zero, so the test holds whatever
        // the trash already contains.
        const int before = ui.registry->trash()->count();  // what earlier tests left there
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            const QString path = files.filePath(name);
            QVERIFY(test::writeFile(path, "12345"));
            // The 5 is the length of "12345" written above, and it is what the row later shows as
            // "5 B".
            const FileEntry entry{path, name, false, FileLocation::Computer, 5, std::nullopt};
            QVERIFY(test::await(ui.registry->trash()->trash(entry)));
        }
        ui.window->resize(900, 600);
        ui.openPage("trash");
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("b.txt"); }));
        // The pattern fixes the start and the size but leaves the deletion time open, as that
        // varies from run to run. It is tested once without waiting, relying on the rows being
        // filled in when b.txt became visible.
        QVERIFY(!ui.visibleTexts()
                     .filter(QRegularExpression("^Deleted .* \u00b7 5 B \u00b7 "))
                     .isEmpty());
        ui.window->requestActivate();
        QQuickItem *stack = ui.item("pageStack");
        QVERIFY(stack);
        // Click points are computed from item positions, so the page must have finished sliding
        // in; a point taken during the transition would miss its checkbox.
        QVERIFY(
            waitUntil([&] { return ui.window->isExposed() && !stack->property("busy").toBool(); }));
        // Skipping the middle file shows that the restore follows the ticks, and neither a
        // continuous range nor the whole list.
        for (const char *name : {"a.txt", "c.txt"}) {
            const QList<QQuickItem *> rows = ui.itemsWith("headline", QString(name));
            // Exactly one row may carry the name; a leftover with the same name would make it
            // unclear which one is ticked.
            QCOMPARE(rows.size(), 1);
            QQuickItem *box = nullptr;
            QList<QQuickItem *> pending{rows[0]};
            while (!pending.isEmpty() && !box) {
                QQuickItem *item = pending.takeFirst();
                // The checkbox is found by its class. inherits() also accepts types derived from
                // it in QML, which a comparison of exact class names would not.
                if (item->inherits("QQuickCheckBox")) box = item;
                pending += item->childItems();
            }
            QVERIFY(box);
            QTest::mouseClick(ui.window, Qt::LeftButton, {},
                              box->mapToScene({box->width() / 2, box->height() / 2}).toPoint());
        }
        QList<QQuickItem *> restore;
        // The label carries the number of ticked items, so waiting for "Restore 2" also proves
        // that both clicks registered. A button and the label inside it can both have this text;
        // keeping items with a clicked() signal leaves the button. The search is repeated on each
        // poll so the pointer is current.
        QVERIFY(waitUntil([&] {
            restore = ui.itemsWith("text", "Restore 2");
            restore.removeIf([](QQuickItem *item) {
                return item->metaObject()->indexOfSignal("clicked()") < 0;
            });
            return restore.size() == 1;
        }));
        QTest::mouseClick(
            ui.window, Qt::LeftButton, {},
            restore[0]->mapToScene({restore[0]->width() / 2, restore[0]->height() / 2}).toPoint());
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("Restored 2 items"); }));
        QVERIFY(QFileInfo::exists(files.filePath("a.txt")));
        QVERIFY(QFileInfo::exists(files.filePath("c.txt")));
        QVERIFY(!QFileInfo::exists(files.filePath("b.txt")));
        // Three went in and two came out: with 0 before, 0 + 3 - 2 leaves 1, the unticked b.txt.
        QCOMPARE(ui.registry->trash()->count(), before + 1);
    }

    // A dialog closed gives the keys back to the control that had them before it opened.
    void aClosedDialogGivesTheKeysBack() {
        QTemporaryDir files;
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        const QString path = files.filePath("a.txt");
        QVERIFY(test::writeFile(path, "a"));
        QVERIFY(test::await(ui.registry->trash()->trash(
            FileEntry{path, "a.txt", false, FileLocation::Computer, 1, std::nullopt})));
        // Taken after the file is in the trash, so it includes it, and the final comparison would
        // notice if it were removed.
        const int trashed = ui.registry->trash()->count();
        ui.openPage("trash");
        QList<QQuickItem *> empty;
        QVERIFY(waitUntil([&] {
            empty = ui.itemsWith("text", "Empty");
            // The label inside the button can match the text as well, so non-buttons are dropped
            // before the count is tested.
            empty.removeIf(
                [](QQuickItem *item) { return !item->inherits("QQuickAbstractButton"); });
            return empty.size() == 1;
        }));
        ui.window->requestActivate();
        // Focus checks need an active window: activeFocusItem() doesn't settle on a control
        // otherwise.
        QVERIFY(waitUntil([&] { return ui.window->isActive(); }));
        empty[0]->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.window, Qt::Key_Return);  // Enter presses the focused button
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("Empty trash?"); }));
        // Proves the dialog really took the focus. Without this, the last focus check would pass
        // even if the button had never lost it.
        QVERIFY(ui.window->activeFocusItem() != empty[0]);
        QTest::keyClick(ui.window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !ui.visibleTexts().contains("Empty trash?"); }));
        // Waited for separately from the text, since focus may return at a different moment from
        // the dialog's disappearance.
        QVERIFY(waitUntil([&] { return ui.window->activeFocusItem() == empty[0]; }));
        QCOMPARE(ui.registry->trash()->count(), trashed);  // Escape emptied nothing
    }

    // A click on the snack bar's action leaves the keys in the list they were in: the bar goes
    // away at once and would otherwise take them with it.
    void theSnackBarsActionLeavesTheKeysInPlace() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        ui.window->requestActivate();
        QQuickItem *list = ui.item("computerList");
        QVERIFY(list);
        const auto keysInList = [&] {
            QQuickItem *focused = ui.window->activeFocusItem();
            // isAncestorOf() is false for the item itself, so the list is compared directly too.
            // Focus on the list or on one of its rows both count.
            return focused && (focused == list || list->isAncestorOf(focused));
        };
        QVERIFY(waitUntil([&] { return ui.window->isActive() && keysInList(); }));
        // The functions that show a message belong to the bar's parent, so that is the object
        // invoked.
        QQuickItem *host = ui.item("snackBar")->parentItem();
        const QVariantMap options{{"action", "Show"}};
        QMetaObject::invokeMethod(host, "showWith", Q_ARG(QString, "Copied 1 item to Pictures"),
                                  Q_ARG(QVariant, options));
        QQuickItem *action = ui.item("snackAction");
        QVERIFY(action);
        // The click point comes from half the width, so a button not yet laid out would give a
        // point at its edge.
        QVERIFY(waitUntil([&] { return action->isVisible() && action->width() > 0; }));
        QTest::mouseClick(
            ui.window, Qt::LeftButton, {},
            action->mapToScene({action->width() / 2, action->height() / 2}).toPoint());
        QVERIFY(waitUntil([&] { return !ui.item("snackBar")->isVisible(); }));
        // Checked after the bar is hidden, because its disappearance is the moment at which focus
        // could be lost.
        QVERIFY(keysInList());
    }

    // While a snack bar is shown a page leaves room below its content: scrolled to its end,
    // the page's last button lies above the bar, not under it.
    void snackBarLeavesRoomOnAPage() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        // The low height makes the settings overflow the view, a condition that is verified below
        // before scrolling.
        ui.window->resize(900, 560);
        ui.openPage("settings");
        QQuickItem *button = nullptr;
        QVERIFY(waitUntil([&] {
            for (QQuickItem *item : ui.itemsWith("text", "Download Platform Tools"))
                if (item->inherits("QQuickAbstractButton")) button = item;
            return button != nullptr;
        }));
        QQuickItem *host = ui.item("snackBar") ? ui.item("snackBar")->parentItem() : nullptr;
        QVERIFY(host);
        QMetaObject::invokeMethod(host, "show", Q_ARG(QString, "Saved"));
        QQuickItem *bar = ui.item("snackBar");
        QVERIFY(waitUntil([&] { return bar->isVisible() && bar->height() > 0; }));

        // Climbs from the button to the nearest scrolling ancestor, so the test doesn't depend on
        // how deeply the page nests its content.
        QQuickItem *flick = button;
        while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
        QVERIFY(flick);
        // The room below the content may come after the bar does, and the scroll end computed next
        // depends on it.
        QVERIFY(waitUntil([&] { return flick->property("bottomMargin").toReal() > 0; }));
        // The furthest contentY, with the margin included. For example, content 900 high with a
        // margin of 80 in a view 500 high gives 480; without the margin scrolling would stop at
        // 400.
        const qreal end = flick->property("contentHeight").toReal() +
                          flick->property("bottomMargin").toReal() - flick->height();
        QVERIFY(end > 0);  // the page scrolls at this height
        flick->setProperty("contentY", end);
        // Polled because the bar may still be moving. Scene y grows downwards, so a button bottom
        // no greater than the bar's top means there is no overlap.
        QVERIFY(waitUntil([&] {
            const qreal buttonBottom = button->mapToScene(QPointF(0, button->height())).y();
            const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
            return buttonBottom <= barTop;
        }));
    }

    void settingsShowTheAdbInUseAndTheVersion() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        ui.openPage("settings");
        // The expected path is read from the running service, so the test works wherever adb is on
        // the machine.
        const QString adb = ui.registry->adbService()->adbPath();
        QVERIFY(
            test::waitUntil([&] { return ui.visibleTexts().contains("Currently using: " + adb); }));
        QVERIFY(ui.visibleTexts().filter(QRegularExpression("^Velomere \u00b7 v")).size() == 1);
    }

    void duplicatesScanTheComputerFolder() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        ui.openPage("duplicates");
        // Either ending counts as a finished scan, since the result depends on what the folder
        // holds. The texts are read once per poll so both conditions judge the same moment, and
        // the filter matches part of a string, leaving the counts open.
        QVERIFY(test::waitUntil([&] {
            const QStringList texts = ui.visibleTexts();
            return texts.contains("No duplicate files found \U0001F389") ||
                   !texts.filter(" duplicate set(s) \u00b7 ").isEmpty();
        }));
    }

    // `selected` is the part of the name that should be highlighted when the prompt opens. The
    // split is at the last dot, so "backup.tar.gz" keeps just ".gz". A leading dot starts no
    // extension, and wholeName turns the split off.
    void textPromptOffersTheNameWithoutItsExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wholeName");
        QTest::addColumn<QString>("selected");
        QTest::newRow("file") << "holiday.jpg" << false << "holiday";
        QTest::newRow("two dots") << "backup.tar.gz" << false << "backup.tar";
        QTest::newRow("no dot") << "README" << false << "README";
        QTest::newRow("leading dot") << ".bashrc" << false << ".bashrc";
        QTest::newRow("folder") << "photos.2023" << true << "photos.2023";
    }
    void textPromptOffersTheNameWithoutItsExtension() {
        QFETCH(QString, name);
        QFETCH(bool, wholeName);
        QFETCH(QString, selected);
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        QQuickItem *holder = placeInWindow(ui, R"(
            import QtQuick
            import Velomere
            Item {
                property string answer: "none"
                function ask(text, whole) {
                    prompt.askWith("Rename", text, function(t) { answer = t }, { wholeName: whole })
                }
                TextPrompt { id: prompt }
            })");
        QVERIFY(holder);
        // The QML function declares no parameter types, so both arguments have to be passed as
        // QVariant for the call to match it.
        QMetaObject::invokeMethod(holder, "ask", Q_ARG(QVariant, name), Q_ARG(QVariant, wholeName));
        QQuickItem *field = nullptr;
        QVERIFY(waitUntil([&] {
            field = childNamed(ui.window->contentItem(), "promptField");
            return field && field->hasActiveFocus();
        }));
        QCOMPARE(field->property("selectedText").toString(), selected);
        QCOMPARE(field->property("text").toString(), name);

        // Typing replaces the selection and keeps the extension; Enter answers.
        typeInto(ui.window, "x");
        QTest::keyClick(ui.window, Qt::Key_Return);
        // Waits for any answer first and compares afterwards, so a wrong answer is reported with
        // its actual value and not as a timeout.
        QVERIFY(waitUntil([&] { return holder->property("answer").toString() != "none"; }));
        // The selection starts at the first character, so what follows it is the kept extension:
        // "holiday.jpg" gives mid(7), ".jpg", and the answer "x.jpg". "README" is selected whole,
        // which leaves "x".
        QCOMPARE(holder->property("answer").toString(), "x" + name.mid(selected.size()));
    }

    void textPromptRefusesAnEmptyName() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        const OpenPrompt prompt = openNewFolderPrompt(ui);
        QQuickItem *holder = prompt.holder;
        QQuickItem *field = prompt.field;
        QVERIFY(field && field->hasActiveFocus());
        QQuickItem *ok = childNamed(ui.window->contentItem(), "promptOk");
        QVERIFY(ok);
        // The prompt was opened with an empty text, so OK starts out disabled.
        QVERIFY(!ok->isEnabled());
        typeInto(ui.window, "   ");
        QVERIFY(!ok->isEnabled());
        // Enter on spaces answers nothing and leaves the prompt open.
        QTest::keyClick(ui.window, Qt::Key_Return);
        QCOMPARE(holder->property("answer").toString(), "none");
        QVERIFY(field->isVisible());
        // This is added to the three spaces already typed, so the field holds "   Trips ". The
        // answer "Trips" below shows that both ends are trimmed.
        typeInto(ui.window, "Trips ");
        QVERIFY(ok->isEnabled());
        QTest::keyClick(ui.window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return holder->property("answer").toString() == "Trips"; }));

        // Escape cancels: no answer.
        holder->setProperty("answer", "none");
        // Opens the same prompt a second time, so the field pointer still applies. The answer was
        // reset first because it still held "Trips", which would hide whether Escape had answered.
        QMetaObject::invokeMethod(holder, "ask");
        QVERIFY(waitUntil([&] { return field->hasActiveFocus(); }));
        typeInto(ui.window, "Notes");
        QTest::keyClick(ui.window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !field->isVisible(); }));
        QCOMPARE(holder->property("answer").toString(), "none");
    }

    void menuFitsItsItemsBelowItsButton_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("atMinimum");  // all items narrower than the narrowest menu
        QTest::addColumn<bool>("atBottom");   // the button lies at the window's bottom edge
        QTest::newRow("long item")
            << QStringList{"Move (verify + trash original)", "Rename"} << false << false;
        QTest::newRow("short items") << QStringList{"Name", "Size"} << true << false;
        // Where the window ends below the button, the menu opens above it, inside the window.
        QTest::newRow("at the bottom edge")
            << QStringList{"Move (verify + trash original)", "Rename", "Delete to trash"} << false
            << true;
    }
    void menuFitsItsItemsBelowItsButton() {
        QFETCH(QStringList, items);
        QFETCH(bool, atMinimum);
        QFETCH(bool, atBottom);
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        // The high z lifts the button above the page's own content so the click reaches it. The
        // alias exposes the menu, which is no visual child of the holder, to the test.
        QQuickItem *holder = placeInWindow(ui, R"(
            import QtQuick
            import Velomere
            Item {
                property var labels: []
                property alias menu: menu
                x: 300; y: 150; z: 500; width: 40; height: 40
                IconButton {
                    objectName: "menuButton"
                    iconName: "more_vert"
                    tip: "More"
                    onClicked: menu.popup()
                    M3Menu {
                        id: menu
                        Repeater {
                            model: labels
                            delegate: M3MenuItem { required property string modelData; text: modelData }
                        }
                    }
                }
            })");
        QVERIFY(holder);
        // Set before the menu is opened, so its entries exist when it works out its width and
        // position.
        holder->setProperty("labels", items);
        ui.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        // The button is 40 high, so 4 pixels remain below it: in a window 600 high it spans 556 to
        // 596, and no menu fits underneath.
        if (atBottom) holder->setY(ui.window->height() - 44);
        // Opened from the button as a click does: at the pointer, which lies over the button.
        QQuickItem *button = childNamed(holder, "menuButton");
        QTest::mouseClick(ui.window, Qt::LeftButton, {}, button->mapToScene({20, 20}).toPoint());
        auto *menu = holder->property("menu").value<QObject *>();
        // `opened` turns true once the opening transition has ended, so the geometry read below is
        // final.
        QVERIFY(waitUntil([&] { return menu->property("opened").toBool(); }));

        // The popup is not an item itself, so its visible area is measured through its background
        // and mapped to the same scene coordinates as the button.
        auto *background = menu->property("background").value<QQuickItem *>();
        const QRectF menuArea =
            background->mapRectToScene(QRectF(0, 0, background->width(), background->height()));
        const QRectF buttonArea = button->mapRectToScene(QRectF(0, 0, 40, 40));
        if (atBottom) {
            QVERIFY2(menuArea.bottom() <= buttonArea.top(), "the menu covers its button");
            QVERIFY2(menuArea.top() >= 0, "the menu runs past the window's top");
        } else {
            QVERIFY2(menuArea.top() >= buttonArea.bottom(), "the menu covers its button");
        }
        QVERIFY2(menuArea.bottom() <= ui.window->height(), "the menu runs past the window");
        const qreal width = menu->property("width").toReal();
        QVERIFY(width <= 280);
        if (atMinimum) QCOMPARE(width, 112);
        for (int i = 0; i < items.size(); ++i) {
            QQuickItem *entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry),
                                      Q_ARG(int, i));
            QVERIFY(entry);
            // implicitWidth is what the entry needs for its content; any less would cut the text
            // short.
            QVERIFY2(entry->width() >= entry->implicitWidth(), qPrintable(items[i] + " is cut"));
        }
    }

    void clickRightAfterATooltipLands() {
        UiHarness ui([](AppRegistry &r) { r.setDeviceTickMs(0); });
        QVERIFY(ui.window);
        // A button with neighbours above, to the right and below: wherever its tooltip lies,
        // it is over one of them.
        QQuickItem *holder = placeInWindow(ui, R"(
            import QtQuick
            import Velomere
            Item {
                property var clicks: []
                x: 200; y: 200; z: 500; width: 200; height: 200
                IconButton { y: 0; iconName: "upload"; tip: "Upload"; onClicked: clicks = clicks.concat("above") }
                IconButton { objectName: "first"; y: 40; iconName: "restore"; tip: "Restore this item to where it was" }
                IconButton { x: 40; y: 40; iconName: "delete"; tip: "Delete"; onClicked: clicks = clicks.concat("right") }
                IconButton { y: 80; iconName: "refresh"; tip: "Refresh"; onClicked: clicks = clicks.concat("below") }
            })");
        QVERIFY(holder);
        QQuickItem *first = childNamed(holder, "first");
        QVERIFY(first);
        ui.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        // Only moves the pointer, with no press, since hovering is what brings the tooltip up.
        QTest::mouseMove(ui.window, first->mapToScene(QPointF(20, 20)).toPoint());
        const QString tipText = QStringLiteral("Restore this item to where it was");
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains(tipText); }));

        QQuickItem *tip = childNamed(ui.window->contentItem(), "hoverTip");
        // Measured before the clicks, which may hide or move the tooltip. If none was found the
        // area stays empty, and the check on `tip` further down reports it.
        const QRectF tipArea =
            tip ? tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height())) : QRectF();

        // Clicks right after it appeared reach the neighbours, the one under it included.
        // As a hand does it: move onto the neighbour, press at once.
        for (const QPoint at : {QPoint(220, 210), QPoint(260, 260), QPoint(220, 290)}) {
            // The holder sits at 200,200 with buttons 40 pixels apart. The points fall in the
            // upper one (y 200 to 240), the right one (x 240 to 280, y 240 to 280) and the lower
            // one (y 280 to 320).
            QTest::mouseMove(ui.window, at);
            QTest::mouseClick(ui.window, Qt::LeftButton, {}, at);
        }
        // Comparing the whole list catches a click that was swallowed, delivered twice or sent to
        // another button.
        QCOMPARE(holder->property("clicks").toStringList(),
                 (QStringList{"above", "right", "below"}));
        // It lay below the button, not over the neighbour to its right.
        QVERIFY(tip);
        // The button starts at 200 + 40 and is 40 high, so the tooltip has to begin at y 280 or
        // lower.
        QVERIFY(tipArea.top() >= first->mapRectToScene(QRectF(0, 0, 40, 40)).bottom());
    }
};

// The class is defined in a source file and uses Q_OBJECT, so the generated moc code has to be
// included after it for the slots to be found.
VELOMERE_TEST_MAIN(TestUiPagesG1)
#include "test_ui_pages_g1.moc"
