// The trash record over a real SQLite file: what goes in comes back, newest first, with NULL
// serials for computer items, and the computer's trash folder lies in the data folder.
#include <QtTest>

#include <sqlite3.h>

#include "data/trash/trash_service.h"
#include "support/test_support.h"

using namespace velomere;

class TestTrashService : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    void init() { QFile::remove(dir.filePath("trash.db")); }

    void recordsComeBackNewestFirst() {
        const QDateTime early = QDateTime::fromMSecsSinceEpoch(1700000000000);
        const QDateTime late = early.addSecs(60);
        const QDateTime middle = early.addMSecs(1);
        qint64 photo = 0, folder = 0, song = 0;
        {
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
            QVERIFY(photo < folder && folder < song);
        }
        auto trash = TrashService::open(dir.path());
        const QList<TrashItem> items = trash->all();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].id, folder);
        QCOMPARE(items[1].id, song);
        QCOMPARE(items[2].id, photo);

        const TrashItem &computer = items[0];
        QCOMPARE(computer.location, FileLocation::Computer);
        QCOMPARE(computer.name, QStringLiteral("Old"));
        QCOMPARE(computer.originalPath, QStringLiteral("/home/ann/Old"));
        QVERIFY(computer.isDir);
        QCOMPARE(computer.size, -1);
        QCOMPARE(computer.deletedAt, late);
        QCOMPARE(computer.deletedAt.timeSpec(), Qt::LocalTime);
        QVERIFY(!computer.deviceSerial.has_value());

        const TrashItem &phone = items[2];
        QCOMPARE(phone.location, FileLocation::Device);
        QCOMPARE(phone.trashedPath,
                 QStringLiteral("/sdcard/.VelomereTrash/1700000000000_0__photo.jpg"));
        QVERIFY(!phone.isDir);
        QCOMPARE(phone.size, 2048);
        QCOMPARE(phone.deviceSerial, std::optional<QString>("adb:HW1"));
    }

    void storesTheColumnsAsWritten() {
        auto trash = TrashService::open(dir.path());
        trash->add(FileLocation::Computer, "a", "/a", "/t/a", false, 1,
                   QDateTime::fromMSecsSinceEpoch(42), std::nullopt);
        trash->add(FileLocation::Device, "b", "/b", "/t/b", true, 2,
                   QDateTime::fromMSecsSinceEpoch(43), QStringLiteral("adb:S"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(dir.filePath("trash.db").toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt *select = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db,
                                    "SELECT location, is_dir, deleted_at, device_serial IS NULL "
                                    "FROM trash ORDER BY id",
                                    -1, &select, nullptr),
                 SQLITE_OK);
        QStringList rows;
        while (sqlite3_step(select) == SQLITE_ROW)
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)))
                        .arg(sqlite3_column_int(select, 1))
                        .arg(sqlite3_column_int64(select, 2))
                        .arg(sqlite3_column_int(select, 3));
        sqlite3_finalize(select);
        sqlite3_close(db);
        QCOMPARE(rows, (QStringList{"computer 0 42 1", "device 1 43 0"}));
    }

    void removeDeletesOneRecord() {
        auto trash = TrashService::open(dir.path());
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 a = trash->add(FileLocation::Computer, "a", "/a", "/t/a", false, 1, now, {});
        const qint64 b = trash->add(FileLocation::Computer, "b", "/b", "/t/b", false, 1, now, {});
        trash->remove(a);
        trash->remove(a);
        const QList<TrashItem> items = trash->all();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].id, b);
    }

    void trashFolderLiesInTheDataFolderAndIsMadeLater() {
        auto trash = TrashService::open(dir.path());
        QCOMPARE(trash->trashDir(), dir.filePath("trash"));
        QVERIFY(!QFileInfo::exists(trash->trashDir()));
    }

    void openWithoutArgumentsUsesTheDataFolder() {
        auto trash = test::await(TrashService::open());
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QCOMPARE(trash->trashDir(), QDir::toNativeSeparators(data + "/trash"));
        QVERIFY(QFileInfo::exists(data + "/trash.db"));
    }
};

VELOMERE_TEST_MAIN(TestTrashService)
#include "test_trash_service.moc"
