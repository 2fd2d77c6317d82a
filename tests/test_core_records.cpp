// The shared records: size texts and the companion listing's JSON form.
#include <QtTest>

#include "core/errors.h"
#include "core/models/file_entry.h"
#include "core/models/transfer.h"
#include "support/test_support.h"

using namespace velomere;

// Pins the text and JSON forms that the shared records give to other code, without a phone or an
// adb process. The table tests feed one row at a time from a _data method into the method of the
// same name, so a new case needs only a new row. JSON input is parsed from literal text first,
// then handed to FileEntry, and output is compared as dumped text, so key order counts as well as
// values. The last tests do the same for error texts and for the plain wording drawn from them.
class TestCoreRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void humanSize_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << false << "0 B";
        QTest::newRow("below a kilobyte") << qint64(1023) << false << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << false << "1.0 KB";
        QTest::newRow("one and a half") << qint64(1536) << false << "1.5 KB";
        // The unit is picked from the exact size before rounding: 1048575 / 1024 is 1023.999,
        // still KB, and one decimal turns that into 1024.0 rather than 1.0 MB.
        QTest::newRow("rounds up below the next unit") << qint64(1048575) << false << "1024.0 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << false << "1.0 MB";
        // 1024 to the fifth power: TB is the last unit, so the number grows past 1023 instead of
        // moving up.
        QTest::newRow("no unit above TB") << qint64(1125899906842624) << false << "1024.0 TB";
        QTest::newRow("folder") << qint64(4096) << true << "";
        // -1 marks a size that isn't known and shows as empty text, unlike a real size of 0, which
        // shows as "0 B".
        QTest::newRow("unknown size") << qint64(-1) << false << "";
    }
    void humanSize() {
        QFETCH(qint64, size);
        QFETCH(bool, isDir);
        QFETCH(QString, text);
        FileEntry entry{"/a", "a", isDir, FileLocation::Device, size, std::nullopt};
        QCOMPARE(entry.humanSize(), text);
    }

    void fromJsonRejects_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("missing path") << R"({"name":"a","isDir":false})";
        QTest::newRow("name not a string") << R"({"path":"/a","name":3,"isDir":false})";
        QTest::newRow("isDir missing") << R"({"path":"/a","name":"a"})";
        // A number is not converted to a bool, so 0 is refused rather than read as false.
        QTest::newRow("isDir as number") << R"({"path":"/a","name":"a","isDir":0})";
        QTest::newRow("size as text") << R"({"path":"/a","name":"a","isDir":false,"size":"12"})";
        QTest::newRow("size with a fraction")
            << R"({"path":"/a","name":"a","isDir":false,"size":1.5})";
        // A whole number, so it is refused for its magnitude and not, as 1.5 is above, for its
        // form.
        QTest::newRow("modified beyond the range")
            << R"({"path":"/a","name":"a","isDir":false,"modified":8640000000000001})";
        QTest::newRow("not an object") << R"([1])";
    }
    void fromJsonRejects() {
        QFETCH(QString, json);
        // Each row is valid JSON, so the throw has to come from fromJson. The macro accepts only
        // Exception and types derived from it; a bare nlohmann type error escaping from fromJson
        // would fail the row.
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 FileEntry::fromJson(nlohmann::json::parse(json.toStdString())));
    }

    void fromJsonReadsOptionalValues() {
        // The raw string passes both backslashes on to the JSON parser, which reads each pair as
        // one: the path is C:\x\a.txt.
        const auto plain = FileEntry::fromJson(
            nlohmann::json::parse(R"({"path":"C:\\x\\a.txt","name":"a.txt","isDir":false})"));
        QCOMPARE(plain.size, -1);
        QCOMPARE(plain.humanSize(), QString());
        QVERIFY(!plain.modified.has_value());
        // Whatever the path looks like, a listed entry lies on the phone.
        QCOMPARE(plain.location, FileLocation::Device);

        // A null size counts as absent and becomes -1, while a modified of 0 is a real time, the
        // epoch, and must not be taken for a missing one. The unknown key is ignored.
        const auto dated = FileEntry::fromJson(nlohmann::json::parse(
            R"({"path":"/a","name":"a","isDir":true,"size":null,"modified":0,"extra":[1]})"));
        QVERIFY(dated.modified.has_value());
        QCOMPARE(dated.modified->toMSecsSinceEpoch(), 0);
        QCOMPARE(dated.modified->timeSpec(), Qt::LocalTime);
        QCOMPARE(dated.size, -1);
    }

    void toJsonKeepsKeyOrderAndValues() {
        FileEntry entry{
            "/sdcard/a b.txt",    "a b.txt", false,
            FileLocation::Device, -1,        QDateTime::fromMSecsSinceEpoch(1700000000123)};
        // The keys are not in alphabetical order, so a plain nlohmann::json object, which sorts
        // its keys, would fail here. An unknown size is written as -1, not left out.
        QCOMPARE(QString::fromStdString(entry.toJson().dump()),
                 QStringLiteral(R"({"name":"a b.txt","path":"/sdcard/a b.txt","isDir":false,)"
                                R"("size":-1,"modified":1700000000123})"));
        // Without a time the key stays, with null as its value. The text after the last comma is
        // the modified field plus the closing brace, because that field comes last.
        entry.modified.reset();
        QCOMPARE(QString::fromStdString(entry.toJson().dump()).section(',', -1),
                 QStringLiteral(R"("modified":null})"));
        // A written entry reads back the same.
        const auto back = FileEntry::fromJson(nlohmann::json::parse(entry.toJson().dump()));
        QCOMPARE(back.path, entry.path);
        QCOMPARE(back.size, -1);
    }

    void errorTextForms() {
        QCOMPARE(Exception("list failed: HTTP 401").text(),
                 QStringLiteral("Exception: list failed: HTTP 401"));
        QCOMPARE(AdbException("ls failed: x").text(), QStringLiteral("AdbException: ls failed: x"));
        // The more specific type still prints under the AdbException name, so the prefix alone
        // does not tell a missing adb from another adb failure.
        QCOMPARE(errorText(std::make_exception_ptr(AdbNotFoundException())),
                 QStringLiteral("AdbException: ") + AdbNotFoundException::kMessage);
        QCOMPARE(TransferProgress::kDone, (TransferProgress{1.0, "Done", true}));
    }

    // A failure's text form in plain words; the whole text is kept as the detail.
    void plainFailureWords_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("words");
        QTest::newRow("the phone refuses a file")
            << "AdbException: failed to copy '/home/u/a b.txt' to '/sdcard/.velomere-part-1': "
               "remote couldn't create file: Permission denied"
            << "The phone refused the file: permission denied";
        // This row and the next end in the same reason. They differ in the copy's direction and in
        // "remote write failed", and the words must name the side that is full.
        QTest::newRow("the phone is full")
            << "AdbException: adb: error: failed to copy 'x' to '/sdcard/x': remote write failed: "
               "No space left on device"
            << "The phone's storage is full";
        QTest::newRow("the computer is full")
            << "AdbException: failed to copy '/sdcard/x' to '/home/u/x': No space left on device"
            << "The computer's disk is full";
        // The file name itself contains the quote, colon and space that end the paths, so cutting
        // at the first such spot would leave "here' to '/sdcard/y': ..." as the reason.
        QTest::newRow("a name holding the separator")
            << "AdbException: failed to copy 'it': here' to '/sdcard/y': remote Read-only file "
               "system"
            << "The phone refused the file: its storage is read-only";
        QTest::newRow("the phone went away")
            << "AdbException: failed to copy 'x' to 'y': device offline"
            << "The phone went offline";
        // The part in brackets, adb's own wording, is dropped from the words and survives only in
        // the detail.
        QTest::newRow("our words stand for adb's")
            << "AdbException: the connection to the phone was lost (adb said: protocol fault "
               "(couldn't read status): Connection reset by peer)"
            << "The connection to the phone was lost";
        // With no known reason to translate, the type name and the two paths are cut off and the
        // rest gets a capital letter.
        QTest::newRow("an unknown reason keeps its own words")
            << "AdbException: failed to copy 'x' to 'y': something odd"
            << "Something odd";
        QTest::newRow("a computer failure") << "FileSystemException: cannot open, path = '/x'"
                                            << "Cannot open, path = '/x'";
    }
    void plainFailureWords() {
        QFETCH(QString, text);
        QFETCH(QString, words);
        const PlainFailure failure = plainFailure(text);
        QCOMPARE(failure.words, words);
        // The detail is the input unchanged, type name and paths included, whether or not the
        // reason was recognised.
        QCOMPARE(failure.detail, text);
    }
};

VELOMERE_TEST_MAIN(TestCoreRecords)
#include "test_core_records.moc"
