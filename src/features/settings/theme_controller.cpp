/*
 * Keeps the chosen mode and accent, builds a light and a dark theme from the accent, and fades the
 * shown colours towards the one that applies. The setters start the save, then replace the state;
 * a palette change of the system leaves the state alone. Both ways end in fadeToEffectiveTheme,
 * which asks isDark for the target. m_shown holds the colours of the current step, so a fade that
 * interrupts another starts from what is on screen.
 */
#include "features/settings/theme_controller.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPalette>

#include "core/async.h"
#include "core/platform.h"
#include "data/settings/settings_service.h"

namespace velomere {

// The constructor compares the stored word with "light" and "dark", so these spellings must match
// there.
QString themeModeWord(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::Light:
            return QStringLiteral("light");
        case ThemeMode::Dark:
            return QStringLiteral("dark");
        case ThemeMode::System:
            break;
    }
    return QStringLiteral("system");
}

ThemeColors themeColors(const AppTheme &theme) {
    ThemeColors colors;
    const QMetaObject &meta = ThemeColors::staticMetaObject;
    for (const auto &[roleName, argb] : theme.roles) {
        const int index = meta.indexOfProperty(roleName.toLatin1().constData());
        // Roles are matched to properties by name. A role without a property gives index -1 and is
        // skipped; a property without a role keeps its default.
        if (index >= 0) meta.property(index).writeOnGadget(&colors, QColor::fromRgba(argb));
    }
    return colors;
}

// Mixes each property by itself, alpha included: a red of 0.2 going to 0.6 is 0.3 at t = 0.25.
ThemeColors ThemeColors::blendedTowards(const ThemeColors &to, double t) const {
    ThemeColors blend;
    const QMetaObject &meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty role = meta.property(i);
        const QColor a = role.readOnGadget(this).value<QColor>();
        const QColor b = role.readOnGadget(&to).value<QColor>();
        role.writeOnGadget(&blend, QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                                                    a.greenF() + (b.greenF() - a.greenF()) * t,
                                                    a.blueF() + (b.blueF() - a.blueF()) * t,
                                                    a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    }
    return blend;
}

ThemeController::ThemeController(SettingsService *settings, QObject *parent)
    : QObject(parent), m_settings(settings) {
    AppThemeState state;
    state.seed = settings->themeSeed().value_or(kDefaultAccent);
    // A missing or unknown word ends as system mode.
    const QString mode = settings->themeMode().value_or(QString());
    state.mode = mode == QLatin1String("light")  ? ThemeMode::Light
                 : mode == QLatin1String("dark") ? ThemeMode::Dark
                                                 : ThemeMode::System;
    m_state = state;
    // Both themes are built ahead, so a change of mode alone only picks between them.
    m_light = buildAppTheme(m_state.seed, Brightness::Light);
    m_dark = buildAppTheme(m_state.seed, Brightness::Dark);
    // Set directly, so the first colours appear without a fade. isDark reads m_state, which must
    // be filled by now.
    m_shown = isDark() ? darkColors() : lightColors();
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // Follow the system's appearance while in system mode.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

bool ThemeController::isDark() const {
    switch (m_state.mode) {
        case ThemeMode::Light:
            return false;
        case ThemeMode::Dark:
            return true;
        case ThemeMode::System:
            break;
    }
    // Where the system keeps the choice apart from the toolkit, its word counts; elsewhere the
    // toolkit's palette follows the system.
    if (const std::optional<bool> said = platform::systemPrefersDark()) return *said;
    // Without a GUI application there is no palette to ask, and the light theme is used.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return false;
    // Lightness runs from 0 to 255: a window colour of #202020 has 32 and counts as dark, #f0f0f0
    // has 240 and counts as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void ThemeController::setMode(ThemeMode mode) {
    // The new mode applies at once, without waiting for the store.
    startDetached(m_settings->setThemeMode(themeModeWord(mode)));
    replaceState({m_state.seed, mode});
}

void ThemeController::setMode(const QString &word) {
    setMode(word == QLatin1String("light")  ? ThemeMode::Light
            : word == QLatin1String("dark") ? ThemeMode::Dark
                                            : ThemeMode::System);
}

void ThemeController::setSeed(const QString &name) {
    startDetached(m_settings->setThemeSeed(name));
    replaceState({name, m_state.mode});
}

void ThemeController::replaceState(AppThemeState state) {
    const bool seedChanged = state.seed != m_state.seed;
    m_state = std::move(state);
    if (seedChanged) {
        m_light = buildAppTheme(m_state.seed, Brightness::Light);
        m_dark = buildAppTheme(m_state.seed, Brightness::Dark);
    }
    // Sent before the fade starts, so listeners see the new state while the colours are still the
    // old ones.
    Q_EMIT stateChanged();
    fadeToEffectiveTheme();
}

void ThemeController::fadeToEffectiveTheme() {
    // A copy, because m_shown changes with each step while the start of the fade must stay fixed.
    const ThemeColors from = m_shown;
    const ThemeColors to = isDark() ? darkColors() : lightColors();
    m_fade->stop();
    // Drops the previous fade's handler; left connected, it would go on writing m_shown from its
    // own old colours.
    m_fade->disconnect(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant &v) {
        const double t = v.toDouble();
        // The last step takes the target itself, so no rounding of the blend remains.
        m_shown = t >= 1.0 ? to : from.blendedTowards(to, t);
        Q_EMIT colorsChanged();
    });
    m_fade->start();
}

bool ThemeController::eventFilter(QObject *watched, QEvent *event) {
    // A filter on the application sees the events of other objects too, so the receiver is tested.
    // In light or dark mode the system's change has no effect.
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange && m_state.mode == ThemeMode::System) {
        // The state is the same, but what isDark answers may have changed.
        Q_EMIT stateChanged();
        fadeToEffectiveTheme();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velomere
