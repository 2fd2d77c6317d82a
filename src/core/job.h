// Long work (copies, scans, hashing, archives) is a Job: everything a user sees of it (a title,
// bytes and items done of their totals, the speed and the time left, its state, what it ended
// with and what can be done about that), a stop request that its loops and child processes
// honour, and one outcome: done, failed with its error, or cancelled. Work made of steps (the
// items of a batch, the files of a folder) is a composite: each step is a child job, and the
// parent's figures are the sums of its children's. Every running job of the process is known
// here, so that quitting stops all of them and waits a bounded time for them to end.
#pragma once

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>
#include <utility>

#include "core/errors.h"

namespace velomere {

// How far a job has come. A total below zero is not known (yet).
struct JobProgress {
    qint64 bytesDone = 0;
    qint64 bytesTotal = -1;
    qint64 itemsDone = 0;
    qint64 itemsTotal = -1;

    // The share done, 0..1, by bytes where their total is known, else by items; negative when
    // neither total is known.
    double fraction() const;
    bool operator==(const JobProgress &) const = default;
};

// Where a job stands. Queued: asked for, waiting its turn. Asking: running, but held by a
// question to the user (a name the destination holds). The last three are final.
enum class JobState { Queued, Running, Asking, Done, Failed, Cancelled };

// What the user can do about a job's result; the UI offers these as buttons and the job's
// producer carries them out (Job::actionRequested).
// Resume goes on with a stopped copy from what it kept; Discard drops what it kept.
enum class JobAction { Show, Retry, Undo, Resume, Discard };

// Speed over the last few seconds of running work, from (time, bytes so far) samples.
class RateMeter {
public:
    static constexpr qint64 kWindowMs = 3000;
    void reset() { m_samples.clear(); }
    // Bytes going backwards (a retried item) start the measure over.
    void add(qint64 atMs, qint64 bytes);
    // Bytes per second over the window; 0 until samples span at least half a second.
    double bytesPerSecond() const;

private:
    QList<std::pair<qint64, qint64>> m_samples;
};

class Job : public QObject {
    Q_OBJECT

public:
    // The older name of the state: how `run` answers.
    using Outcome = JobState;

    explicit Job(QObject *parent = nullptr);
    explicit Job(QString title, QObject *parent = nullptr);
    // Going away stops the work it still runs (a page that closes stops its job).
    ~Job() override;

    // Handed to the work and everything it starts; checked by loops, and a stop callback on it
    // kills child processes and aborts requests. A parent's stop reaches its children.
    std::stop_token stopToken() const { return m_stop.get_token(); }
    void requestStop();
    bool stopRequested() const { return m_stop.stop_requested(); }

    // What the job is ("Copy 3 items to Pictures"), and what it does while it runs
    // ("Copying"; the title when not set), which leads its running status line.
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    QString activity() const { return m_activity.isEmpty() ? m_title : m_activity; }
    void setActivity(const QString &activity);

    // A composite's figures are the sums of its children's (a total stays unknown while any
    // child's is), plus what it reported itself; a leaf's are what it reported.
    JobProgress progress() const;
    void setProgress(const JobProgress &progress);
    // Bytes per second over the last few seconds (RateMeter), 0 while not known; a child's
    // figures count towards its parent's speed.
    double bytesPerSecond() const;
    // Seconds left at that speed; negative while the speed or the byte total is not known.
    qint64 secondsLeft() const;
    double fraction() const { return progress().fraction(); }
    // How far the work stands, for a bar: all of it once done; for a composite that failed or
    // was cancelled, the share of its children that ended well (what a stopped step moved was
    // taken back, and a copy measured by what its tool read can have read everything before
    // it failed); otherwise its fraction, 0 while unknown.
    double reached() const;

    // A composite's state: its own, except that a child's question holds the parent too.
    JobState state() const;
    Outcome outcome() const { return state(); }
    bool isQueued() const { return state() == JobState::Queued; }
    // Running, or held by a question.
    bool isRunning() const;
    bool isAsking() const { return state() == JobState::Asking; }
    bool hasEnded() const;
    bool isFailed() const { return state() == JobState::Failed; }
    bool isCancelled() const { return state() == JobState::Cancelled; }
    // The failure's text form when the state is Failed.
    const QString &error() const { return m_error; }

    // Whether the user may stop it (KJob's Killable); true unless the producer says otherwise.
    bool isCancellable() const { return m_cancellable && !hasEnded(); }
    void setCancellable(bool cancellable);

    // What it ended with in the user's words ("Copied 2,000 files (30.4 MB) to sdcard/Scans"),
    // whether that result needs a look (a size mismatch), and what can be done about it.
    // `detail` is what the result's text only notes ("contents not checked"), in full: why.
    const QString &result() const { return m_result; }
    bool isWarning() const { return m_warning; }
    const QString &resultDetail() const { return m_resultDetail; }
    void setResult(const QString &text, bool warning = false, const QString &detail = {});
    const QList<JobAction> &actions() const { return m_actions; }
    void setActions(QList<JobAction> actions);
    QStringList actionNames() const;
    // Asks the producer to carry out one of the offered actions ("show", "retry", "undo").
    void act(const QString &action);

    // One line of where it stands: "Waiting", "Copying (2/5) photo.jpg  40%" (a child that
    // holds several files adds "· 12 of 340 files"), the result, "Cancelled", "Failed: …".
    QString statusText() const;
    // Its figures while it runs: "12.0 MB of 30.0 MB · 4.1 MB/s · 0:05 left"; a composite of
    // several children shows the running child's bytes first ("This item … · All …").
    QString figuresText() const;

    // Steps: a child is owned by its parent, reports through it and starts Queued.
    Job *addChild(const QString &title);
    const QList<Job *> &children() const { return m_children; }
    Job *parentJob() const { return m_parentJob; }
    // The child that runs or asks now, and its 0-based position; null and -1 when none does.
    Job *currentChild() const;
    int currentIndex() const;

    // Drives a step by hand (a child, or a queued job dropped before it ran): start moves a
    // queued job to Running; ask holds a running one with a question, or lets it go on;
    // finish ends it once (a later call is ignored). Once a stop was requested, a failure
    // counts as Cancelled.
    void start();
    void setAsking(bool asking);
    void finish(JobState state, const QString &error = {});

    // Runs `work` as this job's body and answers how it ended; never throws. Once a stop was
    // requested, any failure counts as Cancelled: a killed child or an aborted request fails
    // in its own words, which are not the reason it ended.
    QCoro::Task<Outcome> run(QCoro::Task<> work);

    // The jobs of this process that are running now.
    static int runningCount();
    // Requests a stop of every running job.
    static void stopAll();
    // Stops every job, then lets the event loop run until all of them have ended, every
    // cleanup hold is let go and the long-work pool is idle, for at most `timeoutMs` or the
    // latest bound of a hold, whichever is later. For quitting: answers whether all ended.
    static bool stopAllAndWait(int timeoutMs);

    // How long quitting waits for the stopped jobs to end, so that the process ends within a
    // second of being told to; a cleanup under way (CleanupHold) may extend it to its own
    // bound.
    static constexpr int kQuitWaitMs = 800;
    // Runs the application's event loop until it quits, then stops every job and waits for
    // them for at most `waitMs` (stopAllAndWait). Being told to end from outside (Ctrl+C, a
    // terminate or hang-up signal, a console closed or a session ending: platform::onInterrupt)
    // quits the event loop as the window's Quit does. Answers the event loop's exit code.
    static int runUntilQuit(int waitMs = kQuitWaitMs);

    // The clock the speed is measured by, in milliseconds; tests set their own (an empty one
    // brings back the monotonic clock).
    static void setClock(std::function<qint64()> clock);

Q_SIGNALS:
    // Anything shown changed: figures, state, title, result or actions (its own or a child's).
    void changed();
    // Kept for the work's own progress readers.
    void progressChanged();
    void finished();
    void actionRequested(velomere::JobAction action);

private:
    void announce(bool figures);
    void childChanged(bool figures);

    std::stop_source m_stop;
    QString m_title;
    QString m_activity;
    JobProgress m_progress;
    JobState m_state = JobState::Queued;
    QString m_error;
    QString m_result;
    QString m_resultDetail;
    bool m_warning = false;
    bool m_cancellable = true;
    QList<JobAction> m_actions;
    QList<Job *> m_children;
    QPointer<Job> m_parentJob;
    RateMeter m_rate;
};

// Held by work that takes back what a stopped job left (a travelling copy on the phone): while
// it is held, quitting waits for it beyond Job::kQuitWaitMs, but never past `boundMs` from the
// moment it was taken, which is the longest the cleanup itself may take.
class CleanupHold {
public:
    explicit CleanupHold(int boundMs);
    ~CleanupHold();
    CleanupHold(const CleanupHold &) = delete;
    CleanupHold &operator=(const CleanupHold &) = delete;

    QDeadlineTimer deadline() const { return m_deadline; }
    // The holds taken now, oldest first.
    static const QList<const CleanupHold *> &all();

private:
    QDeadlineTimer m_deadline;
};

class Latch;

// How often running work reports its figures: often enough for a live bar, rarely enough that
// the reports cost nothing beside the bytes. Every copy that is measured from outside (an adb
// child, a companion body) reports at this pace, through nextReportDue.
constexpr int kReportEveryMs = 200;

// Waits until the next report is due, `ms` from now, or until `ended` opens, whichever comes
// first; answers whether the work ended (a latch that is gone counts as ended).
QCoro::Task<bool> nextReportDue(QPointer<Latch> ended, int ms = kReportEveryMs);

// Runs `work` as `job` (Job::run), then raises what ended it: the work's own failure, or
// CancelledException once it was stopped; for callers that report a failure in their own words.
QCoro::Task<> runRaising(Job *job, QCoro::Task<> work);

// A number the way the user reads it: "2,000".
QString groupedNumber(qint64 number);

}  // namespace velomere
