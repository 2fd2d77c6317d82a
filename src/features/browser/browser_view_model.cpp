#include "features/browser/browser_view_model.h"

#include <QPointer>

#include "app/app_registry.h"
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

BrowserViewModel::BrowserViewModel(AppRegistry *registry, QObject *parent)
    : QObject(parent), m_registry(registry) {
    DevicesController *list = registry->devices();
    connect(list, &DevicesController::stateChanged, this, &BrowserViewModel::onDevicesState);
    connect(list, &DevicesController::stateChanged, this, &BrowserViewModel::devicesChanged);
    connect(registry->selectedDevice(), &SelectedDevice::changed, this,
            &BrowserViewModel::devicesChanged);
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
    const DevicesController *list = m_registry->devices();
    if (list->hasError()) return QStringLiteral("error");
    if (!list->hasList()) return QStringLiteral("loading");
    return list->currentList().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QVariantList BrowserViewModel::devices() const {
    return m_registry->devices()->devicesForQml();
}

int BrowserViewModel::pickerIndex() const {
    const auto selected = m_registry->selectedDevice()->device();
    const RemoteDevices list = m_registry->devices()->currentList();
    if (selected) {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == selected->id) return i;
    }
    return list.isEmpty() ? -1 : 0;
}

QString BrowserViewModel::deviceError() const {
    return m_registry->devices()->errorMessage();
}

bool BrowserViewModel::toolMissing() const {
    return m_registry->devices()->isToolMissing();
}

bool BrowserViewModel::hasDevice() const {
    return m_registry->selectedDevice()->isPresent();
}

bool BrowserViewModel::showMakeWireless() const {
    const auto d = m_registry->selectedDevice()->device();
    return d && d->kind == RemoteKind::Adb && d->authorized && !d->overWifi() &&
           !d->hasCompanionApp;
}

void BrowserViewModel::choose(int row) {
    const RemoteDevices list = m_registry->devices()->currentList();
    if (row < 0 || row >= list.size() || !list[row].authorized) return;
    m_registry->selectedDeviceId()->set(list[row].id);
}

void BrowserViewModel::refreshDevices() {
    m_registry->devices()->refresh();
}

std::optional<RemoteDevice> BrowserViewModel::deviceWithId(const QString &id) const {
    for (const RemoteDevice &d : m_registry->devices()->currentList())
        if (d.id == id) return d;
    return std::nullopt;
}

void BrowserViewModel::makeWireless(const QString &deviceId) {
    const auto device =
        deviceId.isEmpty() ? m_registry->selectedDevice()->device() : deviceWithId(deviceId);
    if (!device || !device->serial) return;
    const QString name = device->name();
    const QString serial = *device->serial;
    Q_EMIT message(QStringLiteral("Switching %1 to Wi-Fi\u2026").arg(name));
    QPointer<BrowserViewModel> self(this);
    auto flow = [](QPointer<BrowserViewModel> self, AppRegistry *registry, QString serial,
                   QString name) -> QCoro::Task<> {
        auto adb = registry->adbService();
        try {
            const QString address = co_await adb->goWireless(serial);
            const auto hwId = co_await adb->hardwareId(address);
            co_await registry->knownDevices()->remember(address, name, hwId.value_or(QString()));
            registry->devices()->refresh();
            if (self)
                Q_EMIT self->message(
                    QStringLiteral("%1 is now wireless \u2014 you can unplug the cable.")
                        .arg(name));
        } catch (const std::exception &e) {
            if (self) Q_EMIT self->message(makeWirelessFailure(name, errorText(e)));
        }
    };
    startDetached(flow(self, m_registry, serial, name));
}

void BrowserViewModel::onDevicesState() {
    const DevicesController *list = m_registry->devices();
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
    const PaneState &computer = m_registry->computerPane()->state();
    const PaneState &phone = m_registry->devicePane()->state();
    m_planToPhone = toPhone;
    m_plan = toPhone ? SyncEngine::plan(computer.entries, phone.entries)
                     : SyncEngine::plan(phone.entries, computer.entries);
    return {{QStringLiteral("count"), int(m_plan.size())},
            {QStringLiteral("destination"), toPhone ? phone.path : computer.path}};
}

void BrowserViewModel::startMirror() {
    if (m_plan.isEmpty()) return;
    TransferController *transfers = m_registry->transfers();
    startDetached(m_planToPhone ? transfers->pushToDevice(m_plan)
                                : transfers->pullToComputer(m_plan));
    m_plan.clear();
}

FileEntries BrowserViewModel::entriesOf(bool deviceSide, const QStringList &paths) const {
    const PaneState &state =
        (deviceSide ? m_registry->devicePane() : m_registry->computerPane())->state();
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
    const PaneState &state =
        (deviceSide ? m_registry->devicePane() : m_registry->computerPane())->state();
    for (const FileEntry &entry : state.selectedEntries()) out.append(entry.path);
    return out;
}

void BrowserViewModel::transferPaths(bool fromDevice, const QStringList &paths, bool move) {
    const FileEntries entries = entriesOf(fromDevice, paths);
    TransferController *transfers = m_registry->transfers();
    startDetached(fromDevice ? transfers->pullToComputer(entries, move)
                             : transfers->pushToDevice(entries, move));
    (fromDevice ? m_registry->devicePane() : m_registry->computerPane())->clearSelection();
}

void BrowserViewModel::deleteToTrash(bool deviceSide, const QStringList &paths) {
    auto run = [](QPointer<BrowserViewModel> self, AppRegistry *registry, bool deviceSide,
                  FileEntries entries) -> QCoro::Task<> {
        QVariantList ids;
        int failures = 0;
        QString firstError;
        for (const FileEntry &entry : entries) {
            try {
                const qint64 id = co_await registry->trash()->moveToTrash(entry);
                ids.append(id);
            } catch (...) {
                if (failures++ == 0) firstError = errorText(std::current_exception());
            }
        }
        co_await (deviceSide ? registry->devicePane() : registry->computerPane())->refresh();
        if (!self) co_return;
        if (!ids.isEmpty()) Q_EMIT self->movedToTrash(TrashController::movedText(ids.size()), ids);
        if (failures > 0)
            Q_EMIT self->message(
                QStringLiteral("Could not delete %1 item(s): %2").arg(failures).arg(firstError));
    };
    startDetached(run(QPointer<BrowserViewModel>(this), m_registry, deviceSide,
                      entriesOf(deviceSide, paths)));
}

void BrowserViewModel::undoTrash(const QVariantList &ids) {
    auto run = [](QPointer<BrowserViewModel> self, AppRegistry *registry,
                  QList<qint64> ids) -> QCoro::Task<> {
        const QStringList failures = co_await registry->trash()->restoreAll(ids);
        if (self && !failures.isEmpty())
            Q_EMIT self->message(QStringLiteral("Could not restore %1 item(s): %2")
                                     .arg(failures.size())
                                     .arg(failures.first()));
    };
    QList<qint64> list;
    for (const QVariant &id : ids) list.append(id.toLongLong());
    startDetached(run(QPointer<BrowserViewModel>(this), m_registry, list));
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
        startDetached(m_registry->transfers()->pushToDevice(entries));
        return;
    }
    startDetached(dropOntoComputer(QPointer<BrowserViewModel>(this), m_registry, entries));
}

QCoro::Task<> BrowserViewModel::dropOntoComputer(QPointer<BrowserViewModel> self,
                                                 AppRegistry *registry, FileEntries entries) {
    PaneController *pane = registry->computerPane();
    LocalFsService *fs = registry->localFsService();
    const QString folder = pane->state().path;
    const PathRules rules = hostRules();
    auto key = [](const QString &name) { return clashKey(name, false); };
    ConflictSession conflicts(registry->conflictPrompt()->resolver());
    QStringList failures;
    QHash<QString, FileEntry> taken;
    try {
        const FileEntries present = co_await fs->list(folder);
        for (const FileEntry &entry : present) taken.insert(key(entry.name), entry);
    } catch (const std::exception &e) {
        if (self) Q_EMIT self->message(QStringLiteral("Could not copy: ") + errorText(e));
        co_return;
    }
    auto isTaken = [&](const QString &name) { return taken.contains(key(name)); };
    for (int i = 0; i < int(entries.size()); ++i) {
        const FileEntry entry = entries[i];
        QString name = entry.name;
        if (isTaken(name)) {
            const FileEntry existing = taken.value(key(name));
            const ConflictQuestion question{name, entry.isDir, folder, i + 1 < entries.size()};
            const ConflictChoice choice = co_await conflicts.resolve(question);
            if (choice == ConflictChoice::Skip) continue;
            if (choice == ConflictChoice::KeepBoth) {
                name = keepBothName(name, entry.isDir, isTaken);
            } else {
                // An item dropped onto its own folder is already in place.
                if (paths::normalize(existing.path, rules) == paths::normalize(entry.path, rules))
                    continue;
                // Replacing never destroys: the old item goes to the computer's trash first.
                const bool trashed = co_await registry->trash()->trash(existing);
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
            FileEntry landed = entry;
            landed.name = name;
            landed.path = target;
            taken.insert(key(name), landed);
        } catch (const std::exception &e) {
            failures.append(QStringLiteral("%1 (%2)").arg(name, errorText(e)));
        }
    }
    co_await pane->refresh();
    if (self && !failures.isEmpty())
        Q_EMIT self->message(QStringLiteral("Could not copy ") +
                             failures.join(QStringLiteral(", ")));
}

}  // namespace velomere
