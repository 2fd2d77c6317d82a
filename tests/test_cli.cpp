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
void writeFile(const QString &path, const QByteArray &bytes,
               const QDateTime &modified = QDateTime()) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.flush());
    if (modified.isValid()) QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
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

    // The computer's files: listings, duplicate groups and the mirror plan.
    void localLs() {
        QTemporaryDir dir;
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000000);
        writeFile(dir.filePath("b.txt"), "bb", time);
        QDir(dir.path()).mkdir("Docs");
        QDir(dir.path()).mkdir(".VelomereTrash");
        const Run run = cli({"local-ls", dir.path()});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray entries = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].toObject().value("name").toString(), QStringLiteral("Docs"));
        QCOMPARE(entries[1].toObject(), (QJsonObject{{"name", "b.txt"},
                                                     {"path", dir.filePath("b.txt")},
                                                     {"isDir", false},
                                                     {"size", 2},
                                                     {"modified", 1700000000000.0}}));
        const Run missing = cli({"local-ls", dir.filePath("missing")});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.err.startsWith("FileSystemException: Cannot list the folder"));
    }

    void dupes() {
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), "0123456789");
        writeFile(dir.filePath("sub/b"), "0123456789");
        writeFile(dir.filePath("c"), "unique");
        const Run run = cli({"dupes", dir.path()});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray groups = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(groups.size(), 1);
        QStringList paths;
        for (const QJsonValue &file : groups[0].toArray()) {
            QCOMPARE(file.toObject().keys(), (QStringList{"path", "size"}));
            QCOMPARE(file.toObject().value("size").toInt(), 10);
            paths << file.toObject().value("path").toString();
        }
        paths.sort();
        QCOMPARE(paths, (QStringList{dir.filePath("a"), dir.filePath("sub/b")}));
    }

    void plan() {
        QTemporaryDir dir;
        const QDateTime noon = QDateTime::fromSecsSinceEpoch(1700000000);
        writeFile(dir.filePath("src/same.txt"), "1234", noon);
        writeFile(dir.filePath("src/newer.txt"), "1234", noon.addSecs(30));
        writeFile(dir.filePath("src/new.txt"), "n", noon);
        QDir().mkpath(dir.filePath("src/Photos"));
        QDir().mkpath(dir.filePath("src/Music"));
        writeFile(dir.filePath("dst/same.txt"), "abcd", noon);
        writeFile(dir.filePath("dst/newer.txt"), "abcd", noon);
        QDir().mkpath(dir.filePath("dst/Photos"));
        const Run run = cli({"plan", dir.filePath("src"), dir.filePath("dst")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array(),
                 (QJsonArray{"Music", "new.txt", "newer.txt"}));
    }
};

VELOMERE_TEST_MAIN(TestCli)
#include "test_cli.moc"
