// The sizes the phone gives for the files of a pull, one "SIZE PATH" line a file, and adb's
// closing line of a pull.
#include <QtTest>

#include "data/adb/transfer_line.h"

using namespace velomere;

// Each parser is fed text as it would come from the phone or adb, and has to tell "no answer" from
// an answer of zero. The tables write "no answer" as -1, which the test slots turn into an
// expected empty optional.
class TestTransferLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsePhoneSizes_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("root");
        QTest::addColumn<qint64>("bytes");       // -1: no answer at all
        QTest::addColumn<QStringList>("files");  // "relative=size", sorted
        // The root is the file itself, so its relative path is empty and the expected entry begins
        // with '='. Only the first space divides size from path; the one in "a b.jpg" belongs to
        // the name.
        QTest::newRow("a file") << QByteArray("1234 /sdcard/a b.jpg\n") << "/sdcard/a b.jpg"
                                << qint64(1234) << QStringList{"=1234"};
        // The carriage return is no part of the name, and the root's own slash must not shift the
        // relative paths. The total is 10 + 20 + 0 = 30, and the empty file still gets its entry.
        QTest::newRow("a folder, root with a slash")
            << QByteArray("10 /sdcard/DCIM/x\r\n20 /sdcard/DCIM/sub/y z\n0 /sdcard/DCIM/.e\n")
            << "/sdcard/DCIM/" << qint64(30) << QStringList{".e=0", "sub/y z=20", "x=10"};
        // The second size is exactly 2^32, which a 32-bit number would turn into 0; the sum is
        // 9126805504.
        QTest::newRow("sizes past 32 bits")
            << QByteArray(
                   "4831838208 /sdcard/h\n4294967296 "
                   "/sdcard/g\n")
            << "/sdcard" << qint64(9126805504) << QStringList{"g=4294967296", "h=4831838208"};
        // No output is a valid answer of zero bytes and no files, not a missing one.
        QTest::newRow("an empty folder")
            << QByteArray() << "/sdcard/e" << qint64(0) << QStringList();
        // A name with a line break: its second half is no line of its own.
        QTest::newRow("lines that are no sizes")
            << QByteArray(
                   "5 /sdcard/d/a\nb\n7 /elsewhere/c\n-3 /sdcard/d/n\n 9 /sdcard/d/s\n"
                   "8 /sdcard/dd\n12\n6 /sdcard/d/a\nfind: /sdcard/d/p: Permission denied\n")
            << "/sdcard/d" << qint64(5) << QStringList{"a=5"};
        // The number has 22 digits and a signed 64-bit value at most 19. That line is left out and
        // the other one still counts.
        QTest::newRow("more digits than a size holds")
            << QByteArray("1234567890123456789012 /sdcard/d/a\n3 /sdcard/d/b\n") << "/sdcard/d"
            << qint64(3) << QStringList{"b=3"};
        // Each size has 18 digits and fits by itself. Nine of them make 8999999999999999991, still
        // below the limit of 9223372036854775807; the tenth passes it, and then there is no answer
        // at all instead of a wrapped total.
        QTest::newRow("a total past 64 bits")
            << QByteArray(
                   "999999999999999999 /sdcard/d/a\n999999999999999999 /sdcard/d/b\n"
                   "999999999999999999 /sdcard/d/c\n999999999999999999 /sdcard/d/d\n"
                   "999999999999999999 /sdcard/d/e\n999999999999999999 /sdcard/d/f\n"
                   "999999999999999999 /sdcard/d/g\n999999999999999999 /sdcard/d/h\n"
                   "999999999999999999 /sdcard/d/i\n999999999999999999 /sdcard/d/j\n")
            << "/sdcard/d" << qint64(-1) << QStringList();
    }
    void parsePhoneSizes() {
        QFETCH(QByteArray, output);
        QFETCH(QString, root);
        QFETCH(qint64, bytes);
        QFETCH(QStringList, files);
        // The namespace is needed: the slot has the same name and would hide the function.
        const std::optional<PhoneSizes> sizes = velomere::parsePhoneSizes(output, root);
        QCOMPARE(sizes.has_value(), bytes >= 0);
        // Whether an answer was due has been checked above; without one there is nothing to read
        // below.
        if (!sizes) return;
        QCOMPARE(sizes->bytes, bytes);
        QStringList seen;
        for (auto it = sizes->files.cbegin(); it != sizes->files.cend(); ++it)
            seen << it.key() + '=' + QString::number(it.value());
        // The expected lists are sorted, so the order in which the container hands out its entries
        // does not matter.
        seen.sort();
        // In the row of lines that are no sizes this shows that the first of two lines for
        // "/sdcard/d/a" wins, 5 and not 6, and that "/sdcard/dd" does not count as lying below
        // "/sdcard/d".
        QCOMPARE(seen, files);
        QCOMPARE(sizes->count(), qint64(files.size()));
    }

    void parsePulledSummary_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("files");  // -1: not a closing line
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("folder") << "/sdcard/DCIM/: 5000 files pulled, 0 skipped. 81.2 MB/s "
                                   "(173045499 bytes in 2.032s)"
                                << qint64(5000) << qint64(173045499);
        // The spaces and the carriage return around the line are ignored, the singular "file" is
        // accepted, and 0 bytes is a real result.
        QTest::newRow("file, spaces around")
            << "  /sdcard/a b.bin: 1 file pulled, 0 skipped. 0.0 MB/s (0 bytes in 0.000s)\r"
            << qint64(1) << qint64(0);
        QTest::newRow("past 32 bits") << "/sdcard/h: 1 file pulled, 0 skipped. 601.2 MB/s "
                                         "(4831838208 bytes in 7.664s)"
                                      << qint64(1) << qint64(4831838208);
        // Differs from a pull's line in the word "pushed", so the shape of the line is not enough.
        QTest::newRow("a push's line") << "/tmp/a: 1 file pushed, 0 skipped. 5.0 MB/s (5 bytes "
                                          "in 0.001s)"
                                       << qint64(-1) << qint64(-1);
        QTest::newRow("an error") << "adb: error: failed to copy '/sdcard/x' to '/tmp/x': "
                                     "remote open failed: Permission denied"
                                  << qint64(-1) << qint64(-1);
        // The file count is readable, but a byte count that does not fit voids the whole summary
        // instead of leaving it half filled.
        QTest::newRow("more digits than a count holds")
            << "/sdcard/d: 1 file pulled, 0 skipped. 1.0 MB/s (1234567890123456789012 bytes in "
               "1.000s)"
            << qint64(-1) << qint64(-1);
    }
    void parsePulledSummary() {
        QFETCH(QString, line);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        const std::optional<PulledSummary> summary = velomere::parsePulledSummary(line);
        QCOMPARE(summary.has_value(), files >= 0);
        if (!summary) return;
        QCOMPARE(summary->files, files);
        QCOMPARE(summary->bytes, bytes);
    }

    // adb's words for a copy that failed: its progress line is no reason, and the words that
    // mean a lost phone are told from every other reason, whatever the paths in them say.
    void readsWhyACopyFailed_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("lost");
        QTest::newRow("progress") << "[ 43%] /sdcard/DCIM/phone200.bin" << true << false;
        QTest::newRow("progress at 100") << "[100%] /sdcard/a.bin" << true << false;
        // Without the space after the bracket this is a file name, not progress.
        QTest::newRow("a name in brackets") << "[43%]/sdcard/a" << false << false;
        // The reason stands behind the two quoted paths, so it has to be found at the end of a
        // longer line as well as alone.
        QTest::newRow("push stream broken")
            << "failed to copy '/tmp/a.bin' to '/sdcard/a.bin': couldn't read from device" << false
            << true;
        QTest::newRow("offline") << "device offline" << false << true;
        QTest::newRow("not found") << "device '127.0.0.1:5555' not found" << false << true;
        QTest::newRow("protocol fault")
            << "protocol fault (couldn't read status): Connection reset by peer" << false << true;
        QTest::newRow("closed") << "closed" << false << true;
        // The words for a lost phone stand inside the quoted path here; a plain search for "device
        // offline" would take a missing file for a lost connection.
        QTest::newRow("missing file")
            << "remote object '/sdcard/device offline' does not exist" << false << false;
        // Both paths carry the words, and the true reason after them is a denied permission.
        QTest::newRow("a path that says offline")
            << "failed to copy 'device offline.txt' to '/sdcard/device offline.txt': remote "
               "couldn't create file: Permission denied"
            << false << false;
        QTest::newRow("phone full") << "No space left on device" << false << false;
    }
    void readsWhyACopyFailed() {
        QFETCH(QString, line);
        QFETCH(bool, progress);
        QFETCH(bool, lost);
        // Every line goes through both functions, so a row also shows that the other one does not
        // answer by mistake.
        QCOMPARE(isProgressLine(line), progress);
        QCOMPARE(meansConnectionLost(line), lost);
    }
};

QTEST_GUILESS_MAIN(TestTransferLine)
#include "test_transfer_line.moc"
