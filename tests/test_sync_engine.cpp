// The mirror plan: which source items are new or changed against the target listing.
#include <QtTest>

#include "core/same_file.h"
#include "data/sync/sync_engine.h"
#include "support/test_support.h"

using namespace velomere;

namespace {
// "name:size" for a file, "name/" for a folder, optionally "@hh:mm:ss" or "@hh:mm:ss.zzz" for a
// time on one day.
FileEntries listing(const QStringList &items) {
    FileEntries entries;
    for (const QString &item : items) {
        FileEntry entry;
        QString text = item;
        // An item without '@' skips this block and keeps the modified time that a new FileEntry
        // has; the rows about a missing or unknown time rest on that.
        if (const qsizetype at = text.indexOf('@'); at >= 0) {
            const QString time = text.mid(at + 1);
            // The format must fit the text: otherwise QTime::fromString gives an invalid time, and
            // QDateTime turns that into midnight without an error.
            entry.modified = QDateTime(
                QDate(2024, 5, 1),
                QTime::fromString(time, time.contains('.') ? "HH:mm:ss.zzz" : "HH:mm:ss"));
            // The time is cut off before the name is taken apart, because it holds colons of its
            // own and would hide a closing slash: "a/@10:05:00" must become "a/" to count as a
            // folder.
            text.truncate(at);
        }
        entry.isDir = text.endsWith('/');
        if (entry.isDir) {
            text.chop(1);
        } else {
            // The size is read while the text still holds it: "a.txt:10" gives 10 here, and the
            // next line cuts the text down to "a.txt".
            entry.size = text.section(':', 1).toLongLong();
            text = text.section(':', 0, 0);
        }
        entry.name = text;
        entry.path = "/src/" + text;
        entries.append(entry);
    }
    return entries;
}
}  // namespace

// Rows are written in the short notation of listing(), and the test slot beside each table turns a
// row into entries and compares the answer. How exact the times are is judged for a whole listing,
// not for one entry, so an entry that is not itself compared can still change the outcome.
class TestSyncEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void plan_data() {
        QTest::addColumn<QStringList>("source");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<QStringList>("copied");
        QTest::newRow("missing file") << QStringList{"a.txt:10@12:00:00", "b.txt:5"}
                                      << QStringList{"a.txt:10@12:00:00"} << QStringList{"b.txt"};
        QTest::newRow("target later, same size")
            << QStringList{"a.txt:10@12:00:00"} << QStringList{"a.txt:10@12:05:00"}
            << QStringList{};
        // The entry "other" at 12:00:10 shows that this target tells seconds, so the 30 seconds
        // between the two times count. The next row has the same times for a.txt without that
        // entry, and there the copy falls away.
        QTest::newRow("source newer by seconds, both sides telling seconds")
            << QStringList{"a.txt:10@12:00:30"}
            << QStringList{"a.txt:10@12:00:00", "other:1@12:00:10"} << QStringList{"a.txt"};
        QTest::newRow("seconds later than a phone listing in minutes")
            << QStringList{"a.txt:10@12:00:30"} << QStringList{"a.txt:10@12:00:00"}
            << QStringList{};
        QTest::newRow("milliseconds later than a listing in seconds")
            << QStringList{"a.txt:10@12:00:30.250"}
            << QStringList{"a.txt:10@12:00:30", "b:1@12:00:07"} << QStringList{};
        // Here the source is the coarse side: 12:07:41.512 cut to the minute is 12:07, which is
        // what the source says.
        QTest::newRow("a phone listing in minutes after a pull kept the time")
            << QStringList{"a.txt:10@12:07:00", "b.txt:3@12:09:00"}
            << QStringList{"a.txt:10@12:07:41.512", "b.txt:3@12:09:02.004"} << QStringList{};
        // Only 18.488 seconds lie between the two times, yet the file is due: cut to minutes they
        // are 12:08 and 12:07. A rule that asked for a gap of a whole minute would miss it.
        QTest::newRow("a later minute still counts")
            << QStringList{"a.txt:10@12:08:00"} << QStringList{"a.txt:10@12:07:41.512"}
            << QStringList{"a.txt"};
        QTest::newRow("milliseconds on both sides")
            << QStringList{"a.txt:10@12:00:30.250"} << QStringList{"a.txt:10@12:00:30.249"}
            << QStringList{"a.txt"};
        // With equal sizes, a time unknown on either side is no reason to copy; this row and the
        // next cover both sides.
        QTest::newRow("source time missing")
            << QStringList{"a.txt:10"} << QStringList{"a.txt:10@12:00:00"} << QStringList{};
        QTest::newRow("target time missing")
            << QStringList{"a.txt:10@12:00:30"} << QStringList{"a.txt:10"} << QStringList{};
        // A different size is enough by itself, even against a target that is an hour newer.
        QTest::newRow("different size, target newer")
            << QStringList{"a.txt:10@12:00:00"} << QStringList{"a.txt:11@13:00:00"}
            << QStringList{"a.txt"};
        QTest::newRow("folder on both sides")
            << QStringList{"Photos/"} << QStringList{"Photos/"} << QStringList{};
        QTest::newRow("folder only in the source")
            << QStringList{"Photos/"} << QStringList{} << QStringList{"Photos"};
        QTest::newRow("file where the target has a folder")
            << QStringList{"Photos:3"} << QStringList{"Photos/"} << QStringList{"Photos"};
        QTest::newRow("letter case counts")
            << QStringList{"Report.pdf:1"} << QStringList{"report.pdf:1"}
            << QStringList{"Report.pdf"};
        // If the first entry counted, size 1 against size 2 would call for a copy.
        QTest::newRow("the later target entry of a name counts")
            << QStringList{"a:1"} << QStringList{"a:2", "a:1"} << QStringList{};
        // The names are neither in alphabetical order nor folders first, so a plan that sorted its
        // result would fail here.
        QTest::newRow("source order kept")
            << QStringList{"z:1", "m/", "a:2"} << QStringList{} << QStringList{"z", "m", "a"};
        QTest::newRow("equal folders") << QStringList{"a:1@10:00:00", "d/"}
                                       << QStringList{"d/", "a:1@10:00:00"} << QStringList{};
    }
    void plan() {
        QFETCH(QStringList, source);
        QFETCH(QStringList, target);
        QFETCH(QStringList, copied);
        const FileEntries sourceEntries = listing(source);
        const FileEntries result = SyncEngine::plan(sourceEntries, listing(target));
        QStringList names;
        for (const FileEntry &entry : result) {
            names << entry.name;
            QCOMPARE(entry.path, "/src/" + entry.name);
        }
        // Comparing whole lists catches a changed order and a doubled item as well as a missing
        // one.
        QCOMPARE(names, copied);
    }

    // The one test of "the same file" that the mirror and a batch's "Skip identical" share:
    // one size, and one time as far as the coarser listing tells it.
    void sameFileAtTheCoarserPrecision_data() {
        QTest::addColumn<QStringList>(
            "one");  // the entry compared first, then the rest of its listing
        QTest::addColumn<QStringList>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("milliseconds against a listing in minutes")
            << QStringList{"a:3@10:05:41.250"} << QStringList{"a:3@10:05:00"} << true;
        QTest::newRow("the next minute")
            << QStringList{"a:3@10:06:00.250"} << QStringList{"a:3@10:05:00"} << false;
        QTest::newRow("seconds on both sides, one apart")
            << QStringList{"a:3@10:05:41"} << QStringList{"a:3@10:05:40"} << false;
        // The 41.999 is cut to 41, not rounded to 42, or the two would differ.
        QTest::newRow("milliseconds against seconds")
            << QStringList{"a:3@10:05:41.999"} << QStringList{"a:3@10:05:41", "x:1@10:05:07"}
            << true;
        QTest::newRow("sizes differ")
            << QStringList{"a:3@10:05:00"} << QStringList{"a:4@10:05:00"} << false;
        // An unknown time means "not the same" here, while plan() does not copy because of it; the
        // two answers differ on purpose of the question asked, so one must not be derived by
        // negating the other.
        QTest::newRow("a time unknown")
            << QStringList{"a:3"} << QStringList{"a:3@10:05:00"} << false;
        QTest::newRow("folders are no files")
            << QStringList{"a/@10:05:00"} << QStringList{"a/@10:05:00"} << false;
    }
    void sameFileAtTheCoarserPrecision() {
        QFETCH(QStringList, one);
        QFETCH(QStringList, other);
        QFETCH(bool, same);
        const FileEntries ones = listing(one);
        const FileEntries others = listing(other);
        // The step comes from both complete listings, although only their first entries are
        // compared below.
        const qint64 step = commonTimeStep(timeStepOf(ones), timeStepOf(others));
        QCOMPARE(sameFile(ones[0], others[0], step), same);
        // The answer must not depend on which side is passed first, so each row is checked both
        // ways round.
        QCOMPARE(sameFile(others[0], ones[0], step), same);
    }
};

VELOMERE_TEST_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
