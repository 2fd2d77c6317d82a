#include "features/browser/transfer_controller.h"

#include <QPointer>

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
        if (!state.mismatched.isEmpty())
            return QStringLiteral("\u26A0 Done with size mismatch: ") +
                   state.mismatched.join(QStringLiteral(", "));
        if (state.verified == false)
            return QStringLiteral("\u26A0 Done with size mismatch: ") + state.name;
        return QStringLiteral("Done \u2014 verified \u2713");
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

QCoro::Task<> TransferController::run(TransferKind kind, FileEntries entries, bool move) {
    QPointer<TransferController> self(this);
    if (isBusy() || entries.isEmpty()) co_return;
    const std::shared_ptr<RemoteSource> source = m_deps.source();
    if (!source) co_return;
    const bool pull = kind == TransferKind::Pull;
    // Source and destination are fixed for the whole batch.
    const QString destination =
        pull ? m_deps.computerPane->state().path : m_deps.devicePane->state().path;
    bool trashedAny = false;
    QStringList mismatched;
    const int total = int(entries.size());
    for (int i = 0; i < total; ++i) {
        const FileEntry entry = entries[i];
        TransferState state;
        state.kind = kind;
        state.name = entry.name;
        state.move = move;
        state.index = i + 1;
        state.total = total;
        state.mismatched = mismatched;
        setState(state);
        m_itemClock.start();
        m_itemBytes = entry.isDir ? -1 : entry.size;
        try {
            const QString target = pull ? paths::peerChildPath(destination, entry.name, hostRules())
                                        : paths::posixJoin(destination, entry.name);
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
            TransferState next = *m_state;
            next.fraction = 1;
            if (!entry.isDir) {
                const qint64 copied =
                    pull ? co_await m_deps.fs->sizeOf(target) : co_await source->statSize(target);
                if (!self) co_return;
                next = *m_state;
                next.fraction = 1;
                next.verified = entry.size < 0 || entry.size == copied;
            }
            setState(next);
            if (next.verified == false) {
                // A copy that failed its size check never sends its source to the trash.
                mismatched.append(entry.name);
                continue;
            }
            if (!move) continue;
            if (co_await m_deps.trash->trash(entry)) trashedAny = true;
            if (!self) co_return;
        } catch (const std::exception &e) {
            if (!self) co_return;
            TransferState failed = *m_state;
            failed.error = errorText(e);
            failed.done = true;
            setState(failed);
            co_return;
        }
    }
    TransferState finished = *m_state;
    finished.done = true;
    finished.mismatched = mismatched;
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
