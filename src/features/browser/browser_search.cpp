// The search below a pane's folder.
#include <QDir>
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

// Finds items whose name contains a text below one pane's folder and turns the hits into rows for
// the window. search() asks the search before it to stop, clears what is shown and starts
// runSearch(), which lets searchBelow() work under a Job. That work either walks the computer's
// folder in the background with searchComputer() or asks the phone over adb, and leaves its hits
// in a list shared with runSearch(). m_search names the job whose answer still counts, so a search
// that a newer one has replaced ends without touching the results.
FileEntries BrowserViewModel::searchComputer(const QString &folder, const QString &text, int limit,
                                             std::stop_token stop) {
    FileEntries found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && found.size() < limit) {
        throwIfStopped(stop);
        it.next();
        const QFileInfo info = it.fileInfo();
        // Only the item's own name is compared, not its path: "music" finds the folder "Music",
        // but not "Music/a.mp3" inside it.
        if (!info.fileName().contains(text, Qt::CaseInsensitive)) continue;
        FileEntry entry;
        // Qt's iterator writes "/"; the panes show and look up a computer path as the system
        // writes it.
        entry.path = QDir::toNativeSeparators(info.filePath());
        entry.name = info.fileName();
        entry.isDir = info.isDir();
        // -1 marks an entry without a file size, such as a folder; 0 is a real size, that of an
        // empty file.
        entry.size = info.isFile() ? info.size() : -1;
        entry.modified = info.lastModified();
        entry.location = FileLocation::Computer;
        found.append(entry);
    }
    return found;
}

namespace {

// The work of one search, as a plain function: a coroutine lambda's captures would not outlive
// its first wait.
QCoro::Task<> searchBelow(bool deviceSide, QString folder, QString text,
                          std::shared_ptr<AdbSource> source, std::shared_ptr<AdbService> adb,
                          std::shared_ptr<FileEntries> found, std::stop_token stop) {
    if (!deviceSide) {
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice, and
        // this one holds a copy of the stop token.
        auto scan = [folder, text, stop] {
            return BrowserViewModel::searchComputer(folder, text, BrowserViewModel::kSearchLimit,
                                                    stop);
        };
        auto scanning = runLongInBackground(std::move(scan));
        *found = co_await std::move(scanning);
        co_return;
    }
    // The source is null also when the phone's source is not an AdbSource, because the cast in
    // runSearch() then gives null.
    if (!source || !adb)
        throw Exception(QStringLiteral("Search on the phone needs a USB or Wi-Fi adb connection"));
    auto finding = adb->files().findBelow(source->serial(), folder, text,
                                          BrowserViewModel::kSearchLimit, stop);
    *found = co_await std::move(finding);
    // The trash's items are reached through the Trash page, never as the folder's own.
    found->removeIf([](const FileEntry &entry) {
        // The slashes on both sides make the first test match a whole folder name within the path.
        // The second drops the trash folder itself, whose path need not go on after its name.
        return entry.path.contains(QLatin1Char('/') + kTrashFolderName + QLatin1Char('/')) ||
               entry.name == kTrashFolderName;
    });
}

}  // namespace

void BrowserViewModel::search(bool deviceSide, const QString &text) {
    cancelSearch();
    const QString trimmed = text.trimmed();
    m_searchResults.clear();
    m_searchStatus.clear();
    // A text of blanks only trims to nothing and starts no job; the signal still goes out, as the
    // old rows are already cleared.
    if (trimmed.isEmpty()) {
        Q_EMIT searchChanged();
        return;
    }
    startDetached(runSearch(deviceSide, paneOf(deviceSide)->path(), trimmed));
}

void BrowserViewModel::cancelSearch() {
    // This only asks. The job ends at its next look at the token, and m_search stays set until
    // runSearch() has seen that end.
    if (m_search) m_search->requestStop();
}

// The folder and the text are taken by value, because the coroutine goes on after search() and its
// arguments are gone.
QCoro::Task<> BrowserViewModel::runSearch(bool deviceSide, QString folder, QString text) {
    QPointer<BrowserViewModel> self(this);
    QPointer<Job> job = new Job(QStringLiteral("Search for \"%1\"").arg(text), this);
    job->setActivity(QStringLiteral("Searching"));
    m_search = job;
    Q_EMIT searchChanged();
    // Shared between this coroutine and the work, so neither depends on the other's lifetime for
    // the list.
    auto found = std::make_shared<FileEntries>();
    std::shared_ptr<AdbSource> adbSource;
    if (deviceSide)
        adbSource = std::dynamic_pointer_cast<AdbSource>(m_deps.source ? m_deps.source() : nullptr);
    const auto adb = m_deps.adbService ? m_deps.adbService() : nullptr;
    auto work = searchBelow(deviceSide, folder, text, adbSource, adb, found, job->stopToken());
    auto running = job->run(std::move(work));
    const Job::Outcome outcome = co_await std::move(running);
    // The job goes with the model that owns it.
    if (!self || !job) co_return;
    const QString error = job->error();
    job->deleteLater();
    // A newer search has put its own job into m_search; the rows and the status are now for that
    // one to set.
    if (m_search != job) co_return;
    m_search = nullptr;
    // The parent and the last name of a path depend on its side: a backslash separates folders on
    // Windows, but may be part of a file's name on the phone.
    const PathRules rules = deviceSide ? PathRules::Posix : hostRules();
    QVariantList rows;
    for (const FileEntry &entry : *found)
        rows.append(
            QVariant::fromValue(SearchHit{entry.name, entry.path, paths::parent(entry.path, rules),
                                          entry.isDir, entry.humanSize()}));
    const QString below = paths::baseName(folder, rules);
    // The outcome decides before the number of rows does, so a stopped search is not told as one
    // that found nothing. At kSearchLimit rows the status adds "(the first)", since the search
    // ended there and more may exist.
    if (outcome == Job::Outcome::Cancelled)
        m_searchStatus = QStringLiteral("Search stopped");
    else if (outcome == Job::Outcome::Failed)
        m_searchStatus = QStringLiteral("Could not search: ") + plainFailure(error).words;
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

// A row outside the present results gives an empty hit, for instance one taken from a list that a
// new search has cleared since.
SearchHit BrowserViewModel::searchHitAt(int row) const {
    if (row < 0 || row >= m_searchResults.size()) return {};
    return m_searchResults.at(row).value<SearchHit>();
}

}  // namespace velomere
