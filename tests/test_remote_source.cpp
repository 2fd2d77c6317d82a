// The phone sources: the companion's folder upload and reports, the trash folders, and the
// source that follows the selected phone and the companion connection.
#include <QtTest>

#include "core/errors.h"
#include "data/remote/remote_source.h"
#include "data/wireless/wireless_client.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/test_support.h"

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
void write(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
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
        write(local.filePath("Photos/a.jpg"), "aaa");
        write(local.filePath("Photos/2024/b.jpg"), "bbbb");
        QDir().mkpath(local.filePath("Photos/empty"));
        FileEntry folder{local.filePath("Photos"), "Photos", true, FileLocation::Computer, -1, {}};
        await(source.mkdir("/storage/emulated/0/Download"));
        const auto reports =
            await(drain(source.push(folder, "/storage/emulated/0/Download/Photos")));
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0], (TransferProgress{-1, "Uploading Photos\u2026", false}));
        QCOMPARE(reports[1], TransferProgress::kDone);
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
        write(local.filePath("b.txt"), "bb");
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
        QCOMPARE(reports, (QList<TransferProgress>{{-1, "Downloading a.jpg\u2026", false},
                                                   TransferProgress::kDone}));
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
        QFile a(companion.root() + "/a.txt"), b(companion.root() + "/b.txt");
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("first"));
        QCOMPARE(b.readAll(), QByteArray("second"));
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
