// Modification times the app gives files and folders (an unpacked folder, a download, a copy):
// kept to the millisecond on both kinds, left alone where the time cannot be real, and a
// refusal named with the system's reason.
#include <QtTest>

#include "core/errors.h"
#include "core/replacing_file.h"
#include "support/test_support.h"

using namespace velomere;

// Sets modification times through setModifiedTime and ReplacingFile, then reads them back with
// QFileInfo from a temporary folder that is removed when the test method returns. Rows from a
// _data method feed the method of the same name. Accepted times must come back exactly, impossible
// ones must change nothing and throw nothing, and a missing item must raise FileSystemException.
class TestFileTimes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timeIsKept_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QDateTime>("time");
        const QDateTime odd(QDate(2021, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
        QTest::newRow("file, milliseconds") << false << odd;
        QTest::newRow("folder, milliseconds") << true << odd;
        // This is 1250 ms before 1970. Split into whole seconds and a fraction it is -2 s plus 750
        // ms; rounding toward zero would give -1 s and a negative fraction.
        QTest::newRow("file, before 1970")
            << false << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 58, 750), Qt::UTC);
        QTest::newRow("folder, whole seconds")
            << true << QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC);
    }
    void timeIsKept() {
        QFETCH(bool, folder);
        QFETCH(QDateTime, time);
        QTemporaryDir dir;
        const QString path = dir.filePath("item");
        if (folder)
            QVERIFY(QDir(dir.path()).mkdir("item"));
        else
            QVERIFY(test::writeFile(path, "x"));
        setModifiedTime(path, time);
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), time);
    }

    void committedFileHasItsTime() {
        QTemporaryDir dir;
        const QDateTime time(QDate(2019, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        ReplacingFile file(dir.filePath("a.txt"));
        file.write("abc", 3);
        // The time is given before the commit and read back through the final name, so it has to
        // survive whatever the commit does to put the file in place.
        file.setModified(time);
        file.commit();
        QCOMPARE(QFileInfo(dir.filePath("a.txt")).lastModified().toUTC(), time);
    }

    void impossibleTimeLeavesTheItemAlone_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("before 1900") << QDateTime(QDate(1850, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("after 2400") << QDateTime(QDate(2500, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("invalid") << QDateTime();
    }
    void impossibleTimeLeavesTheItemAlone() {
        QFETCH(QDateTime, time);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("item"));
        const QDateTime before = QFileInfo(dir.filePath("item")).lastModified();
        // An exception here would fail the test: an impossible time is passed over silently,
        // unlike the missing item below.
        setModifiedTime(dir.filePath("item"), time);
        QCOMPARE(QFileInfo(dir.filePath("item")).lastModified(), before);
    }

    void refusalNamesThePathAndReason() {
        QTemporaryDir dir;
        const QString missing = dir.filePath("missing");
        try {
            setModifiedTime(missing, QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC));
            QFAIL("a missing item took a time");
        } catch (const FileSystemException &e) {
            QCOMPARE(e.path(), missing);
            // Only the opening is compared, because the system's reason differs between platforms.
            QVERIFY2(e.message().startsWith("Cannot set the modification time ("),
                     qPrintable(e.message()));
            // The system's own words follow, not an empty pair of brackets.
            QVERIFY2(!e.message().endsWith("()"), qPrintable(e.message()));
        }
    }
};

VELOMERE_TEST_MAIN(TestFileTimes)
#include "test_file_times.moc"
