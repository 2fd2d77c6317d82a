#include "features/browser/phone_drag_data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/models/transfer.h"
#include "core/platform.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"

namespace velomere {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kText = QStringLiteral("text/plain");

// Pulls each item into `folder`, one after the other; what did not arrive is removed and named
// in `failures` (name, error text).
QCoro::Task<> pullAll(FileEntries entries, std::shared_ptr<RemoteSource> source, QString folder,
                      std::shared_ptr<QList<std::pair<QString, QString>>> failures,
                      std::stop_token stop) {
    for (const FileEntry &entry : entries) {
        throwIfStopped(stop);
        const QString target = paths::peerChildPath(folder, entry.name, hostRules());
        QDir(target).removeRecursively();
        QFile::remove(target);
        try {
            auto reports = source->pull(entry, target, stop);
            QCORO_FOREACH(const TransferProgress &report, reports) {
                Q_UNUSED(report);
            }
        } catch (const CancelledException &) {
            throw;
        } catch (...) {
            if (stop.stop_requested()) throw;
            failures->append({entry.name, errorText(std::current_exception())});
        }
    }
}

}  // namespace

PhoneDragData::PhoneDragData(FileEntries entries, std::shared_ptr<RemoteSource> source,
                             QString staging)
    : m_entries(std::move(entries)), m_source(std::move(source)), m_staging(std::move(staging)) {}

QString PhoneDragData::stagingFolderFor(const QString &phoneFolder) {
    // One folder per phone folder, so that two items of one name never meet.
    const QByteArray key =
        QCryptographicHash::hash(phoneFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return platform::cacheFolder() + QStringLiteral("/dragged/") + QString::fromLatin1(key);
}

QStringList PhoneDragData::formats() const {
    return {kUriList, kText};
}

bool PhoneDragData::hasFormat(const QString &mimeType) const {
    return mimeType == kUriList || mimeType == kText;
}

QVariant PhoneDragData::retrieveData(const QString &mimeType, QMetaType type) const {
    if (!hasFormat(mimeType)) return {};
    const QList<QUrl> urls = fetched();
    if (mimeType == kText) {
        QStringList files;
        for (const QUrl &url : urls) files.append(url.toLocalFile());
        return files.join(QLatin1Char('\n'));
    }
    if (type.id() == QMetaType::QByteArray) {
        QByteArray list;
        for (const QUrl &url : urls) list += url.toEncoded() + "\r\n";
        return list;
    }
    QVariantList list;
    for (const QUrl &url : urls) list.append(url);
    return list;
}

QList<QUrl> PhoneDragData::fetched() const {
    if (m_urls) return *m_urls;
    m_urls.emplace();
    if (!m_source || m_entries.isEmpty() || !QDir().mkpath(m_staging)) return *m_urls;
    // The drop waits for its files: the target asked inside the drag's own event loop, and
    // this one runs the fetch until it ends, so the window keeps painting and a Cancel of the
    // job (or quitting) ends it.
    auto *self = const_cast<PhoneDragData *>(this);
    auto *job = new Job(m_entries.size() == 1
                            ? QStringLiteral("Fetch %1 for the drop").arg(m_entries.first().name)
                            : QStringLiteral("Fetch %1 items for the drop").arg(m_entries.size()),
                        self);
    job->setActivity(QStringLiteral("Fetching"));
    m_fetch = job;
    Q_EMIT self->fetchChanged();
    auto failures = std::make_shared<QList<std::pair<QString, QString>>>();
    // What the fetch reaches of this frame is shared or watched: a quit ends the loop before
    // the fetch has seen its stop.
    QEventLoop loop;
    auto ended = std::make_shared<bool>(false);
    auto run = [](QPointer<Job> job, FileEntries entries, std::shared_ptr<RemoteSource> source,
                  QString folder, std::shared_ptr<QList<std::pair<QString, QString>>> failures,
                  std::shared_ptr<bool> ended, QPointer<QEventLoop> loop) -> QCoro::Task<> {
        if (job) {
            auto work = pullAll(entries, source, folder, failures, job->stopToken());
            auto running = job->run(std::move(work));
            co_await std::move(running);
        }
        *ended = true;
        if (loop) loop->quit();
    };
    startDetached(run(job, m_entries, m_source, m_staging, failures, ended, &loop));
    if (!*ended) loop.exec();
    if (!*ended) {
        job->requestStop();
        m_fetch = nullptr;
        return *m_urls;
    }
    const bool cancelled = job->isCancelled();
    m_fetch = nullptr;
    job->deleteLater();
    Q_EMIT self->fetchChanged();
    if (cancelled) return *m_urls;
    for (const FileEntry &entry : m_entries) {
        const QString target = paths::peerChildPath(m_staging, entry.name, hostRules());
        bool failed = false;
        for (const auto &[name, error] : *failures) failed = failed || name == entry.name;
        if (!failed && QFileInfo::exists(target)) m_urls->append(QUrl::fromLocalFile(target));
    }
    for (const auto &[name, error] : *failures) Q_EMIT self->failed(name, error);
    return *m_urls;
}

}  // namespace velomere
