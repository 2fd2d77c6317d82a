// Background work as seen by a coroutine: results and failures come back, and always from the
// event loop, so that a caller's guard flags hold while the work is out. Long work as a job: its
// one outcome, and a stop that ends every job, its child processes and its workers.
#include <QtTest>

#include <memory>
#include <optional>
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

    // A composite's figures are its children's sums (a total unknown while any child's is),
    // its state its own unless a child holds it with a question, and its stop reaches them.
    // A child is (state, bytes done, bytes total, items done, items total).
    void compositeTotalsAndState_data() {
        QTest::addColumn<QList<QList<qint64>>>("children");
        QTest::addColumn<QList<qint64>>("totals");  // bytes done, total, items done, total
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("current");  // the running child, -1 for none
        QTest::addColumn<QString>("status");
        const qint64 done = qint64(JobState::Done);
        const qint64 running = qint64(JobState::Running);
        const qint64 queued = qint64(JobState::Queued);
        const qint64 asking = qint64(JobState::Asking);
        QTest::newRow("every total known")
            << QList<QList<qint64>>{{done, 10, 10, 1, 1},
                                    {running, 5, 20, 0, 1},
                                    {queued, 0, 30, 0, 1}}
            << QList<qint64>{15, 60, 1, 3} << int(JobState::Running) << 1 << "Copying (2/3) b  25%";
        QTest::newRow("a folder whose totals are not known yet")
            << QList<QList<qint64>>{{done, 10, 10, 1, 1}, {running, 4, -1, 2, -1}}
            << QList<qint64>{14, -1, 3, -1} << int(JobState::Running) << 1 << "Copying (2/2) b  0%";
        QTest::newRow("a folder with its files")
            << QList<QList<qint64>>{{running, 50, 100, 12, 340}} << QList<qint64>{50, 100, 12, 340}
            << int(JobState::Running) << 0 << "Copying a  50% \u00B7 12 of 340 files";
        QTest::newRow("a question holds the parent")
            << QList<QList<qint64>>{{done, 3, 3, 1, 1}, {asking, 0, 5, 0, 1}}
            << QList<qint64>{3, 8, 1, 2} << int(JobState::Asking) << 1
            << "Waiting for your answer about b";
        QTest::newRow("a skipped item counts nothing")
            << QList<QList<qint64>>{{done, 0, 0, 0, 0}, {done, 3, 3, 1, 1}}
            << QList<qint64>{3, 3, 1, 1} << int(JobState::Running) << -1 << "Copying";
    }
    void compositeTotalsAndState() {
        QFETCH(QList<QList<qint64>>, children);
        QFETCH(QList<qint64>, totals);
        QFETCH(int, state);
        QFETCH(int, current);
        QFETCH(QString, status);
        Job batch("Copy");
        batch.setActivity("Copying");
        QSignalSpy changes(&batch, &Job::changed);
        batch.start();
        for (const QList<qint64> &row : children) {
            Job *child = batch.addChild(QString(QChar(char16_t(u'a' + batch.children().size()))));
            child->setProgress({row[1], row[2], row[3], row[4]});
            const auto wanted = JobState(row[0]);
            if (wanted != JobState::Queued) child->start();
            if (wanted == JobState::Asking) child->setAsking(true);
            if (wanted == JobState::Done) child->finish(JobState::Done);
        }
        const JobProgress sum = batch.progress();
        QCOMPARE((QList<qint64>{sum.bytesDone, sum.bytesTotal, sum.itemsDone, sum.itemsTotal}),
                 totals);
        QCOMPARE(int(batch.state()), state);
        QCOMPARE(batch.currentIndex(), current);
        QCOMPARE(batch.statusText(), status);
        QVERIFY(changes.count() > children.size());  // every child's change is the parent's

        // A stop reaches every child; a child that fails once stopped was cancelled.
        batch.requestStop();
        for (Job *child : batch.children()) {
            QVERIFY(child->stopRequested());
            const bool wasEnded = child->hasEnded();
            child->finish(JobState::Failed, "killed");
            if (!wasEnded) QCOMPARE(child->state(), JobState::Cancelled);
        }
        QVERIFY(!batch.hasEnded());  // the parent's own end is its work's
        batch.finish(JobState::Failed, "broken");
        QCOMPARE(batch.state(), JobState::Cancelled);
        QCOMPARE(batch.statusText(), "Cancelled");
        // A final state is final.
        batch.finish(JobState::Done);
        QCOMPARE(batch.state(), JobState::Cancelled);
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
        auto worker = [](std::stop_token stop, QPointer<QThread> *ranOn) -> QCoro::Task<> {
            // Named first: GCC 12 destroys a capturing lambda made inside co_await twice.
            auto spin = [stop, ranOn] {
                *ranOn = QThread::currentThread();
                for (;;) {
                    throwIfStopped(stop);
                    QThread::msleep(1);
                }
            };
            co_await runLongInBackground(std::move(spin));
        };
        auto first = waiting.run(child(waiting.stopToken()));
        QPointer<QThread> workerThread;
        auto second = working.run(worker(working.stopToken(), &workerThread));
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
        // The worker's thread is idle, not made to end: a thread of a MinGW build that ends
        // there can leave the runtime's thread-local key table locked, and the exit hangs.
        QVERIFY(workerThread);
        QVERIFY(workerThread->isRunning());
        QCOMPARE(longWorkPool().activeThreadCount(), 0);
        // Ended at once; only the system's bookkeeping of their end may take a moment.
        QVERIFY2(test::waitUntil([&] { return copies() == 0; }),
                 qPrintable(test::liveDescendants().join(' ')));
        QVERIFY(longWorkPool().waitForDone(0));
    }

    // A job that takes back what it left once stopped (a removal on the phone) holds quitting
    // for its cleanup, up to the hold's own bound; without a hold quitting waits its own
    // bound only.
    void cleanupHoldsTheQuitWait_data() {
        QTest::addColumn<int>("holdMs");  // 0: no hold
        QTest::addColumn<int>("cleanupMs");
        QTest::addColumn<bool>("waited");
        QTest::newRow("no hold") << 0 << 1500 << false;
        QTest::newRow("held for the cleanup") << 60000 << 1500 << true;
        QTest::newRow("cleanup past the hold's bound") << 200 << 3000 << false;
    }
    void cleanupHoldsTheQuitWait() {
        QFETCH(int, holdMs);
        QFETCH(int, cleanupMs);
        QFETCH(bool, waited);
        auto work = [](std::stop_token stop, int holdMs, int cleanupMs,
                       bool *cleaned) -> QCoro::Task<> {
            while (!stop.stop_requested()) co_await delay(5);
            std::optional<CleanupHold> hold;
            if (holdMs > 0) hold.emplace(holdMs);
            co_await delay(cleanupMs);
            *cleaned = true;
        };
        auto cleaned = std::make_unique<bool>(false);
        auto job = std::make_unique<Job>();
        auto running = job->run(work(job->stopToken(), holdMs, cleanupMs, cleaned.get()));
        QCOMPARE(Job::stopAllAndWait(50), waited);
        QCOMPARE(*cleaned, waited);
        // The work that was cut short ends before its objects go.
        QVERIFY(test::waitUntil([&] { return *cleaned; }, 120000));
        QVERIFY(test::waitUntil([] { return CleanupHold::all().isEmpty(); }));
    }
};

VELOMERE_TEST_MAIN(TestAsync)
#include "test_async.moc"
