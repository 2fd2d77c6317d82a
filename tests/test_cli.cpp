// velomere-cli as scripts use it: JSON on stdout, the error's text form and exit code 1.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "support/test_support.h"

using velomere::test::StandinAdb;

namespace {
// The test profile's preferences, which the command line it starts shares.
std::unique_ptr<QSettings> preferences() {
    // The caller owns the object returned here. Used as a temporary, as in
    // preferences()->setValue(...), it is destroyed at the end of the statement, and QSettings
    // writes pending changes on destruction. A later call therefore reads the stored values,
    // including what a command line run changed in between.
    return velomere::platform::openPreferences();
}

// What one finished process left behind. Both streams stay raw bytes, so a test can compare the
// exact text down to the final newline, and can tell a silent success from one that printed an
// empty line.
struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};
Run cli(const QStringList &args,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELOMERE_CLI), args);
    // Waits up to a minute. QProcess keeps draining both streams into its buffers meanwhile, so a
    // command that prints a lot does not stall on a full pipe, and the text is still there to read
    // after the process has ended.
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}
// A file with its modification time set.
void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified) {
    // The bytes go first and the time last: writing after the time was set would move it to the
    // present.
    QVERIFY(velomere::test::writeFile(path, bytes));
    QFile file(path);
    // Setting a time needs an open file. Append opens it for writing without emptying it, where
    // WriteOnly alone would truncate the bytes just written.
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}
}  // namespace

class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void devices() {
        StandinAdb adb;
        // The second line has no model field, as for a phone that has not allowed debugging yet.
        // The expected JSON then repeats the serial as the model, and online is true only for the
        // entry in state "device".
        adb.devices({"R58M123ABC device usb:1-1 product:a model:Galaxy_S21 device:b",
                     "192.168.1.20:5555 unauthorized"});
        const Run run = cli({"--adb", StandinAdb::program(), "devices"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array(),
                 QJsonArray({QJsonObject{{"serial", "R58M123ABC"},
                                         {"model", "Galaxy_S21"},
                                         {"online", true},
                                         {"state", "device"}},
                             QJsonObject{{"serial", "192.168.1.20:5555"},
                                         {"model", "192.168.1.20:5555"},
                                         {"online", false},
                                         {"state", "unauthorized"}}}));
        // QJsonObject sorts its keys, so the comparison above cannot see the order in which they
        // were printed. This looks at the raw text: serial comes first, with no spaces between the
        // tokens.
        QVERIFY(run.out.startsWith(R"([{"serial":)"));
    }

    // Qt Test runs this after each test function and each data row, failed ones included. A saved
    // adb_path would otherwise reach the next test, and noAdbAnywhere relies on none being saved.
    void cleanup() {
        preferences()->remove("adb_path");
        preferences()->sync();
    }

    // Where no adb is found at all (none saved, none in the SDK folders, none on the PATH),
    // the message says how to get one.
    void noAdbAnywhere() {
        // The PATH keeps its folders that hold no adb: the command line still starts (on
        // Windows it finds its DLLs there).
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList adbFree;
        for (const QString &folder :
             environment.value("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
            // Given an explicit folder list, findExecutable searches just those folders and adds
            // the platform's program suffixes itself. With a PATH of /usr/bin and /opt/tools where
            // only the second holds adb, adbFree ends up as /usr/bin alone.
            if (QStandardPaths::findExecutable("adb", {folder}).isEmpty()) adbFree.append(folder);
        }
        environment.insert("PATH", adbFree.join(QDir::listSeparator()));
        const Run run = cli({"devices"}, environment);
        QCOMPARE(run.exitCode, 1);
        // Nothing may appear on stdout when a command fails this way, so a script that parses
        // stdout never meets half an answer.
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(QString::fromUtf8(run.err),
                 "AdbException: ADB not found. Open Settings \u2192 Download Platform Tools, or "
                 "connect a device with USB debugging enabled.\n");
    }

    // A chosen adb that cannot run, saved or given with --adb, is named in plain words before
    // any command tries it (never the system's "execvp" words), with how to clear a saved one.
    void chosenAdbThatCannotRun_data() {
        // saved tells whether the path is stored in the preferences or passed with --adb, kind
        // picks what adbPathOfKind puts at the path, and problem is the phrase the error must
        // contain. The rows vary the command too, since the check has to come before listing,
        // reading and changing commands alike.
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("problem");
        QTest::newRow("saved, gone, devices")
            << true << "missing" << QStringList{"devices"} << "is missing";
        QTest::newRow("saved, gone, ls")
            << true << "missing" << QStringList{"ls", "S", "/sdcard"} << "is missing";
        QTest::newRow("saved, a folder, mkdir")
            << true << "folder" << QStringList{"mkdir", "S", "/sdcard/x"}
            << "is a folder, not a program";
        QTest::newRow("--adb, gone, devices")
            << false << "missing" << QStringList{"devices"} << "is missing";
        QTest::newRow("--adb, not executable, hwid")
            << false << "plain file" << QStringList{"hwid", "S"} << "is not an executable file";
    }
    void chosenAdbThatCannotRun() {
        QFETCH(bool, saved);
        QFETCH(QString, kind);
        QFETCH(QStringList, command);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = velomere::test::adbPathOfKind(dir, kind);
        QStringList args = command;
        if (saved) {
            // The command line is another process and reads the stored settings, so the path has
            // to be written out before it starts.
            preferences()->setValue("adb_path", path);
            preferences()->sync();
        } else {
            // The option goes in front of the command here; phoneFiles also passes it at the end,
            // and both places must work.
            args = QStringList{"--adb", path} + command;
        }
        const Run run = cli(args);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        // The advice on clearing belongs to a saved path only, because a path given with --adb
        // lasts for that one run and leaves nothing to clear. For the row "--adb, gone, devices"
        // the message therefore ends right after "is missing."
        const QString hint = saved ? " Clear the choice with \"velomere-cli adb-path --clear\" (or "
                                     "Auto-detect in Settings) to look for adb again."
                                   : "";
        QCOMPARE(QString::fromUtf8(run.err), "AdbException: ADB not found: the adb you chose, " +
                                                 path + ", " + problem + "." + hint + "\n");
        // The choice stays the user's: nothing replaced it.
        if (saved) QCOMPARE(preferences()->value("adb_path").toString(), path);
    }

    void adbPathShowsAndClearsTheSavedChoice() {
        // No file exists at this path. adb-path has to show the stored text as it is, without
        // testing whether it can run; otherwise a user could not look up the broken choice they
        // want to clear.
        preferences()->setValue("adb_path", "/some/gone/velomere-standin-adb");
        preferences()->sync();
        QCOMPARE(cli({"adb-path"}).out, QByteArray("/some/gone/velomere-standin-adb\n"));
        const Run cleared = cli({"adb-path", "--clear"});
        QCOMPARE(cleared.exitCode, 0);
        preferences()->sync();
        // Checks that the key itself is gone. An empty value left behind would still count as
        // contained.
        QVERIFY(!preferences()->contains("adb_path"));
        // With nothing saved the command succeeds and prints nothing, not even a newline, so a
        // script can test for empty output.
        const Run shown = cli({"adb-path"});
        QCOMPARE(shown.exitCode, 0);
        QCOMPARE(shown.out, QByteArray());
        // An unknown option is a usage error and exits with 2, apart from the 1 that a failing adb
        // gives.
        QCOMPARE(cli({"adb-path", "--forget"}).exitCode, 2);
    }

    // The property's text is printed as one line. A phone that reports an empty property is not an
    // error: the exit code stays 0 and stdout stays empty, which callers must read as "no id".
    void hardwareId() {
        StandinAdb adb;
        // A reply belongs to a full argument list, serial included, which is how S and T can
        // answer the same question differently.
        adb.on({"-s", "S", "shell", "getprop", "ro.serialno"}, "HW42\n")
            .on({"-s", "T", "shell", "getprop", "ro.serialno"}, "");
        QCOMPARE(cli({"--adb", StandinAdb::program(), "hwid", "S"}).out, QByteArray("HW42\n"));
        const Run none = cli({"--adb", StandinAdb::program(), "hwid", "T"});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QByteArray());
    }

    void schemeMatchesTheReference_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    // The row's mode is used twice: as the key of the expected object in the fixture and as the
    // argument of the scheme command.
    void schemeMatchesTheReference() {
        QFETCH(QString, mode);
        QFile fixture(QStringLiteral(VELOMERE_FIXTURES_DIR "/material_scheme_teal.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QJsonObject expected =
            QJsonDocument::fromJson(fixture.readAll()).object().value(mode).toObject();
        const Run run = cli({"scheme", "Teal", mode});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject actual = QJsonDocument::fromJson(run.out).object();
        // The loop walks the expected keys, so additional keys in the output are accepted. A key
        // missing from the output reads as an empty string and fails against the colour expected
        // for it.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(actual.value(it.key()).toString(), it.value().toString());
    }

    // A temporary folder plays the phone's /sdcard, so effects can be checked directly on disk.
    // The steps build on each other: the refused move must leave the file in place for the second
    // move, and the removal then takes the folder together with the moved file.
    void phoneFiles() {
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("DCIM");
        QFile file(storage.filePath("a b.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        file.close();
        StandinAdb adb;
        adb.storage(storage.path());
        const QString standin = StandinAdb::program();

        const Run ls = cli({"--adb", standin, "ls", "S", "/sdcard"});
        QCOMPARE(ls.exitCode, 0);
        const QJsonArray entries = QJsonDocument::fromJson(ls.out).array();
        QCOMPARE(entries.size(), 2);
        // QJsonObject::keys returns the names sorted, so this fixes which keys exist, not the
        // order in which they are printed.
        QCOMPARE(entries[0].toObject().keys(),
                 (QStringList{"isDir", "modified", "name", "path", "size"}));
        // The folder is listed ahead of the file, and its path is the phone's, not that of the
        // temporary folder behind it.
        QCOMPARE(entries[0]["path"].toString(), "/sdcard/DCIM");
        QCOMPARE(entries[1]["size"].toInt(), 3);
        QVERIFY(entries[1]["modified"].isDouble());

        // The space in the name has to survive the trip through the phone's shell as part of a
        // single argument.
        QCOMPARE(cli({"--adb", standin, "stat", "S", "/sdcard/a b.txt"}).out, QByteArray("3\n"));
        // A path that does not exist prints -1, which no real size can be, so it cannot be
        // mistaken for an empty file's 0.
        QCOMPARE(cli({"--adb", standin, "stat", "S", "/sdcard/none"}).out, QByteArray("-1\n"));
        // A move names its target in full; an existing one (here the folder) is refused.
        const Run onto = cli({"--adb", standin, "mv", "S", "/sdcard/a b.txt", "/sdcard/DCIM"});
        QCOMPARE(onto.exitCode, 1);
        QCOMPARE(onto.err,
                 QByteArray("AdbException: mv failed: \"/sdcard/DCIM\" already exists\n"));
        // A plain mv onto an existing folder would put the file inside it. Both sides are checked
        // to show that the refusal came before anything moved.
        QVERIFY(QFile::exists(storage.filePath("a b.txt")));
        QVERIFY(QDir(storage.filePath("DCIM")).isEmpty());
        const Run mv =
            cli({"--adb", standin, "mv", "S", "/sdcard/a b.txt", "/sdcard/DCIM/a b.txt"});
        QCOMPARE(mv.exitCode, 0);
        QCOMPARE(mv.out, QByteArray());
        QVERIFY(QFile::exists(storage.filePath("DCIM/a b.txt")));
        // By now DCIM holds the moved file, so this also shows that rm takes a folder with its
        // contents.
        const Run rm = cli({"--adb", standin, "rm", "S", "/sdcard/DCIM"});
        QCOMPARE(rm.exitCode, 0);
        QCOMPARE(rm.out, QByteArray());
        QVERIFY(!QFile::exists(storage.filePath("DCIM")));
        const Run mkdir = cli({"mkdir", "S", "/data/x", "--adb", standin});
        QCOMPARE(mkdir.exitCode, 1);
        QCOMPARE(mkdir.err, QByteArray("AdbException: mkdir failed: mkdir: '/data/x': Permission "
                                       "denied\n"));
    }

    // Lists the same folder twice, once through the command line and once through AdbService in
    // this process, and expects equal JSON. A name escaped wrongly on its way to stdout would
    // differ from the record's own.
    void listingMatchesTheRecordsJson() {
        QTemporaryDir storage;
        // Names that JSON escapes. The stand-in's storage is a folder of the computer, and a
        // Windows file system holds none of these but the accented one: there other names
        // stand in for them.
        const QStringList names =
#ifdef Q_OS_WIN
            {QStringLiteral("q'uote"), QStringLiteral("semi;colon"), QStringLiteral("sp ace"),
             QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\u20ac\U0001F600")};
#else
            {QStringLiteral("q\"uote"), QStringLiteral("back\\slash"), QStringLiteral("tab\there"),
             QStringLiteral("\u00e9t\u00e9"), QStringLiteral("bell\x07")};
#endif
        for (const QString &name : names) {
            QFile file(storage.filePath(name));
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
        }
        QDir(storage.path()).mkpath("Folder");
        StandinAdb adb;
        adb.storage(storage.path());
        const Run ls = cli({"--adb", StandinAdb::program(), "ls", "S", "/sdcard/"});
        QCOMPARE(ls.exitCode, 0);

        velomere::AdbService service(StandinAdb::program());
        QJsonArray expected;
        for (const velomere::FileEntry &entry :
             velomere::test::await(service.files().list("S", "/sdcard/"))) {
            // The record's JSON is dumped to text and parsed again by Qt, so both sides are
            // compared as Qt values and differences in spacing or key order do not count.
            expected.append(
                QJsonDocument::fromJson(QByteArray::fromStdString(entry.toJson().dump())).object());
        }
        // Five files and the folder make six. Without this count two empty listings would be equal
        // and the test would prove nothing.
        QCOMPARE(expected.size(), 6);
        QCOMPARE(QJsonDocument::fromJson(ls.out).array(), expected);
    }

    // Copies print one JSON line a report, with the bytes (and a folder's files) moved so far
    // and in all, a folder as well as a file; the stand-in copies slowly enough for several.
    void transfers_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("folder");
        QTest::newRow("push a file") << false << false;
        QTest::newRow("push a folder") << false << true;
        QTest::newRow("pull a file") << true << false;
        QTest::newRow("pull a folder") << true << true;
    }
    void transfers() {
        QFETCH(bool, pull);
        QFETCH(bool, folder);
        QTemporaryDir storage;
        QTemporaryDir computer;
        // The side the copy starts from: the phone's storage for a pull, the computer's folder for
        // a push. The write helper below fills that side.
        const QString from = pull ? storage.path() : computer.path();
        const auto write = [&](const QString &name, qsizetype size) {
            // Creates the parent folders first, since opening a file for writing does not;
            // item/sub would otherwise be missing.
            QDir().mkpath(QFileInfo(from + "/" + name).path());
            QFile file(from + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        };
        if (folder) {
            // 300,000 and 200,000 bytes add up to the 500,000 of the single-file case, so the
            // expected final line differs only in its item counts.
            write("item/a.bin", 300'000);
            write("item/sub/b.bin", 200'000);
        } else {
            write("item", 500'000);
        }
        StandinAdb adb;
        adb.storage(storage.path()).set("transferStepDelayMs", 30);

        const Run run = pull ? cli({"--adb", StandinAdb::program(), "pull", "S", "/sdcard/item",
                                    computer.filePath("item")})
                             : cli({"--adb", StandinAdb::program(), "push", "S",
                                    computer.filePath("item"), "/sdcard/item"});
        QCOMPARE(run.exitCode, 0);
        // The output ends with a newline. Without trimming, the split would yield an empty last
        // element in place of the final report.
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        // Only files count as items: a.bin and b.bin make 2, and the folder sub adds nothing.
        const QByteArray files = folder ? R"(,"itemsDone":2,"itemsTotal":2)" : "";
        // Compared as text, not as parsed JSON, so the key order and the form 1.0 are fixed for
        // readers that match the line literally.
        QCOMPARE(lines.last(), QByteArray(R"({"fraction":1.0,"message":"Done","done":true,)"
                                          R"("bytesDone":500000,"bytesTotal":500000)") +
                                   files + "}");
        int midway = 0;
        // A folder pull counts what arrives from the start, and asks the phone for its totals
        // only once it has run a while: its reports may have none until then.
        bool totalsCame = !(pull && folder);
        // All reports but the last, which was compared above; none of them may claim to be done
        // already.
        for (const QByteArray &line : lines.first(lines.size() - 1)) {
            const QJsonObject report = QJsonDocument::fromJson(line).object();
            QVERIFY2(!report.isEmpty() && !report["done"].toBool(), line.constData());
            // Once set, this stays set. A later report that dropped its totals would read as 0
            // below and fail, so totals may come late in a folder pull but may not vanish again.
            totalsCame = totalsCame || report.contains("bytesTotal");
            if (totalsCame) {
                QCOMPARE(report["bytesTotal"].toInteger(), 500'000);
                QCOMPARE(report.contains("itemsTotal"), folder);
            } else {
                QVERIFY2(!report.contains("itemsTotal"), line.constData());
                // Without a total there is no share to compute, and a negative fraction marks it
                // as unknown. A 0 would look like a copy that has not moved yet.
                QVERIFY2(report["fraction"].toDouble() < 0, line.constData());
            }
            // Only a folder counts files.
            if (!folder) QVERIFY2(!report.contains("itemsDone"), line.constData());
            const qint64 bytes = report["bytesDone"].toInteger();
            // Counts the reports strictly between start and end. With 0, 250000 and 500000 only
            // the middle one counts, which proves that progress was printed during the copy. A
            // report without bytesDone reads as 0 and is left out.
            if (bytes > 0 && bytes < 500'000) ++midway;
        }
        // Wine counts no bytes that a process reads: a push there shows none until it ends.
        if (pull || !velomere::test::runsUnderWine()) QVERIFY2(midway >= 1, run.out.constData());
        // Both ends are checked whatever the direction: the target has received its bytes, and the
        // source still has its own, since this is a copy and not a move.
        QCOMPARE(QFileInfo(storage.filePath(folder ? "item/sub/b.bin" : "item")).size(),
                 folder ? 200'000 : 500'000);
        QCOMPARE(QFileInfo(computer.filePath(folder ? "item/sub/b.bin" : "item")).size(),
                 folder ? 200'000 : 500'000);
    }

    // A copy that fails ends the command with adb's reason after the lines it printed.
    void transferFailure() {
        QTemporaryDir storage;
        QTemporaryDir computer;
        QFile file(storage.filePath("a.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(500'000, 'x'));
        file.close();
        StandinAdb adb;
        adb.storage(storage.path());
        // The delay spreads the failing copy over time, so there are progress lines to examine
        // before the error ends it.
        adb.set("failTransfers", true).set("transferStepDelayMs", 30);
        // The target is an existing folder, so the file would land inside it as a.bin; the check
        // on leftovers below uses that name.
        const Run pull =
            cli({"--adb", StandinAdb::program(), "pull", "S", "/sdcard/a.bin", computer.path()});
        QCOMPARE(pull.exitCode, 1);
        const QList<QByteArray> lines = pull.out.trimmed().split('\n');
        // Each line knows the file's size, adb's last words too.
        for (const QByteArray &line : lines)
            QVERIFY2(QJsonDocument::fromJson(line)["bytesTotal"].toInteger() == 500'000,
                     pull.out.constData());
        // adb's own reason; the folder the copy was to go into was there before, so it stays.
        QVERIFY2(pull.err.startsWith("AdbException: failed to copy '") &&
                     pull.err.endsWith("': remote write failed: No space left on device\n"),
                 pull.err.constData());
        QVERIFY(QFileInfo(computer.path()).isDir());
        // Nothing under the file's name; at most the hidden part a run again goes on from.
        const QStringList left =
            QDir(computer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // entryList gives bare names, so the path from pullPartOf is cut down to its file name
        // before comparing. The list must be empty or hold that one entry; a file called a.bin
        // would pass for a finished copy.
        QVERIFY2(left.isEmpty() ||
                     left == QStringList{QFileInfo(velomere::AdbTransfers::pullPartOf(
                                                       "/sdcard/a.bin", computer.filePath("a.bin")))
                                             .fileName()},
                 qPrintable(left.join(", ")));
    }

    // S is a phone with a Wi-Fi address and the companion app, T one with neither. The missing
    // address must come out as empty output with exit code 0, while a missing app is spelled out
    // as "false".
    void wireless() {
        StandinAdb adb;
        adb.on({"-s", "S", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"},
               "    inet 192.168.1.37/24 scope global wlan0\n")
            .on({"-s", "T", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"}, "")
            .onPrefix({"-s", "T", "shell", "ip", "route"}, "")
            .onPrefix({"-s", "S", "shell", "pm"}, "package:app.velomere.companion\n")
            .on({"connect", "192.168.1.37:5555"}, "connected to 192.168.1.37:5555\n");
        const QString standin = StandinAdb::program();
        QCOMPARE(cli({"--adb", standin, "ip", "S"}).out, QByteArray("192.168.1.37\n"));
        const Run none = cli({"--adb", standin, "ip", "T"});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QByteArray());
        QCOMPARE(cli({"--adb", standin, "app-installed", "S"}).out, QByteArray("true\n"));
        // No reply about packages is set up for T, and the command must still answer false.
        QCOMPARE(cli({"--adb", standin, "app-installed", "T"}).out, QByteArray("false\n"));
        QCOMPARE(cli({"--adb", standin, "connect", "192.168.1.37:5555"}).out,
                 QByteArray("connected to 192.168.1.37:5555\n"));
        const Run refused = cli({"--adb", standin, "connect", "192.168.1.99:5555"});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.startsWith("AdbException: standin-adb: no scenario entry"));
    }

    // Mistakes in the command line itself exit with 2, so a script can tell them from a command
    // that was understood but failed with 1.
    void usageErrors() {
        QCOMPARE(cli({"scheme", "Teal"}).exitCode, 2);
        QCOMPARE(cli({"no-such-command"}).exitCode, 2);
        // The fourth argument of pull is an optional size. Text that is no number is refused with
        // a reason and not taken as 0.
        const Run size = cli({"pull", "S", "/sdcard/a.jpg", "a.jpg", "big"});
        QCOMPARE(size.exitCode, 2);
        QVERIFY(size.err.contains("SIZE must be a number of bytes"));
    }

    // The computer's files: listings, duplicate groups and the mirror plan.
    void localLs() {
        QTemporaryDir dir;
        // A fixed time in milliseconds. It must come back unchanged as "modified", which shows
        // that the listing reports milliseconds and not seconds.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000000);
        writeFile(dir.filePath("b.txt"), "bb", time);
        QDir(dir.path()).mkdir("Docs");
        // Three entries exist in the folder but two are expected: the trash folder must stay out
        // of the listing.
        QDir(dir.path()).mkdir(".VelomereTrash");
        const Run run = cli({"local-ls", dir.path()});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray entries = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].toObject().value("name").toString(), QStringLiteral("Docs"));
        QCOMPARE(entries[1].toObject(),
                 (QJsonObject{{"name", "b.txt"},
                              {"path", velomere::test::hostPath(dir, "b.txt")},
                              {"isDir", false},
                              {"size", 2},
                              {"modified", 1700000000000.0}}));
        const Run missing = cli({"local-ls", dir.filePath("missing")});
        QCOMPARE(missing.exitCode, 1);
        // A computer folder that cannot be listed has an error type of its own, so it reads
        // differently from a phone failure, though the exit code is 1 as well.
        QVERIFY(missing.err.startsWith("FileSystemException: Cannot list the folder"));
    }

    // Two files with the same ten bytes, one of them in a subfolder, form the one group. The third
    // file has no twin and must not appear, not even as a group of one.
    void dupes() {
        QTemporaryDir dir;
        QVERIFY(velomere::test::writeFile(dir.filePath("a"), "0123456789"));
        QVERIFY(velomere::test::writeFile(dir.filePath("sub/b"), "0123456789"));
        QVERIFY(velomere::test::writeFile(dir.filePath("c"), "unique"));
        const Run run = cli({"dupes", dir.path()});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray groups = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(groups.size(), 1);
        QStringList paths;
        for (const QJsonValue &file : groups[0].toArray()) {
            QCOMPARE(file.toObject().keys(), (QStringList{"path", "size"}));
            QCOMPARE(file.toObject().value("size").toInt(), 10);
            paths << file.toObject().value("path").toString();
        }
        // The order within a group is not part of the contract, so the paths are sorted before
        // comparing.
        paths.sort();
        QCOMPARE(paths, (QStringList{velomere::test::hostPath(dir, "a"),
                                     velomere::test::hostPath(dir, "sub/b")}));
    }

    // The plan names the entries that a mirror from src to dst would copy. The pairs of files
    // share a size of 4 bytes, which leaves the modification time to decide: newer.txt is 30
    // seconds newer in src and is listed, same.txt has equal times and is not. Its contents
    // differ, 1234 against abcd, so the plan evidently does not read them. Music and new.txt are
    // listed because dst lacks them; Photos exists on both sides.
    void plan() {
        QTemporaryDir dir;
        const QDateTime noon = QDateTime::fromSecsSinceEpoch(1700000000);
        writeFile(dir.filePath("src/same.txt"), "1234", noon);
        writeFile(dir.filePath("src/newer.txt"), "1234", noon.addSecs(30));
        writeFile(dir.filePath("src/new.txt"), "n", noon);
        QDir().mkpath(dir.filePath("src/Photos"));
        QDir().mkpath(dir.filePath("src/Music"));
        writeFile(dir.filePath("dst/same.txt"), "abcd", noon);
        writeFile(dir.filePath("dst/newer.txt"), "abcd", noon);
        QDir().mkpath(dir.filePath("dst/Photos"));
        const Run run = cli({"plan", dir.filePath("src"), dir.filePath("dst")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array(),
                 (QJsonArray{"Music", "new.txt", "newer.txt"}));
    }

    // Without --adb the command line takes the adb saved in the preferences of the profile it
    // was started with (the test's own, never the user's).
    void savedAdbComesFromTheProfile() {
        StandinAdb adb;
        adb.devices({"P1 device model:Pixel_7"});
        auto preferences = velomere::platform::openPreferences();
        preferences->setValue("adb_path", StandinAdb::program());
        preferences->sync();
        // A failed QCOMPARE returns from the test at once, and the guard still clears the saved
        // path then. It must be declared after preferences, which it uses by reference: locals are
        // destroyed in reverse order, so the guard runs first.
        const auto forget = qScopeGuard([&] {
            preferences->remove("adb_path");
            preferences->sync();
        });
        // Makes sure the settings file lies in the test's own home folder before the saved path is
        // relied on.
        QVERIFY(preferences->fileName().startsWith(velomere::test::homeDir() + "/"));
        const Run run = cli({"devices"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array().at(0).toObject().value("serial"), "P1");
    }

    void mdns_data() {
        QTest::addColumn<bool>("browses");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");  // on stdout, or stderr on failure
        QTest::newRow("services")
            << true << 0
            << R"([{"name":"studio-Ab3dE6gH","type":"_adb-tls-pairing._tcp","host":"127.0.0.1",)"
               R"("port":37291,"address":"127.0.0.1:37291"},{"name":"adb-R5CT30XYZ-pQ8sLm",)"
               R"("type":"_adb-tls-connect._tcp","host":"127.0.0.1","port":41833,)"
               R"("address":"127.0.0.1:41833"}])";
        // The version in the message comes from the second line of adb's version reply:
        // 29.0.6-debian is cut to 29.0.6, and the 1.0.41 of the first line is not used.
        QTest::newRow("adb 29.0.6")
            << false << 1
            << "AdbException: adb 29.0.6 cannot pair wirelessly: download the current platform "
               "tools in Settings (adb said: adb: unknown command mdns)";
    }
    void mdns() {
        QFETCH(bool, browses);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        StandinAdb adb;
        if (browses)
            adb.set("wirelessPhones",
                    QJsonArray{QJsonObject{{"pairingName", "studio-Ab3dE6gH"},
                                           {"pairingAddress", "127.0.0.1:37291"},
                                           {"connectName", "adb-R5CT30XYZ-pQ8sLm"},
                                           {"connectAddress", "127.0.0.1:41833"}}});
        else
            adb.on({"mdns", "services"}, "", 1, "adb: unknown command mdns\n")
                .on({"version"}, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n");
        const Run run = cli({"--adb", StandinAdb::program(), "mdns"});
        QCOMPARE(run.exitCode, exitCode);
        // The row decides which stream to read. Trimming drops the final newline, and the rest
        // must match as text, key order included.
        QCOMPARE(QString::fromUtf8(browses ? run.out : run.err).trimmed(), said);
    }

    // pair-qr prints the QR text and the code drawn in blocks, waits for the phone that scans
    // it, pairs, connects and saves it where the window finds its saved phones.
    void pairQr() {
        StandinAdb adb;
        // No phone is announced at first. One is added only after the code has been read from the
        // output, as a real phone would appear after scanning.
        adb.set("wirelessPhones", QJsonArray{});
        // cleanup removes only adb_path, so phones saved earlier are cleared here; the exact
        // comparison at the end expects a single entry.
        preferences()->remove("known_wifi_devices");
        preferences()->sync();
        // Started directly and not through cli, which returns only after the process has ended:
        // this test has to act while the command is still waiting.
        QProcess process;
        process.start(QStringLiteral(VELOMERE_CLI), {"--adb", StandinAdb::program(), "pair-qr"});
        QByteArray out;
        QString qrText;
        QVERIFY(velomere::test::waitUntil([&] {
            // Each read returns only the new bytes, so they are gathered. A line may arrive in
            // pieces, and the pattern is tried again on all the text so far.
            out += process.readAllStandardOutput();
            const QRegularExpressionMatch match =
                QRegularExpression("^WIFI:T:ADB;S:(studio-\\w{8});P:(\\w{12});;$",
                                   QRegularExpression::MultilineOption)
                    .match(QString::fromUtf8(out));
            // Both the code's text and the waiting notice must have arrived before the phone is
            // announced. The captured name and password go into the phone's data, so the pairing
            // uses the values in the printed code.
            if (match.hasMatch() && out.contains("Waiting for the phone to scan the code")) {
                qrText = match.captured(0);
                adb.set("wirelessPhones",
                        QJsonArray{QJsonObject{{"pairingName", match.captured(1)},
                                               {"pairingAddress", "127.0.0.1:37291"},
                                               {"password", match.captured(2)},
                                               {"connectName", "adb-R5CT30XYZ-pQ8sLm"},
                                               {"connectAddress", "127.0.0.1:41833"},
                                               {"hardwareId", "R5CT30XYZ"},
                                               {"model", "Galaxy_A54"}}});
                return true;
            }
            // Stops the polling early if the command has ended; qrText is then still empty, and
            // the next check fails with the output shown.
            return process.state() == QProcess::NotRunning;
        }));
        QVERIFY2(!qrText.isEmpty(), out.constData());
        QVERIFY(process.waitForFinished(60000));
        out += process.readAllStandardOutput();
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        // The drawing follows the text: version 4 with its quiet zone is 41 modules a side,
        // two a line.
        const qsizetype first = lines.indexOf(qrText) + 1;
        // 41 rows at two a line need 21 lines, the last one holding a single row. Each line has 41
        // characters, one for each module across.
        for (qsizetype i = first; i < first + 21; ++i) QCOMPARE(lines[i].size(), 41);
        // The first line covers two rows of the quiet zone, which are light all through. It must
        // consist of full blocks, so light modules are the ones drawn, as suits a terminal with
        // light text on dark.
        QCOMPARE(lines[first], QString(41, QChar(0x2588)));
        QCOMPARE(QJsonDocument::fromJson(lines.last().toUtf8()).object(),
                 (QJsonObject{{"address", "127.0.0.1:41833"},
                              {"model", "Galaxy_A54"},
                              {"hardwareId", "R5CT30XYZ"}}));
        // The saved entry holds the same three values as the printed line but under other keys:
        // hostPort, label and hwId. Renaming either set would break its own readers.
        QCOMPARE(
            QJsonDocument::fromJson(preferences()->value("known_wifi_devices").toByteArray())
                .array(),
            (QJsonArray{QJsonObject{
                {"hostPort", "127.0.0.1:41833"}, {"label", "Galaxy_A54"}, {"hwId", "R5CT30XYZ"}}}));
    }

    void pairQrWithoutAPhone() {
        StandinAdb adb;
        adb.set("wirelessPhones", QJsonArray{});
        // The phone list stays empty, and the short wait lets the command give up by itself well
        // within the minute that cli allows.
        const Run run = cli({"--adb", StandinAdb::program(), "pair-qr", "--wait", "1"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromUtf8(run.err).trimmed(),
                 "Exception: No phone scanned the code in time: show a new code and scan it "
                 "under Wireless debugging \u2192 Pair device with QR code");
    }
};

// Supplies the program's entry point. The moc file included after it holds the meta-object code
// for TestCli; it is needed here because a Q_OBJECT class is defined in a source file and not in a
// header.
VELOMERE_TEST_MAIN(TestCli)
#include "test_cli.moc"
