/*
 * Keeps the session's jobs as list rows and points one JobView at the job worth showing. A change
 * in a listed job goes out as a row update, then follow() picks the current job again, so the view
 * moves on without its users doing anything. Rows are guarded pointers: a job deleted elsewhere
 * turns null and its row is then removed, so code that walks the rows checks for null. Adding and
 * removing rows end with the same count signal and follow().
 */
#include "features/common/job_tracker.h"

namespace velomere {

void JobView::setJob(Job *job) {
    if (job == m_job) return;
    // The view listens to one job at a time; without this, a job it has left would still trigger
    // updates. Before the first job the connection is empty and this does nothing.
    QObject::disconnect(m_watch);
    m_job = job;
    if (job) m_watch = connect(job, &Job::changed, this, &JobView::changed);
    Q_EMIT changed();
}

QString JobView::statusText() const {
    return m_job ? JobTracker::shownStatus(*m_job) : QString();
}

QString JobView::detail() const {
    return m_job ? JobTracker::failureDetail(*m_job) : QString();
}

void JobView::cancel() {
    if (m_job && m_job->isCancellable()) m_job->requestStop();
}

void JobView::act(const QString &action) {
    if (m_job) m_job->act(action);
}

JobTracker::JobTracker(QObject *parent)
    : QAbstractListModel(parent), m_current(new JobView(this)) {}

void JobTracker::add(Job *job, bool shown) {
    // Ownership is taken before the `shown` test, so an unlisted job also belongs to the tracker
    // and is destroyed with it at the latest.
    job->setParent(this);
    if (!shown) return;
    const int row = int(m_jobs.size());
    beginInsertRows({}, row, row);
    m_jobs.append(job);
    endInsertRows();
    connect(job, &Job::changed, this, [this, job] {
        // The row is looked up at each change because removals shift the rows. A job taken out of
        // the list can still signal until it is deleted, and then gets -1 here.
        const int at = rowOf(job);
        if (at < 0) return;
        Q_EMIT dataChanged(index(at), index(at));
        // The number of rows is the same, but queuedCount and activeCount share this signal and
        // depend on the job's state.
        Q_EMIT countChanged();
        follow();
    });
    // A job that goes away leaves the list (its pointer is already null by then).
    connect(job, &QObject::destroyed, this, [this] {
        // Goes from the back, so that removing a row does not shift the ones still to be checked.
        for (int row = int(m_jobs.size()) - 1; row >= 0; --row)
            if (m_jobs[row].isNull()) remove(row);
    });
    Q_EMIT countChanged();
    follow();
}

int JobTracker::rowOf(const Job *job) const {
    for (int i = 0; i < m_jobs.size(); ++i)
        if (m_jobs[i] == job) return i;
    return -1;
}

int JobTracker::queuedCount() const {
    int n = 0;
    for (const QPointer<Job> &job : m_jobs)
        if (job && job->isQueued()) ++n;
    return n;
}

int JobTracker::activeCount() const {
    int n = 0;
    for (const QPointer<Job> &job : m_jobs)
        if (job && !job->hasEnded()) ++n;
    return n;
}

Job *JobTracker::current() const {
    // The first running job in list order wins. With none running, the newest row is taken
    // whatever its state, so a finished job stays visible until another takes over.
    for (const QPointer<Job> &job : m_jobs)
        if (job && job->isRunning()) return job;
    return m_jobs.isEmpty() ? nullptr : m_jobs.last().data();
}

void JobTracker::follow() {
    m_current->setJob(current());
}

void JobTracker::cancel(int row) {
    Job *job = at(row);
    if (!job || !job->isCancellable()) return;
    // A queued job has no work under way to notice a stop request, so it is ended directly. Unlike
    // drop(), this leaves its row in the list.
    if (job->isQueued())
        job->finish(JobState::Cancelled);
    else
        job->requestStop();
}

void JobTracker::drop(int row) {
    Job *job = at(row);
    if (!job || !job->isQueued()) return;
    job->finish(JobState::Cancelled);
    remove(row);
    // The local pointer is needed because after remove() the same row number means the next job.
    // Deletion waits for the event loop, so code further up the call stack can still use the job.
    job->deleteLater();
}

void JobTracker::act(int row, const QString &action) {
    if (Job *job = at(row)) job->act(action);
}

void JobTracker::clearEnded() {
    // From [Done, Running, Failed] this removes row 2, then row 0, and the running job remains.
    // Null rows go as well.
    for (int row = int(m_jobs.size()) - 1; row >= 0; --row) {
        Job *job = m_jobs[row];
        if (job && !job->hasEnded()) continue;
        remove(row);
        if (job) job->deleteLater();
    }
}

void JobTracker::remove(int row) {
    beginRemoveRows({}, row, row);
    m_jobs.removeAt(row);
    endRemoveRows();
    // Sent after endRemoveRows(), when the model is consistent again and listeners may read it.
    Q_EMIT countChanged();
    follow();
}

QString JobTracker::shownStatus(const Job &job) {
    if (!job.isFailed()) return job.statusText();
    return QStringLiteral("Failed: ") + plainFailure(job.error()).words;
}

QString JobTracker::failureDetail(const Job &job) {
    return job.isFailed() ? plainFailure(job.error()).detail : job.resultDetail();
}

int JobTracker::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_jobs.size());
}

QVariant JobTracker::data(const QModelIndex &index, int role) const {
    // at() yields null for a row outside the list, so an invalid index (row -1) ends in the empty
    // answer below.
    const Job *job = at(index.row());
    if (!job) return {};
    switch (role) {
        case TitleRole:
            return job->title();
        case StatusRole:
            return shownStatus(*job);
        case DetailRole:
            return failureDetail(*job);
        case FiguresRole:
            return job->figuresText();
        case FractionRole:
            return job->reached();
        case StateRole:
            return QVariant::fromValue(State(int(job->state())));
        case WarningRole:
            return job->isWarning();
        case CancellableRole:
            return job->isCancellable();
        case DroppableRole:
            return job->isQueued();
        case ActionsRole:
            return job->actionNames();
        default:
            return {};
    }
}

QHash<int, QByteArray> JobTracker::roleNames() const {
    return {{TitleRole, "title"},         {StatusRole, "status"},
            {DetailRole, "detail"},       {FiguresRole, "figures"},
            {FractionRole, "fraction"},   {StateRole, "jobState"},
            {WarningRole, "warning"},     {CancellableRole, "cancellable"},
            {DroppableRole, "droppable"}, {ActionsRole, "actions"}};
}

}  // namespace velomere
