// The phone sources: the companion's folder upload and reports, the trash folders, and the
// source that follows the selected phone and the companion connection.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "core/errors.h"
#include "data/remote/remote_source.h"
#include "data/wireless/wireless_client.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/test_support.h"
#include "support/transfer_reports.h"

using namespace velomere;
using namespace velomere::test;

namespace {
QCoro::Task<QList<TransferProgress>> drain(QCoro::AsyncGenerator<TransferProgress> reports) {
    QList<TransferProgress> out;
    QCORO_FOREACH(const TransferProgress &report, reports) {
        out.append(report);
    }
    co_return out;
}
// The size of the archive the companion sends for a phone folder, fetched apart from the client
// under test.
qint64 archiveSize(const CompanionProcess &companion, const QString &phonePath) {
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl("http://" + companion.address() + "/zip?path=" + QUrl::toPercentEncoding(phonePath)));
    request.setRawHeader("x-pin", companion.pin().toUtf8());
    QNetworkReply *reply = network.get(request);
    // Waited on through its signal: on Windows (seen under Wine) a bare wait for more events
    // can sleep on after the reply's end has been handled.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const qint64 size = reply->readAll().size();
    reply->deleteLater();
    return size;
}

// A server that answers the first request with the head of a `length`-byte answer and the
// first `sent` bytes of its body (beginning with `start`), then holds the connection until
// drop() cuts it.
class StallingServer : public QObject {
public:
    StallingServer(qint64 length, qint64 sent, const QByteArray &start) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this, length, sent, start] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // One answer only: a request sent again finds the door shut.
                if (m_answered) {
                    socket->abort();
                    continue;
                }
                m_answered = true;
                m_socket = socket;
                QObject::connect(
                    socket, &QTcpSocket::readyRead, socket, [socket, length, sent, start] {
                        socket->readAll();
                        if (socket->property("answered").toBool()) return;
                        socket->setProperty("answered", true);
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: " +
                            QByteArray::number(length) + "\r\n\r\n");
                        socket->write(start + QByteArray(sent - start.size(), 'x'));
                    });
            }
        });
    }
    QString address() const { return "127.0.0.1:" + QString::number(m_server.serverPort()); }
    void drop() {
        if (m_socket) m_socket->abort();
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    bool m_answered = false;
};

// Checks a finished copy's reports: the first names the item without figures, the fraction
// and the bytes never fall, every running report knows the total, and the last is done at 1.0
// with every byte (and file) counted.
void checkRising(const QList<TransferProgress> &reports, const QString &message, qint64 bytes,
                 qint64 files) {
    QVERIFY(reports.size() >= 2);
    QCOMPARE(reports.first(), (TransferProgress{-1, message, false}));
    for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
        const TransferProgress &report = reports[i];
        QCOMPARE(report.message, message);
        QVERIFY(!report.done);
        QCOMPARE(report.bytesTotal, bytes);
        QVERIFY(report.bytesDone > 0 && report.bytesDone <= bytes);
        QCOMPARE(report.fraction, double(report.bytesDone) / double(bytes));
        QVERIFY(report.fraction >= reports[i - 1].fraction);
        QVERIFY(report.bytesDone >= reports[i - 1].bytesDone);
        if (files >= 0) QCOMPARE(report.itemsTotal, files);
    }
    TransferProgress done = TransferProgress::kDone;
    done.bytesDone = done.bytesTotal = bytes;
    if (files >= 0) done.itemsDone = done.itemsTotal = files;
    QCOMPARE(reports.last(), done);
}
}  // namespace

class TestRemoteSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void companionFolderUpload() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        auto client =
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin());
        WifiSource source(client);
        QTemporaryDir local;
        QVERIFY(test::writeFile(local.filePath("Photos/a.jpg"), "aaa"));
        QVERIFY(test::writeFile(local.filePath("Photos/2024/b.jpg"), "bbbb"));
        QDir().mkpath(local.filePath("Photos/empty"));
        FileEntry folder{local.filePath("Photos"), "Photos", true, FileLocation::Computer, -1, {}};
        await(source.mkdir("/storage/emulated/0/Download"));
        const auto reports =
            await(drain(source.push(folder, "/storage/emulated/0/Download/Photos")));
        checkRising(reports, "Uploading Photos\u2026", 7, 2);
        const QString root = companion.root() + "/Download/Photos";
        QCOMPARE(QFileInfo(root + "/a.jpg").size(), 3);
        QCOMPARE(QFileInfo(root + "/2024/b.jpg").size(), 4);
        QVERIFY(QFileInfo(root + "/empty").isDir());
    }

    // An empty folder arrives as a folder, under the name the target gives (a "Keep both" name
    // here), and so does a single file.
    void companionPushTakesTheTargetName() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        WifiSource source(
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin()));
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath("Empty/inner")));
        QVERIFY(test::writeFile(local.filePath("b.txt"), "bb"));
        const FileEntry folder{local.filePath("Empty"), "Empty", true,
                               FileLocation::Computer,  -1,      {}};
        const FileEntry file{local.filePath("b.txt"), "b.txt", false,
                             FileLocation::Computer,  2,       {}};
        await(drain(source.push(folder, "/storage/emulated/0/Empty (2)")));
        await(drain(source.push(file, "/storage/emulated/0/b (2).txt")));
        QVERIFY(QFileInfo(companion.root() + "/Empty (2)/inner").isDir());
        QCOMPARE(QFileInfo(companion.root() + "/b (2).txt").size(), 2);
        QStringList items = QDir(companion.root())
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        items.sort();
        QCOMPARE(items, (QStringList{"Empty (2)", "b (2).txt"}));
    }

    // A pull writes exactly the target: a file with the listed time, a folder created with its
    // parents.
    void companionPullWritesTheTarget() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        companion.put("DCIM/a.jpg", "12345");
        companion.put("DCIM/2024/b.jpg", "b");
        WifiSource source(
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin()));
        QTemporaryDir local;
        const QDateTime listed(QDate(2019, 12, 31), QTime(23, 59, 58, 500));
        const FileEntry file{
            "/storage/emulated/0/DCIM/a.jpg", "a.jpg", false, FileLocation::Device, 5, listed};
        await(drain(source.pull(file, local.filePath("a (2).jpg"))));
        QCOMPARE(QFileInfo(local.filePath("a (2).jpg")).lastModified(), listed);
        const FileEntry folder{"/storage/emulated/0/DCIM", "DCIM", true,
                               FileLocation::Device,       -1,     {}};
        await(drain(source.pull(folder, local.filePath("new/DCIM"))));
        QCOMPARE(QFileInfo(local.filePath("new/DCIM/2024/b.jpg")).size(), 1);
        QCOMPARE(QFileInfo(local.filePath("new/DCIM/a.jpg")).size(), 5);
    }

    void companionPullReportsTwice() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        companion.put("DCIM/a.jpg", "12345");
        WifiSource source(
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin()));
        QTemporaryDir local;
        FileEntry file{
            "/storage/emulated/0/DCIM/a.jpg", "a.jpg", false, FileLocation::Device, 5, {}};
        const auto reports = await(drain(source.pull(file, local.filePath("a.jpg"))));
        checkRising(reports, "Downloading a.jpg\u2026", 5, -1);
        QCOMPARE(QFileInfo(local.filePath("a.jpg")).size(), 5);

        // A failing copy ends the sequence with the client's error after its first report.
        FileEntry missing = file;
        missing.path = "/storage/emulated/0/DCIM/missing.jpg";
        QList<TransferProgress> seen;
        auto consume = [&]() -> QCoro::Task<> {
            auto reports = source.pull(missing, local.filePath("missing.jpg"));
            QCORO_FOREACH(const TransferProgress &report, reports) {
                seen.append(report);
            }
        };
        QVERIFY_THROWS_EXCEPTION(Exception, await(consume()));
        QCOMPARE(seen.size(), 1);
    }

    // Copies long enough to be seen running: the reports rise with the bytes and end at 1.0
    // with the real sizes (for a folder download, the archive's).
    void companionProgressRisesToTheEnd_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file download") << true << false;
        QTest::newRow("file upload") << false << false;
        QTest::newRow("folder download") << true << true;
        QTest::newRow("folder upload") << false << true;
    }
    void companionProgressRisesToTheEnd() {
        QFETCH(bool, pull);
        QFETCH(bool, folder);
        CompanionProcess companion;
        QVERIFY(companion.start());
        WifiSource source(
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin()));
        QTemporaryDir local;
        const QString sideRoot = pull ? companion.root() : local.path();
        // Three files of different sizes, one a level down, 48 MiB in all.
        const QList<std::pair<QString, qsizetype>> files{
            {"Big/one.bin", 8 << 20}, {"Big/two.bin", 24 << 20}, {"Big/deep/three.bin", 16 << 20}};
        qint64 bytes = 0;
        for (const auto &[name, size] : files) {
            QVERIFY(test::writeFile(sideRoot + "/" + name, test::randomBytes(size, quint32(size))));
            bytes += size;
        }
        const QString name = folder ? "Big" : "two.bin";
        const QString phonePath = "/storage/emulated/0/" + QString(folder ? "Big" : "Big/two.bin");
        const QString computerPath = local.filePath(folder ? "Big" : "Big/two.bin");
        const qint64 size = folder ? bytes : (24 << 20);
        FileEntry entry{pull ? phonePath : computerPath,
                        name,
                        folder,
                        pull ? FileLocation::Device : FileLocation::Computer,
                        folder ? -1 : size,
                        {}};
        const QString target = pull ? local.filePath("copy") : "/storage/emulated/0/copy";
        const auto reports = pull ? await(drain(source.pull(entry, target)))
                                  : await(drain(source.push(entry, target)));
        const QString message = (pull ? "Downloading " : "Uploading ") + name + "\u2026";
        if (pull && folder)
            checkRising(reports, message, archiveSize(companion, phonePath), -1);
        else
            checkRising(reports, message, size, folder ? files.size() : -1);
        const QString arrived = (pull ? local.path() : companion.root()) + "/copy";
        if (folder) {
            for (const auto &[file, fileSize] : files)
                QCOMPARE(QFileInfo(arrived + "/" + file.mid(4)).size(), fileSize);
        } else {
            QCOMPARE(QFileInfo(arrived).size(), size);
        }
    }

    // A connection cut, or a stop requested, while the answer streams in: the reports counted
    // what came, and the sequence ends with the failure, never with done; nothing is left.
    void companionDroppedDownloadEndsWithTheError_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("cause");
        QTest::newRow("file dropped") << false << false << "Connection closed";
        QTest::newRow("folder dropped") << true << false << "Connection closed";
        QTest::newRow("file stopped") << false << true << "Cancelled";
        QTest::newRow("folder stopped") << true << true << "Cancelled";
    }
    void companionDroppedDownloadEndsWithTheError() {
        QFETCH(bool, folder);
        QFETCH(bool, stop);
        QFETCH(QString, cause);
        constexpr qint64 length = 4 << 20, sent = 1 << 20;
        // For a folder, the archive's first entry begins as the companion's do: a stored file
        // with its size up front, which the rest of the answer would have carried.
        QByteArray start;
        if (folder) {
            QDataStream header(&start, QIODevice::WriteOnly);
            header.setByteOrder(QDataStream::LittleEndian);
            const quint32 size = quint32(length - 30 - 5);
            header << quint32(0x04034b50) << quint16(20) << quint16(0) << quint16(0) << quint16(0)
                   << quint16(0) << quint32(0) << size << size << quint16(5) << quint16(0);
            start += "a.bin";
        }
        StallingServer server(length, sent, start);
        WifiSource source(std::make_shared<WirelessClient>("http://" + server.address(), "1234"));
        QTemporaryDir local;
        const FileEntry entry{"/storage/emulated/0/a.bin", "a.bin", folder, FileLocation::Device,
                              folder ? -1 : length,        {}};
        QList<TransferProgress> seen;
        QString failure;
        std::stop_source stopper;
        auto consume = [&]() -> QCoro::Task<> {
            auto reports = source.pull(entry, local.filePath("a.bin"), stopper.get_token());
            try {
                QCORO_FOREACH(const TransferProgress &report, reports) {
                    seen.append(report);
                    // Cut once the first part is seen to have arrived.
                    if (report.bytesDone != sent) continue;
                    if (stop)
                        stopper.request_stop();
                    else
                        server.drop();
                }
            } catch (const std::exception &error) {
                failure = errorText(error);
            }
        };
        await(consume());
        QVERIFY2(failure.contains(cause), qPrintable(failure));
        QVERIFY(seen.size() >= 2);
        for (const TransferProgress &report : seen) QVERIFY(!report.done);
        const TransferProgress &last = seen.last();
        QCOMPARE(last.bytesDone, sent);
        QCOMPARE(last.bytesTotal, length);
        QCOMPARE(last.fraction, 0.25);
        // Nothing under a real name: at most a file's hidden part, for the next download of it
        // to go on from.
        QDirIterator walk(local.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString left = walk.next();
            QVERIFY2(QFileInfo(left).fileName().startsWith(".velomere-part-"), qPrintable(left));
        }
    }

    // The companion's move would replace; the source refuses a taken name from the target
    // folder's listing, and still moves onto a free one.
    void companionMoveRefusesATakenName_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("file") << "b.txt";
        QTest::newRow("folder") << "Music";
    }
    void companionMoveRefusesATakenName() {
        QFETCH(QString, target);
        CompanionProcess companion;
        QVERIFY(companion.start());
        companion.put("a.txt", "first");
        companion.put("b.txt", "second");
        companion.put("Music/song.mp3", "la");
        WifiSource source(
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin()));
        const QString root = "/storage/emulated/0/";
        try {
            await(source.move(root + "a.txt", root + target));
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(errorText(e),
                     "Exception: mv failed: \"" + root + target + "\" already exists");
        }
        // Read and closed: Windows moves no file that another program holds open.
        QCOMPARE(readFile(companion.root() + "/a.txt"), QByteArray("first"));
        QCOMPARE(readFile(companion.root() + "/b.txt"), QByteArray("second"));
        QCOMPARE(QDir(companion.root() + "/Music").entryList(QDir::Files), QStringList{"song.mp3"});

        await(source.move(root + "a.txt", root + "c.txt"));
        QVERIFY(QFile::exists(companion.root() + "/c.txt"));
    }

    void trashFolders() {
        AdbSource adb(nullptr, "S");
        WifiSource wifi(nullptr);
        QCOMPARE(adb.trashDir(), "/sdcard/.VelomereTrash");
        QCOMPARE(wifi.trashDir(), "/storage/emulated/0/.VelomereTrash");
        QCOMPARE(adb.rootPath(), "/sdcard/");
        QCOMPARE(wifi.rootPath(), "/storage/emulated/0/");
    }

    void sourceFollowsTheCompanionConnection() {
        StandinAdb adb;  // no adb phones
        AppWorld world;
        CompanionProcess companion;
        QVERIFY(companion.start());
        world.rebuildDevices();
        QVERIFY(!world->selectedSource());

        await(world->wirelessConnection()->connect(companion.address(), companion.pin()));
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("wifi:" + companion.address()));
        QVERIFY(world->selectedSource());
        QCOMPARE(world->selectedSource()->kind(), RemoteSource::Kind::Wifi);

        // Every change of the companion state gives a new source.
        QSignalSpy replaced(&world.registry(), &AppRegistry::selectedSourceChanged);
        world->wirelessConnection()->setHost(companion.address());
        QCOMPARE(replaced.count(), 1);
    }
};

VELOMERE_TEST_MAIN(TestRemoteSource)
#include "test_remote_source.moc"
