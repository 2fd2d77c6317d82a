// Subcommands of wireless debugging found by mDNS: the services adb sees, and pairing a phone
// by the QR code it scans (connected and saved as the window saves it).

#include "cli.h"
#include "core/platform.h"
#include "core/qr_code.h"
#include "data/adb/adb_service.h"
#include "data/adb/wireless_pairing.h"
#include "data/settings/known_wifi_devices.h"
#include "data/settings/settings_service.h"

namespace velomere::cli {
namespace {

// Lists the wireless debugging services adb reports as one JSON array, and pairs a phone through a
// QR code shown in the terminal. The two commands share no state beyond the adb service each takes
// from its context. Pairing runs in a fixed order: the code is printed, the phone is awaited, the
// saved devices are updated, and the phone is printed as JSON last.
const Command mdns(QStringLiteral("mdns"), QString(), [](Context &context) -> QCoro::Task<int> {
    auto adb = context.adb();
    const MdnsServices services = co_await adb->wireless().mdnsServices(context.stop);
    // Made an array from the start, since a default-constructed JSON value is null: with no
    // services this prints [] instead of null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const MdnsService &service : services) {
        nlohmann::ordered_json object;
        object["name"] = service.name.toStdString();
        object["type"] = service.type.toStdString();
        object["host"] = service.host.toStdString();
        object["port"] = service.port;
        object["address"] = service.address().toStdString();
        array.push_back(std::move(object));
    }
    printJson(array);
    co_return 0;
});

// The QR text and its drawing, each step as it begins, then the phone as JSON.
const Command pairQr(QStringLiteral("pair-qr"), QStringLiteral("[--wait SECONDS]"),
                     [](Context &context) -> QCoro::Task<int> {
                         // Without arguments the waits keep their defaults; --wait changes only
                         // scanMs.
                         PairingWaits waits;
                         if (!context.args.isEmpty()) {
                             bool isNumber = false;
                             const int seconds = context.arg(1).toInt(&isNumber);
                             if (context.args.size() != 2 ||
                                 context.args[0] != QLatin1String("--wait") || !isNumber ||
                                 seconds <= 0)
                                 throw UsageError{QStringLiteral("unknown argument")};
                             // The argument is in seconds, the wait in milliseconds: "--wait 90"
                             // gives 90000.
                             waits.scanMs = seconds * 1000;
                         }
                         auto adb = context.adb();
                         // The same secret must feed the printed code and pairByQrCode below, as a
                         // second random one would not match what the phone scanned.
                         const QrPairingSecret secret = QrPairingSecret::random();
                         const std::optional<qr::QrCode> code =
                             qr::encode(secret.qrText().toUtf8());
                         printText(secret.qrText());
                         // Where the text could not be encoded the drawing is left out, and
                         // pairing goes on with the text alone.
                         if (code) printText(qr::toTerminalText(*code));
                         const PairingReport report = [](const QString &step) { printText(step); };
                         const PairedPhone phone =
                             co_await pairByQrCode(adb, secret, report, context.stop, waits);
                         SettingsService settings(platform::openPreferences());
                         // Reached only once pairing has returned a phone: an exception before
                         // this leaves the saved list as it was. The new phone is merged into the
                         // list just read, because the whole list is written back.
                         const QList<KnownWifiDevice> saved = withRemembered(
                             readKnownWifiDevices(settings),
                             KnownWifiDevice{phone.address, phone.model, phone.hardwareId});
                         co_await settings.setKnownWifiDevices(storedKnownWifiDevices(saved));
                         nlohmann::ordered_json object;
                         object["address"] = phone.address.toStdString();
                         object["model"] = phone.model.toStdString();
                         object["hardwareId"] = phone.hardwareId.toStdString();
                         printJson(object);
                         co_return 0;
                     });

}  // namespace
}  // namespace velomere::cli
