// The share done read from one progress line of adb's push or pull.
#include <QtTest>

#include <cmath>

#include "data/adb/transfer_line.h"

using namespace velomere;

class TestTransferLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseTransferPercent_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("expected");  // -1 for none
        QTest::newRow("padded") << "[  7%] /sdcard/DCIM/a.jpg" << 0.07;
        QTest::newRow("done") << "[100%] /sdcard/DCIM/a.jpg" << 1.0;
        QTest::newRow("zero") << "[0%] a" << 0.0;
        QTest::newRow("more than 100 reads as done") << "[250%] a" << 1.0;
        QTest::newRow("more digits than any number holds")
            << "[99999999999999999999999999%] /sdcard/a" << 1.0;
        QTest::newRow("leading zeros") << "[000000000000000000042%] a" << 0.42;
        QTest::newRow("the first well-formed part counts") << "[x%] [ab] [12%] [50%]" << 0.12;
        QTest::newRow("a name that looks like progress, after it")
            << "[ 3%] /sdcard/[90%].txt" << 0.03;
        QTest::newRow("no per-cent sign") << "[42] a" << -1.0;
        QTest::newRow("no closing bracket") << "[42% a" << -1.0;
        QTest::newRow("negative") << "[-5%] a" << -1.0;
        QTest::newRow("fraction") << "[4.5%] a" << -1.0;
        QTest::newRow("summary line") << "/sdcard/a: 1 file pulled, 0 skipped. 3.2 MB/s" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
        QTest::newRow("bracket at the end") << "a [" << -1.0;
    }
    void parseTransferPercent() {
        QFETCH(QString, line);
        QFETCH(double, expected);
        const std::optional<double> fraction = velomere::parseTransferPercent(line);
        QCOMPARE(fraction.value_or(-1.0), expected);
    }
};

QTEST_GUILESS_MAIN(TestTransferLine)
#include "test_transfer_line.moc"
