// The window under test: the app's own stores in the isolated home, the registry, and the
// QML engine with Main.qml loaded offscreen. Include from tests/test_ui_*.cpp only (once per
// program: it imports the static QML module).
#pragma once

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

#include "app/app_registry.h"
#include "app/qml_registration.h"
#include "core/job.h"
#include "core/platform.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/sqlite/sqlite_db.h"
#include "data/trash/trash_service.h"
#include "support/opened_urls.h"
#include "support/test_support.h"
#include "ui/ui_setup.h"

Q_IMPORT_QML_PLUGIN(VelomerePlugin)

namespace velomere::test {

class UiHarness {
public:
    // What the window asked the desktop to open, in place of the system's apps.
    OpenedUrls opened;

    // `prepare` runs on the registry before the window exists (point adb at the stand-in...);
    // until it does, adb is a path where no tool lies.
    explicit UiHarness(const std::function<void(AppRegistry &)> &prepare = {}) {
        setUpToolkit();
        settings = std::make_unique<SettingsService>(platform::openPreferences());
        cache = IndexCache::open(appDataDir());
        trash = TrashService::open(appDataDir());
        registry = std::make_unique<AppRegistry>(settings.get(), cache.get(), trash.get());
        // Never the real adb on the PATH: it would start (and leave) a server on the default
        // port, which on a developer's machine is the user's own. A test that wants a phone
        // points adb at the stand-in in `prepare`.
        await(registry->adbPath()->setPath(QStringLiteral("/nonexistent/adb")));
        if (prepare) prepare(*registry);
        engine = std::make_unique<QQmlApplicationEngine>();
        useRegistryInQml(*engine, *registry);
        addImageProviders(*engine, *registry);
        engine->load(QUrl(QStringLiteral("qrc:/Velomere/Main.qml")));
        if (!engine->rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    }
    ~UiHarness() {
        // As quitting does: the jobs still running (a file being fetched) stop and end
        // before the services they use go.
        Job::stopAllAndWait(Job::kQuitWaitMs * 10);
        engine.reset();
        registry.reset();
    }

    // Opens a page by name, as the browser's actions do.
    void openPage(const QString &name) {
        QMetaObject::invokeMethod(window, "openPage", Q_ARG(QString, name));
    }
    // The first item of the window with this objectName.
    QQuickItem *item(const QString &objectName) const {
        if (!window) return nullptr;
        QList<QQuickItem *> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName() == objectName) return item;
            pending += item->childItems();
        }
        return nullptr;
    }
    // The visible items whose property `name` equals `value` (buttons by their tooltip...).
    QList<QQuickItem *> itemsWith(const char *name, const QVariant &value) const {
        QList<QQuickItem *> found;
        if (!window) return found;
        QList<QQuickItem *> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item->isVisible()) continue;
            pending += item->childItems();
            if (item->property(name) == value) found.append(item);
        }
        return found;
    }
    // Every visible text of the window, for checking what a user would read.
    QStringList visibleTexts() const {
        QStringList texts;
        if (!window) return texts;
        QList<QQuickItem *> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item->isVisible()) continue;
            pending += item->childItems();
            const QVariant text = item->property("text");
            if (text.isValid() && !text.toString().isEmpty() && item->inherits("QQuickText"))
                texts.append(text.toString());
        }
        return texts;
    }

    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<IndexCache> cache;
    std::unique_ptr<TrashService> trash;
    std::unique_ptr<AppRegistry> registry;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
};

}  // namespace velomere::test
