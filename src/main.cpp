// Start-up: the toolkit, the preference store, then the window under the provider registry.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSettings>

#include "app/app_registry.h"
#include "app/qml_registration.h"
#include "data/settings/settings_service.h"
#include "ui/ui_setup.h"

using namespace velomere;

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    setUpToolkit();

    auto settings = std::make_unique<SettingsService>(std::make_unique<QSettings>());

    AppRegistry registry(settings.get(), nullptr, nullptr);
    registerQmlTypes(&registry);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Velomere/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    return QGuiApplication::exec();
}
