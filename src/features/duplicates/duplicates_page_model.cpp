/*
 * Finds sets of duplicate files under a folder, offers them as cards and moves single copies to
 * the trash, refusing the last copy of a set. A scan runs as a job that can be stopped, and its
 * outcome replaces the list of sets. Trashing a copy edits that list in place, while undoing
 * restores the files and scans again. The root, trash and job tracker must be attached before a
 * scan. The coroutines hold a guarded pointer to the page and check it after a wait before
 * touching its members, because the page may close meanwhile.
 */
#include "features/duplicates/duplicates_page_model.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/thumbs/phone_thumbnails.h"
#include "features/common/job_tracker.h"
#include "features/trash/trash_controller.h"

namespace velomere {

namespace {

bool holds(const FileEntries &group, const QString &path) {
    return std::any_of(group.begin(), group.end(),
                       [&path](const FileEntry &entry) { return entry.path == path; });
}

// The body of a scan's job: the finder's result lands in `out`, and what it found becomes the
// job's result.
QCoro::Task<> scanInto(QString root, std::stop_token stop,
                       std::function<void(DuplicateScanProgress)> onProgress,
                       std::shared_ptr<DuplicateScan> out, QPointer<Job> job) {
    *out = co_await DuplicateFinder::scan(std::move(root), std::move(stop), std::move(onProgress));
    // The job may have been destroyed during the scan; the result in `out` is complete either way.
    if (job) job->setResult(DuplicatesPageModel::summaryOf(out->groups));
}

// Thousands are grouped the English way whatever the system locale: 1 gives "1 file", 1234 gives
// "1,234 files" and 0 takes the plural.
QString count(qint64 number, const char *one, const char *many) {
    return QLocale(QLocale::English).toString(number) + QLatin1Char(' ') +
           QLatin1String(number == 1 ? one : many);
}

}  // namespace

DuplicatesPageModel::DuplicatesPageModel(QString root, TrashController *trash, JobTracker *jobs,
                                         QObject *parent)
    : QObject(parent) {
    attach(std::move(root), trash, jobs);
}

// Only stores what the page works on; nothing is scanned until scan() runs.
void DuplicatesPageModel::attach(QString root, TrashController *trash, JobTracker *jobs) {
    m_root = std::move(root);
    m_trash = trash;
    m_jobs = jobs;
}

// Only asks the scan to stop. Its coroutine may resume after the page is gone, which is why scan()
// and its progress callback go through a guarded pointer.
DuplicatesPageModel::~DuplicatesPageModel() {
    if (m_job) m_job->requestStop();
}

Job *DuplicatesPageModel::scanJob() const {
    return m_job.data();
}

// Cards and files keep the order of m_groups, because trashCopy() takes their positions as indices
// into it.
QVariantList DuplicatesPageModel::groupsForQml() const {
    QVariantList cards;
    for (const FileEntries &group : m_groups) {
        QVariantList files;
        for (const FileEntry &entry : group)
            // A picture of an image copy, as the file list and the trash show one.
            files.append(QVariant::fromValue(DuplicateFile{entry.name, entry.path,
                                                           PhoneThumbnails::isImageName(entry.name)
                                                               ? QUrl::fromLocalFile(entry.path)
                                                               : QUrl()}));
        // The copies of a set share one size, so the first stands for all of them.
        const qint64 size = group.isEmpty() ? 0 : group.first().size;
        cards.append(QVariant::fromValue(DuplicateCard{QString::number(group.size()) +
                                                           QStringLiteral(" copies \u00b7 ") +
                                                           human(size) + QStringLiteral(" each"),
                                                       files}));
    }
    return cards;
}

qint64 DuplicatesPageModel::reclaimableIn(const QList<FileEntries> &groups) {
    qint64 total = 0;
    // One copy of each set stays, so three copies of 10 bytes count as 10 * (3 - 1) = 20
    // reclaimable bytes.
    for (const FileEntries &group : groups)
        if (!group.isEmpty()) total += group.first().size * (group.size() - 1);
    return total;
}

QString DuplicatesPageModel::summaryOf(const QList<FileEntries> &groups) {
    return QString::number(groups.size()) + QStringLiteral(" duplicate set(s) \u00b7 ") +
           human(reclaimableIn(groups)) + QStringLiteral(" reclaimable");
}

QString DuplicatesPageModel::progressText() const {
    // Comparing takes precedence over looking: once a file has been compared, the count of files
    // seen is no longer shown. Before either count rises, the text is empty.
    if (m_progress.filesCompared > 0)
        return QStringLiteral("Compared ") + count(m_progress.filesCompared, "file", "files") +
               QStringLiteral(" \u00b7 ") + human(m_progress.bytesCompared);
    if (m_progress.filesSeen > 0)
        return QStringLiteral("Looking at ") + count(m_progress.filesSeen, "file", "files") +
               QStringLiteral("\u2026");
    return {};
}

QString DuplicatesPageModel::skippedText() const {
    if (m_unreadable.isEmpty()) return {};
    return count(m_unreadable.size(), "folder", "folders") + QStringLiteral(" could not be read");
}

QString DuplicatesPageModel::human(qint64 bytes) {
    static const char *const kUnits[] = {"B", "KB", "MB", "GB"};
    double value = double(bytes);
    int unit = 0;
    // Stops at GB, so larger sizes keep growing in that unit: 1023 reads "1023 B", 1536 reads "1.5
    // KB" and 5 * 1024^4 reads "5120.0 GB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // One decimal, a half rounded up (1.25 reads 1.3), whatever the platform's printf does.
    const QString number = unit == 0 ? QString::number(bytes)
                                     : QString::number(std::floor(value * 10 + 0.5) / 10, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QCoro::Task<> DuplicatesPageModel::scan() {
    // One scan at a time: a call made while one runs returns at once and starts nothing.
    if (m_scanning) co_return;
    QPointer<DuplicatesPageModel> self(this);
    m_scanning = true;
    m_loading = true;
    m_cancelled = false;
    Q_EMIT changed();
    // m_job is still null here, so this clears only the page's own figures from the previous scan.
    setProgress({});
    // The file name is empty for a root that ends in a slash, such as "/"; the job's title then
    // shows the whole path.
    const QString folder = QFileInfo(m_root).fileName();
    QPointer<Job> job =
        new Job(QStringLiteral("Find duplicates in ") + (folder.isEmpty() ? m_root : folder), this);
    job->setActivity(QStringLiteral("Looking for duplicates"));
    // Listed, the job stays with the list once it ended; the page's own goes with the scan.
    const bool listed = m_jobs;
    if (listed) m_jobs->add(job);
    m_job = job;
    const auto onProgress = [self](DuplicateScanProgress progress) {
        if (self) self->setProgress(progress);
    };
    // Shared with the job's body, so the result has a place to land even if the page goes before
    // the scan ends.
    auto found = std::make_shared<DuplicateScan>();
    QCoro::Task<> work = scanInto(m_root, job->stopToken(), onProgress, found, job);
    QCoro::Task<Job::Outcome> running = job->run(std::move(work));
    const Job::Outcome outcome = co_await std::move(running);
    // A page closed meanwhile takes nothing; its job stopped the scan.
    if (!self) co_return;
    // Read before the job is let go, as the failure text below needs it. The job itself may
    // already be gone, which leaves the text empty.
    const QString error = job ? job->error() : QString();
    if (job && !listed) job->deleteLater();
    m_job = nullptr;
    m_scanning = false;
    m_loading = false;
    m_cancelled = outcome == Job::Outcome::Cancelled;
    m_failure =
        outcome == Job::Outcome::Failed ? QStringLiteral("Scan failed: ") + error : QString();
    // Only a scan that ran to its end supplies sets. A cancelled or failed one empties the list,
    // so the sets of an earlier scan disappear too.
    m_groups = outcome == Job::Outcome::Done ? std::move(found->groups) : QList<FileEntries>();
    m_unreadable =
        outcome == Job::Outcome::Done ? std::move(found->unreadableFolders) : QStringList();
    Q_EMIT changed();
}

// Only requests the stop; the page stays in its scanning state until the job ends and scan()
// resumes to record the outcome.
void DuplicatesPageModel::cancel() {
    if (m_job) m_job->requestStop();
}

void DuplicatesPageModel::setProgress(const DuplicateScanProgress &progress) {
    m_progress = progress;
    if (m_job)
        m_job->setProgress(JobProgress{progress.bytesCompared, -1, progress.filesCompared, -1});
    Q_EMIT progressChanged();
}

QString DuplicatesPageModel::lastCopyMessage(const QString &name) {
    return QStringLiteral("Kept \"") + name + QStringLiteral("\": it is the last copy of its set");
}

QCoro::Task<> DuplicatesPageModel::trash(FileEntry entry, int groupIndex) {
    QPointer<DuplicatesPageModel> self(this);
    QPointer<TrashController> trash = m_trash;
    if (!trash) co_return;
    // Another copy of the set must stay: one that is listed and not on its way to the trash.
    const FileEntries *group = nullptr;
    // The set is looked up by path, not by `groupIndex`. The pointer into m_groups is valid only
    // until the first wait, since a scan or another trashing may change the list.
    for (const FileEntries &candidate : std::as_const(m_groups))
        if (holds(candidate, entry.path)) group = &candidate;
    const bool anotherStays =
        group && std::any_of(group->begin(), group->end(), [&](const FileEntry &other) {
            return other.path != entry.path && !m_pending.contains(other.path);
        });
    // With copies A and B and A on its way to the trash, a request for B is refused with a
    // message, because A no longer counts as staying. A second request for A itself is dropped
    // silently. A path found in no set is refused like a last copy.
    if (!anotherStays || m_pending.contains(entry.path)) {
        if (!anotherStays) Q_EMIT message(lastCopyMessage(entry.name));
        co_return;
    }
    // Must come before the wait, so that requests arriving during the move already see this copy
    // as leaving.
    m_pending.insert(entry.path);
    QString failure;
    std::optional<qint64> id;
    try {
        id = co_await trash->moveToTrash(entry);
    } catch (...) {
        // Kept in a local, because the page may be gone by now and must be checked before it
        // reports anything.
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    // Cleared on failure too: the copy is still there, so it counts as staying again and can be
    // retried.
    m_pending.remove(entry.path);
    if (!id) {
        Q_EMIT message(QStringLiteral("Could not move \"") + entry.name +
                       QStringLiteral("\" to the trash: ") + failure);
        co_return;
    }
    removeTrashed(entry.path, groupIndex);
    Q_EMIT movedToTrash(TrashController::movedText(1), QVariantList{*id});
}

QCoro::Task<> DuplicatesPageModel::undo(QList<qint64> ids) {
    QPointer<DuplicatesPageModel> self(this);
    QPointer<TrashController> trash = m_trash;
    if (!trash) co_return;
    const QStringList failures = co_await trash->restoreAll(ids);
    if (!self) co_return;
    if (!failures.isEmpty())
        Q_EMIT message(QStringLiteral("Could not restore %1 item(s): %2")
                           .arg(failures.size())
                           .arg(failures.first()));
    // The restored copies rejoin their sets.
    co_await scan();
}

void DuplicatesPageModel::removeTrashed(const QString &path, int groupIndex) {
    // Another copy trashed meanwhile may have dropped a group before this one, so the card's
    // index may now name another group (or none): then the group is the one holding the path.
    qsizetype at = groupIndex;
    if (at < 0 || at >= m_groups.size() || !holds(m_groups.at(at), path)) {
        at = -1;
        for (qsizetype i = 0; i < m_groups.size() && at < 0; ++i)
            if (holds(m_groups.at(i), path)) at = i;
    }
    if (at < 0) return;
    m_groups[at].removeIf([&path](const FileEntry &entry) { return entry.path == path; });
    // A set left with one file has no duplicate any more and loses its card, which shifts the
    // index of every card after it.
    m_groups.removeIf([](const FileEntries &group) { return group.size() < 2; });
    Q_EMIT changed();
}

void DuplicatesPageModel::rescan() {
    startDetached(scan());
}

void DuplicatesPageModel::undoTrash(const QVariantList &ids) {
    QList<qint64> list;
    for (const QVariant &id : ids) list.append(id.toLongLong());
    startDetached(undo(list));
}

// An index outside the current list is ignored, as the list may have changed since the cards were
// drawn. The entry is passed by value, so it stays valid when the list changes during the move.
void DuplicatesPageModel::trashCopy(int groupIndex, int fileIndex) {
    if (groupIndex < 0 || groupIndex >= m_groups.size()) return;
    const FileEntries &group = m_groups.at(groupIndex);
    if (fileIndex < 0 || fileIndex >= group.size()) return;
    startDetached(trash(group.at(fileIndex), groupIndex));
}

}  // namespace velomere
