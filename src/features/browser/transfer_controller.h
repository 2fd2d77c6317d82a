// Runs every copy and move between the panes: one batch at a time (a request made meanwhile
// waits its turn), each item tried up to three times, verified by size on the other side (a
// folder by its count of files and bytes), and for a move the source put into its side's trash
// once the copy is verified. A name the destination already holds is never replaced unasked:
// the user chooses Replace (the old item goes to its side's trash first), Skip or Keep both.
// Each batch is a Job: Cancel kills its copy, removes the partial item at the destination and
// never trashes a source. A failed batch can be retried from the item that failed. Its state
// is what the transfer bar shows.
#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/conflict.h"
#include "core/job.h"
#include "core/models/file_entry.h"
#include "core/models/remote_device.h"

namespace velomere {

class LocalFsService;
class PaneController;
class RemoteSource;
class TrashController;

enum class TransferKind { Pull, Push };

struct TransferState {
    TransferKind kind = TransferKind::Pull;
    QString name;  // the item being transferred
    double fraction = 0;
    bool move = false;
    int index = 1;  // 1-based position of the item in the batch
    int total = 1;
    bool done = false;
    std::optional<QString> error;
    std::optional<bool> verified;  // size check of the current item; none for folders
    // Names of the items of this batch whose size check failed, in order.
    QStringList mismatched;
    // Items of this batch left alone because the destination held their name.
    int skipped = 0;
    // The batch was stopped by Cancel (it ended, with `done` set).
    bool cancelled = false;
    // Requests waiting for this batch to end.
    int waiting = 0;
};

// The bar's text for a state: the outcome, or "Copying (2/5) photo.jpg  40%" while running.
QString transferBarText(const TransferState &state);

class TransferController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ hasState NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged)
    Q_PROPERTY(bool done READ isDone NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ isFailed NOTIFY stateChanged)
    Q_PROPERTY(bool warning READ isWarning NOTIFY stateChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY stateChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stateChanged)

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
        int retryDelayMs = 400;
    };

    explicit TransferController(Deps deps, QObject *parent = nullptr);

    const std::optional<TransferState> &state() const { return m_state; }
    // A batch is running (or waiting to start).
    bool isBusy() const { return m_running; }

    // A request fixes its source, destination folder and phone when it is made. While a batch
    // runs it waits (the bar counts it) and the call completes at once; otherwise the call
    // completes when this batch and every request that queued up behind it have ended. A
    // request with no entries or without a phone is ignored.
    QCoro::Task<> pullToComputer(FileEntries entries, bool move = false);
    QCoro::Task<> pushToDevice(FileEntries entries, bool move = false);
    // Forgets an ended batch's state.
    Q_INVOKABLE void clear();
    // Stops the running batch (it ends as "Cancelled") and drops the waiting requests.
    Q_INVOKABLE void cancel();
    // Runs a failed batch again, from the item that failed on.
    Q_INVOKABLE void retry();
    bool canRetry() const { return !m_running && m_retry.has_value(); }

    bool hasState() const { return m_state.has_value(); }
    bool isDone() const { return m_state && m_state->done; }
    bool isFailed() const { return m_state && m_state->error.has_value(); }
    // The batch ended with a size mismatch.
    bool isWarning() const;
    double fraction() const { return m_state ? m_state->fraction : 0; }
    QString text() const { return m_state ? transferBarText(*m_state) : QString(); }
    // Speed and time left of the running item ("12.3 MB/s · 0:42 left"), when known.
    QString rateText() const;

Q_SIGNALS:
    void stateChanged();

private:
    // One batch as it was asked for.
    struct Request {
        TransferKind kind = TransferKind::Pull;
        FileEntries entries;
        bool move = false;
        QString destination;
        std::shared_ptr<RemoteSource> source;
        std::optional<RemoteDevice> device;
    };
    Request makeRequest(TransferKind kind, FileEntries entries, bool move) const;
    QCoro::Task<> submit(Request request);
    QCoro::Task<> runBatch(Request request, Job &job);
    QCoro::Task<> withRetry(std::function<QCoro::Task<>()> attempt, std::stop_token stop);
    void setState(TransferState state);

    Deps m_deps;
    std::optional<TransferState> m_state;
    bool m_running = false;
    QList<Request> m_queue;
    // The running batch's job, for Cancel.
    QPointer<Job> m_job;
    // What Retry runs: the failed batch from its failed item on.
    std::optional<Request> m_retry;
    // For the speed of the running item.
    QElapsedTimer m_itemClock;
    qint64 m_itemBytes = -1;
};

}  // namespace velomere
