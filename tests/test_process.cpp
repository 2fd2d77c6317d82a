// Running a child process to completion: exit codes, both outputs, and a program that cannot
// be started.
#include <QtTest>

#include "core/errors.h"
#include "core/process.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

// Runs small shell scripts through runProcess and checks the ProcessResult that comes back, then
// the two ways the call can throw: CancelledException after a stop request and
// ProcessStartException when the program cannot be started. Each data-driven test makes the same
// shell call for its rows, and the row's values decide what the child does or when its input
// arrives.
class TestProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void capturesExitCodeAndOutputs_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("success") << "printf 'a b'; printf e >&2" << 0 << QByteArray("a b")
                                 << QByteArray("e");
        QTest::newRow("failure right away") << "exit 3" << 3 << QByteArray() << QByteArray();
        QTest::newRow("failure with output")
            << "echo x; exit 1" << 1 << QByteArray("x\n") << QByteArray();
        // Three million bytes are far more than a pipe holds, so the child can finish only if its
        // output is read while it runs.
        QTest::newRow("large output") << "head -c 3000000 /dev/zero | tr '\\0' a" << 0
                                      << QByteArray(3000000, 'a') << QByteArray();
    }
    void capturesExitCodeAndOutputs() {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const ProcessResult result = await(runProcess("/bin/sh", {"-c", script}));
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.standardOutput, out);
        QCOMPARE(result.standardError, err);
    }

    // A child started ahead of its input waits on it: the text reaches it once given, and a
    // stop meanwhile kills the waiting child.
    void inputGivenLater_data() {
        QTest::addColumn<int>("giveAfterMs");  // -1: never given, stopped after 100 ms instead
        QTest::newRow("given while it waits") << 100;
        QTest::newRow("given before it starts") << 0;
        QTest::newRow("stopped while it waits") << -1;
    }
    void inputGivenLater() {
        QFETCH(int, giveAfterMs);
        auto input = std::make_shared<ProcessInput>();
        std::stop_source stop;
        // The text is set before `given` opens, so whoever waits on it finds the text in place.
        // The pointer is captured by value, which keeps the input alive until the timer calls
        // this.
        const auto give = [input] {
            input->text = "go\n";
            input->given.open();
        };
        if (giveAfterMs == 0) give();
        if (giveAfterMs > 0) QTimer::singleShot(giveAfterMs, give);
        if (giveAfterMs < 0) QTimer::singleShot(100, [&stop] { stop.request_stop(); });
        // A lambda, so that the stopped row can run it inside the throwing check and the others
        // can keep its result. `read` succeeds only on a full line: without the newline in "go\n"
        // the echo would be skipped and the exit code would not be 0.
        auto run = [&] {
            return await(runProcess("/bin/sh", {"-c", "read line && echo \"got $line\""}, -1,
                                    stop.get_token(), input));
        };
        if (giveAfterMs < 0) {
            QVERIFY_THROWS_EXCEPTION(CancelledException, run());
            return;
        }
        const ProcessResult result = run();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, QByteArray("got go\n"));
    }

    void missingProgramRaises() {
        QVERIFY_THROWS_EXCEPTION(ProcessStartException,
                                 await(runProcess("/nonexistent/program", {})));
    }
};

VELOMERE_TEST_MAIN(TestProcess)
#include "test_process.moc"
