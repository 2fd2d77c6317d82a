#include "core/job.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include "core/async.h"
#include "core/errors.h"
#include "core/platform.h"

namespace velomere {

namespace {

// The running jobs; touched only from the main thread, like every QObject of the app.
QList<Job *> &runningJobs() {
    static QList<Job *> jobs;
    return jobs;
}

}  // namespace

QThreadPool &longWorkPool() {
    // Never destroyed: the end of the process must not wait for a worker that ignores its stop.
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

double JobProgress::fraction() const {
    if (bytesTotal > 0) return std::clamp(double(bytesDone) / double(bytesTotal), 0.0, 1.0);
    if (itemsTotal > 0) return std::clamp(double(itemsDone) / double(itemsTotal), 0.0, 1.0);
    return -1;
}

Job::Job(QObject *parent) : QObject(parent) {}

Job::~Job() {
    m_stop.request_stop();
    runningJobs().removeOne(this);
}

void Job::requestStop() {
    m_stop.request_stop();
}

void Job::setProgress(const JobProgress &progress) {
    if (progress == m_progress) return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

QCoro::Task<Job::Outcome> Job::run(QCoro::Task<> work) {
    QPointer<Job> self(this);
    const std::stop_token stop = m_stop.get_token();
    m_started = true;
    runningJobs().append(this);
    Outcome outcome = Outcome::Done;
    QString error;
    try {
        co_await std::move(work);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (stop.stop_requested()) {
            outcome = Outcome::Cancelled;
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const CancelledException &) {
                outcome = Outcome::Cancelled;
            } catch (...) {
                outcome = Outcome::Failed;
                error = errorText(failure);
            }
        }
    }
    if (!self) co_return outcome;
    runningJobs().removeOne(this);
    m_outcome = outcome;
    m_error = error;
    Q_EMIT finished();
    co_return outcome;
}

int Job::runningCount() {
    return int(runningJobs().size());
}

void Job::stopAll() {
    // A stop callback may end a job at once; work on a copy.
    const QList<Job *> jobs = runningJobs();
    for (Job *job : jobs) job->requestStop();
}

bool Job::stopAllAndWait(int timeoutMs) {
    stopAll();
    const QDeadlineTimer deadline(timeoutMs);
    while (runningCount() > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const bool jobsEnded = runningCount() == 0;
    const int left = int(std::max<qint64>(deadline.remainingTime(), 0));
    return longWorkPool().waitForDone(left) && jobsEnded;
}

int Job::runUntilQuit(int waitMs) {
    platform::onInterrupt([] { QCoreApplication::quit(); });
    const int code = QCoreApplication::exec();
    // Once more while the jobs end would cut short the event loops of the wait.
    platform::onInterrupt([] {});
    // Every job is stopped (its adb children killed, its requests aborted, its scan threads
    // told to end, what it left half-written removed) and waited for a bounded time only.
    stopAllAndWait(waitMs);
    return code;
}

void throwIfStopped(const std::stop_token &stop) {
    if (stop.stop_requested()) throw CancelledException();
}

}  // namespace velomere
