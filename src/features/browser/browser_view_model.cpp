#include "features/browser/browser_view_model.h"

#include <QPointer>

#include "core/async.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/sync/sync_engine.h"
#include "features/browser/devices_controller.h"
#include "features/browser/pane_controller.h"
#include "features/browser/transfer_controller.h"
#include "features/common/conflict_prompt.h"
#include "features/devices/known_devices.h"
#include "features/trash/trash_controller.h"

#include <QFileInfo>
#include <QHash>

namespace velomere {

BrowserViewModel::BrowserViewModel(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)) {
    DevicesController *list = m_deps.devices;
    connect(list, &DevicesController::stateChanged, this, &BrowserViewModel::onDevicesState);
    connect(list, &DevicesController::stateChanged, this, &BrowserViewModel::devicesChanged);
    connect(m_deps.selected, &SelectedDevice::changed, this, &BrowserViewModel::devicesChanged);
    for (const bool device : {false, true})
        connect(paneOf(device), &PaneController::renamed, this,
                [this, device](const QStringList &paths, const QStringList &oldNames) {
                    recordRename(device, paths, oldNames);
                });
    if (list->hasList()) {
        m_previousIds.emplace();
        for (const RemoteDevice &d : list->currentList()) m_previousIds->insert(d.id);
    }
}

QString BrowserViewModel::nameOf(const QString &label) {
    return label.section(QStringLiteral(" \u00B7 "), 0, 0);
}

QString BrowserViewModel::makeWirelessFailure(const QString &name, const QString &errorText) {
    const QString lower = errorText.toLower();
    if (lower.contains(QLatin1String("wi-fi")) || lower.contains(QLatin1String("ip")))
        return QStringLiteral("Turn on Wi-Fi on %1 first, then tap \"Make wireless\" again.")
            .arg(name);
    return QStringLiteral("Could not switch %1 to Wi-Fi: %2").arg(name, errorText);
}

QString BrowserViewModel::pickerState() const {
    const DevicesController *list = m_deps.devices;
    if (list->hasError()) return QStringLiteral("error");
    if (!list->hasList()) return QStringLiteral("loading");
    return list->currentList().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QVariantList BrowserViewModel::devices() const {
    return m_deps.devices->devicesForQml();
}

int BrowserViewModel::pickerIndex() const {
    const auto selected = m_deps.selected->device();
    const RemoteDevices list = m_deps.devices->currentList();
    if (selected) {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == selected->id) return i;
    }
    return list.isEmpty() ? -1 : 0;
}

QString BrowserViewModel::deviceError() const {
    return m_deps.devices->errorMessage();
}

bool BrowserViewModel::toolMissing() const {
    return m_deps.devices->isToolMissing();
}

QString BrowserViewModel::missingChosenAdb() const {
    return m_deps.devices->missingChosenAdb();
}

bool BrowserViewModel::hasDevice() const {
    return m_deps.selected->isPresent();
}

bool BrowserViewModel::showMakeWireless() const {
    const auto d = m_deps.selected->device();
    return d && d->kind == RemoteKind::Adb && d->authorized && !d->overWifi() &&
           !d->hasCompanionApp;
}

void BrowserViewModel::choose(int row) {
    const RemoteDevices list = m_deps.devices->currentList();
    if (row < 0 || row >= list.size() || !list[row].authorized) return;
    m_deps.selectedId->set(list[row].id);
}

void BrowserViewModel::refreshDevices() {
    m_deps.devices->refresh();
}

std::optional<RemoteDevice> BrowserViewModel::deviceWithId(const QString &id) const {
    for (const RemoteDevice &d : m_deps.devices->currentList())
        if (d.id == id) return d;
    return std::nullopt;
}

void BrowserViewModel::makeWireless(const QString &deviceId) {
    const auto device = deviceId.isEmpty() ? m_deps.selected->device() : deviceWithId(deviceId);
    if (!device || !device->serial) return;
    const QString name = device->name();
    const QString serial = *device->serial;
    Q_EMIT message(QStringLiteral("Switching %1 to Wi-Fi\u2026").arg(name));
    // The switch goes on when the window's model is gone (quitting): it holds what it uses.
    auto flow = [](QPointer<BrowserViewModel> self, std::shared_ptr<AdbService> adb,
                   QPointer<KnownDevicesController> known, QPointer<DevicesController> list,
                   QString serial, QString name) -> QCoro::Task<> {
        try {
            const QString address = co_await adb->goWireless(serial);
            const auto hwId = co_await adb->hardwareId(address);
            if (!known) co_return;
            co_await known->remember(address, name, hwId.value_or(QString()));
            if (list) list->refresh();
            if (self)
                Q_EMIT self->message(
                    QStringLiteral("%1 is now wireless \u2014 you can unplug the cable.")
                        .arg(name));
        } catch (const std::exception &e) {
            if (self) Q_EMIT self->message(makeWirelessFailure(name, errorText(e)));
        }
    };
    startDetached(flow(QPointer<BrowserViewModel>(this), m_deps.adbService(), m_deps.knownDevices,
                       m_deps.devices, serial, name));
}

void BrowserViewModel::onDevicesState() {
    const DevicesController *list = m_deps.devices;
    const RemoteDevices current = list->currentList();
    if (current.isEmpty()) {
        // Only when the last phone went: clearing on every rebuild of an empty list would wipe
        // each message (an undo offer, a failure) at the next device tick.
        if (m_previousIds && !m_previousIds->isEmpty()) Q_EMIT clearMessages();
    } else {
        for (const RemoteDevice &d : current) {
            const bool eligible =
                d.kind == RemoteKind::Adb && d.authorized && !d.overWifi() && !d.hasCompanionApp;
            if (eligible && !(m_previousIds && m_previousIds->contains(d.id)))
                Q_EMIT usbOffer(d.id, d.name() + QStringLiteral(" connected over USB"));
        }
    }
    if (list->hasList()) {
        m_previousIds.emplace();
        for (const RemoteDevice &d : current) m_previousIds->insert(d.id);
    }
}

QVariantMap BrowserViewModel::planMirror(bool toPhone) {
    const PaneState &computer = m_deps.computerPane->state();
    const PaneState &phone = m_deps.devicePane->state();
    m_planToPhone = toPhone;
    m_plan = toPhone ? SyncEngine::plan(computer.entries, phone.entries)
                     : SyncEngine::plan(phone.entries, computer.entries);
    return {{QStringLiteral("count"), int(m_plan.size())},
            {QStringLiteral("destination"), toPhone ? phone.path : computer.path}};
}

void BrowserViewModel::startMirror() {
    if (m_plan.isEmpty()) return;
    TransferController *transfers = m_deps.transfers;
    startDetached(m_planToPhone ? transfers->pushToDevice(m_plan)
                                : transfers->pullToComputer(m_plan));
    m_plan.clear();
}

FileEntries BrowserViewModel::entriesOf(bool deviceSide, const QStringList &paths) const {
    const PaneState &state = paneOf(deviceSide)->state();
    FileEntries out;
    for (const QString &path : paths) {
        for (const FileEntry &entry : state.entries) {
            if (entry.path == path) {
                out.append(entry);
                break;
            }
        }
    }
    return out;
}

QStringList BrowserViewModel::selectedPaths(bool deviceSide) const {
    QStringList out;
    const PaneState &state = paneOf(deviceSide)->state();
    for (const FileEntry &entry : state.selectedEntries()) out.append(entry.path);
    return out;
}

void BrowserViewModel::transferPaths(bool fromDevice, const QStringList &paths, bool move) {
    const FileEntries entries = entriesOf(fromDevice, paths);
    TransferController *transfers = m_deps.transfers;
    startDetached(fromDevice ? transfers->pullToComputer(entries, move)
                             : transfers->pushToDevice(entries, move));
    paneOf(fromDevice)->clearSelection();
}

void BrowserViewModel::deleteToTrash(bool deviceSide, const QStringList &paths) {
    // A batch stops when the window's model or the trash is gone (quitting).
    auto run = [](QPointer<BrowserViewModel> self, QPointer<TrashController> trash,
                  QPointer<PaneController> pane, FileEntries entries) -> QCoro::Task<> {
        QVariantList ids;
        int failures = 0;
        QString firstError;
        for (const FileEntry &entry : entries) {
            if (!trash) co_return;
            try {
                const qint64 id = co_await trash->moveToTrash(entry);
                ids.append(id);
            } catch (...) {
                if (failures++ == 0) firstError = errorText(std::current_exception());
            }
        }
        if (pane) co_await pane->refresh();
        if (!self) co_return;
        if (!ids.isEmpty()) {
            UndoStep step;
            step.kind = UndoStep::Kind::Trash;
            step.deviceSide = pane && pane->isDevice();
            for (const QVariant &id : ids) step.trashIds.append(id.toLongLong());
            self->m_undo.push(step);
            Q_EMIT self->undoChanged();
            Q_EMIT self->movedToTrash(TrashController::movedText(ids.size()), ids);
        }
        if (failures > 0)
            Q_EMIT self->message(
                QStringLiteral("Could not delete %1 item(s): %2").arg(failures).arg(firstError));
    };
    startDetached(run(QPointer<BrowserViewModel>(this), m_deps.trash, paneOf(deviceSide),
                      entriesOf(deviceSide, paths)));
}

void BrowserViewModel::undoTrash(const QVariantList &ids) {
    auto run = [](QPointer<BrowserViewModel> self, QPointer<TrashController> trash,
                  QList<qint64> ids) -> QCoro::Task<> {
        if (!trash) co_return;
        const QStringList failures = co_await trash->restoreAll(ids);
        if (self && !failures.isEmpty())
            Q_EMIT self->message(QStringLiteral("Could not restore %1 item(s): %2")
                                     .arg(failures.size())
                                     .arg(failures.first()));
    };
    QList<qint64> list;
    for (const QVariant &id : ids) list.append(id.toLongLong());
    m_undo.forgetTrashRecords(list);
    Q_EMIT undoChanged();
    startDetached(run(QPointer<BrowserViewModel>(this), m_deps.trash, list));
}

void BrowserViewModel::dropUrls(bool ontoDevice, const QList<QUrl> &urls) {
    const PathRules rules = hostRules();
    FileEntries entries;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        FileEntry entry;
        entry.path = path;
        entry.name = paths::baseName(path, rules);
        entry.isDir = info.isDir();
        entry.location = FileLocation::Computer;
        entry.size = info.isFile() ? info.size() : -1;
        entries.append(entry);
    }
    if (ontoDevice) {
        startDetached(m_deps.transfers->pushToDevice(entries));
        return;
    }
    startDetached(dropOntoComputer(std::move(entries)));
}

QCoro::Task<> BrowserViewModel::dropOntoComputer(FileEntries entries) {
    // The model and what it was given live as long as the window: after each wait the copy
    // goes on only while the model does (see "Async model" in docs/ARCHITECTURE.md).
    QPointer<BrowserViewModel> self(this);
    PaneController *pane = m_deps.computerPane;
    LocalFsService *fs = m_deps.fs;
    const QString folder = pane->state().path;
    const PathRules rules = hostRules();
    auto key = [](const QString &name) { return clashKey(name, false); };
    ConflictSession conflicts(m_deps.resolveConflict);
    QStringList failures;
    QHash<QString, FileEntry> taken;
    try {
        const FileEntries present = co_await fs->list(folder);
        for (const FileEntry &entry : present) taken.insert(key(entry.name), entry);
    } catch (const std::exception &e) {
        if (self) Q_EMIT self->message(QStringLiteral("Could not copy: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    auto isTaken = [&](const QString &name) { return taken.contains(key(name)); };
    for (int i = 0; i < int(entries.size()); ++i) {
        const FileEntry entry = entries[i];
        QString name = entry.name;
        if (isTaken(name)) {
            const FileEntry existing = taken.value(key(name));
            const ConflictQuestion question{name, entry.isDir, folder, i + 1 < entries.size()};
            const ConflictChoice choice = co_await conflicts.resolve(question);
            if (!self) co_return;
            if (choice == ConflictChoice::Skip) continue;
            if (choice == ConflictChoice::KeepBoth) {
                name = keepBothName(name, entry.isDir, isTaken);
            } else {
                // An item dropped onto its own folder is already in place.
                if (paths::normalize(existing.path, rules) == paths::normalize(entry.path, rules))
                    continue;
                // Replacing never destroys: the old item goes to the computer's trash first.
                const bool trashed = co_await m_deps.trash->trash(existing);
                if (!self) co_return;
                if (!trashed) {
                    failures.append(
                        QStringLiteral("%1 (the existing one could not be put into the trash)")
                            .arg(name));
                    continue;
                }
                taken.remove(key(name));
            }
        }
        try {
            const QString target = paths::join(folder, name, rules);
            co_await fs->copy(entry.path, target);
            if (!self) co_return;
            FileEntry landed = entry;
            landed.name = name;
            landed.path = target;
            taken.insert(key(name), landed);
        } catch (const std::exception &e) {
            if (!self) co_return;
            failures.append(QStringLiteral("%1 (%2)").arg(name, errorText(e)));
        }
    }
    co_await pane->refresh();
    if (self && !failures.isEmpty())
        Q_EMIT self->message(QStringLiteral("Could not copy ") +
                             failures.join(QStringLiteral(", ")));
}

}  // namespace velomere
