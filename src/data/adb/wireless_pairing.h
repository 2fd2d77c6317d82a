// Pairing a phone for wireless debugging (Android 11 and later) and connecting to it, found
// through adb's mDNS browser: by the QR code the phone scans, or by the six-digit code it
// shows. The window and velomere-cli run the same steps.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace velomere {

class AdbService;

// What the QR code carries: the name the phone announces its pairing port under once it
// scanned the code, and the password it pairs with.
struct QrPairingSecret {
    QString serviceName;  // "studio-" and eight random letters and digits
    QString password;     // twelve random letters and digits

    // "WIFI:T:ADB;S:<name>;P:<password>;;", the text Android's scanner reads.
    QString qrText() const;
    static QrPairingSecret random();
};

// The phone once paired and connected.
struct PairedPhone {
    QString address;     // host:port of its connect service, as adb names it
    QString model;       // as `adb devices -l` names it, else the address
    QString hardwareId;  // empty when the phone gives none
};

// Each step in plain words as it begins ("Waiting for the phone to scan the code…").
using PairingReport = std::function<void(const QString &)>;

struct PairingWaits {
    // How long the phone may take to scan the code, and to announce its connect port once
    // paired.
    int scanMs = 5 * 60 * 1000;
    int connectMs = 20 * 1000;
};

// Checks that adb browses mDNS, waits until the pairing service named as `secret` appears,
// pairs with its password and connects to the phone's connect service on the same host.
// Raises in plain words (adb's text as the detail); CancelledException once `stop` is asked.
QCoro::Task<PairedPhone> pairByQrCode(std::shared_ptr<AdbService> adb, QrPairingSecret secret,
                                      PairingReport report, std::stop_token stop,
                                      PairingWaits waits = {});

// Pairs with the pairing port at `pairingAddress` (listed by mDNS or typed) and `code`, then
// connects to the phone's connect service on the same host. Where mDNS does not work, the
// phone is paired but not connected: the answer's address is then empty.
QCoro::Task<PairedPhone> pairByCode(std::shared_ptr<AdbService> adb, QString pairingAddress,
                                    QString code, PairingReport report, std::stop_token stop,
                                    PairingWaits waits = {});

}  // namespace velomere
