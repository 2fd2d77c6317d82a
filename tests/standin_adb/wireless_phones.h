// Phones on the stand-in's network that pair and connect over Wi-Fi (adb 31 and later), from the
// scenario's "wirelessPhones":
//
//   "wirelessPhones": [{
//     "pairingName": "studio-AbC123", // its _adb-tls-pairing._tcp service (absent: not pairing)
//     "pairingAddress": "127.0.0.1:37001", "password": "secret",   // what `pair` accepts
//     "connectName": "adb-HW123-xYz789", "connectAddress": "127.0.0.1:40001",
//     "hardwareId": "HW123", "model": "Pixel_7", "paired": false   // true: paired before
//   }]
//
// `mdns check` answers that the browser runs, `mdns services` lists every phone's services,
// `pair` succeeds with the phone's password (saying its connect name as adb does), `connect`
// succeeds to a paired phone's connect address, and then `devices -l` lists it and its shell
// answers `getprop ro.serialno`; `disconnect` ends that. What was paired and connected is kept
// beside the scenario file, across calls.
#pragma once

#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace standin {

// The exit code of a command line these phones answer, or none.
std::optional<int> answerWireless(const QJsonObject &scenario, const QStringList &args);

// The `devices -l` rows of the phones connected now.
QStringList connectedRows(const QJsonObject &scenario);

}  // namespace standin
