// The jobs of this session as a QML list model: running, queued and ended ones, newest last,
// with their figures, state, result and actions. Producers add their jobs here (the tracker
// owns them from then on); the transfer bar binds to `current` and the Transfers panel to the
// rows. Cancel stops a running job or ends a queued one; Drop takes a queued job out of the
// list before it runs.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include "core/job.h"

namespace velomere {

// One job as QML sees it, following whichever job it is pointed at (the tracker's current
// job): its texts, share, state flags and actions.
class JobView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool present READ isPresent NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    // Where it stands in the user's words: a failure in plain words (plainFailure), its whole
    // text as the detail; for a job that ended otherwise the detail of its result ("" when
    // it has none).
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(QString detail READ detail NOTIFY changed FINAL)
    Q_PROPERTY(QString figuresText READ figuresText NOTIFY changed FINAL)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed FINAL)
    Q_PROPERTY(bool queued READ isQueued NOTIFY changed FINAL)
    Q_PROPERTY(bool running READ isRunning NOTIFY changed FINAL)
    Q_PROPERTY(bool ended READ hasEnded NOTIFY changed FINAL)
    Q_PROPERTY(bool failed READ isFailed NOTIFY changed FINAL)
    Q_PROPERTY(bool cancelled READ isCancelled NOTIFY changed FINAL)
    Q_PROPERTY(bool warning READ isWarning NOTIFY changed FINAL)
    Q_PROPERTY(bool cancellable READ isCancellable NOTIFY changed FINAL)
    Q_PROPERTY(QStringList actions READ actions NOTIFY changed FINAL)
    // Retry is among the actions (the bar offers it beside Cancel).
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed FINAL)

public:
    using QObject::QObject;
    void setJob(Job *job);
    Job *job() const { return m_job; }

    bool isPresent() const { return m_job; }
    QString title() const { return m_job ? m_job->title() : QString(); }
    QString statusText() const;
    QString detail() const;
    QString figuresText() const { return m_job ? m_job->figuresText() : QString(); }
    // Job::reached: a bar that stops where the work stopped.
    double fraction() const { return m_job ? m_job->reached() : 0; }
    bool isQueued() const { return m_job && m_job->isQueued(); }
    bool isRunning() const { return m_job && m_job->isRunning(); }
    bool hasEnded() const { return m_job && m_job->hasEnded(); }
    bool isFailed() const { return m_job && m_job->isFailed(); }
    bool isCancelled() const { return m_job && m_job->isCancelled(); }
    bool isWarning() const { return m_job && m_job->isWarning(); }
    bool isCancellable() const { return m_job && m_job->isCancellable(); }
    QStringList actions() const { return m_job ? m_job->actionNames() : QStringList(); }
    bool canRetry() const { return m_job && m_job->actions().contains(JobAction::Retry); }
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void act(const QString &action);

Q_SIGNALS:
    void changed();

private:
    QPointer<Job> m_job;
    QMetaObject::Connection m_watch;
};

class JobTracker : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    Q_PROPERTY(int queuedCount READ queuedCount NOTIFY countChanged FINAL)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY countChanged FINAL)
    // The job the transfer bar shows: the running one, else the one added last.
    Q_PROPERTY(velomere::JobView *current READ currentView CONSTANT FINAL)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        StatusRole,       // shownStatus
        DetailRole,       // failureDetail
        FiguresRole,      // Job::figuresText, "" unless running
        FractionRole,     // Job::reached, 0..1
        StateRole,        // State
        WarningRole,      // the result needs a look
        CancellableRole,  // Cancel applies
        DroppableRole,    // Drop applies: it waits its turn
        ActionsRole,      // QStringList: "show", "retry", "undo"
    };

    // A row's state (JobState's values), as QML compares it: JobTracker.Running.
    enum State {
        Queued = int(JobState::Queued),
        Running = int(JobState::Running),
        Asking = int(JobState::Asking),
        Done = int(JobState::Done),
        Failed = int(JobState::Failed),
        Cancelled = int(JobState::Cancelled),
    };
    Q_ENUM(State)

    explicit JobTracker(QObject *parent = nullptr);

    // A job's status line as the views show it: Job::statusText, with a failure in plain
    // words ("Failed: The phone refused the file: permission denied").
    static QString shownStatus(const Job &job);
    // A failed job's whole failure text, the tool's words included; for any other job the
    // detail of its result (Job::resultDetail), "" when it has none.
    static QString failureDetail(const Job &job);

    // Lists `job` (the tracker takes it as a child) and follows its changes. With `shown`
    // false it is tracked for quitting and cancel only, never listed (thumbnail fetches).
    void add(Job *job, bool shown = true);
    int count() const { return int(m_jobs.size()); }
    int queuedCount() const;
    // Jobs that run or wait their turn.
    int activeCount() const;
    Job *at(int row) const { return m_jobs.value(row); }
    int rowOf(const Job *job) const;
    Job *current() const;
    JobView *currentView() const { return m_current; }

    // Stops a running job, ends a queued one as cancelled.
    Q_INVOKABLE void cancel(int row);
    // Takes a queued job out of the list; it never runs.
    Q_INVOKABLE void drop(int row);
    Q_INVOKABLE void act(int row, const QString &action);
    // Takes the ended jobs out of the list.
    Q_INVOKABLE void clearEnded();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void remove(int row);
    void follow();

    QList<QPointer<Job>> m_jobs;
    JobView *m_current = nullptr;
};

}  // namespace velomere
