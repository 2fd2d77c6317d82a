// The listing cache over a real SQLite file: round trips, replacement per folder and phone,
// entries without times, the read order, a write that fails halfway, a damaged file set aside
// and rebuilt, and files that cannot be used named with their reason.
#include <QtTest>

#include <sqlite3.h>

#include "core/errors.h"
#include "core/platform.h"
#include "data/index/index_cache.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

// Builds a phone entry whose path is plain concatenation, so `folder` must end with a slash:
// "/sdcard/" and "photo.jpg" give "/sdcard/photo.jpg". Unless told otherwise an entry has 10 bytes
// and no time, and folders get that size too.
FileEntry phoneEntry(const QString &folder, const QString &name, bool isDir = false,
                     qint64 size = 10, std::optional<QDateTime> modified = std::nullopt) {
    return FileEntry{folder + name, name, isDir, FileLocation::Device, size, modified};
}

// Keeps the order of the entries, so comparing the result checks the read order as well as the
// content.
QStringList names(const FileEntries &entries) {
    QStringList result;
    for (const FileEntry &entry : entries) result << entry.name;
    return result;
}

// A file that cannot be opened reads as empty, so a missing backup still fails the comparison with
// the 8192 garbage bytes.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs SQL on the cache file through a second connection.
void execute(const QString &file, const char *sql) {
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // The message belongs to SQLite and stays null when the SQL succeeds. It is copied into a
    // QString first, because sqlite3_free releases it on the next line.
    const QString text = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    // Closing comes before the check below: QVERIFY2 returns on failure, which would leave this
    // second connection open on the file.
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

}  // namespace

class TestIndexCache : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. The result of remove() is
    // not checked, since before the first test there is no file to delete.
    void init() { QFile::remove(dir.filePath("velomere_index.db")); }

    void roundTrip() {
        // The odd 123 milliseconds matter: a cache that stored whole seconds would fail the
        // comparison of times below.
        const QDateTime noon = QDateTime::fromMSecsSinceEpoch(1700000000123);
        {
            // The inner scope destroys this cache before the second one opens, so what is read
            // later has to come from the file and not from memory.
            auto cache = IndexCache::open(dir.path());
            cache->cacheDir("adb:HW1", "/sdcard/",
                            {phoneEntry("/sdcard/", "photo.jpg", false, 2048, noon),
                             phoneEntry("/sdcard/", "DCIM", true, -1, noon)});
        }
        // A new connection, as after a restart.
        auto cache = IndexCache::open(dir.path());
        // The photo was written first and the folder second, yet the folder is expected at index
        // 0, because readDir sorts folders ahead of files.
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
        // QDateTime compares instants, so a time read back in UTC would also pass here. The next
        // line compares the clock reading, which differs when the local zone is not UTC.
        QCOMPARE(photo.modified, std::optional<QDateTime>(noon));
        QCOMPARE(photo.modified->time(), noon.time());  // the local wall clock
    }

    // A folder that was never written and one written with no entries give the same empty list, so
    // a caller of readDir cannot tell the two apart.
    void aFolderNeverListedIsEmpty() {
        auto cache = IndexCache::open(dir.path());
        QVERIFY(cache->readDir("adb:HW1", "/sdcard/").isEmpty());
        cache->cacheDir("adb:HW1", "/sdcard/Empty/", {});
        QVERIFY(cache->readDir("adb:HW1", "/sdcard/Empty/").isEmpty());
    }

    void entriesWithoutTimeStayWithoutTime() {
        auto cache = IndexCache::open(dir.path());
        // "a" has no time and "b" has the time 0 ms. Both come back without a time, while the
        // names keep them in the order the indexes below rely on.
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
        // This listing of three is later replaced by one holding only 2.mp3, so 1.mp3 and 3.mp3
        // have to disappear. The two writes in between differ from it in just one respect each,
        // the phone or the folder, and must survive. "/sdcard/" is also a prefix of the music
        // folder, so matching folders by prefix would show up here.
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

    // Writes off the event loop land in the order they were asked for, and the cache's end
    // waits for them: a quit right after a listing loses nothing. Failures come back to the
    // caller.
    void writesInTheBackgroundKeepTheirOrderAndLand() {
        const QString folder = "/sdcard/DCIM/";
        std::vector<QCoro::Task<>> writes;
        {
            auto cache = IndexCache::open(dir.path());
            for (int i = 0; i < 20; ++i)
                writes.push_back(cache->cacheDirInBackground(
                    "adb:A", folder, {phoneEntry(folder, QString("shot%1.jpg").arg(i))}));
            writes.push_back(
                cache->cacheDirInBackground("adb:B", folder, {phoneEntry(folder, "b.jpg")}));
        }  // ended at once, as at quit
        auto cache = IndexCache::open(dir.path());
        QCOMPARE(names(cache->readDir("adb:A", folder)), QStringList{"shot19.jpg"});
        QCOMPARE(names(cache->readDir("adb:B", folder)), QStringList{"b.jpg"});
        for (QCoro::Task<> &write : writes) test::await(std::move(write));

        // SQLite writes its journal beside the file; a folder there stops every write.
        const QString journal = dir.filePath("velomere_index.db-journal");
        QVERIFY(QDir().mkpath(journal + "/keep"));
        QString failure;
        try {
            test::await(cache->cacheDirInBackground("adb:A", folder, {}));
            QFAIL("a write that cannot land succeeded");
        } catch (const std::exception &e) {
            // SQLite's words for it differ by system ("disk I/O error" here, "unable to open
            // database file" on Windows); that the failure is reported is what counts.
            const QString why = e.what();
            failure = why.contains("disk I/O error") || why.contains("unable to open database file")
                          ? QString()
                          : why;
        }
        QVERIFY(QDir(journal).removeRecursively());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(names(cache->readDir("adb:A", folder)), QStringList{"shot19.jpg"});
    }

    void theSamePathUnderAnotherFolderMovesThere() {
        auto cache = IndexCache::open(dir.path());
        cache->cacheDir("adb:A", "/x/", {phoneEntry("/x/", "a")});
        // Built by hand because phoneEntry would derive the path "/y/a". Here the path stays
        // "/x/a" while the listed folder is "/y/". A phone has one record per path, so this write
        // takes the record over from "/x/" instead of adding a second one.
        cache->cacheDir("adb:A", "/y/",
                        {FileEntry{"/x/a", "a", false, FileLocation::Device, 1, std::nullopt}});
        QVERIFY(cache->readDir("adb:A", "/x/").isEmpty());
        QCOMPARE(names(cache->readDir("adb:A", "/y/")), QStringList{"a"});
    }

    void readsFoldersFirstThenNamesIgnoringCase() {
        auto cache = IndexCache::open(dir.path());
        const QString f = "/sdcard/";
        // Sorted by character code, "Banana" would come before "apple", since B is 66 and a is 97.
        // The expected order therefore holds only if case is ignored, and "zeta" stands before
        // "apple" only because it is a folder.
        cache->cacheDir("adb:A", f,
                        {phoneEntry(f, "cherry"), phoneEntry(f, "Banana"), phoneEntry(f, "apple"),
                         phoneEntry(f, "zeta", true), phoneEntry(f, "Alpha", true)});
        QCOMPARE(names(cache->readDir("adb:A", f)),
                 (QStringList{"Alpha", "zeta", "apple", "Banana", "cherry"}));
    }

    void aWriteThatFailsHalfwayKeepsTheEarlierListing() {
        const QString f = "/sdcard/DCIM/";
        {
            // The scope ends this connection before the trigger is added through another one.
            auto cache = IndexCache::open(dir.path());
            cache->cacheDir("adb:A", f, {phoneEntry(f, "old1"), phoneEntry(f, "old2")});
        }
        // The third insert of a write aborts, after the delete and two inserts went through.
        execute(dir.filePath("velomere_index.db"),
                "CREATE TRIGGER fail_third BEFORE INSERT ON file_index WHEN (SELECT count(*) "
                "FROM file_index WHERE parent_path = '/sdcard/DCIM/' AND name LIKE 'new%') >= 2 "
                "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
        // The trigger is stored in the database file, so it also fires for this new connection. It
        // counts the rows named "new..." before each insert: 0 for new1, 1 for new2 and 2 for
        // new3, which aborts. The old rows do not match the pattern and never count.
        auto cache = IndexCache::open(dir.path());
        try {
            cache->cacheDir("adb:A", f,
                            {phoneEntry(f, "new1"), phoneEntry(f, "new2"), phoneEntry(f, "new3")});
            QFAIL("the write did not fail");
        } catch (const Exception &error) {
            // The text raised inside SQLite has to arrive unchanged behind the exception's prefix.
            QCOMPARE(error.text(), QStringLiteral("Exception: boom"));
        }
        // The failed write had already deleted old1 and old2, so seeing them again, without new1
        // and new2, shows that the whole write was rolled back. With no "new..." rows left, the
        // trigger also lets the next write pass.
        QCOMPARE(names(cache->readDir("adb:A", f)), (QStringList{"old1", "old2"}));
        // The connection is usable again afterwards.
        cache->cacheDir("adb:A", "/sdcard/", {phoneEntry("/sdcard/", "ok")});
        QCOMPARE(names(cache->readDir("adb:A", "/sdcard/")), QStringList{"ok"});
    }

    // A damaged file is set aside, kept as it was, and a new cache takes its place: at start-up,
    // or when the damage shows on the next read or write of a running app.
    void aDamagedFileIsSetAsideAndRebuilt_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("found at start-up") << "open";
        QTest::newRow("damaged while running, then read") << "read";
        QTest::newRow("damaged while running, then written") << "write";
    }
    void aDamagedFileIsSetAsideAndRebuilt() {
        QFETCH(QString, when);
        QTemporaryDir data;
        const QString file = data.filePath("velomere_index.db");
        const QByteArray garbage(8192, 'x');
        const QString f = "/sdcard/";
        std::unique_ptr<IndexCache> cache;
        if (when == "open") {
            QVERIFY(test::writeFile(file, garbage));
            cache = IndexCache::open(data.path());
        } else {
            cache = IndexCache::open(data.path());
            cache->cacheDir("adb:A", f, {phoneEntry(f, "before")});
            QVERIFY(test::writeFile(file, garbage));  // in place, under the open connection
        }
        if (when == "read") QVERIFY(cache->readDir("adb:A", f).isEmpty());
        cache->cacheDir("adb:A", f, {phoneEntry(f, "after")});
        QCOMPARE(names(cache->readDir("adb:A", f)), QStringList{"after"});

        const QString backup = cache->setAsideFile();
        QVERIFY2(QFileInfo(backup).fileName().startsWith("velomere_index.db.damaged-"),
                 qPrintable(backup));
        QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(file).absolutePath());
        QCOMPARE(contentOf(backup), garbage);
        // The new file lasts: a restart reads it without setting anything aside.
        cache.reset();
        cache = IndexCache::open(data.path());
        QCOMPARE(names(cache->readDir("adb:A", f)), QStringList{"after"});
        QVERIFY(cache->setAsideFile().isEmpty());
    }

    // What cannot be used even after setting a damaged file aside fails the start-up with an
    // error naming the file or folder, and the reason.
    void unusableFilesAreNamed_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("named");  // relative to the data folder; "." is the folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder where the file should be") << "folder"
                                                           << "velomere_index.db"
                                                           << "unable to open database file";
        QTest::newRow("damaged, and the new file cannot be written") << "damaged-unwritable"
                                                                     << "velomere_index.db"
                                                                     << "disk I/O error";
        QTest::newRow("the data folder is a file") << "data-is-file"
                                                   << "."
                                                   << "The data folder cannot be written";
        QTest::newRow("the data folder is read-only") << "read-only"
                                                      << "."
                                                      << "The data folder cannot be written";
    }
    void unusableFilesAreNamed() {
        QFETCH(QString, fixture);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        QTemporaryDir parent;
        QString data = parent.filePath("data");
        QDir().mkpath(data);
        if (fixture == "folder") {
            QDir(data).mkdir("velomere_index.db");
        } else if (fixture == "damaged-unwritable") {
            QVERIFY(test::writeFile(data + "/velomere_index.db", QByteArray(4096, 'x')));
            // SQLite writes its journal beside the file; a folder there stops every write.
            if (velomere::platform::current() == velomere::platform::Os::Windows)
                QSKIP(
                    "SQLite on Windows counts a zero-length entry at the journal's name, such as "
                    "a folder, as no journal: the folder stops no write there");
            QDir(data).mkpath("velomere_index.db-journal/keep");
        } else if (fixture == "data-is-file") {
            data = parent.filePath("plain-file");
            QVERIFY(test::writeFile(data, "x"));
        } else if (fixture == "read-only") {
            QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner);
            QFile probe(data + "/probe");
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user can write into read-only folders");
            }
        }
        try {
            IndexCache::open(data);
            QFAIL("the cache opened");
        } catch (const FileSystemException &e) {
            QCOMPARE(QDir::cleanPath(e.path()), QDir::cleanPath(data + "/" + named));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void openWithoutArgumentsUsesTheDataFolder() {
        auto cache = test::await(IndexCache::open());
        cache->cacheDir("adb:A", "/", {phoneEntry("/", "x")});
        QVERIFY(QFileInfo::exists(platform::dataFolder() + "/velomere_index.db"));
    }
};

VELOMERE_TEST_MAIN(TestIndexCache)
#include "test_index_cache.moc"
