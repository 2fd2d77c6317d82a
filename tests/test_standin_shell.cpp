// The stand-in adb splits the phone's shell lines itself (Windows has no shell to ask). It
// must split every line it accepts exactly as a POSIX shell does, and refuse what a shell
// would expand or run, so that a quoting fault in the app fails a test on every platform.
#include <QProcess>
#include <QTest>

#include "shell_words.h"
#include "support/test_support.h"

// Each row pairs a shell line with the words it must give, and an empty list means that the line
// must be refused with an error. On Unix /bin/sh then splits the accepted lines too, which checks
// the expected words themselves against a real shell. A refused line never gets that far, since
// the test returns first.
class TestStandinShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitsAsTheShell_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");  // empty: refused
        QTest::newRow("plain") << "ls -lab /sdcard" << QStringList{"ls", "-lab", "/sdcard"};
        QTest::newRow("single quotes")
            << "ls -la '/sdcard/a b;c&&d'" << QStringList{"ls", "-la", "/sdcard/a b;c&&d"};
        // The shell sees '/sdcard/it'\''s': a quoted piece, an escaped quote and another quoted
        // piece. With no blank between them they form one word.
        QTest::newRow("quote inside a name")
            << "stat -c %s '/sdcard/it'\\''s'" << QStringList{"stat", "-c", "%s", "/sdcard/it's"};
        QTest::newRow("line break and dollar in quotes")
            << "mv '/sdcard/a\nb' '/sdcard/$x `y`'"
            << QStringList{"mv", "/sdcard/a\nb", "/sdcard/$x `y`"};
        // Inside double quotes a backslash goes away only before certain characters, here the
        // quote, the backslash and the dollar. Before the e it stays, so \e comes out as two
        // characters.
        QTest::newRow("double quotes and their escapes")
            << "mkdir -p \"/sdcard/a\\\"b\\\\c\\$d\\e\""
            << QStringList{"mkdir", "-p", "/sdcard/a\"b\\c$d\\e"};
        QTest::newRow("backslash outside quotes")
            << "rm -rf /sdcard/a\\ b\\*" << QStringList{"rm", "-rf", "/sdcard/a b*"};
        QTest::newRow("empty quoted word") << "printf '' x" << QStringList{"printf", "", "x"};
        QTest::newRow("redirection dropped") << "head -c 100 '/sdcard/x' 2>/dev/null"
                                             << QStringList{"head", "-c", "100", "/sdcard/x"};
        QTest::newRow("redirection with a blank")
            << "head -c 5 /sdcard/x 2> /dev/null" << QStringList{"head", "-c", "5", "/sdcard/x"};
        QTest::newRow("find with braces")
            << "find -H '/sdcard/d' -type f -exec stat -c '%s %n' {} +"
            << QStringList{"find", "-H", "/sdcard/d", "-type", "f", "-exec",
                           "stat", "-c", "%s %n",     "{}",    "+"};
        QTest::newRow("tilde and hash inside a word")
            << "ls /sdcard/a~b#c" << QStringList{"ls", "/sdcard/a~b#c"};
        QTest::newRow("test command")
            << "[ -e '/sdcard/b' ]" << QStringList{"[", "-e", "/sdcard/b", "]"};
        QTest::newRow("non-ASCII")
            << "ls '/sdcard/Téléphone ☎'" << QStringList{"ls", "/sdcard/Téléphone ☎"};
        // Both forms take the status handed to splitShellWords, which is 3 in this test.
        QTest::newRow("status of the command before")
            << "exit $? \"$?\"" << QStringList{"exit", "3", "3"};
        QTest::newRow("command substitution") << "ls $(rm -rf /sdcard)" << QStringList{};
        QTest::newRow("backquotes") << "ls `id`" << QStringList{};
        QTest::newRow("variable in double quotes") << "ls \"$HOME\"" << QStringList{};
        QTest::newRow("glob") << "rm -rf /sdcard/*" << QStringList{};
        QTest::newRow("bracket glob") << "rm -rf /sdcard/[ab]" << QStringList{};
        QTest::newRow("home") << "ls ~/x" << QStringList{};
        QTest::newRow("pipe") << "ls /sdcard | sh" << QStringList{};
        QTest::newRow("background") << "rm -rf /sdcard &" << QStringList{};
        QTest::newRow("unterminated quote") << "ls '/sdcard" << QStringList{};
    }

    void splitsAsTheShell() {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        const standin::ShellWords split = standin::splitShellWords(line, 3);
        // Returning here matters: the shell would carry out a line such as ls $(rm -rf /sdcard)
        // while splitting it.
        if (words.isEmpty()) {
            QVERIFY2(!split.error.isEmpty(), qPrintable(split.words.join('|')));
            return;
        }
        QCOMPARE(split.error, QString());
        QCOMPARE(split.words, words);
#ifdef Q_OS_UNIX
        // The shell's own split of the same line.
        QProcess sh;
        // The subshell sets $? to 3, as passed to the splitter, without ending sh. The line's
        // words are mere arguments of printf, which repeats its format for each and ends it with a
        // NUL, so blanks and line breaks inside a word survive.
        sh.start("/bin/sh", {"-c", "(exit 3); printf '%s\\0' " + line});
        QVERIFY(sh.waitForFinished(30000));
        QCOMPARE(sh.exitCode(), 0);
        QStringList shells;
        for (const QByteArray &word : sh.readAllStandardOutput().split('\0'))
            shells.append(QString::fromUtf8(word));
        // The split yields one empty piece too many at the end. Only that one goes: the empty word
        // of "printf '' x" lies in the middle and stays.
        shells.removeLast();  // after the last NUL
        QCOMPARE(split.words, shells);
#endif
    }
};

VELOMERE_TEST_MAIN(TestStandinShell)
#include "test_standin_shell.moc"
