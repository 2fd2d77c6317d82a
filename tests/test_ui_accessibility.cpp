// Every page of the window as a keyboard or screen-reader user meets it: each control that acts
// has a name to announce, and Tab walks the app bar with a visible focus indicator.
#include <QAccessible>
#include <QtTest>

#include "app/app_registry.h"
#include "features/devices/known_devices.h"
#include "features/wireless_client/wireless_providers.h"
#include "support/companion_process.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;
using velomere::test::waitUntil;

namespace {

QQuickItem *stackView(const UiHarness &ui) {
    QList<QQuickItem *> pending{ui.window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->inherits("QQuickStackView")) return item;
        pending += item->childItems();
    }
    return nullptr;
}

// The page on top, once its push has ended (the browser under it is hidden by then).
QQuickItem *currentPage(const UiHarness &ui) {
    QQuickItem *stack = stackView(ui);
    if (!stack || !waitUntil([&] { return !stack->property("busy").toBool(); })) return nullptr;
    return stack->property("currentItem").value<QQuickItem *>();
}

QString accessibleName(QObject *object) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

QAccessible::Role accessibleRole(QObject *object) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->role() : QAccessible::NoRole;
}

bool hasTapHandler(const QQuickItem *item) {
    const QObjectList children = item->children();
    return std::any_of(children.begin(), children.end(),
                       [](const QObject *child) { return child->inherits("QQuickTapHandler"); });
}

// What a user can act on: buttons of every kind, editable text, anything Tab stops at, and
// mouse areas or tap handlers (which speak through the item they cover).
bool actsOnInput(const QQuickItem *item) {
    if (!item->isEnabled()) return false;
    if (item->inherits("QQuickAbstractButton") || item->activeFocusOnTab()) return true;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    return item->inherits("QQuickMouseArea") || hasTapHandler(item);
}

// "Type Name at x,y" for the report of a control without a name.
QString describe(const QQuickItem *item) {
    const QPointF at = item->mapToScene(QPointF(0, 0));
    return QStringLiteral("%1 '%2' at %3,%4")
        .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName())
        .arg(at.x())
        .arg(at.y());
}

void useStandin(AppRegistry &registry) {
    test::await(registry.adbPath()->setPath(StandinAdb::program()));
}

// The ancestor that is the page's app bar, if the item lies in one.
bool inAppBar(const QQuickItem *item) {
    for (; item; item = item->parentItem()) {
        if (item->inherits("QQuickToolBar")) return true;
    }
    return false;
}

QQuickItem *focusRingOf(QQuickItem *control) {
    QList<QQuickItem *> pending{control};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == QLatin1String("focusRing")) return item;
        pending += item->childItems();
    }
    return nullptr;
}

}  // namespace

class TestUiAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QAccessible::setActive(true); }

    void everyControlHasAName_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("shown");  // a text that says the page has settled
        QTest::addColumn<bool>("phoneApp");  // connected to the companion app first
        // The browser itself ("" opens no page): with the phone's files, and without a phone.
        QTest::newRow("browser") << ""
                                 << "DCIM" << false;
        QTest::newRow("browser, no phone") << ""
                                           << "No authorized device connected" << false;
        QTest::newRow("settings") << "settings"
                                  << "Download Platform Tools" << false;
        QTest::newRow("trash") << "trash"
                               << "Trash is empty" << false;
        QTest::newRow("duplicates") << "duplicates"
                                    << "Duplicate files" << false;
        QTest::newRow("devices, with rows") << "devices"
                                            << "Phone (Velomere app)" << true;
        QTest::newRow("wireless") << "wireless"
                                  << "Manual connect" << false;
        QTest::newRow("wirelessClient") << "wirelessClient"
                                        << "Find" << false;
        QTest::newRow("wirelessClient, connected") << "wirelessClient"
                                                   << "notes.txt" << true;
    }
    void everyControlHasAName() {
        QFETCH(QString, page);
        QFETCH(QString, shown);
        QFETCH(bool, phoneApp);
        StandinAdb adb;
        // Rows of every kind on the Devices page: USB, TCP, waiting for approval, and saved.
        if (QString(QTest::currentDataTag()).endsWith("no phone"))
            adb.devices({});
        else
            adb.devices({"USB1 device model:Pixel_7", "127.0.0.5:5555 device model:Galaxy_S22",
                         "USB2 unauthorized usb:1-2"});
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("DCIM");
        QFile(storage.filePath("notes.txt")).open(QIODevice::WriteOnly);
        adb.on({"-s", "USB1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "USB1", "shell", "pm"}, "")
            .storage(storage.path());
        test::CompanionProcess phone;
        phone.put("DCIM/Camera/IMG_1.jpg", "jpeg");
        phone.put("notes.txt", "text");
        if (phoneApp) QVERIFY(phone.start());
        UiHarness ui([](AppRegistry &registry) {
            useStandin(registry);
            test::await(registry.knownDevices()->remember("127.0.0.9:5555", "Tab_S8", ""));
        });
        if (phoneApp)
            test::await(ui.registry->wirelessConnection()->connect(phone.address(), phone.pin()));
        QVERIFY(ui.window);
        if (!page.isEmpty()) ui.openPage(page);
        QVERIFY2(waitUntil([&] { return ui.visibleTexts().contains(shown); }), qPrintable(shown));
        QQuickItem *root = currentPage(ui);
        QVERIFY(root);

        QStringList unnamed;
        int checked = 0;
        QList<QQuickItem *> pending{root};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item->isVisible()) continue;
            pending += item->childItems();
            if (!actsOnInput(item)) continue;
            ++checked;
            const bool speaksThroughParent =
                item->inherits("QQuickMouseArea") || hasTapHandler(item);
            QString name = accessibleName(item);
            if (name.isEmpty() && speaksThroughParent && item->parentItem())
                name = accessibleName(item->parentItem());
            if (name.trimmed().isEmpty()) unnamed.append(describe(item));
        }
        QVERIFY(checked > 0);
        QVERIFY2(unnamed.isEmpty(), qPrintable("without a name: " + unnamed.join("; ")));
    }

    void keysPickSwatchesAndSegments_data() {
        QTest::addColumn<QString>("control");  // objectName on the settings page
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("mode");
        QTest::newRow("swatch, Space") << "swatchBlue" << int(Qt::Key_Space) << "Blue"
                                       << "light";
        QTest::newRow("swatch, Enter") << "swatchRed" << int(Qt::Key_Return) << "Red"
                                       << "light";
        QTest::newRow("segment, Enter") << "segment2" << int(Qt::Key_Return) << "Teal"
                                        << "dark";
        QTest::newRow("segment, Space") << "segment0" << int(Qt::Key_Space) << "Teal"
                                        << "system";
    }
    void keysPickSwatchesAndSegments() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, seed);
        QFETCH(QString, mode);
        UiHarness ui([](AppRegistry &registry) {
            registry.setDeviceTickMs(0);
            registry.theme()->setSeed("Teal");
            registry.theme()->setMode("light");
        });
        QVERIFY(ui.window);
        ui.window->show();
        ui.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(ui.window));
        ui.openPage("settings");
        QQuickItem *page = currentPage(ui);
        QVERIFY(page);
        QQuickItem *target = nullptr;
        QList<QQuickItem *> pending{page};
        while (!pending.isEmpty() && !target) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName() == control) target = item;
            pending += item->childItems();
        }
        QVERIFY(target);
        QCOMPARE(accessibleRole(target), QAccessible::RadioButton);
        // As Tab brings it there: the control takes the focus and shows the ring.
        target->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(target->hasActiveFocus());
        QVERIFY(focusRingOf(target) && focusRingOf(target)->isVisible());
        QTest::keyClick(ui.window, Qt::Key(key));
        QVERIFY(waitUntil([&] {
            return ui.registry->theme()->seed() == seed && ui.registry->theme()->modeWord() == mode;
        }));
    }

    void tabWalksTheAppBarWithAFocusRing() {
        StandinAdb adb;
        UiHarness ui(useStandin);
        QVERIFY(ui.window);
        ui.window->show();
        ui.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(ui.window));
        ui.openPage("devices");
        QVERIFY(waitUntil([&] { return ui.visibleTexts().contains("CONNECTED"); }));
        QQuickItem *page = currentPage(ui);
        QVERIFY(page);

        // The app bar's controls, left to right, as the eye reads them.
        QList<QQuickItem *> expected;
        QList<QQuickItem *> pending{page};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item->isVisible()) continue;
            pending += item->childItems();
            if (inAppBar(item) && item->inherits("QQuickAbstractButton")) expected.append(item);
        }
        std::sort(expected.begin(), expected.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF(0, 0)).x() < b->mapToScene(QPointF(0, 0)).x();
        });
        QCOMPARE(expected.size(), 2);  // Back, Refresh

        // Tab from the top of the page: the app bar comes first, in that order, each control
        // showing the focus ring while it has the focus.
        ui.window->contentItem()->forceActiveFocus();
        for (QQuickItem *control : std::as_const(expected)) {
            QTest::keyClick(ui.window, Qt::Key_Tab);
            QQuickItem *focused = ui.window->activeFocusItem();
            QVERIFY2(focused == control,
                     qPrintable(QStringLiteral("Tab reached %1 instead of %2")
                                    .arg(focused ? describe(focused) : QStringLiteral("nothing"),
                                         accessibleName(control))));
            QVERIFY(control->property("visualFocus").toBool());
            QQuickItem *ring = focusRingOf(control);
            QVERIFY2(ring && ring->isVisible(), qPrintable(accessibleName(control)));
        }
    }
};

VELOMERE_TEST_MAIN(TestUiAccessibility)
#include "test_ui_accessibility.moc"
