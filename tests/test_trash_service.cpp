// The trash record over a real SQLite file: what goes in comes back, newest first, with NULL
// serials for computer items, and the computer's trash folder lies in the data folder. Rows
// that cannot be understood are skipped and named; a damaged record is set aside and rebuilt so
// that every item of the computer's trash folder can still be restored.
#include <QtTest>

#include <sqlite3.h>

#include "core/errors.h"
#include "core/platform.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/remote_source.h"
#include "data/trash/trash_service.h"
#include "features/trash/trash_controller.h"
#include "support/computer_trash.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::writeFile;

namespace {

// Runs SQL on a database file through a connection of its own.
void execute(const QString &file, const QString &sql) {
    // Checks run through QCOMPARE and QVERIFY2 return from this helper alone when they fail. The
    // failure is recorded, but the calling test carries on after the call.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // The message stays null when the SQL succeeds. Its text is copied before sqlite3_free, and
    // the result is checked last so that the connection is closed even when the SQL failed.
    const QString text = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

// Gives an empty array both for an empty file and for one that can't be opened. Comparing the
// result with non-empty content therefore also proves that the file exists.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A trash controller's dependencies with no phone selected.
TrashController::Deps computerOnly(TrashService *store, LocalFsService *fs) {
    // The store and file service go in as plain pointers, so both must outlive the controller. The
    // tests declare them before it, which destroys them after it.
    TrashController::Deps deps;
    deps.store = store;
    deps.fs = fs;
    deps.device = [] { return std::optional<RemoteDevice>(); };
    deps.source = [] { return std::shared_ptr<RemoteSource>(); };
    return deps;
}

// This table lacks the device_serial column that storesTheColumnsAsWritten reads. Its other
// columns are the ones the inserts in this file fill, so a row in this shape still tells where an
// item came from.
const char *const kOldShape =
    "CREATE TABLE trash (id INTEGER PRIMARY KEY AUTOINCREMENT, location TEXT NOT NULL, name TEXT "
    "NOT NULL, original_path TEXT NOT NULL, trashed_path TEXT NOT NULL, is_dir INTEGER NOT NULL, "
    "size INTEGER NOT NULL, deleted_at INTEGER NOT NULL);";

}  // namespace

// Drives TrashService through real files in temporary folders, often closing and reopening it so
// that results come from disk and not from memory. Simple record tests share one folder whose
// database is removed before each run. Tests that place items in the trash folder make their own
// data folder and redirect HOME, then restore through a TrashController to prove that the files
// really return.
class TestTrashService : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so record ids start at 1
    // again. The result is ignored because there may be no file yet. Other content of the shared
    // folder stays.
    void init() { QFile::remove(dir.filePath("trash.db")); }

    void recordsComeBackNewestFirst() {
        // In milliseconds the times end in 000000 (early), 000001 (middle) and 060000 (late). The
        // insertion order below is early, late, middle, late, so neither ascending nor descending
        // ids alone give the expected list.
        const QDateTime early = QDateTime::fromMSecsSinceEpoch(1700000000000);
        const QDateTime late = early.addSecs(60);
        const QDateTime middle = early.addMSecs(1);
        qint64 photo = 0, folder = 0, song = 0, again = 0;
        {
            // The inner scope destroys this service before the next one opens, so the list checked
            // below has to come from the file.
            auto trash = TrashService::open(dir.path());
            photo = trash->add(FileLocation::Device, "photo.jpg", "/sdcard/DCIM/photo.jpg",
                               "/sdcard/.VelomereTrash/1700000000000_0__photo.jpg", false, 2048,
                               early, QStringLiteral("adb:HW1"));
            folder = trash->add(FileLocation::Computer, "Old", "/home/ann/Old",
                                trash->trashDir() + "/1700000060000_1__Old", true, -1, late,
                                std::nullopt);
            song = trash->add(FileLocation::Device, "a.mp3", "/storage/emulated/0/a.mp3",
                              "/storage/emulated/0/.VelomereTrash/x__a.mp3", false, 5, middle,
                              QStringLiteral("wifi:10.0.0.5"));
            // Trashed in the same millisecond as the folder, after it: listed before it.
            again = trash->add(FileLocation::Computer, "b.txt", "/home/ann/b.txt",
                               trash->trashDir() + "/1700000060000_2__b.txt", false, 1, late,
                               std::nullopt);
            QVERIFY(photo < folder && folder < song && song < again);
        }
        auto trash = TrashService::open(dir.path());
        const QList<TrashItem> items = trash->all();
        QCOMPARE(items.size(), 4);
        // Expected order is latest deletion time first, then the higher id first on a tie: again
        // and folder share the late time, song is 1 ms after early, photo is early.
        QCOMPARE(items[0].id, again);
        QCOMPARE(items[1].id, folder);
        QCOMPARE(items[2].id, song);
        QCOMPARE(items[3].id, photo);

        const TrashItem &computer = items[1];
        QCOMPARE(computer.location, FileLocation::Computer);
        QCOMPARE(computer.name, QStringLiteral("Old"));
        QCOMPARE(computer.originalPath, QStringLiteral("/home/ann/Old"));
        QVERIFY(computer.isDir);
        // The size of -1 given for the folder must come back unchanged, not turned into 0 or a
        // measured size.
        QCOMPARE(computer.size, -1);
        QCOMPARE(computer.deletedAt, late);
        // QDateTime equality compares moments, so the check above would also pass for a UTC value.
        // This one pins down that times are handed out in local time.
        QCOMPARE(computer.deletedAt.timeSpec(), Qt::LocalTime);
        // An item added with no serial must come back with no value, which differs from an empty
        // string.
        QVERIFY(!computer.deviceSerial.has_value());

        const TrashItem &phone = items[3];
        QCOMPARE(phone.location, FileLocation::Device);
        QCOMPARE(phone.trashedPath,
                 QStringLiteral("/sdcard/.VelomereTrash/1700000000000_0__photo.jpg"));
        QVERIFY(!phone.isDir);
        QCOMPARE(phone.size, 2048);
        QCOMPARE(phone.deviceSerial, std::optional<QString>("adb:HW1"));
    }

    // Reads the table with plain SQLite calls instead of through the service, so a change of the
    // stored format shows up even if the service could still read its own output.
    void storesTheColumnsAsWritten() {
        auto trash = TrashService::open(dir.path());
        trash->add(FileLocation::Computer, "a", "/a", "/t/a", false, 1,
                   QDateTime::fromMSecsSinceEpoch(42), std::nullopt);
        trash->add(FileLocation::Device, "b", "/b", "/t/b", true, 2,
                   QDateTime::fromMSecsSinceEpoch(43), QStringLiteral("adb:S"));
        // The service is still open here. A second connection sees committed rows only, so this
        // also shows that add has committed by the time it returns.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(dir.filePath("trash.db").toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt *select = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db,
                                    "SELECT location, is_dir, deleted_at, device_serial IS NULL "
                                    "FROM trash ORDER BY id",
                                    -1, &select, nullptr),
                 SQLITE_OK);
        QStringList rows;
        // The text pointer from SQLite is valid only until the next step, and arg copies it into
        // the string within the same pass.
        while (sqlite3_step(select) == SQLITE_ROW)
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)))
                        .arg(sqlite3_column_int(select, 1))
                        .arg(sqlite3_column_int64(select, 2))
                        .arg(sqlite3_column_int(select, 3));
        // The statement has to be finalized first, because sqlite3_close refuses to close a
        // connection that still has one.
        sqlite3_finalize(select);
        sqlite3_close(db);
        // Each string is location, is_dir, deleted_at in milliseconds, and whether the serial is
        // NULL. "computer 0 42 1" is thus a file deleted at 42 with a NULL serial; "device 1 43 0"
        // is a folder with a serial.
        QCOMPARE(rows, (QStringList{"computer 0 42 1", "device 1 43 0"}));
    }

    void removeDeletesOneRecord() {
        auto trash = TrashService::open(dir.path());
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 a = trash->add(FileLocation::Computer, "a", "/a", "/t/a", false, 1, now, {});
        const qint64 b = trash->add(FileLocation::Computer, "b", "/b", "/t/b", false, 1, now, {});
        trash->remove(a);
        // Removing an id that is already gone must be harmless: no exception, and the other record
        // stays.
        trash->remove(a);
        const QList<TrashItem> items = trash->all();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].id, b);
    }

    void trashFolderLiesInTheDataFolderAndIsMadeLater() {
        auto trash = TrashService::open(dir.path());
        QCOMPARE(trash->trashDir(), QDir::toNativeSeparators(dir.filePath("trash")));
        // Opening the record must not create the trash folder as a side effect.
        QVERIFY(!QFileInfo::exists(trash->trashDir()));
    }

    // One row that cannot be understood leaves the others listed and is named, never fatal.
    void rowsThatCannotBeReadAreSkippedAndNamed_data() {
        // The text is pasted into the INSERT of the test below, which appends is_dir 0, size 1 and
        // deleted_at 9. It must therefore hold exactly four quoted SQL values.
        QTest::addColumn<QString>("values");  // location, name, original, trashed
        QTest::addColumn<QString>("warning");
        // The warning says record 2 because good.txt took id 1 in the fresh database.
        QTest::newRow("unknown location")
            << "'phone', 'x.jpg', '/sdcard/x.jpg', '/sdcard/.VelomereTrash/1_0__x.jpg'"
            << "Trash record 2 (\"x.jpg\") was left out: unknown location \"phone\"";
        QTest::newRow("no path in the trash")
            << "'computer', 'y.txt', '/home/ann/y.txt', ''"
            << "Trash record 2 (\"y.txt\") was left out: no path in the trash";
    }
    void rowsThatCannotBeReadAreSkippedAndNamed() {
        QFETCH(QString, values);
        QFETCH(QString, warning);
        {
            auto trash = TrashService::open(dir.path());
            trash->add(FileLocation::Computer, "good.txt", "/home/ann/good.txt", "/t/good.txt",
                       false, 1, QDateTime::fromMSecsSinceEpoch(5), std::nullopt);
        }
        // The bad row goes in while no service is open. Its time 9 is later than the 5 of
        // good.txt, so it would head the list if it were not left out.
        execute(dir.filePath("trash.db"),
                "INSERT INTO trash (location, name, original_path, trashed_path, is_dir, size, "
                "deleted_at) VALUES (" +
                    values + ", 0, 1, 9)");
        auto trash = TrashService::open(dir.path());
        const QList<TrashItem> items = trash->all();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].name, QStringLiteral("good.txt"));
        QCOMPARE(trash->warnings(), QStringList{warning});
        // Nothing was set aside for one bad row, and the record still takes new items.
        QCOMPARE(QDir(dir.path()).entryList({"trash.db.damaged-*"}), QStringList());
        trash->add(FileLocation::Computer, "new.txt", "/n", "/t/n", false, 1,
                   QDateTime::fromMSecsSinceEpoch(7), std::nullopt);
        // The count is good.txt and new.txt; the bad row is still left out.
        QCOMPARE(trash->all().size(), 2);
    }

    // A damaged record is kept aside and rebuilt from what can still be read of it and from the
    // computer's trash folder, so that every trashed computer item can be restored.
    void aDamagedRecordIsRebuiltFromTheTrashFolder_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reportTo");  // where report.pdf is restored, under home
        QTest::addColumn<bool>("phoneRecordsLost");
        // With garbage in the file the original path is lost, so report.pdf is expected directly
        // under home. The old-shape table still yields its original path, so there the file
        // returns to Documents and the phone record survives too.
        QTest::newRow("not a database") << "garbage"
                                        << "report.pdf" << true;
        QTest::newRow("a column missing") << "old-shape"
                                          << "Documents/report.pdf" << false;
        QTest::newRow("damaged while running") << "while-running"
                                               << "report.pdf" << true;
    }
    void aDamagedRecordIsRebuiltFromTheTrashFolder() {
        QFETCH(QString, damage);
        QFETCH(QString, reportTo);
        QFETCH(bool, phoneRecordsLost);
        QTemporaryDir data, home;
        const QByteArray oldHome = qgetenv("HOME");
        // Items whose original path is lost are restored under home, so HOME points to a temporary
        // folder to keep the real one untouched. The guard puts it back even when a failed check
        // leaves the test early.
        qputenv("HOME", home.path().toUtf8());
        auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });

        const QString file = data.filePath("trash.db");
        const QString trashDir = data.filePath("trash");
        // The number that starts the name is a time in milliseconds. The one of Old is 60000
        // higher, which matches the order expected below, with Old first.
        const QString report = trashDir + "/1700000000000_0__report.pdf";
        writeFile(report, "pdf");
        writeFile(trashDir + "/1700000060000_1__Old/draft.txt", "draft");
        // A run of 'x' bytes lacks the header every SQLite database starts with, so SQLite rejects
        // the file as not a database.
        const QByteArray garbage(8192, 'x');
        std::unique_ptr<TrashService> store;
        if (damage == "garbage") {
            writeFile(file, garbage);
        } else if (damage == "old-shape") {
            execute(file, kOldShape);
            execute(file, QStringLiteral("INSERT INTO trash (location, name, original_path, "
                                         "trashed_path, is_dir, size, deleted_at) VALUES "
                                         "('computer', 'report.pdf', '%1', '%2', 0, 3, "
                                         "1700000000000), ('device', 'a.jpg', '/sdcard/a.jpg', "
                                         "'/sdcard/.VelomereTrash/1_0__a.jpg', 0, 9, 5)")
                              .arg(home.filePath(reportTo), report));
        } else {
            // This store stays open while its file is overwritten, so the damage has to be noticed
            // and repaired in the call to all() below, not at opening.
            store = TrashService::open(data.path());
            store->add(FileLocation::Computer, "report.pdf", home.filePath("Documents/report.pdf"),
                       report, false, 3, QDateTime::fromMSecsSinceEpoch(1700000000000),
                       std::nullopt);
            writeFile(file, garbage);  // in place, under the open connection
        }
        // Must be read before the service next touches the file, since the rebuild puts a new one
        // in its place. The copy is compared with the backup later.
        const QByteArray damaged = contentOf(file);
        if (!store) store = TrashService::open(data.path());

        const QList<TrashItem> items = store->all();
        QStringList computerNames;
        for (const TrashItem &item : items)
            if (item.location == FileLocation::Computer) computerNames << item.name;
        QCOMPARE(computerNames, (QStringList{"Old", "report.pdf"}));  // newest first
        // The old-shape case has a third item, the phone's a.jpg, read from the old table. In the
        // other two cases the trash folder of the computer is the sole source, and it gives two.
        QCOMPARE(items.size(), damage == "old-shape" ? 3 : 2);

        const QStringList backups = QDir(data.path()).entryList({"trash.db.damaged-*"});
        QCOMPARE(backups.size(), 1);
        // The backup must equal the damaged file byte for byte, and a single one may exist, so one
        // repair must not set files aside repeatedly.
        QCOMPARE(contentOf(data.filePath(backups[0])), damaged);
        const QString warnings = store->warnings().join('\n');
        QVERIFY2(warnings.contains(backups[0]), qPrintable(warnings));
        QCOMPARE(warnings.contains("phone"), phoneRecordsLost);

        // Restoring through the controller checks that the rebuilt paths really work, which the
        // listed names alone would not show.
        LocalFsService fs;
        TrashController controller(computerOnly(store.get(), &fs));
        for (const TrashItem &item : items)
            if (item.location == FileLocation::Computer) await(controller.restore(item));
        QCOMPARE(contentOf(home.filePath(reportTo)), QByteArray("pdf"));
        QCOMPARE(contentOf(home.filePath("Old/draft.txt")), QByteArray("draft"));
        // Restored items leave the trash, so what remains is the phone's a.jpg in the old-shape
        // case and nothing otherwise.
        QCOMPARE(controller.count(), damage == "old-shape" ? 1 : 0);
    }

    // Items of the computer's trash folder that nothing records (the record was lost, emptied or
    // never written) are recorded again at opening, so that they can still be restored; items on
    // record keep their records, and an opening with nothing missing changes nothing.
    void itemsWithoutARecordAreRecordedAtOpening_data() {
        // States how the record looks before the opening under test. recordedAgain is how many of
        // the two trashed items that opening must add: 2 with nothing on record, 1 when Old alone
        // is absent, 0 when both are there.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("reportTo");  // where report.pdf is restored, under home
        QTest::addColumn<int>("recordedAgain");
        QTest::newRow("an empty file") << "empty"
                                       << "report.pdf" << 2;
        QTest::newRow("no file") << "missing"
                                 << "report.pdf" << 2;
        QTest::newRow("some items without a record") << "report only"
                                                     << "Documents/report.pdf" << 1;
        QTest::newRow("every item on record") << "all"
                                              << "Documents/report.pdf" << 0;
    }
    void itemsWithoutARecordAreRecordedAtOpening() {
        QFETCH(QString, record);
        QFETCH(QString, reportTo);
        QFETCH(int, recordedAgain);
        QTemporaryDir data, home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });

        const QString file = data.filePath("trash.db");
        const QString report = data.filePath("trash/1700000000000_0__report.pdf");
        const QString old = data.filePath("trash/1700000060000_1__Old");
        writeFile(report, "pdf");
        writeFile(old + "/draft.txt", "draft");
        // SQLite treats a zero-length file as a new, empty database. This is thus not damage, and
        // no file may be set aside for it.
        if (record == "empty") {
            writeFile(file, QByteArray());
        } else if (record != "missing") {
            auto store = TrashService::open(data.path());
            QCOMPARE(store->all().size(), 2);  // the folder's items, recorded at this opening
            // The opening just above recorded both items by itself. Those rows are cleared so that
            // the ones added next, with an original path under Documents, are the only ones.
            execute(file, "DELETE FROM trash");
            store->add(FileLocation::Computer, "report.pdf", home.filePath("Documents/report.pdf"),
                       report, false, 3, QDateTime::fromMSecsSinceEpoch(1700000000000),
                       std::nullopt);
            store->add(FileLocation::Device, "a.jpg", "/sdcard/a.jpg",
                       "/sdcard/.VelomereTrash/1_0__a.jpg", false, 9,
                       QDateTime::fromMSecsSinceEpoch(5), QStringLiteral("adb:S"));
            if (record == "all")
                store->add(FileLocation::Computer, "Old", home.filePath("Old"), old, true, -1,
                           QDateTime::fromMSecsSinceEpoch(1700000060000), std::nullopt);
        }
        // The phone's a.jpg is added in the two cases that prepare a record. No file in the
        // computer's folder stands for it, so it can't be recovered from there.
        const int phoneItems = record == "empty" || record == "missing" ? 0 : 1;

        auto store = TrashService::open(data.path());
        const QList<TrashItem> items = store->all();
        QStringList computerNames;
        for (const TrashItem &item : items)
            if (item.location == FileLocation::Computer) computerNames << item.name;
        QCOMPARE(computerNames, (QStringList{"Old", "report.pdf"}));  // newest first, once each
        QCOMPARE(items.size(), 2 + phoneItems);
        const QString warnings = store->warnings().join('\n');
        // A warning such as "1 item(s)" is expected when something was recorded again. For 0 the
        // text must be absent, and the next check demands no warnings at all.
        QCOMPARE(warnings.contains(QStringLiteral("%1 item(s)").arg(recordedAgain)),
                 recordedAgain > 0);
        if (recordedAgain == 0) QCOMPARE(store->warnings(), QStringList());
        QCOMPARE(QDir(data.path()).entryList({"trash.db.damaged-*"}), QStringList());
        // Closes the old service first. Assigning the new one directly would open it while the old
        // one still held the file.
        store.reset();
        store = TrashService::open(data.path());  // the next start finds nothing missing
        QCOMPARE(store->all().size(), items.size());
        QCOMPARE(store->warnings(), QStringList());

        LocalFsService fs;
        TrashController controller(computerOnly(store.get(), &fs));
        // These items were listed by the earlier opening. They still fit the reopened store
        // because their records were kept in the file.
        for (const TrashItem &item : items)
            if (item.location == FileLocation::Computer) await(controller.restore(item));
        QCOMPARE(contentOf(home.filePath(reportTo)), QByteArray("pdf"));
        QCOMPARE(contentOf(home.filePath("Old/draft.txt")), QByteArray("draft"));
        // Restoring the computer items must leave the phone's record in place.
        QCOMPARE(controller.count(), phoneItems);
    }

    // A record that cannot be used even after the damaged file was set aside is named with the
    // reason, for the start-up failure screen.
    void unusableRecordsAreNamed_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder where the file should be") << "folder"
                                                           << "unable to open database file";
        QTest::newRow("damaged, and the new file cannot be written") << "damaged-unwritable"
                                                                     << "disk I/O error";
    }
    void unusableRecordsAreNamed() {
        QFETCH(QString, fixture);
        QFETCH(QString, reason);
        QTemporaryDir data;
        if (fixture == "folder") {
            // SQLite can't open a folder as a database file, so this fails at once.
            QDir(data.path()).mkdir("trash.db");
        } else {
            writeFile(data.filePath("trash.db"), QByteArray(4096, 'x'));
            // SQLite writes its journal beside the file; a folder there stops every write.
            if (velomere::platform::current() == velomere::platform::Os::Windows)
                QSKIP(
                    "SQLite on Windows counts a zero-length entry at the journal's name, such as "
                    "a folder, as no journal: the folder stops no write there");
            // The inner folder keeps trash.db-journal from being empty, so a plain delete can't
            // clear it out of the way.
            QDir(data.path()).mkpath("trash.db-journal/keep");
        }
        try {
            TrashService::open(data.path());
            // Reached only if open did not throw. An exception of another type is not caught here
            // and fails the test as well.
            QFAIL("the record opened");
        } catch (const FileSystemException &e) {
            // The exception must carry the path of the record itself, not of the journal or the
            // backup, in the platform's own separators.
            QCOMPARE(e.path(), QDir::toNativeSeparators(data.filePath("trash.db")));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }

    void openWithoutArgumentsUsesTheDataFolder() {
        // Without arguments open is asynchronous and has to be awaited, while the form that takes
        // a folder returns the service directly.
        auto trash = test::await(TrashService::open());
        const QString data = platform::dataFolder();
        QCOMPARE(trash->trashDir(), QDir::toNativeSeparators(data + "/trash"));
        // The file must exist after opening, though nothing was added.
        QVERIFY(QFileInfo::exists(data + "/trash.db"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output is included after its definition.
VELOMERE_TEST_MAIN(TestTrashService)
#include "test_trash_service.moc"
