// The bodies of the companion's /list and /stat answers.
#include <QtTest>

#include "core/errors.h"
#include "data/wireless/companion_answers.h"

using namespace velomere;

class TestCompanionAnswers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listing() {
        // The first entry has a null size and no "modified" at all; neither may make the parser
        // fail.
        const FileEntries entries = parseCompanionListing(
            R"([{"name":"DCIM","path":"/sdcard/DCIM","isDir":true,"size":null},
                {"name":"a b.txt","path":"/sdcard/a b.txt","isDir":false,"size":5,
                 "modified":1700000000000}])");
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0].isDir);
        // An unknown size becomes -1, the same value parseCompanionSize() uses.
        QCOMPARE(entries[0].size, -1);
        QCOMPARE(entries[1].name, "a b.txt");
        QCOMPARE(entries[1].size, 5);
        // The time is sent in milliseconds since 1970, not in seconds.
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

    // A body read in pieces as it arrives, cut anywhere (inside a string, an escape, a nested
    // value, between entries), gives the entries or the failure the whole body gives.
    void listingInPiecesCutAnywhere_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("entries");  // -1: a failure
        QTest::newRow("entries with brackets, commas and escapes in their strings")
            << QByteArray(
                   " [ {\"name\":\"a\\\"],{b\",\"path\":\"/x/a\\\"],{b\",\"isDir\":false,"
                   "\"size\":3,\"modified\":1700000000000,"
                   "\"extra\":{\"k\":[1,{\"z\":\"]\"}]}} ,\n"
                   "{\"path\":\"/x/D\",\"isDir\":true,\"name\":\"D\",\"size\":null}]\r\n")
            << 2;
        QTest::newRow("empty") << QByteArray(" [ ] ") << 0;
        QTest::newRow("no array") << QByteArray("{\"name\":\"a\"}") << -1;
        QTest::newRow("an entry of the wrong kind")
            << QByteArray("[{\"name\":\"a\",\"path\":\"/a\",\"isDir\":false},7]") << -1;
        QTest::newRow("a comma too many")
            << QByteArray("[{\"name\":\"a\",\"path\":\"/a\",\"isDir\":false},]") << -1;
        QTest::newRow("text after the array")
            << QByteArray("[{\"name\":\"a\",\"path\":\"/a\",\"isDir\":false}] x") << -1;
        QTest::newRow("cut short after an entry")
            << QByteArray("[{\"name\":\"a\",\"path\":\"/a\",\"isDir\":false}") << -1;
        QTest::newRow("cut short inside an entry") << QByteArray("[{\"name\":\"a") << -1;
        QTest::newRow("a brace too many")
            << QByteArray("[{\"name\":\"a\",\"path\":\"/a\",\"isDir\":false}}]") << -1;
    }
    void listingInPiecesCutAnywhere() {
        QFETCH(QByteArray, body);
        QFETCH(int, entries);
        const auto outcome = [](const std::function<FileEntries()> &read) {
            try {
                QStringList out;
                for (const FileEntry &entry : read())
                    out << QString::fromStdString(entry.toJson().dump());
                return out;
            } catch (const Exception &error) {
                return QStringList{"failed: " + error.message()};
            }
        };
        const QStringList whole = outcome([&] { return parseCompanionListing(body); });
        if (entries < 0) {
            QVERIFY2(whole.size() == 1 && whole[0].startsWith("failed: list"),
                     qPrintable(whole.join('\n')));
        } else {
            QCOMPARE(whole.size(), entries);
        }
        for (qsizetype piece = 1; piece <= body.size(); ++piece) {
            for (qsizetype first = 0; first < piece && first < body.size(); ++first) {
                const QStringList pieces = outcome([&] {
                    CompanionListingReader reader;
                    reader.feed(QByteArrayView(body).first(first));
                    for (qsizetype at = first; at < body.size(); at += piece)
                        reader.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)));
                    return reader.finish();
                });
                QCOMPARE(pieces, whole);
            }
        }
    }

    // Unlike a listing, a bad size never throws: whatever is not a usable number becomes -1.
    void size_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("expected");
        // 5 × 1024³ bytes, more than 32 bits can hold. The space and the line break around it must
        // be ignored.
        QTest::newRow("size") << QByteArray(" 5368709120\n") << qint64(5368709120);
        QTest::newRow("unknown") << QByteArray("-1") << qint64(-1);
        QTest::newRow("negative is unknown") << QByteArray("-5") << qint64(-1);
        // Twenty digits, above the qint64 maximum of 9223372036854775807; it must neither wrap
        // around nor be cut to the maximum.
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

// Parsing needs no window system, so the test runs with a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestCompanionAnswers)
#include "test_companion_answers.moc"
