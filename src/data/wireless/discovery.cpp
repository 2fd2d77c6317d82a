/*
 * Collects beacons for a fixed time: while the coroutine waits on a timer, the event loop runs the
 * socket's handler, which fills the list they share.
 */
#include "data/wireless/discovery.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>

#include "core/errors.h"

namespace velomere {

QCoro::Task<QList<DiscoveredDevice>> DiscoveryListener::discover(quint16 port, int listenMs) {
    QUdpSocket socket;
    // The sharing flags let other sockets that also allow it listen on the same port.
    if (!socket.bind(QHostAddress::AnyIPv4, port,
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        throw NetworkException(
            NetworkException::Kind::Socket,
            QStringLiteral("Cannot listen on UDP port %1: %2").arg(port).arg(socket.errorString()));
    QList<DiscoveredDevice> devices;
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        // One signal may stand for several datagrams, so all that wait are read.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (!datagram.isValid()) break;
            bool isIpv4 = false;
            const quint32 ipv4 = datagram.senderAddress().toIPv4Address(&isIpv4);
            if (!isIpv4) continue;
            // Written anew from the number, so one sender always has the same text to compare by.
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
    // Closed before the list is handed over, so nothing more is read into it.
    socket.close();
    co_return devices;
}

}  // namespace velomere
