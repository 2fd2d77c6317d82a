// Running a child process to completion: exit codes, both outputs, and a program that cannot
// be started.
#include <QtTest>

#include <signal.h>

#include "core/errors.h"
#include "core/process.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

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

    // The output reaches the sink piece by piece while the child runs: here the child writes
    // its second line only once the sink has seen the first (the sink makes the file the child
    // waits for), which a reader of the whole output at the end would never let happen.
    void streamedOutputArrivesWhileTheChildRuns() {
        QTemporaryDir dir;
        const QString go = dir.filePath("go");
        const QString script = QStringLiteral(
                                   "echo first; echo e >&2; i=0; while [ ! -e '%1' ]; do "
                                   "i=$((i + 1)); [ $i -gt 100000 ] && exit 3; sleep 0.01; done; "
                                   "echo second")
                                   .arg(go);
        QByteArray seen;
        const ProcessOutputSink sink = [&seen, go](QByteArray piece) -> QCoro::Task<> {
            seen += piece;
            if (seen.contains("first\n")) QFile(go).open(QIODevice::WriteOnly);
            co_return;
        };
        const ProcessResult result = await(runProcessStreamed("/bin/sh", {"-c", script}, sink));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(seen, QByteArray("first\nsecond\n"));
        QCOMPARE(result.standardOutput, QByteArray());
        QCOMPARE(result.standardError, QByteArray("e\n"));

        // Every byte of a large output arrives, in order.
        QByteArray large;
        const ProcessOutputSink keep = [&large](QByteArray piece) -> QCoro::Task<> {
            large += piece;
            co_return;
        };
        const ProcessResult counted =
            await(runProcessStreamed("/bin/sh", {"-c", "seq 1 400000; exit 4"}, keep));
        QCOMPARE(counted.exitCode, 4);
        QByteArray expected;
        for (int i = 1; i <= 400000; ++i) expected += QByteArray::number(i) + '\n';
        QCOMPARE(large.size(), expected.size());
        QVERIFY(large == expected);
    }

    // A sink that fails ends the child (waited for, so that it is gone when the failure is
    // raised) and raises its failure.
    void aFailingSinkEndsTheChild() {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        const ProcessOutputSink refuse = [](QByteArray) -> QCoro::Task<> {
            throw Exception(QStringLiteral("no more"));
            co_return;
        };
        const QString script =
            QStringLiteral("echo $$ > '%1'; echo first; exec sleep 600").arg(pidFile);
        try {
            await(runProcessStreamed("/bin/sh", {"-c", script}, refuse));
            QFAIL("no failure");
        } catch (const Exception &error) {
            QCOMPARE(error.message(), "no more");
        }
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(pid.readAll().trimmed().toLong());
        QVERIFY(child > 0);
        QCOMPARE(::kill(child, 0), -1);
    }

    void missingProgramRaises() {
        QVERIFY_THROWS_EXCEPTION(ProcessStartException,
                                 await(runProcess("/nonexistent/program", {})));
    }
};

VELOMERE_TEST_MAIN(TestProcess)
#include "test_process.moc"
