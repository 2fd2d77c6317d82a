// The phone pane's thumbnail fetches as jobs: the fetches of one folder that run at the same
// time (the rows in view) make one batch, a job of the session that the Transfers panel does
// not list. A batch ends once its last fetch did; the pane leaving the folder stops it, and
// so does quitting, like any job, so that no fetch runs on for a folder nobody looks at.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace velomere {

class Job;
class JobTracker;

class ThumbnailBatches : public QObject {
    Q_OBJECT
public:
    // The phone and folder the pane shows now: (device id, folder ending in "/").
    using Shown = std::function<std::pair<QString, QString>()>;

    // A fetch's place in its batch: while it is held, the batch runs; its stop token is the
    // batch's job's.
    class Ticket {
    public:
        struct Batch;
        ~Ticket();
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;
        std::stop_token stop() const { return m_stop; }

    private:
        friend class ThumbnailBatches;
        explicit Ticket(std::shared_ptr<Batch> batch);
        std::shared_ptr<Batch> m_batch;
        std::stop_token m_stop;
    };

    // Jobs go to `jobs` (unlisted), or stay this object's without one. `shown` is asked each
    // time shownChanged() is called.
    ThumbnailBatches(JobTracker *jobs, Shown shown, QObject *parent = nullptr);
    ~ThumbnailBatches() override;

    // Joins the running batch of the phone `deviceId`'s folder `folder`, or starts one.
    std::shared_ptr<Ticket> join(const QString &deviceId, const QString &folder);
    // The folder of a phone item's path: everything up to its last "/".
    static QString folderOf(const QString &path);

    // The pane shows another folder or phone now: every batch of another one is stopped.
    void shownChanged();

    // The batches that run now.
    int runningCount() const;

private:
    QPointer<JobTracker> m_jobs;
    Shown m_shown;
    std::vector<std::shared_ptr<Ticket::Batch>> m_batches;
};

}  // namespace velomere
