/*
 * Runs long work through a tree of jobs and keeps what the user sees of it up to date. Setters
 * drop unchanged values, then call `announce`, which emits the signals and repeats the call on the
 * parent, so a change in a step also reaches the jobs above it. Figures and the Asking state of a
 * composite are computed from its children on each read. `run` starts the job, lists it as
 * running, awaits the work and turns its ending into one final state through `finish`. Quitting
 * asks the listed jobs to stop, then turns the event loop until jobs, cleanup holds and pool
 * threads are done or the time is up.
 */
#include "core/job.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/async.h"
#include "core/errors.h"
#include "core/latch.h"
#include "core/models/file_entry.h"
#include "core/platform.h"

namespace velomere {

namespace {

// The running jobs; touched only from the main thread, like every QObject of the app.
QList<Job *> &runningJobs() {
    static QList<Job *> jobs;
    return jobs;
}

// The clock tests set; the monotonic clock while none is set.
std::function<qint64()> &customClock() {
    static std::function<qint64()> clock;
    return clock;
}

qint64 nowMs() {
    // A set clock wins; otherwise the value counts from the first call that gets past this line,
    // so only differences between two readings mean anything.
    if (customClock()) return customClock()();
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

bool isFinal(JobState state) {
    return state == JobState::Done || state == JobState::Failed || state == JobState::Cancelled;
}

QString bytesOf(qint64 done, qint64 total) {
    // An unknown total shows the done amount alone. A done amount beyond its total is capped, so
    // 120 of 100 bytes reads as 100 of 100.
    if (total < 0) return humanBytes(done);
    return QStringLiteral("%1 of %2").arg(humanBytes(std::min(done, total)), humanBytes(total));
}

bool bytesKnown(const JobProgress &progress) {
    return progress.bytesTotal >= 0 || progress.bytesDone > 0;
}

QString percentOf(double fraction) {
    return QString::number(int(std::lround(std::clamp(fraction * 100, 0.0, 100.0)))) +
           QLatin1Char('%');
}

QString durationText(qint64 seconds) {
    // The hours part appears only from one hour up: 3725 seconds give "1:02:05", while 65 seconds
    // give "1:05".
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

const char *actionName(JobAction action) {
    switch (action) {
        case JobAction::Show:
            return "show";
        case JobAction::Retry:
            return "retry";
        case JobAction::Undo:
            return "undo";
        case JobAction::Resume:
            return "resume";
        case JobAction::Discard:
            return "discard";
    }
    return "";
}

}  // namespace

QThreadPool &longWorkPool() {
    // Never destroyed: the end of the process must not wait for a worker that ignores its stop.
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        // At least two threads even on a single core, so one long task does not keep the next from
        // starting.
        created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

double JobProgress::fraction() const {
    // A total of zero is passed over like an unknown one, which also avoids dividing by zero: with
    // 0 bytes in total and 1 of 4 items done the share is 0.25. With neither total above zero the
    // answer is -1.
    if (bytesTotal > 0) return std::clamp(double(bytesDone) / double(bytesTotal), 0.0, 1.0);
    if (itemsTotal > 0) return std::clamp(double(itemsDone) / double(itemsTotal), 0.0, 1.0);
    return -1;
}

// Expects times that do not go backwards. With samples at 0, 1000, 2000 and 3000 ms, one at 4000
// ms drops only the first: the second is then exactly 3000 ms old and becomes the start of the
// window. Two samples are kept however old they are, so rare reports still give a speed.
void RateMeter::add(qint64 atMs, qint64 bytes) {
    if (!m_samples.isEmpty() && bytes < m_samples.last().second) m_samples.clear();
    m_samples.append({atMs, bytes});
    // Keeps one sample older than the window, so that the window is always spanned.
    while (m_samples.size() > 2 && m_samples[1].first <= atMs - kWindowMs) m_samples.removeFirst();
}

double RateMeter::bytesPerSecond() const {
    if (m_samples.size() < 2) return 0;
    const qint64 ms = m_samples.last().first - m_samples.first().first;
    // Too short a span would give a jumpy figure, and two samples at the same millisecond would
    // divide by zero.
    if (ms < 500) return 0;
    return double(m_samples.last().second - m_samples.first().second) * 1000.0 / double(ms);
}

Job::Job(QObject *parent) : QObject(parent) {}

Job::Job(QString title, QObject *parent) : QObject(parent), m_title(std::move(title)) {}

Job::~Job() {
    // Stop callbacks run inside this call, while the members still exist. Children are not visited
    // here: QObject deletes them afterwards, and each one's own destructor requests its stop.
    m_stop.request_stop();
    // Without this the list would keep a dangling pointer for `stopAll` to call. For a job that is
    // not listed it does nothing.
    runningJobs().removeOne(this);
}

void Job::setClock(std::function<qint64()> clock) {
    customClock() = std::move(clock);
}

void Job::requestStop() {
    m_stop.request_stop();
    // Each child has a stop source of its own, so the parent's token alone would not reach the
    // work of a child.
    for (Job *child : std::as_const(m_children)) child->requestStop();
}

void Job::setTitle(const QString &title) {
    if (title == m_title) return;
    m_title = title;
    announce(false);
}

void Job::setActivity(const QString &activity) {
    if (activity == m_activity) return;
    m_activity = activity;
    announce(false);
}

// The children's figures are themselves sums, so this covers the whole tree. Children at 10 of 100
// bytes and 5 of an unknown total give 15 bytes done and a total of -1.
JobProgress Job::progress() const {
    if (m_children.isEmpty()) return m_progress;
    JobProgress sum = m_progress;
    // The job's own unknown total counts as zero here; left at -1 it would make the sum one too
    // small. Only a child's unknown total makes the sum unknown.
    if (sum.bytesTotal < 0) sum.bytesTotal = 0;
    if (sum.itemsTotal < 0) sum.itemsTotal = 0;
    bool bytesUnknown = false;
    bool itemsUnknown = false;
    for (const Job *child : m_children) {
        const JobProgress part = child->progress();
        sum.bytesDone += std::max<qint64>(part.bytesDone, 0);
        sum.itemsDone += std::max<qint64>(part.itemsDone, 0);
        if (part.bytesTotal < 0)
            bytesUnknown = true;
        else
            sum.bytesTotal += part.bytesTotal;
        if (part.itemsTotal < 0)
            itemsUnknown = true;
        else
            sum.itemsTotal += part.itemsTotal;
    }
    if (bytesUnknown) sum.bytesTotal = -1;
    if (itemsUnknown) sum.itemsTotal = -1;
    return sum;
}

void Job::setProgress(const JobProgress &progress) {
    if (progress == m_progress) return;
    m_progress = progress;
    announce(true);
}

double Job::bytesPerSecond() const {
    return m_rate.bytesPerSecond();
}

qint64 Job::secondsLeft() const {
    const double speed = bytesPerSecond();
    const JobProgress now = progress();
    // Also keeps a speed of zero out of the division below.
    if (speed <= 0 || now.bytesTotal < 0) return -1;
    // Rounded up, so 10 bytes left at 4 bytes per second are 3 seconds. Work that has passed its
    // total has 0 seconds left, not a negative number, which would mean unknown.
    return qint64(std::ceil(double(std::max<qint64>(now.bytesTotal - now.bytesDone, 0)) / speed));
}

void Job::announce(bool figures) {
    if (figures) {
        // Sampled before the signals go out, so a slot that reads the speed gets one that includes
        // these figures. A composite samples the sum of its children, which gives it a speed of
        // its own.
        if (isRunning()) m_rate.add(nowMs(), progress().bytesDone);
        Q_EMIT progressChanged();
    }
    Q_EMIT changed();
    if (m_parentJob) m_parentJob->childChanged(figures);
}

void Job::childChanged(bool figures) {
    announce(figures);
}

JobState Job::state() const {
    // Only a job whose own state is Running takes over a child's question; a queued or ended one
    // keeps its own state. As the child's state is computed the same way, a question several
    // levels down shows at the top.
    if (m_state == JobState::Running)
        for (const Job *child : m_children)
            if (child->state() == JobState::Asking) return JobState::Asking;
    return m_state;
}

bool Job::isRunning() const {
    const JobState now = state();
    return now == JobState::Running || now == JobState::Asking;
}

bool Job::hasEnded() const {
    // The stored state is enough: children can only turn Running into Asking, never a final state
    // into another.
    return isFinal(m_state);
}

void Job::setCancellable(bool cancellable) {
    if (cancellable == m_cancellable) return;
    m_cancellable = cancellable;
    announce(false);
}

void Job::setResult(const QString &text, bool warning, const QString &detail) {
    if (text == m_result && warning == m_warning && detail == m_resultDetail) return;
    m_result = text;
    m_warning = warning;
    m_resultDetail = detail;
    announce(false);
}

void Job::setActions(QList<JobAction> actions) {
    if (actions == m_actions) return;
    m_actions = std::move(actions);
    announce(false);
}

QStringList Job::actionNames() const {
    QStringList names;
    for (const JobAction action : m_actions) names.append(QString::fromLatin1(actionName(action)));
    return names;
}

void Job::act(const QString &action) {
    for (const JobAction offered : std::as_const(m_actions))
        if (action == QLatin1String(actionName(offered))) {
            // Leaves right after the signal, because a slot may replace the list of actions that
            // this loop walks. A name that is not offered now emits nothing.
            Q_EMIT actionRequested(offered);
            return;
        }
}

Job *Job::addChild(const QString &title) {
    auto *child = new Job(title, this);
    child->m_parentJob = this;
    // A step added after the stop was requested must not run as if nothing had happened, so it
    // begins life already stopped.
    if (stopRequested()) child->requestStop();
    m_children.append(child);
    // Counts as a change of figures, since the new child's byte total is still unknown and makes
    // the parent's unknown too.
    announce(true);
    return child;
}

Job *Job::currentChild() const {
    const int index = currentIndex();
    return index >= 0 ? m_children[index] : nullptr;
}

int Job::currentIndex() const {
    for (int i = 0; i < m_children.size(); ++i)
        if (m_children[i]->isRunning()) return i;
    return -1;
}

void Job::start() {
    // Makes a second call harmless, and keeps an ended job from running again.
    if (m_state != JobState::Queued) return;
    m_state = JobState::Running;
    // The meter is emptied after the state is set and before the announcement, which samples
    // running jobs only; its sample becomes the baseline of the new measure.
    m_rate.reset();
    announce(true);
}

void Job::setAsking(bool asking) {
    if (!isRunning()) return;
    const JobState next = asking ? JobState::Asking : JobState::Running;
    // Compares with the stored state, not the computed one: a parent held only by a child's
    // question is still Running in itself, so letting it go on changes nothing.
    if (next == m_state) return;
    m_state = next;
    announce(false);
}

void Job::finish(JobState state, const QString &error) {
    if (hasEnded() || !isFinal(state)) return;
    // Only a failure is turned into a cancellation here; Done stays Done even after a stop
    // request.
    if (state == JobState::Failed && stopRequested()) state = JobState::Cancelled;
    m_state = state;
    m_error = state == JobState::Failed ? error : QString();
    // The final state and the error are in place before any signal, and `changed` comes before
    // `finished`.
    announce(false);
    Q_EMIT finished();
}

double Job::reached() const {
    const JobState now = state();
    if (now == JobState::Done) return 1;
    if ((now != JobState::Failed && now != JobState::Cancelled) || m_children.isEmpty())
        return std::max(fraction(), 0.0);
    // Counts whole children only. With totals of 100, 100 and 200 bytes, the first two done and
    // the third failed at 150, the answer is 200 / 400 = 0.5, where `fraction` would say 0.875. If
    // any child's byte total is unknown, the count of children decides instead: 2 of 3.
    JobProgress landed;
    landed.bytesTotal = 0;
    landed.itemsTotal = qint64(m_children.size());
    bool bytesKnown = true;
    for (const Job *child : m_children) {
        const JobProgress part = child->progress();
        if (part.bytesTotal < 0)
            bytesKnown = false;
        else
            landed.bytesTotal += part.bytesTotal;
        if (child->state() != JobState::Done) continue;
        landed.bytesDone += std::max<qint64>(part.bytesTotal, 0);
        ++landed.itemsDone;
    }
    if (!bytesKnown) landed.bytesTotal = -1;
    return std::max(landed.fraction(), 0.0);
}

QString Job::statusText() const {
    switch (state()) {
        case JobState::Queued:
            return QStringLiteral("Waiting");
        case JobState::Failed:
            return QStringLiteral("Failed: ") + m_error;
        case JobState::Cancelled:
            return QStringLiteral("Cancelled");
        case JobState::Done:
            return m_result.isEmpty() ? QStringLiteral("Done") : m_result;
        case JobState::Asking: {
            const Job *asking = nullptr;
            // Stays null when the question is the job's own. If several children ask, the last one
            // in the list is named.
            for (const Job *child : m_children)
                if (child->isAsking()) asking = child;
            return asking ? QStringLiteral("Waiting for your answer about ") + asking->title()
                          : QStringLiteral("Waiting for your answer");
        }
        case JobState::Running:
            break;
    }
    if (m_children.isEmpty()) {
        // Work whose total is not known (a scan) tells no share.
        const double share = fraction();
        return share < 0 ? activity() : activity() + QStringLiteral("  ") + percentOf(share);
    }
    const int index = currentIndex();
    const Job *item = index >= 0 ? m_children[index] : nullptr;
    // Between two steps no child runs, so there is no title or share to show.
    if (!item) return activity();
    const QString position = m_children.size() >= 2
                                 ? QStringLiteral(" (%1/%2)").arg(index + 1).arg(m_children.size())
                                 : QString();
    const JobProgress itemProgress = item->progress();
    const double share = itemProgress.fraction();
    // A single file needs no count, since the percentage already tells all of it.
    const QString files = itemProgress.itemsTotal >= 0 && itemProgress.itemsTotal != 1
                              ? QStringLiteral(" \u00B7 %1 of %2 files")
                                    .arg(std::max<qint64>(itemProgress.itemsDone, 0))
                                    .arg(itemProgress.itemsTotal)
                              : QString();
    return activity() + position + QLatin1Char(' ') + item->title() + QStringLiteral("  ") +
           percentOf(share < 0 ? 0 : share) + files;
}

QString Job::figuresText() const {
    if (!isRunning()) return {};
    const JobProgress all = progress();
    QStringList parts;
    if (m_children.size() >= 2) {
        const Job *item = currentChild();
        // The running child is null between steps; the line then shows the sums alone.
        if (item && bytesKnown(item->progress()))
            parts.append(QStringLiteral("This item ") +
                         bytesOf(item->progress().bytesDone, item->progress().bytesTotal));
        parts.append(QStringLiteral("All ") + bytesOf(all.bytesDone, all.bytesTotal));
    } else if (bytesKnown(all)) {
        parts.append(bytesOf(all.bytesDone, all.bytesTotal));
    }
    const double speed = bytesPerSecond();
    if (speed > 0) {
        parts.append(humanBytes(qint64(speed)) + QStringLiteral("/s"));
        const qint64 left = secondsLeft();
        if (left >= 0) parts.append(durationText(left) + QStringLiteral(" left"));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QCoro::Task<Job::Outcome> Job::run(QCoro::Task<> work) {
    // The job may be destroyed while the work is awaited. The guarded pointer tells so afterwards,
    // and the token shares ownership of the stop state, so it can still be asked once the job is
    // gone.
    QPointer<Job> self(this);
    const std::stop_token stop = m_stop.get_token();
    start();
    runningJobs().append(this);
    Outcome outcome = Outcome::Done;
    QString error;
    try {
        co_await std::move(work);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Asked before the exception is looked at, so the error of a killed child process does not
        // turn a stop into a failure.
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
    // From here on members are used, so a destroyed job must leave now; its destructor has already
    // taken it off the list.
    if (!self) co_return outcome;
    // Taken off before `finish`, so slots of its signals no longer find this job in
    // `runningCount`.
    runningJobs().removeOne(this);
    // A leaf that completed its work in spite of the stop stays Done; only a composite may have
    // skipped steps.
    if (outcome == Outcome::Done && stop.stop_requested() && !m_children.isEmpty()) {
        // A composite that was stopped between its steps ended by the stop, not by finishing.
        outcome = Outcome::Cancelled;
    }
    finish(outcome, error);
    co_return outcome;
}

int Job::runningCount() {
    // Counts the jobs inside `run`. Steps driven by hand with `start` and `finish` are not listed
    // and get their stop through their parent.
    return int(runningJobs().size());
}

void Job::stopAll() {
    // A stop callback may end a job at once; work on a copy.
    const QList<Job *> jobs = runningJobs();
    for (Job *job : jobs) job->requestStop();
}

bool Job::stopAllAndWait(int timeoutMs) {
    stopAll();
    const QDeadlineTimer least(timeoutMs);
    // Asked again at every turn: a cleanup starts once its job has seen the stop.
    const auto deadline = [&least] {
        // Worked out anew on each turn. With a timeout of 800 ms and a hold of 3000 ms taken 100
        // ms into the wait, the limit moves to 3100 ms, and falls back to 800 ms once the hold is
        // let go.
        QDeadlineTimer latest = least;
        for (const CleanupHold *hold : CleanupHold::all())
            if (latest < hold->deadline()) latest = hold->deadline();
        return latest;
    };
    // The long work's threads must have finished their tasks, but they are not made to end
    // (QThreadPool::waitForDone would end them): a thread of a MinGW build that ends after it
    // ran thread-local cleanup can leave the C++ runtime's key table locked, and the process
    // then never returns from its exit. Idle threads simply go with the process.
    const auto busy = [] {
        return runningCount() > 0 || !CleanupHold::all().isEmpty() ||
               longWorkPool().activeThreadCount() > 0;
    };
    while (busy() && !deadline().hasExpired()) {
        // The jobs end through events on this thread, so a plain sleep would block the very
        // endings it waits for. The timer wakes the loop every 10 ms to look at the conditions
        // again.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Checked afresh, so work that ended just as the time ran out still counts as ended.
    return !busy();
}

namespace {

// Touched only from the main thread, like the running jobs.
QList<const CleanupHold *> &cleanupHolds() {
    static QList<const CleanupHold *> holds;
    return holds;
}

}  // namespace

CleanupHold::CleanupHold(int boundMs) : m_deadline(boundMs) {
    // Appending keeps the list oldest first. The bound runs from construction, not from the moment
    // quitting begins.
    cleanupHolds().append(this);
}

CleanupHold::~CleanupHold() {
    cleanupHolds().removeOne(this);
}

const QList<const CleanupHold *> &CleanupHold::all() {
    return cleanupHolds();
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

QCoro::Task<bool> nextReportDue(QPointer<Latch> ended, int ms) {
    if (!ended || ended->isOpen()) co_return true;
    // Joins the two signals into one wait: the timer or `ended` opens it, and a second opening
    // does nothing. Latch and timer live in this coroutine, so their connections go with them.
    Latch due;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &due, &Latch::open);
    QObject::connect(ended.data(), &Latch::opened, &due, &Latch::open);
    timer.start(ms);
    co_await due.wait();
    // If `ended` was destroyed during the wait, nothing opened `due` early; the timer did, and the
    // null pointer then answers true.
    co_return !ended || ended->isOpen();
}

namespace {

// Keeps the original exception for `runRaising`, because `run` reduces it to a state and a text.
// It is thrown again so that `run` still sees the failure.
QCoro::Task<> keepingFailure(QCoro::Task<> work, std::exception_ptr *failure) {
    try {
        co_await std::move(work);
    } catch (...) {
        *failure = std::current_exception();
        throw;
    }
}

}  // namespace

QCoro::Task<> runRaising(Job *job, QCoro::Task<> work) {
    std::exception_ptr failure;
    auto running = job->run(keepingFailure(std::move(work), &failure));
    const JobState outcome = co_await running;
    // Comes first because a stopped job may also have left a failure behind, such as an aborted
    // request, and callers are to see the cancellation.
    if (outcome == JobState::Cancelled) throw CancelledException();
    if (failure) std::rethrow_exception(failure);
}

QString groupedNumber(qint64 number) {
    // A fixed locale keeps the grouping the same whatever the system's settings are.
    QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(number);
}

}  // namespace velomere
