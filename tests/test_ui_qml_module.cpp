// How the QML reaches the app: `App` is the registry C++ made for that engine (never a copy,
// never deleted by the engine), and a page model QML creates is built by the app layer.
#include <QFontInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QtTest>

#include "app/qml_page_models.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::UiHarness;

namespace {

// Creates `qml` in `engine` (owned by the caller), or fails with the engine's errors.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/Velomere/TestFixture.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object) qWarning().noquote() << component.errorString();
    return object;
}

const QByteArray kAppHolder =
    "import QtQml\nimport Velomere.Backend\n"
    "QtObject { property QtObject app: App\n"
    "           property QtObject pane: App.computerPane }";

}  // namespace

class TestUiQmlModule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appIsTheRegistryOfItsEngine() {
        UiHarness ui;
        QVERIFY(ui.window);
        // A second engine beside the window's, with a registry of its own over the same
        // stores: each engine's App is its own registry.
        AppRegistry other(ui.settings.get(), ui.cache.get(), ui.trash.get());
        QQmlEngine otherEngine;
        useRegistryInQml(otherEngine, other);

        auto inWindow = create(*ui.engine, kAppHolder);
        auto inOther = create(otherEngine, kAppHolder);
        QVERIFY(inWindow && inOther);
        QCOMPARE(inWindow->property("app").value<QObject *>(), ui.registry.get());
        QCOMPARE(inWindow->property("pane").value<QObject *>(), ui.registry->computerPane());
        QCOMPARE(inOther->property("app").value<QObject *>(), &other);
        QCOMPARE(inOther->property("pane").value<QObject *>(), other.computerPane());
    }

    void engineLeavesTheRegistryAlive() {
        UiHarness ui;
        QVERIFY(ui.window);
        QPointer<AppRegistry> registry = ui.registry.get();
        ui.window = nullptr;
        ui.engine.reset();
        QVERIFY(registry);
        QCOMPARE(registry->computerPane()->isDevice(), false);
    }

    void pageModelIsBuiltByTheAppLayer() {
        UiHarness ui;
        auto page = create(*ui.engine, "import Velomere.Backend\nSettingsPageModel { }");
        QVERIFY(page);
        QVERIFY(qobject_cast<QmlSettingsPageModel *>(page.get()));
        // Built from the window's registry: it shows the adb path the harness gave it.
        QCOMPARE(page->property("currentlyUsing").toString(),
                 QStringLiteral("Currently using: /nonexistent/adb"));
    }

    // The window's typeface is the bundled Roboto wherever the system has none: the
    // application's font (plain text), and the Material controls' own fonts in their weights.
    void windowTextIsRoboto_data() {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<int>("weight");
        QTest::newRow("text") << QByteArray("import QtQuick\nText { text: \"Aa\" }")
                              << int(QFont::Normal);
        QTest::newRow("button") << QByteArray("import QtQuick.Controls\nButton { text: \"Aa\" }")
                                << int(QFont::Medium);
        QTest::newRow("bold text")
            << QByteArray("import QtQuick\nText { text: \"Aa\"; font.bold: true }")
            << int(QFont::Bold);
    }
    void windowTextIsRoboto() {
        QFETCH(QByteArray, qml);
        QFETCH(int, weight);
        UiHarness ui;
        QVERIFY(ui.window);
        QCOMPARE(QGuiApplication::font().family(), QStringLiteral("Roboto"));
        auto item = create(*ui.engine, qml);
        QVERIFY(item);
        const QFont font = item->property("font").value<QFont>();
        // What the font database resolves the request to: a stand-in face would show here.
        const QFontInfo resolved(font);
        QCOMPARE(resolved.family(), QStringLiteral("Roboto"));
        QCOMPARE(int(resolved.weight()), weight);
        QCOMPARE(resolved.style(), QFont::StyleNormal);
    }

    // Each engine's page models come from that engine's registry, whichever engine was handed
    // its registry last.
    void pageModelsFollowTheirOwnEngine() {
        UiHarness ui;
        QVERIFY(ui.window);
        QTemporaryDir elsewhere;
        AppRegistry other(ui.settings.get(), ui.cache.get(), ui.trash.get());
        QQmlEngine otherEngine;
        useRegistryInQml(otherEngine, other);
        other.computerPane()->open(elsewhere.path());
        QVERIFY(test::waitUntil([&] {
            return !other.computerPane()->loading() &&
                   other.computerPane()->path() != ui.registry->computerPane()->path();
        }));

        const QByteArray page = "import Velomere.Backend\nDuplicatesPageModel { }";
        auto inWindow = create(*ui.engine, page);
        auto inOther = create(otherEngine, page);
        QVERIFY(inWindow && inOther);
        QCOMPARE(inWindow->property("root").toString(), ui.registry->computerPane()->path());
        QCOMPARE(inOther->property("root").toString(), other.computerPane()->path());
    }
};

QTEST_MAIN(TestUiQmlModule)
#include "test_ui_qml_module.moc"
