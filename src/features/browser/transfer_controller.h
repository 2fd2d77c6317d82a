// Runs every copy and move between the panes: one batch at a time (a request made meanwhile
// waits its turn), each item tried up to three times, verified by size on the other side (a
// folder by its count of files and bytes), and for a move the source put into its side's trash
// once the copy is verified. A name the destination already holds is never replaced unasked:
// the user chooses Replace (the old item goes to its side's trash first), Skip or Keep both, and
// where a folder meets a folder Merge (its items are copied into the existing folder, each of
// their clashes asked in turn).
// Each batch is a Job: Cancel kills its copy, removes the partial item at the destination and
// never trashes a source. A failed batch can be retried from the item that failed. Its state
// is what the transfer bar shows.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QElapsedTimer>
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
    // Bytes of the current item moved and in all, and for a folder its files arrived and in
    // all; negative when unknown.
    qint64 itemBytesDone = -1;
    qint64 itemBytesTotal = -1;
    qint64 itemFilesDone = -1;
    qint64 itemFilesTotal = -1;
    // Bytes of the whole batch moved so far, and in all once every item's size is known
    // (a folder's when its copy begins); negative when unknown.
    qint64 batchBytesDone = 0;
    qint64 batchBytesTotal = -1;
};

// The bar's text for a state: the outcome, or "Copying (2/5) photo.jpg  40%" while running
// (a folder adds its files: "· 12 of 340 files").
QString transferBarText(const TransferState &state);

// The bar's figures while a batch runs, `bytesPerSecond` its recent speed (0 when not known
// yet): "12.0 MB of 30.0 MB · 4.1 MB/s · 0:05 left" for one item; a batch of several adds the
// item's own bytes first ("This item 12.0 MB of 30.0 MB · All 1.2 GB of 3.4 GB · ...").
QString transferDetailText(const TransferState &state, double bytesPerSecond);

// What a batch that ended well says: "Copied 3 items to Pictures", "Moved 1 item to DCIM",
// with " · 1 skipped" when the destination kept some of its own.
QString transferFinishedText(bool move, int landed, const QString &folderName, int skipped);

// Speed over the last few seconds of a running copy, from (time, bytes so far) samples.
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

class TransferController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool active READ hasState NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged)
    Q_PROPERTY(bool done READ isDone NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ isFailed NOTIFY stateChanged)
    Q_PROPERTY(bool warning READ isWarning NOTIFY stateChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY stateChanged)
    Q_PROPERTY(double batchFraction READ batchFraction NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY stateChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stateChanged)
    // The batch ended with everything copied and checked: the bar gives way to the snack bar.
    Q_PROPERTY(bool succeeded READ isSucceeded NOTIFY stateChanged)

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
    bool isSucceeded() const;
    // Shows where a batch landed: a phone folder in the phone pane, a computer folder in the
    // system's file manager.
    Q_INVOKABLE void showFolder(const QString &folder, bool onComputer);

    bool hasState() const { return m_state.has_value(); }
    bool isDone() const { return m_state && m_state->done; }
    bool isFailed() const { return m_state && m_state->error.has_value(); }
    // The batch ended with a size mismatch.
    bool isWarning() const;
    // The running item's share done.
    double fraction() const { return m_state ? m_state->fraction : 0; }
    // The batch's share of bytes done; negative while its total is not known.
    double batchFraction() const;
    QString text() const { return m_state ? transferBarText(*m_state) : QString(); }
    // Bytes done of total, speed and time left while a batch runs (transferDetailText).
    QString rateText() const;

Q_SIGNALS:
    void stateChanged();
    // A batch ended well (transferFinishedText); `folder` is where it landed.
    void finished(const QString &text, const QString &folder, bool onComputer);

private:
    // One batch as it was asked for.
    struct Request {
        TransferKind kind = TransferKind::Pull;
        FileEntries entries;
        bool move = false;
        QString destination;
        std::shared_ptr<RemoteSource> source;
        std::optional<RemoteDevice> device;
        // The answers "for the rest" of the batch this one merges folders for.
        ConflictMemory conflictMemory;
    };
    Request makeRequest(TransferKind kind, FileEntries entries, bool move) const;
    QCoro::Task<> submit(Request request);
    QCoro::Task<> runBatch(Request request, QPointer<Job> job);
    // Merge of a folder into the one of its name at the destination: the incoming folder's
    // items become a request into that folder, run next (before the requests that waited, in
    // the order of the merges), whose clashes are asked by the same rule.
    QCoro::Task<> queueMerge(Request request, FileEntry folder, QString into, ConflictMemory memory,
                             int *queued);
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
    // For the speed of the running batch.
    QElapsedTimer m_batchClock;
    RateMeter m_rate;
};

}  // namespace velomere
