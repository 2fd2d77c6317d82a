// Time from a phone listing's arrival in the phone pane to the first frame that shows it, and
// the longest frame while the list scrolls from top to bottom. Runs the real window against
// the stand-in adb (VELOMERE_ADB_SCENARIO names its scenario, whose storage holds the folder).
//   velomere-bench-first-frame ADB FOLDER
// The window is wide enough for the panes' details layout (aligned Size and Modified columns).
// Prints one JSON object: {"entries", "details", "arrivalToFrameMs", "maxScrollFrameMs",
// "scrollFrames"}.
#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/app_registry.h"
#include "app/qml_registration.h"
#include "core/platform.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/trash/trash_service.h"
#include "ui/ui_setup.h"

Q_IMPORT_QML_PLUGIN(VelomerePlugin)

using namespace velomere;

namespace {
QQuickItem *findListing(QQuickItem *root, QObject *model) {
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending += item->childItems();
        if (item->inherits("QQuickListView") && item->property("model").value<QObject *>() == model)
            return item;
    }
    return nullptr;
}
// The pane view that shows `controller`.
QQuickItem *findPane(QQuickItem *root, QObject *controller) {
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending += item->childItems();
        if (item->property("controller").value<QObject *>() == controller &&
            item->property("details").isValid())
            return item;
    }
    return nullptr;
}
}  // namespace

int main(int argc, char *argv[]) {
    QTemporaryDir home;
    platform::useUserFolders(home.path());
    QGuiApplication app(argc, argv);
    setUpToolkit();
    if (argc < 3) {
        std::fputs("usage: velomere-bench-first-frame ADB FOLDER\n", stderr);
        return 2;
    }
    const QString adb = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);

    auto store = platform::openPreferences();
    store->setValue("adb_path", adb);
    SettingsService settings(std::move(store));
    auto cache = IndexCache::open(home.path());
    auto trash = TrashService::open(home.path());
    AppRegistry registry(&settings, cache.get(), trash.get());
    QQmlApplicationEngine engine;
    useRegistryInQml(engine, registry);
    engine.load(QUrl(QStringLiteral("qrc:/Velomere/Main.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window) return 1;
    window->resize(1600, 900);

    PaneController *pane = registry.devicePane();
    QElapsedTimer clock;
    qint64 arrival = -1, shown = -1, lastFrame = -1, maxScrollFrame = 0;
    int scrollFrames = 0;
    bool scrolling = false, navigated = false;
    QQuickItem *listing = nullptr;

    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.isValid() ? clock.nsecsElapsed() : 0;
        if (arrival >= 0 && shown < 0) shown = now;
        if (scrolling) {
            if (lastFrame >= 0) maxScrollFrame = std::max(maxScrollFrame, now - lastFrame);
            ++scrollFrames;
        }
        lastFrame = now;
    });
    QObject::connect(pane, &PaneController::stateChanged, [&] {
        const PaneState &state = pane->state();
        if (!navigated && !state.loading && state.path == QStringLiteral("/sdcard/")) {
            navigated = true;
            clock.start();
            QTimer::singleShot(0, [&] { pane->open(folder); });
        } else if (navigated && arrival < 0 && !state.loading && state.path.startsWith(folder)) {
            arrival = clock.nsecsElapsed();  // the listing has just been applied
        }
    });

    // Once shown, scroll through the whole list, one step per frame.
    QTimer scroller;
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        if (!listing) listing = findListing(window->contentItem(), pane->entriesModel());
        if (!listing) return;
        const double end =
            listing->property("contentHeight").toDouble() - listing->property("height").toDouble();
        const double y = listing->property("contentY").toDouble() + 2400;  // 50 rows per frame
        scrolling = true;
        listing->setProperty("contentY", std::min(y, end));
        if (y >= end) {
            scroller.stop();
            QTimer::singleShot(200, &app, &QGuiApplication::quit);
        }
    });
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (shown >= 0 && !scroller.isActive() && !scrolling) scroller.start();
    });
    watcher.start();
    QTimer::singleShot(120000, &app, &QGuiApplication::quit);  // never hang a benchmark
    QGuiApplication::exec();

    QQuickItem *paneView = findPane(window->contentItem(), pane);
    const bool details = paneView && paneView->property("details").toBool();
    std::printf(
        "{\"entries\": %lld, \"details\": %s, \"arrivalToFrameMs\": %.1f, "
        "\"maxScrollFrameMs\": %.1f, \"scrollFrames\": %d}\n",
        (long long)pane->state().entries.size(), details ? "true" : "false",
        (shown - arrival) / 1e6, maxScrollFrame / 1e6, scrollFrames);
    return shown >= 0 ? 0 : 1;
}
