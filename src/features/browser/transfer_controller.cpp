/*
 * Turns requests to copy or move between the panes into batches and runs them one after another.
 * makeRequest builds a request and makeBatch gives it a batch with a listed job. submit then
 * either adds the batch to m_queue or, when nothing runs, works through batches until the queue is
 * empty. After each run, ended stores what Retry needs, emits the result signals and refreshes the
 * panes. m_running is the gate: while it is set, new requests only queue, and clear, retry and
 * discardKept do nothing. m_shown stays set after a run, so the bar can still read the last batch.
 */
#include "features/browser/transfer_controller.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>

#include "core/async.h"
#include "data/adb/adb_service.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"
#include "data/wireless/wireless_client.h"
#include "features/browser/pane_controller.h"
#include "features/common/job_tracker.h"

namespace velomere {

TransferController::TransferController(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)) {
    // A tracker made here is a child of the controller and goes with it. The test reads m_deps
    // because deps has already been moved from.
    m_jobs = m_deps.jobs ? m_deps.jobs : new JobTracker(this);
}

void TransferController::clear() {
    // cancel reaches the running batch through m_shown, so it must not be dropped before the batch
    // has ended.
    if (m_running) return;
    m_shown.reset();
    m_retry.reset();
    if (m_retryJob) m_retryJob->setActions({});
    Q_EMIT stateChanged();
}

void TransferController::cancel() {
    // A queued job ends at once; the queue skips it when its turn comes.
    for (const std::shared_ptr<TransferBatch> &waiting : std::as_const(m_queue))
        if (waiting->job()) waiting->job()->finish(JobState::Cancelled);
    // The waiting jobs were ended first, so whenever the running batch stops, the loop in submit
    // finds none of them still queued.
    if (m_running && m_shown && m_shown->job()) m_shown->job()->requestStop();
}

void TransferController::retry() {
    if (!canRetry()) return;
    // Taking the request out of m_retry makes canRetry false at once, so a second call cannot
    // start the same items again.
    Request again = *std::exchange(m_retry, std::nullopt);
    if (m_retryJob) m_retryJob->setActions({});
    startDetached(submit(std::move(again)));
}

bool TransferController::isWarning() const {
    // Differing contents warn as well as wrong sizes, since both kinds of failure are listed in
    // mismatched.
    return isDone() && !isFailed() && state() && !state()->mismatched.isEmpty();
}

QCoro::Task<> TransferController::moveBack(bool fromDevice, FileEntries items, QString folder) {
    Request request =
        makeRequest(fromDevice ? TransferKind::Pull : TransferKind::Push, std::move(items), true);
    // makeRequest filled in the folder the other pane shows now; the items must go back to the one
    // they came from.
    request.destination = folder;
    return submit(std::move(request));
}

QCoro::Task<> TransferController::pullToComputer(FileEntries entries, bool move) {
    return submit(makeRequest(TransferKind::Pull, std::move(entries), move));
}

QCoro::Task<> TransferController::pushToDevice(FileEntries entries, bool move) {
    return submit(makeRequest(TransferKind::Push, std::move(entries), move));
}

TransferController::Request TransferController::makeRequest(TransferKind kind, FileEntries entries,
                                                            bool move) const {
    Request request;
    request.kind = kind;
    request.entries = std::move(entries);
    request.move = move;
    // The source getter and both panes are used without a test, so they must be set. The device
    // and checkContents getters may be empty. A null source is turned away later, in submit.
    request.source = m_deps.source();
    request.destination = kind == TransferKind::Pull ? m_deps.computerPane->state().path
                                                     : m_deps.devicePane->state().path;
    request.device = m_deps.device ? m_deps.device() : std::nullopt;
    request.checkContents = m_deps.checkContents && m_deps.checkContents();
    return request;
}

std::shared_ptr<TransferBatch> TransferController::makeBatch(Request request) {
    const bool pull = request.kind == TransferKind::Pull;
    // The batch watches this job through a QPointer and does not keep it alive, which is why users
    // of job() test it for null.
    auto *job = new Job(transferTitle(request.move, int(request.entries.size()),
                                      folderCaption(request.destination, pull)));
    job->setActivity(request.move ? QStringLiteral("Moving") : QStringLiteral("Copying"));
    // Copied for the Show handler below, because request is moved into the batch before the
    // handler is connected.
    const QString destination = request.destination;
    // A merge runs next, ahead of the requests that waited, in the order of the merges.
    auto queueMerge = [this](TransferRequest merge, int order) {
        // With A and B waiting, merge 0 gives M0, A, B and merge 1 gives M0, M1, A, B. The minimum
        // keeps the index valid when the queue is shorter than the merge's number.
        m_queue.insert(std::min<qsizetype>(order, m_queue.size()), makeBatch(std::move(merge)));
        Q_EMIT stateChanged();
    };
    TransferBatch::Services services{m_deps.fs, m_deps.trash, m_deps.resolveConflict,
                                     m_deps.retryDelayMs, queueMerge};
    // The batch gives the job its items first: a batch of thousands is listed once, whole.
    auto batch = std::make_shared<TransferBatch>(std::move(request), QPointer<Job>(job),
                                                 std::move(services), QPointer<QObject>(this));
    m_jobs->add(job);
    connect(job, &Job::changed, this, &TransferController::stateChanged);
    connect(job, &Job::actionRequested, this, [this, job, pull, destination](JobAction action) {
        // Only the job that m_retry was taken from may act on it; otherwise a button on an older
        // job would start or discard another batch's items.
        if ((action == JobAction::Retry || action == JobAction::Resume) && job == m_retryJob)
            retry();
        if (action == JobAction::Discard && job == m_retryJob) discardKept();
        if (action == JobAction::Show) showFolder(destination, pull);
    });
    return batch;
}

QCoro::Task<> TransferController::submit(Request request) {
    if (request.entries.isEmpty() || !request.source) co_return;
    std::shared_ptr<TransferBatch> next = makeBatch(std::move(request));
    if (m_running) {
        m_queue.append(std::move(next));
        Q_EMIT stateChanged();
        co_return;
    }
    // The controller can be destroyed while a step is awaited, so self is tested after each wait
    // before a member is touched.
    QPointer<TransferController> self(this);
    // Set before the first wait, so a request that arrives during the run queues instead of
    // starting a second loop.
    m_running = true;
    m_retry.reset();
    if (m_retryJob) m_retryJob->setActions({});
    while (next) {
        QPointer<Job> job = next->job();
        // A job cancelled or dropped while it waited never runs.
        if (job && job->isQueued()) {
            // Set before the signal, so that whoever reads the state on stateChanged sees the new
            // batch and not the one before it.
            m_shown = next;
            Q_EMIT stateChanged();
            auto batch = TransferBatch::run(next);
            auto running = job->run(std::move(batch));
            co_await std::move(running);
            if (!self) co_return;
            auto ending = ended(next);
            co_await std::move(ending);
            if (!self) co_return;
        }
        next.reset();
        // The queue is read only after the batch and its refreshes are over, so merges and
        // requests added meanwhile are still taken by this loop. With nothing left, next stays
        // null and the loop ends.
        if (!m_queue.isEmpty()) next = m_queue.takeFirst();
    }
    m_running = false;
    Q_EMIT stateChanged();
}

QCoro::Task<> TransferController::ended(std::shared_ptr<TransferBatch> batch) {
    QPointer<TransferController> self(this);
    // This refers into the batch, which the shared_ptr held by this coroutine keeps alive across
    // the waits below.
    const TransferState &found = batch->state();
    Job *job = batch->job();
    const bool pull = batch->request().kind == TransferKind::Pull;
    const bool cancelled = job && job->outcome() == JobState::Cancelled;
    if (job && (job->isFailed() || cancelled)) {
        // A stopped batch goes on from its first item not done: files already whole are not
        // copied again, and a file pull continues from the part it kept.
        Request rest = batch->request();
        // If 10 items were asked for and failedAt is 3, items 3 to 9 remain. A failedAt of -1
        // means no item was recorded, so the whole batch is offered again.
        rest.entries = rest.entries.mid(std::max(found.failedAt, 0));
        const bool kept = !keptParts(rest).isEmpty();
        m_retry = std::move(rest);
        m_retryJob = job;
        QList<JobAction> actions{cancelled ? JobAction::Resume : JobAction::Retry};
        if (kept) actions.append(JobAction::Discard);
        job->setActions(actions);
    }
    // Sent after a failure or Cancel too: the items whose sources already went to the trash can
    // still be moved back.
    if (!found.movedItems.isEmpty())
        Q_EMIT moved(pull, found.movedItems, found.movedFrom,
                     batch->request().device ? batch->request().device->id : QString());
    // A batch that only merged folders leaves the word to the merges it queued.
    const bool onlyMerged = found.landed == 0 && found.skipped == 0 && found.merged > 0;
    // isSucceeded looks at m_shown, which is this batch: submit set it before the run, and clear
    // leaves it alone while m_running is set.
    if (job && isSucceeded() && !onlyMerged)
        Q_EMIT finished(job->result(), batch->request().destination, pull);
    // Whatever landed or left shows in the panes, also after a failure or Cancel.
    const bool refreshDestination = found.landedAny || (job && job->outcome() == JobState::Done);
    const bool refreshSource = found.trashedAny;
    PaneController *destinationPane = pull ? m_deps.computerPane : m_deps.devicePane;
    PaneController *sourcePane = pull ? m_deps.devicePane : m_deps.computerPane;
    if (refreshDestination) co_await destinationPane->refresh();
    // The first refresh may outlast the controller, so self is tested before the second pane is
    // touched.
    if (refreshSource && self) co_await sourcePane->refresh();
}

QStringList TransferController::keptParts(const Request &request) const {
    QStringList parts;
    if (!request.source) return parts;
    if (request.kind != TransferKind::Pull) {
        for (const FileEntry &entry : request.entries) {
            const QString target = paths::posixJoin(request.destination, entry.name);
            if (request.source->keepsPushPart(entry, target)) parts.append(target);
        }
        return parts;
    }
    // Each route names its partial file by its own rule, so the route decides which path to look
    // for. An exception passes over that item alone and does not hide the parts of the others.
    const bool overAdb = request.source->kind() == RemoteSource::Kind::Adb;
    for (const FileEntry &entry : request.entries) {
        if (entry.isDir) continue;
        try {
            const QString target =
                paths::peerChildPath(request.destination, entry.name, hostRules());
            const QString part = overAdb ? AdbTransfers::pullPartOf(entry.path, target)
                                         : WirelessClient::downloadPartOf(entry.path, target);
            if (QFileInfo(part).isFile()) parts.append(part);
        } catch (const std::exception &) {
        }
    }
    return parts;
}

void TransferController::discardKept() {
    if (m_running || !m_retry) return;
    for (const FileEntry &entry : std::as_const(m_retry->entries)) {
        if (entry.isDir) continue;
        if (m_retry->kind != TransferKind::Pull) {
            m_retry->source->dropKeptPush(entry,
                                          paths::posixJoin(m_retry->destination, entry.name));
            continue;
        }
        // A failure on one item must not stop the rest from being dropped, nor leave the offer
        // standing that is withdrawn below.
        try {
            m_retry->source->dropKeptPull(
                entry, paths::peerChildPath(m_retry->destination, entry.name, hostRules()));
        } catch (const std::exception &) {
        }
    }
    m_retry.reset();
    if (m_retryJob) m_retryJob->setActions({});
    Q_EMIT stateChanged();
}

int TransferController::waitingCount() const {
    int waiting = 0;
    // Cancelled batches stay in m_queue until the loop reaches them, so the jobs still queued are
    // counted and not the queue's length.
    for (const std::shared_ptr<TransferBatch> &batch : m_queue)
        if (batch->job() && batch->job()->isQueued()) ++waiting;
    return waiting;
}

QString TransferController::text() const {
    const Job *shown = job();
    if (!shown) return {};
    const int waiting = shown->isRunning() ? waitingCount() : 0;
    return shown->statusText() +
           (waiting > 0 ? QStringLiteral("  \u00B7 %1 waiting").arg(waiting) : QString());
}

QString TransferController::rateText() const {
    if (!isBusy() || !job()) return {};
    return job()->figuresText();
}

// Stricter than the job's own Done: a mismatch, an item left unchecked or a batch skipped whole
// does not count. With 3 items, 2 skipped still succeeds, but 3 skipped does not, and ended then
// emits no finished signal.
bool TransferController::isSucceeded() const {
    const Job *shown = job();
    return shown && shown->outcome() == JobState::Done && state()->mismatched.isEmpty() &&
           state()->unchecked == 0 && state()->skipped < int(m_shown->request().entries.size());
}

void TransferController::showFolder(const QString &folder, bool onComputer) {
    if (onComputer)
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    else if (m_deps.devicePane)
        m_deps.devicePane->open(folder);
}

double TransferController::fraction() const {
    const Job *shown = job();
    if (!shown) return 0;
    const Job *item = shown->currentChild();
    if (!item) {
        // Between items and once ended: the last item that started.
        for (const Job *child : shown->children())
            if (!child->isQueued()) item = child;
    }
    return item ? std::max(item->fraction(), 0.0) : 0;
}

// The order of the tests matters. An unknown total gives -1, an ended job reports the share it
// reached, and a total of 0 bytes falls back to the item's fraction, which avoids dividing by
// zero. Otherwise 30 of 120 bytes gives 0.25, and the clamp holds the result at 1 if more bytes
// arrive than were counted.
double TransferController::batchFraction() const {
    const Job *shown = job();
    if (!shown) return -1;
    const JobProgress all = shown->progress();
    if (all.bytesTotal < 0) return -1;
    if (shown->hasEnded()) return shown->reached();
    if (all.bytesTotal == 0) return fraction();
    return std::clamp(double(all.bytesDone) / double(all.bytesTotal), 0.0, 1.0);
}

}  // namespace velomere
