// The platform tools installer against small HTTP servers on 127.0.0.1: what it reports while
// downloading, what it unpacks into the data folder, and what it refuses to write.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "core/errors.h"
#include "core/platform.h"
#include "data/adb/platform_tools_installer.h"
#include "data/sqlite/sqlite_db.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"
#include "support/zip_archive.h"

using namespace velomere;
using velomere::test::RawHttpServer;
using velomere::test::ZipEntry;

namespace {

// Answers every request with a 200 whose body goes out in `pieces` writes, one every few
// milliseconds, so that the client receives it in several pieces.
class PacedHttpServer : public QObject {
public:
    // Port 0 lets the system pick a free port, which baseUrl() reads back. One newConnection
    // signal can stand for several waiting sockets, hence the loop until none is pending.
    PacedHttpServer(QByteArray body, int pieces) : m_body(std::move(body)), m_pieces(pieces) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }
    QString baseUrl() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    void answer(QTcpSocket *socket) {
        // Nothing is answered until a read holds the blank line that ends the request headers.
        if (!socket->readAll().contains("\r\n\r\n")) return;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                      QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
        // Division rounded up, so that at most m_pieces writes cover the whole body: 100 bytes in
        // 12 pieces gives (100 + 11) / 12 = 9, so eleven writes of 9 bytes and a last one of 1.
        const qsizetype step = (m_body.size() + m_pieces - 1) / m_pieces;
        // The timer is a child of the socket, so it goes when the socket goes and cannot write to
        // a deleted one.
        auto *timer = new QTimer(socket);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, socket,
                [this, socket, timer, step, sent = qsizetype(0)]() mutable {
                    // mid() stops at the end of the body, so the last piece may be shorter than
                    // step. The offset lives in the lambda, which keeps connections independent of
                    // one another.
                    socket->write(m_body.mid(sent, step));
                    sent += step;
                    if (sent >= m_body.size()) {
                        timer->stop();
                        // disconnectFromHost() sends what is still buffered before it closes, so
                        // the last piece is not cut off.
                        socket->disconnectFromHost();
                    }
                });
        timer->start();
    }

    QTcpServer m_server;
    QByteArray m_body;
    // Must be above zero, as answer() divides by it.
    int m_pieces;
};

QString adbRelative() {
    return QStringLiteral("platform-tools/") + platform::adbExecutableName();
}

QString expectedAdbPath() {
    // The installer's returned path is compared as text, so the separators have to be the
    // platform's own.
    return QDir::toNativeSeparators(appDataDir() + "/" + adbRelative());
}

// A platform tools archive whose adb holds `adbContent`, and a stored, incompressible file
// large enough to arrive in many pieces.
QByteArray toolsArchive(const QByteArray &adbContent) {
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    // A fixed formula gives the same bytes on every run. The i / 13 term keeps the pattern from
    // repeating every 256 bytes; at i = 13 the sum is 102948, whose low byte is 36.
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + i / 13) & 0xff);
    return test::zipArchive({{"platform-tools/", {}},
                             {adbRelative(), adbContent},
                             {"platform-tools/lib/noise.bin", noise, false, true}});
}

// The failure text of an install that must fail, and the progress it reported.
QString failureOf(PlatformToolsInstaller &installer, QList<double> &progress) {
    try {
        test::await(installer.install([&progress](double value) { progress.append(value); }));
    } catch (const std::exception &error) {
        return errorText(error);
    }
    // A install that succeeds comes back as text too, so the caller's comparison fails and shows
    // it.
    return QStringLiteral("<no failure>");
}

}  // namespace

// The tests share the data folder on disk, and the checks of its exact contents rely on init()
// having emptied it. QtTest runs init() before each test function and again before each data row.
class TestPlatformToolsInstaller : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        // Every test starts from an empty data folder.
        QDir(appDataDir()).removeRecursively();
        QDir().mkpath(appDataDir());
    }

    void archiveNameNamesThePlatform() {
        // The platform is passed in, so all three names are checked whichever system runs the
        // test.
        QCOMPARE(PlatformToolsInstaller::archiveName(platform::Os::Windows),
                 "platform-tools-latest-windows.zip");
        QCOMPARE(PlatformToolsInstaller::archiveName(platform::Os::Linux),
                 "platform-tools-latest-linux.zip");
        QCOMPARE(PlatformToolsInstaller::archiveName(platform::Os::MacOs),
                 "platform-tools-latest-darwin.zip");
    }

    void installsAndReportsProgress() {
        PacedHttpServer server(toolsArchive("adb program"), 12);
        PlatformToolsInstaller installer(server.baseUrl());
        QList<double> progress;
        const QString adb =
            test::await(installer.install([&progress](double value) { progress.append(value); }));

        QCOMPARE(adb, expectedAdbPath());
        QCOMPARE(test::readFile(adb), "adb program");
        // On Unix this needs the execute permission on the unpacked file; the right content alone
        // would not do.
        QVERIFY(QFileInfo(adb).isExecutable());
        QVERIFY(QFileInfo::exists(appDataDir() + "/platform-tools/lib/noise.bin"));

        // Without this, a single report of 1.0 would pass the checks below. The count is not
        // compared with the 12 pieces, because the client may receive several of them together.
        QVERIFY2(progress.size() >= 2, qPrintable(QString::number(progress.size())));
        for (qsizetype i = 1; i < progress.size(); ++i) QVERIFY(progress[i] > progress[i - 1]);
        QVERIFY(progress.first() > 0);
        QCOMPARE(progress.last(), 1.0);
        // The archive went through a temporary file that is gone again.
        QCOMPARE(QDir(appDataDir()).entryList({"*.zip"}, QDir::Files), QStringList());
    }

    void asksForThisPlatformsArchive() {
        RawHttpServer server;
        // A failure is enough here, since only the request that was sent is examined.
        server.answerWith(404, "no");
        PlatformToolsInstaller installer("http://" + server.address());
        QList<double> progress;
        failureOf(installer, progress);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().target(),
                 "/android/repository/" + PlatformToolsInstaller::archiveName().toUtf8());
    }

    void entriesOutsideTheFolderAreNotWritten() {
        const QString outside = test::homeDir() + "/outside.txt";
        RawHttpServer server;
        // Several ways out of the folder: parent steps, an absolute path, a drive letter and a
        // symbolic link to a file outside. From the data folder, platform-tools/../../evil2.txt
        // goes down one level and up two, ending in its parent. The genuine adb comes last, so it
        // is only installed if the entries before it are skipped without failing the run.
        server.answerWith(200, test::zipArchive({{"../evil.txt", "evil"},
                                                 {outside, "absolute"},
                                                 {"platform-tools/../../evil2.txt", "evil"},
                                                 {"C:/drive.txt", "drive"},
                                                 {"platform-tools/link", outside.toUtf8(), true},
                                                 {adbRelative(), "adb"}}));
        PlatformToolsInstaller installer("http://" + server.address());
        const QString adb = test::await(installer.install({}));

        QCOMPARE(test::readFile(adb), "adb");
        const QString parent = QFileInfo(appDataDir()).absolutePath();
        QVERIFY(!QFileInfo::exists(parent + "/evil.txt"));
        QVERIFY(!QFileInfo::exists(parent + "/evil2.txt"));
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists(appDataDir() + "/platform-tools/link"));
        // exists() follows links and is false for one whose target is missing, as it is here, so a
        // link that was created shows only through isSymLink().
        QVERIFY(!QFileInfo(appDataDir() + "/platform-tools/link").isSymLink());
        // The exact listing also catches entries that land inside the data folder, such as
        // ../evil.txt resolved against a subfolder, or C: taken as a plain folder name on Unix.
        QCOMPARE(QDir(appDataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"platform-tools"});
    }

    void errorStatusFailsWithoutProgress_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << 404;
        QTest::newRow("server error") << 500;
        // 204 belongs to the success range, so a check for codes of 400 and above would let it
        // through.
        QTest::newRow("no content") << 204;
    }
    void errorStatusFailsWithoutProgress() {
        QFETCH(int, status);
        RawHttpServer server;
        // The error replies carry a valid archive, so an installer that ignored the status would
        // install it and be noticed. A 204 reply has no body by the rules of HTTP.
        server.answerWith(status, status == 204 ? QByteArray() : toolsArchive("adb"));
        PlatformToolsInstaller installer("http://" + server.address());
        QList<double> progress;
        QCOMPARE(failureOf(installer, progress),
                 "Exception: Download failed: HTTP " + QString::number(status));
        QCOMPARE(progress, QList<double>());
        QCOMPARE(QDir(appDataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void noContentLengthReportsUnknownProgress() {
        RawHttpServer server;
        const QByteArray body = toolsArchive("adb");
        server.setResponder([body](const test::RawRequest &) {
            // With no Content-Length, the closing of the connection marks the end of the body, and
            // the total is not known beforehand.
            return std::optional<QByteArray>("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        });
        PlatformToolsInstaller installer("http://" + server.address());
        QList<double> progress;
        const QString adb =
            test::await(installer.install([&progress](double value) { progress.append(value); }));
        QCOMPARE(test::readFile(adb), "adb");
        // Needed because two empty lists would compare equal in the next check.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress, QList<double>(progress.size(), -1.0));
    }

    void aBodyThatIsNoArchiveWritesNothing() {
        RawHttpServer server;
        server.answerWith(200, "this is not a zip archive");
        PlatformToolsInstaller installer("http://" + server.address());
        QList<double> progress;
        QVERIFY(failureOf(installer, progress)
                    .startsWith("Exception: Platform tools: the archive cannot be read"));
        QCOMPARE(QDir(appDataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void aRefusedConnectionFails() {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        // Read before close(), after which serverPort() gives 0. Once closed, nothing listens on
        // the port and a connection to it is refused.
        const quint16 port = closed.serverPort();
        closed.close();
        PlatformToolsInstaller installer(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QList<double> progress;
        QVERIFY(failureOf(installer, progress).startsWith("SocketException: "));
        QCOMPARE(progress, QList<double>());
    }

    // A stop during the download or as it ends, or an archive that breaks while it unpacks,
    // leaves the tools installed before as they were, and nothing of the new ones: no
    // archive, no hidden folder.
    void aStopOrAFailureKeepsTheToolsThereBefore_data() {
        // "how" selects the disturbance in the test body; "failure" is only the start of the
        // expected text, so the details after it may vary.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("failure");
        QTest::newRow("stopped mid-download") << "mid-download"
                                              << "Cancelled";
        QTest::newRow("stopped as it arrived") << "arrived"
                                               << "Cancelled";
        QTest::newRow("broken while unpacking") << "broken"
                                                << "Exception: Platform tools: ";
    }
    void aStopOrAFailureKeepsTheToolsThereBefore() {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        RawHttpServer first;
        first.answerWith(200, toolsArchive("old adb"));
        // The temporary installer lives until the end of the full expression, so it outlasts the
        // awaited install.
        const QString adb =
            test::await(PlatformToolsInstaller("http://" + first.address()).install({}));
        QCOMPARE(test::readFile(adb), "old adb");

        QByteArray body = toolsArchive("new adb");
        if (how == "broken") {
            // A byte of the stored noise changed: its check sum fails once it was read.
            const qsizetype at = body.size() / 2;
            body[at] = char(body[at] ^ 0x5a);
        }
        // Forty pieces give the stop many chances to fall below the halfway mark.
        PacedHttpServer server(body, 40);
        PlatformToolsInstaller installer(server.baseUrl());
        std::stop_source stop;
        const auto onProgress = [&](double share) {
            // Both stops are requested from inside the progress callback, which ties them to a
            // point of the download and not to a delay. The broken archive matches neither
            // condition and runs until it fails.
            if ((how == "mid-download" && share > 0 && share < 0.5) ||
                (how == "arrived" && share == 1.0))
                stop.request_stop();
        };
        QString said = QStringLiteral("<no failure>");
        try {
            test::await(installer.install(onProgress, stop.get_token()));
        } catch (const std::exception &error) {
            said = errorText(error);
        }
        QVERIFY2(said.startsWith(failure), qPrintable(said));
        QCOMPARE(test::readFile(adb), "old adb");
        QVERIFY(QFileInfo::exists(appDataDir() + "/platform-tools/lib/noise.bin"));
        // QDir::Hidden makes dot folders show up in the listing on Unix, so a leftover working
        // folder would fail the comparison.
        QCOMPARE(
            QDir(appDataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"platform-tools"});
    }

    void aSecondRunReplacesTheFirst() {
        // What a run cut short by the end of the process left goes with the next one.
        QVERIFY(QDir().mkpath(appDataDir() + "/.platform-tools-old-abc123/platform-tools"));
        RawHttpServer server;
        // The first adb is longer on purpose: writing "second adb" over it without truncating
        // would leave "second adb the longer one".
        server.answerWith(200, toolsArchive("first adb, the longer one"));
        const QString first =
            test::await(PlatformToolsInstaller("http://" + server.address()).install({}));
        server.answerWith(200, toolsArchive("second adb"));
        const QString second =
            test::await(PlatformToolsInstaller("http://" + server.address()).install({}));
        QCOMPARE(second, first);
        QCOMPARE(test::readFile(second), "second adb");
        // Only the files directly in the folder are listed, which leaves out lib and would reveal
        // a copy of the old adb kept beside the new one.
        QCOMPARE(QDir(appDataDir() + "/platform-tools").entryList(QDir::Files),
                 QStringList{platform::adbExecutableName()});
        QCOMPARE(
            QDir(appDataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"platform-tools"});
    }
};

// Q_OBJECT is used in a .cpp here, so the generated .moc has to be included after the class for
// its meta-object code to be built.
VELOMERE_TEST_MAIN(TestPlatformToolsInstaller)
#include "test_platform_tools_installer.moc"
