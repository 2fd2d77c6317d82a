// The search below a pane's folder.
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/adb/adb_service.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"
#include "features/browser/browser_view_model.h"
#include "features/browser/pane_controller.h"

namespace velomere {

FileEntries BrowserViewModel::searchComputer(const QString &folder, const QString &text, int limit,
                                             std::stop_token stop) {
    FileEntries found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && found.size() < limit && !stop.stop_requested()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.fileName().contains(text, Qt::CaseInsensitive)) continue;
        FileEntry entry;
        entry.path = info.filePath();
        entry.name = info.fileName();
        entry.isDir = info.isDir();
        entry.size = info.isFile() ? info.size() : -1;
        entry.modified = info.lastModified();
        entry.location = FileLocation::Computer;
        found.append(entry);
    }
    return found;
}

void BrowserViewModel::search(bool deviceSide, const QString &text) {
    cancelSearch();
    const QString trimmed = text.trimmed();
    m_searchResults.clear();
    m_searchStatus.clear();
    if (trimmed.isEmpty()) {
        Q_EMIT searchChanged();
        return;
    }
    startDetached(runSearch(deviceSide, paneOf(deviceSide)->path(), trimmed));
}

void BrowserViewModel::cancelSearch() {
    if (m_search) m_search->requestStop();
}

QCoro::Task<> BrowserViewModel::runSearch(bool deviceSide, QString folder, QString text) {
    QPointer<BrowserViewModel> self(this);
    auto *job = new Job(this);
    m_search = job;
    Q_EMIT searchChanged();
    auto found = std::make_shared<FileEntries>();
    std::shared_ptr<AdbSource> adbSource;
    if (deviceSide)
        adbSource = std::dynamic_pointer_cast<AdbSource>(m_deps.source ? m_deps.source() : nullptr);
    const auto adb = m_deps.adbService ? m_deps.adbService() : nullptr;
    auto work = [](bool deviceSide, QString folder, QString text, std::shared_ptr<AdbSource> source,
                   std::shared_ptr<AdbService> adb, std::shared_ptr<FileEntries> found,
                   std::stop_token stop) -> QCoro::Task<> {
        if (!deviceSide) {
            *found = co_await runLongInBackground(
                [=] { return searchComputer(folder, text, kSearchLimit, stop); });
        } else {
            if (!source || !adb)
                throw Exception(
                    QStringLiteral("Search on the phone needs a USB or Wi-Fi adb connection"));
            *found = co_await adb->findBelow(source->serial(), folder, text, kSearchLimit);
        }
    };
    const Job::Outcome outcome =
        co_await job->run(work(deviceSide, folder, text, adbSource, adb, found, job->stopToken()));
    const QString error = job->error();
    job->deleteLater();
    if (!self || m_search != job) co_return;
    m_search = nullptr;
    const PathRules rules = deviceSide ? PathRules::Posix : hostRules();
    QVariantList rows;
    for (const FileEntry &entry : *found)
        rows.append(QVariantMap{{QStringLiteral("name"), entry.name},
                                {QStringLiteral("path"), entry.path},
                                {QStringLiteral("folder"), paths::parent(entry.path, rules)},
                                {QStringLiteral("isDir"), entry.isDir},
                                {QStringLiteral("sizeText"), entry.humanSize()}});
    const QString below = paths::baseName(folder, rules);
    if (outcome == Job::Outcome::Cancelled)
        m_searchStatus = QStringLiteral("Search stopped");
    else if (outcome == Job::Outcome::Failed)
        m_searchStatus = QStringLiteral("Could not search: ") + error;
    else if (rows.isEmpty())
        m_searchStatus = QStringLiteral("Nothing named like \"%1\" below %2").arg(text, below);
    else
        m_searchStatus =
            QStringLiteral("%1%2 found below %3")
                .arg(rows.size())
                .arg(rows.size() >= kSearchLimit ? QStringLiteral(" (the first)") : QString())
                .arg(below);
    m_searchResults = outcome == Job::Outcome::Done ? rows : QVariantList();
    Q_EMIT searchChanged();
}

}  // namespace velomere
