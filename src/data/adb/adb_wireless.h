// Adb over Wi-Fi: switching a USB phone to TCP, pairing and connecting, wireless debugging
// found by adb's mDNS browser (adb 31 and later), and finding a saved phone again on its
// network by its hardware id.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

#include "data/adb/adb_parse.h"
#include "data/adb/adb_runner.h"

namespace velomere {

class AdbWireless : public AdbPart {
public:
    // A TCP connection attempt used by the reconnect scan: completes with true when
    // host:port accepted a connection (which is closed at once), false otherwise.
    using TcpConnector = std::function<QCoro::Task<bool>(QString host, quint16 port)>;

    // The adb port of this system: given to "tcpip", appended by goWireless, and the
    // default port of a saved address without a readable one.
    static constexpr int kTcpPort = 5555;

    explicit AdbWireless(AdbService &service) : AdbPart(service) {}

    QCoro::Task<> enableTcpip(QString serial);
    QCoro::Task<std::optional<QString>> deviceIp(QString serial);
    QCoro::Task<QString> connect(QString address);
    QCoro::Task<QString> pair(QString address, QString code);
    QCoro::Task<QString> goWireless(QString serial);
    // Finds the phone with `hardwareId`: at its `_adb-tls-connect._tcp` service first (asked
    // for about a second, where this adb browses mDNS), then at `lastAddress`, else among the
    // addresses of its /24 block that accept a TCP connection on its port, all tried at once, each
    // given up after kConnectTimeoutMs. A stop requested on `stop` ends the scan at once, between
    // or during the attempts and adb's questions, with CancelledException.
    QCoro::Task<std::optional<QString>> reconnectByHardwareId(QString hardwareId,
                                                              QString lastAddress,
                                                              std::stop_token stop = {});
    // What an adb without `mdns` and `pair` is told (`version`: adb's own, "29.0.6").
    static QString noPairingMessage(const QString &version);
    // Raises AdbException in plain words when this adb cannot browse mDNS: an adb too old
    // for it (noPairingMessage) or a browser that does not run on this system or network,
    // adb's own text kept as the detail.
    QCoro::Task<> checkMdns(std::stop_token stop = {});
    // The services adb's mDNS browser sees now; raises as checkMdns does when it cannot.
    QCoro::Task<MdnsServices> mdnsServices(std::stop_token stop = {});
    // `adb pair` with a stop; its failure in plain words with adb's text as the detail.
    QCoro::Task<QString> pairWith(QString address, QString code, std::stop_token stop = {});
    // Asks adb's mDNS browser every poll interval until `pick` chooses a service, or none once
    // `limitMs` passed (-1: until stopped). A failure to ask raises as mdnsServices does.
    using ServicePick = std::function<std::optional<MdnsService>(const MdnsServices &)>;
    QCoro::Task<std::optional<MdnsService>> waitForService(ServicePick pick, int limitMs,
                                                           std::stop_token stop = {});
    // How often a wait for a service asks adb again, and how long the reconnect asks mDNS
    // before it falls back to the last address and the scan.
    static constexpr int kMdnsPollMs = 500;
    static constexpr int kMdnsReconnectMs = 1000;
    void setMdnsPollMs(int ms) { m_mdnsPollMs = ms; }

    // Test seams for the reconnect scan: the TCP connector and the wait of goWireless.
    void setTcpConnector(TcpConnector connector) { m_tcpConnector = std::move(connector); }
    void setWirelessSettleMs(int ms) { m_wirelessSettleMs = ms; }
    // Scans this address prefix (for example "127.0.0.") instead of the one of the last
    // address, so that a scan under test stays on loopback.
    void setScanPrefix(std::optional<QString> prefix) { m_scanPrefix = std::move(prefix); }
    // The TCP connector used unless one is set: a QTcpSocket connection attempt that gives up
    // after `timeoutMs`, so that a scan of addresses that never answer ends within seconds
    // instead of the system's connect time-out (about two minutes), and at once (false) when
    // a stop is requested on `stop`.
    static constexpr int kConnectTimeoutMs = 1500;
    static QCoro::Task<bool> tcpConnect(QString host, quint16 port,
                                        int timeoutMs = kConnectTimeoutMs,
                                        std::stop_token stop = {});

private:
    QCoro::Task<bool> connectMatches(QString address, QString hardwareId, std::stop_token stop);

    TcpConnector m_tcpConnector;
    int m_wirelessSettleMs = 1200;
    std::optional<QString> m_scanPrefix;
    int m_mdnsPollMs = kMdnsPollMs;
};

}  // namespace velomere
