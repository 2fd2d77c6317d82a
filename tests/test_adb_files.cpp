// The phone's files over adb: the `ls -lab` parse (names in ls's escapes), the names-only fallback,
// the sort, sizes, folder operations, names that hold shell syntax, and push and pull with their
// progress, against the stand-in adb and its storage folder.
#include <QRegularExpression>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "support/test_support.h"
#include "support/transfer_reports.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::collect;
using velomere::test::StandinAdb;
using velomere::test::Transfer;

namespace {

// "d:NAME:PATH:SIZE" or "f:..." per entry, for short comparisons.
QStringList described(const FileEntries &entries) {
    // Name and path are joined with ':' and not escaped, so a row is good for comparing with a
    // literal and not for splitting again. A folder's row ends in -1 in the expected texts here, a
    // file's in its size.
    QStringList rows;
    for (const FileEntry &e : entries)
        rows << (e.isDir ? QStringLiteral("d:") : QStringLiteral("f:")) + e.name + ':' + e.path +
                    ':' + QString::number(e.size);
    return rows;
}

// A file of `size` bytes.
void writeFile(const QString &path, qint64 size) {
    // By default a failing QVERIFY returns from this helper alone: the test is marked failed, but
    // the slot that called it runs on.
    QVERIFY(test::writeFile(path, QByteArray(size, 'v')));
}

// Passed to adb after "-s", so in a recorded call index 0 is "-s", 1 the serial, 2 adb's verb
// (shell, push, pull) and 3 the first word of a shell command.
const QString kSerial = QStringLiteral("R58M123ABC");

// The path comes in already quoted, because the quotes are part of the argument adb receives: they
// are meant for the phone's shell, not the computer's.
QStringList lsCall(const QString &flag, const QString &quotedPath) {
    return {"-s", kSerial, "shell", "ls", flag, quotedPath};
}

}  // namespace

class TestAdbFiles : public QObject {
    Q_OBJECT

    // A stand-in whose storage folder stands for the phone's.
    struct Phone {
        QTemporaryDir storageDir;
        StandinAdb adb;
        AdbService service{StandinAdb::program()};
        // The storage folder is set in the constructor body, after the service is built; that is
        // early enough, since a test can run its first command only once the Phone exists.
        Phone() { adb.storage(storageDir.path()); }
        // The computer's path for a path below the phone's /sdcard: "DCIM/two.jpg" here is
        // "/sdcard/DCIM/two.jpg" to the service. Tests use it to prepare and inspect files without
        // going through adb.
        QString storage(const QString &relative = QString()) const {
            return relative.isEmpty() ? storageDir.path() : storageDir.filePath(relative);
        }
    };

private Q_SLOTS:
    // A full line has eight columns: permissions, link count, owner, group, size, date, time,
    // name. The rows vary one of them at a time, and the path is the folder given to the parser
    // plus the decoded name.
    void parseLsLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");  // described(), or "" for no entry
        // The 4096 in the size column is the directory's own record, not its content, so a
        // folder's size is reported as unknown, -1.
        QTest::newRow("folder") << "drwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 DCIM"
                                << "d:DCIM:/sdcard/DCIM:-1";
        // Two unescaped spaces in the name come back as one: an `ls` that does not escape gives no
        // way to tell padding from name.
        QTest::newRow("file, runs of spaces collapse")
            << "-rw-rw---- 1 u0_a1 sdcard_rw 1234 2024-02-28 09:00 my  photo.jpg"
            << "f:my photo.jpg:/sdcard/my photo.jpg:1234";
        // The size is the link's own: the 21 characters of "/storage/self/primary". What the link
        // leads to is not looked up, so it counts as a file.
        QTest::newRow("link to a folder is a file named without its target")
            << "lrwxrwxrwx 1 root root 21 2024-01-01 00:00 link -> /storage/self/primary"
            << "f:link:/sdcard/link:21";
        QTest::newRow("link whose name holds an arrow keeps the part before the first")
            << "lrwxrwxrwx 1 root root 9 2024-01-01 00:00 a -> b -> c"
            << "f:a:/sdcard/a:9";
        // U+00A0 and U+3000 are white space to Unicode, but columns are split at ASCII white space
        // alone. Splitting by QChar::isSpace would damage such names.
        QTest::newRow("a name keeps spaces other than ASCII white space")
            << QStringLiteral("-rw-rw---- 1 u g 5 2024-01-01 00:00 a\u00a0b \u3000c")
            << QStringLiteral("f:a\u00a0b \u3000c:/sdcard/a\u00a0b \u3000c:5");
        // The doubled backslashes are C++ spelling: the line holds a backslash and an "n", a "t"
        // or the octal digits 001. Decoding comes after the line is cut into columns, so the
        // decoded line break and tab cannot split it.
        QTest::newRow("escaped line break, tab and control byte")
            << "-rw-rw---- 1 u g 5 2024-01-01 00:00 a\\nb\\tc\\001"
            << "f:a\nb\tc\x01:/sdcard/a\nb\tc\x01:5";
        // Escaped spaces are exempt from both the collapsing and the trimming that plain ones get,
        // so the name starts and ends with a space and has two in the middle.
        QTest::newRow("escaped spaces are kept exactly, a trailing one too")
            << "-rw-rw---- 1 u g 5 2024-01-01 00:00 \\ two\\ \\ spaces\\ "
            << "f: two  spaces :/sdcard/ two  spaces :5";
        QTest::newRow("escaped backslash") << "-rw-rw---- 1 u g 5 2024-01-01 00:00 back\\\\slash"
                                           << "f:back\\slash:/sdcard/back\\slash:5";
        QTest::newRow("an escaped arrow is part of a link's name")
            << "lrwxrwxrwx 1 root root 1 2024-01-01 00:00 a\\ ->\\ b -> c"
            << "f:a -> b:/sdcard/a -> b:1";
        // Octal 057 is "/". Decoded and appended to the folder, it would address a file inside "a"
        // rather than an entry of this folder, so the line gives no entry.
        QTest::newRow("a separator spelt in octal is no name")
            << "-rw-rw---- 1 u g 5 2024-01-01 00:00 a\\057b"
            << "";
        // Octal 056 is ".", so the check for "." and ".." has to look at the decoded name;
        // otherwise the folder would list itself.
        QTest::newRow("a dot spelt in octal is no name")
            << "drwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 \\056"
            << "";
        // An unreadable size does not cost the entry: it stays, with -1 for unknown.
        QTest::newRow("unreadable size") << "-rw-rw---- 1 u g ? 2024-01-01 00:00 odd"
                                         << "f:odd:/sdcard/odd:-1";
        // Plain white space at the end is cut, the CR of a CR LF line end with it. Compare the
        // escaped trailing space above, which stays.
        QTest::newRow("trailing white space and CR")
            << "-rw-rw---- 1 u g 5 2024-01-01 00:00 a.txt  \t\r"
            << "f:a.txt:/sdcard/a.txt:5";
        QTest::newRow("dot") << "drwxrwx--x 4 root sdcard_rw 4096 2024-03-01 14:05 ."
                             << "";
        QTest::newRow("dot dot") << "drwx--x--x 4 root sdcard_rw 4096 2024-03-01 14:05 .."
                                 << "";
        // A device has major and minor numbers ("1, 3") where others have a size, which shifts the
        // columns after it. Its type letter rules it out, as it does for the pipe and the socket
        // below, whose columns do line up.
        QTest::newRow("character device") << "crw-rw-rw- 1 root root 1, 3 2024-01-01 00:00 null"
                                          << "";
        QTest::newRow("pipe") << "prw-rw-rw- 1 root root 0 2024-01-01 00:00 fifo"
                              << "";
        QTest::newRow("socket") << "srwxrwxrwx 1 root root 0 2024-01-01 00:00 sock"
                                << "";
        QTest::newRow("total") << "total 16"
                               << "";
        QTest::newRow("blank") << "   "
                               << "";
        // The group is missing, so reading by position would take the date for the size. Such a
        // line gives no entry, which is what makes list() turn to the names-only listing.
        QTest::newRow("seven columns") << "-rw-rw---- 1 u0_a1 1234 2024-02-28 09:00 a.jpg"
                                       << "";
        // The type letter has to be the first character; the line is not trimmed at its start.
        QTest::newRow("leading white space") << " -rw-rw---- 1 u g 5 2024-01-01 00:00 a.txt"
                                             << "";
        // Nine characters where the type letter and three groups of three make ten.
        QTest::newRow("short permissions") << "-rw-rw--- 1 u g 5 2024-01-01 00:00 a.txt"
                                           << "";
    }
    void parseLsLine() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        const auto entry = adbparse::parseLsLine(line, "/sdcard/");
        // No entry is compared as a null QString, which equals the empty text that marks such
        // rows.
        QCOMPARE(entry ? described({*entry}).first() : QString(), expected);
        if (entry) QCOMPARE(entry->location, FileLocation::Device);
    }

    // The text fills the date and time columns of a line that is otherwise fine. An invalid
    // QDateTime() stands for a time that could not be read.
    void modifiedTime_data() {
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("minutes") << "2024-03-01 14:05"
                                 << QDateTime(QDate(2024, 3, 1), QTime(14, 5));
        // ".250000000" is a fraction in nanoseconds; QTime holds milliseconds, hence 250.
        QTest::newRow("seconds and fraction") << "2024-03-01 14:05:09.250000000"
                                              << QDateTime(QDate(2024, 3, 1), QTime(14, 5, 9, 250));
        // The same quarter second with more digits: the length of the fraction must not make the
        // time unreadable.
        QTest::newRow("a fraction too long for any number")
            << "2024-03-01 14:05:09.25000000000000000009"
            << QDateTime(QDate(2024, 3, 1), QTime(14, 5, 9, 250));
        QTest::newRow("a year too long for its field") << "99999-03-01 14:05" << QDateTime();
        // Two words, so the line still has its eight columns and the name is still found; just the
        // time is unreadable.
        QTest::newRow("month name") << "Mar 1" << QDateTime();
        // 2024 is a leap year, so February ends on the 29th; a date of the right shape still has
        // to exist.
        QTest::newRow("impossible date") << "2024-02-30 10:00" << QDateTime();
        QTest::newRow("impossible time") << "2024-02-03 25:00" << QDateTime();
    }
    void modifiedTime() {
        QFETCH(QString, dateTime);
        QFETCH(QDateTime, expected);
        const auto entry =
            adbparse::parseLsLine("-rw-rw---- 1 u g 5 " + dateTime + " a.txt", "/sdcard/");
        // The entry has to be there in the unreadable cases too: a bad time leaves `modified`
        // empty and does not drop the file.
        QVERIFY(entry);
        // The same instant as the local date-time, in the system's zone.
        QCOMPARE(entry->modified.value_or(QDateTime()), expected);
        // Comparing two QDateTimes compares instants, whatever their zones, so the zone needs a
        // check of its own.
        if (entry->modified) QCOMPARE(entry->modified->timeZone(), QTimeZone::systemTimeZone());
    }

    // Eight lines that end in CR LF, LF or a lone CR give three entries. The total, ".", "..", the
    // trash folder and the device are dropped.
    void parseLsLaSortsAndHidesTheTrash() {
        const QString output =
            "total 16\r\n"
            "drwxrwx--x 4 root sdcard_rw 4096 2024-03-01 14:05 .\n"
            "drwx--x--x 4 root sdcard_rw 4096 2024-03-01 14:05 ..\n"
            "-rw-rw---- 1 u0_a1 sdcard_rw 1234 2024-02-28 09:00 my  photo.jpg\r"
            "drwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 DCIM\n"
            "drwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 .VelomereTrash\n"
            "crw-rw-rw- 1 root root 1, 3 2024-01-01 00:00 null\n"
            "lrwxrwxrwx 1 root root 21 2024-01-01 00:00 link -> /storage/self/primary\n";
        // The folder comes first although it stood after a file in the output, then the files by
        // name.
        QCOMPARE(described(adbparse::parseLsLa(output, "/sdcard/")),
                 (QStringList{"d:DCIM:/sdcard/DCIM:-1", "f:link:/sdcard/link:21",
                              "f:my photo.jpg:/sdcard/my photo.jpg:1234"}));
    }

    // A listing read in pieces as it arrives, cut anywhere (inside a line, between the CR and
    // the LF of a line end, inside an escape), gives what the whole output gives.
    void lsReaderTakesPiecesCutAnywhere_data() {
        // The last row of the first output has no line end, so a reader that hands over entries at
        // line ends alone would lose it.
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("line ends of every kind") << QByteArray(
            "total 16\r\n"
            "drwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 DCIM\r\n"
            "-rw-rw---- 1 u0_a1 sdcard_rw 1234 2024-02-28 09:00:07.5 my  photo.jpg\r"
            "lrwxrwxrwx 1 root root 21 2024-01-01 00:00 link -> /storage\n"
            "-rw-rw---- 1 u0_a1 sdcard_rw 7 2024-02-28 09:00 line\\nbreak\\ \n"
            "-rw-rw---- 1 u0_a1 sdcard_rw 9 2024-02-28 09:01 no line end");
        // White space and line ends alone: the reader has to call this blank.
        QTest::newRow("blank") << QByteArray(" \r\n\t\n");
        // No entries, but not blank either. list() needs the difference: blank output means an
        // empty folder, while text without entries makes it ask again for the names.
        QTest::newRow("no entry") << QByteArray("total 0\nsomething else\n");
    }
    // The reference is the whole output parsed in one go. Then a new reader is fed for each piece
    // size and each shorter first piece, so that the cuts fall at different places: 5 bytes of
    // output make 1+2+3+4+5 = 15 readers.
    void lsReaderTakesPiecesCutAnywhere() {
        QFETCH(QByteArray, output);
        const QStringList whole = described(adbparse::parseLsBytes(output, "/sdcard/"));
        // described() leaves the times out, so they are collected and compared separately; a cut
        // inside the time column would otherwise go unseen.
        const auto times = [](const FileEntries &entries) {
            QList<std::optional<QDateTime>> out;
            for (const FileEntry &entry : entries) out << entry.modified;
            return out;
        };
        const auto wholeTimes = times(adbparse::parseLsBytes(output, "/sdcard/"));
        for (qsizetype piece = 1; piece <= output.size(); ++piece) {
            for (qsizetype first = 0; first < piece && first < output.size(); ++first) {
                // A first piece of `first` bytes, then pieces of `piece` bytes.
                adbparse::LsReader reader("/sdcard/");
                // With `first` at 0 this feeds an empty piece, which must change nothing.
                reader.feed(QByteArrayView(output).first(first));
                // The last piece is cut to what is left. With 5 bytes, a first piece of 1 and
                // pieces of 3, the reader gets 1, 3 and 1 bytes.
                for (qsizetype at = first; at < output.size(); at += piece)
                    reader.feed(QByteArrayView(output).sliced(at, qMin(piece, output.size() - at)));
                // Asked before finish(), when the last line may still be waiting for its end;
                // blank() has to count those bytes too.
                QCOMPARE(reader.blank(), output.trimmed().isEmpty());
                // finish() has to deliver the line that had no line end.
                const FileEntries entries = reader.finish();
                QCOMPARE(described(entries), whole);
                QCOMPARE(times(entries), wholeTimes);
            }
        }
    }

    void sortEntries() {
        auto entry = [](const QString &name, bool isDir) {
            FileEntry e;
            e.name = name;
            e.isDir = isDir;
            return e;
        };
        // The capitals show that case is ignored: by plain character codes "A" (0x41) would come
        // before "_" (0x5F), but as "a" (0x61) it comes after. "z" stands before the files because
        // folders go first.
        FileEntries entries{entry("b.txt", false), entry("A.txt", false),
                            entry("z", true),      entry("Docs", true),
                            entry("_x", false),    entry("\u00c9t\u00e9", false)};
        adbparse::sortEntries(entries);
        QStringList names;
        for (const FileEntry &e : entries) names << e.name;
        // Lower-cased names in character-code order: "_" (0x5F) before letters, "é" after.
        QCOMPARE(names, (QStringList{"Docs", "z", "_x", "A.txt", "b.txt", "\u00c9t\u00e9"}));
    }

    void listsTheStorageFolder() {
#ifndef Q_OS_UNIX
        // QSKIP returns from the slot, and the rest is compiled on Unix alone because mkfifo does
        // not exist elsewhere.
        QSKIP(
            "The phone's folder stands on this computer's disk, and a Windows name cannot hold "
            "a line break, nor is there a FIFO to list");
#else
        Phone phone;
        QDir(phone.storage()).mkpath("DCIM");
        QDir(phone.storage()).mkpath(".VelomereTrash");
        writeFile(phone.storage("Music.mp3"), 1234);
        // An empty file must be listed with size 0, which is not the same as the -1 of an unknown
        // size.
        writeFile(phone.storage("a.txt"), 0);
        // A line break in a name reaches the listing escaped and comes back whole.
        writeFile(phone.storage("line\nbreak \\x"), 2);
        // The target need not exist on this computer: the link is not followed, and its size, 21,
        // is the length of the target's text.
        QVERIFY(QFile::link("/storage/self/primary", phone.storage("link")));
        // A pipe in the folder, which must be missing from the entries below.
        QCOMPARE(::mkfifo(QFile::encodeName(phone.storage("fifo")).constData(), 0644), 0);

        const FileEntries entries = await(phone.service.files().list(kSerial, "/sdcard"));
        QCOMPARE(described(entries),
                 (QStringList{"d:DCIM:/sdcard/DCIM:-1", "f:a.txt:/sdcard/a.txt:0",
                              "f:line\nbreak \\x:/sdcard/line\nbreak \\x:2",
                              "f:link:/sdcard/link:21", "f:Music.mp3:/sdcard/Music.mp3:1234"}));
        // Index 4 is Music.mp3, the last in the sorted list.
        QVERIFY(entries[4].modified.has_value());
        // An hour leaves room for a listing that cuts its times to minutes, yet catches a time
        // read in a zone that is a full hour or more away.
        QVERIFY(qAbs(entries[4].modified->secsTo(QDateTime::currentDateTime())) < 3600);
        // The path goes to the phone quoted, the folder text gets its slash.
        QCOMPARE(phone.adb.calls().last(), lsCall("-lab", "'/sdcard'"));
        // The same storage under its other path, here with a slash at the end. DCIM was made
        // empty, so the answer is an empty list and not an error.
        QVERIFY(await(phone.service.files().list(kSerial, "/storage/emulated/0/DCIM/")).isEmpty());
#endif
    }

    // `longListing` answers `ls -lab` with text that gives no visible entry, and `namesListing`
    // answers the `ls -p1b` that follows. That one marks a folder with a closing "/", and it has
    // no sizes, so the expected sizes are -1.
    void switchesToNamesOnly_data() {
        QTest::addColumn<QString>("longListing");
        QTest::addColumn<QString>("namesListing");
        QTest::addColumn<QStringList>("expected");
        // These lines have six and five columns instead of eight. The names listing also shows
        // that plain spaces around a name are cut and that ".", ".." and the trash are left out
        // there as well.
        QTest::newRow("an older ls without link counts and sizes")
            << "drwxrwx--x root sdcard_rw 2024-03-01 14:05 DCIM\n"
               "-rw-rw---- root sdcard_rw 2024-02-28 notes.txt\n"
            << "./\n../\nDCIM/\n  notes.txt  \n.VelomereTrash/\n\n"
            << QStringList{"d:DCIM:/sdcard/Inbox/DCIM:-1",
                           "f:notes.txt:/sdcard/Inbox/notes.txt:-1"};
        // The long listing is not blank but holds nothing besides ".", ".." and the total. That
        // looks the same as a format that could not be read, so the names are asked for, and their
        // empty answer settles it.
        QTest::newRow("an empty folder")
            << "total 0\ndrwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 .\n"
               "drwxrwx--x 4 root sdcard_rw 4096 2024-03-01 14:05 ..\n"
            << "" << QStringList{};
        // The trash is filtered from both listings; finding it in the first does not count as an
        // entry, so the second is still asked for.
        QTest::newRow("hidden trash only")
            << "drwxrwx--x 2 root sdcard_rw 4096 2024-03-01 14:05 .VelomereTrash\n"
            << ".VelomereTrash/\n"
            << QStringList{};
        // The names get the same decoding as in the long listing: the closing "/" is taken off as
        // the folder mark, escaped spaces stay, and a name with an escaped separator (\057) is
        // dropped.
        QTest::newRow("escaped names")
            << "?\n"
            << "line\\nbreak/\n\\ both\\ ends\\ \nback\\\\slash\na\\057b\n"
            << QStringList{"d:line\nbreak:/sdcard/Inbox/line\nbreak:-1",
                           "f: both ends :/sdcard/Inbox/ both ends :-1",
                           "f:back\\slash:/sdcard/Inbox/back\\slash:-1"};
    }
    void switchesToNamesOnly() {
        QFETCH(QString, longListing);
        QFETCH(QString, namesListing);
        QFETCH(QStringList, expected);
        StandinAdb adb;
        // The second answer ends with exit code 1 and an error text, and its names are used all
        // the same: an `ls` that could not read one entry still prints the others.
        adb.on(lsCall("-lab", "'/sdcard/Inbox'"), longListing)
            .on(lsCall("-p1b", "'/sdcard/Inbox'"), namesListing, 1, "ls: partly unreadable");
        AdbService service(StandinAdb::program());
        QCOMPARE(described(await(service.files().list(kSerial, "/sdcard/Inbox"))), expected);
        // Two calls: the names-only listing is asked for once, after the long one.
        QCOMPARE(adb.calls().size(), 2);
    }

    // A blank answer with exit code 0 is taken as an empty folder at once. The single call shows
    // that the names-only listing was not tried.
    void blankListingIsAnEmptyFolder() {
        StandinAdb adb;
        adb.on(lsCall("-lab", "'/sdcard/x'"), " \n");
        AdbService service(StandinAdb::program());
        QVERIFY(await(service.files().list(kSerial, "/sdcard/x")).isEmpty());
        QCOMPARE(adb.calls().size(), 1);
    }

    // Two failures that the caller can tell apart: `ls` ran and refused, or the adb program could
    // not be started.
    void listFailures() {
        Phone phone;
        try {
            await(phone.service.files().list(kSerial, "/sdcard/missing"));
            QFAIL("no error");
        } catch (const AdbException &e) {
            // What the phone wrote follows the name of the command that failed, so the user gets
            // the phone's own reason.
            QCOMPARE(e.message(), "ls failed: ls: /sdcard/missing: No such file or directory");
        }
        // No such program exists, so the failure comes from starting the process and has its own
        // exception type.
        AdbService missing("/nonexistent/adb");
        QVERIFY_THROWS_EXCEPTION(ProcessStartException,
                                 await(missing.files().list(kSerial, "/sdcard")));
    }

    void statSize_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<qint64>("expected");
        // 5 × 1024³ bytes, more than 32 bits can hold, with white space around it that has to be
        // ignored.
        QTest::newRow("size") << " 5368709120\r\n" << 0 << qint64(5368709120);
        // The exit code outweighs the output: a number printed by a failed command is not
        // believed.
        QTest::newRow("failure") << "12\n" << 1 << qint64(-1);
        QTest::newRow("not a number") << "stat: unknown option\n" << 0 << qint64(-1);
        QTest::newRow("empty") << "" << 0 << qint64(-1);
    }
    // A size that cannot be learnt is -1 and not an exception, so await() returns normally in the
    // failing rows too. The script matches the exact arguments, so the path has to arrive quoted
    // as one word.
    void statSize() {
        QFETCH(QString, output);
        QFETCH(int, exitCode);
        QFETCH(qint64, expected);
        StandinAdb adb;
        adb.on({"-s", kSerial, "shell", "stat", "-c", "%s", "'/sdcard/a b'"}, output, exitCode);
        AdbService service(StandinAdb::program());
        QCOMPARE(await(service.files().statSize(kSerial, "/sdcard/a b")), expected);
    }

    // A whole tree from one `ls -lRab`: each section's entries under the folder its header
    // names (escapes and doubled slashes read as ls writes them), "." and ".." left out.
    void parseLsTree_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("paths");  // a folder ends in "/"
        // Both prefixes end in a space, ready for a name in ls's escapes to be appended.
        const QByteArray row = "-rw-rw---- 1 u0_a1 sdcard_rw 5 2024-03-01 14:05 ";
        const QByteArray dir = "drwxrwx--x 2 u0_a1 sdcard_rw 4096 2024-03-01 14:05 ";
        QTest::newRow("two levels")
            << QByteArray("/sdcard/Set:\ntotal 8\n" + dir + ".\n" + dir + "..\n" + dir +
                          "My\\ Sub\n" + row + "a.txt\n\n/sdcard/Set/My\\ Sub:\ntotal 4\n" + row +
                          "b\\ c.txt\n")
            << QStringList{"/sdcard/Set/My Sub/", "/sdcard/Set/a.txt",
                           "/sdcard/Set/My Sub/b c.txt"};
        // When the root is given with a slash, `ls` writes "/sdcard/Set//d:" for the folder below
        // it; the paths have to come out with single slashes.
        QTest::newRow("a root given with its slash")
            << QByteArray("/sdcard/Set/:\n" + dir + "d\n\n/sdcard/Set//d:\n" + row + "e\n")
            << QStringList{"/sdcard/Set/d/", "/sdcard/Set/d/e"};
        // Without a header the folder of a row is unknown, so no path can be built and the row is
        // left out.
        QTest::newRow("no header, no entries") << QByteArray(row + "a.txt\n") << QStringList{};
    }
    void parseLsTree() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, paths);
        QStringList found;
        for (const FileEntry &entry : adbparse::parseLsTree(output))
            found << entry.path + (entry.isDir ? "/" : "");
        // Compared unsorted, since the order of the sections is part of what is expected.
        QCOMPARE(found, paths);
    }

    // The room of a folder's volume, from what the phone's `df` prints: -1 -1 for none.
    void parseDf_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<qint64>("total");
        // A 64-bit type, so that the products below are computed in 64 bits: 119286264 × 1024 is
        // about 1.2 × 10^11, far past an int.
        const qint64 k = 1024;
        // Free is read from the Available column and not worked out: total minus used would be
        // 83413056 blocks, while the table says 83281600.
        QTest::newRow("toybox")
            << "Filesystem     1K-blocks     Used Available Use% Mounted on\n"
               "/dev/fuse      119286264 35873208  83281600  31% /storage/emulated\n"
            << 83281600 * k << 119286264 * k;
        // A long device name pushes its numbers to the next line, so a row has to be put together
        // from two lines before its columns are counted.
        QTest::newRow("long name on its own line, CR LF")
            << "Filesystem 1K-blocks Used Available Use% Mounted on\r\n"
               "/dev/block/by-name/userdata\r\n"
               "                 1000      400       600  40% /data\r\n"
            << 600 * k << 1000 * k;
        // The unit comes from the header: 1500 blocks of 512 bytes are 768000 bytes, half of what
        // a fixed 1024 would give.
        QTest::newRow("512-blocks") << "Filesystem 512-blocks Used Available Capacity Mounted on\n"
                                       "/dev/sda1 2000 500 1500 25% /\n"
                                    << qint64(1500 * 512) << qint64(2000 * 512);
        // Other column names and sizes with a unit letter: 11.5G is 11.5 × 1024³ = 12348030976
        // bytes.
        QTest::newRow("old toolbox table")
            << "Filesystem             Size   Used   Free   Blksize\n"
               "/mnt/sdcard             12.5G   1.0G  11.5G   4096\n"
            << qint64(11.5 * k * k * k) << qint64(12.5 * k * k * k);
        // A sentence instead of a table: 1024K available is 1048576 bytes.
        QTest::newRow("oldest toolbox line")
            << "/sdcard: 2048K total, 1024K used, 1024K available (block size 4096)\n"
            << 1024 * k << 2048 * k;
        // A second volume in the answer is neither added nor preferred: the result is 50 and 100
        // blocks, not 950 and 1000.
        QTest::newRow("only the first volume")
            << "Filesystem 1K-blocks Used Available Use% Mounted on\n"
               "/dev/a 100 50 50 50% /a\n/dev/b 900 0 900 0% /b\n"
            << 50 * k << 100 * k;
        QTest::newRow("error text") << "df: /nope: No such file or directory\n" << -1LL << -1LL;
        QTest::newRow("header alone") << "Filesystem 1K-blocks Used Available Use% Mounted on\n"
                                      << -1LL << -1LL;
        QTest::newRow("not numbers") << "Filesystem 1K-blocks Used Available Use% Mounted on\n"
                                        "/dev/a lots some few 1% /\n"
                                     << -1LL << -1LL;
        // 20 blocks free of 10 is a contradiction, so neither number is used.
        QTest::newRow("more free than total")
            << "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/a 10 0 20 0% /\n"
            << -1LL << -1LL;
        // A total of zero is no answer either; a share of the space used would have to divide by
        // it.
        QTest::newRow("zero total") << "Filesystem 1K-blocks Used Available Use% Mounted on\n"
                                       "/dev/a 0 0 0 0% /\n"
                                    << -1LL << -1LL;
        // Times 1024 this is about 10^21 bytes, past the 9.2 × 10^18 a qint64 can hold. The
        // product has to be refused before it wraps into a number that looks plausible.
        QTest::newRow("blocks that overflow bytes")
            << "Filesystem 1K-blocks Used Available Use% Mounted on\n"
               "/dev/a 999999999999999999 0 1 0% /\n"
            << -1LL << -1LL;
        QTest::newRow("empty") << "" << -1LL << -1LL;
    }
    void parseDf() {
        QFETCH(QString, output);
        QFETCH(qint64, free);
        QFETCH(qint64, total);
        const auto space = adbparse::parseDf(output);
        // The rows without an answer have -1 as their total, so the sign of `total` says whether a
        // result is expected.
        QCOMPARE(space.has_value(), total >= 0);
        if (!space) return;
        QCOMPARE(space->free, free);
        QCOMPARE(space->total, total);
    }

    // The question goes to the shown folder, quoted as one word; a failed or silent phone
    // gives no answer rather than a failure.
    void freeSpace_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("answered");
        // The row says 8 blocks, 2 used and 6 free, which the test below expects as 6144 and 8192
        // bytes.
        QTest::newRow("answer")
            << "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/fuse 8 2 6 25% /s\n"
            << 0 << true;
        QTest::newRow("failure") << "" << 1 << false;
    }
    // await() must not throw in the failing row: the missing answer is an empty optional, so a
    // caller has nothing to catch.
    void freeSpace() {
        QFETCH(QString, output);
        QFETCH(int, exitCode);
        QFETCH(bool, answered);
        StandinAdb adb;
        adb.on({"-s", kSerial, "shell", "df", "-k", "'/sdcard/a b'"}, output, exitCode);
        AdbService service(StandinAdb::program());
        const auto space = await(service.files().freeSpace(kSerial, "/sdcard/a b"));
        QCOMPARE(space.has_value(), answered);
        // StorageSpace is filled with free first, then total.
        if (space) QCOMPARE(*space, (StorageSpace{6 * 1024, 8 * 1024}));
    }

    void folderOperations() {
        Phone phone;
        // Neither level exists yet; `mkdir -p` makes "New" and "Deep" in one call.
        await(phone.service.files().mkdir(kSerial, "/sdcard/New/Deep"));
        QVERIFY(QFileInfo(phone.storage("New/Deep")).isDir());
        writeFile(phone.storage("New/a.txt"), 7);
        QCOMPARE(await(phone.service.files().statSize(kSerial, "/sdcard/New/a.txt")), qint64(7));
        await(phone.service.files().move(kSerial, "/sdcard/New/a.txt", "/sdcard/New/Deep/b.txt"));
        QVERIFY(QFile::exists(phone.storage("New/Deep/b.txt")));
        // The folder still holds Deep/b.txt, so this also shows that a folder goes with its
        // content.
        await(phone.service.files().remove(kSerial, "/sdcard/New"));
        QVERIFY(!QFile::exists(phone.storage("New")));
        QCOMPARE(phone.adb.calls()[0],
                 (QStringList{"-s", kSerial, "shell", "mkdir", "-p", "'/sdcard/New/Deep'"}));
        QCOMPARE(phone.adb.calls().last(),
                 (QStringList{"-s", kSerial, "shell", "rm", "-rf", "'/sdcard/New'"}));
    }

    // A move never replaces: the check and the move are one command line on the phone, and a
    // taken target (a file, a folder it would move into, a link to nothing) is refused.
    void moveRefusesATakenTarget_data() {
        // `target` is the name already taken in the storage folder, and `kind` is what stands
        // there.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "b.txt"
                              << "file";
        // A plain `mv` would report success here and put a.txt inside Music.
        QTest::newRow("folder") << "Music"
                                << "folder";
        // `[ -e ]` follows the link and finds nothing, so this row fails if the `[ -L ]` test is
        // dropped.
        QTest::newRow("link to nothing") << "dangling"
                                         << "link";
        // The name appears three times in the command line, and its quote has to be escaped in
        // each place.
        QTest::newRow("name with a quote and spaces") << "it's b.txt"
                                                      << "file";
    }
    void moveRefusesATakenTarget() {
        QFETCH(QString, target);
        QFETCH(QString, kind);
        Phone phone;
        writeFile(phone.storage("a.txt"), 3);
        if (kind == "file") writeFile(phone.storage(target), 5);
        if (kind == "folder") QDir(phone.storage()).mkpath(target);
#ifdef Q_OS_WIN
        if (kind == "link")
            QSKIP("A link to nothing is a POSIX link; QFile::link makes a shortcut");
#endif
        // "nowhere" is never made, so the link leads to nothing.
        if (kind == "link") QVERIFY(QFile::link(phone.storage("nowhere"), phone.storage(target)));
        try {
            await(phone.service.files().move(kSerial, "/sdcard/a.txt", "/sdcard/" + target));
            QFAIL("no error");
        } catch (const AdbException &e) {
            QCOMPARE(e.message(), "mv failed: \"/sdcard/" + target + "\" already exists");
        }
        // The sizes differ, 3 bytes for the source and 5 for the target, so a replaced file would
        // show. The source must still be there as well.
        QCOMPARE(QFileInfo(phone.storage("a.txt")).size(), 3);
        if (kind == "file") QCOMPARE(QFileInfo(phone.storage(target)).size(), 5);
        // An empty folder shows that a.txt was not moved into it.
        if (kind == "folder") QVERIFY(QDir(phone.storage(target)).isEmpty());
        if (kind == "link") QVERIFY(QFileInfo(phone.storage(target)).isSymLink());
        const QString quoted = AdbRunner::q("/sdcard/" + target);
        // In a shell, && and || bind equally and are read from the left. If either test finds
        // something, `exit 17` ends the line before `mv` is reached; if both fail, the && part is
        // skipped and `mv` runs. One line leaves far less time for the target to appear than two
        // adb calls would.
        QCOMPARE(
            phone.adb.calls().last(),
            (QStringList{"-s", kSerial, "shell", "[", "-e", quoted, "]", "||", "[", "-L", quoted,
                         "]", "&&", "exit", "17", "||", "mv", "'/sdcard/a.txt'", quoted}));
    }

    void shellFailures_data() {
        // The expected messages have one shape: the command's name, "failed: ", then what the
        // phone wrote.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        // a.txt is a file, so no folder can be made below it.
        QTest::newRow("mkdir") << "mkdir"
                               << "mkdir failed: mkdir: '/sdcard/a.txt/x': Not a directory";
        QTest::newRow("mv") << "mv"
                            << "mv failed: mv: bad '/sdcard/none': No such file or directory";
        QTest::newRow("rm") << "rm"
                            << "rm failed: rm: /data/x: Permission denied";
    }
    void shellFailures() {
        QFETCH(QString, operation);
        QFETCH(QString, message);
        Phone phone;
        writeFile(phone.storage("a.txt"), 1);
        try {
            // One of the three runs, chosen by `operation`. If it does not throw, QFAIL below ends
            // the test.
            if (operation == "mkdir")
                await(phone.service.files().mkdir(kSerial, "/sdcard/a.txt/x"));
            if (operation == "mv")
                await(phone.service.files().move(kSerial, "/sdcard/none", "/sdcard/b"));
            if (operation == "rm") await(phone.service.files().remove(kSerial, "/data/x"));
            QFAIL("no error");
        } catch (const AdbException &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // Names that a shell would split or run reach the phone as one word: the stand-in splits
    // the command line with a real shell, in the storage folder, where a payload that ran
    // would leave its mark.
    void namesWithShellSyntaxStayOneWord_data() {
        QTest::addColumn<QString>("name");
        // Two spaces in a row: unquoted, the shell would split the name there and the run would be
        // lost.
        QTest::newRow("spaces") << "my  holiday photo.jpg";
        QTest::newRow("single quotes") << "it's 'here'";
        QTest::newRow("double quotes") << "say \"cheese\"";
        QTest::newRow("semicolon") << "x; touch MARKER";
        QTest::newRow("dollar") << "$(touch MARKER)";
        QTest::newRow("backticks") << "`touch MARKER`";
        // Unquoted, the line break would end the command and the rest would run as a second one.
        QTest::newRow("newline") << "x\ntouch MARKER";
        QTest::newRow("glob and redirection") << "* > MARKER";
        // $HOME would be replaced by its value, and "&" would end the command and start another.
        QTest::newRow("variable") << "$HOME & touch MARKER";
    }
    // The name goes through mkdir, stat, ls, mv and rm, the operations that put a path on the
    // phone's command line here. It is used for a folder and again for a file inside it, so the
    // quoting has to hold twice within one path.
    void namesWithShellSyntaxStayOneWord() {
        QFETCH(QString, name);
#ifdef Q_OS_WIN
        // The stand-in keeps the phone's files on this computer's disk.
        if (name.contains(QRegularExpression("[\\\\\"*<>?|\n]")))
            QSKIP("A Windows file name cannot hold this name's characters");
#endif
        Phone phone;
        const QString folder = "/sdcard/" + name;
        await(phone.service.files().mkdir(kSerial, folder));
        // Looked up on the disk directly, so a name that was changed on its way to the phone
        // cannot be hidden by the same change on the way back.
        QVERIFY(QFileInfo(phone.storage(name)).isDir());
        writeFile(phone.storage(name + "/" + name), 3);
        QCOMPARE(await(phone.service.files().statSize(kSerial, folder + "/" + name)), qint64(3));
        const FileEntries inside = await(phone.service.files().list(kSerial, folder));
        // A listing line cannot carry a line break or a run of spaces; the rest come back
        // whole.
        if (!name.contains("  ") && !name.contains('\n')) {
            QCOMPARE(inside.size(), 1);
            QCOMPARE(inside[0].name, name);
            QCOMPARE(inside[0].path, folder + "/" + name);
        }
        await(phone.service.files().move(kSerial, folder, folder + " moved"));
        QVERIFY(QFileInfo(phone.storage(name + " moved")).isDir());
        await(phone.service.files().remove(kSerial, folder + " moved"));
        QVERIFY(!QFile::exists(phone.storage(name + " moved")));
        QVERIFY(!QFile::exists(phone.storage("MARKER")));
        // A name split into words could also have left a folder under one of its parts; an empty
        // listing at the end shows that nothing visible did.
        QCOMPARE(QDir(phone.storage()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A push travels under a hidden name beside its target and takes the target's name in one
    // shell line that refuses a taken name; whatever ends it otherwise, the travelling copy is
    // removed and nothing that stood at the target is touched.
    void pushTravelsUnderAPartName_data() {
        QTest::addColumn<bool>("folder");       // push a folder of two files, else one file
        QTest::addColumn<QString>("standing");  // "", "file" or "folder" at the target first
        QTest::addColumn<bool>("fail");         // adb fails half-way
        QTest::addColumn<QString>("error");     // the failure's end, "" for none
        // The phone ends the line waiting to place the copy before the copy is whole.
        QTest::addColumn<bool>("lineClosed");
        // The message names the target in full and says that the copy was given up, not that adb
        // failed.
        const QString taken =
            "\"/sdcard/Download/item\" already exists on the phone; the copy was not put in its "
            "place";
        // adb was given the travelling name, so its error text must have that name turned back
        // into the target's before it is shown.
        const QString broken =
            "to '/sdcard/Download/item': remote write failed: No space left "
            "on device";
        QTest::newRow("file") << false << "" << false << "" << false;
        QTest::newRow("folder") << true << "" << false << "" << false;
        // The test puts the target there before the push begins. The copy is still made, and the
        // refusal comes from the line that places it.
        QTest::newRow("file, target appeared meanwhile")
            << false << "file" << false << taken << false;
        // Here a plain `mv` would succeed by moving the copy into the standing folder.
        QTest::newRow("folder, folder appeared meanwhile")
            << true << "folder" << false << taken << false;
        QTest::newRow("file, adb fails") << false << "" << true << broken << false;
        QTest::newRow("folder, adb fails") << true << "" << true
                                           << "': remote write failed: No "
                                              "space left on device"
                                           << false;
        // No error is expected: losing the waiting line costs a second shell call, not the push.
        QTest::newRow("file, waiting line closed") << false << "" << false << "" << true;
        // The second line has to refuse a taken name just as the waiting one does.
        QTest::newRow("file, waiting line closed, target appeared")
            << false << "file" << false << taken << true;
    }
    void pushTravelsUnderAPartName() {
        QFETCH(bool, folder);
        QFETCH(QString, standing);
        QFETCH(bool, fail);
        QFETCH(QString, error);
        QFETCH(bool, lineClosed);
        Phone phone;
        phone.adb.set("failTransfers", fail);
        // The waiting line starts with `read`, so this scripted answer takes its place and ends it
        // with 255. The later line that places the copy does not start with `read` and still
        // reaches the storage folder.
        if (lineClosed) phone.adb.onPrefix({"-s", kSerial, "shell", "read"}, "", 255);
        QDir(phone.storage()).mkpath("Download");
        if (standing == "file") writeFile(phone.storage("Download/item"), 7);
        // "mine" inside the standing folder shows later whether its content was kept and nothing
        // was added.
        if (standing == "folder") QDir(phone.storage()).mkpath("Download/item/mine");
        QTemporaryDir computer;
        // Both shapes add up to 300'000 bytes, so the checks of the last report can be shared.
        if (folder) {
            QVERIFY(QDir(computer.path()).mkpath("item/sub"));
            writeFile(computer.filePath("item/a.bin"), 100'000);
            writeFile(computer.filePath("item/sub/b.bin"), 200'000);
        } else {
            writeFile(computer.filePath("item"), 300'000);
        }

        // A failure does not throw here: collect() keeps it as text in transfer.error beside the
        // reports that came before it.
        const Transfer transfer = await(collect(phone.service.transfers().push(
            kSerial, computer.filePath("item"), "/sdcard/Download/item")));

        // adb copied to a name of its own beside the target, then one shell line placed it.
        const QList<QStringList> calls = phone.adb.calls();
        // The push is searched for rather than taken by position, because the line that waits to
        // place the copy runs beside it.
        const auto pushCall = std::find_if(
            calls.begin(), calls.end(), [](const QStringList &c) { return c.value(2) == "push"; });
        QVERIFY(pushCall != calls.end());
        // After "-s", the serial, "push" and the source, index 4 is where adb was told to copy to.
        const QString part = pushCall->value(4);
        // The name differs from push to push, so it is matched by its shape, and the name found is
        // used to build the other expected calls.
        QVERIFY2(QRegularExpression("^/sdcard/Download/\\.velomere-part-[0-9a-f]{8}$")
                     .match(part)
                     .hasMatch(),
                 qPrintable(part));
        QCOMPARE(*pushCall, (QStringList{"-s", kSerial, "push", computer.filePath("item"), part}));
        // The line that places it waited beside the copy for the go-ahead; a failed copy ends
        // it unheard.
        const QStringList place =
            AdbTransfers::noReplaceMoveArguments(kSerial, part, "/sdcard/Download/item", true);
        // Asked for only when the copy itself worked.
        if (!fail) QVERIFY(calls.contains(place));
        // A line that was closed early is followed by one of its own.
        const QStringList placeAlone =
            AdbTransfers::noReplaceMoveArguments(kSerial, part, "/sdcard/Download/item");
        // The line without the waiting part is sent exactly when the waiting one was closed early;
        // otherwise the copy would be placed twice.
        QCOMPARE(calls.contains(placeAlone), lineClosed);
        const QStringList removePart{"-s", kSerial, "shell", "rm", "-rf", AdbRunner::q(part)};
        // On success the move has already used up the travelling name, so a removal is expected
        // after an error only.
        QCOMPARE(calls.contains(removePart), !error.isEmpty());
        // Nothing travelling stays behind, whatever happened.
        QStringList names = QDir(phone.storage("Download"))
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // "item" is there if the push succeeded or if it stood there before; after a failure with
        // a free target the folder must be empty. QDir::Hidden matters, since the travelling name
        // starts with a dot.
        if (error.isEmpty() || !standing.isEmpty())
            QCOMPARE(names, QStringList{"item"});
        else
            QCOMPARE(names, QStringList());

        if (error.isEmpty()) {
            QCOMPARE(transfer.error, QString());
            QVERIFY(transfer.reports.last().done);
            QCOMPARE(transfer.reports.last().bytesDone, 300'000);
            QCOMPARE(transfer.reports.last().bytesTotal, 300'000);
            // Items are counted for a folder; a single file reports -1, meaning no count.
            QCOMPARE(transfer.reports.last().itemsTotal, folder ? 2 : -1);
            if (folder) {
                QCOMPARE(QFileInfo(phone.storage("Download/item/a.bin")).size(), 100'000);
                QCOMPARE(QFileInfo(phone.storage("Download/item/sub/b.bin")).size(), 200'000);
            } else {
                QCOMPARE(QFileInfo(phone.storage("Download/item")).size(), 300'000);
            }
            return;
        }
        // Just the start and the end are compared, because the text between them may name paths
        // that differ from run to run.
        QVERIFY2(transfer.error.startsWith("AdbException: ") && transfer.error.endsWith(error),
                 qPrintable(transfer.error));
        // The user reads the target's name, never the travelling one.
        QVERIFY2(!transfer.error.contains(".velomere-part-"), qPrintable(transfer.error));
        QVERIFY(std::none_of(transfer.reports.begin(), transfer.reports.end(),
                             [](const TransferProgress &r) { return r.done; }));
        // What stood at the target is as it was.
        if (standing == "file") QCOMPARE(QFileInfo(phone.storage("Download/item")).size(), 7);
        // A copy moved into the standing folder would show up beside "mine".
        if (standing == "folder") {
            QCOMPARE(QDir(phone.storage("Download/item"))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{"mine"});
        }
    }

    // The stand-in copies in steps, so that several reports arrive. A file's size is asked as
    // soon as the file shows, and every report carries it. A folder's reports count what
    // arrived from the start; the phone is asked for the folder's totals only once the copy has
    // run for five seconds, so a quick folder pull never asks (its totals are counted at the
    // end), and a long one's reports carry the totals from the answer on.
    void pullMeasuresWhatArrived_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<qint64>("knownSize");  // the file's size as a listing gave it
        // No size from a listing, so the phone is asked for it beside the copy.
        QTest::newRow("file") << false << 60 << true << qint64(-1);
        // A size from a listing saves the question.
        QTest::newRow("file, size from the listing") << false << 60 << false << qint64(2'000'000);
        // The file grew after it was listed: the end says what arrived.
        QTest::newRow("file, older listing") << false << 60 << false << qint64(1'500'000);
        QTest::newRow("quick folder") << true << 0 << false << qint64(-1);
        // The steps are slow enough for the copy to outlast the wait after which a folder's totals
        // are asked for.
        QTest::newRow("long folder") << true << 350 << true << qint64(-1);
    }
    void pullMeasuresWhatArrived() {
        QFETCH(bool, folder);
        QFETCH(int, stepMs);
        QFETCH(bool, asked);
        QFETCH(qint64, knownSize);
        Phone phone;
        phone.adb.set("transferStepDelayMs", stepMs);
        QDir(phone.storage()).mkpath("DCIM/Camera");
        writeFile(phone.storage("DCIM/Camera/one.jpg"), 2'000'000);
        writeFile(phone.storage("DCIM/two.jpg"), 1'000'000);
        QTemporaryDir computer;
        const QString item = folder ? "/sdcard/DCIM" : "/sdcard/DCIM/Camera/one.jpg";
        const QString target = computer.filePath("item");
        const Transfer transfer =
            await(collect(phone.service.transfers().pull(kSerial, item, target, {}, knownSize)));
        QCOMPARE(transfer.error, QString());
        const qint64 total = folder ? 3'000'000 : 2'000'000;
        // A listed size is trusted until the end: in the row with the older listing the reports
        // run against 1'500'000, and the last one says 2'000'000.
        const qint64 shownTotal = knownSize >= 0 ? knownSize : total;  // while it copies
        const qint64 items = folder ? 2 : -1;
        const TransferProgress last = transfer.reports.last();
        QVERIFY(last.done);
        QCOMPARE(last.fraction, 1.0);
        QCOMPARE(last.message, "Done");
        QCOMPARE(last.bytesDone, total);
        QCOMPARE(last.bytesTotal, total);
        QCOMPARE(last.itemsDone, items);
        QCOMPARE(last.itemsTotal, items);
        qint64 bytes = 0;
        qint64 files = -1;  // a folder's files are counted once it shows
        int inside = 0;
        int withTotals = 0;
        // The last report is left out here because it was checked above and follows other rules.
        for (const TransferProgress &report : transfer.reports.first(transfer.reports.size() - 1)) {
            QVERIFY(!report.done);
            // Once known, the totals stay; before, nothing claims a share.
            if (withTotals > 0 || report.bytesTotal >= 0) {
                // From the first report with a total on, total, item count and share must agree:
                // 500'000 of 2'000'000 bytes is a fraction of 0.25.
                QCOMPARE(report.bytesTotal, shownTotal);
                QCOMPARE(report.itemsTotal, items);
                QCOMPARE(report.fraction, double(report.bytesDone) / double(shownTotal));
                ++withTotals;
            } else {
                // A negative fraction means that the share is unknown.
                QCOMPARE(report.itemsTotal, -1);
                QVERIFY(report.fraction < 0);
            }
            // adb's own lines of a copy too quick to be measured carry no figures.
            if (report.bytesDone < 0 && bytes == 0) continue;
            // Progress may not go back, nor pass the total shown. With the older listing more
            // arrives than was promised, so the count has to stop at 1'500'000 until the copy is
            // done.
            QVERIFY(report.bytesDone >= bytes && report.bytesDone <= shownTotal);
            QVERIFY(report.itemsDone >= files && report.itemsDone <= items);
            if (!folder) QCOMPARE(report.itemsDone, -1);
            // Counts the reports taken truly midway, neither at nothing nor at the end.
            if (report.bytesDone > 0 && report.bytesDone < shownTotal) ++inside;
            bytes = report.bytesDone;
            files = report.itemsDone;
        }
        // Two such reports show that the copy was measured as it went. A copy without delays may
        // be over before it is measured, so nothing is asked of it.
        if (stepMs > 0) QVERIFY2(inside >= 2, qPrintable(QString::number(inside)));
        // A file's reports carry its size from the first; a quick folder's never had totals.
        if (!folder) QCOMPARE(withTotals, transfer.reports.size() - 1);
        if (folder && !asked) QCOMPARE(withTotals, 0);
        // How many reports carry totals depends on when the phone answers, so one is enough.
        if (folder && asked) QVERIFY(withTotals > 0);
        QCOMPARE(QFileInfo(computer.filePath(folder ? "item/Camera/one.jpg" : "item")).size(),
                 2'000'000);
        if (folder) QCOMPARE(QFileInfo(computer.filePath("item/two.jpg")).size(), 1'000'000);
        // The copy, the question for the sizes beside it when it was worth asking, and for a
        // folder the question for its folders' times once it arrived, after the offer to the
        // phone's tar of an item whose size was not known (this phone streams nothing).
        QList<QStringList> calls = phone.adb.calls();
        // The offer to the phone's tar, if it came, is taken off so that the count below is the
        // same with and without it.
        if (calls.value(0).value(2) == "exec-out") calls.removeFirst();
        // One pull, one more call if the sizes were asked for, and one more for a folder's times:
        // 3 for the long folder, 2 for the quick one, 1 for a file with a listed size.
        QCOMPARE(calls.size(), (asked ? 2 : 1) + (folder ? 1 : 0));
        // %Y is the time of the last change in seconds and %n the path. The format has quotes of
        // its own so that the phone's shell keeps it as one word, and "{} +" hands many folders to
        // one `stat`.
        const QStringList folderTimes{"-s",      kSerial, "shell", "find", AdbRunner::q(item),
                                      "-type",   "d",     "-exec", "stat", "-c",
                                      "'%Y %n'", "{}",    "+"};
        QCOMPARE(calls.contains(folderTimes), folder);
        // It arrived under a travelling name beside its own, which is gone.
        QStringList copy;
        for (const QStringList &call : calls)
            if (call.value(2) == "pull") copy = call;
        // `-a` makes adb keep the files' times and modes. The sixth word, the target, is left out
        // because it differs from run to run.
        QCOMPARE(copy.mid(0, 5), (QStringList{"-s", kSerial, "pull", "-a", item}));
        // The travelling copy lies in the folder of its target, so taking the final name is a
        // rename and not a second copy.
        QVERIFY2(copy.value(5).startsWith(computer.filePath(".velomere-part-")),
                 qPrintable(copy.join(' ')));
        QVERIFY(!QFileInfo::exists(copy.value(5)));
        // Like the question for times, but for files (%s is the size). `-H` follows a link given
        // as the item itself, though not links found below it.
        const QStringList question{"-s",    kSerial, "shell", "find", "-H", AdbRunner::q(item),
                                   "-type", "f",     "-exec", "stat", "-c", "'%s %n'",
                                   "{}",    "+"};
        QCOMPARE(calls.contains(question), asked);
    }

    // adb pushes files only; the folders that hold none are made afterwards, all in one
    // command.
    void pushBringsEmptyFolders_data() {
        QTest::addColumn<QStringList>("files");    // made below the computer folder
        QTest::addColumn<QStringList>("folders");  // likewise, with nothing in them
        QTest::addColumn<QString>("pushed");       // the item pushed into /sdcard/Download
        QTest::addColumn<QStringList>("made");     // the phone folders of the extra mkdir
        QTest::newRow("file") << QStringList{"a.bin"} << QStringList() << "a.bin" << QStringList();
        // Folders that hold files come with them, so no mkdir is expected for "tree" or
        // "tree/sub".
        QTest::newRow("folder with files only") << QStringList{"tree/a.bin", "tree/sub/b.bin"}
                                                << QStringList() << "tree" << QStringList();
        // The pushed item is itself the empty folder, so adb has nothing to copy and the mkdir
        // makes the whole item.
        QTest::newRow("empty folder") << QStringList() << QStringList{"it's empty"} << "it's empty"
                                      << QStringList{"/sdcard/Download/it's empty"};
        // "deep" holds a folder and no file: naming "deep/er" is enough, since `mkdir -p` makes
        // the parent too. Hidden folders count, and so does an empty one beside files, as in
        // "full". The paths are expected in sorted order.
        QTest::newRow("empty folders inside")
            << QStringList{"tree/a.bin", "tree/full/b.bin"}
            << QStringList{"tree/none", "tree/deep/er", "tree/.hidden", "tree/full/x;$y"} << "tree"
            << QStringList{"/sdcard/Download/tree/.hidden", "/sdcard/Download/tree/deep/er",
                           "/sdcard/Download/tree/full/x;$y", "/sdcard/Download/tree/none"};
    }
    void pushBringsEmptyFolders() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, pushed);
        QFETCH(QStringList, made);
        Phone phone;
        QDir(phone.storage()).mkpath("Download");
        QTemporaryDir computer;
        for (const QString &file : files) {
            // QFileInfo(file).path() is the relative folder, "tree/sub" for "tree/sub/b.bin" and
            // "." for "a.bin".
            QVERIFY(QDir(computer.path()).mkpath(QFileInfo(file).path()));
            writeFile(computer.filePath(file), 10);
        }
        for (const QString &folder : folders) QVERIFY(QDir(computer.path()).mkpath(folder));

        const Transfer transfer = await(collect(phone.service.transfers().push(
            kSerial, computer.filePath(pushed), "/sdcard/Download/" + pushed)));
        QCOMPARE(transfer.error, QString());
        QVERIFY(transfer.reports.last().done);
        for (const QString &file : files)
            QCOMPARE(QFileInfo(phone.storage("Download/" + file)).size(), 10);
        for (const QString &folder : folders)
            QVERIFY2(QFileInfo(phone.storage("Download/" + folder)).isDir(), qPrintable(folder));

        // The folders are made in the travelling copy, before it takes its name.
        QString part;
        // Collects the paths of the mkdir calls: "-s", the serial, "shell", "mkdir" and "-p" take
        // the first five places, so the paths start at index 5.
        QStringList mkdirs;
        for (const QStringList &call : phone.adb.calls()) {
            if (call.value(2) == "push") part = call.value(4);
            if (call.value(3) == "mkdir") mkdirs.append(call.mid(5));
        }
        QStringList quoted;
        // The rows name the final folders, but they are made below the travelling name:
        // "/sdcard/Download/tree/none" becomes `part` + "/none", then quoted as the phone gets it.
        // With no empty folders the list stays empty.
        for (QString folder : made) {
            folder.replace("/sdcard/Download/" + pushed, part);
            quoted.append(AdbRunner::q(folder));
        }
        QCOMPARE(mkdirs, quoted);
    }

    void failingTransferEndsWithAdbsReason() {
        Phone phone;
        phone.adb.set("failTransfers", true);
        // Slowed, so that the copy is measured on its way before it breaks.
        phone.adb.set("transferStepDelayMs", 60);
        writeFile(phone.storage("big.bin"), 1'000'000);
        QTemporaryDir computer;
        const Transfer transfer = await(collect(phone.service.transfers().pull(
            kSerial, "/sdcard/big.bin", computer.filePath("big.bin"))));
        // The path between the two ends is not compared.
        QVERIFY2(transfer.error.startsWith("AdbException: failed to copy '") &&
                     transfer.error.endsWith("': remote write failed: No space left on device"),
                 qPrintable(transfer.error));
        // At least one measured report and adb's own error line.
        QVERIFY(transfer.reports.size() >= 2);
        QVERIFY(std::none_of(transfer.reports.begin(), transfer.reports.end(),
                             [](const TransferProgress &r) { return r.done; }));
        // adb's own line comes as the last report, and the copy never reached its end.
        QVERIFY(transfer.reports.last().message.startsWith("adb: error: failed to copy"));
        // A copy that broke must not leave a full progress bar behind.
        QVERIFY(transfer.reports.last().fraction < 1.0);
    }

    // The text of a failed copy: the last thing adb said, or its exit code when it said nothing.
    void failureReasons_data() {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("reason");
        // Both "adb: " and "error: " are taken off, since the exception's own text leads up to the
        // reason.
        QTest::newRow("error line") << "adb: error: remote open failed: Permission denied"
                                    << "remote open failed: Permission denied";
        QTest::newRow("other adb line") << "adb: device offline"
                                        << "device offline";
        QTest::newRow("plain line") << "cannot stat 'x'"
                                    << "cannot stat 'x'";
        // With nothing to quote, the exit code passed in is all there is to report.
        QTest::newRow("nothing said") << ""
                                      << "transfer exited with code 1";
    }
    void failureReasons() {
        QFETCH(QString, said);
        QFETCH(QString, reason);
        QCOMPARE(AdbTransfers::failureReason(said, 1), reason);
    }

    void transferOfScenarioOutput() {
        // adb's lines come as reports after the copy, trimmed, blank ones left out; a per-cent
        // text in them is not believed, only what was measured.
        StandinAdb adb;
        // Matched by its start, because the word after the source is the travelling name and
        // cannot be known beforehand. The last argument is what adb writes to its error output.
        adb.onPrefix({"-s", kSerial, "push", "/tmp/a.bin"},
                     "[ 10%] /sdcard/a.bin\n  \n[100%] /sdcard/a.bin  \nwarning: 1 file\n", 0,
                     "[150%] odd\n");
        // Any shell command succeeds without a word, so the line that places the copy works though
        // there is no storage folder.
        adb.onPrefix({"-s", kSerial, "shell"}, "");
        AdbService service(StandinAdb::program());
        const Transfer transfer =
            await(collect(service.transfers().push(kSerial, "/tmp/a.bin", "/sdcard/a")));
        QCOMPARE(transfer.error, QString());
        QStringList messages;
        for (const TransferProgress &report : transfer.reports.first(transfer.reports.size() - 1)) {
            // "[ 10%]" and "[150%]" must not turn into fractions: the share stays unknown.
            QVERIFY(report.fraction < 0);
            // The reports that were measured say "… of …", and how many come depends on timing, so
            // they are kept out of the comparison.
            if (!report.message.contains(" of ")) messages << report.message;
        }
        // Lines from adb's two outputs may arrive in either order.
        messages.sort();
        QCOMPARE(messages, (QStringList{"[ 10%] /sdcard/a.bin", "[100%] /sdcard/a.bin",
                                        "[150%] odd", "warning: 1 file"}));
        QVERIFY(transfer.reports.last().done);
    }

    void transferThatCannotStart() {
        AdbService missing("/nonexistent/adb");
        // Building the sequence must not throw even though the program is missing; the failure
        // shows once collect() reads it.
        auto sequence = missing.transfers().pull(kSerial, "/sdcard/a", "/tmp");
        const Transfer transfer = await(collect(std::move(sequence)));
        QVERIFY(transfer.reports.isEmpty());
        QVERIFY(transfer.error.startsWith("ProcessException"));
    }

    void sequenceIsLazy() {
        StandinAdb adb;
        AdbService service(StandinAdb::program());
        {
            // The sequence is made and destroyed without being read, so adb must not be called at
            // all.
            auto sequence = service.transfers().push(kSerial, "/tmp/a.bin", "/sdcard/");
            // Time for a process started by mistake to show up in the recorded calls.
            QTest::qWait(200);
        }
        QCOMPARE(adb.calls().size(), 0);
    }

    // A pull whose reader drops the sequence mid-copy: adb is ended, and what arrived of the
    // copy goes with it; nothing stands under the target's name.
    void abandonedPullLeavesNothing() {
        Phone phone;
        // Slowed, so that the copy is still running when the reader goes away.
        phone.adb.set("transferStepDelayMs", 50);
        writeFile(phone.storage("slow.bin"), 400'000);
        QTemporaryDir computer;
        const QString target = computer.filePath("slow.bin");
        // Read one report, then drop the sequence while adb is still copying.
        auto firstReport =
            [](QCoro::AsyncGenerator<TransferProgress> sequence) -> QCoro::Task<TransferProgress> {
            // The sequence is a parameter taken by value, so it lives in this coroutine's frame
            // and is destroyed with it, right after the first report is returned. Waiting for
            // begin() is also what starts the pull.
            auto it = co_await sequence.begin();
            co_return *it;
        };
        const TransferProgress first =
            await(firstReport(phone.service.transfers().pull(kSerial, "/sdcard/slow.bin", target)));
        // Makes sure that the sequence was dropped midway; after a finished copy the rest of the
        // test would show nothing.
        QVERIFY(!first.done);
        QCOMPARE(first.bytesTotal, 400'000);
        // Hidden names are listed too, since the travelling copy starts with a dot.
        const auto left = [&] {
            return QDir(computer.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        // Polled, because ending adb and removing its partial copy may take longer than the return
        // from await().
        QVERIFY2(test::waitUntil([&] { return left().isEmpty(); }), qPrintable(left().join(' ')));
        // The adb process has to be gone as well, not just its file.
        QVERIFY2(test::waitUntil([] { return test::liveDescendants().isEmpty(); }),
                 qPrintable(test::liveDescendants().join(' ')));
    }
};

// The .moc file is included below because the Q_OBJECT class is declared in this .cpp and not in a
// header.
VELOMERE_TEST_MAIN(TestAdbFiles)
#include "test_adb_files.moc"
