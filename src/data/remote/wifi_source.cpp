#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "core/errors.h"
#include "core/job.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"
#include "data/wireless/wireless_client.h"

namespace velomere {

WifiSource::WifiSource(std::shared_ptr<WirelessClient> client) : m_client(std::move(client)) {}

// Each call keeps the client alive for as long as its own operation runs; the Wi-Fi Connect
// page may close it meanwhile, which makes the operation fail.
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
    QString target = to;
    while (target.size() > 1 && target.endsWith(QLatin1Char('/'))) target.chop(1);
    QString folder = paths::posixParent(target);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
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

QCoro::AsyncGenerator<TransferProgress> WifiSource::pull(FileEntry entry, QString target,
                                                         std::stop_token stop) {
    auto client = m_client;
    TransferProgress starting{-1, QStringLiteral("Downloading ") + entry.name + QChar(0x2026),
                              false};
    co_yield starting;
    // The archive's names are relative to the folder itself, so they land inside `target`.
    if (entry.isDir)
        co_await client->downloadDir(entry.path, target, stop);
    else
        co_await client->download(entry.path, target, entry.modified, stop);
    TransferProgress done = TransferProgress::kDone;
    co_yield done;
}

QCoro::AsyncGenerator<TransferProgress> WifiSource::push(FileEntry entry, QString target,
                                                         std::stop_token stop) {
    auto client = m_client;
    TransferProgress starting{-1, QStringLiteral("Uploading ") + entry.name + QChar(0x2026), false};
    co_yield starting;
    if (entry.isDir)
        co_await pushDir(entry.path, target, stop);
    else {
        auto uploading = client->upload(entry.path, paths::posixParent(target),
                                        paths::posixBaseName(target), stop);
        co_await uploading;
    }
    TransferProgress done = TransferProgress::kDone;
    co_yield done;
}

QCoro::Task<> WifiSource::pushDir(QString computerDir, QString target, std::stop_token stop) {
    auto client = m_client;
    const QDir base(computerDir);
    // The folder itself first, so that an empty folder arrives too; every folder the walk
    // meets is created, empty or not.
    co_await client->mkdir(target);
    QDirIterator walk(computerDir,
                      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (walk.hasNext()) {
        throwIfStopped(stop);
        const QString item = walk.next();
        const QFileInfo info = walk.fileInfo();
        QString relative = base.relativeFilePath(item);
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString phonePath = paths::posixJoin(target, relative);
        if (info.isDir()) {
            co_await client->mkdir(phonePath);
        } else if (info.isFile()) {
            const QString folder = paths::posixParent(phonePath);
            co_await client->mkdir(folder);
            co_await client->upload(item, folder, info.fileName(), stop);
        }
        // Anything else (a link that cannot be followed) is skipped.
    }
}

}  // namespace velomere
