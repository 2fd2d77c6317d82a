#include "data/wireless/discovery.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace velomere {

std::optional<DiscoveredDevice> DiscoveryListener::parseBeacon(const QByteArray &payload,
                                                               const QString &senderAddress) {
    // nlohmann keeps the written form of numbers apart (7321 is an integer, 7321.0 is not)
    // and rejects malformed UTF-8.
    const auto beacon = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (beacon.is_discarded() || !beacon.is_object()) return std::nullopt;
    const auto magic = beacon.find("magic");
    if (magic == beacon.end() || !magic->is_string() || magic->get<std::string>() != "VELOMERE")
        return std::nullopt;
    const auto name = beacon.find("name");
    if (name != beacon.end() && !name->is_string() && !name->is_null()) return std::nullopt;
    const auto port = beacon.find("port");
    if (port == beacon.end() || !port->is_number_integer()) return std::nullopt;
    // A port that cannot be connected to is no use to anyone.
    const auto value = port->get<std::int64_t>();
    if (value < 1 || value > 65535) return std::nullopt;
    DiscoveredDevice device;
    device.name = name != beacon.end() && name->is_string()
                      ? QString::fromStdString(name->get<std::string>())
                      : senderAddress;
    device.address = senderAddress;
    device.port = int(value);
    return device;
}

QCoro::Task<QList<DiscoveredDevice>> DiscoveryListener::discover(quint16 port, int listenMs) {
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, port,
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        throw NetworkException(
            NetworkException::Kind::Socket,
            QStringLiteral("Cannot listen on UDP port %1: %2").arg(port).arg(socket.errorString()));
    QList<DiscoveredDevice> devices;
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (!datagram.isValid()) break;
            bool isIpv4 = false;
            const quint32 ipv4 = datagram.senderAddress().toIPv4Address(&isIpv4);
            if (!isIpv4) continue;
            const QString sender = QHostAddress(ipv4).toString();
            const auto device = parseBeacon(datagram.data(), sender);
            if (!device) continue;
            auto known = std::find_if(devices.begin(), devices.end(),
                                      [&](const auto &d) { return d.address == sender; });
            if (known != devices.end())
                *known = *device;
            else
                devices.append(*device);
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(listenMs);
    co_await timer;
    socket.close();
    co_return devices;
}

}  // namespace velomere
