// The provider table: every long-lived service and state holder of the app, each created on
// first use and kept until the app ends. Who follows whom is wired explicitly here.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

#include "features/browser/browser_view_model.h"
#include "features/browser/devices_controller.h"
#include "features/browser/pane_controller.h"
#include "features/browser/transfer_controller.h"
#include "features/common/conflict_prompt.h"
#include "features/common/job_tracker.h"
#include "features/devices/known_devices.h"
#include "features/settings/adb_path_controller.h"
#include "features/settings/theme_controller.h"
#include "features/trash/trash_controller.h"
#include "features/wireless_client/wireless_providers.h"

class QJSEngine;
class QQmlEngine;

namespace velomere {

class AdbService;
class IndexCache;
class LocalFsService;
class PhoneThumbnails;
class ThumbnailBatches;
class RemoteSource;
class SettingsService;
class TrashService;

class AppRegistry : public QObject {
    Q_OBJECT
    // QML's `App`: the registry the program made, never one QML makes (see create).
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(velomere::ThemeController *theme READ theme CONSTANT FINAL)
    Q_PROPERTY(velomere::AdbPathController *adbPath READ adbPath CONSTANT FINAL)
    Q_PROPERTY(velomere::DevicesController *devices READ devices CONSTANT FINAL)
    Q_PROPERTY(velomere::SelectedDevice *selectedDevice READ selectedDevice CONSTANT FINAL)
    Q_PROPERTY(velomere::PaneController *computerPane READ computerPane CONSTANT FINAL)
    Q_PROPERTY(velomere::PaneController *devicePane READ devicePane CONSTANT FINAL)
    Q_PROPERTY(velomere::TransferController *transfers READ transfers CONSTANT FINAL)
    Q_PROPERTY(velomere::JobTracker *jobs READ jobs CONSTANT FINAL)
    Q_PROPERTY(velomere::TrashController *trash READ trash CONSTANT FINAL)
    Q_PROPERTY(velomere::KnownDevicesController *knownDevices READ knownDevices CONSTANT FINAL)
    Q_PROPERTY(
        velomere::WirelessConnectionController *wireless READ wirelessConnection CONSTANT FINAL)
    Q_PROPERTY(velomere::BrowserViewModel *browser READ browser CONSTANT FINAL)
    Q_PROPERTY(velomere::ConflictPrompt *conflicts READ conflictPrompt CONSTANT FINAL)

public:
    // The three fixed instances opened at start-up; a missing one makes its accessor fail.
    AppRegistry(SettingsService *settings, IndexCache *indexCache, TrashService *trash,
                QObject *parent = nullptr);
    ~AppRegistry() override;

    // The `App` singleton of `engine`: the registry useRegistryInQml gave that engine, which
    // stays owned by C++ (defined with the rest of the QML set-up, app/qml_registration.cpp).
    static AppRegistry *create(QQmlEngine *engine, QJSEngine *);

    // Fixed instances (settingsServiceProvider, indexCacheProvider, trashServiceProvider).
    SettingsService *settingsService() const;
    IndexCache *indexCache() const;
    TrashService *trashService() const;

    // adbPathProvider: the adb path chosen by the user.
    AdbPathController *adbPath();
    // adbServiceProvider: replaced (and adbServiceChanged emitted) when the adb path changes.
    std::shared_ptr<AdbService> adbService();
    ThemeController *theme();
    LocalFsService *localFsService();
    WirelessConnectionController *wirelessConnection();
    KnownDevicesController *knownDevices();
    // devicesProvider, rebuilt every `deviceTickMs` (3 s), on refresh, and when the adb
    // service or the companion connection changes.
    DevicesController *devices();
    SelectedDeviceId *selectedDeviceId();
    SelectedDevice *selectedDevice();
    // selectedSourceProvider: a new source whenever the selected phone, the adb service (adb
    // phones) or the companion connection (companion phones) changes; none without a phone.
    std::shared_ptr<RemoteSource> selectedSource();
    PaneController *computerPane();
    PaneController *devicePane();
    PaneController *paneFor(PaneSide side) {
        return side == PaneSide::Computer ? computerPane() : devicePane();
    }
    TransferController *transfers();
    // The long work of this session, as the Transfers panel lists it.
    JobTracker *jobs();
    TrashController *trash();
    BrowserViewModel *browser();
    // Where copies, moves, drops and downloads ask about a name their destination holds.
    ConflictPrompt *conflictPrompt();
    // The phone pane's thumbnails, cached in the data folder.
    std::shared_ptr<PhoneThumbnails> phoneThumbnails();
    // The phone pane's thumbnail fetches as unlisted jobs, a batch per folder in view.
    ThumbnailBatches *thumbnailBatches();
    // The source of the connected phone `id` (the selected one's own when it is selected);
    // none when that phone is not connected.
    std::shared_ptr<RemoteSource> connectedSource(const QString &id);

    // The device tick's period; tests shorten or stop it (0 stops it).
    void setDeviceTickMs(int ms);
    // Transfer retries wait this long between attempts (400 ms); tests shorten it.
    void setRetryDelayMs(int ms) { m_retryDelayMs = ms; }

Q_SIGNALS:
    void adbServiceChanged();
    void selectedSourceChanged();

private:
    void rebuildAdbService();
    void recomputeSource();
    // The trash's view of phones: the source of a connected phone by id, and a phone's name.
    std::shared_ptr<RemoteSource> sourceForDevice(const QString &id);
    // The one way from a phone to its source: the companion connection's client for the
    // companion entry, the adb service for an adb phone; none while that is not there.
    std::shared_ptr<RemoteSource> sourceOf(const RemoteDevice &device);
    QString deviceNameOf(const QString &id);

    SettingsService *m_settings;
    IndexCache *m_indexCache;
    TrashService *m_trash;

    AdbPathController *m_adbPath = nullptr;
    std::shared_ptr<AdbService> m_adbService;
    ThemeController *m_theme = nullptr;
    std::unique_ptr<LocalFsService> m_localFs;
    WirelessConnectionController *m_wireless = nullptr;
    KnownDevicesController *m_knownDevices = nullptr;
    DevicesController *m_devices = nullptr;
    QTimer *m_deviceTick = nullptr;
    int m_deviceTickMs = 3000;
    SelectedDeviceId *m_selectedId = nullptr;
    SelectedDevice *m_selected = nullptr;
    std::shared_ptr<RemoteSource> m_source;
    bool m_sourceComputed = false;
    PaneController *m_computerPane = nullptr;
    PaneController *m_devicePane = nullptr;
    TransferController *m_transfers = nullptr;
    JobTracker *m_jobs = nullptr;
    TrashController *m_trashController = nullptr;
    QHash<QString, QString> m_phoneNames;  // phone id → name, for phones seen in this run
    BrowserViewModel *m_browser = nullptr;
    ConflictPrompt *m_conflictPrompt = nullptr;
    std::shared_ptr<PhoneThumbnails> m_phoneThumbnails;
    ThumbnailBatches *m_thumbnailBatches = nullptr;
    int m_retryDelayMs = 400;
};

}  // namespace velomere
