// velomere-screenshot --out FILE [--mode light|dark] [--accent NAME] [--size WxH]
//                     [--page NAME] [--adb PATH] [--wait MS]
// Starts the window with its own temporary preferences and data folder, waits for it to
// settle, and saves what it shows to a PNG.
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/app_registry.h"
#include "app/qml_registration.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/sqlite/sqlite_db.h"
#include "data/trash/trash_service.h"
#include "ui/ui_setup.h"

using namespace velomere;

int main(int argc, char *argv[]) {
    // A private home, so that the picture never shows (or changes) the user's own settings.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());

    QGuiApplication app(argc, argv);
    setUpToolkit();

    QCommandLineParser parser;
    parser.addOptions({
        {"out", "PNG file to write.", "file"},
        {"mode", "system, light or dark.", "mode", "light"},
        {"accent", "Accent name.", "name", "Teal"},
        {"size", "Window size WxH.", "size", "1280x800"},
        {"page", "Page to open over the browser.", "name"},
        {"adb", "adb program to use.", "path"},
        {"wait", "Milliseconds to wait before the picture.", "ms", "1500"},
        {"eval", "JavaScript run in the window's context once it has settled (before the "
                 "picture), for example to start a transfer or open a dialog.",
         "code"},
        {"eval-after", "Milliseconds after start-up to run --eval.", "ms", "800"},
        {"home", "Folder the computer pane starts in (HOME).", "dir"},
    });
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet("out")) {
        std::fputs("--out FILE is required\n", stderr);
        return 2;
    }

    auto store = std::make_unique<QSettings>();
    store->setValue("theme_mode", parser.value("mode"));
    store->setValue("theme_seed", parser.value("accent"));
    if (parser.isSet("adb")) store->setValue("adb_path", parser.value("adb"));
    store->sync();
    auto settings = std::make_unique<SettingsService>(std::move(store));
    auto cache = IndexCache::open(appDataDir());
    auto trash = TrashService::open(appDataDir());
    AppRegistry registry(settings.get(), cache.get(), trash.get());
    registerQmlTypes(&registry);

    // The computer pane starts in HOME; the picture may show another folder.
    if (parser.isSet("home")) qputenv("HOME", parser.value("home").toUtf8());
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Velomere/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    const QStringList size = parser.value("size").split('x');
    if (size.size() == 2) window->resize(size[0].toInt(), size[1].toInt());
    if (parser.isSet("page"))
        QMetaObject::invokeMethod(window, "openPage", Q_ARG(QVariant, parser.value("page")));

    if (parser.isSet("eval")) {
        QTimer::singleShot(parser.value("eval-after").toInt(), [&] {
            QQmlExpression expression(qmlContext(window), window, parser.value("eval"));
            expression.evaluate();
            if (expression.hasError())
                std::fprintf(stderr, "eval: %s\n", qPrintable(expression.error().toString()));
        });
    }

    int exitCode = 0;
    QTimer::singleShot(parser.value("wait").toInt(), [&] {
        const QImage image = window->grabWindow();
        if (image.isNull() || !image.save(parser.value("out"))) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(parser.value("out")));
            exitCode = 1;
        }
        QGuiApplication::quit();
    });
    QGuiApplication::exec();
    return exitCode;
}
