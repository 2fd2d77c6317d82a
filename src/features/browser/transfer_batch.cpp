#include "features/browser/transfer_batch.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/async.h"
#include "core/errors.h"
#include "core/same_file.h"
#include "data/adb/content_check.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/preflight.h"
#include "data/remote/remote_source.h"
#include "features/trash/trash_controller.h"

namespace velomere {

QString transferTitle(bool move, int items, const QString &folder) {
    const QString what = items == 1 ? QStringLiteral("1 item")
                                    : QStringLiteral("%1 items").arg(groupedNumber(items));
    return QStringLiteral("%1 %2 to %3")
        .arg(move ? QStringLiteral("Move") : QStringLiteral("Copy"), what, folder);
}

QString transferFinishedText(bool move, qint64 files, qint64 bytes, const QString &folder,
                             int skipped) {
    if (files == 0 && skipped > 0)
        return QStringLiteral("Nothing copied \u2014 %1 skipped").arg(groupedNumber(skipped));
    const QString what = files == 1 ? QStringLiteral("1 file")
                                    : QStringLiteral("%1 files").arg(groupedNumber(files));
    QString text = QStringLiteral("%1 %2 (%3) to %4")
                       .arg(move ? QStringLiteral("Moved") : QStringLiteral("Copied"), what,
                            humanBytes(bytes), folder);
    if (skipped > 0) text += QStringLiteral(" \u00B7 %1 skipped").arg(groupedNumber(skipped));
    return text;
}

QString folderCaption(const QString &path, bool onComputer) {
    const PathRules rules = hostRules();
    const QString name = onComputer ? paths::baseName(path, rules) : paths::posixBaseName(path);
    if (name.isEmpty()) return path;
    const QString up = onComputer ? paths::parent(path, rules) : paths::posixParent(path);
    const QString above = onComputer ? paths::baseName(up, rules) : paths::posixBaseName(up);
    // Below a root (the phone's "/", a drive) the name alone.
    if (above.isEmpty() || up == path || above.contains(QLatin1Char('/')) ||
        above.contains(QLatin1Char('\\')))
        return name;
    return above + QLatin1Char('/') + name;
}

namespace {

// The fewest items that travel as a group.
constexpr int kGroupAtLeast = 3;

struct TreeTotals {
    qint64 files = 0;
    qint64 bytes = 0;
    bool operator==(const TreeTotals &) const = default;
};

// The files below a folder of either side and their total bytes, links followed as the
// listings follow them. With `missingIsEmpty` a folder that cannot be listed at all counts as
// empty: a copy that claimed success without delivering its folder is a mismatch, not an error.
QCoro::Task<TreeTotals> treeTotals(LocalFsService *fs, std::shared_ptr<RemoteSource> phone,
                                   QString folder, bool missingIsEmpty) {
    TreeTotals totals;
    QStringList pending{folder};
    while (!pending.isEmpty()) {
        const QString dir = pending.takeLast();
        // Named first: GCC 12 destroys temporaries inside co_await twice.
        const QString listed =
            phone && !dir.endsWith(QLatin1Char('/')) ? dir + QLatin1Char('/') : dir;
        auto listing = phone ? phone->list(listed) : fs->list(listed);
        FileEntries entries;
        try {
            entries = co_await std::move(listing);
        } catch (const std::exception &) {
            if (!(missingIsEmpty && dir == folder)) throw;
        }
        for (const FileEntry &entry : entries) {
            if (entry.isDir) {
                pending.append(entry.path);
            } else {
                ++totals.files;
                totals.bytes += std::max<qint64>(entry.size, 0);
            }
        }
    }
    co_return totals;
}

// Removes what a copy that did not complete left at `target`, which was a free name when the
// copy began. Its own failure is not the one to report. A copy over adb, either way, lands
// under a temporary name that the service removes itself, and the companion writes each file
// under a temporary name: only a companion folder leaves a partial tree under its real name.
// Anything else at the target was not made by this copy (a name taken meanwhile) and stays.
QCoro::Task<> removePartialCopy(LocalFsService *fs, std::shared_ptr<RemoteSource> source, bool pull,
                                QString target, bool isDir) {
    try {
        if (source->kind() != RemoteSource::Kind::Wifi) co_return;
        if (pull)
            co_await fs->remove(target);
        else if (isDir)
            co_await source->remove(target);
    } catch (const std::exception &) {
    }
}

// An item's figures before anything of it arrived: a file is one item of its listed size, a
// folder's totals come with its copy.
JobProgress startOf(const FileEntry &entry, const JobProgress &known) {
    if (!entry.isDir) return {0, std::max<qint64>(entry.size, 0), 0, 1};
    return {0, known.bytesTotal, 0, known.itemsTotal};
}

// Shows one report of a copy on its item's job; its bytes never go back within one try.
void applyReport(Job &item, const FileEntry &entry, const TransferProgress &report) {
    JobProgress next = item.progress();
    if (report.bytesTotal >= 0) next.bytesTotal = report.bytesTotal;
    const double share = std::isnan(report.fraction) ? -1.0 : report.fraction;
    qint64 done = report.bytesDone;
    if (done < 0 && share >= 0 && next.bytesTotal >= 0)
        done = qint64(std::min(share, 1.0) * double(next.bytesTotal));
    if (done >= 0) next.bytesDone = std::max(next.bytesDone, done);
    if (entry.isDir && report.itemsTotal >= 0) {
        next.itemsTotal = report.itemsTotal;
        next.itemsDone = std::max<qint64>(report.itemsDone, 0);
    }
    item.setProgress(next);
}

// One try at copying one item, reported on `item` while it lives; what a failed try left at
// `target` is removed before the failure goes on to the retry.
QCoro::Task<> copyOnce(QPointer<QObject> owner, QPointer<Job> item,
                       std::shared_ptr<RemoteSource> source, LocalFsService *fs, FileEntry entry,
                       QString target, bool pull, std::stop_token stop) {
    // A retry starts after a wait: the owner may have gone meanwhile.
    if (!owner) co_return;
    std::exception_ptr broke;
    try {
        auto progress =
            pull ? source->pull(entry, target, stop) : source->push(entry, target, stop);
        if (item) item->setProgress(startOf(entry, item->progress()));
        QCORO_FOREACH(const TransferProgress &report, progress) {
            if (!owner) co_return;
            if (item) applyReport(*item, entry, report);
        }
    } catch (...) {
        broke = std::current_exception();
    }
    if (!broke) co_return;
    auto removing = removePartialCopy(fs, source, pull, target, entry.isDir);
    co_await std::move(removing);
    std::rethrow_exception(broke);
}

QCoro::Task<> withRetry(std::function<QCoro::Task<>()> attempt, std::stop_token stop, int delayMs) {
    for (int made = 1;; ++made) {
        try {
            co_await attempt();
            co_return;
        } catch (...) {
            if (made >= 3 || stop.stop_requested()) throw;
        }
        co_await delay(delayMs);
        throwIfStopped(stop);
    }
}

}  // namespace

TransferBatch::TransferBatch(TransferRequest request, QPointer<Job> job, Services services,
                             QPointer<QObject> owner)
    : m_request(std::move(request)),
      m_job(std::move(job)),
      m_services(std::move(services)),
      m_owner(std::move(owner)),
      m_conflicts(m_services.resolveConflict, m_request.conflictMemory) {
    m_state.kind = m_request.kind;
    m_state.move = m_request.move;
    if (!m_job) return;
    for (const FileEntry &entry : std::as_const(m_request.entries)) {
        Job *child = m_job->addChild(entry.name);
        child->setProgress(startOf(entry, {0, -1, 0, -1}));
    }
}

Job *TransferBatch::item(int i) const {
    return m_job ? m_job->children().value(i) : nullptr;
}

QString TransferBatch::targetOf(const QString &name) const {
    // A name from the phone becomes a computer path only through the checked join.
    return m_request.kind == TransferKind::Pull
               ? paths::peerChildPath(m_request.destination, name, hostRules())
               : paths::posixJoin(m_request.destination, name);
}

QCoro::Task<> TransferBatch::run(std::shared_ptr<TransferBatch> batch) {
    try {
        auto planning = batch->plan();
        co_await std::move(planning);
        if (!batch->alive()) co_return;
        auto checking = batch->preflight();
        co_await std::move(checking);
    } catch (...) {
        batch->m_state.failedAt = 0;
        throw;
    }
    const int total = int(batch->m_request.entries.size());
    for (int i = 0; i < total;) {
        if (!batch->alive()) co_return;
        const int end = batch->groupEnd(i);
        if (end > i + 1) {
            auto grouped = batch->copyGroup(i, end);
            co_await std::move(grouped);
            i = end;
            continue;
        }
        QPointer<Job> child = batch->item(i);
        if (child) child->start();
        try {
            throwIfStopped(batch->m_job->stopToken());
            auto resolving = batch->resolveStep(i);
            const std::optional<QString> name = co_await std::move(resolving);
            if (!batch->alive()) co_return;
            if (name) {
                auto copying = batch->copyItem(i, *name);
                co_await std::move(copying);
                if (!batch->alive()) co_return;
                auto ending = batch->checkAndTrash(i, *name);
                co_await std::move(ending);
            }
        } catch (...) {
            batch->m_state.failedAt = i;
            if (child) child->finish(JobState::Failed, errorText(std::current_exception()));
            throw;
        }
        ++i;
    }
    if (batch->alive()) batch->finish();
}

int TransferBatch::groupEnd(int first) const {
    const FileEntries &entries = m_request.entries;
    const bool pull = m_request.kind == TransferKind::Pull;
    const PathRules rules = pull ? PathRules::Posix : hostRules();
    const auto groups = [&](int i) { return m_request.source->travelsInGroup(entries[i]); };
    if (!m_request.source || !groups(first)) return first + 1;
    const QString folder = paths::parent(entries[first].path, rules);
    int end = first + 1;
    while (end < entries.size() && groups(end) && paths::parent(entries[end].path, rules) == folder)
        ++end;
    // Two items save one round trip at most: they go one at a time.
    return end - first >= kGroupAtLeast ? end : first + 1;
}

QCoro::Task<std::optional<QString>> TransferBatch::resolveStep(int i) {
    QPointer<Job> child = item(i);
    const int mergedBefore = m_state.merged;
    auto resolving = resolveConflict(i);
    const std::optional<QString> name = co_await std::move(resolving);
    if (!alive() || name) co_return name;
    const bool merged = m_state.merged > mergedBefore;
    if (!merged) ++m_state.skipped;
    if (child) {
        child->setProgress({0, 0, 0, 0});
        child->setResult(merged ? QStringLiteral("Merged into the existing folder")
                                : QStringLiteral("Skipped"));
        child->finish(JobState::Done);
    }
    co_return std::nullopt;
}

QCoro::Task<> TransferBatch::checkAndTrash(int i, QString name) {
    QPointer<Job> child = item(i);
    auto verifying = verify(i, targetOf(name));
    const std::optional<bool> verified = co_await std::move(verifying);
    if (!alive()) co_return;
    m_state.verified = verified;
    std::optional<bool> sameContents;
    if (verified != false) {
        auto checking = checkContents(i, targetOf(name));
        sameContents = co_await std::move(checking);
        if (!alive()) co_return;
    }
    if (verified == false || sameContents == false) {
        // A copy that failed its check never sends its source to the trash.
        const QString &failed = m_request.entries[i].name;
        m_state.mismatched.append(failed);
        if (sameContents == false) m_state.contentsDiffered.append(failed);
        if (child)
            child->setResult(sameContents == false ? QStringLiteral("Contents differ")
                                                   : QStringLiteral("Size mismatch"),
                             true);
    } else {
        const bool pull = m_request.kind == TransferKind::Pull;
        auto trashing = trashSource(i, m_taken.value(clashKey(name, !pull)));
        co_await std::move(trashing);
        if (!alive()) co_return;
    }
    if (child) child->finish(JobState::Done);
}

QCoro::Task<> TransferBatch::copyGroup(int first, int end) {
    const bool pull = m_request.kind == TransferKind::Pull;
    const std::stop_token stop = m_job->stopToken();
    // Every item's name is settled before the group starts: its conflict asked and answered,
    // a skipped or merged item left out.
    QList<int> going;
    QStringList names;
    for (int i = first; i < end; ++i) {
        QPointer<Job> child = item(i);
        if (child) child->start();
        try {
            throwIfStopped(stop);
            auto resolving = resolveStep(i);
            const std::optional<QString> name = co_await std::move(resolving);
            if (!alive()) co_return;
            if (!name) continue;
            going.append(i);
            names.append(*name);
        } catch (...) {
            m_state.failedAt = i;
            const QString why = errorText(std::current_exception());
            if (child) child->finish(JobState::Failed, why);
            for (int k : std::as_const(going))
                if (item(k)) item(k)->finish(JobState::Failed, why);
            if (!going.isEmpty()) m_state.failedAt = going.first();
            throw;
        }
    }
    QList<GroupItem> items;
    for (int k = 0; k < going.size(); ++k) {
        const FileEntry &entry = m_request.entries[going[k]];
        items.append({entry.path, targetOf(names[k]), entry.size});
        if (item(going[k])) item(going[k])->setProgress(startOf(entry, item(going[k])->progress()));
    }
    // The group's items end in their order: each placed one is landed, checked and (a move)
    // trashed, and one the group did not carry is copied on its own, before the next.
    QList<std::optional<GroupReport::Outcome>> outcomes(going.size());
    int next = 0;
    try {
        auto copying = m_request.source->copyGroup(pull, items, stop);
        QCORO_FOREACH(GroupReport report, copying) {
            if (!alive()) co_return;
            const int k = report.item;
            if (k < 0 || k >= going.size()) continue;
            if (report.outcome == GroupReport::Outcome::Moving) {
                if (item(going[k]))
                    applyReport(*item(going[k]), m_request.entries[going[k]], report.progress);
                continue;
            }
            outcomes[k] = report.outcome;
            for (; next < going.size() && outcomes[next]; ++next) {
                const int i = going[next];
                if (*outcomes[next] == GroupReport::Outcome::Placed) {
                    auto landing = landItem(i, names[next]);
                    co_await std::move(landing);
                } else {
                    auto copying1 = copyItem(i, names[next]);
                    co_await std::move(copying1);
                }
                if (!alive()) co_return;
                auto ending = checkAndTrash(i, names[next]);
                co_await std::move(ending);
                if (!alive()) co_return;
            }
        }
        throwIfStopped(stop);
    } catch (...) {
        if (!alive()) throw;
        const QString why = errorText(std::current_exception());
        m_state.failedAt = next < going.size() ? going[next] : end;
        for (int k = next; k < going.size(); ++k)
            if (item(going[k])) item(going[k])->finish(JobState::Failed, why);
        throw;
    }
}

QCoro::Task<> TransferBatch::plan() {
    const bool pull = m_request.kind == TransferKind::Pull;
    auto listing = pull ? m_services.fs->list(m_request.destination)
                        : m_request.source->list(m_request.destination);
    const FileEntries present = co_await std::move(listing);
    if (!alive()) co_return;
    for (const FileEntry &entry : present) m_taken.insert(clashKey(entry.name, !pull), entry);
    m_timeStepMs = commonTimeStep(timeStepOf(present), timeStepOf(m_request.entries));
    throwIfStopped(m_job->stopToken());
}

QCoro::Task<> TransferBatch::preflight() {
    const bool pull = m_request.kind == TransferKind::Pull;
    // Only what lands under a free name counts for certain: a clash may be skipped, merged or
    // replaced (and a replaced item goes into the trash of the same side, freeing nothing).
    FileEntries arriving;
    for (const FileEntry &entry : std::as_const(m_request.entries))
        if (!m_taken.contains(clashKey(entry.name, !pull))) arriving.append(entry);
    auto checking =
        checkBatchFits(m_request.source, pull, arriving, m_request.destination, m_job->stopToken());
    co_await std::move(checking);
}

QCoro::Task<std::optional<QString>> TransferBatch::resolveConflict(int i) {
    const bool pull = m_request.kind == TransferKind::Pull;
    const FileEntry entry = m_request.entries[i];
    const QString name = entry.name;
    const auto isTaken = [taken = m_taken, pull](const QString &candidate) {
        return taken.contains(clashKey(candidate, !pull));
    };
    if (!isTaken(name)) co_return name;
    const FileEntry existing = m_taken.value(clashKey(name, !pull));
    ConflictQuestion question{name,
                              entry.isDir,
                              m_request.destination,
                              i + 1 < m_request.entries.size(),
                              entry,
                              existing,
                              m_request.device ? m_request.device->id : QString()};
    question.timeStepMs = m_timeStepMs;
    QPointer<Job> asking = item(i);
    if (asking) asking->setAsking(true);
    auto resolving = m_conflicts.resolve(question);
    const ConflictChoice choice = co_await std::move(resolving);
    if (asking) asking->setAsking(false);
    if (!alive()) co_return std::nullopt;
    throwIfStopped(m_job->stopToken());
    if (choice == ConflictChoice::Merge && m_services.queueMerge) {
        auto merging = merge(entry, existing.path);
        co_await std::move(merging);
        co_return std::nullopt;
    }
    if (choice == ConflictChoice::Skip || choice == ConflictChoice::Merge) co_return std::nullopt;
    if (choice == ConflictChoice::KeepBoth) co_return keepBothName(name, entry.isDir, isTaken);
    // Replacing never destroys: the old item goes to its side's trash first.
    // Named first: GCC 12 destroys temporaries inside co_await twice.
    const std::optional<PhoneTarget> side =
        pull ? std::nullopt
             : std::optional<PhoneTarget>(PhoneTarget{
                   m_request.device ? m_request.device->id : QString(), m_request.source});
    try {
        auto trashing = m_services.trash->moveToTrash(existing, side);
        co_await std::move(trashing);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Could not put the existing \"%1\" into the trash, "
                                       "so it was not replaced: %2")
                            .arg(existing.name, errorText(e)));
    }
    if (!alive()) co_return std::nullopt;
    m_taken.remove(clashKey(existing.name, !pull));
    co_return name;
}

QCoro::Task<> TransferBatch::merge(FileEntry folder, QString into) {
    const bool pull = m_request.kind == TransferKind::Pull;
    // Named first: GCC 12 destroys temporaries inside co_await twice.
    auto listing = pull ? m_request.source->list(folder.path) : m_services.fs->list(folder.path);
    FileEntries inside = co_await std::move(listing);
    if (!alive()) co_return;
    ++m_state.merged;
    if (inside.isEmpty()) co_return;
    TransferRequest request = m_request;
    request.entries = std::move(inside);
    request.destination = std::move(into);
    request.conflictMemory = m_conflicts.memory();
    m_services.queueMerge(std::move(request), m_mergesQueued++);
}

QCoro::Task<> TransferBatch::copyItem(int i, QString name) {
    const bool pull = m_request.kind == TransferKind::Pull;
    const FileEntry entry = m_request.entries[i];
    const QString target = targetOf(name);
    const std::stop_token stop = m_job->stopToken();
    // The attempt is a plain function that hands copyOnce its own copies, never references
    // into this frame. Named first: GCC 12 destroys a capturing lambda made inside co_await
    // twice.
    const std::function<QCoro::Task<>()> attempt = [owner = m_owner, child = QPointer<Job>(item(i)),
                                                    source = m_request.source, fs = m_services.fs,
                                                    entry, target, pull, stop] {
        return copyOnce(owner, child, source, fs, entry, target, pull, stop);
    };
    auto retrying = withRetry(attempt, stop, m_services.retryDelayMs);
    co_await std::move(retrying);
    if (!alive()) co_return;
    auto landing = landItem(i, name);
    co_await std::move(landing);
}

QCoro::Task<> TransferBatch::landItem(int i, QString name) {
    const bool pull = m_request.kind == TransferKind::Pull;
    const FileEntry entry = m_request.entries[i];
    const QString target = targetOf(name);
    JobProgress landed = item(i) ? item(i)->progress() : JobProgress{};
    landed.bytesTotal = landed.bytesDone =
        entry.isDir ? std::max<qint64>(landed.bytesDone, 0) : std::max<qint64>(entry.size, 0);
    if (entry.isDir && landed.itemsTotal < 0) {
        // A copy that did not count its folder's files (a companion's archive, whose bytes are
        // the archive's) is counted where it landed, so that the result names what arrived.
        try {
            auto counting =
                treeTotals(m_services.fs, pull ? nullptr : m_request.source, target, true);
            const TreeTotals arrived = co_await std::move(counting);
            if (!alive()) co_return;
            landed.itemsTotal = arrived.files;
            landed.bytesTotal = landed.bytesDone = arrived.bytes;
        } catch (const std::exception &) {
            if (!alive()) co_return;
            landed.itemsTotal = 0;
        }
    }
    landed.itemsTotal = std::max<qint64>(landed.itemsTotal, 0);
    landed.itemsDone = landed.itemsTotal;
    Job *child = item(i);
    if (child) child->setProgress(landed);
    FileEntry arrived = entry;
    arrived.name = name;
    arrived.path = target;
    arrived.location = pull ? FileLocation::Computer : FileLocation::Device;
    m_taken.insert(clashKey(name, !pull), arrived);
    ++m_state.landed;
    m_state.landedFiles += landed.itemsDone;
    m_state.landedBytes += landed.bytesDone;
    m_state.landedAny = true;
}

QCoro::Task<std::optional<bool>> TransferBatch::verify(int i, QString target) {
    const bool pull = m_request.kind == TransferKind::Pull;
    const FileEntry entry = m_request.entries[i];
    if (!entry.isDir) {
        auto sizing = pull ? m_services.fs->sizeOf(target) : m_request.source->statSize(target);
        const qint64 copied = co_await std::move(sizing);
        co_return copiedSizeAgrees(entry.size, copied);
    }
    // A folder leaves its side only when everything in it arrived; a copy is not checked.
    if (!m_request.move) co_return std::nullopt;
    const std::shared_ptr<RemoteSource> none;
    auto counting = treeTotals(m_services.fs, pull ? m_request.source : none, entry.path, false);
    const TreeTotals from = co_await std::move(counting);
    if (!alive()) co_return std::nullopt;
    auto countingCopy = treeTotals(m_services.fs, pull ? none : m_request.source, target, true);
    const TreeTotals to = co_await std::move(countingCopy);
    if (!(from == to)) co_return false;
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> TransferBatch::checkContents(int i, QString target) {
    if (!m_request.checkContents) co_return std::nullopt;
    const bool pull = m_request.kind == TransferKind::Pull;
    const FileEntry entry = m_request.entries[i];
    const std::stop_token stop = m_job->stopToken();
    const QString before = m_job->activity();
    m_job->setActivity(QStringLiteral("Checking contents"));
    std::optional<ContentCheck> check;
    std::exception_ptr broke;
    try {
        auto pairing = [computer = pull ? target : entry.path, phone = pull ? entry.path : target] {
            return filesOfItem(computer, phone);
        };
        QList<QPair<QString, QString>> files = co_await runInBackground(std::move(pairing));
        throwIfStopped(stop);
        auto comparing = m_request.source->checkContents(std::move(files), stop);
        check = co_await std::move(comparing);
    } catch (...) {
        broke = std::current_exception();
    }
    if (!alive()) co_return std::nullopt;
    m_job->setActivity(before);
    if (broke) std::rethrow_exception(broke);
    if (!check->ran) {
        if (m_state.uncheckedReason.isEmpty()) m_state.uncheckedReason = check->whyNot;
        ++m_state.unchecked;
        co_return std::nullopt;
    }
    co_return check->differing.isEmpty();
}

QCoro::Task<> TransferBatch::trashSource(int i, FileEntry arrived) {
    // A batch stopped after this copy landed keeps its source where it is.
    if (!m_request.move || m_job->stopRequested()) co_return;
    const bool pull = m_request.kind == TransferKind::Pull;
    const std::optional<PhoneTarget> side =
        pull ? std::optional<PhoneTarget>(PhoneTarget{
                   m_request.device ? m_request.device->id : QString(), m_request.source})
             : std::nullopt;
    auto trashing = m_services.trash->trash(m_request.entries[i], side);
    const bool trashed = co_await std::move(trashing);
    if (!trashed) co_return;
    m_state.trashedAny = true;
    m_state.movedItems.append(arrived);
    m_state.movedFrom.append(
        paths::parent(m_request.entries[i].path, pull ? PathRules::Posix : hostRules()));
}

void TransferBatch::finish() {
    if (!m_job) return;
    const bool pull = m_request.kind == TransferKind::Pull;
    const QString skipped =
        m_state.skipped > 0 ? QStringLiteral(" \u00B7 %1 skipped").arg(m_state.skipped) : QString();
    QString text;
    const bool mismatch = !m_state.mismatched.isEmpty();
    if (mismatch) {
        QStringList sizes;
        for (const QString &name : m_state.mismatched)
            if (!m_state.contentsDiffered.contains(name)) sizes.append(name);
        QStringList parts;
        if (!sizes.isEmpty())
            parts.append(QStringLiteral("size mismatch: ") + sizes.join(QStringLiteral(", ")));
        if (!m_state.contentsDiffered.isEmpty())
            parts.append(QStringLiteral("content mismatch: ") +
                         m_state.contentsDiffered.join(QStringLiteral(", ")));
        text =
            QStringLiteral("\u26A0 Done with ") + parts.join(QStringLiteral(" \u00B7 ")) + skipped;
    } else {
        text = transferFinishedText(m_request.move, m_state.landedFiles, m_state.landedBytes,
                                    folderCaption(m_request.destination, pull), m_state.skipped);
    }
    // A content check that could not run is a note, not a failure: the reason is the detail.
    QString detail;
    if (m_state.unchecked > 0) {
        text += QStringLiteral(" \u00B7 contents not checked");
        detail = QStringLiteral("The contents of %1 copied were not checked: %2")
                     .arg(m_state.unchecked == 1
                              ? QStringLiteral("1 item")
                              : QStringLiteral("%1 items").arg(groupedNumber(m_state.unchecked)),
                          m_state.uncheckedReason);
    }
    m_job->setResult(text, mismatch, detail);
    if (m_state.landed > 0) m_job->setActions({JobAction::Show});
}

}  // namespace velomere
