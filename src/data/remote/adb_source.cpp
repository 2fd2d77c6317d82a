/*
 * Answers questions about phone storage and moves files to and from it. The base class holds plain
 * answers for a way to the phone that can do less: unknown room, no kept parts, no group copies,
 * and a folder measured by listing it level by level. The adb class replaces most of these and
 * hands each call to the shared service, with its serial number naming the phone. Sizes reported
 * by a group push are kept for the size question that may follow each file, and are forgotten when
 * a later operation could make them untrue.
 */
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/adb/adb_stream.h"
#include "data/remote/remote_source.h"

namespace velomere {

QString RemoteSource::trashDir() const {
    return (kind() == Kind::Wifi ? QStringLiteral("/storage/emulated/0/")
                                 : QStringLiteral("/sdcard/")) +
           kTrashFolderName;
}

// Both the free bytes and the file system stay unknown, and a check against this room then refuses
// nothing on their account.
QCoro::Task<DestinationRoom> RemoteSource::room(QString) {
    co_return DestinationRoom{};
}

// Walks the tree with a list of folders still to visit instead of recursion, one listing at a
// time. A stop is noticed between listings, not during one.
QCoro::Task<std::optional<PhoneSizes>> RemoteSource::filesBelow(QString path,
                                                                std::stop_token stop) {
    PhoneSizes sizes;
    QStringList pending{path};
    // Length of the root with its closing slash, cut from every path found: for "/sdcard/DCIM" it
    // is 13, so "/sdcard/DCIM/a/b.jpg" is filed under "a/b.jpg".
    const qsizetype rootLength =
        (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')).size();
    try {
        while (!pending.isEmpty()) {
            throwIfStopped(stop);
            QString folder = pending.takeLast();
            if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
            auto listing = list(folder);
            const FileEntries entries = co_await std::move(listing);
            for (const FileEntry &entry : entries) {
                if (entry.isDir) {
                    pending.append(entry.path);
                } else {
                    // A negative size counts as zero, so it cannot lower the total.
                    sizes.files.insert(entry.path.mid(rootLength), std::max<qint64>(entry.size, 0));
                    sizes.bytes += std::max<qint64>(entry.size, 0);
                }
            }
        }
    } catch (const CancelledException &) {
        // A stop is raised to the caller, not answered as a folder of unknown size.
        throw;
    } catch (const std::exception &) {
        // One folder that cannot be listed makes the whole answer unknown: a partial sum would
        // pass for the full size.
        co_return std::nullopt;
    }
    co_return sizes;
}

void RemoteSource::dropKeptPull(const FileEntry &, const QString &) {}

QCoro::Task<ContentCheck> RemoteSource::checkContents(QList<QPair<QString, QString>>,
                                                      std::stop_token) {
    ContentCheck check;
    check.whyNot = QStringLiteral("this way to the phone cannot digest its files");
    co_return check;
}

bool RemoteSource::keepsPushPart(const FileEntry &, const QString &) const {
    return false;
}

void RemoteSource::dropKeptPush(const FileEntry &, const QString &) {}

bool RemoteSource::travelsInGroup(const FileEntry &) const {
    return false;
}

// Reports every item as not carried, in order, and moves nothing, whichever the direction.
QCoro::AsyncGenerator<GroupReport> RemoteSource::copyGroup(bool, QList<GroupItem> items,
                                                           std::stop_token) {
    for (int i = 0; i < items.size(); ++i) {
        GroupReport report;
        report.item = i;
        report.outcome = GroupReport::Outcome::NotCarried;
        co_yield report;
    }
}

AdbSource::AdbSource(std::shared_ptr<AdbService> service, QString serial)
    : m_service(std::move(service)), m_serial(std::move(serial)) {}

// Each call keeps the service alive for as long as its own operation runs.
QCoro::Task<FileEntries> AdbSource::list(QString path) {
    auto service = m_service;
    co_return co_await service->files().list(m_serial, path);
}

QCoro::Task<> AdbSource::mkdir(QString path) {
    auto service = m_service;
    co_await service->files().mkdir(m_serial, path);
}

QCoro::Task<> AdbSource::move(QString from, QString to) {
    // Emptied whole, as a moved folder changes the path of everything below it, not only the entry
    // for `from`.
    m_placedSizes.clear();
    auto service = m_service;
    co_await service->files().move(m_serial, from, to);
}

QCoro::Task<> AdbSource::remove(QString path) {
    m_placedSizes.clear();
    auto service = m_service;
    co_await service->files().remove(m_serial, path);
}

// A size remembered from a group push is given out once and then forgotten, so a second question
// about the same path goes to the phone.
QCoro::Task<qint64> AdbSource::statSize(QString path) {
    if (const auto known = m_placedSizes.constFind(path); known != m_placedSizes.cend()) {
        // Copied out before the removal, which leaves `known` pointing at nothing.
        const qint64 size = known.value();
        m_placedSizes.remove(path);
        co_return size;
    }
    auto service = m_service;
    co_return co_await service->files().statSize(m_serial, path);
}

// Removes the partial file a pull left on the computer. Folders are skipped, and the part must be
// a regular file, so a folder of that name is left alone.
void AdbSource::dropKeptPull(const FileEntry &entry, const QString &target) {
    if (entry.isDir) return;
    const QString part = AdbTransfers::pullPartOf(entry.path, target);
    if (QFileInfo(part).isFile()) QFile::remove(part);
}

bool AdbSource::keepsPushPart(const FileEntry &entry, const QString &target) const {
    return !entry.isDir && AdbTransfers::keepsPushPart(m_serial, entry.path, target);
}

void AdbSource::dropKeptPush(const FileEntry &entry, const QString &target) {
    if (keepsPushPart(entry, target))
        m_service->transfers().dropPushPart(m_serial, entry.path, target);
}

QCoro::Task<DestinationRoom> AdbSource::room(QString folder) {
    auto service = m_service;
    DestinationRoom room;
    // Both questions are asked at once: a copy waits for its room before it starts. Neither
    // fails.
    auto spacing = service->files().freeSpace(m_serial, folder);
    auto naming = service->files().fileSystemOf(m_serial, folder);
    const std::optional<StorageSpace> space = co_await std::move(spacing);
    // When the phone does not tell, `free` stays unset, which means unknown and not zero.
    if (space) room.free = space->free;
    room.fileSystem = co_await std::move(naming);
    co_return room;
}

QCoro::Task<ContentCheck> AdbSource::checkContents(QList<QPair<QString, QString>> files,
                                                   std::stop_token stop) {
    auto service = m_service;
    // The namespace is spelled out because this method's own name hides the free function it
    // calls.
    co_return co_await velomere::checkContents(service->adbPath(), m_serial, std::move(files),
                                               std::move(stop));
}

QCoro::Task<std::optional<PhoneSizes>> AdbSource::filesBelow(QString path, std::stop_token stop) {
    auto service = m_service;
    co_return co_await service->files().filesBelow(m_serial, path, std::move(stop));
}

QCoro::Task<QByteArray> AdbSource::readHead(QString path, qint64 maxBytes, std::stop_token stop) {
    auto service = m_service;
    co_return co_await service->files().readHead(m_serial, path, maxBytes, std::move(stop));
}

QCoro::AsyncGenerator<TransferProgress> AdbSource::pull(FileEntry entry, QString target,
                                                        std::stop_token stop) {
    auto service = m_service;
    // A file's size from the listing spares the phone a question per file.
    auto inner = service->transfers().pull(m_serial, entry.path, target, std::move(stop),
                                           entry.isDir ? -1 : entry.size);
    QCORO_FOREACH(TransferProgress progress, inner) {
        co_yield progress;
    }
}

QCoro::AsyncGenerator<TransferProgress> AdbSource::push(FileEntry entry, QString target,
                                                        std::stop_token stop) {
    // The push is about to replace this file, so a size remembered for it would no longer hold.
    m_placedSizes.remove(target);
    auto service = m_service;
    auto inner = service->transfers().push(m_serial, entry.path, target, std::move(stop));
    QCORO_FOREACH(TransferProgress progress, inner) {
        co_yield progress;
    }
}

// An empty file may travel in a group, and so may one of exactly the limit. A negative size, which
// tells nothing about the length, keeps a file out.
bool AdbSource::travelsInGroup(const FileEntry &entry) const {
    return !entry.isDir && entry.size >= 0 && entry.size <= adbstream::kStreamFileAtMost;
}

QCoro::AsyncGenerator<GroupReport> AdbSource::copyGroup(bool pull, QList<GroupItem> items,
                                                        std::stop_token stop) {
    auto service = m_service;
    // Only the sizes of the latest group are held, so the map cannot grow from one batch to the
    // next. A pull empties it too.
    m_placedSizes.clear();
    QStringList targets;
    // Reports name an item only by its index, and `items` is moved away below, so the target paths
    // are copied first.
    for (const GroupItem &item : std::as_const(items)) targets.append(item.to);
    auto inner = pull ? adbstream::pullGroup(service->adbPath(), m_serial, std::move(items), stop)
                      : adbstream::pushGroup(service->adbPath(), m_serial, std::move(items), stop);
    QCORO_FOREACH(GroupReport report, inner) {
        // Stored before the report is handed on, so whoever receives it can ask for the size at
        // once. If item 2 of a push arrives with 5000 bytes, statSize of its target answers 5000
        // without asking the phone. A negative count or an index outside the list stores nothing.
        if (!pull && report.arrivedBytes >= 0 && report.item >= 0 && report.item < targets.size())
            m_placedSizes.insert(targets[report.item], report.arrivedBytes);
        co_yield report;
    }
}

}  // namespace velomere
