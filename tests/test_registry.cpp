// The provider table: the fixed instances that start-up must provide, and the adb service
// that follows the adb path setting.
#include <QtTest>

#include "app/app_registry.h"
#include "core/errors.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/settings/settings_service.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

// Checks how the registry hands out what it was built with and what it derives. Built with null
// pointers, its getters must throw an Exception naming the missing instance. Built with real
// settings, it supplies an adb service whose path comes from the stored setting or, without one,
// from the search, and it signals when a path change replaces that service.
class TestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixedInstancesMustBeProvided_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("settings") << 0 << "settingsServiceProvider must be overridden";
        QTest::newRow("listing cache") << 1 << "indexCacheProvider must be overridden";
        QTest::newRow("trash store") << 2 << "trashServiceProvider must be overridden";
    }
    void fixedInstancesMustBeProvided() {
        QFETCH(int, which);
        QFETCH(QString, message);
        // All three are null, so whichever getter the row picks has nothing to return; row 1, for
        // example, calls only indexCache().
        AppRegistry registry(nullptr, nullptr, nullptr);
        try {
            if (which == 0) registry.settingsService();
            if (which == 1) registry.indexCache();
            if (which == 2) registry.trashService();
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void adbServiceFollowsThePath() {
        SettingsService settings(platform::openPreferences());
        // Preferences may hold a path from earlier; clearing it first makes the registry start
        // from the search.
        await(settings.setAdbPath(std::nullopt));
        AppRegistry registry(&settings, nullptr, nullptr);
        const auto detected = registry.adbService();
        QCOMPARE(detected->adbPath(), AdbRunner::findAdb());
        QCOMPARE(registry.adbService(), detected);  // kept until the path changes

        // Attached after the first service was fetched, so only replacements from here on count.
        QSignalSpy replaced(&registry, &AppRegistry::adbServiceChanged);
        await(registry.adbPath()->setPath(QStringLiteral("/opt/tools/adb")));
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(registry.adbService()->adbPath(), "/opt/tools/adb");
        QCOMPARE(settings.adbPath(), std::optional<QString>("/opt/tools/adb"));

        // The same path again notifies nobody; no path returns to the search.
        await(registry.adbPath()->setPath(QStringLiteral("/opt/tools/adb")));
        QCOMPARE(replaced.count(), 1);
        await(registry.adbPath()->setPath(QString()));
        // The spy's count is cumulative: one for the new path, none for its repeat, one for
        // clearing it.
        QCOMPARE(replaced.count(), 2);
        QCOMPARE(registry.adbService()->adbPath(), AdbRunner::findAdb());
    }
};

VELOMERE_TEST_MAIN(TestRegistry)
#include "test_registry.moc"
