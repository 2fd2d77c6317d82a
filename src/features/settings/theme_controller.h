// Holds the user's theme choice (accent and light/dark/system mode), stores it in the
// preferences, and offers the generated light and dark colour roles to the window.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantAnimation>

#include "core/theme/app_theme.h"

namespace velomere {

class SettingsService;

enum class ThemeMode { System, Light, Dark };

// The stored word of a mode: "system", "light" or "dark".
QString themeModeWord(ThemeMode mode);

// The Material 3 colour roles of a theme as QML reads them: one typed property per role, so
// that the window's bindings to them compile.
struct ThemeColors {
    Q_GADGET
    QML_VALUE_TYPE(themeColors)
    Q_PROPERTY(QColor primary MEMBER primary FINAL)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary FINAL)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer FINAL)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer FINAL)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary FINAL)
    Q_PROPERTY(QColor secondary MEMBER secondary FINAL)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary FINAL)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer FINAL)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer FINAL)
    Q_PROPERTY(QColor tertiary MEMBER tertiary FINAL)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary FINAL)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer FINAL)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer FINAL)
    Q_PROPERTY(QColor error MEMBER error FINAL)
    Q_PROPERTY(QColor onError MEMBER onError FINAL)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer FINAL)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer FINAL)
    Q_PROPERTY(QColor background MEMBER background FINAL)
    Q_PROPERTY(QColor onBackground MEMBER onBackground FINAL)
    Q_PROPERTY(QColor surface MEMBER surface FINAL)
    Q_PROPERTY(QColor onSurface MEMBER onSurface FINAL)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant FINAL)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant FINAL)
    Q_PROPERTY(QColor surfaceDim MEMBER surfaceDim FINAL)
    Q_PROPERTY(QColor surfaceBright MEMBER surfaceBright FINAL)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest FINAL)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow FINAL)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer FINAL)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh FINAL)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest FINAL)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface FINAL)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface FINAL)
    Q_PROPERTY(QColor outline MEMBER outline FINAL)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant FINAL)
    Q_PROPERTY(QColor shadow MEMBER shadow FINAL)
    Q_PROPERTY(QColor scrim MEMBER scrim FINAL)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint FINAL)

public:
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor surfaceDim;
    QColor surfaceBright;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor surfaceTint;

    bool operator==(const ThemeColors &) const = default;

    // The colours between this and `to`, at share `t` (0 … 1) of the way.
    ThemeColors blendedTowards(const ThemeColors &to, double t) const;
};

// A theme's roles as the window takes them; a role of the theme without a property here is
// left out.
ThemeColors themeColors(const AppTheme &theme);

struct AppThemeState {
    QString seed;  // accent name; a name outside the palette shows as Teal
    ThemeMode mode = ThemeMode::System;
};

class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(QString seed READ seed NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString mode READ modeWord NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool dark READ isDark NOTIFY stateChanged FINAL)
    Q_PROPERTY(velomere::ThemeColors colors READ colors NOTIFY colorsChanged FINAL)
    Q_PROPERTY(velomere::ThemeColors lightColors READ lightColors NOTIFY stateChanged FINAL)
    Q_PROPERTY(velomere::ThemeColors darkColors READ darkColors NOTIFY stateChanged FINAL)

public:
    explicit ThemeController(SettingsService *settings, QObject *parent = nullptr);

    const AppThemeState &state() const { return m_state; }
    QString seed() const { return m_state.seed; }
    QString modeWord() const { return themeModeWord(m_state.mode); }

    // The effective appearance: the mode, or the system's choice in system mode.
    bool isDark() const;
    // The colour roles on screen: those of the effective theme, or, for 200 ms after a
    // change, a blend fading from the previous theme's roles to them.
    ThemeColors colors() const { return m_shown; }
    ThemeColors lightColors() const { return themeColors(m_light); }
    ThemeColors darkColors() const { return themeColors(m_dark); }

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
    ThemeColors m_shown;
    QVariantAnimation *m_fade;
};

}  // namespace velomere
