// The theme choice: defaults, stored texts outside the known words, and persistence.
#include <QtTest>

#include "core/platform.h"
#include "core/theme/app_theme.h"
#include "data/settings/settings_service.h"
#include "features/settings/theme_controller.h"
#include "support/test_support.h"

using namespace velomere;

class TestThemeController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        const auto raw = platform::openPreferences();
        raw->clear();
        raw->sync();
    }

    void defaultsAreSystemAndTeal() {
        SettingsService settings(platform::openPreferences());
        ThemeController theme(&settings);
        QCOMPARE(theme.state().seed, "Teal");
        QCOMPARE(theme.state().mode, ThemeMode::System);
    }

    void unknownStoredTexts() {
        {
            const auto raw = platform::openPreferences();
            raw->setValue("theme_mode", "Dark");
            raw->setValue("theme_seed", "Magenta");
        }
        SettingsService settings(platform::openPreferences());
        ThemeController theme(&settings);
        QCOMPARE(theme.state().mode, ThemeMode::System);
        // The name is kept (no swatch is marked) while the colours are Teal's.
        QCOMPARE(theme.state().seed, "Magenta");
        QCOMPARE(theme.lightColors(), themeColors(buildAppTheme("Teal", Brightness::Light)));
        QCOMPARE(theme.lightColors().primary, QColor("#006A60"));
    }

    // The window reads the roles by property: each role the scheme makes is one, and each
    // property is filled by a role of that name.
    void everyRoleReachesTheWindow() {
        for (const Brightness brightness : {Brightness::Light, Brightness::Dark}) {
            const AppTheme theme = buildAppTheme("Purple", brightness);
            const ThemeColors colors = themeColors(theme);
            const QMetaObject &meta = ThemeColors::staticMetaObject;
            QCOMPARE(meta.propertyCount() - meta.propertyOffset(), theme.roles.size());
            for (const auto &[name, argb] : theme.roles) {
                const int index = meta.indexOfProperty(name.toLatin1().constData());
                QVERIFY2(index >= 0, qPrintable(name));
                QCOMPARE(meta.property(index).readOnGadget(&colors).value<QColor>(),
                         QColor::fromRgba(argb));
            }
        }
    }

    void changesAreStoredAndFade() {
        SettingsService settings(platform::openPreferences());
        ThemeController theme(&settings);
        QSignalSpy changes(&theme, &ThemeController::stateChanged);
        theme.setSeed("Red");
        theme.setMode(ThemeMode::Dark);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(theme.state().seed, "Red");
        QCOMPARE(theme.state().mode, ThemeMode::Dark);
        QVERIFY(test::waitUntil([&] {
            return platform::openPreferences()->value("theme_mode") == "dark" &&
                   platform::openPreferences()->value("theme_seed") == "Red";
        }));
        // The shown colours reach the dark Red theme once the fade is over.
        const ThemeColors target = themeColors(buildAppTheme("Red", Brightness::Dark));
        QVERIFY(test::waitUntil([&] { return theme.colors() == target; }, 2000));
        QVERIFY(theme.isDark());
    }
};

VELOMERE_TEST_MAIN(TestThemeController)
#include "test_theme_controller.moc"
