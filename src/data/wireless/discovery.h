// Finds Velomere phone apps on the local network by listening for the UDP beacons they send.
// The computer sends nothing: discovery only listens.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace velomere {

// One phone heard: its name (or its address when the beacon has none), the sender's IPv4
// address and the port of its HTTP server; for a phone that serves HTTPS ("tls": true), its
// certificate's fingerprint (normalized hex), empty for a plain one.
struct DiscoveredDevice {
    QString name;
    QString address;
    int port = 0;
    QString fingerprint = {};

    bool encrypted() const { return !fingerprint.isEmpty(); }
    // "address:port", the text the address field takes.
    QString hostPort() const { return address + QLatin1Char(':') + QString::number(port); }
    bool operator==(const DiscoveredDevice &) const = default;
};

class DiscoveryListener {
public:
    static constexpr quint16 kPort = 7322;
    static constexpr int kListenMs = 3000;

    // Listens for `listenMs` and answers the phones heard, in the order first heard; a later
    // beacon from the same address replaces the earlier one in its place. Fails
    // (NetworkException) only when the socket cannot be bound.
    static QCoro::Task<QList<DiscoveredDevice>> discover(quint16 port = kPort,
                                                         int listenMs = kListenMs);

    // The phone a beacon announces, or none when the datagram is not a valid beacon: strict
    // UTF-8 JSON object, "magic" exactly "VELOMERE", "name" a string or null or missing,
    // "port" an integer written without a decimal point; with "tls": true, "fingerprint" a
    // SHA-256 in hex (a beacon that promises TLS without one is no use and is dropped).
    static std::optional<DiscoveredDevice> parseBeacon(const QByteArray &payload,
                                                       const QString &senderAddress);
};

}  // namespace velomere
