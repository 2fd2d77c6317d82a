// Puts deleted items into the trash of their own side (the phone's ".VelomereTrash" folder or
// the computer's trash folder), records them, and restores or deletes them for good.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/models/file_entry.h"
#include "core/models/remote_device.h"
#include "core/models/trash_item.h"

namespace velomere {

class Job;
class JobTracker;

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
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(int count READ count NOTIFY stateChanged FINAL)

public:
    struct Deps {
        TrashService *store = nullptr;
        LocalFsService *fs = nullptr;
        std::function<std::optional<RemoteDevice>()> device;
        std::function<std::shared_ptr<RemoteSource>()> source;
        // The source of the phone with this id while it is connected, else null: a record is
        // restored and deleted on its own phone, whichever one the picker shows.
        std::function<std::shared_ptr<RemoteSource>(QString deviceId)> sourceFor;
        // The phone's name for messages and the trash page, or empty when it is not known.
        std::function<QString(QString deviceId)> deviceName;
        // Reloads the pane of a side (not awaited).
        std::function<void(FileLocation)> refreshPane;
        // Where its batches (emptying, restoring) are listed as jobs; without one they are
        // jobs of the controller alone, still cancellable and stopped at quit.
        JobTracker *jobs = nullptr;
    };

    explicit TrashController(Deps deps, QObject *parent = nullptr);

    // All trashed items, newest first.
    const QList<TrashItem> &state() const { return m_items; }
    int count() const { return int(m_items.size()); }

    // What an emptying did: how many items went for good, and the phone items left listed
    // because their phone is not connected, with those phones' names.
    struct EmptyReport {
        int deleted = 0;
        int waiting = 0;
        QStringList waitingPhones;
    };

    // True when the item went into its side's trash and was recorded; never raises. A phone
    // item goes to `phone`'s trash, or the selected phone's when none is given.
    QCoro::Task<bool> trash(FileEntry entry, std::optional<PhoneTarget> phone = std::nullopt);
    // The same, answering the new record's id, or none when the item could not be trashed.
    QCoro::Task<std::optional<qint64>> trashRecorded(FileEntry entry,
                                                     std::optional<PhoneTarget> phone = {});
    // The same again, but a failure raises with its reason.
    QCoro::Task<qint64> moveToTrash(FileEntry entry, std::optional<PhoneTarget> phone = {});

    // Puts the item back on its own side (a phone item on its own phone) and answers the path
    // it now has: its old one, or "name (2).ext" beside whatever stands there now, which is
    // never replaced. Raises when its phone is not connected or the move fails; the record
    // then stays.
    QCoro::Task<QString> restore(TrashItem item);
    // Deletes the trashed item for good on its own side; raises as restore does.
    QCoro::Task<> deleteForever(TrashItem item);
    // Deletes every listed item for good, newest first, passing over phone items whose phone
    // is not connected; the first other failure stops it and raises. A job with its items
    // counted; a cancel stops it between items and raises CancelledException.
    QCoro::Task<EmptyReport> emptyTrash();

    // Undo of a move to the trash: restores the records with these ids that are still listed,
    // going on past failures; answers one "name: reason" text per failure. A job with its
    // items counted; a cancel stops it between items (the rest stay in the trash).
    QCoro::Task<QStringList> restoreAll(QList<qint64> ids);
    // The job of a batch: listed where the batches go, with `items` to do.
    Job *startBatch(const QString &title, const QString &activity, qsizetype items);
    // "Moved 1 item to the trash", "Moved 3 items to the trash".
    static QString movedText(qsizetype count);

    // What the trash store had to repair or leave out when it was read (a damaged record set
    // aside and rebuilt, rows that could not be read), for the Trash page to show.
    QStringList storeWarnings() const;

    std::optional<TrashItem> itemWithId(qint64 id) const;
    // The phone's name when it is known (its id otherwise); empty for a computer item.
    QString phoneOf(const TrashItem &item) const;
    // "Pixel 7 is not connected".
    QString notConnectedText(const TrashItem &item) const;
    // A trashed item's name on disk: "token__name", the name shortened (its extension kept
    // where it fits) so that the whole stays within `maxBytes` UTF-8 bytes.
    static QString trashedNameFor(const QString &token, const QString &name, int maxBytes = 255);

Q_SIGNALS:
    void stateChanged();

private:
    QString nextToken();
    void reload();
    // The source a phone record acts on: its own phone's, or the selected one for a record
    // that names no phone. Raises when that phone is not connected.
    std::shared_ptr<RemoteSource> sourceOf(const TrashItem &item) const;

    Deps m_deps;
    QList<TrashItem> m_items;
    quint64 m_counter = 0;
};

}  // namespace velomere
