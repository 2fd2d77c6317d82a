/*
 * Holds the texts typed on the page for connecting to a phone and passes them, with searches and
 * uploads, to a shared connection controller. A search ends in one of three ways: nothing found
 * sets a flag, a single phone is taken at once, and several are kept for the user to choose from.
 * Taking a phone fills in the address and tells the controller what the phone announced, but does
 * not connect; that waits for connectToPhone.
 */
#include "features/wireless_client/wireless_client_page_model.h"

#include <QFileInfo>

#include "core/async.h"
#include "features/wireless_client/wireless_providers.h"

namespace velomere {

WirelessClientPageModel::WirelessClientPageModel(WirelessConnectionController *controller,
                                                 QObject *parent)
    : QObject(parent) {
    attach(controller);
}

// The controller must not be null: its state is read at once to fill the address and PIN. Later
// calls do check it, since it may be destroyed before the page.
void WirelessClientPageModel::attach(WirelessConnectionController *controller) {
    m_controller = controller;
    m_addressText = controller->state().host;
    m_pinText = controller->state().pin;
}

void WirelessClientPageModel::setAddressText(const QString &text) {
    // An address typed or found is the next step: "nothing found" is no longer the news.
    setFoundNone(false);
    // Compared only after the flag is cleared, so that setting the same address again still takes
    // back "nothing found".
    if (text == m_addressText) return;
    m_addressText = text;
    Q_EMIT addressTextChanged();
}

void WirelessClientPageModel::setPinText(const QString &text) {
    if (text == m_pinText) return;
    m_pinText = text;
    Q_EMIT pinTextChanged();
}

void WirelessClientPageModel::setFingerprintText(const QString &text) {
    if (text == m_fingerprintText) return;
    m_fingerprintText = text;
    Q_EMIT fingerprintTextChanged();
}

// A phone "Desk" without encryption reads as its name, its host and port, then "Not encrypted",
// parted by middle dots; an encrypted one ends after the port.
QString WirelessClientPageModel::optionText(const DiscoveredDevice &device) {
    return device.name + QStringLiteral("  \u00b7  ") + device.hostPort() +
           (device.encrypted() ? QString() : QStringLiteral("  \u00b7  Not encrypted"));
}

// Keeps the order of m_found, because choosePhone takes a position in this list as its index.
QStringList WirelessClientPageModel::foundOptions() const {
    QStringList options;
    for (const DiscoveredDevice &device : m_found) options.append(optionText(device));
    return options;
}

void WirelessClientPageModel::find() {
    if (!m_controller) return;
    setFoundNone(false);
    // The lambda captures nothing and gets its pointers as parameters. They are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the first wait.
    startDetached([](QPointer<WirelessClientPageModel> self,
                     QPointer<WirelessConnectionController> controller) -> QCoro::Task<> {
        const QList<DiscoveredDevice> devices = co_await controller->discover();
        // The page may have been closed while listening.
        if (!self || !controller) co_return;
        // The status line says what the search found, not that it is still searching; a
        // search that failed has already put its reason there.
        const bool searchWorked =
            controller->statusText() == WirelessConnectionController::kSearching;
        if (devices.isEmpty()) {
            // After a failed search both the status and the flag stay as they are, so an error is
            // not shown as an empty network.
            if (searchWorked) {
                controller->setStatus(tr("No phone answered on this Wi-Fi network."));
                self->setFoundNone(true);
            }
        } else if (devices.size() == 1) {
            self->take(devices.first());
        } else {
            controller->setStatus(
                tr("Found %n phone(s) on the Wi-Fi network.", nullptr, int(devices.size())));
            // Stored before the signal, so that a listener reading foundOptions gets the new
            // phones.
            self->m_found = devices;
            Q_EMIT self->phonesFound();
        }
    }(this, m_controller));
}

void WirelessClientPageModel::setFoundNone(bool none) {
    if (none == m_foundNone) return;
    m_foundNone = none;
    Q_EMIT foundNoneChanged();
}

void WirelessClientPageModel::choosePhone(int index) {
    // An index outside the list, such as -1 for no choice, is ignored.
    if (index >= 0 && index < m_found.size()) take(m_found.at(index));
}

void WirelessClientPageModel::take(const DiscoveredDevice &device) {
    setAddressText(device.hostPort());
    if (!m_controller) return;
    // The name and the certificate are filed under the same host and port text that becomes the
    // host, so all these calls must use hostPort().
    m_controller->setAnnouncedName(device.hostPort(), device.name);
    m_controller->setAnnouncedCertificate(device.hostPort(), device.fingerprint);
    m_controller->setHost(device.hostPort());
    m_controller->setStatus(tr("Found %1 at %2. Enter the PIN the phone shows, then Connect.")
                                .arg(device.name, device.hostPort()));
}

void WirelessClientPageModel::connectToPhone() {
    if (m_controller) m_controller->connectTo(m_addressText, m_pinText, m_fingerprintText);
}

void WirelessClientPageModel::uploadFile(const QUrl &file) {
    // A URL that is not a local file has no path to read from and is dropped without a message.
    if (!m_controller || !file.isLocalFile()) return;
    const QString path = file.toLocalFile();
    m_controller->uploadFile(path, QFileInfo(path).fileName());
}

}  // namespace velomere
