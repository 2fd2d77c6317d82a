/*
 * Drives the two ways of pairing as coroutines that end in the same steps: wait for the phone's
 * connect service, connect to it, then ask for its model and hardware id. The QR way must first
 * see the phone announce a pairing service under the secret's name, while the code way is given
 * the address and pairs at once. Progress goes out through the report callback before the slow
 * steps, and failures leave as exceptions. The stop token is handed to the waits and to the
 * pairing.
 */
#include "data/adb/wireless_pairing.h"

#include <QRandomGenerator>

#include "core/errors.h"
#include "data/adb/adb_service.h"

namespace velomere {

namespace {

QString randomText(int length) {
    static const QString kAlphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString text;
    // `bounded` excludes its upper limit, so the index stays within the alphabet. The password
    // comes from here too, hence the system's generator rather than a seeded one.
    for (int i = 0; i < length; ++i)
        text += kAlphabet[int(QRandomGenerator::system()->bounded(int(kAlphabet.size())))];
    return text;
}

// The host of "host:port" ("[v6]:port" too).
QString hostOf(const QString &address) {
    // The last colon is the one before the port, as an IPv6 host has colons of its own:
    // "[::1]:5000" gives "[::1]", and the brackets then come off.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? address : address.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

// The service `pick` chooses within `limitMs`; raises `missing` when none appears.
QCoro::Task<MdnsService> serviceOrFailure(std::shared_ptr<AdbService> adb,
                                          AdbWireless::ServicePick pick, int limitMs,
                                          std::stop_token stop, QString missing) {
    // The parameters are taken by value so that the coroutine owns them while it is suspended
    // here.
    const std::optional<MdnsService> service =
        co_await adb->wireless().waitForService(pick, limitMs, stop);
    if (!service) throw Exception(missing);
    co_return *service;
}

// After a pairing: the phone's connect service (the one `adb pair` named, else the first on
// the pairing host), connected, with its model and hardware id.
QCoro::Task<PairedPhone> connectPaired(std::shared_ptr<AdbService> adb, QString pairingHost,
                                       QString pairAnswer, PairingReport report,
                                       std::stop_token stop, PairingWaits waits) {
    report(QStringLiteral("Paired. Waiting for the phone to announce its connection port\u2026"));
    // An answer that names no guid is not a failure: the pairing host is still there to choose by.
    const QString guid = adbparse::pairedGuid(pairAnswer).value_or(QString());
    const AdbWireless::ServicePick pick = [guid, pairingHost](const MdnsServices &services) {
        return adbparse::connectServiceOf(services, guid, pairingHost);
    };
    const MdnsService service = co_await serviceOrFailure(
        adb, pick, waits.connectMs, stop,
        QStringLiteral("Paired, but the phone did not announce its connection port: connect "
                       "with the IP address and port shown under Wireless debugging"));
    const QString address = service.address();
    report(QStringLiteral("Connecting to %1\u2026").arg(address));
    co_await adb->wireless().connect(address);
    // `connect` is not given the stop token, so a stop asked for meanwhile is noticed here.
    throwIfStopped(stop);
    // The address stands in as the model until a row with this serial and a model that is not
    // empty replaces it.
    PairedPhone phone{address, address, QString()};
    const AdbDevices rows = co_await adb->phones().devices();
    for (const AdbDevice &row : rows) {
        if (row.serial == address && !row.model.isEmpty()) phone.model = row.model;
    }
    phone.hardwareId = (co_await adb->phones().hardwareId(address)).value_or(QString());
    co_return phone;
}

}  // namespace

QString QrPairingSecret::qrText() const {
    // Nothing is escaped here, so neither part may hold ';' or ':'. The letters, digits and hyphen
    // from `random` keep to that.
    return QStringLiteral("WIFI:T:ADB;S:") + serviceName + QStringLiteral(";P:") + password +
           QStringLiteral(";;");
}

QrPairingSecret QrPairingSecret::random() {
    return {QStringLiteral("studio-") + randomText(8), randomText(12)};
}

QCoro::Task<PairedPhone> pairByQrCode(std::shared_ptr<AdbService> adb, QrPairingSecret secret,
                                      PairingReport report, std::stop_token stop,
                                      PairingWaits waits) {
    report(QStringLiteral("Checking that adb can find phones on this network\u2026"));
    // Done before the long wait, so that a failing mDNS check ends the call at once and not after
    // `scanMs`, five minutes by default.
    co_await adb->wireless().checkMdns(stop);
    report(QStringLiteral("Waiting for the phone to scan the code\u2026"));
    const QString name = secret.serviceName;
    const AdbWireless::ServicePick pick = [name](const MdnsServices &services) {
        std::optional<MdnsService> found;
        for (const MdnsService &service : services) {
            // Both type and name must match, so a pairing service announced under another name is
            // passed over. If several match, the last one is taken.
            if (service.type == MdnsService::kPairingType && service.name == name) found = service;
        }
        return found;
    };
    const MdnsService pairing = co_await serviceOrFailure(
        adb, pick, waits.scanMs, stop,
        QStringLiteral("No phone scanned the code in time: show a new code and scan it under "
                       "Wireless debugging \u2192 Pair device with QR code"));
    report(QStringLiteral("Found the phone at %1. Pairing\u2026").arg(pairing.address()));
    const QString answer =
        co_await adb->wireless().pairWith(pairing.address(), secret.password, stop);
    // Only the host is handed on, because the connect service has a port of its own.
    co_return co_await connectPaired(adb, pairing.host, answer, report, stop, waits);
}

QCoro::Task<PairedPhone> pairByCode(std::shared_ptr<AdbService> adb, QString pairingAddress,
                                    QString code, PairingReport report, std::stop_token stop,
                                    PairingWaits waits) {
    report(QStringLiteral("Pairing with %1\u2026").arg(pairingAddress));
    // Pairing needs only the address and the code, so it comes before the mDNS check; if it fails,
    // the exception goes straight to the caller.
    const QString answer = co_await adb->wireless().pairWith(pairingAddress, code, stop);
    try {
        co_await adb->wireless().checkMdns(stop);
    } catch (const CancelledException &) {
        // Stands before the general handler so that a stop is not mistaken for missing mDNS and
        // answered with an empty phone.
        throw;
    } catch (const std::exception &) {
        // Paired all the same; the phone is then connected by its typed address.
        co_return PairedPhone{};
    }
    // Outside the try block, so a failure to find or connect the phone reaches the caller as an
    // exception.
    co_return co_await connectPaired(adb, hostOf(pairingAddress), answer, report, stop, waits);
}

}  // namespace velomere
