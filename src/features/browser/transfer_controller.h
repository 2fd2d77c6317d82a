// Runs every copy and move between the panes: one batch at a time (a request made meanwhile
// waits its turn), each item tried up to three times, verified by size on the other side (a
// folder by its count of files and bytes) and, with "Check contents after copying", by its
// files' digests on both sides, and for a move the source put into its side's trash once the
// copy is verified. A name the destination already holds is never replaced unasked:
// the user chooses Replace (the old item goes to its side's trash first), Skip or Keep both, and
// where a folder meets a folder Merge (its items are copied into the existing folder, each of
// their clashes asked in turn: a request into that folder that runs next, ahead of the requests
// that waited, in the order of the merges).
// Each batch is a composite Job in the session's JobTracker, listed from the moment it is asked
// for (a request made while one runs waits there as a queued job): Cancel kills its copy,
// removes the partial item at the destination and never trashes a source. A failed batch can
// be retried from the item that failed. The transfer bar shows the batch's job.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/conflict.h"
#include "core/job.h"
#include "core/models/file_entry.h"
#include "core/models/remote_device.h"
#include "features/browser/transfer_batch.h"

namespace velomere {

class JobTracker;
class PaneController;
class TrashController;

class TransferController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    // The window reads a batch's figures, texts and actions from its job (App.jobs.current);
    // these say whether the bar is shown.
    Q_PROPERTY(bool active READ hasState NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged FINAL)
    // The batch ended with everything copied and checked: the bar gives way to the snack bar.
    // A batch whose content check could not run stays on the bar, with the reason behind
    // its Details.
    Q_PROPERTY(bool succeeded READ isSucceeded NOTIFY stateChanged FINAL)

public:
    struct Deps {
        std::function<std::shared_ptr<RemoteSource>()> source;
        PaneController *computerPane = nullptr;
        PaneController *devicePane = nullptr;
        LocalFsService *fs = nullptr;
        TrashController *trash = nullptr;
        // Asks what to do when the destination holds an item's name; without one such items
        // are skipped.
        ConflictResolver resolveConflict;
        // The selected phone, read once at the start of a batch: its trash steps go there.
        std::function<std::optional<RemoteDevice>()> device;
        // Where the batches are listed; without one the controller keeps a tracker of its own.
        JobTracker *jobs = nullptr;
        int retryDelayMs = 400;
        // Whether a batch, when it is asked for, also compares the contents of what it
        // copied ("Check contents after copying"); without one it does not.
        std::function<bool()> checkContents;
    };

    explicit TransferController(Deps deps, QObject *parent = nullptr);

    // What the batch the bar shows found (none: nothing shown), and its job.
    const TransferState *state() const { return m_shown ? &m_shown->state() : nullptr; }
    Job *job() const { return m_shown ? m_shown->job() : nullptr; }
    JobTracker *jobs() const { return m_jobs; }
    // A batch is running (or waiting to start).
    bool isBusy() const { return m_running; }

    // A request fixes its source, destination folder and phone when it is made. While a batch
    // runs it waits as a queued job (the bar counts it) and the call completes at once; otherwise
    // the call completes when this batch and every request that queued up behind it have ended. A
    // request with no entries or without a phone is ignored.
    QCoro::Task<> pullToComputer(FileEntries entries, bool move = false);
    QCoro::Task<> pushToDevice(FileEntries entries, bool move = false);
    // Takes a move back: `items` lie where a move put them (on the phone when `fromDevice`)
    // and go back into `folder` on the other side as a move of their own, checked and verified
    // like any (the copies the first move made go to their side's trash).
    QCoro::Task<> moveBack(bool fromDevice, FileEntries items, QString folder);
    // Forgets an ended batch's state.
    Q_INVOKABLE void clear();
    // Stops the running batch (it ends as "Cancelled") and cancels the waiting ones.
    Q_INVOKABLE void cancel();
    // Runs a failed batch again, from the item that failed on.
    Q_INVOKABLE void retry();
    bool canRetry() const { return !m_running && m_retry.has_value(); }
    // Removes what the stopped batch that Retry or Resume would go on with kept (the parts of
    // the files it was copying), and offers neither any more.
    Q_INVOKABLE void discardKept();
    bool isSucceeded() const;
    // Shows where a batch landed: a phone folder in the phone pane, a computer folder in the
    // system's file manager.
    Q_INVOKABLE void showFolder(const QString &folder, bool onComputer);

    bool hasState() const { return m_shown != nullptr; }
    bool isDone() const { return job() && job()->hasEnded(); }
    bool isFailed() const { return job() && job()->isFailed(); }
    // The batch ended with a size mismatch.
    bool isWarning() const;
    // The running item's share done.
    double fraction() const;
    // The batch's share of bytes done; negative while its total is not known.
    double batchFraction() const;
    // The job's status line, with "· 2 waiting" while others wait their turn.
    QString text() const;
    // Bytes done of total, speed and time left while a batch runs (Job::figuresText).
    QString rateText() const;

Q_SIGNALS:
    void stateChanged();
    // A batch ended well (its job's result, transferFinishedText); `folder` is where it landed.
    void finished(const QString &text, const QString &folder, bool onComputer);
    // A move put `items` (now on the phone unless `pull`) where they are, each from the
    // folder of the same place in `from`, and sent their sources to the trash.
    void moved(bool pull, const velomere::FileEntries &items, const QStringList &from,
               const QString &deviceId);

private:
    using Request = TransferRequest;
    Request makeRequest(TransferKind kind, FileEntries entries, bool move) const;
    std::shared_ptr<TransferBatch> makeBatch(Request request);
    // The parts the stopped request kept for its files (a push's: their targets on the phone).
    QStringList keptParts(const Request &request) const;
    QCoro::Task<> submit(Request request);
    // After a batch's job ended: Retry, the result's signal and the panes.
    QCoro::Task<> ended(std::shared_ptr<TransferBatch> batch);
    int waitingCount() const;

    Deps m_deps;
    JobTracker *m_jobs = nullptr;
    bool m_running = false;
    // The batch the bar shows: the running one, else the one that ended last.
    std::shared_ptr<TransferBatch> m_shown;
    QList<std::shared_ptr<TransferBatch>> m_queue;
    // What Retry runs: the failed batch from its failed item on, and the job that offers it.
    std::optional<Request> m_retry;
    QPointer<Job> m_retryJob;
};

}  // namespace velomere
