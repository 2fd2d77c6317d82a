// Adb over Wi-Fi: switching a USB phone to TCP, pairing and connecting, wireless debugging
// found by mDNS, and finding a saved phone again on its network by its hardware id.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "data/adb/adb_service.h"
#include "data/adb/adb_wireless.h"

namespace velomere {

namespace {

constexpr int kHostsPerPrefix = 254;

// adb's answer to connect and pair: what it printed on both outputs.
QString answerOf(const ProcessResult &result) {
    return (result.outText() + result.errText()).trimmed();
}

// The answer of a connect that was made; raises it (or "connect failed") otherwise.
QString connectedAnswer(const ProcessResult &result) {
    const QString answer = answerOf(result);
    const QString lower = answer.toLower();
    if (result.exitCode == 0 && !lower.contains(QLatin1String("failed")) &&
        !lower.contains(QLatin1String("unable")))
        return answer;
    throw AdbException(answer.isEmpty() ? QStringLiteral("connect failed") : answer);
}

// What adb says to a command it does not have ("adb: unknown command pair").
bool isUnknownCommand(const QString &answer) {
    return answer.contains(QLatin1String("unknown command"));
}

// adb's own version ("29.0.6" of "Version 29.0.6-debian"), or "" when it does not say.
QCoro::Task<QString> versionOf(QString adbPath) {
    static const QRegularExpression version(QStringLiteral("^Version (\\d+(\\.\\d+)*)"),
                                            QRegularExpression::MultilineOption);
    const QStringList arguments{QStringLiteral("version")};
    QString said;
    try {
        const ProcessResult result =
            co_await runProcess(adbPath, arguments, AdbRunner::kQueryTimeoutMs);
        said = result.outText();
    } catch (...) {
    }
    co_return version.match(said).captured(1);
}

// Raises what an adb without wireless pairing is told, with its version and `said`.
QCoro::Task<> throwNoPairing(QString adbPath, QString said) {
    const QString version = co_await versionOf(adbPath);
    throw AdbException(AdbWireless::noPairingMessage(version), said);
}

const QString kPairRefused = QStringLiteral(
    "The phone did not accept the pairing: check the code, and that the phone still shows it");
const QString kNoDiscovery = QStringLiteral(
    "adb cannot find phones by mDNS on this computer or network: pair with the address and code "
    "the phone shows instead");

// Opens `latch` from its event loop once a stop is requested on `stop`, whichever thread asks.
// The callback must go before the latch: its end waits for a call under way, and a call queued
// to a latch that is gone is dropped.
using StopCallback = std::stop_callback<std::function<void()>>;
StopCallback openOnStop(const std::stop_token &stop, Latch &latch) {
    return StopCallback(stop, [&latch] {
        QMetaObject::invokeMethod(
            &latch, [&latch] { latch.open(); }, Qt::QueuedConnection);
    });
}

// Completes after `ms` milliseconds, or at once from the event loop once a stop is requested.
QCoro::Task<> delayOrStop(int ms, std::stop_token stop) {
    Latch ended;
    const StopCallback onStop = openOnStop(stop, ended);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &ended, &Latch::open);
    timer.start(std::max(ms, 0));
    co_await ended.wait();
}

// The hardware id a getprop answered, as AdbPhones::hardwareId reads it.
std::optional<QString> hardwareIdOf(const ProcessResult &result) {
    const QString id = result.outText().trimmed();
    if (result.exitCode != 0 || id.isEmpty()) return std::nullopt;
    return id;
}

}  // namespace

QCoro::Task<> AdbWireless::enableTcpip(QString serial) {
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("tcpip"),
                                QString::number(kTcpPort)};
    const ProcessResult result = co_await runner().run(arguments);
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("tcpip failed: ") + result.errText().trimmed());
}

QCoro::Task<std::optional<QString>> AdbWireless::deviceIp(QString serial) {
    const auto keepAlive = hold();
    const QStringList addressArguments{QStringLiteral("-s"),    serial,
                                       QStringLiteral("shell"), QStringLiteral("ip"),
                                       QStringLiteral("-f"),    QStringLiteral("inet"),
                                       QStringLiteral("addr"),  QStringLiteral("show"),
                                       QStringLiteral("wlan0")};
    const ProcessResult address = co_await runner().run(addressArguments);
    if (auto ip = adbparse::parseInetAddress(address.outText())) co_return ip;

    // No wlan0 address: the source address of the first route that names one.
    const QStringList routeArguments{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                     QStringLiteral("ip"), QStringLiteral("route")};
    const ProcessResult route = co_await runner().run(routeArguments);
    co_return adbparse::parseRouteSource(route.outText());
}

QCoro::Task<QString> AdbWireless::connect(QString address) {
    const QStringList arguments{QStringLiteral("connect"), address};
    const ProcessResult result = co_await runner().run(arguments);
    co_return connectedAnswer(result);
}

QCoro::Task<QString> AdbWireless::pair(QString address, QString code) {
    return pairWith(std::move(address), std::move(code));
}

QCoro::Task<QString> AdbWireless::pairWith(QString address, QString code, std::stop_token stop) {
    const auto keepAlive = hold();
    const QStringList arguments{QStringLiteral("pair"), address, code};
    const ProcessResult result = co_await runProcess(runner().adbPath(), arguments, -1, stop);
    const QString answer = answerOf(result);
    if (isUnknownCommand(answer)) co_await throwNoPairing(runner().adbPath(), answer);
    if (result.exitCode == 0 && answer.toLower().contains(QLatin1String("successfully")))
        co_return answer;
    throw AdbException(kPairRefused, answer);
}

QString AdbWireless::noPairingMessage(const QString &version) {
    return QStringLiteral(
               "adb %1 cannot pair wirelessly: download the current platform tools "
               "in Settings")
        .arg(version.isEmpty() ? QStringLiteral("of this system") : version);
}

QCoro::Task<> AdbWireless::checkMdns(std::stop_token stop) {
    const auto keepAlive = hold();
    const QStringList arguments{QStringLiteral("mdns"), QStringLiteral("check")};
    const ProcessResult result =
        co_await runProcess(runner().adbPath(), arguments, runner().queryTimeoutMs(), stop);
    const QString answer = answerOf(result);
    if (isUnknownCommand(answer)) co_await throwNoPairing(runner().adbPath(), answer);
    const QString lower = answer.toLower();
    if (result.exitCode != 0 || lower.contains(QLatin1String("unavailable")) ||
        lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("failed")))
        throw AdbException(kNoDiscovery, answer);
}

QCoro::Task<MdnsServices> AdbWireless::mdnsServices(std::stop_token stop) {
    const auto keepAlive = hold();
    const QStringList arguments{QStringLiteral("mdns"), QStringLiteral("services")};
    const ProcessResult result =
        co_await runProcess(runner().adbPath(), arguments, runner().queryTimeoutMs(), stop);
    const QString answer = answerOf(result);
    if (isUnknownCommand(answer)) co_await throwNoPairing(runner().adbPath(), answer);
    if (result.exitCode != 0) throw AdbException(kNoDiscovery, answer);
    co_return adbparse::parseMdnsServices(result.outText());
}

QCoro::Task<std::optional<MdnsService>> AdbWireless::waitForService(ServicePick pick, int limitMs,
                                                                    std::stop_token stop) {
    const auto keepAlive = hold();
    QElapsedTimer clock;
    clock.start();
    while (true) {
        const MdnsServices services = co_await mdnsServices(stop);
        if (std::optional<MdnsService> picked = pick(services)) co_return picked;
        if (limitMs >= 0 && clock.elapsed() + m_mdnsPollMs > limitMs) co_return std::nullopt;
        co_await delayOrStop(m_mdnsPollMs, stop);
        throwIfStopped(stop);
    }
}

QCoro::Task<QString> AdbWireless::goWireless(QString serial) {
    const auto keepAlive = hold();
    const std::optional<QString> ip = co_await deviceIp(serial);
    if (!ip)
        throw AdbException(QStringLiteral("Could not determine device Wi-Fi IP (is Wi-Fi on?)"));
    co_await enableTcpip(serial);
    // The phone's adb daemon restarts on the new port; connecting at once would be refused.
    co_await delay(m_wirelessSettleMs);
    const QString address = *ip + QLatin1Char(':') + QString::number(kTcpPort);
    co_await connect(address);
    co_return address;
}

QCoro::Task<bool> AdbWireless::tcpConnect(QString host, quint16 port, int timeoutMs,
                                          std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    QTcpSocket socket;
    Latch ended;
    const StopCallback onStop = openOnStop(stop, ended);
    QObject::connect(&socket, &QTcpSocket::connected, &ended, &Latch::open);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &ended,
                     [&ended](QAbstractSocket::SocketError) { ended.open(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &ended, &Latch::open);
    limit.start(timeoutMs);
    socket.connectToHost(host, port);
    co_await ended.wait();
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

QCoro::Task<std::optional<QString>> AdbWireless::reconnectByHardwareId(QString hardwareId,
                                                                       QString lastAddress,
                                                                       std::stop_token stop) {
    const auto keepAlive = hold();
    // The phone announces its connect port, which changes at every start of wireless
    // debugging: asked first, it finds a moved phone without trying other addresses.
    std::optional<MdnsService> announced;
    try {
        const QString wanted = hardwareId;
        const ServicePick pick = [wanted](const MdnsServices &services) {
            return adbparse::connectServiceOf(services, wanted);
        };
        announced = co_await waitForService(pick, kMdnsReconnectMs, stop);
    } catch (const CancelledException &) {
        throw;
    } catch (const std::exception &) {
        // An adb without mDNS, or a network where it does not work: the scan stays.
    }
    throwIfStopped(stop);
    if (announced && co_await connectMatches(announced->address(), hardwareId, stop))
        co_return announced->address();
    if (co_await connectMatches(lastAddress, hardwareId, stop)) co_return lastAddress;

    const qsizetype colon = lastAddress.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) co_return std::nullopt;
    const QString host = lastAddress.left(colon);
    bool portIsNumber = false;
    const int readPort = lastAddress.mid(colon + 1).toInt(&portIsNumber, 10);
    // A number that cannot be a port is no more readable than text.
    const quint16 port =
        portIsNumber && readPort >= 0 && readPort <= 65535 ? quint16(readPort) : kTcpPort;
    const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) co_return std::nullopt;
    const QString prefix = m_scanPrefix.value_or(host.left(dot + 1));

    // Every address of the block at once; the candidates in the order they answered. A stop
    // ends the wait at once: the default attempts give up with it, others end unobserved.
    struct Scan {
        QStringList answered;
        int pending = kHostsPerPrefix;
        Latch done;
    };
    auto scan = std::make_shared<Scan>();
    const StopCallback onStop = openOnStop(stop, scan->done);
    const TcpConnector connector =
        m_tcpConnector ? m_tcpConnector : TcpConnector([stop](QString host, quint16 port) {
            return tcpConnect(host, port, kConnectTimeoutMs, stop);
        });
    for (int n = 1; n <= kHostsPerPrefix; ++n) {
        const QString candidate = prefix + QString::number(n);
        startDetached([](TcpConnector connect, std::shared_ptr<Scan> scan, QString host,
                         quint16 port) -> QCoro::Task<> {
            bool reached = false;
            try {
                reached = co_await connect(host, port);
            } catch (...) {
                // An attempt that fails records nothing.
            }
            if (reached) scan->answered.append(host + QLatin1Char(':') + QString::number(port));
            if (--scan->pending == 0) scan->done.open();
        }(connector, scan, candidate, port));
    }
    co_await scan->done.wait();
    throwIfStopped(stop);

    // A copy: attempts still under way after a stop must not change the list being read.
    const QStringList answered = scan->answered;
    for (const QString &address : answered) {
        if (address == lastAddress) continue;  // tried first already
        if (co_await connectMatches(address, hardwareId, stop)) co_return address;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AdbWireless::connectMatches(QString address, QString wantedId,
                                              std::stop_token stop) {
    const auto keepAlive = hold();
    throwIfStopped(stop);
    // adb is run here with the stop, which kills a child still running.
    try {
        const QStringList arguments{QStringLiteral("connect"), address};
        const ProcessResult result = co_await runProcess(runner().adbPath(), arguments, -1, stop);
        connectedAnswer(result);
    } catch (const CancelledException &) {
        throw;
    } catch (...) {
        co_return false;
    }
    std::optional<QString> id;
    bool stopped = false;
    try {
        const QStringList arguments{QStringLiteral("-s"), address, QStringLiteral("shell"),
                                    QStringLiteral("getprop"), QStringLiteral("ro.serialno")};
        id = hardwareIdOf(
            co_await runProcess(runner().adbPath(), arguments, runner().queryTimeoutMs(), stop));
    } catch (const CancelledException &) {
        stopped = true;
    } catch (...) {
    }
    if (id == wantedId && !stopped) co_return true;
    // Leave no stray connection to somebody else's phone, nor to one a stop left unasked.
    try {
        co_await service().phones().disconnect(address);
    } catch (...) {
    }
    if (stopped) throw CancelledException();
    co_return false;
}

}  // namespace velomere
