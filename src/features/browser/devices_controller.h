// The merged list of phones (adb rows grouped by hardware serial, plus the companion phone),
// rebuilt on every device tick, on refresh and when the adb service or the companion
// connection changes; and the user's choice among them.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/models/remote_device.h"

namespace velomere {

class AdbService;

// What the device list needs to know of the companion connection.
struct CompanionConnection {
    bool connected = false;
    QString host;
    QString name;            // the name the phone announced on the network; empty when unknown
    bool encrypted = false;  // HTTPS with a pinned certificate
};

class DevicesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool hasList READ hasList NOTIFY listChanged FINAL)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool toolMissing READ isToolMissing NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString missingChosenAdb READ missingChosenAdb NOTIFY errorChanged FINAL)

public:
    using AdbProvider = std::function<std::shared_ptr<AdbService>()>;
    using CompanionProvider = std::function<CompanionConnection()>;

    DevicesController(AdbProvider adb, CompanionProvider companion, QObject *parent = nullptr);

    // Starts a rebuild now. At most one build runs at a time: a request during a build makes it
    // run once more when it ends. A failed build is tried again by itself (200 ms, doubling up
    // to 6400 ms, at most ten times); meanwhile the state is loading and carries the error.
    void rebuild();
    Q_INVOKABLE void refresh() { rebuild(); }

    // The last list held (none before the first one arrived), whatever the state is now.
    const std::optional<RemoteDevices> &list() const { return m_list; }
    RemoteDevices currentList() const { return m_list.value_or(RemoteDevices{}); }
    bool hasList() const { return m_list.has_value(); }
    bool isLoading() const { return m_loading; }
    // The current state is a failure (the last list is still kept).
    bool hasError() const { return bool(m_error); }
    std::exception_ptr error() const { return m_error; }
    // The text the browser shows for a failed list: an adb failure's message alone, else
    // "adb error: " + the failure's text form.
    QString errorMessage() const;
    bool isToolMissing() const;
    // The adb path the user chose, when the list failed because nothing runnable lies there;
    // empty otherwise (adb was looked for, or the failure was another one).
    QString missingChosenAdb() const;

    // Completes once no rebuild is running or asked for (tests and the Devices page wait on it);
    // an automatic retry that waits for its time does not count.
    QCoro::Task<> settled();

    // The first retry's delay; 0 turns the automatic retry off (tests).
    void setRetryBaseMs(int ms) { m_retryBaseMs = ms; }
    static constexpr int kMaxRetries = 10;

Q_SIGNALS:
    void listChanged();
    void loadingChanged();
    void errorChanged();
    // Any change of the state (loading, data or error).
    void stateChanged();
    void buildFinished();

private:
    QCoro::Task<RemoteDevices> build();
    // When the list failed because adb could not be started: the chosen path (empty when
    // adb was looked for).
    std::optional<QString> missingTool() const;
    void startBuild();
    QCoro::Task<> runBuild();
    void scheduleRetry();

    AdbProvider m_adb;
    CompanionProvider m_companion;
    std::optional<RemoteDevices> m_list;
    std::exception_ptr m_error;
    bool m_loading = false;
    bool m_running = false;
    bool m_again = false;  // asked for while a build ran
    int m_retries = 0;     // automatic retries since the last success or request
    int m_retryBaseMs = 200;
    QTimer *m_retryTimer;
    // adb serial → group key (hardware serial, or the adb serial when none could be read).
    QHash<QString, QString> m_groupKeys;
    // The adb serials that were online in the last list: one that was not has just connected.
    QSet<QString> m_online;
    // adb serial → the companion app is installed.
    QHash<QString, bool> m_companionInstalled;
};

// The user's choice in the picker: the id of the chosen phone, or none.
class SelectedDeviceId : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ idText NOTIFY changed FINAL)
public:
    using QObject::QObject;
    const std::optional<QString> &id() const { return m_id; }
    QString idText() const { return m_id.value_or(QString()); }
    void set(std::optional<QString> id);
    Q_INVOKABLE void choose(const QString &id) { set(id); }

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_id;
};

// The phone in use: the chosen one if listed and authorized, else the first authorized one,
// else none. Announces a change only when the resolved phone differs by value.
class SelectedDevice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool present READ isPresent NOTIFY changed FINAL)
public:
    SelectedDevice(DevicesController *devices, SelectedDeviceId *id, QObject *parent = nullptr);

    const std::optional<RemoteDevice> &device() const { return m_device; }
    bool isPresent() const { return m_device.has_value(); }

    static std::optional<RemoteDevice> resolve(const RemoteDevices &list,
                                               const std::optional<QString> &id);

Q_SIGNALS:
    void changed();

private:
    void recompute();

    DevicesController *m_devices;
    SelectedDeviceId *m_id;
    std::optional<RemoteDevice> m_device;
};

}  // namespace velomere
