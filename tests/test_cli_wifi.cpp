// velomere-cli's wifi and discover commands against a real velomere-companion on loopback.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "support/cli_runner.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using velomere::test::CompanionProcess;

namespace {

using velomere::test::CliRun;
using velomere::test::runCli;

// A JSON document has an array or object at its top level, so the brackets let a bare value such
// as a string be parsed too. Output that is not JSON gives an empty array, and at(0) is then an
// undefined value that fails the comparisons.
QJsonValue jsonOf(const CliRun &run) {
    return QJsonDocument::fromJson("[" + run.out + "]").array().at(0);
}

}  // namespace

// The tests change and delete files on the phone, so init() gives each one a fresh companion and
// none depends on what another left behind.
class TestCliWifi : public QObject {
    Q_OBJECT

    std::unique_ptr<CompanionProcess> m_phone;

    // Puts the address and PIN ahead of the command's own arguments: wifi({"ping"}) runs "wifi
    // <address> 1234 ping". Pass another PIN to test a refusal.
    CliRun wifi(const QStringList &args, const QString &pin = "1234") {
        return runCli(QStringList{"wifi", m_phone->address(), pin} + args);
    }

private Q_SLOTS:
    void init() {
        m_phone = std::make_unique<CompanionProcess>();
        // The contents matter: "photo" is the 5 bytes that listsAsJson() and the stat check in
        // transfers() expect.
        m_phone->put("DCIM/a.jpg", "photo");
        m_phone->put("DCIM/2024/b.jpg", "bb");
        QVERIFY(m_phone->start());
    }
    void cleanup() { m_phone.reset(); }

    void ping() {
        QCOMPARE(wifi({"ping"}).out, "true\n");
        // For ping a wrong PIN is an answer on standard output, while ls in
        // failuresGoToStandardError() turns it into an error.
        QCOMPARE(wifi({"ping"}, "0").out, "false\n");
        // The address as typed, with the scheme and spaces.
        QCOMPARE(runCli({"wifi", " http://" + m_phone->address(), "1234", "ping"}).out, "true\n");
    }

    void listsAsJson() {
        const CliRun run = wifi({"ls", "/storage/emulated/0/DCIM"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray entries = jsonOf(run).toArray();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0]["name"].toString(), "2024");
        QCOMPARE(entries[0]["isDir"].toBool(), true);
        // The path comes back under the same root it was asked for, here /storage/emulated/0 and
        // not /sdcard.
        QCOMPARE(entries[1]["path"].toString(), "/storage/emulated/0/DCIM/a.jpg");
        QCOMPARE(entries[1]["size"].toInt(), 5);
    }

    void failuresGoToStandardError() {
        const CliRun run = wifi({"ls", "/sdcard"}, "wrong");
        QCOMPARE(run.exitCode, 1);
        // Nothing may reach standard output on failure, so that a script reading JSON from it
        // never gets an error text.
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, "Exception: list failed: HTTP 401\n");
        // An unknown command exits with 2, which tells it apart from a request that failed, with
        // 1.
        QCOMPARE(wifi({"frobnicate"}).exitCode, 2);
    }

    void transfers() {
        QTemporaryDir dir;
        // The file keeps the time the phone lists for it.
        const QDateTime taken(QDate(2022, 8, 9), QTime(10, 11, 12, 345));
        {
            // setFileTime() needs an open file, and the block closes it before the companion is
            // asked for it.
            QFile photo(m_phone->root() + "/DCIM/a.jpg");
            QVERIFY(photo.open(QIODevice::ReadWrite));
            QVERIFY(photo.setFileTime(taken, QFileDevice::FileModificationTime));
        }
        // get takes a destination folder and prints the full path of the saved file as a JSON
        // string.
        const CliRun get = wifi({"get", "/sdcard/DCIM/a.jpg", dir.path()});
        QCOMPARE(jsonOf(get).toString(), dir.path() + "/a.jpg");
        // An exact comparison, so the 345 milliseconds have to survive the listing and the
        // download as well.
        QCOMPARE(QFileInfo(dir.filePath("a.jpg")).lastModified(), taken);
        // Into a folder that does not exist yet.
        QCOMPARE(wifi({"getdir", "/sdcard/DCIM", dir.filePath("copy")}).out, "null\n");
        // The file sits one folder down, which shows that getdir copies subfolders too.
        QVERIFY(QFileInfo::exists(dir.filePath("copy/2024/b.jpg")));
        // A phone name that is no plain name here is refused, naming it.
        const CliRun up = wifi({"get", "/sdcard/DCIM/..", dir.path()});
        QCOMPARE(up.exitCode, 1);
        QVERIFY2(up.err.startsWith("FileSystemException: Refused the name \"..\""),
                 up.err.constData());
        // Uploads the copy that get saved above, so this step relies on the first download. The 5
        // bytes then show up in the stat below.
        QCOMPARE(wifi({"put", dir.path() + "/a.jpg", "/sdcard"}).exitCode, 0);
        QCOMPARE(wifi({"stat", "/sdcard/a.jpg"}).out, "5\n");
        // A missing item is reported as -1, not as an error.
        QCOMPARE(wifi({"stat", "/sdcard/nothing"}).out, "-1\n");
    }

    void changes() {
        QCOMPARE(wifi({"mkdir", "/sdcard/New"}).exitCode, 0);
        QCOMPARE(wifi({"mv", "/sdcard/DCIM/a.jpg", "/sdcard/New/a.jpg"}).exitCode, 0);
        QVERIFY(QFileInfo::exists(m_phone->root() + "/New/a.jpg"));
        // The folder still holds 2024/b.jpg at this point, so rm has to remove a folder with its
        // contents.
        QCOMPARE(wifi({"rm", "/sdcard/DCIM"}).exitCode, 0);
        QVERIFY(!QFileInfo::exists(m_phone->root() + "/DCIM"));
    }

    void discover() {
        // A server on an address of its own, so that it can be told apart from others.
        CompanionProcess phone(QString(), "1234", {"--host", "127.0.0.9", "--name", "CLI phone"});
        QProcess search;
        // The search starts before the phone does, so the phone has to be found while the search
        // is already under way.
        search.start(QStringLiteral(VELOMERE_CLI),
                     {"discover", QString::number(velomere::test::testDiscoveryPort())});
        QVERIFY(search.waitForStarted());
        QVERIFY(phone.start());
        // discover ends by itself; the minute is only an upper limit for a slow machine.
        QVERIFY(search.waitForFinished(60000));
        QCOMPARE(search.exitCode(), 0);
        const QJsonArray devices = QJsonDocument::fromJson(search.readAllStandardOutput()).array();
        const QJsonObject expected{
            {"name", "CLI phone"}, {"address", "127.0.0.9"}, {"port", phone.port()}};
        // Other companions may be found as well, so the list is searched rather than compared
        // whole. The object must match exactly: an additional key in the answer would fail here.
        QVERIFY(devices.contains(expected));
    }
};

VELOMERE_TEST_MAIN(TestCliWifi)
#include "test_cli_wifi.moc"
