#include "features/wireless/wireless_page_model.h"

#include <QPointer>

#include "core/async.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "features/browser/devices_controller.h"
#include "features/devices/known_devices.h"

namespace velomere {

namespace {

QCoro::Task<QString> makeWirelessAction(std::shared_ptr<AdbService> adb, QString serial) {
    const QString address = co_await adb->goWireless(serial);
    co_return QStringLiteral("Connected wirelessly at ") + address;
}

// adb names a phone connected without a port by its address on adb's own port.
QString serialOf(const QString &address) {
    return address.contains(QLatin1Char(':')) ? address : address + QStringLiteral(":5555");
}

// Connects to a typed address and saves the phone with the saved Wi-Fi devices, so that it can
// be reconnected with one tap once it drops. The store outlives every page in the app; tests
// end it earlier, so it is checked after each wait.
QCoro::Task<QString> connectAction(QPointer<KnownDevicesController> known,
                                   std::shared_ptr<AdbService> adb, QString address) {
    const QString answer = co_await adb->connect(address);
    const QString serial = serialOf(address);
    QString label = serial;
    const AdbDevices rows = co_await adb->devices();
    for (const AdbDevice &row : rows) {
        if (row.serial == serial) label = row.model;
    }
    const std::optional<QString> hwId = co_await adb->hardwareId(serial);
    if (known) co_await known->remember(serial, label, hwId.value_or(QString()));
    co_return answer;
}

// adb answers in lower case ("connected to 127.0.0.1:5555"); the page speaks in sentences.
QString sentenceCase(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace

WirelessPageModel::WirelessPageModel(Deps deps, QObject *parent) : QObject(parent) {
    attach(std::move(deps));
}

void WirelessPageModel::attach(Deps deps) {
    m_selected = deps.selected;
    m_devices = deps.devices;
    m_adbService = std::move(deps.adbService);
    m_known = deps.knownDevices;
    if (m_selected)
        connect(m_selected, &SelectedDevice::changed, this, &WirelessPageModel::selectionChanged);
}

std::optional<QString> WirelessPageModel::usbSerial() const {
    if (!m_selected) return std::nullopt;
    const std::optional<RemoteDevice> &device = m_selected->device();
    if (!device || device->kind != RemoteKind::Adb || !device->serial ||
        device->serial->contains(QLatin1Char(':')))
        return std::nullopt;
    return device->serial;
}

QString WirelessPageModel::makeWirelessText() const {
    if (!usbSerial()) return QStringLiteral("Select a USB device first");
    return QStringLiteral("Make \"") + m_selected->device()->label + QStringLiteral("\" wireless");
}

void WirelessPageModel::makeWireless() {
    startDetached(runMakeWireless());
}

void WirelessPageModel::connectTo(const QString &address) {
    startDetached(runConnect(address));
}

void WirelessPageModel::pair(const QString &address, const QString &code) {
    startDetached(runPair(address, code));
}

QCoro::Task<> WirelessPageModel::runMakeWireless() {
    // The serial of the moment the button is pressed: the selection may move meanwhile.
    const std::optional<QString> serial = usbSerial();
    if (!serial || m_busy) co_return;
    const auto adb = m_adbService();
    const QString target = *serial;
    const Action action = [adb, target] { return makeWirelessAction(adb, target); };
    co_await run(action);
}

QCoro::Task<> WirelessPageModel::runConnect(QString address) {
    if (m_busy) co_return;
    const auto adb = m_adbService();
    const QString target = address.trimmed();
    const QPointer<KnownDevicesController> known = m_known;
    const Action action = [known, adb, target] { return connectAction(known, adb, target); };
    co_await run(action);
}

QCoro::Task<> WirelessPageModel::runPair(QString address, QString code) {
    if (m_busy) co_return;
    const auto adb = m_adbService();
    const QString target = address.trimmed();
    const QString pairingCode = code.trimmed();
    const Action action = [adb, target, pairingCode] { return adb->pair(target, pairingCode); };
    co_await run(action);
}

QCoro::Task<> WirelessPageModel::run(Action action) {
    QPointer<WirelessPageModel> self(this);
    // The phone list outlives every page in the app; tests end it earlier.
    QPointer<DevicesController> devices = m_devices;
    setBusy(true);
    setMessage(std::nullopt);
    std::optional<QString> outcome;
    bool succeeded = false;
    try {
        outcome = sentenceCase(co_await action());
        succeeded = true;
    } catch (const std::exception &error) {
        outcome = errorText(error);
    }
    if (succeeded && devices) devices->refresh();
    if (!self) co_return;
    setMessage(outcome);
    setBusy(false);
}

void WirelessPageModel::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
    Q_EMIT selectionChanged();  // the make-wireless button's state follows busy too
}

void WirelessPageModel::setMessage(std::optional<QString> message) {
    if (message == m_message) return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

}  // namespace velomere
