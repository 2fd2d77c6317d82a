// velomere-companion: serves a folder of this computer the way the Velomere phone app serves a
// phone's storage, so that the desktop app can browse it over the network. It announces itself
// with a UDP beacon every second, like the phone app.
//
//   velomere-companion --root DIR [--host ADDR] [--port PORT] [--pin PIN] [--name NAME]
//                      [--beacon-to ADDR[:PORT]] [--head-timeout-ms MS] [--wrong-pin-interval-ms
//                      MS] [--pin-checks-per-second N] [--tls]
//
// The first line printed is "serving http://HOST:PORT pin PIN" ("https://" with --tls, then
// the certificate's fingerprint and the verification code the app shows at first connection).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "companion_server.h"
#include "core/certificate_pin.h"
#include "core/platform.h"

namespace {

// Set by the signal handler and read by a timer in main. This is the type the language guarantees
// a handler can write without the rest of the program seeing a half-made change.
volatile std::sig_atomic_t stopRequested = 0;

// A handler can interrupt the program anywhere, where Qt and stdio calls are not allowed, so it
// sets the flag and leaves the real stop to the event loop.
void requestStop(int) {
    stopRequested = 1;
}

// Flushed line by line, because stdout is buffered in blocks when it goes to a pipe, and a program
// waiting for the first line would not see it.
void print(const QString &line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Hands the code back so that main can report and leave in one statement: 2 for an option that is
// missing or bad, 1 for something that failed while starting.
int fail(const QString &message, int code) {
    std::fputs(("velomere-companion: " + message + QLatin1Char('\n')).toUtf8().constData(), stderr);
    return code;
}

// "ADDR" or "ADDR:PORT" of an IPv4 address.
bool parseBeaconTarget(const QString &text, QHostAddress &address, quint16 &port) {
    port = 7322;
    QString host = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const uint value = text.mid(colon + 1).toUInt(&ok);
        // A colon with nothing after it fails the conversion and is refused too. The upper bound
        // keeps the cast below from wrapping, as 65537 would become port 1.
        if (!ok || value == 0 || value > 65535) return false;
        port = quint16(value);
        host = text.left(colon);
    }
    // setAddress reads address literals and looks up no names, so a host name is refused here.
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

}  // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velomere-companion"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a folder to the Velomere app as if it were a phone's storage."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("root"), QStringLiteral("The folder to serve."), QStringLiteral("DIR")},
        {QStringLiteral("host"), QStringLiteral("Address to listen on (default: all)."),
         QStringLiteral("ADDR"), QStringLiteral("0.0.0.0")},
        {QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
         QStringLiteral("PORT"), QStringLiteral("7321")},
        {QStringLiteral("pin"), QStringLiteral("The PIN clients must send (default: random)."),
         QStringLiteral("PIN")},
        {QStringLiteral("name"), QStringLiteral("Name in the beacon (default: host name)."),
         QStringLiteral("NAME")},
        {QStringLiteral("beacon-to"),
         QStringLiteral("Where the beacon goes (default: 255.255.255.255:7322)."),
         QStringLiteral("ADDR[:PORT]"), QStringLiteral("255.255.255.255")},
        {QStringLiteral("head-timeout-ms"),
         QStringLiteral("Time a client has to send a whole request head (default: 10000)."),
         QStringLiteral("MS"), QStringLiteral("10000")},
        {QStringLiteral("wrong-pin-interval-ms"),
         QStringLiteral("PIN checks of an address without a recent right PIN are answered one "
                        "per this time, the first after this time too (default: 500)."),
         QStringLiteral("MS"), QStringLiteral("500")},
        {QStringLiteral("pin-checks-per-second"),
         QStringLiteral("PIN checks of every address together, at most (default: 10)."),
         QStringLiteral("N"), QStringLiteral("10")},
        {QStringLiteral("tls"),
         QStringLiteral("Serve HTTPS with a certificate made once and kept in the data folder.")},
    });
    // Prints the help text or an error for an unknown option and ends the process itself in those
    // cases.
    parser.process(app);

    if (!parser.isSet(QStringLiteral("root"))) return fail(QStringLiteral("--root is required"), 2);
    const QString root = parser.value(QStringLiteral("root"));
    const QString host = parser.value(QStringLiteral("host"));
    bool portOk = false;
    const uint requestedPort = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // 0 is accepted here: the port really used is the one bind returns further down.
    if (!portOk || requestedPort > 65535) return fail(QStringLiteral("bad --port"), 2);
    velomere::companion::CompanionOptions options;
    // A failed conversion yields 0, so these flags are what tells unreadable text from a typed 0.
    bool headOk = false, intervalOk = false, rateOk = false;
    options.limits.headDeadline =
        std::chrono::milliseconds(parser.value(QStringLiteral("head-timeout-ms")).toUInt(&headOk));
    options.pinPacing.interval = std::chrono::milliseconds(
        parser.value(QStringLiteral("wrong-pin-interval-ms")).toUInt(&intervalOk));
    options.pinPacing.checksPerSecond =
        parser.value(QStringLiteral("pin-checks-per-second")).toDouble(&rateOk);
    if (!headOk || options.limits.headDeadline.count() == 0)
        return fail(QStringLiteral("bad --head-timeout-ms"), 2);
    // An interval of 0 is allowed: requests then wait for no time of their own, and only the
    // common limit on checks slows them.
    if (!intervalOk) return fail(QStringLiteral("bad --wrong-pin-interval-ms"), 2);
    if (!rateOk || !(options.pinPacing.checksPerSecond > 0))
        return fail(QStringLiteral("bad --pin-checks-per-second"), 2);
    QHostAddress beaconAddress;
    quint16 beaconPort = 0;
    if (!parseBeaconTarget(parser.value(QStringLiteral("beacon-to")), beaconAddress, beaconPort))
        return fail(QStringLiteral("bad --beacon-to"), 2);
    // Ten digits: at the bound on checks, finding one takes years (see the README).
    const QString pin =
        parser.isSet(QStringLiteral("pin"))
            ? parser.value(QStringLiteral("pin"))
            : QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(quint64(10'000'000'000)),
                                       10, 10, QLatin1Char('0'));
    const QString name = parser.isSet(QStringLiteral("name")) ? parser.value(QStringLiteral("name"))
                                                              : QSysInfo::machineHostName();

    std::error_code error;
    // The path is built from UTF-8 explicitly, since a plain narrow string would be read in the
    // local code page on Windows.
    const auto rootPath = velomere::companion::pathFromUtf8(root.toStdString());
    // With the error code overload a missing folder gives false instead of an exception.
    if (!std::filesystem::is_directory(rootPath, error))
        return fail(QStringLiteral("not a folder: ") + root, 1);

    const bool tls = parser.isSet(QStringLiteral("tls"));
    if (tls) {
        const QString folder = velomere::platform::dataFolder() + QStringLiteral("/companion-tls");
        try {
            options.tls = velomere::companion::TlsContext::loadOrCreate(
                velomere::companion::pathFromUtf8(folder.toStdString()));
        } catch (const std::exception &error) {
            // The caught exception hides the outer error code of the same name, so the text comes
            // from the TLS setup.
            return fail(QStringLiteral("cannot set up TLS: ") + QString::fromUtf8(error.what()), 1);
        }
    }
    // options.tls is set only with --tls, so it must not be dereferenced otherwise.
    const QString fingerprint =
        tls ? QString::fromStdString(options.tls->fingerprint()) : QString();

    // Declared before the server, so on a normal return it is destroyed, and its folder deleted,
    // after the server is gone.
    QTemporaryDir spool(QDir::tempPath() + QStringLiteral("/velomere-companion-XXXXXX"));
    if (!spool.isValid()) return fail(QStringLiteral("cannot create a temporary folder"), 1);
    velomere::companion::CompanionServer server(
        rootPath, pin.toStdString(), velomere::companion::pathFromUtf8(spool.path().toStdString()),
        options);
    // Binding happens before the thread starts, so a failure can still end main with a message,
    // and the real port is known for the output and the beacon.
    const int port = server.bind(host.toStdString(), int(requestedPort));
    if (port <= 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(host).arg(requestedPort), 1);
    // A std::thread cannot be joined with a time limit, so the promise is what lets the shutdown
    // below wait for a bounded time.
    std::promise<void> stopped;
    // serve() occupies this thread while main runs the Qt event loop. Both captures are references
    // to locals of main, which therefore must not be left while the thread runs.
    std::thread serving([&server, &stopped] {
        server.serve();
        stopped.set_value();
    });

    print(QStringLiteral("serving %1://%2:%3 pin %4")
              .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
              .arg(port)
              .arg(pin));
    if (tls) {
        print(QStringLiteral("certificate sha256 %1").arg(fingerprint));
        print(QStringLiteral("verification code %1").arg(velomere::verificationCode(fingerprint)));
    }
    const QHostAddress listening(host);
    // The address is null when --host is not an address literal, and that case is handled like
    // listening on every interface.
    const bool everyInterface =
        listening == QHostAddress::AnyIPv4 || listening.isNull() || listening == QHostAddress::Any;
    if (everyInterface) {
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            // Loopback addresses are skipped because another device cannot reach this computer
            // through them.
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                print(QStringLiteral("address for Velomere: %1:%2")
                          .arg(address.toString())
                          .arg(port));
        }
    }
    print(QStringLiteral("folder %1").arg(QDir(root).absolutePath()));
    print(QStringLiteral("beacon \"%1\" to %2:%3")
              .arg(name, beaconAddress.toString())
              .arg(beaconPort));

    // The phone's address is read from where the beacon comes from, so a server on one address
    // sends its beacon from that address.
    QUdpSocket beacon;
    // Port 0 lets the system pick the source port, as only the source address matters to the
    // receiver.
    if (!everyInterface) beacon.bind(listening, 0);
    // The ordered kind keeps keys as inserted, so a plain server sends
    // {"magic":"VELOMERE","name":"desk","port":7321}. Without TLS the last two keys are absent,
    // not false.
    nlohmann::ordered_json announcement;
    announcement["magic"] = "VELOMERE";
    announcement["name"] = name.toStdString();
    announcement["port"] = port;
    if (tls) {
        announcement["tls"] = true;
        announcement["fingerprint"] = fingerprint.toStdString();
    }
    // Built once, since nothing in it changes while the program runs.
    const QByteArray datagram = QByteArray::fromStdString(announcement.dump());
    auto announce = [&] { beacon.writeDatagram(datagram, beaconAddress, beaconPort); };
    QTimer beaconTimer;
    QObject::connect(&beaconTimer, &QTimer::timeout, announce);
    beaconTimer.start(1000);
    // The timer first fires after a full second, so the first beacon is sent by hand.
    announce();

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer stopWatch;
    // Runs in the event loop, where quit() may be called, so a signal takes effect within about
    // 100 ms.
    QObject::connect(&stopWatch, &QTimer::timeout, [] {
        if (stopRequested) QCoreApplication::quit();
    });
    stopWatch.start(100);

    QCoreApplication::exec();
    // Called from the main thread while serve() runs in the other one; the promise is fulfilled
    // once serve() returns.
    server.stop();
    // Connections kept open by clients hold the server's workers until they time out; a short
    // grace period lets answers under way finish, then the process ends regardless.
    if (stopped.get_future().wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        // The thread has nothing left to do but end, so this does not block for long. It is still
        // required, because destroying a joinable std::thread terminates the program.
        serving.join();
        return 0;
    }
    // _Exit runs no destructors, so the temporary folder has to be removed by hand.
    spool.remove();
    std::fflush(stdout);
    // A plain return would destroy the server and the still joinable thread while serve() is using
    // them.
    std::_Exit(0);
}
