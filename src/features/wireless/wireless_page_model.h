// The Wi-Fi via ADB page's logic: switching the selected USB phone to adb over TCP, connecting
// to a typed address and pairing with a code, each shown as one plain-text answer.
#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace velomere {

class AppRegistry;

class WirelessPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString makeWirelessText READ makeWirelessText NOTIFY selectionChanged)
    Q_PROPERTY(bool canMakeWireless READ canMakeWireless NOTIFY selectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)

public:
    // The page of the running app.
    explicit WirelessPageModel(QObject *parent = nullptr);
    explicit WirelessPageModel(AppRegistry *registry, QObject *parent = nullptr);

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

private:
    using Action = std::function<QCoro::Task<QString>()>;

    QCoro::Task<> run(Action action);
    void setBusy(bool busy);
    void setMessage(std::optional<QString> message);

    AppRegistry *m_registry;
    bool m_busy = false;
    std::optional<QString> m_message;
};

}  // namespace velomere
