#include "features/common/thumbnail_batches.h"

#include <algorithm>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "features/common/job_tracker.h"

namespace velomere {

struct ThumbnailBatches::Ticket::Batch {
    QString deviceId;
    QString folder;
    QPointer<Job> job;
    int pending = 0;
    // Opened once the last fetch let go, or once the job was stopped.
    Latch idle;
    // Over, or told to stop: new fetches start a batch of their own.
    bool ended = false;
};

ThumbnailBatches::Ticket::Ticket(std::shared_ptr<Batch> batch) : m_batch(std::move(batch)) {
    ++m_batch->pending;
    if (m_batch->job) m_stop = m_batch->job->stopToken();
}

ThumbnailBatches::Ticket::~Ticket() {
    if (--m_batch->pending > 0) return;
    m_batch->ended = true;
    m_batch->idle.open();
}

namespace {

using Batch = ThumbnailBatches::Ticket::Batch;

QCoro::Task<> untilIdle(std::shared_ptr<Batch> batch, std::stop_token stop) {
    // Opened from the event loop, never inside the call that requested the stop.
    const std::stop_callback onStop(stop, [idle = QPointer<Latch>(&batch->idle)] {
        QMetaObject::invokeMethod(
            idle.data(),
            [idle] {
                if (idle) idle->open();
            },
            Qt::QueuedConnection);
    });
    co_await batch->idle.wait();
    throwIfStopped(stop);
}

}  // namespace

ThumbnailBatches::ThumbnailBatches(JobTracker *jobs, Shown shown, QObject *parent)
    : QObject(parent), m_jobs(jobs), m_shown(std::move(shown)) {}

ThumbnailBatches::~ThumbnailBatches() {
    for (const std::shared_ptr<Ticket::Batch> &batch : m_batches)
        if (batch->job) batch->job->requestStop();
}

QString ThumbnailBatches::folderOf(const QString &path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

int ThumbnailBatches::runningCount() const {
    return int(std::count_if(m_batches.begin(), m_batches.end(), [](const auto &batch) {
        return batch->job && batch->job->isRunning();
    }));
}

namespace {

// Runs the batch's job until its last fetch let go or it was stopped, then forgets it.
QCoro::Task<> runBatch(QPointer<Job> job, std::shared_ptr<Batch> batch,
                       std::function<void()> forget) {
    QCoro::Task<Job::Outcome> running = job->run(untilIdle(batch, job->stopToken()));
    co_await std::move(running);
    batch->ended = true;
    forget();
    // Unlisted, an ended batch has nobody to clear it away.
    if (job) job->deleteLater();
}

}  // namespace

std::shared_ptr<ThumbnailBatches::Ticket> ThumbnailBatches::join(const QString &deviceId,
                                                                 const QString &folder) {
    for (const std::shared_ptr<Ticket::Batch> &batch : m_batches)
        if (!batch->ended && batch->job && !batch->job->stopRequested() &&
            batch->deviceId == deviceId && batch->folder == folder)
            return std::shared_ptr<Ticket>(new Ticket(batch));
    auto batch = std::make_shared<Ticket::Batch>();
    batch->deviceId = deviceId;
    batch->folder = folder;
    auto *job = new Job(QStringLiteral("Thumbnails of ") + folder, this);
    if (m_jobs) m_jobs->add(job, false);
    batch->job = job;
    m_batches.push_back(batch);
    // Held before the job runs, so that it does not end before its first fetch started.
    std::shared_ptr<Ticket> ticket(new Ticket(batch));
    QPointer<ThumbnailBatches> self(this);
    std::function<void()> forget = [self, key = batch.get()] {
        if (!self) return;
        std::erase_if(self->m_batches, [key](const auto &held) { return held.get() == key; });
    };
    startDetached(runBatch(job, batch, std::move(forget)));
    return ticket;
}

void ThumbnailBatches::shownChanged() {
    if (!m_shown) return;
    const auto [deviceId, folder] = m_shown();
    for (const std::shared_ptr<Ticket::Batch> &batch : m_batches) {
        if (batch->deviceId == deviceId && batch->folder == folder) continue;
        batch->ended = true;
        if (batch->job) batch->job->requestStop();
    }
}

}  // namespace velomere
