// The Wi-Fi via ADB page's logic: switching the selected USB phone to adb over TCP, connecting
// to a typed address and pairing with a code, each shown as one plain-text answer.
#pragma once

#include <QCoroTask>
#include <QObject>

#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velomere {

class AdbService;
class DevicesController;
class KnownDevicesController;
class SelectedDevice;

class WirelessPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString makeWirelessText READ makeWirelessText NOTIFY selectionChanged)
    Q_PROPERTY(bool canMakeWireless READ canMakeWireless NOTIFY selectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)

public:
    // What the page works on; the app layer fills it.
    struct Deps {
        // The phone chosen in the browser: the one "Make wireless" switches.
        SelectedDevice *selected = nullptr;
        // The merged phone list, refreshed after an answer that changed the phones.
        DevicesController *devices = nullptr;
        // The adb service in use now (it is replaced when the adb path changes).
        std::function<std::shared_ptr<AdbService>()> adbService;
        // Where a phone connected by address is saved.
        KnownDevicesController *knownDevices = nullptr;
    };

    explicit WirelessPageModel(Deps deps, QObject *parent = nullptr);

    // The selected phone's adb serial when it is a phone on USB, else none.
    std::optional<QString> usbSerial() const;
    // "Make "<label>" wireless" for a phone on USB, else "Select a USB device first".
    QString makeWirelessText() const;
    bool canMakeWireless() const { return usbSerial() && !m_busy; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }

    // The three buttons; each answers through `message`.
    Q_INVOKABLE void makeWireless();
    Q_INVOKABLE void connectTo(const QString &address);
    Q_INVOKABLE void pair(const QString &address, const QString &code);

    // The same, for callers that wait for them.
    QCoro::Task<> runMakeWireless();
    QCoro::Task<> runConnect(QString address);
    QCoro::Task<> runPair(QString address, QString code);

Q_SIGNALS:
    void selectionChanged();
    void busyChanged();
    void messageChanged();

protected:
    // For a model whose dependencies arrive once it is made (a page model that QML creates and
    // that finds its engine's registry only then): `attach` gives them, once, before use.
    explicit WirelessPageModel(QObject *parent) : QObject(parent) {}
    void attach(Deps deps);

private:
    using Action = std::function<QCoro::Task<QString>()>;

    QCoro::Task<> run(Action action);
    void setBusy(bool busy);
    void setMessage(std::optional<QString> message);

    QPointer<SelectedDevice> m_selected;
    QPointer<DevicesController> m_devices;
    std::function<std::shared_ptr<AdbService>()> m_adbService;
    QPointer<KnownDevicesController> m_known;
    bool m_busy = false;
    std::optional<QString> m_message;
};

}  // namespace velomere
