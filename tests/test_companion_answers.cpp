// The bodies of the companion's /list and /stat answers.
#include <QtTest>

#include "core/errors.h"
#include "data/wireless/companion_answers.h"

using namespace velomere;

class TestCompanionAnswers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listing() {
        const FileEntries entries = parseCompanionListing(
            R"([{"name":"DCIM","path":"/sdcard/DCIM","isDir":true,"size":null},
                {"name":"a b.txt","path":"/sdcard/a b.txt","isDir":false,"size":5,
                 "modified":1700000000000}])");
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0].isDir);
        QCOMPARE(entries[0].size, -1);
        QCOMPARE(entries[1].name, "a b.txt");
        QCOMPARE(entries[1].size, 5);
        QCOMPARE(entries[1].modified, QDateTime::fromMSecsSinceEpoch(1700000000000));
        QCOMPARE(entries[1].location, FileLocation::Device);
    }

    void listingFailures_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");  // the start of the message
        QTest::newRow("not JSON") << QByteArray("<html>") << "list: [json.exception.parse_error";
        QTest::newRow("cut short")
            << QByteArray(R"([{"name":"a")") << "list: [json.exception.parse_error";
        QTest::newRow("not an array")
            << QByteArray(R"({"name":"a"})") << "list: the answer is not a JSON array";
        QTest::newRow("entry without a path") << QByteArray(R"([{"name":"a","isDir":false}])")
                                              << "listing entry: \"path\" must be a string";
        QTest::newRow("a time that is no integer")
            << QByteArray(R"([{"name":"a","path":"/a","isDir":false,"modified":1e30}])")
            << "listing entry: \"modified\" must be an integer";
        QTest::newRow("malformed UTF-8")
            << QByteArray("[\"\xff\"]") << "list: [json.exception.parse_error";
        QTest::newRow("an entry that is no object")
            << QByteArray("[5]") << "listing entry must be an object";
        QTest::newRow("an entry that is an array")
            << QByteArray(R"([[{"name":"a","path":"/a","isDir":false}]])")
            << "listing entry must be an object";
        // Three entries where at most two are taken (the test's lowered limit).
        const QByteArray entry = R"({"name":"a","path":"/a","isDir":false})";
        QTest::newRow("more entries than the limit")
            << "[" + entry + "," + entry + "," + entry + "]"
            << "list: the listing holds more than 2 entries, the most this computer takes";
    }
    void listingFailures() {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        try {
            parseCompanionListing(body, 2);
            QFAIL("no error");
        } catch (const Exception &error) {
            QVERIFY2(error.message().startsWith(failure), qPrintable(error.message()));
        }
    }

    void size_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("size") << QByteArray(" 5368709120\n") << qint64(5368709120);
        QTest::newRow("unknown") << QByteArray("-1") << qint64(-1);
        QTest::newRow("negative is unknown") << QByteArray("-5") << qint64(-1);
        QTest::newRow("too large") << QByteArray("99999999999999999999") << qint64(-1);
        QTest::newRow("text") << QByteArray("no such item") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }
    void size() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, expected);
        QCOMPARE(parseCompanionSize(body), expected);
    }
};

QTEST_GUILESS_MAIN(TestCompanionAnswers)
#include "test_companion_answers.moc"
