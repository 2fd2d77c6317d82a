// The session's list of long work: what it lists and in which state, the job the bar follows,
// and what Cancel, Drop, the result's actions and clearing do to it.
#include <QtTest>

#include "core/async.h"
#include "core/job.h"
#include "features/common/job_tracker.h"
#include "features/common/thumbnail_batches.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::waitUntil;

namespace {

// Work that runs until its job is stopped.
QCoro::Task<> untilStopped(std::stop_token stop) {
    for (;;) {
        co_await delay(5);
        throwIfStopped(stop);
    }
}

QVariant role(const JobTracker &tracker, int row, JobTracker::Role which) {
    return tracker.data(tracker.index(row), which);
}

}  // namespace

class TestJobTracker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // How far the bar stands: a batch of three 100-byte items whose children ended as the
    // row says ("d" done, "f" failed, "c" cancelled, "r" running, "q" queued) with the bytes
    // their copies reported, the batch ending as `ended`.
    void reachedStopsWhereTheWorkStopped_data() {
        QTest::addColumn<QString>("children");
        QTest::addColumn<QList<int>>("bytes");
        QTest::addColumn<JobState>("ended");
        QTest::addColumn<double>("reached");
        QTest::newRow("done is whole")
            << "ddd" << QList<int>{100, 100, 100} << JobState::Done << 1.0;
        QTest::newRow("failed after one: a read-ahead does not count")
            << "dfq" << QList<int>{100, 100, 0} << JobState::Failed << 1.0 / 3;
        QTest::newRow("failed at once")
            << "fqq" << QList<int>{100, 0, 0} << JobState::Failed << 0.0;
        QTest::newRow("cancelled after two")
            << "ddc" << QList<int>{100, 100, 60} << JobState::Cancelled << 2.0 / 3;
        QTest::newRow("running: its figures")
            << "dr" << QList<int>{100, 50, 0} << JobState::Running << 0.75;
    }
    void reachedStopsWhereTheWorkStopped() {
        QFETCH(QString, children);
        QFETCH(QList<int>, bytes);
        QFETCH(JobState, ended);
        QFETCH(double, reached);
        Job batch("Copy 3 items to DCIM");
        batch.start();
        for (int i = 0; i < children.size(); ++i) {
            Job *child = batch.addChild(QString("item %1").arg(i));
            child->setProgress({bytes.value(i), 100, 0, 1});
            if (children[i] == 'q') continue;
            child->start();
            if (children[i] == 'd') child->finish(JobState::Done);
            if (children[i] == 'f') child->finish(JobState::Failed, "AdbException: x");
            if (children[i] == 'c') child->finish(JobState::Cancelled);
        }
        if (ended != JobState::Running) batch.finish(ended, "AdbException: x");
        QVERIFY2(qAbs(batch.reached() - reached) < 1e-9,
                 qPrintable(QString::number(batch.reached())));
    }

    void listsQueuedRunningAndEndedJobs() {
        JobTracker tracker;
        auto *ended = new Job("Copy 1 item to Pictures");
        auto *running = new Job("Copy 3 items to DCIM");
        auto *waiting = new Job("Move 1 item to Scans");
        auto *hidden = new Job("thumbnails");
        tracker.add(ended);
        ended->start();
        ended->setResult("Copied 1 file (11 B) to me/Pictures");
        ended->setActions({JobAction::Show});
        ended->finish(JobState::Done);
        tracker.add(running);
        auto work = running->run(untilStopped(running->stopToken()));
        tracker.add(waiting);
        tracker.add(hidden, false);  // tracked, never listed

        QCOMPARE(tracker.count(), 3);
        QCOMPARE(hidden->parent(), &tracker);
        QCOMPARE(tracker.queuedCount(), 1);
        QCOMPARE(tracker.activeCount(), 2);
        const QList<JobTracker::State> states{
            role(tracker, 0, JobTracker::StateRole).value<JobTracker::State>(),
            role(tracker, 1, JobTracker::StateRole).value<JobTracker::State>(),
            role(tracker, 2, JobTracker::StateRole).value<JobTracker::State>()};
        QCOMPARE(states, (QList<JobTracker::State>{JobTracker::Done, JobTracker::Running,
                                                   JobTracker::Queued}));
        QCOMPARE(role(tracker, 0, JobTracker::StatusRole).toString(),
                 "Copied 1 file (11 B) to me/Pictures");
        QCOMPARE(role(tracker, 0, JobTracker::ActionsRole).toStringList(), QStringList{"show"});
        QCOMPARE(role(tracker, 0, JobTracker::CancellableRole).toBool(), false);
        QCOMPARE(role(tracker, 1, JobTracker::CancellableRole).toBool(), true);
        QCOMPARE(role(tracker, 1, JobTracker::DroppableRole).toBool(), false);
        QCOMPARE(role(tracker, 2, JobTracker::DroppableRole).toBool(), true);
        QCOMPARE(role(tracker, 2, JobTracker::StatusRole).toString(), "Waiting");
        // The bar follows the running job.
        QCOMPARE(tracker.current(), running);
        QCOMPARE(tracker.currentView()->title(), "Copy 3 items to DCIM");

        // The result's actions reach the producer, only those it offered.
        QSignalSpy asked(ended, &Job::actionRequested);
        tracker.act(0, "retry");
        tracker.act(0, "show");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked[0][0].value<JobAction>(), JobAction::Show);

        // Drop takes the queued job out; it never runs.
        QPointer<Job> dropped(waiting);
        tracker.drop(2);
        QCOMPARE(tracker.count(), 2);
        QCOMPARE(tracker.queuedCount(), 0);
        QVERIFY(waitUntil([&] { return dropped.isNull(); }));
        tracker.drop(1);  // a running job is not dropped
        QCOMPARE(tracker.count(), 2);

        // Cancel stops the running one, which stays listed as cancelled.
        tracker.cancel(1);
        QCOMPARE(test::await(std::move(work)), JobState::Cancelled);
        QCOMPARE(role(tracker, 1, JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Cancelled);
        QCOMPARE(tracker.activeCount(), 0);
        // With nothing running, the bar shows the job added last.
        QCOMPARE(tracker.current(), running);
        QVERIFY(tracker.currentView()->hasEnded());

        tracker.clearEnded();
        QCOMPARE(tracker.count(), 0);
        QVERIFY(!tracker.currentView()->isPresent());
    }

    // Cancel on a queued job ends it at once as cancelled and keeps it in the list.
    void cancelEndsAQueuedJob() {
        JobTracker tracker;
        auto *waiting = new Job("Copy 1 item to Pictures");
        tracker.add(waiting);
        QSignalSpy finished(waiting, &Job::finished);
        tracker.cancel(0);
        QCOMPARE(waiting->state(), JobState::Cancelled);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(tracker.count(), 1);
        tracker.drop(0);  // no longer queued: it stays
        QCOMPARE(tracker.count(), 1);
        // A job that goes away leaves the list.
        delete waiting;
        QCOMPARE(tracker.count(), 0);
        QVERIFY(!tracker.currentView()->isPresent());
    }

    // The thumbnail fetches of one folder in view share one job, tracked but never listed;
    // it ends with its last fetch, and a later fetch there starts a batch of its own. The
    // pane leaving the folder stops its batch, not the batch of the folder it shows.
    void thumbnailFetchesAreUnlistedBatchJobs() {
        JobTracker tracker;
        std::pair<QString, QString> shown{"adb:phone", "/sdcard/DCIM/"};
        ThumbnailBatches batches(&tracker, [&shown] { return shown; });
        auto first = batches.join("adb:phone", "/sdcard/DCIM/");
        auto second = batches.join("adb:phone", "/sdcard/DCIM/");
        QCOMPARE(batches.runningCount(), 1);
        QCOMPARE(Job::runningCount(), 1);
        QCOMPARE(tracker.count(), 0);
        first.reset();
        QCoreApplication::processEvents();
        QCOMPARE(batches.runningCount(), 1);
        second.reset();
        QVERIFY(waitUntil([] { return Job::runningCount() == 0; }));
        QCOMPARE(batches.runningCount(), 0);

        auto again = batches.join("adb:phone", "/sdcard/DCIM/");
        auto elsewhere = batches.join("adb:phone", "/sdcard/Music/");
        QCOMPARE(batches.runningCount(), 2);
        batches.shownChanged();
        QVERIFY(elsewhere->stop().stop_requested());
        QVERIFY(!again->stop().stop_requested());
        QVERIFY(waitUntil([&] { return batches.runningCount() == 1; }));
        shown.second = "/sdcard/Pictures/";
        batches.shownChanged();
        QVERIFY(again->stop().stop_requested());
        QVERIFY(waitUntil([] { return Job::runningCount() == 0; }));
        QCOMPARE(tracker.count(), 0);
    }
};

VELOMERE_TEST_MAIN(TestJobTracker)
#include "test_job_tracker.moc"
