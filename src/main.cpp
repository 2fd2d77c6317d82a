// Start-up, in order: the toolkit, the listing cache, the preference store, the trash store,
// then the window under the provider registry holding those three.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>

#include "app/app_registry.h"
#include "app/qml_registration.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/platform.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/trash/trash_service.h"
#include "ui/ui_setup.h"

using namespace velomere;

namespace {

struct App {
    std::unique_ptr<IndexCache> cache;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<TrashService> trash;
    std::unique_ptr<AppRegistry> registry;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

// Outlives the wait: `app` lies in main() and ends after the event loop.
QCoro::Task<> startUp(App &app) {
    try {
        app.cache = co_await IndexCache::open();
        app.settings = std::make_unique<SettingsService>(platform::openPreferences());
        app.trash = co_await TrashService::open();
    } catch (const std::exception &e) {
        // Nothing can work without the stores; say which file and why instead of showing an
        // empty window. A damaged store was already set aside and rebuilt; what fails here is
        // a folder or file that cannot be used at all.
        QString file;
        QString reason = errorText(e);
        if (const auto *fileError = dynamic_cast<const FileSystemException *>(&e)) {
            file = fileError->path();
            reason = fileError->message();
        }
        app.engine = std::make_unique<QQmlApplicationEngine>();
        app.engine->setInitialProperties(
            {{QStringLiteral("startUpFile"), file}, {QStringLiteral("startUpError"), reason}});
        app.engine->load(QUrl(QStringLiteral("qrc:/Velomere/StartUpFailure.qml")));
        co_return;
    }
    app.registry =
        std::make_unique<AppRegistry>(app.settings.get(), app.cache.get(), app.trash.get());
    app.engine = std::make_unique<QQmlApplicationEngine>();
    useRegistryInQml(*app.engine, *app.registry);
    addImageProviders(*app.engine, *app.registry);
    app.engine->load(QUrl(QStringLiteral("qrc:/Velomere/Main.qml")));
    if (app.engine->rootObjects().isEmpty()) QCoreApplication::exit(1);
}

}  // namespace

int main(int argc, char *argv[]) {
    QGuiApplication application(argc, argv);
    setUpToolkit();
    App app;
    QTimer::singleShot(0, [&app] { startDetached(startUp(app)); });
    // Quitting ends within a second of the window closing, or of the process being told to
    // end (SIGTERM, SIGINT, SIGHUP, a console's close or the session's end), which counts as
    // the same Quit: every job is stopped and waited for a bounded time only.
    const int code = Job::runUntilQuit();
    // The window goes before the state it shows.
    app.engine.reset();
    app.registry.reset();
    return code;
}
