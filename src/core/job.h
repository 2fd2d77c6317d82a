// Long work (copies, scans, hashing, archives) is a Job: it has progress, a stop request that
// its loops and child processes honour, and one outcome: done, failed with its error, or
// cancelled. Every job of the process is known here, so that quitting stops all of them and
// waits a bounded time for them to end.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <stop_token>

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

class Job : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Running, Done, Failed, Cancelled };

    explicit Job(QObject *parent = nullptr);
    // Going away stops the work it still runs (a page that closes stops its job).
    ~Job() override;

    // Handed to the work and everything it starts; checked by loops, and a stop callback on it
    // kills child processes and aborts requests.
    std::stop_token stopToken() const { return m_stop.get_token(); }
    void requestStop();
    bool stopRequested() const { return m_stop.stop_requested(); }

    const JobProgress &progress() const { return m_progress; }
    void setProgress(const JobProgress &progress);

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_outcome == Outcome::Running; }
    // The failure's text form when the outcome is Failed.
    const QString &error() const { return m_error; }

    // Runs `work` as this job's body and answers how it ended; never throws. Once a stop was
    // requested, any failure counts as Cancelled: a killed child or an aborted request fails
    // in its own words, which are not the reason it ended.
    QCoro::Task<Outcome> run(QCoro::Task<> work);

    // The jobs of this process that are running now.
    static int runningCount();
    // Requests a stop of every running job.
    static void stopAll();
    // Stops every job, then lets the event loop run until all of them have ended and the
    // long-work pool is idle, for at most `timeoutMs`. For quitting: answers whether all ended.
    static bool stopAllAndWait(int timeoutMs);

    // How long quitting waits for the stopped jobs to end, so that the process ends within a
    // second of being told to.
    static constexpr int kQuitWaitMs = 800;
    // Runs the application's event loop until it quits, then stops every job and waits for
    // them for at most `waitMs` (stopAllAndWait). Being told to end from outside (Ctrl+C, a
    // terminate or hang-up signal, a console closed or a session ending: platform::onInterrupt)
    // quits the event loop as the window's Quit does. Answers the event loop's exit code.
    static int runUntilQuit(int waitMs = kQuitWaitMs);

Q_SIGNALS:
    void progressChanged();
    void finished();

private:
    std::stop_source m_stop;
    JobProgress m_progress;
    Outcome m_outcome = Outcome::Running;
    QString m_error;
    bool m_started = false;
};

// Raises CancelledException when a stop was requested: the check of every long loop.
void throwIfStopped(const std::stop_token &stop);

}  // namespace velomere
