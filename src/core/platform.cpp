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

void useHomeFolder(const QString &dir) {
    qputenv("HOME", dir.toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (dir + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (dir + "/.cache").toUtf8());
}

}  // namespace velomere::platform
