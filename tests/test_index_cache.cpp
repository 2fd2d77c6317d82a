// The listing cache over a real SQLite file: round trips, replacement per folder and phone,
// entries without times, the read order, and a write that fails halfway.
#include <QtTest>

#include <sqlite3.h>

#include "core/errors.h"
#include "data/index/index_cache.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

FileEntry phoneEntry(const QString &folder, const QString &name, bool isDir = false,
                     qint64 size = 10, std::optional<QDateTime> modified = std::nullopt) {
    return FileEntry{folder + name, name, isDir, FileLocation::Device, size, modified};
}

QStringList names(const FileEntries &entries) {
    QStringList result;
    for (const FileEntry &entry : entries) result << entry.name;
    return result;
}

// Runs SQL on the cache file through a second connection.
void execute(const QString &file, const char *sql) {
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    const QString text = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

}  // namespace

class TestIndexCache : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    void init() { QFile::remove(dir.filePath("velomere_index.db")); }

    void roundTrip() {
        const QDateTime noon = QDateTime::fromMSecsSinceEpoch(1700000000123);
        {
            auto cache = IndexCache::open(dir.path());
            cache->cacheDir("adb:HW1", "/sdcard/",
                            {phoneEntry("/sdcard/", "photo.jpg", false, 2048, noon),
                             phoneEntry("/sdcard/", "DCIM", true, -1, noon)});
        }
        // A new connection, as after a restart.
        auto cache = IndexCache::open(dir.path());
        const FileEntries entries = cache->readDir("adb:HW1", "/sdcard/");
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].name, QStringLiteral("DCIM"));
        QCOMPARE(entries[0].path, QStringLiteral("/sdcard/DCIM"));
        QVERIFY(entries[0].isDir);
        QCOMPARE(entries[0].size, -1);
        const FileEntry &photo = entries[1];
        QCOMPARE(photo.path, QStringLiteral("/sdcard/photo.jpg"));
        QVERIFY(!photo.isDir);
        QCOMPARE(photo.location, FileLocation::Device);
        QCOMPARE(photo.size, 2048);
        QCOMPARE(photo.modified, std::optional<QDateTime>(noon));
        QCOMPARE(photo.modified->time(), noon.time());  // the local wall clock
    }

    void aFolderNeverListedIsEmpty() {
        auto cache = IndexCache::open(dir.path());
        QVERIFY(cache->readDir("adb:HW1", "/sdcard/").isEmpty());
        cache->cacheDir("adb:HW1", "/sdcard/Empty/", {});
        QVERIFY(cache->readDir("adb:HW1", "/sdcard/Empty/").isEmpty());
    }

    void entriesWithoutTimeStayWithoutTime() {
        auto cache = IndexCache::open(dir.path());
        cache->cacheDir(
            "wifi:10.0.0.5", "/storage/emulated/0/",
            {phoneEntry("/storage/emulated/0/", "a"),
             phoneEntry("/storage/emulated/0/", "b", false, 3, QDateTime::fromMSecsSinceEpoch(0))});
        const FileEntries entries = cache->readDir("wifi:10.0.0.5", "/storage/emulated/0/");
        QCOMPARE(entries.size(), 2);
        QVERIFY(!entries[0].modified.has_value());
        QVERIFY(!entries[1].modified.has_value());  // the epoch itself is stored as "no time"
    }

    void writingAgainReplacesOnlyThatFolderOfThatPhone() {
        auto cache = IndexCache::open(dir.path());
        const QString music = "/sdcard/Music/";
        cache->cacheDir(
            "adb:A", music,
            {phoneEntry(music, "1.mp3"), phoneEntry(music, "2.mp3"), phoneEntry(music, "3.mp3")});
        cache->cacheDir("adb:B", music, {phoneEntry(music, "other.mp3")});
        cache->cacheDir("adb:A", "/sdcard/", {phoneEntry("/sdcard/", "Music", true)});
        cache->cacheDir("adb:A", music, {phoneEntry(music, "2.mp3")});

        QCOMPARE(names(cache->readDir("adb:A", music)), QStringList{"2.mp3"});
        QCOMPARE(names(cache->readDir("adb:B", music)), QStringList{"other.mp3"});
        QCOMPARE(names(cache->readDir("adb:A", "/sdcard/")), QStringList{"Music"});
    }

    void theSamePathUnderAnotherFolderMovesThere() {
        auto cache = IndexCache::open(dir.path());
        cache->cacheDir("adb:A", "/x/", {phoneEntry("/x/", "a")});
        cache->cacheDir("adb:A", "/y/",
                        {FileEntry{"/x/a", "a", false, FileLocation::Device, 1, std::nullopt}});
        QVERIFY(cache->readDir("adb:A", "/x/").isEmpty());
        QCOMPARE(names(cache->readDir("adb:A", "/y/")), QStringList{"a"});
    }

    void readsFoldersFirstThenNamesIgnoringCase() {
        auto cache = IndexCache::open(dir.path());
        const QString f = "/sdcard/";
        cache->cacheDir("adb:A", f,
                        {phoneEntry(f, "cherry"), phoneEntry(f, "Banana"), phoneEntry(f, "apple"),
                         phoneEntry(f, "zeta", true), phoneEntry(f, "Alpha", true)});
        QCOMPARE(names(cache->readDir("adb:A", f)),
                 (QStringList{"Alpha", "zeta", "apple", "Banana", "cherry"}));
    }

    void aWriteThatFailsHalfwayKeepsTheEarlierListing() {
        const QString f = "/sdcard/DCIM/";
        {
            auto cache = IndexCache::open(dir.path());
            cache->cacheDir("adb:A", f, {phoneEntry(f, "old1"), phoneEntry(f, "old2")});
        }
        // The third insert of a write aborts, after the delete and two inserts went through.
        execute(dir.filePath("velomere_index.db"),
                "CREATE TRIGGER fail_third BEFORE INSERT ON file_index WHEN (SELECT count(*) "
                "FROM file_index WHERE parent_path = '/sdcard/DCIM/' AND name LIKE 'new%') >= 2 "
                "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
        auto cache = IndexCache::open(dir.path());
        try {
            cache->cacheDir("adb:A", f,
                            {phoneEntry(f, "new1"), phoneEntry(f, "new2"), phoneEntry(f, "new3")});
            QFAIL("the write did not fail");
        } catch (const Exception &error) {
            QCOMPARE(error.text(), QStringLiteral("Exception: boom"));
        }
        QCOMPARE(names(cache->readDir("adb:A", f)), (QStringList{"old1", "old2"}));
        // The connection is usable again afterwards.
        cache->cacheDir("adb:A", "/sdcard/", {phoneEntry("/sdcard/", "ok")});
        QCOMPARE(names(cache->readDir("adb:A", "/sdcard/")), QStringList{"ok"});
    }

    void openFailsWhereNoDatabaseCanBe() {
        QTemporaryDir blocked;
        QDir(blocked.path()).mkdir("velomere_index.db");  // a folder where the file should be
        QVERIFY_THROWS_EXCEPTION(Exception, IndexCache::open(blocked.path()));
    }

    // A damaged file fails the start-up with an error that names the file, not only the reason.
    void aDamagedFileIsNamedInTheError() {
        QTemporaryDir damaged;
        QFile file(damaged.filePath("velomere_index.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        try {
            IndexCache::open(damaged.path());
            QFAIL("a damaged file was opened");
        } catch (const Exception &e) {
            QVERIFY2(e.text().contains("file is not a database"), qPrintable(e.text()));
            QVERIFY2(e.text().contains(file.fileName()), qPrintable(e.text()));
        }
    }

    void openWithoutArgumentsUsesTheDataFolder() {
        auto cache = test::await(IndexCache::open());
        cache->cacheDir("adb:A", "/", {phoneEntry("/", "x")});
        QVERIFY(
            QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                              "/velomere_index.db"));
    }
};

VELOMERE_TEST_MAIN(TestIndexCache)
#include "test_index_cache.moc"
