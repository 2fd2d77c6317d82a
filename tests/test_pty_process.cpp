// The streaming runner: terminal output turned into lines, a real child under a
// pseudo-terminal and through the pipe fallback, failures to start, and a released runner that
// lets its child finish.
#include <QPointer>
#include <QtTest>

#include "core/pty_process.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

// Tests PtyProcess in three layers: the splitter that turns raw terminal bytes into lines, the
// quoting of a Windows command line, and real shell children on either channel. The child tests
// mostly go through follow(), which pulls events from a started process until it fails to start or
// ends and gathers what it saw in an Outcome. The channel has to be chosen before start(). The
// last test works without follow(), because it lets go of the process while the child is still
// writing.
struct Outcome {
    QStringList lines;
    std::optional<QString> startError;
    // Stays -2 when the start failed, because follow() then returns before it reads an exit code.
    int exitCode = -2;
};

// Takes the process by reference, so the caller must keep it alive until the task is done.
QCoro::Task<Outcome> follow(PtyProcess &process) {
    Outcome outcome;
    for (;;) {
        // Each wake-up is read in a fixed order: a start error ends the run, a waiting line is
        // taken, and neither of the two means the child has ended and its exit code can be read.
        // One line is taken per event, so nextEvent() must also return at once for lines already
        // queued.
        co_await process.nextEvent();
        if (process.startError()) {
            outcome.startError = process.startError();
            co_return outcome;
        }
        if (!process.hasLine()) break;
        outcome.lines.append(process.takeLine());
    }
    outcome.exitCode = process.exitCode();
    co_return outcome;
}

Outcome run(const QString &script, PtyProcess::Channel channel) {
    PtyProcess process;
    process.setPreferredChannel(channel);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return test::await(follow(process));
}

}  // namespace

class TestPtyProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitsTerminalOutput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("LF, CR LF and CR end lines")
            << QByteArray("a\nb\r\nc\rd") << QStringList{"a", "b", "c", "d"};
        // The leading CR ends an empty line, and no empty line is expected for it. Each redraw
        // becomes a line of its own, and the erase sequence ESC [K leaves nothing behind.
        QTest::newRow("progress redrawn over itself")
            << QByteArray(
                   "\r[ 10%] /sdcard/a.bin\x1b[K\r[100%] /sdcard/a.bin\x1b[K\r/a.bin: 1 "
                   "file pushed\x1b[K\n")
            << QStringList{"[ 10%] /sdcard/a.bin", "[100%] /sdcard/a.bin", "/a.bin: 1 file pushed"};
        QTest::newRow("colours and modes")
            << QByteArray("\x1b[1;31mred\x1b[0m \x1b[?25lplain\x1b[?25h\n")
            << QStringList{"red plain"};
        // A title sequence runs from ESC ] to either BEL (0x07) or ESC \, and everything between
        // is dropped, not just the introducer.
        QTest::newRow("window title by OSC with BEL and with ST")
            << QByteArray("\x1b]0;title\x07one\n\x1b]2;other\x1b\\two\n")
            << QStringList{"one", "two"};
        // ESC [2;1H ends "first" although no line end was sent, and ESC [3C becomes three spaces.
        // "second   word" has no line end either, so it comes from finish().
        QTest::newRow("cursor positioning separates lines, cursor forward is blank")
            << QByteArray("\x1b[H\x1b[2Jfirst\x1b[2;1Hsecond\x1b[3Cword")
            << QStringList{"first", "second   word"};
        // The literal is cut into pieces because a hex escape takes every hex digit after it:
        // "\x07b" would be one character, not BEL and b. The tab is the one control character kept
        // inside the line.
        QTest::newRow("other escapes and control characters dropped") << QByteArray(
                                                                             "\x1b(Ba\x07"
                                                                             "b\x08"
                                                                             "c\x1b=d\x1b"
                                                                             "7e\tf\n")
                                                                      << QStringList{"abcde\tf"};
        QTest::newRow("an unterminated string ends at the line end")
            << QByteArray("\x1b]0;no terminator\nnext\n") << QStringList{"next"};
        // The two bytes of the accented letter become one character, while 0xff and 0xfe become
        // one replacement character each.
        QTest::newRow("invalid UTF-8 replaced, valid text kept")
            << QByteArray("caf\xc3\xa9 \xff\xfe ok\n")
            << QStringList{QStringLiteral("caf\u00e9 \ufffd\ufffd ok")};
    }
    void splitsTerminalOutput() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        // Whole, and one byte at a time: sequences and characters may be cut anywhere.
        TerminalLineSplitter whole;
        QStringList fromWhole = whole.feed(bytes);
        if (auto last = whole.finish()) fromWhole.append(*last);
        QCOMPARE(fromWhole, lines);
        TerminalLineSplitter bytewise;
        QStringList fromBytes;
        // Feeding single bytes splits escape sequences, CR LF pairs and the two-byte letter across
        // calls, so the splitter has to carry its state from one feed() to the next.
        for (const char c : bytes) fromBytes += bytewise.feed(QByteArrayView(&c, 1));
        if (auto last = bytewise.finish()) fromBytes.append(*last);
        QCOMPARE(fromBytes, lines);
    }

    void windowsCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        // The program is quoted even without spaces; an argument is quoted only when it needs it.
        QTest::newRow("plain words")
            << QStringList{"-s", "R58M", "push"} << R"("C:\pt\adb.exe" -s R58M push)";
        QTest::newRow("spaces and empty") << QStringList{"C:\\My Files\\a b.txt", ""}
                                          << R"("C:\pt\adb.exe" "C:\My Files\a b.txt" "")";
        QTest::newRow("quotes and backslashes before them")
            << QStringList{R"(say "hi")", R"(a\"b)", R"(end\)", R"(sp ace\)"}
            // "C:\pt\adb.exe" "say \"hi\"" "a\\\"b" end\ "sp ace\\"
            << "\"C:\\pt\\adb.exe\" \"say \\\"hi\\\"\" \"a\\\\\\\"b\" end\\ \"sp ace\\\\\"";
    }
    void windowsCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QCOMPARE(velomere::windowsCommandLine("C:\\pt\\adb.exe", arguments), line);
    }

    void runsUnderATerminal() {
        // `[ -t 1 ]` is true only if the child's standard output is a terminal. "last" has no
        // newline, so it must still be delivered when the output ends.
        const Outcome outcome =
            run(R"([ -t 1 ] && echo tty || echo pipe; printf '\033[1mbold\033[0m\r[ 50%%]\n';)"
                R"(printf 'err\n' >&2; printf 'last'; exit 3)",
                PtyProcess::Channel::Terminal);
        QCOMPARE(outcome.startError, std::nullopt);
        // Standard error arrives merged with standard output, in order.
        QCOMPARE(outcome.lines, (QStringList{"tty", "bold", "[ 50%]", "err", "last"}));
        QCOMPARE(outcome.exitCode, 3);
    }

    void fallsBackToAPipe() {
        // Built here rather than through run(), since usesTerminal() has to be asked of the
        // process itself. The CR written to standard error splits "a" from "b", so the pipe merges
        // both outputs and splits lines as the terminal does.
        PtyProcess process;
        process.setPreferredChannel(PtyProcess::Channel::Pipe);
        process.start("/bin/sh",
                      {"-c", "[ -t 1 ] && echo tty || echo pipe; printf 'a\\rb' >&2; exit 0"});
        QVERIFY(!process.usesTerminal());
        const Outcome outcome = test::await(follow(process));
        QCOMPARE(outcome.lines, (QStringList{"pipe", "a", "b"}));
        QCOMPARE(outcome.exitCode, 0);
    }

    // Every line, in order, whether the child writes a line now and then (read after a pause)
    // or floods the terminal faster than it is read (read on at once).
    void manyLinesArriveInOrder_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("count");
        QTest::newRow("line by line")
            << "i=1; while [ $i -le 3000 ]; do echo \"line $i\"; i=$((i+1)); done" << 3000;
        QTest::newRow("flood") << "seq -f 'line %.0f' 1 100000" << 100000;
    }
    void manyLinesArriveInOrder() {
        QFETCH(QString, script);
        QFETCH(int, count);
        const Outcome outcome = run(script, PtyProcess::Channel::Terminal);
        QStringList expected;
        for (int i = 1; i <= count; ++i) expected.append(QStringLiteral("line %1").arg(i));
        QCOMPARE(outcome.lines, expected);
        QCOMPARE(outcome.exitCode, 0);
    }

    void reportsAFailedStart_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("program");
        QTest::newRow("terminal, missing")
            << int(PtyProcess::Channel::Terminal) << "/nonexistent/program";
        QTest::newRow("terminal, not on the search path")
            << int(PtyProcess::Channel::Terminal) << "velomere-no-such-program";
        // This file exists, so the failure comes from executing it and not from looking it up.
        QTest::newRow("terminal, not executable")
            << int(PtyProcess::Channel::Terminal)
            << QStringLiteral(VELOMERE_TEST_DATA_DIR).append("/material_schemes.json");
        QTest::newRow("pipe, missing") << int(PtyProcess::Channel::Pipe) << "/nonexistent/program";
    }
    void reportsAFailedStart() {
        QFETCH(int, channel);
        QFETCH(QString, program);
        PtyProcess process;
        process.setPreferredChannel(PtyProcess::Channel(channel));
        process.start(program, {});
        const Outcome outcome = test::await(follow(process));
        QVERIFY(outcome.startError.has_value());
        QVERIFY(!outcome.startError->isEmpty());
        // A failed start does not count as an exit.
        QVERIFY(!process.hasExited());
    }

    void releasedProcessRunsToItsEnd_data() {
        QTest::addColumn<int>("channel");
        QTest::newRow("terminal") << int(PtyProcess::Channel::Terminal);
        QTest::newRow("pipe") << int(PtyProcess::Channel::Pipe);
    }
    void releasedProcessRunsToItsEnd() {
        QFETCH(int, channel);
        // The child writes far more than a terminal buffers after its first line; were its
        // output no longer read, it would stall before it leaves its mark.
        QTemporaryDir dir;
        const QString mark = dir.filePath("finished");
        // On the heap, because the process deletes itself after release(); the QPointer turns null
        // when that happens.
        QPointer<PtyProcess> process = new PtyProcess;
        process->setPreferredChannel(PtyProcess::Channel(channel));
        // The argument after the script becomes $0, which passes the path without quoting it into
        // the script. The filler comes to about 349 kB.
        process->start("/bin/sh", {"-c",
                                   "echo first; i=0; while [ $i -lt 20000 ]; do echo \"filler line "
                                   "$i\"; i=$((i+1)); done; touch \"$0\"",
                                   mark});
        // Waiting for the first line makes sure the child is running before it is released.
        QVERIFY(test::waitUntil([&] { return process->hasLine(); }));
        QCOMPARE(process->takeLine(), "first");
        process->release();
        QVERIFY(process);  // never deleted on the spot
        QVERIFY(test::waitUntil([&] { return QFile::exists(mark) && !process; }, 30000));
    }
};

VELOMERE_TEST_MAIN(TestPtyProcess)
#include "test_pty_process.moc"
