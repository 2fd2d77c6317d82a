// velomere-cli as scripts use it: JSON on stdout, the error's text form and exit code 1.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "support/test_support.h"

using velomere::test::StandinAdb;

namespace {
struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};
Run cli(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral(VELOMERE_CLI), args);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}
}  // namespace

class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void devices() {
        StandinAdb adb;
        adb.devices({"R58M123ABC device usb:1-1 product:a model:Galaxy_S21 device:b",
                     "192.168.1.20:5555 unauthorized"});
        const Run run = cli({"--adb", StandinAdb::program(), "devices"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array(),
                 QJsonArray({QJsonObject{{"serial", "R58M123ABC"},
                                         {"model", "Galaxy_S21"},
                                         {"online", true},
                                         {"state", "device"}},
                             QJsonObject{{"serial", "192.168.1.20:5555"},
                                         {"model", "192.168.1.20:5555"},
                                         {"online", false},
                                         {"state", "unauthorized"}}}));
        QVERIFY(run.out.startsWith(R"([{"serial":)"));
    }

    void missingTool() {
        const Run run = cli({"--adb", "/nonexistent/adb", "devices"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(QString::fromUtf8(run.err),
                 "AdbException: ADB not found. Open Settings \u2192 Download Platform Tools, or "
                 "connect a device with USB debugging enabled.\n");
    }

    void hardwareId() {
        StandinAdb adb;
        adb.on({"-s", "S", "shell", "getprop", "ro.serialno"}, "HW42\n")
            .on({"-s", "T", "shell", "getprop", "ro.serialno"}, "");
        QCOMPARE(cli({"--adb", StandinAdb::program(), "hwid", "S"}).out, QByteArray("HW42\n"));
        const Run none = cli({"--adb", StandinAdb::program(), "hwid", "T"});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QByteArray());
    }

    void schemeMatchesTheReference_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void schemeMatchesTheReference() {
        QFETCH(QString, mode);
        QFile fixture(QStringLiteral(VELOMERE_FIXTURES_DIR "/material_scheme_teal.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QJsonObject expected =
            QJsonDocument::fromJson(fixture.readAll()).object().value(mode).toObject();
        const Run run = cli({"scheme", "Teal", mode});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject actual = QJsonDocument::fromJson(run.out).object();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(actual.value(it.key()).toString(), it.value().toString());
    }

    void usageErrors() {
        QCOMPARE(cli({"scheme", "Teal"}).exitCode, 2);
        QCOMPARE(cli({"no-such-command"}).exitCode, 2);
    }
};

VELOMERE_TEST_MAIN(TestCli)
#include "test_cli.moc"
