// The Devices page's logic: its own copy of the adb device rows (reloaded whenever the merged
// device list changes), the companion phone, the saved Wi-Fi phones, and the actions on them
// (switch to Wi-Fi, disconnect, reconnect, forget) with their running labels and messages. A
// reconnect that scans the network is a job of the page: it can be cancelled and stops when the
// page goes.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "core/models/device.h"

namespace velomere {

class AdbService;
class DevicesController;
class Job;
class JobTracker;
class KnownDevicesController;
class WirelessConnectionController;

// What a row under "Connected" offers: approval on the phone (not online yet), disconnecting
// (adb over Wi-Fi) or switching to Wi-Fi (USB).
namespace PhoneRowAction {
Q_NAMESPACE
QML_ELEMENT
enum Kind { Approve, Disconnect, SwitchToWifi };
Q_ENUM_NS(Kind)
}  // namespace PhoneRowAction

// A row under "Connected": an adb phone with its icon ("usb" or "wifi"), subtitle, the
// action it offers and whether it is a saved Wi-Fi phone connected now.
struct ConnectedPhoneRow {
    Q_GADGET
    QML_VALUE_TYPE(connectedPhoneRow)
    Q_PROPERTY(QString serial MEMBER serial FINAL)
    Q_PROPERTY(QString model MEMBER model FINAL)
    Q_PROPERTY(bool tcp MEMBER tcp FINAL)
    Q_PROPERTY(bool online MEMBER online FINAL)
    Q_PROPERTY(QString state MEMBER state FINAL)
    Q_PROPERTY(QString icon MEMBER icon FINAL)
    Q_PROPERTY(QString subtitle MEMBER subtitle FINAL)
    Q_PROPERTY(velomere::PhoneRowAction::Kind trailing MEMBER trailing FINAL)
    Q_PROPERTY(bool saved MEMBER saved FINAL)

public:
    QString serial;
    QString model;
    bool tcp = false;
    bool online = false;
    QString state;
    QString icon;
    QString subtitle;
    PhoneRowAction::Kind trailing = PhoneRowAction::Approve;
    bool saved = false;
};

// A saved Wi-Fi phone that is not connected now.
struct SavedPhoneRow {
    Q_GADGET
    QML_VALUE_TYPE(savedPhoneRow)
    Q_PROPERTY(QString hostPort MEMBER hostPort FINAL)
    Q_PROPERTY(QString label MEMBER label FINAL)
    Q_PROPERTY(QString hwId MEMBER hwId FINAL)
    Q_PROPERTY(QString subtitle MEMBER subtitle FINAL)

public:
    QString hostPort;
    QString label;
    QString hwId;
    QString subtitle;
};

class DevicesPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Rows under "Connected" (ConnectedPhoneRow values), in adb's order.
    Q_PROPERTY(QVariantList devices READ devicesForQml NOTIFY devicesChanged FINAL)
    Q_PROPERTY(bool companionConnected READ companionConnected NOTIFY companionChanged FINAL)
    Q_PROPERTY(QString companionSubtitle READ companionSubtitle NOTIFY companionChanged FINAL)
    Q_PROPERTY(bool showNoDevices READ showNoDevices NOTIFY emptinessChanged FINAL)
    // Saved phones not connected right now (SavedPhoneRow values).
    Q_PROPERTY(QVariantList savedDevices READ savedForQml NOTIFY savedChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged FINAL)
    // A reconnect is running that cancel() can stop.
    Q_PROPERTY(bool scanning READ scanning NOTIFY busyChanged FINAL)

public:
    static inline const QString kReach = QStringLiteral(
        "Could not reach the device. Make sure it is powered on, connected to the same Wi-Fi "
        "(Wi-Fi turned on), then try again \u2014 or plug in the USB cable to reconnect.");

    // What the page works on; the app layer fills it. Every pointer is required.
    struct Deps {
        // The merged phone list: its rebuilds reload the rows, and actions refresh it.
        DevicesController *devices = nullptr;
        // The companion connection shown under "Connected".
        WirelessConnectionController *companion = nullptr;
        // The saved Wi-Fi phones.
        KnownDevicesController *knownDevices = nullptr;
        // The adb service in use now (it is replaced when the adb path changes).
        std::function<std::shared_ptr<AdbService>()> adbService;
        // Where a reconnect that scans the network is listed; optional.
        JobTracker *jobs = nullptr;
    };

    // Starts loading the rows at once, and again on every change of the merged device list.
    explicit DevicesPageModel(Deps deps, QObject *parent = nullptr);
    // Stops a reconnect still running.
    ~DevicesPageModel() override;

    const AdbDevices &devices() const { return m_devices; }
    QVariantList devicesForQml() const;
    bool companionConnected() const;
    QString companionSubtitle() const;
    bool showNoDevices() const;
    QVariantList savedForQml() const;
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }
    bool scanning() const { return !m_job.isNull(); }

    // "Refresh", and what opening the page runs.
    Q_INVOKABLE void reload();
    QCoro::Task<> load();
    // The actions of the rows; each ends by reloading the rows and refreshing the device list.
    Q_INVOKABLE void switchToWifi(const QString &serial);
    Q_INVOKABLE void disconnectDevice(const QString &serial);
    Q_INVOKABLE void reconnect(const QString &hostPort);
    Q_INVOKABLE void forget(const QString &hostPort);
    Q_INVOKABLE void disconnectCompanion();
    // Stops a running reconnect; it ends with "Scan cancelled".
    Q_INVOKABLE void cancel();

    // The same actions, for callers that wait for them.
    QCoro::Task<> runSwitchToWifi(QString serial);
    QCoro::Task<> runDisconnect(QString serial);
    QCoro::Task<> runReconnect(QString hostPort);
    QCoro::Task<> runForget(QString hostPort);

Q_SIGNALS:
    void devicesChanged();
    void companionChanged();
    void emptinessChanged();
    void savedChanged();
    void busyChanged();
    void messageChanged();
    // The outcome of an action, once it ended: `doneText` of its success, or why it failed.
    void reported(const QString &text);

protected:
    // For a model whose dependencies arrive once it is made (a page model that QML creates and
    // that finds its engine's registry only then): `attach` gives them, once, before use.
    explicit DevicesPageModel(QObject *parent) : QObject(parent) {}
    void attach(Deps deps);

private:
    using Action = std::function<QCoro::Task<>()>;

    // With a `job`, the action is that job's body: a cancelled job reads "Scan cancelled".
    QCoro::Task<> run(QString label, QString doneText, Action action, QPointer<Job> job = nullptr);
    // The message for a failed action: network-style failures become kReach, others lose
    // their "AdbException: " / "Exception: " prefix.
    static QString friendly(const QString &errorText);
    std::optional<AdbDevice> deviceWithSerial(const QString &serial) const;
    void setDevices(AdbDevices devices);
    void setBusy(bool busy);
    void setMessage(std::optional<QString> message);

    // The app's objects outlive every page in the app; tests end them earlier, so the actions,
    // which may outlive their page, check them after each wait.
    QPointer<DevicesController> m_deviceList;
    QPointer<WirelessConnectionController> m_companion;
    QPointer<KnownDevicesController> m_known;
    std::function<std::shared_ptr<AdbService>()> m_adbService;
    QPointer<JobTracker> m_jobs;
    AdbDevices m_devices;
    bool m_busy = false;
    // Counts the forgets begun: a listing read before one is stale (it would save the phone
    // being forgotten again) and is dropped.
    quint64 m_forgets = 0;
    std::optional<QString> m_message;
    // The running reconnect's job; a child of the page, or of the tracker that lists it.
    QPointer<Job> m_job;
};

}  // namespace velomere
