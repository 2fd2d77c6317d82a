#include "features/trash/trash_controller.h"

#include <QDateTime>
#include <QPointer>

#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/remote_source.h"
#include "data/trash/trash_service.h"

namespace velomere {

TrashController::TrashController(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_items(m_deps.store->all()) {}

QString TrashController::nextToken() {
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') +
           QString::number(m_counter++);
}

void TrashController::reload() {
    m_items = m_deps.store->all();
    Q_EMIT stateChanged();
}

QCoro::Task<bool> TrashController::trash(FileEntry entry, std::optional<PhoneTarget> phone) {
    QPointer<TrashController> self(this);
    const QString token = nextToken();  // taken even when the call goes on to fail
    const QString trashedName = token + QStringLiteral("__") + entry.name;
    try {
        if (entry.location == FileLocation::Device) {
            if (!phone) {
                const auto device = m_deps.device();
                if (device) phone = PhoneTarget{device->id, m_deps.source()};
            }
            if (!phone || !phone->source) co_return false;
            const auto source = phone->source;
            const QString trashedPath = source->trashDir() + QLatin1Char('/') + trashedName;
            co_await source->mkdir(source->trashDir());
            co_await source->move(entry.path, trashedPath);
            if (!self) co_return true;
            m_deps.store->add(FileLocation::Device, entry.name, entry.path, trashedPath,
                              entry.isDir, entry.size, QDateTime::currentDateTime(),
                              phone->deviceId);
        } else {
            const QString trashDir = m_deps.store->trashDir();
            const QString trashedPath = paths::join(trashDir, trashedName, hostRules());
            co_await m_deps.fs->mkdir(trashDir);
            co_await m_deps.fs->move(entry.path, trashedPath);
            if (!self) co_return true;
            m_deps.store->add(FileLocation::Computer, entry.name, entry.path, trashedPath,
                              entry.isDir, entry.size, QDateTime::currentDateTime(), std::nullopt);
        }
        reload();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> TrashController::restore(TrashItem item) {
    QPointer<TrashController> self(this);
    if (item.location == FileLocation::Device) {
        const auto source = m_deps.source();
        if (!source) co_return;
        const qsizetype slash = item.originalPath.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash <= 0 ? QStringLiteral("/") : item.originalPath.left(slash);
        co_await source->mkdir(parent);
        co_await source->move(item.trashedPath, item.originalPath);
    } else {
        co_await m_deps.fs->mkdir(paths::parent(item.originalPath, hostRules()));
        co_await m_deps.fs->move(item.trashedPath, item.originalPath);
    }
    if (!self) co_return;
    m_deps.store->remove(item.id);
    reload();
    if (m_deps.refreshPane) m_deps.refreshPane(item.location);
}

QCoro::Task<> TrashController::deleteForever(TrashItem item) {
    QPointer<TrashController> self(this);
    if (item.location == FileLocation::Device) {
        const auto source = m_deps.source();
        if (!source) co_return;
        co_await source->remove(item.trashedPath);
    } else {
        co_await m_deps.fs->remove(item.trashedPath);
    }
    if (!self) co_return;
    m_deps.store->remove(item.id);
    reload();
}

QCoro::Task<> TrashController::emptyTrash() {
    const QList<TrashItem> items = m_items;
    for (const TrashItem &item : items) co_await deleteForever(item);
}

std::optional<TrashItem> TrashController::itemWithId(qint64 id) const {
    for (const TrashItem &item : m_items)
        if (item.id == id) return item;
    return std::nullopt;
}

QVariantList TrashController::itemsForQml() const {
    QVariantList out;
    for (const TrashItem &item : m_items)
        out.append(QVariantMap{{QStringLiteral("id"), item.id},
                               {QStringLiteral("name"), item.name},
                               {QStringLiteral("onPhone"), item.location == FileLocation::Device},
                               {QStringLiteral("originalPath"), item.originalPath},
                               {QStringLiteral("isDir"), item.isDir},
                               {QStringLiteral("size"), item.size},
                               {QStringLiteral("deletedAt"), item.deletedAt}});
    return out;
}

}  // namespace velomere
