// The panes: sorting, batch names, the phone pane's cached listing, the late-listing guard,
// and renaming and folder creation on real files.
#include <QtTest>

#include "core/async.h"
#include "data/index/index_cache.h"
#include "features/browser/pane_controller.h"
#include "support/app_world.h"
#include "support/test_support.h"

using namespace velomere;
using namespace velomere::test;

namespace {
FileEntry entry(const QString &name, bool dir, qint64 size, std::optional<qint64> ms = {}) {
    FileEntry e{"/x/" + name, name, dir, FileLocation::Device, size, std::nullopt};
    if (ms) e.modified = QDateTime::fromMSecsSinceEpoch(*ms);
    return e;
}
QStringList names(const FileEntries &entries) {
    QStringList out;
    for (const auto &e : entries) out << e.name;
    return out;
}
void touch(const QString &path, const QByteArray &content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
QStringList lsLines(const QStringList &names) {
    QStringList lines{"total 8"};
    for (const auto &n : names)
        lines << QStringLiteral("-rw-rw---- 1 u0_a1 sdcard_rw 3 2024-02-28 09:00 %1").arg(n);
    return lines;
}
}  // namespace

class TestPaneController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sorting_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        // Folders z, Docs; files b.txt (5 B, t=3), A.txt (9 B, no time), c.md (5 B, t=1),
        // .profile (1 B, t=2).
        QTest::newRow("name") << int(SortKey::Name) << true
                              << QStringList{"Docs", "z", ".profile", "A.txt", "b.txt", "c.md"};
        QTest::newRow("name descending, folders still first")
            << int(SortKey::Name) << false
            << QStringList{"z", "Docs", "c.md", "b.txt", "A.txt", ".profile"};
        QTest::newRow("size, ties by name")
            << int(SortKey::Size) << true
            << QStringList{"Docs", "z", ".profile", "b.txt", "c.md", "A.txt"};
        QTest::newRow("date, no time first")
            << int(SortKey::Modified) << true
            << QStringList{"z", "Docs", "A.txt", "c.md", ".profile", "b.txt"};
        QTest::newRow("type, .profile has none")
            << int(SortKey::Type) << true
            << QStringList{"Docs", "z", ".profile", "c.md", "A.txt", "b.txt"};
    }
    void sorting() {
        QFETCH(int, key);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        const FileEntries entries{
            entry("b.txt", false, 5, 3000), entry("z", true, -1),
            entry("A.txt", false, 9),       entry("Docs", true, -1, 5),
            entry("c.md", false, 5, 1000),  entry(".profile", false, 1, 2000)};
        QCOMPARE(names(sortEntries(entries, SortKey(key), ascending)), expected);
    }

    void batchNames_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dir");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number") << "Trip {n}"
                                << "IMG_1.jpg" << false << 1 << 1 << "Trip 1.jpg";
        QTest::newRow("folder keeps dots in its base") << "Trip {n}"
                                                       << "x.y" << true << 3 << 1 << "Trip 3";
        QTest::newRow("padding") << "{n}-{name}"
                                 << "a.tar.gz" << false << 7 << 2 << "07-a.tar.gz";
        QTest::newRow("name only renames nothing") << "{name}"
                                                   << "a.jpg" << false << 1 << 1 << "a.jpg";
        QTest::newRow("{n} inside the base is numbered too")
            << "{name}"
            << "x{n}.txt" << false << 4 << 1 << "x4.txt";
        QTest::newRow("dot file has no extension") << "new"
                                                   << ".profile" << false << 1 << 1 << "new";
    }
    void batchNames() {
        QFETCH(QString, templ);
        QFETCH(QString, name);
        QFETCH(bool, dir);
        QFETCH(int, n);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(buildBatchName(templ, name, dir, n, width), expected);
    }

    void phonePaneShowsTheCacheFirst() {
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .onSequence(
                {"-s", "S1", "shell", "ls", "-la", "'/sdcard/'"},
                {QJsonObject{{"stdout", lsLines({"fresh.txt"}).join('\n')}, {"delayMs", 400}},
                 StandinAdb::response("", 1, "ls: /sdcard/: Permission denied")});
        AppWorld world;
        world.cache->cacheDir("adb:H1", "/sdcard/", {entry("cached.txt", false, 1)});
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        // The cached listing shows while the phone answers, then the fresh one replaces it.
        QVERIFY(
            waitUntil([&] { return pane->state().loading && pane->state().path == "/sdcard/"; }));
        QCOMPARE(names(pane->state().entries), QStringList{"cached.txt"});
        QVERIFY(waitUntil([&] { return !pane->state().loading; }));
        QCOMPARE(names(pane->state().entries), QStringList{"fresh.txt"});
        QCOMPARE(names(world.cache->readDir("adb:H1", "/sdcard/")), QStringList{"fresh.txt"});

        // A phone that does not answer: the cache stays visible with the error set.
        await(pane->refresh());
        QCOMPARE(names(pane->state().entries), QStringList{"fresh.txt"});
        QCOMPARE(
            pane->state().error,
            std::optional<QString>("AdbException: ls failed: ls: /sdcard/: Permission denied"));
    }

    void switchingPhonesDropsALateListing() {
        StandinAdb adb;
        adb.devices({"S1 device model:One", "S2 device model:Two"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .on({"-s", "S2", "shell", "getprop", "ro.serialno"}, "H2\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .onPrefix({"-s", "S2", "shell", "pm"}, "")
            .onSequence(
                {"-s", "S1", "shell", "ls", "-la", "'/sdcard/late/'"},
                {QJsonObject{{"stdout", lsLines({"late.mp3"}).join('\n')}, {"delayMs", 600}}})
            .onPrefix({"-s", "S2", "shell", "ls"}, lsLines({"two.txt"}).join('\n'))
            .onPrefix({"-s", "S1", "shell", "ls"}, lsLines({"one.txt"}).join('\n'));
        AppWorld world;
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H1"));
        QVERIFY(waitUntil([&] { return names(pane->state().entries) == QStringList{"one.txt"}; }));

        bool finished = false;
        auto late = [&]() -> QCoro::Task<> {
            co_await pane->navigate("/sdcard/late");
            finished = true;
        };
        startDetached(late());
        QVERIFY(waitUntil([&] { return pane->state().path == "/sdcard/late/"; }));
        world->selectedDeviceId()->set("adb:H2");
        QVERIFY(waitUntil([&] { return finished; }));
        QVERIFY(waitUntil([&] { return !pane->state().loading; }));
        QCOMPARE(pane->state().path, "/sdcard/");
        QCOMPARE(names(pane->state().entries), QStringList{"two.txt"});
        QVERIFY(world.cache->readDir("adb:H1", "/sdcard/late/").isEmpty());
    }

    void phoneNavigation() {
        StandinAdb adb;
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("Music");
        touch(storage.filePath("Music/song.mp3"));
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        AppWorld world;
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        QVERIFY(
            waitUntil([&] { return !pane->state().loading && pane->state().path == "/sdcard/"; }));
        await(pane->navigate("/sdcard/Music"));
        QCOMPARE(pane->state().path, "/sdcard/Music/");
        QCOMPARE(names(pane->state().entries), QStringList{"song.mp3"});
        pane->goUp();
        QVERIFY(
            waitUntil([&] { return pane->state().path == "/sdcard/" && !pane->state().loading; }));
        pane->goUp();
        QVERIFY(waitUntil([&] { return pane->state().path == "/"; }));
        pane->goUp();
        QVERIFY(waitUntil([&] { return !pane->state().loading; }));
        QCOMPARE(pane->state().path, "/");

        // Without a phone the pane shows its no-phone state.
        adb.devices({});
        world.rebuildDevices();
        QVERIFY(waitUntil([&] { return pane->state().error == "No authorized device connected"; }));
        QCOMPARE(pane->state().path, "/sdcard/");
    }

    void computerRenamesAndFolders() {
        QTemporaryDir dir;
        touch(dir.filePath("IMG_1.jpg"));
        touch(dir.filePath("IMG_2.jpg"));
        QDir(dir.path()).mkpath("x.y");
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));
        QCOMPARE(names(pane->state().entries), (QStringList{"x.y", "IMG_1.jpg", "IMG_2.jpg"}));

        const FileEntries ordered{pane->state().entries[1], pane->state().entries[2],
                                  pane->state().entries[0]};
        await(pane->batchRename(ordered, "Trip {n}"));
        QCOMPARE(names(pane->state().entries), (QStringList{"Trip 3", "Trip 1.jpg", "Trip 2.jpg"}));

        await(pane->rename(pane->state().entries[1], "   "));  // blank: nothing happens
        await(pane->rename(pane->state().entries[1], "Cover.jpg"));
        QVERIFY(QFile::exists(dir.filePath("Cover.jpg")));
        await(pane->createFolder("New/Inner"));
        QVERIFY(QFileInfo(dir.filePath("New/Inner")).isDir());

        pane->setSort(SortKey::Name);  // same key: descending
        QVERIFY(!pane->state().sortAsc);
        pane->setSort(SortKey::Size);
        QVERIFY(pane->state().sortAsc);

        // A failing listing keeps the previous entries under the new path.
        const qsizetype before = pane->state().entries.size();
        await(pane->navigate(dir.filePath("missing")));
        QVERIFY(pane->state().error.has_value());
        QCOMPARE(pane->state().entries.size(), before);
        QCOMPARE(pane->state().path, dir.filePath("missing"));
    }
};

VELOMERE_TEST_MAIN(TestPaneController)
#include "test_pane_controller.moc"
