// The preference store: values survive a new process, damaged saved-phone lists read as none,
// and a write that cannot reach the disk fails.
#include <QtTest>

#include "core/errors.h"
#include "core/platform.h"
#include "data/settings/settings_service.h"
#include "data/sqlite/sqlite_db.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

namespace {
// The tests write preferences through one object and read them back through another, or in another
// process, so a value has to pass through the store to be seen. Two routes lead there: a
// SettingsService from this function, or the raw keys that storeRaw() sets. init() empties the
// store before each run, so no test depends on the one before it. The program also has a second
// role: main() prints the settings as one line when started with --dump-settings, and
// valuesSurviveANewProcess starts it that way.
std::unique_ptr<SettingsService> freshService() {
    return std::make_unique<SettingsService>(platform::openPreferences());
}
// Goes past SettingsService, so a test can plant text that the service itself would not write. The
// sync() puts it in the store before the test opens that again.
void storeRaw(const QString &key, const QVariant &value) {
    const auto raw = platform::openPreferences();
    raw->setValue(key, value);
    raw->sync();
}
}  // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so each row
    // of knownWifiDevicesReading starts from an empty store.
    void init() {
        const auto raw = platform::openPreferences();
        raw->clear();
        raw->sync();
    }

    void valuesSurviveANewProcess() {
        {
            auto settings = freshService();
            await(settings->setAdbPath(QStringLiteral("/opt/sdk/adb")));
            await(settings->setThemeMode("dark"));
            await(settings->setThemeSeed("Purple"));
            // The first label holds a comma and double quotes, which mean something in both INI
            // and JSON, so it shows that they survive both. The empty hwId of the second prints as
            // nothing between the last comma and the semicolon: "Tab,;".
            await(settings->setKnownWifiDevices(
                {{{"hostPort", "192.168.1.50:5555"}, {"label", "Pixel, 7 \"Pro\""}, {"hwId", "H1"}},
                 {{"hostPort", "10.0.0.4:5555"}, {"label", "Tab"}, {"hwId", ""}}}));
        }
        // A second process reads what the first one wrote.
        QProcess reader;
        reader.start(QCoreApplication::applicationFilePath(), {"--dump-settings"});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()),
                 QStringLiteral("/opt/sdk/adb|dark|Purple|192.168.1.50:5555,Pixel, 7 \"Pro\",H1;"
                                "10.0.0.4:5555,Tab,;"));
    }

    // The rig gives every test program a profile of its own in its temporary home (the
    // programs it starts inherit it; valuesSurviveANewProcess reads it from one): the
    // preferences and the data folder lie there, on every platform.
    void theStoresLieInTheTestHome() {
        const QString home = test::homeDir();
        QVERIFY(!home.isEmpty());
        QCOMPARE(platform::profileFolder(), home + "/.velomere-profile");
        const auto preferences = platform::openPreferences();
        QCOMPARE(preferences->format(), QSettings::IniFormat);
        QCOMPARE(preferences->fileName(), home + "/.velomere-profile/settings.ini");
        // The folder may come with the platform's own separators, while the expected path is built
        // with slashes.
        QCOMPARE(QDir::fromNativeSeparators(appDataDir()), home + "/.velomere-profile/data");
        QVERIFY(QFileInfo(appDataDir()).isDir());
    }

    void emptyAdbPathRemovesIt() {
        auto settings = freshService();
        await(settings->setAdbPath(QStringLiteral("/x/adb")));
        await(settings->setAdbPath(QString()));
        QVERIFY(!settings->adbPath().has_value());
        QVERIFY(!platform::openPreferences()->contains("adb_path"));
        // A stored empty text must read as no path too, not as a path of length zero.
        storeRaw("adb_path", "");
        QVERIFY(!freshService()->adbPath().has_value());
    }

    void themeTextsComeBackAsStored() {
        // The capital in "Dark" must stay: the service hands back the text as it is and leaves its
        // meaning to the caller.
        storeRaw("theme_mode", "Dark");
        storeRaw("theme_seed", "Magenta");
        auto settings = freshService();
        QCOMPARE(settings->themeMode(), std::optional<QString>("Dark"));
        QCOMPARE(settings->themeSeed(), std::optional<QString>("Magenta"));
    }

    void knownWifiDevicesReading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");  // hostPort|label|hwId
        QTest::newRow("object, not an array") << "{}" << QStringList{};
        QTest::newRow("array of numbers") << "[1]" << QStringList{};
        QTest::newRow("not JSON") << "[{\"hostPort\":" << QStringList{};
        QTest::newRow("one bad item loses all")
            << R"([{"hostPort":"a:1","label":"A","hwId":"x"}, 5])" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("empty hardware id")
            << R"([{"hostPort":"a:1","label":"A","hwId":""}])" << QStringList{"a:1|A|"};
        // The number 7 and the value true become the texts "7" and "true". The second item has
        // only a label, so it reads as "|B|" and is still listed.
        QTest::newRow("other values as text, null and missing members as empty")
            << R"([{"hostPort":7,"label":null,"hwId":true},{"label":"B"}])"
            << QStringList{"7||true", "|B|"};
        QTest::newRow("null hardware id")
            << R"([{"hostPort":"a:1","label":"A","hwId":null}])" << QStringList{"a:1|A|"};
    }
    void knownWifiDevicesReading() {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        storeRaw("known_wifi_devices", stored);
        QStringList actual;
        for (const auto &d : freshService()->knownWifiDevices())
            actual << d["hostPort"] + "|" + d["label"] + "|" + d["hwId"];
        QCOMPARE(actual, expected);
        // Reading leaves a damaged text as it was.
        QCOMPARE(platform::openPreferences()->value("known_wifi_devices").toString(), stored);
    }

    void failedWriteIsAnError() {
        // The store's folder is a file, so nothing can ever be written there.
        const QString blocker = test::homeDir() + "/not-a-folder";
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        SettingsService settings(
            std::make_unique<QSettings>(blocker + "/settings.ini", QSettings::IniFormat));
        // QSettings reports a failed write through its status and does not throw, so the service
        // has to turn that into the exception awaited here.
        QVERIFY_THROWS_EXCEPTION(Exception, await(settings.setThemeSeed("Red")));
    }
};

int main(int argc, char *argv[]) {
    // This comes before QTest::qExec, which would stop at an option it does not know.
    if (argc > 1 && QByteArray(argv[1]) == "--dump-settings") {
        // The second process of valuesSurviveANewProcess, in the first one's home.
        QCoreApplication app(argc, argv);
        SettingsService settings(platform::openPreferences());
        // The "-" tells a missing setting from a stored empty text in the output.
        QString out = settings.adbPath().value_or("-") + "|" + settings.themeMode().value_or("-") +
                      "|" + settings.themeSeed().value_or("-") + "|";
        for (const auto &d : settings.knownWifiDevices())
            out += d["hostPort"] + "," + d["label"] + "," + d["hwId"] + ";";
        std::fputs(out.toUtf8().constData(), stdout);
        return 0;
    }
    QGuiApplication app(argc, argv);
    TestSettings tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_settings.moc"
