// The Wi-Fi via ADB page's logic: switching the selected USB phone to adb over TCP, connecting
// to a typed address, and pairing for wireless debugging by QR code or by code (the phone
// picked from those adb finds by mDNS, or its address typed), each shown as plain text. A QR
// pairing is a job: its steps show as they come, and it can be cancelled.
#pragma once

#include <QCoroTask>
#include <QObject>

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "data/adb/adb_service.h"
#include "data/adb/wireless_pairing.h"

namespace velomere {

class AdbService;
class DevicesController;
class Job;
class JobTracker;
class KnownDevicesController;
class SelectedDevice;

// A phone that shows a pairing code, as the page lists it: its mDNS service name and the
// address of its pairing port.
struct PairingPhone {
    Q_GADGET
    QML_VALUE_TYPE(pairingPhone)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString address MEMBER address FINAL)

public:
    QString name;
    QString address;

    // Equal rows leave a list that QML shows unchanged (its delegates stay).
    bool operator==(const PairingPhone &) const = default;
};

class WirelessPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString makeWirelessText READ makeWirelessText NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool canMakeWireless READ canMakeWireless NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString qrText READ qrText NOTIFY pairingChanged FINAL)
    Q_PROPERTY(bool qrPairing READ qrPairing NOTIFY pairingChanged FINAL)
    Q_PROPERTY(QString pairingStep READ pairingStep NOTIFY pairingChanged FINAL)
    Q_PROPERTY(QVariantList pairingPhones READ pairingPhones NOTIFY pairingPhonesChanged FINAL)
    Q_PROPERTY(bool searching READ searching NOTIFY pairingPhonesChanged FINAL)
    Q_PROPERTY(QString discoveryProblem READ discoveryProblem NOTIFY pairingPhonesChanged FINAL)
    Q_PROPERTY(QString makeWirelessNote READ makeWirelessNote NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool canOfferPairing READ canOfferPairing NOTIFY selectionChanged FINAL)

public:
    // What the page works on; the app layer fills it.
    struct Deps {
        // The phone chosen in the browser: the one "Make wireless" switches.
        SelectedDevice *selected = nullptr;
        // The merged phone list, refreshed after an answer that changed the phones.
        DevicesController *devices = nullptr;
        // The adb service in use now (it is replaced when the adb path changes).
        std::function<std::shared_ptr<AdbService>()> adbService;
        // Where a phone connected by address or paired is saved.
        KnownDevicesController *knownDevices = nullptr;
        // Where a QR pairing is listed as a job (it owns it then); none: the page owns it.
        JobTracker *jobs = nullptr;
    };

    // The pace and bounds of the waits on adb's mDNS browser: the phones listed for pairing
    // by code (asked every `listPollMs`, `listPolls` times a search), and a QR pairing's
    // (PairingWaits).
    struct Waits {
        int listPollMs = 1000;
        int listPolls = 30;
        PairingWaits pairing;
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

    // The QR code's text while a QR pairing runs, else "".
    const QString &qrText() const { return m_qrText; }
    bool qrPairing() const { return !m_pairingJob.isNull(); }
    // The step a pairing is at ("Waiting for the phone to scan the code…"), else "".
    const QString &pairingStep() const { return m_pairingStep; }
    // The phones that offer pairing by code now (PairingPhone values).
    QVariantList pairingPhones() const;
    const MdnsServices &pairingServices() const { return m_pairingServices; }
    // Whether a listed phone offers pairing at `address`.
    Q_INVOKABLE bool offersPairing(const QString &address) const;
    bool searching() const { return m_searching; }
    // Why the phones cannot be found by mDNS (an adb too old, a browser that does not run),
    // else "".
    const QString &discoveryProblem() const { return m_discoveryProblem; }
    // What "Make wireless" does in plain words: unencrypted, and the encrypted pairing where
    // checkPairing found the phone and adb can do it.
    QString makeWirelessNote() const;
    bool canOfferPairing() const { return m_canOfferPairing && usbSerial(); }

    // The buttons; each answers through `message`.
    Q_INVOKABLE void makeWireless();
    Q_INVOKABLE void connectTo(const QString &address);
    // Pairs with the pairing port at `address` (typed, or a listed phone's) and `code`, then
    // connects and saves the phone where mDNS shows its connection port.
    Q_INVOKABLE void pair(const QString &address, const QString &code);
    // Shows a new QR code and waits for a phone to scan it: pairs, connects and saves it.
    Q_INVOKABLE void startQrPairing();
    Q_INVOKABLE void cancelPairing();
    // Lists the phones that offer pairing by code, asking adb at a modest pace for a while.
    Q_INVOKABLE void searchPairingPhones();
    // Whether the selected USB phone (Android 11 or later) and adb can pair instead of
    // "Make wireless"; asked again whenever another phone is chosen from then on.
    Q_INVOKABLE void checkPairing();

    // The same, for callers that wait for them.
    QCoro::Task<> runMakeWireless();
    QCoro::Task<> runConnect(QString address);
    QCoro::Task<> runPair(QString address, QString code);
    QCoro::Task<> runQrPairing();
    QCoro::Task<> runSearch();
    QCoro::Task<> runCheckPairing();

    void setWaits(Waits waits) { m_waits = waits; }
    ~WirelessPageModel() override;

Q_SIGNALS:
    void selectionChanged();
    void busyChanged();
    void messageChanged();
    void pairingChanged();
    void pairingPhonesChanged();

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
    void setPairingStep(const QString &step);
    void endSearch();

    QPointer<SelectedDevice> m_selected;
    QPointer<DevicesController> m_devices;
    std::function<std::shared_ptr<AdbService>()> m_adbService;
    QPointer<KnownDevicesController> m_known;
    QPointer<JobTracker> m_jobs;
    bool m_busy = false;
    std::optional<QString> m_message;
    Waits m_waits;
    QString m_qrText;
    QString m_pairingStep;
    QPointer<Job> m_pairingJob;
    MdnsServices m_pairingServices;
    bool m_searching = false;
    std::stop_source m_searchStop;
    QString m_discoveryProblem;
    bool m_canOfferPairing = false;
    bool m_checksPairing = false;
};

}  // namespace velomere
