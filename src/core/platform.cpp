#include "core/platform.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

namespace velomere::platform {

QString adbExecutableName(Os os) {
    return os == Os::Windows ? QStringLiteral("adb.exe") : QStringLiteral("adb");
}

QString platformToolsWord(Os os) {
    switch (os) {
        case Os::Windows:
            return QStringLiteral("windows");
        case Os::MacOs:
            return QStringLiteral("darwin");
        case Os::Linux:
            break;
    }
    return QStringLiteral("linux");
}

bool systemPrefersDark() {
    if constexpr (current() == Os::Windows) {
        // Qt 6.4 does not report the Windows app mode; the user's choice is in the registry.
        QSettings personalize(
            QStringLiteral(
                "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\"
                "Personalize"),
            QSettings::NativeFormat);
        return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    }
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace velomere::platform
