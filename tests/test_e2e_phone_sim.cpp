// The simulated phone as the real adb client sees it: listed with its identity, a shell with
// the phone's toybox commands and exit codes, push and pull of files and folder trees, refused
// transfers, and tcpip. Each test runs its own simulator and adb server on free ports.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include "support/simulated_phone.h"
#include "support/test_support.h"

using velomere::test::shellQuoted;
using velomere::test::SimulatedPhone;

using velomere::test::randomBytes;
using velomere::test::readFile;
using velomere::test::writeFile;

namespace {

// The row of `adb devices -l` that begins with `serial`.
QString deviceRow(const SimulatedPhone &phone) {
    // Asks the adb server anew on each call, so two calls in one test can see different states.
    // The serial must be followed by a blank, because a bare prefix test would also take a longer
    // serial that starts with the same characters. simplified() squeezes adb's column padding to
    // single spaces, which lets callers split the row at ' ' and count columns.
    const QString listing = QString::fromUtf8(phone.adb({"devices", "-l"}).out);
    for (const QString &line : listing.split('\n'))
        if (line.startsWith(phone.serial() + " ") || line.startsWith(phone.serial() + "\t"))
            return line.simplified();
    // With no such row the result is empty. Splitting it gives one empty column, so value(1) in
    // the callers is empty too and their comparison with a state fails without reading out of
    // range.
    return {};
}

// The summary adb prints after a copy when its output is not a terminal.
QRegularExpression summary(const QString &name, const QString &files, const QString &verb,
                           qint64 bytes) {
    // The pattern covers the whole output, from ^ to $, so an extra line makes it fail. The name
    // is escaped because paths hold dots and other pattern characters; files and verb go in
    // unescaped and must stay plain text. Rate and time vary and are matched by shape, while the
    // byte count must be exact: content of 3 MiB + 17 bytes needs "(3145745 bytes in".
    return QRegularExpression("^" + QRegularExpression::escape(name) + ": " + files + " " + verb +
                              ", 0 skipped\\. \\d+\\.\\d MB/s \\(" + QString::number(bytes) +
                              " bytes in \\d+\\.\\d{3}s\\)\\n$");
}

// Paths relative to the root of the tree: a file at the top, one two folders down, and names with
// a quote, space, semicolon and dollar sign. The folder test expects "3 files" in adb's summary,
// so that number has to change together with this list.
const QStringList kTreeFiles = {"a.txt", "sub/deeper/c.bin", "it's here/x;y$z.txt"};

// Sizes follow 1000 * (i + 1) * (i + 1), which gives 1000, 4000 and 9000 bytes, so files swapped
// on the way already differ in length. The function returns void because QVERIFY leaves by a plain
// return.
void makeTree(const QString &root) {
    for (qsizetype i = 0; i < kTreeFiles.size(); ++i)
        QVERIFY(writeFile(root + "/" + kTreeFiles[i], randomBytes(1000 * (i + 1) * (i + 1), i)));
}

// Walks kTreeFiles, not the folders on disk, so it proves that the listed files arrived unchanged
// and says nothing about further ones.
void compareTrees(const QString &expected, const QString &actual) {
    for (const QString &file : kTreeFiles)
        QCOMPARE(readFile(actual + "/" + file), readFile(expected + "/" + file));
}

}  // namespace

// Starts the phone and connects to it, or fails the test with the reason.
#define READY(phone)                                        \
    QVERIFY2((phone).start(), qPrintable((phone).error())); \
    QVERIFY2((phone).connect(), qPrintable((phone).error()))

// Qt Test runs the private slots as tests; a slot ending in _data fills a table, and each of its
// rows runs the slot of the same name once. The phone is built inside the test function, so each
// row gets its own and nothing carries over to the next. Several tests prepare files directly in
// phone.storage(), act through adb, and then inspect the output or the disk.
class TestE2ePhoneSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listedWithItsIdentity_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("details");
        QTest::newRow("defaults") << QStringList() << "device"
                                  << "product:velomere_sim model:Velomere_Sim device:velomere";
        // adb itself turns the space of a model name into "_".
        QTest::newRow("own identity")
            << QStringList{"--model", "Pixel 9 Pro", "--product", "caiman", "--device", "tokay"}
            << "device"
            << "product:caiman model:Pixel_9_Pro device:tokay";
        // A phone that has not accepted the key has told adb nothing about itself, so this row
        // leaves the details out and the test skips that check.
        QTest::newRow("key never accepted") << QStringList{"--unauthorized"} << "unauthorized"
                                            << "";
    }
    void listedWithItsIdentity() {
        QFETCH(QStringList, options);
        QFETCH(QString, state);
        QFETCH(QString, details);
        SimulatedPhone phone(options);
        // READY has to pass for the unauthorized row too, so connect() must report success there
        // although adb is not let in. The refusal is read from connectAnswer() further down.
        READY(phone);
        // Column 0 is the serial and column 1 the state. value() gives an empty string for a
        // column that does not exist, where operator[] must not be used.
        const QStringList columns = deviceRow(phone).split(' ');
        QCOMPARE(columns.value(1), state);
        if (!details.isEmpty())
            QVERIFY2(deviceRow(phone).contains(details), qPrintable(deviceRow(phone)));
        if (state == "unauthorized")
            QVERIFY2(phone.connectAnswer().contains("failed to authenticate"),
                     qPrintable(phone.connectAnswer()));
    }

    // The three spellings must lead to the same folder and list what is in it, whether or not the
    // path ends in a slash.
    void listsStorageLikeAPhone_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("sdcard") << "/sdcard";
        QTest::newRow("sdcard, slash") << "/sdcard/";
        QTest::newRow("emulated storage") << "/storage/emulated/0";
    }
    void listsStorageLikeAPhone() {
        QFETCH(QString, folder);
        SimulatedPhone phone;
        READY(phone);
        // The items are made on the computer, without adb, so that a failure points to the listing
        // and not to a transfer. The two spaces in the photo's name check that it is printed as it
        // is and not rebuilt from split words.
        QVERIFY(QDir(phone.storage()).mkdir("DCIM"));
        QVERIFY(writeFile(phone.storage() + "/notes.txt", "12345"));
        QVERIFY(writeFile(phone.storage() + "/my  photo.jpg", "x"));

        const SimulatedPhone::Run run =
            phone.adbOnPhone({"shell", "ls", "-la", shellQuoted(folder)});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        const QStringList lines = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(QRegularExpression("^total \\d+$").match(lines.value(0)).hasMatch(),
                 qPrintable(lines.value(0)));
        // Toybox's long form: mode, links, owner, group, size, date, time, name.
        const QString columns =
            "^%1\\S{9} +\\d+ +\\S+ +\\S+ +%2 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d %3$";
        // %1 is the type letter, %2 the size and %3 the name as a pattern, hence the escaped dots.
        // The notes file holds 5 bytes, so its line must start with "-", carry "5" right before
        // the date and end with "notes.txt". Folder sizes depend on the computer's file system and
        // are left open. The order is by character code: "." and ".." first, then capital D before
        // the small m and n.
        const QStringList expected = {
            columns.arg("d", "\\d+", "\\."), columns.arg("d", "\\d+", "\\.\\."),
            columns.arg("d", "\\d+", "DCIM"), columns.arg("-", "1", "my  photo\\.jpg"),
            columns.arg("-", "5", "notes\\.txt")};
        // The extra line is the total. Checking the number first keeps lines[i + 1] in range below
        // and catches items that should not be listed.
        QCOMPARE(lines.size(), expected.size() + 1);
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(QRegularExpression(expected[i]).match(lines[i + 1]).hasMatch(),
                     qPrintable(lines[i + 1]));
    }

    // adb joins the arguments after "shell" with spaces and the phone's shell parses the result,
    // so the single quotes in these rows are meant for that shell and are not part of the path.
    void showsPhonePathsOnly_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("file named by its path")
            << QStringList{"ls", "-la", "'/sdcard/notes.txt'"} << 0 << " /sdcard/notes.txt\n"
            << "";
        QTest::newRow("missing file") << QStringList{"ls", "-la", "'/sdcard/missing'"} << 1 << ""
                                      << "ls: /sdcard/missing: No such file or directory\n";
        // The same file under its longer path must come back with that prefix, not translated to
        // /sdcard.
        QTest::newRow("other prefix") << QStringList{"ls", "-d", "/storage/emulated/0/notes.txt"}
                                      << 0 << "/storage/emulated/0/notes.txt\n"
                                      << "";
        QTest::newRow("failing move")
            << QStringList{"mv", "'/sdcard/missing'", "'/sdcard/b'"} << 1 << ""
            << "mv: bad '/sdcard/missing': No such file or directory\n";
    }
    void showsPhonePathsOnly() {
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        SimulatedPhone phone;
        READY(phone);
        QVERIFY(writeFile(phone.storage() + "/notes.txt", "12345"));
        const SimulatedPhone::Run run = phone.adbOnPhone(QStringList{"shell"} + command);
        QCOMPARE(run.exitCode, exitCode);
        // A long listing's line ends with the name; the other outputs are whole.
        QVERIFY2(out.isEmpty() ? run.out.isEmpty() : QString::fromUtf8(run.out).endsWith(out),
                 run.out.constData());
        QCOMPARE(QString::fromUtf8(run.err), err);
        // The files lie in a real folder of the computer, whose path must not show through. The
        // error output needs no such check, since it was compared in full above.
        QVERIFY(!run.out.contains(phone.storage().toUtf8()));
    }

    // Each of these names would be split, expanded, executed or rejected if it reached the phone's
    // shell unquoted. The test uses it both at the end of a path and in the middle of one.
    void namesWithShellSyntaxSurvive_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("single quote") << "it's";
        QTest::newRow("spaces") << "two  spaces here";
        // Without quoting, the shell would see two commands here, the second an rm -rf.
        QTest::newRow("semicolon") << "a;rm -rf keep";
        QTest::newRow("dollar") << "$HOME and $(echo x)";
        // The name ends in a backslash and the letter n, two characters, not in a line break.
        QTest::newRow("double quote and backslash") << "say \"hi\" \\n";
        QTest::newRow("glob") << "*";
        // A phone writes a name's UTF-8 bytes as they are.
        QTest::newRow("not ASCII") << "café ü 日本";
    }
    void namesWithShellSyntaxSurvive() {
        QFETCH(QString, name);
        SimulatedPhone phone;
        READY(phone);
        const QString storage = phone.storage();
        QVERIFY(writeFile(storage + "/" + name, "abc"));
        // A neighbour of one byte that must outlive the rm -rf at the end of the test.
        QVERIFY(writeFile(storage + "/keep", "k"));
        const QString path = "/sdcard/" + name;

        SimulatedPhone::Run run =
            phone.adbOnPhone({"shell", "stat", "-c", "%s", shellQuoted(path)});
        QCOMPARE(run.out, QByteArray("3\n"));
        // The space before the name and the line break after it are compared too, so a listing
        // that escapes the name or puts it in quotes fails.
        run = phone.adbOnPhone({"shell", "ls", "-la", shellQuoted("/sdcard")});
        QVERIFY2(run.out.contains(" " + name.toUtf8() + "\n"), run.out.constData());

        // The folder's name puts "in " in front, so even a name without spaces gains one.
        // Unquoted, with the name "*", the later rm would receive /sdcard/in and * as two
        // arguments.
        run = phone.adbOnPhone({"shell", "mkdir", "-p", shellQuoted("/sdcard/in " + name)});
        QCOMPARE(run.exitCode, 0);
        // Source and target are quoted one by one; quoted together they would reach mv as a single
        // argument.
        run = phone.adbOnPhone(
            {"shell", "mv", shellQuoted(path), shellQuoted("/sdcard/in " + name + "/" + name)});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readFile(storage + "/in " + name + "/" + name), QByteArray("abc"));
        run = phone.adbOnPhone({"shell", "rm", "-rf", shellQuoted("/sdcard/in " + name)});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(storage + "/in " + name));
        QCOMPARE(readFile(storage + "/keep"), QByteArray("k"));
    }

    void answersFromItsConfiguration_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("out");
        // Shared by the rows that need a set-up phone; the rows with an empty option list check
        // the defaults. --package may be repeated and adds one package each time.
        const QStringList configured = {
            "--serialno", "SIM0042",          "--model",   "Pixel_Sim",
            "--ip",       "192.168.7.9/24",   "--package", "app.velomere.companion",
            "--package",  "com.example.other"};
        QTest::newRow("serial") << configured << QStringList{"getprop", "ro.serialno"}
                                << "SIM0042\n";
        QTest::newRow("model") << configured << QStringList{"getprop", "ro.product.model"}
                               << "Pixel_Sim\n";
        // An unknown property gives an empty line and exit code 0, so a caller has to look at the
        // text to notice it.
        QTest::newRow("unknown property")
            << configured << QStringList{"getprop", "ro.nothing"} << "\n";
        QTest::newRow("default serial")
            << QStringList() << QStringList{"getprop", "ro.serialno"} << "VELOMERESIM0001\n";
        // The option gives just the address and its prefix length, and the rest is derived. A /24
        // leaves the last 8 bits to hosts: all ones give the broadcast address ending in .255
        // here, all zeros the network ending in .0 in the route row.
        QTest::newRow("wlan0 address")
            << configured << QStringList{"ip", "-f", "inet", "addr", "show", "wlan0"}
            << "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group "
               "default qlen 3000\n"
               "    inet 192.168.7.9/24 brd 192.168.7.255 scope global wlan0\n"
               "       valid_lft forever preferred_lft forever\n";
        // The space between the address and the line break is compared too, so it must survive
        // edits.
        QTest::newRow("route") << configured << QStringList{"ip", "route"}
                               << "192.168.7.0/24 dev wlan0 proto kernel scope link src "
                                  "192.168.7.9 \n";
        // Without --ip there is no wlan0 address or route to show. Both commands then print
        // nothing and still exit with 0, which the test requires for each row.
        QTest::newRow("Wi-Fi off, address")
            << QStringList() << QStringList{"ip", "-f", "inet", "addr", "show", "wlan0"} << "";
        QTest::newRow("Wi-Fi off, route") << QStringList() << QStringList{"ip", "route"} << "";
        // The last argument filters the list, so com.example.other, although configured, must not
        // appear.
        QTest::newRow("installed package")
            << configured
            << QStringList{"pm", "list", "packages", "--user", "0", "app.velomere.companion"}
            << "package:app.velomere.companion\n";
        QTest::newRow("missing package")
            << configured << QStringList{"pm", "list", "packages", "--user", "0", "com.missing"}
            << "";
    }
    void answersFromItsConfiguration() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, command);
        QFETCH(QString, out);
        SimulatedPhone phone(options);
        READY(phone);
        const SimulatedPhone::Run run = phone.adbOnPhone(QStringList{"shell"} + command);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.out), out);
    }

    // adb ends with the exit code of the phone's command where the shell protocol carries it. The
    // codes 3 and 7 cannot be mistaken for adb's usual failure code 1.
    void shellReportsExitCodesAndOutputs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("false") << QStringList{"shell", "false"} << QByteArray() << 1 << QByteArray()
                               << QByteArray();
        QTest::newRow("exit 7") << QStringList{"shell", "exit 7"} << QByteArray() << 7
                                << QByteArray() << QByteArray();
        QTest::newRow("both outputs")
            << QStringList{"shell", "echo out; echo err >&2; exit 3"} << QByteArray() << 3
            << QByteArray("out\n") << QByteArray("err\n");
        // Without the shell protocol, a phone merges the outputs and loses the exit code.
        QTest::newRow("plain shell")
            << QStringList{"shell", "-x", "echo out; echo err >&2; exit 3"} << QByteArray() << 0
            << QByteArray("out\nerr\n") << QByteArray();
        // printf writes the four bytes a, NUL, b and 0xFF. The expected value needs its explicit
        // length, or it would end at the NUL. exec-out carries raw bytes and does not report the
        // command's exit code.
        QTest::newRow("binary output")
            << QStringList{"exec-out", "printf 'a\\0b\\377'"} << QByteArray() << 0
            << QByteArray("a\0b\xff", 4) << QByteArray();
        // tr replaces the NUL bytes by the letter a. Three million bytes exceed a usual pipe
        // buffer, so they pass in many pieces, and a lost or repeated piece changes the result.
        QTest::newRow("large output")
            << QStringList{"shell", "head -c 3000000 /dev/zero | tr '\\0' a"} << QByteArray() << 0
            << QByteArray(3000000, 'a') << QByteArray();
        // The end of the input reaches the command, or cat would never end.
        QTest::newRow("input") << QStringList{"shell", "cat"} << QByteArray("hello\n") << 0
                               << QByteArray("hello\n") << QByteArray();
        // wc prints its number at the end of the input, so this row needs both the complete
        // 3000000 bytes and the closing of the stream after them.
        QTest::newRow("large input") << QStringList{"shell", "wc -c"} << QByteArray(3000000, 'x')
                                     << 0 << QByteArray("3000000\n") << QByteArray();
    }
    void shellReportsExitCodesAndOutputs() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        SimulatedPhone phone;
        READY(phone);
        const SimulatedPhone::Run run = phone.adbOnPhone(arguments, input);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, err);
    }

    void pushesAndPullsAFile() {
        SimulatedPhone phone;
        READY(phone);
        QTemporaryDir computer;
        // 3 MiB + 17 bytes is 3145745, an odd number, so whatever power of two a transfer uses for
        // its blocks, the last block is a short one.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 17, 7);
        const QString local = computer.filePath("big file.bin");
        QVERIFY(writeFile(local, content));

        // There is no shellQuoted here, because push and pull hand their paths to adb's sync
        // service and not to a shell. The trailing slash makes adb append the local file's name to
        // the target.
        const SimulatedPhone::Run push = phone.adbOnPhone({"push", local, "/sdcard/"});
        QCOMPARE(push.exitCode, 0);
        QVERIFY2(summary(local, "1 file", "pushed", content.size()).match(push.out).hasMatch(),
                 push.out.constData());
        QCOMPARE(readFile(phone.storage() + "/big file.bin"), content);

        // "back" must exist as a folder, since adb would take a missing target as the name of the
        // new file. It also keeps the copy apart from the original.
        QVERIFY(QDir(computer.path()).mkdir("back"));
        const SimulatedPhone::Run pull =
            phone.adbOnPhone({"pull", "/sdcard/big file.bin", computer.filePath("back")});
        QCOMPARE(pull.exitCode, 0);
        QVERIFY2(summary("/sdcard/big file.bin", "1 file", "pulled", content.size())
                     .match(pull.out)
                     .hasMatch(),
                 pull.out.constData());
        QCOMPARE(readFile(computer.filePath("back/big file.bin")), content);
    }

    void pushesAndPullsAFolderTree() {
        SimulatedPhone phone;
        READY(phone);
        QTemporaryDir computer;
        makeTree(computer.filePath("tree"));

        // "/sdcard/" exists, so adb creates "tree" below it. The summary of a folder names the
        // source with a slash added; the byte count and rate after it are not checked.
        const SimulatedPhone::Run push =
            phone.adbOnPhone({"push", computer.filePath("tree"), "/sdcard/"});
        QCOMPARE(push.exitCode, 0);
        QVERIFY2(push.out.startsWith(computer.filePath("tree").toUtf8() + "/: 3 files pushed"),
                 push.out.constData());
        compareTrees(computer.filePath("tree"), phone.storage() + "/tree");

        QVERIFY(QDir(computer.path()).mkdir("back"));
        const SimulatedPhone::Run pull =
            phone.adbOnPhone({"pull", "/sdcard/tree", computer.filePath("back")});
        QCOMPARE(pull.exitCode, 0);
        QVERIFY2(pull.out.startsWith("/sdcard/tree/: 3 files pulled"), pull.out.constData());
        // Compared with the original and not with the phone's copy, so a change in either
        // direction counts.
        compareTrees(computer.filePath("tree"), computer.filePath("back/tree"));
    }

    // The rows with --fail-transfers use paths that would be fine otherwise. The remaining rows
    // run without options and are to be refused because of where their path leads.
    void refusedTransfersFail_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("phonePath");
        QTest::newRow("push refused") << QStringList{"--fail-transfers"} << "push"
                                      << "/sdcard/";
        QTest::newRow("pull refused") << QStringList{"--fail-transfers"} << "pull"
                                      << "/sdcard/on phone.txt";
        QTest::newRow("push out of storage") << QStringList() << "push"
                                             << "/data/local/tmp/";
        QTest::newRow("pull climbing out") << QStringList() << "pull"
                                           << "/sdcard/../outside/secret.txt";
        // By its text this path lies below /sdcard; only following the link shows that it leads
        // out.
        QTest::newRow("push through a link out") << QStringList() << "push"
                                                 << "/sdcard/link/";
        QTest::newRow("pull through a link out") << QStringList() << "pull"
                                                 << "/sdcard/link/secret.txt";
    }
    void refusedTransfersFail() {
        QFETCH(QStringList, options);
        QFETCH(QString, direction);
        QFETCH(QString, phonePath);
        SimulatedPhone phone(options);
        READY(phone);
        QTemporaryDir computer;
        QTemporaryDir outside;
        // All rows get the same files, so the checks at the end need not know the direction: a
        // stray new.txt points to a push, the other two names to a pull.
        QVERIFY(writeFile(outside.filePath("secret.txt"), "secret"));
        // The link sits in the storage and points to a second temporary folder, which plays the
        // rest of the computer's disk.
        QVERIFY(QFile::link(outside.path(), phone.storage() + "/link"));
        QVERIFY(writeFile(phone.storage() + "/on phone.txt", "phone"));
        QVERIFY(writeFile(computer.filePath("new.txt"), "new"));

        const SimulatedPhone::Run run =
            direction == "push"
                ? phone.adbOnPhone({"push", computer.filePath("new.txt"), phonePath})
                : phone.adbOnPhone({"pull", phonePath, computer.path()});
        // adb's message is expected in the standard output, not in err.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.startsWith("adb: error: "), run.out.constData());
        // A refusal must leave nothing behind, not even an empty or partly written file: in the
        // storage, behind the link or on the computer.
        QVERIFY(!QFileInfo::exists(phone.storage() + "/new.txt"));
        QVERIFY(!QFileInfo::exists(outside.filePath("new.txt")));
        QVERIFY(!QFileInfo::exists(computer.filePath("on phone.txt")));
        QVERIFY(!QFileInfo::exists(computer.filePath("secret.txt")));
    }

    void answersTcpip() {
        SimulatedPhone phone;
        READY(phone);
        const SimulatedPhone::Run run = phone.adbOnPhone({"tcpip", "5555"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("restarting in TCP mode port: 5555\n"));
        // After the answer the phone must still be listed as ready under the same serial.
        QCOMPARE(deviceRow(phone).split(' ').value(1), "device");
    }

    // adb multiplexes every command to a phone over one connection.
    void servesStreamsAtOnce() {
        SimulatedPhone phone;
        READY(phone);
        QTemporaryDir computer;
        const QByteArray content = randomBytes(2 * 1024 * 1024, 3);
        QVERIFY(writeFile(phone.storage() + "/big.bin", content));

        // Declared after `phone` and `computer` and so destroyed before them. If a check returns
        // early, QProcess kills what is still running while the phone and the folder exist.
        std::vector<std::unique_ptr<QProcess>> processes;
        // Starts adb and returns without waiting, unlike adbOnPhone, which hands back a finished
        // Run and would put the commands in a row. closeWriteChannel gives adb the end of its
        // input, as these commands read none.
        const auto launch = [&](const QStringList &arguments) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(phone.adbEnvironment());
            process->start("adb", QStringList{"-s", phone.serial()} + arguments);
            process->closeWriteChannel();
            processes.push_back(std::move(process));
        };
        // The pulls take places 0 to 2 of the vector and the shells places 3 to 6; the checks
        // below rely on this order.
        for (int i = 0; i < 3; ++i)
            launch({"pull", "/sdcard/big.bin", computer.filePath(QString("copy%1.bin").arg(i))});
        // arg() fills both %1 marks, so shell 2 prints "2" and exits with 2. The short sleep helps
        // the shells to be open together.
        for (int i = 0; i < 4; ++i)
            launch({"shell", QString("sleep 0.2; echo %1; exit %1").arg(i)});
        // Waiting begins after the last launch, since a wait inside launch would remove the
        // overlap. -1 means no time limit.
        for (auto &process : processes) QVERIFY(process->waitForFinished(-1));

        for (int i = 0; i < 3; ++i) {
            QCOMPARE(processes[i]->exitCode(), 0);
            QCOMPARE(readFile(computer.filePath(QString("copy%1.bin").arg(i))), content);
        }
        // Shell i is process 3 + i. As each has its own code and text, an answer delivered to the
        // wrong stream shows up: process 5 must print "2" and end with 2.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(processes[3 + i]->exitCode(), i);
            QCOMPARE(processes[3 + i]->readAllStandardOutput(), QByteArray::number(i) + "\n");
        }
    }
};

// Q_OBJECT stands in a .cpp file here, so the code that moc generates has to be included below the
// class, in the same file.
VELOMERE_TEST_MAIN(TestE2ePhoneSim)
#include "test_e2e_phone_sim.moc"
