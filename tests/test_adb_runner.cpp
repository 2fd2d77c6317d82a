// The adb runner: where adb is found, the device list, hardware ids, quoting, and the
// service's lifetime while its parts ask.
#include <QtTest>

#include "core/errors.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::StandinAdb;

class TestAdbRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseDevices_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expected");  // serial|state|online|model per row
        QTest::newRow("header only") << "List of devices attached\n" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("emulator row")
            << "List of devices attached\nemulator-5554  device product:sdk_gphone64 "
               "model:sdk_gphone64_x86_64 device:emu64 transport_id:1\n\n"
            << QStringList{"emulator-5554|device|1|sdk_gphone64_x86_64"};
        QTest::newRow("tab and offline TCP row")
            << "List of devices attached\r\n192.168.1.20:5555\toffline\r\n"
            << QStringList{"192.168.1.20:5555|offline|0|192.168.1.20:5555"};
        QTest::newRow("unauthorized")
            << "List of devices attached\nR58M123ABC unauthorized usb:1-1 transport_id:3\n"
            << QStringList{"R58M123ABC|unauthorized|0|R58M123ABC"};
        QTest::newRow("single word and blank lines")
            << "List of devices attached\r   \nABC123\n\n  \nX device model:A_B\n"
            << QStringList{"ABC123|unknown|0|ABC123", "X|device|1|A_B"};
        QTest::newRow("first line dropped whatever it says")
            << "S1 device model:M\nS2 device model:N" << QStringList{"S2|device|1|N"};
    }
    void parseDevices() {
        QFETCH(QString, output);
        QFETCH(QStringList, expected);
        QStringList actual;
        for (const AdbDevice &d : adbparse::parseDevices(output))
            actual
                << QStringLiteral("%1|%2|%3|%4").arg(d.serial, d.state).arg(d.online).arg(d.model);
        QCOMPARE(actual, expected);
    }

    void findAdbCandidates() {
        QStringList asked;
        auto nothing = [&](const QString &p) {
            asked << p;
            return false;
        };
        QCOMPARE(AdbRunner::findAdb("C:\\Users\\user", "adb.exe", nothing), "adb.exe");
        QCOMPARE(asked,
                 (QStringList{
                     "C:\\Users\\user/Library/Android/sdk/platform-tools/adb.exe",
                     "C:\\Users\\user/Android/Sdk/platform-tools/adb.exe",
                     "C:\\Users\\user\\AppData\\Local\\Android\\Sdk\\platform-tools\\adb.exe",
                 }));
        auto third = [](const QString &p) { return p.contains("AppData"); };
        QCOMPARE(AdbRunner::findAdb("C:\\Users\\user", "adb.exe", third),
                 "C:\\Users\\user\\AppData\\Local\\Android\\Sdk\\platform-tools\\adb.exe");
        QCOMPARE(AdbRunner::findAdb("/home/u", "adb", nothing), "adb");

        // The real search on this machine: a home with an SDK below it is found.
        QDir(test::homeDir()).mkpath("Android/Sdk/platform-tools");
        const QString installed =
            test::homeDir() + "/Android/Sdk/platform-tools/" + platform::adbExecutableName();
        QFile adb(installed);
        QVERIFY(adb.open(QIODevice::WriteOnly));
        adb.close();
        QCOMPARE(AdbRunner::findAdb(), installed);
        adb.remove();
    }

    void homeFallsBackToUserProfile() {
        const QByteArray home = qgetenv("HOME");
        qunsetenv("HOME");
        qputenv("USERPROFILE", "C:\\Users\\user");
        const QString found = AdbRunner::homeFromEnvironment();
        qputenv("HOME", home);
        qunsetenv("USERPROFILE");
        QCOMPARE(found, "C:\\Users\\user");
    }

    void quoting() {
        QCOMPARE(AdbRunner::q("it's here"), R"('it'\''s here')");
        QCOMPARE(AdbRunner::q("DCIM"), "'DCIM'");
    }

    void devicesThroughTheTool() {
        StandinAdb adb;
        adb.devices(
            {"emulator-5554 device product:p model:Pixel_7 device:d", "192.168.1.9:5555 offline"});
        AdbService service(StandinAdb::program());
        const AdbDevices rows = await(service.phones().devices());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].model, "Pixel_7");
        QCOMPARE(rows[1].state, "offline");
        QCOMPARE(adb.calls().last(), (QStringList{"devices", "-l"}));
    }

    void devicesFailures() {
        StandinAdb adb;
        adb.on({"devices", "-l"}, "", 1, "  daemon not running  \n");
        AdbService failing(StandinAdb::program());
        try {
            await(failing.phones().devices());
            QFAIL("no error");
        } catch (const AdbNotFoundException &) {
            QFAIL("a non-zero exit is not a missing tool");
        } catch (const AdbException &e) {
            // The standard error is kept exactly as printed.
            QCOMPARE(e.message(), "adb devices failed:   daemon not running  \n");
        }

        AdbService missing("/nonexistent/adb");
        QVERIFY_THROWS_EXCEPTION(AdbNotFoundException, await(missing.phones().devices()));
        try {
            await(missing.phones().devices());
        } catch (const AdbException &e) {
            QCOMPARE(e.text(),
                     "AdbException: ADB not found. Open Settings \u2192 Download Platform Tools, "
                     "or connect a device with USB debugging enabled.");
        }
    }

    // A chosen adb that cannot be started is named with what is wrong with it; a program that
    // exists but will not start keeps the system's words as the detail.
    void chosenAdbThatCannotStart_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << "missing"
                                 << "is missing";
        QTest::newRow("folder") << "folder"
                                << "is a folder, not a program";
        QTest::newRow("not executable") << "plain file"
                                        << "is not an executable file";
    }
    void chosenAdbThatCannotStart() {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = test::adbPathOfKind(dir, kind);
        AdbService chosen(path, true);
        try {
            await(chosen.phones().devices());
            QFAIL("no error");
        } catch (const AdbNotFoundException &e) {
            QCOMPARE(e.chosenPath(), path);
            QCOMPARE(e.message(), "ADB not found: the adb you chose, " + path + ", " + problem +
                                      ". Clear the choice to look for adb again, or download "
                                      "the platform tools.");
        }
        // Nothing is put in its place.
        QCOMPARE(AdbService::forChoice(path)->adbPath(), path);
        QVERIFY(AdbService::forChoice(path)->isChosen());
        QVERIFY(!AdbService::forChoice(std::nullopt)->isChosen());
    }

    void hardwareId() {
        StandinAdb adb;
        adb.on({"-s", "A", "shell", "getprop", "ro.serialno"}, "  R58M123\r\n")
            .on({"-s", "B", "shell", "getprop", "ro.serialno"}, "\n")
            .on({"-s", "C", "shell", "getprop", "ro.serialno"}, "X\n", 1);
        AdbService service(StandinAdb::program());
        QCOMPARE(await(service.phones().hardwareId("A")), std::optional<QString>("R58M123"));
        QCOMPARE(await(service.phones().hardwareId("B")), std::nullopt);
        QCOMPARE(await(service.phones().hardwareId("C")), std::nullopt);
        AdbService missing("/nonexistent/adb");
        QCOMPARE(await(missing.phones().hardwareId("A")), std::nullopt);
    }

    void disconnectHandsBackTheResult() {
        StandinAdb adb;
        adb.on({"disconnect", "10.0.0.2:5555"}, "error: no such device", 1);
        AdbService service(StandinAdb::program());
        const ProcessResult result = await(service.phones().disconnect("10.0.0.2:5555"));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.outText(), "error: no such device");
    }

    // A question under way through any part of the service holds the service until it ends,
    // though the caller let its reference go: the part reads its runner after adb answered.
    void aQuestionUnderWayHoldsItsService_data() {
        QTest::addColumn<int>("part");
        QTest::newRow("phones: the device list") << 0;
        QTest::newRow("files: a listing") << 1;
        QTest::newRow("wireless: the mDNS services") << 2;
    }
    void aQuestionUnderWayHoldsItsService() {
        QFETCH(int, part);
        StandinAdb standin;
        standin.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "ls", "-lab", "'/sdcard/'"}, "")
            .on({"mdns", "services"}, "List of discovered mdns services\n");
        auto adb = std::make_shared<AdbService>(StandinAdb::program());
        const std::weak_ptr<AdbService> watched = adb;
        const auto ended = [](auto asking) -> QCoro::Task<> { co_await std::move(asking); };
        QCoro::Task<> asking = part == 0   ? ended(adb->phones().devices())
                               : part == 1 ? ended(adb->files().list("S1", "/sdcard/"))
                                           : ended(adb->wireless().mdnsServices());
        adb.reset();
        QVERIFY(!watched.expired());
        await(std::move(asking));
        QVERIFY(watched.expired());
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
VELOMERE_TEST_MAIN(TestAdbRunner)
#include "test_adb_runner.moc"
