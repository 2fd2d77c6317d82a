#include "app/qml_registration.h"

#include <QHash>
#include <QPointer>
#include <QQmlEngine>

#include "app/app_registry.h"
#include "app/phone_thumbnail_provider.h"
#include "app/qml_page_models.h"
#include "data/thumbs/phone_thumbnails.h"

namespace velomere {

namespace {

// Each engine's registry: the program has one window engine, but the window tests make an
// engine and a registry per test, and a singleton must never outlive its registry.
QHash<const QQmlEngine *, QPointer<AppRegistry>> &registries() {
    static QHash<const QQmlEngine *, QPointer<AppRegistry>> byEngine;
    return byEngine;
}

}  // namespace

void useRegistryInQml(QQmlEngine &engine, AppRegistry &registry) {
    // The modules' qmldirs lie in the resources under their URIs (qrc:/Velomere/Backend/qmldir).
    // Found there, Velomere.Backend's qmldir brings in Velomere.Features with it; the
    // registration alone would give only its own types.
    engine.addImportPath(QStringLiteral("qrc:/"));
    registries().insert(&engine, &registry);
    QObject::connect(&engine, &QObject::destroyed, [key = &engine] { registries().remove(key); });
}

AppRegistry *registryOf(const QQmlEngine *engine) {
    return engine ? registries().value(engine).data() : nullptr;
}

AppRegistry *AppRegistry::create(QQmlEngine *engine, QJSEngine *) {
    AppRegistry *registry = registryOf(engine);
    // The window is loaded after its registry is handed over: an engine without one is a
    // start-up written in the wrong order.
    if (!registry) qFatal("App was used in a QML engine before useRegistryInQml()");
    // The engine would otherwise take the object it was handed as its own and delete it.
    QJSEngine::setObjectOwnership(registry, QJSEngine::CppOwnership);
    return registry;
}

void addImageProviders(QQmlEngine &engine, AppRegistry &registry) {
    engine.addImageProvider(
        QString::fromLatin1(PhoneThumbnails::kProviderName),
        new PhoneThumbnailProvider(
            registry.phoneThumbnails(),
            [registry = QPointer<AppRegistry>(&registry)](
                const QString &deviceId) -> std::shared_ptr<RemoteSource> {
                // A request may start after the window's registry ended.
                return registry ? registry->connectedSource(deviceId) : nullptr;
            },
            [registry = QPointer<AppRegistry>(&registry)](
                const QString &deviceId,
                const QString &folder) -> std::shared_ptr<ThumbnailBatches::Ticket> {
                return registry ? registry->thumbnailBatches()->join(deviceId, folder) : nullptr;
            }));
}

}  // namespace velomere
