// Puts deleted items into the trash of their own side (the phone's ".VelomereTrash" folder or
// the computer's trash folder), records them, and restores or deletes them for good.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "core/models/file_entry.h"
#include "core/models/remote_device.h"
#include "core/models/trash_item.h"

namespace velomere {

class LocalFsService;
class RemoteSource;
class TrashService;

// A phone fixed for the length of one piece of work (a move batch), so that its trash step goes
// to that phone whatever the picker shows meanwhile.
struct PhoneTarget {
    QString deviceId;
    std::shared_ptr<RemoteSource> source;
};

class TrashController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ itemsForQml NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY stateChanged)

public:
    struct Deps {
        TrashService *store = nullptr;
        LocalFsService *fs = nullptr;
        std::function<std::optional<RemoteDevice>()> device;
        std::function<std::shared_ptr<RemoteSource>()> source;
        // Reloads the pane of a side (not awaited).
        std::function<void(FileLocation)> refreshPane;
    };

    explicit TrashController(Deps deps, QObject *parent = nullptr);

    // All trashed items, newest first.
    const QList<TrashItem> &state() const { return m_items; }
    int count() const { return int(m_items.size()); }
    QVariantList itemsForQml() const;

    // True when the item went into its side's trash and was recorded; never raises. A phone
    // item goes to `phone`'s trash, or the selected phone's when none is given.
    QCoro::Task<bool> trash(FileEntry entry, std::optional<PhoneTarget> phone = std::nullopt);
    QCoro::Task<> restore(TrashItem item);
    QCoro::Task<> deleteForever(TrashItem item);
    QCoro::Task<> emptyTrash();

    std::optional<TrashItem> itemWithId(qint64 id) const;

Q_SIGNALS:
    void stateChanged();

private:
    QString nextToken();
    void reload();

    Deps m_deps;
    QList<TrashItem> m_items;
    quint64 m_counter = 0;
};

}  // namespace velomere
