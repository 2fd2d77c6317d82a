#include "features/browser/transfer_controller.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <QHash>

#include <algorithm>
#include <cmath>

#include "core/async.h"
#include "core/errors.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/remote_source.h"
#include "features/browser/pane_controller.h"
#include "features/trash/trash_controller.h"

namespace velomere {

QString transferBarText(const TransferState &state) {
    if (state.error) return QStringLiteral("Failed: ") + *state.error;
    if (state.cancelled) return QStringLiteral("Cancelled");
    if (state.done) {
        const QString skipped =
            state.skipped > 0 ? QStringLiteral(" \u00B7 %1 skipped").arg(state.skipped) : QString();
        if (state.skipped >= state.total)
            return QStringLiteral("Nothing copied \u2014 %1 skipped").arg(state.skipped);
        if (!state.mismatched.isEmpty())
            return QStringLiteral("\u26A0 Done with size mismatch: ") +
                   state.mismatched.join(QStringLiteral(", ")) + skipped;
        if (state.verified == false)
            return QStringLiteral("\u26A0 Done with size mismatch: ") + state.name + skipped;
        return QStringLiteral("Done \u2014 verified \u2713") + skipped;
    }
    const int percent = int(std::lround(std::clamp(state.fraction * 100, 0.0, 100.0)));
    const QString position =
        state.total >= 2 ? QStringLiteral(" (%1/%2)").arg(state.index).arg(state.total) : QString();
    const QString waiting =
        state.waiting > 0 ? QStringLiteral("  \u00B7 %1 waiting").arg(state.waiting) : QString();
    const QString files = state.itemFilesTotal >= 0
                              ? QStringLiteral(" \u00B7 %1 of %2 files")
                                    .arg(std::max<qint64>(state.itemFilesDone, 0))
                                    .arg(state.itemFilesTotal)
                              : QString();
    return (state.move ? QStringLiteral("Moving") : QStringLiteral("Copying")) + position +
           QLatin1Char(' ') + state.name + QStringLiteral("  ") + QString::number(percent) +
           QLatin1Char('%') + files + waiting;
}

QString transferFinishedText(bool move, int landed, const QString &folderName, int skipped) {
    const QString verb = move ? QStringLiteral("Moved") : QStringLiteral("Copied");
    const QString items =
        landed == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(landed);
    QString text = QStringLiteral("%1 %2 to %3").arg(verb, items, folderName);
    if (skipped > 0) text += QStringLiteral(" \u00B7 %1 skipped").arg(skipped);
    return text;
}

namespace {

QString bytesOf(qint64 done, qint64 total) {
    if (total < 0) return humanBytes(done);
    return QStringLiteral("%1 of %2").arg(humanBytes(std::min(done, total)), humanBytes(total));
}

}  // namespace

QString transferDetailText(const TransferState &state, double bytesPerSecond) {
    if (state.done) return {};
    const QString dot = QStringLiteral(" \u00B7 ");
    QStringList parts;
    if (state.total >= 2) {
        if (state.itemBytesDone >= 0)
            parts.append(QStringLiteral("This item ") +
                         bytesOf(state.itemBytesDone, state.itemBytesTotal));
        parts.append(QStringLiteral("All ") + bytesOf(state.batchBytesDone, state.batchBytesTotal));
    } else if (state.itemBytesDone >= 0) {
        parts.append(bytesOf(state.itemBytesDone, state.itemBytesTotal));
    }
    if (bytesPerSecond > 0) {
        parts.append(humanBytes(qint64(bytesPerSecond)) + QStringLiteral("/s"));
        const qint64 total = state.total >= 2 ? state.batchBytesTotal : state.itemBytesTotal;
        const qint64 done = state.total >= 2 ? state.batchBytesDone : state.itemBytesDone;
        if (total >= 0 && done >= 0) {
            const qint64 left =
                qint64(std::ceil(double(std::max<qint64>(total - done, 0)) / bytesPerSecond));
            const QString time = left >= 3600 ? QStringLiteral("%1:%2:%3")
                                                    .arg(left / 3600)
                                                    .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                                                    .arg(left % 60, 2, 10, QLatin1Char('0'))
                                              : QStringLiteral("%1:%2").arg(left / 60).arg(
                                                    left % 60, 2, 10, QLatin1Char('0'));
            parts.append(time + QStringLiteral(" left"));
        }
    }
    return parts.join(dot);
}

void RateMeter::add(qint64 atMs, qint64 bytes) {
    if (!m_samples.isEmpty() && bytes < m_samples.last().second) m_samples.clear();
    m_samples.append({atMs, bytes});
    // Keeps one sample older than the window, so that the window is always spanned.
    while (m_samples.size() > 2 && m_samples[1].first <= atMs - kWindowMs) m_samples.removeFirst();
}

double RateMeter::bytesPerSecond() const {
    if (m_samples.size() < 2) return 0;
    const qint64 ms = m_samples.last().first - m_samples.first().first;
    if (ms < 500) return 0;
    return double(m_samples.last().second - m_samples.first().second) * 1000.0 / double(ms);
}

TransferController::TransferController(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)) {}

void TransferController::setState(TransferState state) {
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void TransferController::clear() {
    if (m_running) return;
    m_state.reset();
    m_retry.reset();
    Q_EMIT stateChanged();
}

void TransferController::cancel() {
    m_queue.clear();
    if (m_job) m_job->requestStop();
}

void TransferController::retry() {
    if (!canRetry()) return;
    Request again = *std::exchange(m_retry, std::nullopt);
    startDetached(submit(std::move(again)));
}

bool TransferController::isWarning() const {
    return m_state && m_state->done && !m_state->error &&
           (!m_state->mismatched.isEmpty() || m_state->verified == false);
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
    request.source = m_deps.source();
    request.destination = kind == TransferKind::Pull ? m_deps.computerPane->state().path
                                                     : m_deps.devicePane->state().path;
    request.device = m_deps.device ? m_deps.device() : std::nullopt;
    return request;
}

QCoro::Task<> TransferController::submit(Request request) {
    if (request.entries.isEmpty() || !request.source) co_return;
    if (m_running) {
        m_queue.append(std::move(request));
        if (m_state) {
            TransferState waiting = *m_state;
            waiting.waiting = int(m_queue.size());
            setState(waiting);
        }
        co_return;
    }
    QPointer<TransferController> self(this);
    m_running = true;
    m_retry.reset();
    std::optional<Request> next = std::move(request);
    while (next) {
        Job job;
        m_job = &job;
        auto batch = runBatch(std::move(*next), QPointer<Job>(&job));
        co_await job.run(std::move(batch));
        if (!self) co_return;
        next.reset();
        if (!m_queue.isEmpty()) next = m_queue.takeFirst();
    }
    m_running = false;
    Q_EMIT stateChanged();
}

QCoro::Task<> TransferController::withRetry(std::function<QCoro::Task<>()> attempt,
                                            std::stop_token stop) {
    // Read before the first wait: no member is touched after one.
    const int delayMs = m_deps.retryDelayMs;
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

namespace {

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

// One try at copying one item. `onStart` shows that nothing has arrived yet, `onReport` shows
// each report while the controller lives; what a failed try left at `target` is removed by
// `removePartial` before the failure goes on to the retry.
QCoro::Task<> copyOnce(QPointer<QObject> owner, std::shared_ptr<RemoteSource> source,
                       FileEntry entry, QString target, bool pull, std::stop_token stop,
                       std::function<void()> onStart,
                       std::function<void(const TransferProgress &)> onReport,
                       std::function<QCoro::Task<>(QString, bool)> removePartial) {
    // A retry starts after a wait: the controller may have gone meanwhile.
    if (!owner) co_return;
    std::exception_ptr broke;
    try {
        auto progress =
            pull ? source->pull(entry, target, stop) : source->push(entry, target, stop);
        onStart();
        QCORO_FOREACH(const TransferProgress &report, progress) {
            if (!owner) co_return;
            onReport(report);
        }
    } catch (...) {
        broke = std::current_exception();
    }
    if (!broke) co_return;
    auto removing = removePartial(target, entry.isDir);
    co_await std::move(removing);
    std::rethrow_exception(broke);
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

}  // namespace

QCoro::Task<> TransferController::runBatch(Request request, QPointer<Job> job) {
    QPointer<TransferController> self(this);
    const std::stop_token stop = job->stopToken();
    const TransferKind kind = request.kind;
    const FileEntries &entries = request.entries;
    const bool move = request.move;
    const std::shared_ptr<RemoteSource> source = request.source;
    const bool pull = kind == TransferKind::Pull;
    // Source, destination and phone were fixed by the request: a phone picked meanwhile
    // receives none of its copies or trash steps.
    const QString destination = request.destination;
    const PhoneTarget phone{request.device ? request.device->id : QString(), source};
    LocalFsService *fs = m_deps.fs;
    const PathRules rules = hostRules();
    ConflictSession conflicts(m_deps.resolveConflict, request.conflictMemory);
    int mergesQueued = 0;
    bool trashedAny = false;
    bool landedAny = false;
    QStringList mismatched;
    int skipped = 0;
    const int total = int(entries.size());
    // Each item's bytes, -1 for a folder until its copy says; and the bytes of the items that
    // ended (landed or skipped items count what they held: they are behind the batch).
    QList<qint64> sizes;
    for (const FileEntry &entry : entries)
        sizes.append(entry.isDir ? -1 : std::max<qint64>(entry.size, 0));
    qint64 bytesBefore = 0;
    auto batchTotal = [&sizes] {
        qint64 sum = 0;
        for (const qint64 size : sizes) {
            if (size < 0) return qint64(-1);
            sum += size;
        }
        return sum;
    };
    m_batchClock.start();
    m_rate.reset();
    auto itemState = [&](int i) {
        TransferState state;
        state.kind = kind;
        state.name = entries[i].name;
        state.move = move;
        state.index = i + 1;
        state.total = total;
        state.mismatched = mismatched;
        state.skipped = skipped;
        state.waiting = int(m_queue.size());
        state.itemBytesTotal = sizes[i];
        state.itemBytesDone = sizes[i] >= 0 ? 0 : -1;
        state.batchBytesDone = bytesBefore;
        state.batchBytesTotal = batchTotal();
        return state;
    };
    // The end of a batch that did not finish: failed with its reason (Retry takes it up again
    // from item `from`), or cancelled.
    auto stopAt = [&](int from, const std::exception_ptr &error) {
        TransferState ended = m_state ? *m_state : itemState(from);
        ended.done = true;
        ended.skipped = skipped;
        ended.waiting = 0;
        if (stop.stop_requested() || (job && job->stopRequested())) {
            ended.cancelled = true;
        } else {
            ended.error = errorText(error);
            Request rest = request;
            rest.entries = entries.mid(from);
            m_retry = std::move(rest);
        }
        setState(ended);
    };
    // Busy from here on, while the destination is read.
    setState(itemState(0));

    // The names the destination holds, read once; each item that lands adds its own.
    QHash<QString, FileEntry> taken;
    std::exception_ptr failure;
    try {
        FileEntries present;
        if (pull)
            present = co_await fs->list(destination);
        else
            present = co_await source->list(destination);
        if (!self) co_return;
        for (const FileEntry &entry : present) taken.insert(clashKey(entry.name, !pull), entry);
        throwIfStopped(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        stopAt(0, failure);
        co_return;
    }
    auto isTaken = [&](const QString &name) { return taken.contains(clashKey(name, !pull)); };
    // The file service lives as long as the app; the source is held by the copy itself.
    const std::function<QCoro::Task<>(QString, bool)> removePartial =
        [fs, source, pull](QString target, bool isDir) {
            return removePartialCopy(fs, source, pull, std::move(target), isDir);
        };

    // Shows a report of item `i`; its share never goes back within one attempt.
    auto applyReport = [&](const TransferProgress &report, int i) {
        TransferState next = *m_state;
        if (report.bytesTotal >= 0 && entries[i].isDir) sizes[i] = report.bytesTotal;
        next.itemBytesTotal = report.bytesTotal >= 0 ? report.bytesTotal : sizes[i];
        double share = std::isnan(report.fraction) ? -1.0 : report.fraction;
        if (report.bytesDone >= 0)
            next.itemBytesDone = report.bytesDone;
        else if (share >= 0 && next.itemBytesTotal >= 0)
            next.itemBytesDone = qint64(std::min(share, 1.0) * double(next.itemBytesTotal));
        if (share < 0 && next.itemBytesDone >= 0 && next.itemBytesTotal > 0)
            share = double(next.itemBytesDone) / double(next.itemBytesTotal);
        if (share >= 0) next.fraction = std::max(next.fraction, std::clamp(share, 0.0, 1.0));
        if (report.itemsTotal >= 0) {
            next.itemFilesTotal = report.itemsTotal;
            next.itemFilesDone = std::max<qint64>(report.itemsDone, 0);
        }
        next.batchBytesDone = bytesBefore + std::max<qint64>(next.itemBytesDone, 0);
        next.batchBytesTotal = batchTotal();
        m_rate.add(m_batchClock.elapsed(), next.batchBytesDone);
        setState(next);
    };

    for (int i = 0; i < total; ++i) {
        const FileEntry entry = entries[i];
        setState(itemState(i));
        try {
            throwIfStopped(stop);
            // A name from the phone becomes a computer path only through the checked join.
            QString name = entry.name;
            QString target = pull ? paths::peerChildPath(destination, name, rules)
                                  : paths::posixJoin(destination, name);
            if (isTaken(name)) {
                const FileEntry existing = taken.value(clashKey(name, !pull));
                const ConflictQuestion question{name,  entry.isDir, destination,   i + 1 < total,
                                                entry, existing,    phone.deviceId};
                const ConflictChoice choice = co_await conflicts.resolve(question);
                if (!self) co_return;
                throwIfStopped(stop);
                if (choice == ConflictChoice::Merge) {
                    auto merging = queueMerge(request, entry, existing.path, conflicts.memory(),
                                              &mergesQueued);
                    co_await std::move(merging);
                    if (!self) co_return;
                    sizes[i] = 0;
                    continue;
                }
                if (choice == ConflictChoice::Skip) {
                    ++skipped;
                    sizes[i] = 0;
                    continue;
                }
                if (choice == ConflictChoice::KeepBoth) {
                    name = keepBothName(name, entry.isDir, isTaken);
                    target = pull ? paths::peerChildPath(destination, name, rules)
                                  : paths::posixJoin(destination, name);
                } else {
                    // Replacing never destroys: the old item goes to its side's trash first.
                    // Named first: GCC 12 destroys temporaries inside co_await twice.
                    const std::optional<PhoneTarget> side =
                        pull ? std::nullopt : std::optional<PhoneTarget>(phone);
                    try {
                        auto trashing = m_deps.trash->moveToTrash(existing, side);
                        co_await std::move(trashing);
                    } catch (const std::exception &e) {
                        throw Exception(
                            QStringLiteral("Could not put the existing \"%1\" into the trash, "
                                           "so it was not replaced: %2")
                                .arg(existing.name, errorText(e)));
                    }
                    if (!self) co_return;
                    taken.remove(clashKey(existing.name, !pull));
                }
            }
            // Each attempt starts from nothing arrived. These two run only inside the attempts
            // this frame awaits, and only while the controller lives.
            const std::function<void()> onStart = [&, i] {
                TransferState fresh = *m_state;
                fresh.fraction = 0;
                fresh.itemBytesDone = sizes[i] >= 0 ? 0 : -1;
                fresh.itemFilesDone = fresh.itemFilesTotal >= 0 ? 0 : -1;
                fresh.batchBytesDone = bytesBefore;
                setState(fresh);
            };
            const std::function<void(const TransferProgress &)> onReport =
                [&applyReport, i](const TransferProgress &report) { applyReport(report, i); };
            // Each attempt starts from a free target: a partial copy of a folder would
            // otherwise receive the next attempt inside it. The attempt is a plain function
            // that hands copyOnce its own copies, never references into this frame.
            // Named first: GCC 12 destroys a capturing lambda made inside co_await twice.
            const std::function<QCoro::Task<>()> attempt = [self, source, entry, target, pull, stop,
                                                            onStart, onReport, removePartial] {
                return copyOnce(QPointer<QObject>(self.data()), source, entry, target, pull, stop,
                                onStart, onReport, removePartial);
            };
            auto retrying = withRetry(attempt, stop);
            co_await std::move(retrying);
            if (!self) co_return;
            if (sizes[i] < 0) sizes[i] = std::max<qint64>(m_state->itemBytesDone, 0);
            bytesBefore += sizes[i];
            FileEntry landed = entry;
            landed.name = name;
            landed.path = target;
            landed.location = pull ? FileLocation::Computer : FileLocation::Device;
            taken.insert(clashKey(name, !pull), landed);
            landedAny = true;

            // The item's figures once it landed, on the state as it is then (requests may
            // have queued up meanwhile).
            auto landedState = [&] {
                TransferState state = *m_state;
                state.fraction = 1;
                state.itemBytesTotal = state.itemBytesDone = sizes[i];
                if (state.itemFilesTotal >= 0) state.itemFilesDone = state.itemFilesTotal;
                state.batchBytesDone = bytesBefore;
                state.batchBytesTotal = batchTotal();
                return state;
            };
            setState(landedState());
            std::optional<bool> verified;
            if (!entry.isDir) {
                qint64 copied = -1;
                if (pull)
                    copied = co_await fs->sizeOf(target);
                else
                    copied = co_await source->statSize(target);
                if (!self) co_return;
                verified = copiedSizeAgrees(entry.size, copied);
            } else if (move) {
                // A folder leaves its side only when everything in it arrived.
                const std::shared_ptr<RemoteSource> none;
                auto counting = treeTotals(fs, pull ? source : none, entry.path, false);
                const TreeTotals from = co_await std::move(counting);
                auto countingCopy = treeTotals(fs, pull ? none : source, target, true);
                const TreeTotals to = co_await std::move(countingCopy);
                if (!self) co_return;
                if (!(from == to)) verified = false;
            }
            TransferState next = landedState();
            next.verified = verified;
            setState(next);
            if (job) job->setProgress({0, -1, i + 1, total});
            if (next.verified == false) {
                // A copy that failed its check never sends its source to the trash.
                mismatched.append(entry.name);
                continue;
            }
            // A batch stopped after this copy landed keeps its source where it is.
            if (!move || stop.stop_requested()) continue;
            const std::optional<PhoneTarget> side =
                pull ? std::optional<PhoneTarget>(phone) : std::nullopt;
            auto trashing = m_deps.trash->trash(entry, side);
            const bool trashed = co_await std::move(trashing);
            if (!self) co_return;
            if (trashed) trashedAny = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            stopAt(i, failure);
            break;
        }
    }
    if (!failure) {
        TransferState finished = *m_state;
        finished.done = true;
        finished.mismatched = mismatched;
        finished.skipped = skipped;
        finished.waiting = 0;
        setState(finished);
        if (isSucceeded()) {
            const QString shown =
                pull ? paths::baseName(destination, rules) : paths::posixBaseName(destination);
            Q_EMIT this->finished(
                transferFinishedText(move, total - skipped, shown.isEmpty() ? destination : shown,
                                     skipped),
                destination, pull);
        }
    }
    // Whatever landed or left shows in the panes, also after a failure or Cancel.
    PaneController *destinationPane = pull ? m_deps.computerPane : m_deps.devicePane;
    PaneController *sourcePane = pull ? m_deps.devicePane : m_deps.computerPane;
    if (landedAny || !failure) co_await destinationPane->refresh();
    if (trashedAny && self) co_await sourcePane->refresh();
}

QCoro::Task<> TransferController::queueMerge(Request request, FileEntry folder, QString into,
                                             ConflictMemory memory, int *queued) {
    QPointer<TransferController> self(this);
    const bool pull = request.kind == TransferKind::Pull;
    // Named first: GCC 12 destroys temporaries inside co_await twice.
    auto listing = pull ? request.source->list(folder.path) : m_deps.fs->list(folder.path);
    FileEntries inside = co_await std::move(listing);
    if (!self || inside.isEmpty()) co_return;
    Request merge = std::move(request);
    merge.entries = std::move(inside);
    merge.destination = std::move(into);
    merge.conflictMemory = memory;
    m_queue.insert(std::min<qsizetype>((*queued)++, m_queue.size()), std::move(merge));
}

QString TransferController::rateText() const {
    if (!isBusy() || !m_state) return {};
    return transferDetailText(*m_state, m_rate.bytesPerSecond());
}

bool TransferController::isSucceeded() const {
    return m_state && m_state->done && !m_state->error && !m_state->cancelled &&
           m_state->mismatched.isEmpty() && m_state->verified != false &&
           m_state->skipped < m_state->total;
}

void TransferController::showFolder(const QString &folder, bool onComputer) {
    if (onComputer)
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    else if (m_deps.devicePane)
        m_deps.devicePane->open(folder);
}

double TransferController::batchFraction() const {
    if (!m_state || m_state->batchBytesTotal < 0) return -1;
    if (m_state->done) return 1;
    if (m_state->batchBytesTotal == 0) return m_state->fraction;
    return std::clamp(double(m_state->batchBytesDone) / double(m_state->batchBytesTotal), 0.0, 1.0);
}

}  // namespace velomere
