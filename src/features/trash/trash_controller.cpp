/*
 * Moves files into the trash of the side they lie on, notes them in the store, and later restores
 * or deletes them from that record. The work runs in coroutines that wait on a phone's source or
 * the local file system; they act on the files first and change the record last, so a failed file
 * step leaves the record as it was. m_items is a cached copy of the store's list, renewed by
 * reload(), which also tells the listeners. The controller can be destroyed during a wait, so the
 * coroutines test a QPointer before they touch it or the store again.
 */
#include "features/trash/trash_controller.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include "core/conflict.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/remote_source.h"
#include "data/trash/trash_service.h"
#include "features/common/job_tracker.h"

namespace velomere {

// Reads the store through m_deps, as `deps` has been moved from by then; this relies on m_deps
// being declared before m_items. The store must not be null here.
TrashController::TrashController(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_items(m_deps.store->all()) {}

// Milliseconds and a running counter, such as "1700000000000_3": the counter separates tokens
// taken within one millisecond, and the time separates those of different runs, since the counter
// starts at 0 with each controller.
QString TrashController::nextToken() {
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') +
           QString::number(m_counter++);
}

void TrashController::reload() {
    m_items = m_deps.store->all();
    Q_EMIT stateChanged();
}

// The limit counts UTF-8 bytes, not characters. With the token "1700000000000_3" the prefix takes
// 17 bytes, so beside ".jpg" the stem has 255 - 17 - 4 = 234 bytes; a stem of 120 "é" (240 bytes)
// is cut to 117.
QString TrashController::trashedNameFor(const QString &token, const QString &name, int maxBytes) {
    const QString prefix = token + QStringLiteral("__");
    QString full = prefix + name;
    if (full.toUtf8().size() <= maxBytes) return full;
    // Folder and file names longer than the file system allows lose the end of their stem;
    // the record keeps the full name, which a restore gives back.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 starts no extension, so ".nomedia" counts as all stem; "a.tar.gz" has
    // the extension ".gz".
    QString extension = dot > 0 ? name.mid(dot) : QString();
    // The 1 keeps room for at least one byte of stem. After a 17-byte prefix an extension of 238
    // bytes no longer fits, and the name is then cut as a whole.
    if (prefix.toUtf8().size() + extension.toUtf8().size() + 1 > maxBytes) extension.clear();
    QString stem = extension.isEmpty() ? name : name.left(dot);
    const qsizetype room = maxBytes - prefix.toUtf8().size() - extension.toUtf8().size();
    while (!stem.isEmpty() && stem.toUtf8().size() > room) {
        stem.chop(1);
        // Never leave half of a surrogate pair behind.
        if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    }
    return prefix + stem + extension;
}

// Falls back from the known name to the recorded id, and to "The phone" when the record holds no
// id, so that a message about a phone item has a subject.
QString TrashController::phoneOf(const TrashItem &item) const {
    if (item.location != FileLocation::Device) return {};
    const QString id = item.deviceSerial.value_or(QString());
    const QString name = (m_deps.deviceName && !id.isEmpty()) ? m_deps.deviceName(id) : QString();
    if (!name.isEmpty()) return name;
    return id.isEmpty() ? QStringLiteral("The phone") : id;
}

QString TrashController::notConnectedText(const TrashItem &item) const {
    return phoneOf(item) + QStringLiteral(" is not connected");
}

std::shared_ptr<RemoteSource> TrashController::sourceOf(const TrashItem &item) const {
    std::shared_ptr<RemoteSource> source;
    // A record that names its phone does not fall back to the selected one when that phone is
    // away: its trashed path belongs to the named phone, and on another it would point at nothing
    // or at a different file.
    if (item.deviceSerial && !item.deviceSerial->isEmpty()) {
        if (m_deps.sourceFor) source = m_deps.sourceFor(*item.deviceSerial);
    } else if (m_deps.source) {
        // A record that names no phone can only go to the one selected now.
        source = m_deps.source();
    }
    if (!source) throw Exception(notConnectedText(item));
    return source;
}

QCoro::Task<bool> TrashController::trash(FileEntry entry, std::optional<PhoneTarget> phone) {
    const auto id = co_await trashRecorded(std::move(entry), std::move(phone));
    co_return id.has_value();
}

// Turns a raise from moveToTrash, whatever its type, into an empty answer; a caller that needs the
// reason has to await moveToTrash itself.
QCoro::Task<std::optional<qint64>> TrashController::trashRecorded(
    FileEntry entry, std::optional<PhoneTarget> phone) {
    try {
        const qint64 id = co_await moveToTrash(std::move(entry), std::move(phone));
        co_return id;
    } catch (...) {
        co_return std::nullopt;
    }
}

namespace {

// A move into the trash that ended after the trash itself closed (the app quitting): the item
// may lie in the trash folder without a record, and the caller hears so.
QString notRecordedText(const QString &name) {
    return QStringLiteral("The trash closed before the move of \"%1\" was recorded").arg(name);
}

}  // namespace

QCoro::Task<qint64> TrashController::moveToTrash(FileEntry entry,
                                                 std::optional<PhoneTarget> phone) {
    QPointer<TrashController> self(this);
    const QString token = nextToken();  // taken even when the call goes on to fail
    const QString trashedName = trashedNameFor(token, entry.name);
    TrashService *store = m_deps.store;
    qint64 id = 0;
    if (entry.location == FileLocation::Device) {
        // The selected phone is looked up before the first wait and then held in `phone`, so a
        // change of selection during the move affects neither the target nor the id that is
        // recorded.
        if (!phone) {
            const auto device = m_deps.device();
            if (device) phone = PhoneTarget{device->id, m_deps.source()};
        }
        if (!phone || !phone->source) throw Exception(QStringLiteral("No phone is connected"));
        const auto source = phone->source;
        const QString trashedPath = paths::posixJoin(source->trashDir(), trashedName);
        co_await source->mkdir(source->trashDir());
        co_await source->move(entry.path, trashedPath);
        // The store lives as long as the controller does, and no longer.
        if (!self) throw Exception(notRecordedText(entry.name));
        id = store->add(FileLocation::Device, entry.name, entry.path, trashedPath, entry.isDir,
                        entry.size, QDateTime::currentDateTime(), phone->deviceId);
    } else {
        LocalFsService *fs = m_deps.fs;
        const QString trashDir = store->trashDir();
        const QString trashedPath = paths::join(trashDir, trashedName, hostRules());
        co_await fs->mkdir(trashDir);
        // Tested before the move as well as after it: if the controller went during the mkdir, the
        // file is still in its old place and stays there.
        if (!self) throw Exception(notRecordedText(entry.name));
        co_await fs->move(entry.path, trashedPath);
        if (!self) throw Exception(notRecordedText(entry.name));
        id = store->add(FileLocation::Computer, entry.name, entry.path, trashedPath, entry.isDir,
                        entry.size, QDateTime::currentDateTime(), std::nullopt);
    }
    reload();
    co_return id;
}

QCoro::Task<QString> TrashController::restore(TrashItem item) {
    QPointer<TrashController> self(this);
    TrashService *store = m_deps.store;
    QString target;
    if (item.location == FileLocation::Device) {
        // The shared pointer keeps the source alive across the waits below, even if the controller
        // goes meanwhile.
        const auto source = sourceOf(item);
        const QString parent = paths::posixParent(item.originalPath);
        co_await source->mkdir(parent);
        // With its trailing "/", so that a folder reached through a link ("/sdcard") lists its
        // contents rather than the link.
        const QString folder =
            parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
        // One listing answers the check for the old name and for the candidates keepBothName
        // tries, without asking the phone about each of them.
        const FileEntries present = co_await source->list(folder);
        QSet<QString> taken;
        for (const FileEntry &entry : present) taken.insert(entry.name);
        QString name = paths::posixBaseName(item.originalPath);
        if (taken.contains(name))
            name = keepBothName(name, item.isDir, [&taken](const QString &candidate) {
                return taken.contains(candidate);
            });
        target = paths::posixJoin(parent, name);
        co_await source->move(item.trashedPath, target);
        if (!self) co_return target;
    } else {
        LocalFsService *fs = m_deps.fs;
        const PathRules rules = hostRules();
        const QString parent = paths::parent(item.originalPath, rules);
        co_await fs->mkdir(parent);
        // Nothing has been moved yet, so this ends as a cancel. After the move below the path is
        // answered instead, because the item is back even though its record could not be removed.
        if (!self) throw CancelledException();
        const auto taken = [&parent, rules](const QString &candidate) {
            const QFileInfo info(paths::join(parent, candidate, rules));
            // exists() follows links and is false for a link whose target is gone; isSymLink()
            // makes such a link count as taken too.
            return info.exists() || info.isSymLink();
        };
        const QString name = paths::baseName(item.originalPath, rules);
        target = taken(name) ? paths::join(parent, keepBothName(name, item.isDir, taken), rules)
                             : item.originalPath;
        co_await fs->move(item.trashedPath, target);
        if (!self) co_return target;
    }
    // Reached only after the move succeeded; removing the record earlier would lose track of the
    // item if the move failed.
    store->remove(item.id);
    reload();
    if (m_deps.refreshPane) m_deps.refreshPane(item.location);
    co_return target;
}

namespace {

// A record names the path it deletes; a damaged (or planted) record must not make that any
// path outside the trash folder, nor the folder itself.
void requireInsideTrash(const QString &path, const QString &trashDir, PathRules rules) {
    // isSameOrInside also accepts the trash folder itself, hence the second test: deleting that
    // path would take the other trashed items with it.
    if (paths::isSameOrInside(path, trashDir, rules) &&
        paths::normalize(path, rules) != paths::normalize(trashDir, rules))
        return;
    throw Exception(
        QStringLiteral("Refused to delete \"%1\": it lies outside the trash folder").arg(path));
}

}  // namespace

QCoro::Task<> TrashController::deleteForever(TrashItem item) {
    QPointer<TrashController> self(this);
    TrashService *store = m_deps.store;
    if (item.location == FileLocation::Device) {
        const auto source = sourceOf(item);
        // The check has to come before the remove, which acts on the path as recorded. The trash
        // folder is asked of the item's own phone and compared by POSIX rules, whatever system the
        // program runs on.
        requireInsideTrash(item.trashedPath, source->trashDir(), PathRules::Posix);
        co_await source->remove(item.trashedPath);
    } else {
        requireInsideTrash(item.trashedPath, store->trashDir(), hostRules());
        co_await m_deps.fs->remove(item.trashedPath);
    }
    if (!self) co_return;
    store->remove(item.id);
    reload();
}

// The controller is the job's parent, so the job does not outlive it; the batches hold the job in
// a QPointer across their waits.
Job *TrashController::startBatch(const QString &title, const QString &activity, qsizetype items) {
    auto *job = new Job(title, this);
    job->setActivity(activity);
    job->setProgress({.itemsDone = 0, .itemsTotal = items});
    if (m_deps.jobs) m_deps.jobs->add(job);
    return job;
}

namespace {

// One more item of a batch done.
void countItem(const QPointer<Job> &job) {
    if (!job) return;
    JobProgress progress = job->progress();
    ++progress.itemsDone;
    job->setProgress(progress);
}

}  // namespace

QCoro::Task<TrashController::EmptyReport> TrashController::emptyTrash() {
    // A copy, because each deleteForever ends in reload(), which replaces m_items while the loop
    // is still running.
    const QList<TrashItem> items = m_items;
    EmptyReport report;
    Job *job =
        startBatch(QStringLiteral("Empty the trash"), QStringLiteral("Deleting"), items.size());
    // The lambda captures nothing and takes what it needs as parameters, which are kept in the
    // coroutine's own frame; captures would live in the closure, which is gone before the work
    // ends. `report` points into the outer coroutine, which waits until this one has finished.
    auto emptying = [](QPointer<TrashController> self, QPointer<Job> job, QList<TrashItem> items,
                       EmptyReport *report) -> QCoro::Task<> {
        const std::stop_token stop = job->stopToken();
        for (const TrashItem &item : items) {
            throwIfStopped(stop);
            if (!self) co_return;
            if (item.location == FileLocation::Device) {
                // The same choice of phone as in sourceOf, made here without raising, so that an
                // absent phone is passed over while another failure still ends the run.
                const bool named = item.deviceSerial && !item.deviceSerial->isEmpty();
                const bool reachable =
                    named ? (self->m_deps.sourceFor && self->m_deps.sourceFor(*item.deviceSerial))
                          : (self->m_deps.source && self->m_deps.source());
                if (!reachable) {
                    // It waits in its phone's trash folder until that phone is back.
                    ++report->waiting;
                    const QString phone = self->phoneOf(item);
                    if (!report->waitingPhones.contains(phone)) report->waitingPhones.append(phone);
                    // Waiting items count as handled too, so the progress reaches its total: of 5
                    // items with 2 on one absent phone, `deleted` ends at 3, `waiting` at 2, and
                    // that phone is named once.
                    countItem(job);
                    continue;
                }
            }
            auto deleting = self->deleteForever(item);
            co_await deleting;
            ++report->deleted;
            countItem(job);
        }
    };
    QPointer<Job> watch(job);
    // A failure or a cancel is raised out of this wait, so the result text below is set only for a
    // run that reached its end.
    auto running = runRaising(job, emptying(this, job, items, &report));
    co_await running;
    if (watch) watch->setResult(QStringLiteral("Deleted %1 item(s) for good").arg(report.deleted));
    co_return report;
}

QCoro::Task<QStringList> TrashController::restoreAll(QList<qint64> ids) {
    QStringList failures;
    Job *job = startBatch(ids.size() == 1 ? QStringLiteral("Restore 1 item")
                                          : QStringLiteral("Restore %1 items").arg(ids.size()),
                          QStringLiteral("Restoring"), ids.size());
    auto restoring = [](QPointer<TrashController> self, QPointer<Job> job, QList<qint64> ids,
                        QStringList *failures) -> QCoro::Task<> {
        const std::stop_token stop = job->stopToken();
        for (const qint64 id : ids) {
            throwIfStopped(stop);
            if (!self) co_return;
            // Looked up anew for each id, as earlier restores have changed the list; an id no
            // longer listed is passed over but still counted in the progress.
            const auto item = self->itemWithId(id);
            if (item) {
                // The stop check stands outside this try, so a cancel ends the batch, while a
                // failed restore becomes one line of text and the loop goes on.
                try {
                    auto putting = self->restore(*item);
                    co_await putting;
                } catch (...) {
                    failures->append(item->name + QStringLiteral(": ") +
                                     errorText(std::current_exception()));
                }
            }
            countItem(job);
        }
    };
    QPointer<Job> watch(job);
    auto running = job->run(restoring(this, job, ids, &failures));
    // Unlike in emptyTrash the outcome comes back as a state, so the failures gathered before a
    // cancel still reach the caller.
    const JobState outcome = co_await running;
    if (watch && outcome == JobState::Done)
        watch->setResult(QStringLiteral("Restored %1 of %2 item(s)")
                             .arg(ids.size() - failures.size())
                             .arg(ids.size()),
                         !failures.isEmpty());
    co_return failures;
}

QString TrashController::movedText(qsizetype count) {
    return count == 1 ? QStringLiteral("Moved 1 item to the trash")
                      : QStringLiteral("Moved %1 items to the trash").arg(count);
}

QStringList TrashController::storeWarnings() const {
    return m_deps.store ? m_deps.store->warnings() : QStringList();
}

// Searches the cached list and answers a copy, which stays valid when a later reload() replaces
// that list.
std::optional<TrashItem> TrashController::itemWithId(qint64 id) const {
    for (const TrashItem &item : m_items)
        if (item.id == id) return item;
    return std::nullopt;
}

}  // namespace velomere
