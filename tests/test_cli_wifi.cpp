// velomere-cli's wifi and discover commands against a real velomere-companion on loopback.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "support/cli_runner.h"
#include "support/companion_process.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"

using velomere::test::CompanionProcess;

namespace {

using velomere::test::CliRun;
using velomere::test::runCli;

// The lines a command printed, without the last line break.
QList<QByteArray> linesOf(const CliRun &run) {
    // Output such as "a\nb\n" splits into "a", "b" and an empty piece after the final break, and
    // that piece is dropped. Empty output splits into one empty piece, so it gives an empty list.
    // Only one piece is taken off, so a blank line printed before the end still counts.
    QList<QByteArray> lines = run.out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The command's result: its last line (a copy prints its progress lines before it).
QJsonValue jsonOf(const CliRun &run) {
    // The result may be a bare null, string or number, while a JSON document is read here as an
    // array or object. The brackets turn the line into a one-element array: null becomes [null].
    // Empty output becomes [], whose element 0 is an undefined value rather than a crash.
    const QList<QByteArray> lines = linesOf(run);
    return QJsonDocument::fromJson("[" + (lines.isEmpty() ? QByteArray() : lines.last()) + "]")
        .array()
        .at(0);
}

// Runs the command while this process's event loop goes on, for a server of the test's own.
CliRun runCliBeside(const QStringList &args) {
    // The server under test lives in this process and answers from its event loop, so a blocking
    // waitForFinished() would leave the command waiting for an answer that cannot be sent. A
    // command that fails to start is also NotRunning, which ends the wait at once.
    QProcess process;
    process.start(QStringLiteral(VELOMERE_CLI), args);
    velomere::test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace

// Each test function and each data row gets its own companion process with a fresh storage, so a
// test may move or delete files without affecting the next.
class TestCliWifi : public QObject {
    Q_OBJECT

    std::unique_ptr<CompanionProcess> m_phone;

    // Puts the address and PIN before the command's own words: wifi({"ping"}, "0") runs "wifi
    // <address> 0 ping". Tests of a refused PIN pass their own second argument.
    CliRun wifi(const QStringList &args, const QString &pin = "1234") {
        return runCli(QStringList{"wifi", m_phone->address(), pin} + args);
    }

private Q_SLOTS:
    // The files are put in place before the server starts. Their contents matter to the tests:
    // "photo" is the 5 bytes that the listing and stat checks expect.
    void init() {
        m_phone = std::make_unique<CompanionProcess>();
        m_phone->put("DCIM/a.jpg", "photo");
        m_phone->put("DCIM/2024/b.jpg", "bb");
        QVERIFY(m_phone->start());
    }
    void cleanup() { m_phone.reset(); }

    void ping() {
        QCOMPARE(wifi({"ping"}).out, "true\n");
        // A wrong PIN is an answer to ping, printed as false, whereas ls with a wrong PIN fails
        // with a message.
        QCOMPARE(wifi({"ping"}, "0").out, "false\n");
        // The address as typed, with the scheme and spaces.
        QCOMPARE(runCli({"wifi", " http://" + m_phone->address(), "1234", "ping"}).out, "true\n");
    }

    void listsAsJson() {
        const CliRun run = wifi({"ls", "/storage/emulated/0/DCIM"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray entries = jsonOf(run).toArray();
        QCOMPARE(entries.size(), 2);
        // The order is part of the check: the folder 2024 comes first, then a.jpg.
        QCOMPARE(entries[0]["name"].toString(), "2024");
        QCOMPARE(entries[0]["isDir"].toBool(), true);
        QCOMPARE(entries[1]["path"].toString(), "/storage/emulated/0/DCIM/a.jpg");
        QCOMPARE(entries[1]["size"].toInt(), 5);
    }

    void failuresGoToStandardError() {
        const CliRun run = wifi({"ls", "/sdcard"}, "wrong");
        // A command that ran and failed exits with 1 and leaves standard output empty, so a reader
        // of the JSON never meets half a result. An unknown command is told apart by exit code 2.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, "Exception: list failed: HTTP 401\n");
        QCOMPARE(wifi({"frobnicate"}).exitCode, 2);
    }

    void transfers() {
        QTemporaryDir dir;
        // The file keeps the time the phone lists for it.
        const QDateTime taken(QDate(2022, 8, 9), QTime(10, 11, 12, 345));
        {
            // setFileTime() works only on an open file. The inner scope closes it again before the
            // command fetches it. The 345 ms in the time make a copy that keeps whole seconds only
            // fail the comparison.
            QFile photo(m_phone->root() + "/DCIM/a.jpg");
            QVERIFY(photo.open(QIODevice::ReadWrite));
            QVERIFY(photo.setFileTime(taken, QFileDevice::FileModificationTime));
        }
        const CliRun get = wifi({"get", "/sdcard/DCIM/a.jpg", dir.path()});
        QCOMPARE(jsonOf(get).toString(), QDir::toNativeSeparators(dir.filePath("a.jpg")));
        QCOMPARE(QFileInfo(dir.filePath("a.jpg")).lastModified(), taken);
        // Into a folder that does not exist yet.
        QCOMPARE(linesOf(wifi({"getdir", "/sdcard/DCIM", dir.filePath("copy")})).last(), "null");
        QVERIFY(QFileInfo::exists(dir.filePath("copy/2024/b.jpg")));
        // A phone name that is no plain name here is refused, naming it.
        const CliRun up = wifi({"get", "/sdcard/DCIM/..", dir.path()});
        QCOMPARE(up.exitCode, 1);
        QVERIFY2(up.err.startsWith("FileSystemException: Refused the name \"..\""),
                 up.err.constData());
        // Sends the fetched copy back to the top of the storage, where no a.jpg stood before, so
        // the 5 printed by the following stat can only come from this upload. For a missing path
        // stat prints -1.
        QCOMPARE(wifi({"put", dir.path() + "/a.jpg", "/sdcard"}).exitCode, 0);
        QCOMPARE(wifi({"stat", "/sdcard/a.jpg"}).out, "5\n");
        QCOMPARE(wifi({"stat", "/sdcard/nothing"}).out, "-1\n");
    }

    // A copy prints its reports, one JSON object a line, before the result: rising, and
    // ending done at 1.0 with the bytes (and for a folder upload the files) it moved.
    void copiesPrintTheirProgress_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("bytes");  // -1: the archive's size, not known here
        QTest::addColumn<qint64>("files");
        QTest::addColumn<QByteArray>("result");
        // LOCAL stands for a computer folder of the test's own.
        const QString local = "LOCAL";
        // 3 << 20 is 3,145,728 bytes, the size of one.bin. A files value of -1 means that the
        // reports must carry no item counts at all.
        QTest::newRow("get") << QStringList{"get", "/sdcard/Big/one.bin", local}
                             << "Downloading one.bin\u2026" << qint64(3 << 20) << qint64(-1)
                             << QByteArray("\"LOCAL/one.bin\"");
        QTest::newRow("getdir") << QStringList{"getdir", "/sdcard/Big", local + "/Big"}
                                << "Downloading Big\u2026" << qint64(-1) << qint64(-1)
                                << QByteArray("null");
        QTest::newRow("put file") << QStringList{"put", local + "/one.bin", "/sdcard"}
                                  << "Uploading one.bin\u2026" << qint64(3 << 20) << qint64(-1)
                                  << QByteArray("null");
        // The folder holds one.bin with 3 MiB and in/two.bin with 2 MiB, hence 5 << 20 bytes and 2
        // files.
        QTest::newRow("put folder")
            << QStringList{"put", local + "/Big", "/sdcard/Up"} << "Uploading Big\u2026"
            << qint64(5 << 20) << qint64(2) << QByteArray("null");
    }
    void copiesPrintTheirProgress() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(qint64, bytes);
        QFETCH(qint64, files);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        const QString local = dir.filePath("local");
        // The data rows are made before the temporary folder exists, so its path is filled in
        // here, in the arguments and in the expected result alike.
        for (QString &arg : args) arg.replace("LOCAL", local);
        result.replace("LOCAL", local.toUtf8());
        // A computer path is printed in the system's form.
        if (result.startsWith('"'))
            result = QJsonDocument(QJsonArray{QDir::toNativeSeparators(
                                       QJsonDocument::fromJson("[" + result + "]")[0].toString())})
                         .toJson(QJsonDocument::Compact)
                         .chopped(1)
                         .mid(1);
        // The same two files on both sides: the phone's to fetch, the computer's to send.
        for (const QString &root : {m_phone->root(), local}) {
            QVERIFY(velomere::test::writeFile(root + "/Big/one.bin",
                                              velomere::test::randomBytes(3 << 20, 1)));
            QVERIFY(velomere::test::writeFile(root + "/Big/in/two.bin",
                                              velomere::test::randomBytes(2 << 20, 2)));
        }
        // The source for the "put file" row, which sends a file lying directly in the local
        // folder.
        QVERIFY(
            velomere::test::writeFile(local + "/one.bin", velomere::test::randomBytes(3 << 20, 1)));
        QDir(m_phone->root()).mkpath("Up");
        // The "get" row downloads to this very name and expects it back unchanged in the result,
        // so the name has to be free first.
        if (args[0] == "get") QFile::remove(local + "/one.bin");
        const CliRun run = wifi(args);
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> lines = linesOf(run);
        // The least possible output is an opening report, a closing report and the result. This
        // also guarantees that the first report is never the last one in the loop below.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.last(), result);
        // Starts at the value of the opening report, so that report passes the "not falling" check
        // as well.
        double fraction = -1;
        qint64 done = 0;
        // Stops before the result line. With 5 lines the reports are 0 to 3, and report 3 is the
        // one that must say done.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject report = QJsonDocument::fromJson(lines[i]).object();
            QVERIFY2(!report.isEmpty(), lines[i].constData());
            const bool last = i + 2 == lines.size();
            QCOMPARE(report["done"].toBool(), last);
            QCOMPARE(report["message"].toString(), last ? QString("Done") : message);
            QVERIFY(report["fraction"].toDouble() >= fraction);
            fraction = report["fraction"].toDouble();
            // The opening report has the fraction -1 and its byte count is not checked. From the
            // next report on, the bytes must not fall.
            if (i == 0) {
                QCOMPARE(fraction, -1.0);
                continue;
            }
            QVERIFY(report["bytesDone"].toInteger() >= done);
            done = report["bytesDone"].toInteger();
        }
        const QJsonObject end = QJsonDocument::fromJson(lines[lines.size() - 2]).object();
        QCOMPARE(end["fraction"].toDouble(), 1.0);
        if (bytes >= 0) QCOMPARE(end["bytesDone"].toInteger(), bytes);
        // Checked for every row, since for "getdir" the expected size is unknown: the total must
        // have settled on what was moved, and that must be more than nothing.
        QCOMPARE(end["bytesTotal"].toInteger(), end["bytesDone"].toInteger());
        QVERIFY(end["bytesDone"].toInteger() > 0);
        if (files >= 0) {
            QCOMPARE(end["itemsDone"].toInteger(), files);
            QCOMPARE(end["itemsTotal"].toInteger(), files);
        } else {
            QVERIFY(!end.contains("itemsDone"));
        }
    }

    // A body that ends early as a whole answer (no Content-Length, or a smaller one than the
    // file's) is caught by the listed size, as in the window, and the command fails.
    void getChecksTheListedSize_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("exitCode");
        // Has no Content-Length, so in the second row only the closing of the connection marks the
        // end of the body, and 4 bytes look complete to an HTTP client.
        const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        QTest::newRow("whole") << velomere::test::RawHttpServer::response(200, "0123456789") << 0;
        QTest::newRow("no Content-Length") << head + "\r\n0123" << 1;
        // The header agrees with the 4 bytes sent, so nothing in the HTTP exchange is amiss; only
        // the listing's 10 bytes show the loss.
        QTest::newRow("a shorter Content-Length") << head + "Content-Length: 4\r\n\r\n0123" << 1;
    }
    void getChecksTheListedSize() {
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        velomere::test::RawHttpServer server;
        // Listing requests get one file of 10 bytes; whatever else is asked, the download
        // included, gets the row's answer.
        server.setResponder([answer](const velomere::test::RawRequest &request) {
            if (request.target().startsWith("/list"))
                return velomere::test::RawHttpServer::response(
                    200, R"([{"path":"/sdcard/a.bin","name":"a.bin","isDir":false,"size":10}])");
            return answer;
        });
        QTemporaryDir dir;
        const CliRun run =
            runCliBeside({"wifi", server.address(), "1234", "get", "/sdcard/a.bin", dir.path()});
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) return;
        QCOMPARE(run.err,
                 "Exception: get: " + QDir::toNativeSeparators(dir.filePath("a.bin")).toUtf8() +
                     " arrived with 4 of the 10 bytes the phone lists for it: size "
                     "mismatch\n");
    }

    void changes() {
        // The steps build on each other: the move needs the new folder, and DCIM still holds
        // 2024/b.jpg when it is removed, so rm has to take a folder that is not empty.
        QCOMPARE(wifi({"mkdir", "/sdcard/New"}).exitCode, 0);
        QCOMPARE(wifi({"mv", "/sdcard/DCIM/a.jpg", "/sdcard/New/a.jpg"}).exitCode, 0);
        QVERIFY(QFileInfo::exists(m_phone->root() + "/New/a.jpg"));
        QCOMPARE(wifi({"rm", "/sdcard/DCIM"}).exitCode, 0);
        QVERIFY(!QFileInfo::exists(m_phone->root() + "/DCIM"));
    }

    void discover() {
        // A server on an address of its own, so that it can be told apart from others.
        if (velomere::test::runsUnderWine())
            QSKIP("Under Wine both servers' beacons leave from 127.0.0.1 and read as one phone");
        // Two loopback addresses tell the phones apart in the search result, where each device is
        // listed with its address.
        CompanionProcess phone(QString(), "1234", {"--host", "127.0.0.9", "--name", "CLI phone"});
        CompanionProcess encrypted(QString(), "1234",
                                   {"--host", "127.0.0.10", "--name", "TLS phone", "--tls"});
        // The search starts before either phone does, so it has to find phones that appear while
        // it is already listening.
        QProcess search;
        search.start(QStringLiteral(VELOMERE_CLI),
                     {"discover", QString::number(velomere::test::testDiscoveryPort())});
        QVERIFY(search.waitForStarted());
        QVERIFY(phone.start());
        QVERIFY(encrypted.start());
        QVERIFY(search.waitForFinished(60000));
        QCOMPARE(search.exitCode(), 0);
        const QJsonArray devices = QJsonDocument::fromJson(search.readAllStandardOutput()).array();
        const QJsonObject expected{{"name", "CLI phone"},
                                   {"address", "127.0.0.9"},
                                   {"port", phone.port()},
                                   {"tls", false}};
        // Whole objects are compared, so an additional key would fail: the plain phone must come
        // without a fingerprint, the TLS one with it. Other devices in the list are allowed.
        QVERIFY2(devices.contains(expected), QJsonDocument(devices).toJson().constData());
        const QJsonObject expectedTls{{"name", "TLS phone"},
                                      {"address", "127.0.0.10"},
                                      {"port", encrypted.port()},
                                      {"tls", true},
                                      {"fingerprint", encrypted.fingerprint()}};
        QVERIFY2(devices.contains(expectedTls), QJsonDocument(devices).toJson().constData());
    }
};

VELOMERE_TEST_MAIN(TestCliWifi)
#include "test_cli_wifi.moc"
