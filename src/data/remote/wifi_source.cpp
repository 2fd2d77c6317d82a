#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/replacing_file.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"
#include "data/wireless/wireless_client.h"

namespace velomere {

namespace {

// What a copy running beside its report sequence has moved so far. The copy writes it, the
// sequence reads it; both on the event loop.
struct RunningCopy {
    qint64 bytesDone = 0;
    qint64 bytesTotal = -1;
    qint64 itemsDone = -1;
    qint64 itemsTotal = -1;
    bool finished = false;
    std::exception_ptr error;
    Latch ended;  // opened when the copy ends: the sequence's wait for its next report ends
};

// Runs `work` to its end without anyone awaiting it, then tells the sequence.
QCoro::Task<> runCopy(std::shared_ptr<RunningCopy> copy, QCoro::Task<> work) {
    try {
        co_await std::move(work);
    } catch (...) {
        copy->error = std::current_exception();
    }
    copy->finished = true;
    copy->ended.open();
}

// A report of the running copy that never falls behind `last`.
TransferProgress reportOf(const RunningCopy &copy, const QString &message,
                          const TransferProgress &last) {
    TransferProgress report{-1, message, false};
    report.bytesDone = std::max(copy.bytesDone, last.bytesDone);
    report.bytesTotal = copy.bytesTotal;
    report.itemsDone = std::max(copy.itemsDone, last.itemsDone);
    report.itemsTotal = copy.itemsTotal;
    if (report.bytesTotal > 0)
        report.fraction = std::min(1.0, double(report.bytesDone) / double(report.bytesTotal));
    report.fraction = std::max(report.fraction, last.fraction);
    return report;
}

// A file or folder of a computer tree about to be uploaded, relative to the tree's top.
struct TreeItem {
    QString path;
    QString relative;  // with "/" between segments
    bool isDir = false;
    qint64 size = 0;
};

// Every folder and file below `dir` (links followed), in walk order; what is neither (a link
// that leads nowhere) is left out.
QList<TreeItem> walkTree(const QString &dir, std::stop_token stop) {
    const QDir base(dir);
    QList<TreeItem> items;
    QDirIterator walk(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (walk.hasNext()) {
        throwIfStopped(stop);
        const QString item = walk.next();
        const QFileInfo info = walk.fileInfo();
        if (!info.isDir() && !info.isFile()) continue;
        QString relative = base.relativeFilePath(item);
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        items.append({item, relative, info.isDir(), info.isDir() ? 0 : info.size()});
    }
    return items;
}

// Ties a copy to the sequence that reports it: a stop of the caller reaches the copy, and a
// sequence dropped before its end stops the copy and leaves no wait behind for it to open.
struct CopyRun {
    explicit CopyRun(std::stop_token outer)
        : copy(std::make_shared<RunningCopy>()), forward(std::move(outer), Forward{&stopper}) {}
    ~CopyRun() {
        if (!copy->finished) stopper.request_stop();
    }
    CopyRun(const CopyRun &) = delete;
    CopyRun &operator=(const CopyRun &) = delete;

    struct Forward {
        std::stop_source *to;
        void operator()() const { to->request_stop(); }
    };
    std::shared_ptr<RunningCopy> copy;
    std::stop_source stopper;
    std::stop_callback<Forward> forward;

    std::stop_token token() const { return stopper.get_token(); }
    // Counts a single body's bytes into the copy.
    WirelessClient::Progress bodyProgress() const {
        return [copy = copy](qint64 done, qint64 total) {
            copy->bytesDone = done;
            if (total >= 0) copy->bytesTotal = total;
        };
    }
};

// Waits until the copy has moved since `last` (looking at the pace every measured copy reports
// at) and answers its new report, or nothing once the copy has ended.
QCoro::Task<std::optional<TransferProgress>> nextReport(std::shared_ptr<RunningCopy> copy,
                                                        TransferProgress last) {
    while (!copy->finished) {
        auto due = nextReportDue(QPointer<Latch>(&copy->ended));
        co_await std::move(due);
        if (copy->finished) break;
        TransferProgress report = reportOf(*copy, last.message, last);
        // Only news counts: bytes or files that arrived since the last report.
        if (report.bytesDone > std::max<qint64>(last.bytesDone, 0) ||
            report.itemsDone > std::max<qint64>(last.itemsDone, 0))
            co_return report;
    }
    co_return std::nullopt;
}

// The last report of a copy that succeeded: done, with every byte and file it moved.
TransferProgress doneReport(const RunningCopy &copy, const TransferProgress &last) {
    TransferProgress done = TransferProgress::kDone;
    done.bytesDone = std::max(copy.bytesDone, last.bytesDone);
    done.bytesTotal = done.bytesDone;
    if (copy.itemsTotal >= 0) done.itemsDone = done.itemsTotal = copy.itemsTotal;
    return done;
}

QCoro::Task<> downloadFile(std::shared_ptr<WirelessClient> client, FileEntry entry, QString target,
                           std::stop_token stop, WirelessClient::Progress progress) {
    co_await client->download(entry.path, target, entry.modified, stop, std::move(progress));
}

// The companion has no folder upload: creates `target` and every folder below it, and uploads
// file by file, counting into `copy`.
QCoro::Task<> pushTree(std::shared_ptr<WirelessClient> client, QString computerDir, QString target,
                       std::stop_token stop, std::shared_ptr<RunningCopy> copy) {
    // The whole tree is known before the first byte goes, so that the reports have totals.
    auto walk = [computerDir, stop] { return walkTree(computerDir, stop); };
    const QList<TreeItem> items = co_await runInBackground(std::move(walk));
    copy->bytesTotal = 0;
    copy->itemsDone = 0;
    copy->itemsTotal = 0;
    for (const TreeItem &item : items) {
        if (item.isDir) continue;
        copy->bytesTotal += item.size;
        ++copy->itemsTotal;
    }
    // The folder itself first, so that an empty folder arrives too; every folder the walk
    // meets is created, empty or not.
    co_await client->mkdir(target);
    qint64 before = 0;  // bytes of the files already sent
    for (const TreeItem &item : items) {
        throwIfStopped(stop);
        const QString phonePath = paths::posixJoin(target, item.relative);
        if (item.isDir) {
            co_await client->mkdir(phonePath);
            continue;
        }
        const QString folder = paths::posixParent(phonePath);
        co_await client->mkdir(folder);
        auto progress = [copy, before](qint64 done, qint64) { copy->bytesDone = before + done; };
        co_await client->upload(item.path, folder, paths::posixBaseName(phonePath), stop, progress);
        // The size the walk found counts, so that a file that grew meanwhile cannot carry the
        // count past the total.
        before += item.size;
        copy->bytesDone = before;
        ++copy->itemsDone;
    }
    // The folders' own times, deepest first and once their files are in, the folder last.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!it->isDir) continue;
        throwIfStopped(stop);
        co_await client->mkdir(paths::posixJoin(target, it->relative),
                               QFileInfo(it->path).lastModified());
    }
    co_await client->mkdir(target, QFileInfo(computerDir).lastModified());
}

// A folder's download: the archive carries the times of what is inside, the listing the
// folder's own.
QCoro::Task<> downloadFolder(std::shared_ptr<WirelessClient> client, FileEntry entry,
                             QString target, std::stop_token stop,
                             WirelessClient::Progress progress) {
    co_await client->downloadDir(entry.path, target, stop, std::move(progress));
    if (entry.modified) setModifiedTime(target, *entry.modified);
}

}  // namespace

WifiSource::WifiSource(std::shared_ptr<WirelessClient> client) : m_client(std::move(client)) {}

// Each call keeps the client alive for as long as its own operation runs; the Wi-Fi Connect
// page may close it meanwhile, which makes the operation fail.
void WifiSource::dropKeptPull(const FileEntry &entry, const QString &target) {
    if (entry.isDir) return;
    const QString part = WirelessClient::downloadPartOf(entry.path, target);
    if (QFileInfo(part).isFile()) QFile::remove(part);
}

QCoro::Task<ContentCheck> WifiSource::checkContents(QList<QPair<QString, QString>>,
                                                    std::stop_token) {
    ContentCheck check;
    check.whyNot = QStringLiteral(
        "the phone app serves its files' bytes, sizes and times, but no digest of their "
        "contents");
    co_return check;
}

QCoro::Task<FileEntries> WifiSource::list(QString path) {
    auto client = m_client;
    co_return co_await client->list(path);
}

QCoro::Task<> WifiSource::mkdir(QString path) {
    auto client = m_client;
    co_await client->mkdir(path);
}

QCoro::Task<> WifiSource::move(QString from, QString to) {
    auto client = m_client;
    // The companion's move replaces what stands at the target, so a taken name is refused
    // here, from the target folder's listing.
    const QString target = to;
    QString folder = paths::posixParent(target);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString name = paths::posixBaseName(target);
    const FileEntries existing = co_await client->list(folder);
    for (const FileEntry &entry : existing) {
        if (entry.name == name)
            throw Exception(QStringLiteral("mv failed: \"%1\" already exists").arg(target));
    }
    co_await client->move(from, to);
}

QCoro::Task<> WifiSource::remove(QString path) {
    auto client = m_client;
    co_await client->remove(path);
}

QCoro::Task<qint64> WifiSource::statSize(QString path) {
    auto client = m_client;
    co_return co_await client->statSize(path);
}

QCoro::Task<QByteArray> WifiSource::readHead(QString path, qint64 maxBytes, std::stop_token stop) {
    auto client = m_client;
    co_return co_await client->readHead(path, maxBytes, std::move(stop));
}

// Both directions run the copy beside the sequence, which looks at its figures a few times a
// second rather than once per network piece.
QCoro::AsyncGenerator<TransferProgress> WifiSource::pull(FileEntry entry, QString target,
                                                         std::stop_token stop) {
    auto client = m_client;
    TransferProgress last{-1, QStringLiteral("Downloading ") + entry.name + QChar(0x2026), false};
    co_yield last;
    CopyRun run(stop);
    if (!entry.isDir) run.copy->bytesTotal = entry.size;
    // The archive's names are relative to the folder itself, so they land inside `target`.
    startDetached(runCopy(
        run.copy, entry.isDir
                      ? downloadFolder(client, entry, target, run.token(), run.bodyProgress())
                      : downloadFile(client, entry, target, run.token(), run.bodyProgress())));
    for (;;) {
        auto waiting = nextReport(run.copy, last);
        std::optional<TransferProgress> report = co_await waiting;
        if (!report) break;
        last = *report;
        co_yield last;
    }
    if (run.copy->error) std::rethrow_exception(run.copy->error);
    TransferProgress done = doneReport(*run.copy, last);
    co_yield done;
}

QCoro::AsyncGenerator<TransferProgress> WifiSource::push(FileEntry entry, QString target,
                                                         std::stop_token stop) {
    auto client = m_client;
    TransferProgress last{-1, QStringLiteral("Uploading ") + entry.name + QChar(0x2026), false};
    co_yield last;
    CopyRun run(stop);
    if (entry.isDir) {
        startDetached(
            runCopy(run.copy, pushTree(client, entry.path, target, run.token(), run.copy)));
    } else {
        run.copy->bytesTotal = QFileInfo(entry.path).size();
        startDetached(runCopy(run.copy, client->upload(entry.path, paths::posixParent(target),
                                                       paths::posixBaseName(target), run.token(),
                                                       run.bodyProgress())));
    }
    for (;;) {
        auto waiting = nextReport(run.copy, last);
        std::optional<TransferProgress> report = co_await waiting;
        if (!report) break;
        last = *report;
        co_yield last;
    }
    if (run.copy->error) std::rethrow_exception(run.copy->error);
    TransferProgress done = doneReport(*run.copy, last);
    co_yield done;
}

}  // namespace velomere
