#include "features/browser/transfer_controller.h"

#include <QPointer>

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
    return (state.move ? QStringLiteral("Moving") : QStringLiteral("Copying")) + position +
           QLatin1Char(' ') + state.name + QStringLiteral("  ") + QString::number(percent) +
           QLatin1Char('%');
}

TransferController::TransferController(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)) {}

void TransferController::setState(TransferState state) {
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void TransferController::clear() {
    m_state.reset();
    Q_EMIT stateChanged();
}

bool TransferController::isWarning() const {
    return m_state && m_state->done && !m_state->error &&
           (!m_state->mismatched.isEmpty() || m_state->verified == false);
}

QCoro::Task<> TransferController::pullToComputer(FileEntries entries, bool move) {
    return run(TransferKind::Pull, std::move(entries), move);
}

QCoro::Task<> TransferController::pushToDevice(FileEntries entries, bool move) {
    return run(TransferKind::Push, std::move(entries), move);
}

QCoro::Task<> TransferController::withRetry(std::function<QCoro::Task<>()> attempt) {
    for (int made = 1;; ++made) {
        try {
            co_await attempt();
            co_return;
        } catch (...) {
            if (made >= 3) throw;
        }
        co_await delay(m_deps.retryDelayMs);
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

}  // namespace

QCoro::Task<> TransferController::run(TransferKind kind, FileEntries entries, bool move) {
    QPointer<TransferController> self(this);
    if (isBusy() || entries.isEmpty()) co_return;
    const std::shared_ptr<RemoteSource> source = m_deps.source();
    if (!source) co_return;
    const bool pull = kind == TransferKind::Pull;
    // Source, destination and phone are fixed for the whole batch: a phone picked meanwhile
    // receives none of its copies or trash steps.
    const QString destination =
        pull ? m_deps.computerPane->state().path : m_deps.devicePane->state().path;
    const std::optional<RemoteDevice> device = m_deps.device ? m_deps.device() : std::nullopt;
    const PhoneTarget phone{device ? device->id : QString(), source};
    LocalFsService *fs = m_deps.fs;
    const PathRules rules = hostRules();
    ConflictSession conflicts(m_deps.resolveConflict);
    bool trashedAny = false;
    QStringList mismatched;
    int skipped = 0;
    const int total = int(entries.size());
    auto itemState = [&](int i) {
        TransferState state;
        state.kind = kind;
        state.name = entries[i].name;
        state.move = move;
        state.index = i + 1;
        state.total = total;
        state.mismatched = mismatched;
        state.skipped = skipped;
        return state;
    };
    auto fail = [&](const std::exception &e) {
        TransferState failed = *m_state;
        failed.error = errorText(e);
        failed.done = true;
        failed.skipped = skipped;
        setState(failed);
    };
    // Busy from here on, while the destination is read.
    setState(itemState(0));

    // The names the destination holds, read once; each item that lands adds its own.
    QHash<QString, FileEntry> taken;
    try {
        FileEntries present;
        if (pull)
            present = co_await fs->list(destination);
        else
            present = co_await source->list(destination);
        if (!self) co_return;
        for (const FileEntry &entry : present) taken.insert(clashKey(entry.name, !pull), entry);
    } catch (const std::exception &e) {
        if (!self) co_return;
        fail(e);
        co_return;
    }
    auto isTaken = [&](const QString &name) { return taken.contains(clashKey(name, !pull)); };

    for (int i = 0; i < total; ++i) {
        const FileEntry entry = entries[i];
        setState(itemState(i));
        m_itemClock.start();
        m_itemBytes = entry.isDir ? -1 : entry.size;
        try {
            // A name from the phone becomes a computer path only through the checked join.
            QString name = entry.name;
            QString target = pull ? paths::peerChildPath(destination, name, rules)
                                  : paths::posixJoin(destination, name);
            if (isTaken(name)) {
                const FileEntry existing = taken.value(clashKey(name, !pull));
                const ConflictQuestion question{name, entry.isDir, destination, i + 1 < total};
                const ConflictChoice choice = co_await conflicts.resolve(question);
                if (!self) co_return;
                if (choice == ConflictChoice::Skip) {
                    ++skipped;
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
            // Named first: GCC 12 destroys a capturing lambda made inside co_await twice.
            std::function<QCoro::Task<>()> attempt = [&]() -> QCoro::Task<> {
                auto progress = pull ? source->pull(entry, target) : source->push(entry, target);
                QCORO_FOREACH(const TransferProgress &report, progress) {
                    if (!self) co_return;
                    if (report.fraction >= 0 && !std::isnan(report.fraction)) {
                        TransferState next = *m_state;
                        next.fraction = report.fraction;
                        setState(next);
                    }
                }
            };
            co_await withRetry(attempt);
            if (!self) co_return;
            FileEntry landed = entry;
            landed.name = name;
            landed.path = target;
            landed.location = pull ? FileLocation::Computer : FileLocation::Device;
            taken.insert(clashKey(name, !pull), landed);

            TransferState next = *m_state;
            next.fraction = 1;
            if (!entry.isDir) {
                qint64 copied = -1;
                if (pull)
                    copied = co_await fs->sizeOf(target);
                else
                    copied = co_await source->statSize(target);
                if (!self) co_return;
                next = *m_state;
                next.fraction = 1;
                next.verified = entry.size < 0 || entry.size == copied;
            } else if (move) {
                // A folder leaves its side only when everything in it arrived.
                const std::shared_ptr<RemoteSource> none;
                auto counting = treeTotals(fs, pull ? source : none, entry.path, false);
                const TreeTotals from = co_await std::move(counting);
                auto countingCopy = treeTotals(fs, pull ? none : source, target, true);
                const TreeTotals to = co_await std::move(countingCopy);
                if (!self) co_return;
                next = *m_state;
                next.fraction = 1;
                if (!(from == to)) next.verified = false;
            }
            setState(next);
            if (next.verified == false) {
                // A copy that failed its check never sends its source to the trash.
                mismatched.append(entry.name);
                continue;
            }
            if (!move) continue;
            const std::optional<PhoneTarget> side =
                pull ? std::optional<PhoneTarget>(phone) : std::nullopt;
            auto trashing = m_deps.trash->trash(entry, side);
            const bool trashed = co_await std::move(trashing);
            if (!self) co_return;
            if (trashed) trashedAny = true;
        } catch (const std::exception &e) {
            if (!self) co_return;
            fail(e);
            co_return;
        }
    }
    TransferState finished = *m_state;
    finished.done = true;
    finished.mismatched = mismatched;
    finished.skipped = skipped;
    setState(finished);
    PaneController *destinationPane = pull ? m_deps.computerPane : m_deps.devicePane;
    PaneController *sourcePane = pull ? m_deps.devicePane : m_deps.computerPane;
    co_await destinationPane->refresh();
    if (trashedAny && self) co_await sourcePane->refresh();
}

QString TransferController::rateText() const {
    if (!isBusy() || m_itemBytes <= 0 || m_state->fraction <= 0) return {};
    const double seconds = m_itemClock.elapsed() / 1000.0;
    if (seconds < 1) return {};
    const double bytesDone = m_state->fraction * double(m_itemBytes);
    const double rate = bytesDone / seconds;
    if (rate <= 0) return {};
    const qint64 left = qint64(std::ceil((double(m_itemBytes) - bytesDone) / rate));
    FileEntry speed;
    speed.size = qint64(rate);
    return QStringLiteral("%1/s \u00B7 %2:%3 left")
        .arg(speed.humanSize())
        .arg(left / 60)
        .arg(left % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace velomere
