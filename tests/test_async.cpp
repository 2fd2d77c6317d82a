// Background work as seen by a coroutine: results and failures come back, and always from the
// event loop, so that a caller's guard flags hold while the work is out. Long work as a job: its
// one outcome, and a stop that ends every job, its child processes and its workers.
#include <QtTest>

#include <stdexcept>
#include <stop_token>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/process.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

class TestAsync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultsAndFailuresComeBack() {
        QCOMPARE(await(runInBackground([] { return 42; })), 42);
        bool ran = false;
        await(runInBackground([&ran] { ran = true; }));
        QVERIFY(ran);
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            await(runInBackground([]() -> int { throw std::runtime_error("broken"); })));
    }

    void finishedWorkStillResumesFromTheEventLoop() {
        // Work this small is often done before the caller looks; the caller must still go on
        // only once the event loop runs again, never inside the call that started it.
        for (int round = 0; round < 200; ++round) {
            bool resumed = false;
            auto task = [](bool &flag) -> QCoro::Task<> {
                co_await runInBackground([] {});
                flag = true;
            };
            QCoro::Task<> running = task(resumed);
            QVERIFY2(!resumed, qPrintable(QString("round %1").arg(round)));
            await(std::move(running));
            QVERIFY(resumed);
        }
    }

    void jobOutcomes_data() {
        QTest::addColumn<int>(
            "ending");  // 0 returns, 1 fails, 2 is cancelled, 3 fails once stopped
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("error");
        QTest::newRow("done") << 0 << int(Job::Outcome::Done) << "";
        QTest::newRow("failed") << 1 << int(Job::Outcome::Failed) << "Exception: broken";
        QTest::newRow("cancelled") << 2 << int(Job::Outcome::Cancelled) << "";
        QTest::newRow("failure after a stop") << 3 << int(Job::Outcome::Cancelled) << "";
    }
    void jobOutcomes() {
        QFETCH(int, ending);
        QFETCH(int, outcome);
        QFETCH(QString, error);
        Job job;
        QSignalSpy finished(&job, &Job::finished);
        auto work = [](int how, Job &owner) -> QCoro::Task<> {
            co_await runInBackground([] {});
            if (how == 1) throw Exception(QStringLiteral("broken"));
            if (how == 2) throw CancelledException();
            if (how == 3) {
                owner.requestStop();
                throw std::runtime_error("the killed child's own words");
            }
        };
        auto running = job.run(work(ending, job));
        QVERIFY(job.isRunning());
        QCOMPARE(Job::runningCount(), 1);
        QCOMPARE(int(await(std::move(running))), outcome);
        QCOMPARE(int(job.outcome()), outcome);
        QCOMPARE(job.error(), error);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(Job::runningCount(), 0);
    }

    // What quitting does: every job stops, its child process is killed together with the
    // child's own child, and its worker ends, within the wait it is given. The child is this
    // program again, which starts one more copy of itself, then both wait.
    void stopAllEndsEveryJobItsChildAndItsWorker() {
        Job waiting;
        Job working;
        auto child = [](std::stop_token stop) -> QCoro::Task<> {
            QStringList role{QStringLiteral("tree"), QStringLiteral("1")};
            co_await runProcess(test::selfProgram(), test::helperRole(role), -1, stop);
        };
        auto worker = [](std::stop_token stop) -> QCoro::Task<> {
            // Named first: GCC 12 destroys a capturing lambda made inside co_await twice.
            auto spin = [stop] {
                for (;;) {
                    throwIfStopped(stop);
                    QThread::msleep(1);
                }
            };
            co_await runLongInBackground(std::move(spin));
        };
        auto first = waiting.run(child(waiting.stopToken()));
        auto second = working.run(worker(working.stopToken()));
        const QString self = QFileInfo(test::selfProgram()).completeBaseName();
        const auto copies = [&self] { return test::liveDescendants().count(self); };
        QVERIFY2(test::waitUntil([&] { return copies() == 2; }),
                 qPrintable(test::liveDescendants().join(' ')));
        QCOMPARE(Job::runningCount(), 2);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(Job::stopAllAndWait(10000));
        qInfo("every job ended %lld ms after the stop", qint64(clock.elapsed()));
        QCOMPARE(Job::runningCount(), 0);
        QCOMPARE(waiting.outcome(), Job::Outcome::Cancelled);
        QCOMPARE(working.outcome(), Job::Outcome::Cancelled);
        // Ended at once; only the system's bookkeeping of their end may take a moment.
        QVERIFY2(test::waitUntil([&] { return copies() == 0; }),
                 qPrintable(test::liveDescendants().join(' ')));
        QVERIFY(longWorkPool().waitForDone(0));
    }
};

VELOMERE_TEST_MAIN(TestAsync)
#include "test_async.moc"
