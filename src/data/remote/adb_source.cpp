/*
 * Passes file operations on one phone to the shared adb service, adding the serial that tells it
 * which phone is meant. Plain operations hand back the service's answer or failure unchanged,
 * while the two copies relay its progress reports one by one. The trash path is also worked out
 * here, for both kinds of source.
 */
#include "data/adb/adb_service.h"
#include "data/remote/remote_source.h"

namespace velomere {

// The two prefixes repeat what rootPath() answers for each kind, so a changed root must be changed
// here too.
QString RemoteSource::trashDir() const {
    return (kind() == Kind::Wifi ? QStringLiteral("/storage/emulated/0/")
                                 : QStringLiteral("/sdcard/")) +
           kTrashFolderName;
}

AdbSource::AdbSource(std::shared_ptr<AdbService> service, QString serial)
    : m_service(std::move(service)), m_serial(std::move(serial)) {}

// Each call keeps the service alive for as long as its own operation runs.
QCoro::Task<FileEntries> AdbSource::list(QString path) {
    auto service = m_service;
    co_return co_await service->list(m_serial, path);
}

QCoro::Task<> AdbSource::mkdir(QString path) {
    auto service = m_service;
    co_await service->mkdir(m_serial, path);
}

QCoro::Task<> AdbSource::move(QString from, QString to) {
    auto service = m_service;
    co_await service->move(m_serial, from, to);
}

QCoro::Task<> AdbSource::remove(QString path) {
    auto service = m_service;
    co_await service->remove(m_serial, path);
}

QCoro::Task<qint64> AdbSource::statSize(QString path) {
    auto service = m_service;
    co_return co_await service->statSize(m_serial, path);
}

QCoro::Task<QByteArray> AdbSource::readHead(QString path, qint64 maxBytes,
                                            std::stop_token stop) {
    auto service = m_service;
    co_return co_await service->readHead(m_serial, path, maxBytes, std::move(stop));
}

QCoro::AsyncGenerator<TransferProgress> AdbSource::pull(FileEntry entry, QString target,
                                                        std::stop_token stop) {
    // A generator's body starts only when its first report is asked for, so this source must still
    // exist then; the copied pointer protects the service from there on.
    auto service = m_service;
    // A file's size from the listing spares the phone a question per file.
    auto inner = service->pull(m_serial, entry.path, target, std::move(stop),
                               entry.isDir ? -1 : entry.size);
    QCORO_FOREACH(TransferProgress progress, inner) {
        co_yield progress;
    }
}

QCoro::AsyncGenerator<TransferProgress> AdbSource::push(FileEntry entry, QString target,
                                                        std::stop_token stop) {
    auto service = m_service;
    // The reverse of pull(): entry.path lies on the computer and target on the phone.
    auto inner = service->push(m_serial, entry.path, target, std::move(stop));
    QCORO_FOREACH(TransferProgress progress, inner) {
        co_yield progress;
    }
}

}  // namespace velomere
