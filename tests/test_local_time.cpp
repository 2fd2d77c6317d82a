// Local-time conversions for long runs of values: always the instant QDateTime itself gives,
// across daylight-saving changes, in a zone that has them.
#include <QtTest>

#include <ctime>
#include <random>

#include "core/local_time.h"
#include "support/test_support.h"

using namespace velomere;

// Checks LocalTimeConverter against QDateTime in both directions, with the process set to a zone
// that changes its clocks. Each test keeps one converter for its whole run, so anything it
// remembers from one value is put to use on the next. The runs go forwards, backwards and in
// random order over the changes.
class TestLocalTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Has to happen before local times are computed; tzset makes the C library read the
        // variable again. A skip in initTestCase skips all the tests of the class.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        if (QTimeZone::systemTimeZone().id() != "Europe/Berlin")
            QSKIP("the Europe/Berlin zone is not available here");
    }

    void toEpochMillisAgreesWithQDateTime_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<int>("count");
        const auto at = [](int y, int m, int d) {
            return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        };
        // 400 steps of 15 minutes span 99.75 hours, from 29 March to 2 April 03:45 UTC, with the
        // change on 31 March at 01:00 UTC in between.
        QTest::newRow("spring forward, quarter hours") << at(2024, 3, 29) << qint64(900000) << 400;
        QTest::newRow("fall back, quarter hours") << at(2024, 10, 25) << qint64(900000) << 400;
        QTest::newRow("fall back, going backwards") << at(2024, 10, 29) << qint64(-900000) << 400;
        QTest::newRow("spring forward, going backwards")
            << at(2024, 4, 2) << qint64(-900000) << 400;
        // 61237 ms is a little over a minute, so the values fall on uneven milliseconds; the run
        // covers about 6.8 hours around the change at 01:00 UTC.
        QTest::newRow("fall back, odd milliseconds") << at(2024, 10, 27) << qint64(61237) << 400;
        QTest::newRow("a decade, daily") << at(2015, 1, 1) << qint64(86400000 + 17) << 3700;
        QTest::newRow("before the epoch") << at(1965, 6, 1) << qint64(3600000) << 200;
    }
    void toEpochMillisAgreesWithQDateTime() {
        QFETCH(qint64, from);
        QFETCH(qint64, step);
        QFETCH(int, count);
        LocalTimeConverter converter;
        for (int i = 0; i < count; ++i) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(from + i * step);
            QCOMPARE(converter.toEpochMillis(local), local.toMSecsSinceEpoch());
        }
    }

    // The wall clock and the instant of every value, across the same changes, with each value
    // asked twice in a row (the second answer shares the first's data).
    void fromEpochMillisAgreesWithQDateTime_data() { toEpochMillisAgreesWithQDateTime_data(); }
    void fromEpochMillisAgreesWithQDateTime() {
        QFETCH(qint64, from);
        QFETCH(qint64, step);
        QFETCH(int, count);
        const LocalTimeConverter converter;
        for (int i = 0; i < count; ++i) {
            const qint64 millis = from + i * step;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis);
            for (int again = 0; again < 2; ++again) {
                const QDateTime converted = converter.fromEpochMillis(millis);
                QCOMPARE(converted.toMSecsSinceEpoch(), millis);
                QCOMPARE(converted.date(), local.date());
                QCOMPARE(converted.time(), local.time());
                // In the repeated autumn hour two instants share the same date and time, and only
                // the offset tells them apart.
                QCOMPARE(converted.offsetFromUtc(), local.offsetFromUtc());
            }
        }
    }

    void randomOrderAgrees() {
        LocalTimeConverter converter;
        std::mt19937_64 rng(7);
        for (int i = 0; i < 5000; ++i) {
            // Runs from about 1954 to 2080. The conversion to a signed type comes before the
            // subtraction, so negative values are possible; the fixed seed repeats the same
            // sequence each time.
            const qint64 millis = qint64(rng() % 4'000'000'000'000ull) - 500'000'000'000;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis);
            QCOMPARE(converter.toEpochMillis(local), local.toMSecsSinceEpoch());
        }
    }

    // Times in UTC or with a fixed offset already define their instant, so the local zone must not
    // shift them.
    void otherKindsOfTimePassThrough() {
        LocalTimeConverter converter;
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        QCOMPARE(converter.toEpochMillis(utc), 1700000000123);
        QCOMPARE(converter.toEpochMillis(utc.toOffsetFromUtc(3600)), 1700000000123);
    }

    void fromEpochMillisShowsTheLocalWallClock() {
        const LocalTimeConverter converter;
        // The second and third values are the exact moments of the 2024 changes, 31 March and 27
        // October at 01:00 UTC, where being off by one millisecond would pick the wrong offset.
        for (const qint64 millis :
             {qint64(0), qint64(1711846800000), qint64(1729990800000), qint64(1700000000123)}) {
            const QDateTime converted = converter.fromEpochMillis(millis);
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis);
            QCOMPARE(converted.toMSecsSinceEpoch(), millis);
            QCOMPARE(converted.date(), local.date());
            QCOMPARE(converted.time(), local.time());
            QCOMPARE(converted, local);
        }
    }
};

VELOMERE_TEST_MAIN(TestLocalTime)
#include "test_local_time.moc"
