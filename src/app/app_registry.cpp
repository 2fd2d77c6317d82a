/*
 * Makes the application's services and controllers on first request and keeps them for later
 * calls. A getter asks other getters for what it needs, so one call can build a whole chain: the
 * adb path choice leads to the adb service, then the device list, the selected phone, its source
 * and the phone pane. Changes travel the same way by signals, ending in selectedSourceChanged,
 * which rebuilds the phone pane. Parts that can be replaced, such as the source, are mostly handed
 * on as functions that ask the registry again at each call. The getters must not depend on each
 * other in a circle while they build.
 */
#include "app/app_registry.h"

#include <QPointer>

#include "app/page_deps.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/remote_source.h"
#include "data/settings/settings_service.h"
#include "data/sqlite/sqlite_db.h"
#include "data/thumbs/phone_thumbnails.h"
#include "features/common/thumbnail_batches.h"

namespace velomere {

// Only stores the three pointers, which stay owned by the caller and must outlive the registry. A
// null one is accepted here and throws when its getter is called.
AppRegistry::AppRegistry(SettingsService *settings, IndexCache *indexCache, TrashService *trash,
                         QObject *parent)
    : QObject(parent), m_settings(settings), m_indexCache(indexCache), m_trash(trash) {}

// The bare disconnect() cuts whatever listens to this registry's own signals before anything is
// deleted. Deleting a child takes it out of children(), so the loop reads the list afresh each
// round instead of walking a copy that could hold dead pointers.
AppRegistry::~AppRegistry() {
    // The controllers, models and timers this registry made are its QObject children and point
    // at the services it holds in members (the local files, the thumbnails, the adb service and
    // the source): they end first, the newest first, since a later one may point at an earlier
    // one. Only then do the members go. Waiting on nothing: whatever they still run holds what it
    // uses itself.
    disconnect();
    while (!children().isEmpty()) delete children().constLast();
}

SettingsService *AppRegistry::settingsService() const {
    if (!m_settings) throw Exception(QStringLiteral("settingsServiceProvider must be overridden"));
    return m_settings;
}

IndexCache *AppRegistry::indexCache() const {
    if (!m_indexCache) throw Exception(QStringLiteral("indexCacheProvider must be overridden"));
    return m_indexCache;
}

TrashService *AppRegistry::trashService() const {
    if (!m_trash) throw Exception(QStringLiteral("trashServiceProvider must be overridden"));
    return m_trash;
}

AdbPathController *AppRegistry::adbPath() {
    if (!m_adbPath) {
        m_adbPath = new AdbPathController(settingsService(), this);
        connect(m_adbPath, &AdbPathController::stateChanged, this, &AppRegistry::rebuildAdbService);
    }
    return m_adbPath;
}

std::shared_ptr<AdbService> AppRegistry::adbService() {
    if (!m_adbService) m_adbService = AdbService::forChoice(adbPath()->state());
    return m_adbService;
}

void AppRegistry::rebuildAdbService() {
    // An operation already running keeps the old service alive through its own reference.
    m_adbService.reset();
    // Made before the signal goes out, so that a slot calling adbService() already gets the new
    // service.
    adbService();
    Q_EMIT adbServiceChanged();
}

ThemeController *AppRegistry::theme() {
    if (!m_theme) m_theme = new ThemeController(settingsService(), this);
    return m_theme;
}

LocalFsService *AppRegistry::localFsService() {
    if (!m_localFs) m_localFs = std::make_unique<LocalFsService>();
    return m_localFs.get();
}

WirelessConnectionController *AppRegistry::wirelessConnection() {
    if (m_wireless) return m_wireless;
    m_wireless = new WirelessConnectionController(this);
    m_wireless->setSettings(settingsService());
    m_wireless->setJobs(jobs());
    // Wi-Fi Connect's downloads and uploads ask about a taken name like every copy, and a
    // replaced item goes to the trash of its side (a phone item to this companion's).
    m_wireless->setConflictResolver(conflictPrompt()->resolver());
    // The trash is looked up only when an item is replaced. Building it here would pull in the
    // device list, which itself needs this controller.
    m_wireless->setTrashExisting([this](FileEntry entry) {
        std::optional<PhoneTarget> phone;
        if (entry.location == FileLocation::Device) {
            const auto client = m_wireless->client();
            phone = PhoneTarget{QStringLiteral("wifi:") + m_wireless->state().host,
                                client ? std::make_shared<WifiSource>(client) : nullptr};
        }
        // For a computer item `phone` stays empty. For a phone item it carries the id even when
        // the client is gone, with a null source.
        return trash()->trash(std::move(entry), std::move(phone));
    });
    return m_wireless;
}

KnownDevicesController *AppRegistry::knownDevices() {
    if (!m_knownDevices) m_knownDevices = new KnownDevicesController(settingsService(), this);
    return m_knownDevices;
}

DevicesController *AppRegistry::devices() {
    if (m_devices) return m_devices;
    // Both arguments are functions, so a call made after the adb service was replaced or the Wi-Fi
    // state changed sees the current one, and the controller itself can stay.
    m_devices = new DevicesController(
        [this] { return adbService(); },
        [this] {
            const WirelessState &state = wirelessConnection()->state();
            return CompanionConnection{state.connected, state.host,
                                       wirelessConnection()->announcedNameFor(state.host),
                                       state.encrypted};
        },
        this);
    connect(this, &AppRegistry::adbServiceChanged, m_devices, &DevicesController::rebuild);
    connect(wirelessConnection(), &WirelessConnectionController::stateChanged, m_devices,
            &DevicesController::rebuild);
    m_deviceTick = new QTimer(this);
    connect(m_deviceTick, &QTimer::timeout, m_devices, &DevicesController::rebuild);
    // A period of 0 or less means no polling. It must not reach the timer, since a QTimer of 0 ms
    // fires on every pass of the event loop.
    if (m_deviceTickMs > 0) m_deviceTick->start(m_deviceTickMs);
    // Fills the list at once rather than at the first tick, and also when polling is off.
    m_devices->rebuild();
    return m_devices;
}

// Before devices() has run there is no timer, and the period is only stored for it. Afterwards the
// running timer is restarted or stopped.
void AppRegistry::setDeviceTickMs(int ms) {
    m_deviceTickMs = ms;
    if (!m_deviceTick) return;
    if (ms > 0)
        m_deviceTick->start(ms);
    else
        m_deviceTick->stop();
}

SelectedDeviceId *AppRegistry::selectedDeviceId() {
    if (!m_selectedId) m_selectedId = new SelectedDeviceId(this);
    return m_selectedId;
}

SelectedDevice *AppRegistry::selectedDevice() {
    if (!m_selected) m_selected = new SelectedDevice(devices(), selectedDeviceId(), this);
    return m_selected;
}

std::shared_ptr<RemoteSource> AppRegistry::selectedSource() {
    // A flag marks the wiring as done, not m_source: with no phone selected the source is null,
    // and testing for that would connect the signals again on every call.
    if (!m_sourceComputed) {
        m_sourceComputed = true;
        connect(selectedDevice(), &SelectedDevice::changed, this, &AppRegistry::recomputeSource);
        // An AdbSource keeps the service it was made with, so a new service needs a new source. A
        // Wi-Fi phone does not use adb and keeps its source, which spares the phone pane a
        // needless restart.
        connect(this, &AppRegistry::adbServiceChanged, this, [this] {
            const auto device = selectedDevice()->device();
            if (device && device->kind == RemoteKind::Adb) recomputeSource();
        });
        // The mirror case: a WifiSource is bound to one client, which the connection may have
        // replaced or dropped.
        connect(wirelessConnection(), &WirelessConnectionController::stateChanged, this, [this] {
            const auto device = selectedDevice()->device();
            if (device && device->kind == RemoteKind::Wifi) recomputeSource();
        });
        // The first source, without announcing it.
        if (const auto device = selectedDevice()->device()) m_source = sourceOf(*device);
    }
    return m_source;
}

void AppRegistry::recomputeSource() {
    const auto device = selectedDevice()->device();
    // Stored before the signal, because the phone pane's rebuild reads it back through
    // selectedSource(). Without a selected phone it becomes null.
    m_source = device ? sourceOf(*device) : nullptr;
    // Sources have no value equality: every recomputation is a change.
    Q_EMIT selectedSourceChanged();
}

PaneController *AppRegistry::computerPane() {
    if (!m_computerPane) {
        PaneController::Deps deps;
        deps.fs = localFsService();
        deps.settings = m_settings;
        m_computerPane = new PaneController(PaneSide::Computer, deps, this);
    }
    return m_computerPane;
}

PaneController *AppRegistry::devicePane() {
    if (!m_devicePane) {
        PaneController::Deps deps;
        deps.fs = localFsService();
        deps.cache = indexCache();
        deps.device = [this] { return selectedDevice()->device(); };
        deps.source = [this] { return selectedSource(); };
        deps.settings = m_settings;
        selectedSource();  // wires the source to the phone before the pane follows it
        m_devicePane = new PaneController(PaneSide::Device, deps, this);
        // The phone pane starts over when the phone or its source changes; a new phone always
        // brings a new source, so the source's signal covers both.
        connect(this, &AppRegistry::selectedSourceChanged, m_devicePane, &PaneController::build);
    }
    return m_devicePane;
}

TrashController *AppRegistry::trash() {
    if (!m_trashController) {
        TrashController::Deps deps;
        deps.store = trashService();
        deps.fs = localFsService();
        deps.device = [this] { return selectedDevice()->device(); };
        deps.source = [this] { return selectedSource(); };
        // Unlike `source`, this reaches a phone by its id, whether or not it is the selected one.
        deps.sourceFor = [this](const QString &id) { return sourceForDevice(id); };
        deps.deviceName = [this](const QString &id) { return deviceNameOf(id); };
        deps.jobs = jobs();
        // Phones seen in this run keep their names in the trash's messages after they left.
        const auto remember = [this] {
            for (const RemoteDevice &device : devices()->currentList())
                m_phoneNames.insert(device.id,
                                    device.kind == RemoteKind::Wifi ? device.label : device.name());
        };
        connect(devices(), &DevicesController::listChanged, this, remember);
        // The signal reports later changes only, so phones already listed are noted here.
        remember();
        deps.refreshPane = [this](FileLocation side) {
            paneFor(side == FileLocation::Computer ? PaneSide::Computer : PaneSide::Device)
                ->reload();
        };
        m_trashController = new TrashController(deps, this);
    }
    return m_trashController;
}

ThumbnailBatches *AppRegistry::thumbnailBatches() {
    if (!m_thumbnailBatches) {
        PaneController *pane = devicePane();
        // The QPointer turns null when the pane is deleted, and the function then gives two empty
        // strings instead of reading a dead pane.
        const auto shown = [pane = QPointer<PaneController>(pane)] {
            if (!pane) return std::pair<QString, QString>();
            return std::pair(pane->entriesModel()->thumbnailDevice(), pane->path());
        };
        m_thumbnailBatches = new ThumbnailBatches(jobs(), shown, this);
        connect(pane, &PaneController::stateChanged, m_thumbnailBatches,
                &ThumbnailBatches::shownChanged);
    }
    return m_thumbnailBatches;
}

std::shared_ptr<PhoneThumbnails> AppRegistry::phoneThumbnails() {
    if (!m_phoneThumbnails)
        m_phoneThumbnails =
            std::make_shared<PhoneThumbnails>(appDataDir() + QStringLiteral("/thumbnails"));
    return m_phoneThumbnails;
}

// The selected phone's stored source is reused. For another phone a new source is made on each
// call.
std::shared_ptr<RemoteSource> AppRegistry::connectedSource(const QString &id) {
    const std::optional<RemoteDevice> &selected = selectedDevice()->device();
    if (selected && selected->id == id) return selectedSource();
    return sourceForDevice(id);
}

// Null when the phone is not in the current list or has not authorized this computer.
std::shared_ptr<RemoteSource> AppRegistry::sourceForDevice(const QString &id) {
    for (const RemoteDevice &device : devices()->currentList())
        if (device.id == id && device.authorized) return sourceOf(device);
    return nullptr;
}

// Null when the phone cannot be reached this way: no Wi-Fi client, or an adb device without a
// serial. Callers must expect that.
std::shared_ptr<RemoteSource> AppRegistry::sourceOf(const RemoteDevice &device) {
    if (device.kind == RemoteKind::Wifi) {
        auto client = wirelessConnection()->client();
        return client ? std::make_shared<WifiSource>(client) : nullptr;
    }
    return device.serial ? std::make_shared<AdbSource>(adbService(), *device.serial) : nullptr;
}

// Tries the surest name first: the current list, then names noted while trash() was in use, then
// what the id itself tells, then the saved phones. An id that none of them knows gives an empty
// string.
QString AppRegistry::deviceNameOf(const QString &id) {
    for (const RemoteDevice &device : devices()->currentList())
        if (device.id == id) return device.kind == RemoteKind::Wifi ? device.label : device.name();
    if (const auto seen = m_phoneNames.constFind(id); seen != m_phoneNames.cend()) return *seen;
    // The id "wifi:host7" loses its five-character prefix and gives "host7" in the brackets. Such
    // ids return here, so only others reach the saved phones, where "adb:R5" matches a saved
    // serial "R5" that has a label.
    const QString wifi = QStringLiteral("wifi:");
    if (id.startsWith(wifi))
        return QStringLiteral("Phone \u00B7 Wi-Fi (") + id.mid(wifi.size()) + QLatin1Char(')');
    // A saved Wi-Fi phone is remembered by its hardware serial, which adb ids carry.
    for (const KnownWifiDevice &known : knownDevices()->state())
        if (!known.hwId.isEmpty() && id == QStringLiteral("adb:") + known.hwId &&
            !known.label.isEmpty())
            return known.label;
    return {};
}

TransferController *AppRegistry::transfers() {
    if (!m_transfers) {
        TransferController::Deps deps;
        deps.source = [this] { return selectedSource(); };
        deps.computerPane = computerPane();
        deps.devicePane = devicePane();
        deps.fs = localFsService();
        deps.trash = trash();
        deps.resolveConflict = conflictPrompt()->resolver();
        deps.device = [this] { return selectedDevice()->device(); };
        // Read once, when the controller is made; a later change of m_retryDelayMs does not reach
        // it.
        deps.retryDelayMs = m_retryDelayMs;
        deps.jobs = jobs();
        // Asked again at each call, so a changed preference takes effect without a new controller.
        // Missing settings count as off.
        deps.checkContents = [this] { return m_settings && m_settings->checkContentsAfterCopy(); };
        m_transfers = new TransferController(deps, this);
    }
    return m_transfers;
}

// One tracker serves Wi-Fi Connect, the trash, the thumbnail batches and the transfers.
JobTracker *AppRegistry::jobs() {
    if (!m_jobs) m_jobs = new JobTracker(this);
    return m_jobs;
}

ConflictPrompt *AppRegistry::conflictPrompt() {
    if (!m_conflictPrompt) m_conflictPrompt = new ConflictPrompt(this);
    return m_conflictPrompt;
}

BrowserViewModel *AppRegistry::browser() {
    // m_browser is still null while browserDeps() runs, so nothing called from there may ask for
    // browser(): it would start building again without end.
    if (!m_browser) m_browser = new BrowserViewModel(browserDeps(*this), this);
    return m_browser;
}

}  // namespace velomere
