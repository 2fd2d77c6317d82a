// Holds the user's theme choice (accent and light/dark/system mode), stores it in the
// preferences, and offers the generated light and dark colour roles to the window.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantAnimation>
#include <QVariantMap>

#include "core/theme/app_theme.h"

namespace velomere {

class SettingsService;

enum class ThemeMode { System, Light, Dark };

// The stored word of a mode: "system", "light" or "dark".
QString themeModeWord(ThemeMode mode);

// The theme's roles as QML takes them: role name → colour.
QVariantMap themeColors(const AppTheme &theme);

struct AppThemeState {
    QString seed;  // accent name; a name outside the palette shows as Teal
    ThemeMode mode = ThemeMode::System;
};

class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(QString seed READ seed NOTIFY stateChanged)
    Q_PROPERTY(QString mode READ modeWord NOTIFY stateChanged)
    Q_PROPERTY(bool dark READ isDark NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(QVariantMap lightColors READ lightColors NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap darkColors READ darkColors NOTIFY stateChanged)

public:
    explicit ThemeController(SettingsService *settings, QObject *parent = nullptr);

    const AppThemeState &state() const { return m_state; }
    QString seed() const { return m_state.seed; }
    QString modeWord() const { return themeModeWord(m_state.mode); }

    // The effective appearance: the mode, or the system's choice in system mode.
    bool isDark() const;
    // The colour roles on screen: those of the effective theme, or, for 200 ms after a
    // change, a blend fading from the previous theme's roles to them.
    QVariantMap colors() const { return m_shown; }
    QVariantMap lightColors() const { return themeColors(m_light); }
    QVariantMap darkColors() const { return themeColors(m_dark); }

    // Both store the choice without waiting for the write; a failed write is not reported.
    void setMode(ThemeMode mode);
    Q_INVOKABLE void setMode(const QString &word);
    Q_INVOKABLE void setSeed(const QString &name);

Q_SIGNALS:
    void stateChanged();
    void colorsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void replaceState(AppThemeState state);
    // Fades the shown colours towards the effective theme's roles.
    void fadeToEffectiveTheme();

    SettingsService *m_settings;
    AppThemeState m_state;
    AppTheme m_light;
    AppTheme m_dark;
    QVariantMap m_shown;
    QVariantAnimation *m_fade;
};

}  // namespace velomere
