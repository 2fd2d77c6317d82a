// One batch of copies or moves between the panes, as small steps on one object: plan (read the
// names the destination holds), resolve a conflict, copy an item (up to three tries), verify
// it (and compare its contents where asked), put its source into the trash (a move), and
// finish (what the batch did, in the user's words). Each step reports through the batch's
// composite Job, one child per item, so the figures the user sees are the job's. The batch is
// held by a shared_ptr: whoever runs a step keeps it alive, and no step touches its services
// once `owner` has gone.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/conflict.h"
#include "core/job.h"
#include "core/models/file_entry.h"
#include "core/models/remote_device.h"
#include "core/models/transfer.h"

namespace velomere {

class LocalFsService;
class RemoteSource;
class TrashController;

enum class TransferKind { Pull, Push };

// One batch as it was asked for: its source, destination folder and phone are fixed when it is
// made, so a phone picked meanwhile receives none of its copies or trash steps.
struct TransferRequest {
    TransferKind kind = TransferKind::Pull;
    FileEntries entries;
    bool move = false;
    QString destination;
    std::shared_ptr<RemoteSource> source;
    std::optional<RemoteDevice> device;
    // The answers "for the rest" of the batch this one merges folders for.
    ConflictMemory conflictMemory;
    // Each item that passed its size check has its contents compared on both sides as well
    // (the setting "Check contents after copying").
    bool checkContents = false;
};

// What a batch found that its job's figures do not hold.
struct TransferState {
    TransferKind kind = TransferKind::Pull;
    bool move = false;
    // Size check of the item handled last; none for folders.
    std::optional<bool> verified;
    // Names of the items whose size check or content check failed, in order; of those, the
    // ones whose contents differed.
    QStringList mismatched;
    QStringList contentsDiffered;
    // Why the content check could not run, for the first item it could not ("" when it ran
    // for every item or was not asked for), and for how many items it did not.
    QString uncheckedReason;
    int unchecked = 0;
    // Items left alone because the destination held their name.
    int skipped = 0;
    // Folders whose items were handed on to be merged into the folder of their name.
    int merged = 0;
    // Items that landed, the files they held and their bytes.
    int landed = 0;
    qint64 landedFiles = 0;
    qint64 landedBytes = 0;
    // Whatever landed or left: the panes to refresh once it ended.
    bool landedAny = false;
    bool trashedAny = false;
    // The first item not done when the batch failed: Retry goes on from there.
    int failedAt = -1;
    // A move's items whose source went to the trash: where each landed, and the folder it
    // came from (what undoing the move takes back).
    FileEntries movedItems;
    QStringList movedFrom;
};

// How a batch is named before it runs ("Copy 3 items to Pictures") and what it says once it
// ended well ("Copied 2,000 files (30.4 MB) to sdcard/Scans", " · 1 skipped" when the
// destination kept some of its own, "Nothing copied — 2 skipped").
QString transferTitle(bool move, int items, const QString &folder);
QString transferFinishedText(bool move, qint64 files, qint64 bytes, const QString &folder,
                             int skipped);
// A folder as the user knows it: its last two names ("sdcard/Scans", "Me/Pictures").
QString folderCaption(const QString &path, bool onComputer);

class TransferBatch {
public:
    struct Services {
        LocalFsService *fs = nullptr;
        TrashController *trash = nullptr;
        ConflictResolver resolveConflict;
        int retryDelayMs = 400;
        // Takes the request that merges a folder into the one of its name at the destination;
        // `order` counts this batch's merges from 0, so that they run next in the order made.
        // Without one a Merge answer counts as Skip.
        std::function<void(TransferRequest request, int order)> queueMerge;
    };

    // `owner` is the object whose Deps the services are; the steps stop once it is gone.
    TransferBatch(TransferRequest request, QPointer<Job> job, Services services,
                  QPointer<QObject> owner);

    // Runs every step in turn: plan, then for each item resolve, copy, verify and trash the
    // source, then finish. A failure ends the batch at the item it met (failedAt).
    static QCoro::Task<> run(std::shared_ptr<TransferBatch> batch);

    // Reads the names the destination holds; each item that lands adds its own.
    QCoro::Task<> plan();
    // Refuses the batch, before any byte moves, where what it brings under free names cannot
    // fit the destination: its room, or its file system's limits (data/remote/preflight).
    QCoro::Task<> preflight();
    // The name item `i` lands under, or none when it is skipped or merged. Replace puts the
    // old item into its side's trash first; Merge hands the folder's items on as a request
    // into the existing folder (queueMerge), whose clashes are asked by the same rule.
    QCoro::Task<std::optional<QString>> resolveConflict(int i);
    // Copies item `i` to `name` in the destination, up to three tries; each try starts from a
    // free target (what a failed try left is removed).
    QCoro::Task<> copyItem(int i, QString name);
    // Checks item `i` against what arrived at `target`: a file by its size, a folder that
    // moves by its count of files and bytes. Answers none where nothing was checked.
    QCoro::Task<std::optional<bool>> verify(int i, QString target);
    // Compares the contents of item `i`'s files with those that arrived at `target`, through
    // the route's source, where the request asks for it; the job's activity says so while it
    // runs. Answers whether they agree; none where nothing was compared (not asked for, or a
    // check that could not run, whose reason the state keeps).
    QCoro::Task<std::optional<bool>> checkContents(int i, QString target);
    // Puts item `i`'s source into its side's trash (a move whose copy was verified, and
    // which landed as `arrived`).
    QCoro::Task<> trashSource(int i, FileEntry arrived);
    // Records what the batch did on its job: the result, and Show where it landed.
    void finish();

    const TransferRequest &request() const { return m_request; }
    const TransferState &state() const { return m_state; }
    Job *job() const { return m_job; }
    QString targetOf(const QString &name) const;

private:
    QCoro::Task<> merge(FileEntry folder, QString into);
    // Where the group that item `first` begins ends: the items after it, of its folder, that
    // the source lets travel together (RemoteSource::travelsInGroup); first + 1 for none.
    int groupEnd(int first) const;
    // Items [first, end) as one copy of the source (RemoteSource::copyGroup): every name
    // resolved first, then each item landed, checked and trashed in order as its copy ends;
    // an item the group did not carry goes by copyItem. A failure ends the batch at the first
    // item not done.
    QCoro::Task<> copyGroup(int first, int end);
    // resolveConflict with what a skipped or merged item shows; none for those.
    QCoro::Task<std::optional<QString>> resolveStep(int i);
    // Records item `i` as landed under `name`: its figures, and its name as taken.
    QCoro::Task<> landItem(int i, QString name);
    // verify, then trashSource or the mismatch, and the item's end.
    QCoro::Task<> checkAndTrash(int i, QString name);
    bool alive() const { return m_owner && m_job; }
    Job *item(int i) const;

    TransferRequest m_request;
    QPointer<Job> m_job;
    Services m_services;
    QPointer<QObject> m_owner;
    ConflictSession m_conflicts;
    QHash<QString, FileEntry> m_taken;
    // How finely the source's and the destination's listings tell times.
    qint64 m_timeStepMs = 1;
    TransferState m_state;
    int m_mergesQueued = 0;
};

}  // namespace velomere
