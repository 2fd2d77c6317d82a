// Adb over Wi-Fi: the phone's address, connect and pair answers, switching to TCP, the
// reconnect scan over real loopback listeners (and its stop), and whether the companion app is
// installed.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "core/async.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::StandinAdb;

namespace {

// Serves as the device serial in the scripted "-s" calls. The reconnect tests use the same text as
// the hardware id that "getprop ro.serialno" has to return.
const QString kSerial = QStringLiteral("R58M123ABC");

// The exact argument list the address lookup is expected to pass to adb. The scripted answers are
// keyed by it, so a changed argument in the service has to be changed here too.
QStringList ipAddrCall() {
    return {"-s", kSerial, "shell", "ip", "-f", "inet", "addr", "show", "wlan0"};
}
// The second lookup, used when the wlan0 output yields no usable address.
QStringList ipRouteCall() {
    return {"-s", kSerial, "shell", "ip", "route"};
}

// Awaits the task and turns its AdbException into the message, so a failure can be compared like a
// value. Other exception types pass through and fail the test.
QString failureOf(QCoro::Task<QString> &&task) {
    try {
        await(std::move(task));
    } catch (const AdbException &e) {
        // message() is the bare text. text(), which the pairing and mDNS tests compare, also
        // carries the "AdbException: " prefix and the "(adb said: ...)" part.
        return e.message();
    }
    // A marker that matches no expected failure, so a task that succeeds by mistake shows up in
    // the comparison.
    return QStringLiteral("(no error)");
}

// Two phones listening on the same port of two loopback addresses.
struct LoopbackPhones {
    QTcpServer first;
    QTcpServer second;
    quint16 port = 0;
    // Lets the system pick a free port for the first address, then asks for that same port on the
    // second. The port may be taken there, so the pair is tried up to 20 times with a newly picked
    // port. A false result means there is no usable pair.
    bool listen(const QString &firstHost, const QString &secondHost) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // A QTcpServer that is already listening refuses another listen(), so the first server
            // has to let go of its port before the next attempt.
            first.close();
            if (!first.listen(QHostAddress(firstHost), 0)) continue;
            port = first.serverPort();
            if (second.listen(QHostAddress(secondHost), port)) return true;
        }
        return false;
    }
};

#ifdef Q_OS_UNIX
// A listener on 127.0.0.1 that neither accepts nor refuses: its queue is full, so the system
// drops new handshakes and a connection attempt to it hangs.
struct SilentListener {
    // -1 means that no socket was created, and the destructor then has nothing to close.
    int fd = -1;
    quint16 port = 0;
    // The client sockets that occupy the queue. They must live as long as the listener is needed:
    // destroying one would end its connection.
    std::vector<std::unique_ptr<QTcpSocket>> queued;
    // Opens the listener on a port chosen by the system and then fills its queue. After a false
    // result the descriptor may still be open; the destructor closes it.
    bool open() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        // Zero initialisation leaves sin_port at 0, which asks bind() for any free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A backlog of 0 asks for the smallest queue the system offers, so a few connections are
        // enough to fill it.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(fd, 0) != 0)
            return false;
        // Goes in as the size of the buffer and comes back as the size written. getsockname() is
        // what reveals the port that bind() picked.
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        // The port is stored in network byte order, while QTcpSocket expects host order.
        port = ntohs(address.sin_port);
        // Fill the queue; nobody ever accepts.
        for (int i = 0; i < 4; ++i) {
            queued.push_back(std::make_unique<QTcpSocket>());
            // This only starts the connection and returns; the handshakes go on during the wait
            // below.
            queued.back()->connectToHost("127.0.0.1", port);
        }
        // Runs the event loop while the connections are being made, so that the queue is full
        // before a test relies on it.
        QTest::qWait(200);
        return true;
    }
    ~SilentListener() {
        // The clients go first, while the listener they are connected to still exists.
        queued.clear();
        if (fd >= 0) ::close(fd);
    }
};
#endif

}  // namespace

// Checks the wireless part of AdbService against a scripted adb. Qt Test runs each private slot as
// a test, once for each row of the slot with the same name plus "_data". Most tests script the
// answers of a StandinAdb, create the service on StandinAdb::program(), await one coroutine and
// compare its result; many also compare the calls adb received, and their order. The reconnect
// tests follow one path: ask mDNS, try the last address, then scan its neighbours, and accept a
// phone by its serial number.
class TestAdbWireless : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deviceIp_data() {
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QString>("routes");
        QTest::addColumn<QString>("expected");  // "" for none
        // The loopback interface comes first in this output, so taking the first "inet" would give
        // 127.0.0.1.
        QTest::newRow("wlan0 address after loopback")
            << "1: lo: <LOOPBACK,UP>\n    inet 127.0.0.1/8 scope host lo\n"
               "30: wlan0: <UP>\n    inet 192.168.1.37/24 brd 192.168.1.255 scope global wlan0\n"
            << ""
            << "192.168.1.37";
        // The error text holds no address, so the routes are read. The rmnet0 line has no "src",
        // and the wlan0 line after it supplies 192.168.1.37.
        QTest::newRow("route source when wlan0 has none")
            << "Device \"wlan0\" does not exist.\n"
            << "10.0.0.0/8 dev rmnet0 proto kernel scope link\n"
               "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.37\n"
            << "192.168.1.37";
        QTest::newRow("no route names a source") << ""
                                                 << "192.168.1.0/24 dev wlan0 scope link\n"
                                                 << "";
        QTest::newRow("a source without an address") << ""
                                                     << "default src none\n"
                                                     << "";
        QTest::newRow("an address later in the line is not the source")
            << ""
            << "default src none via 10.0.0.1 dev wlan0\n"
            << "";
        // An unusable "src" on one line does not end the search; the next line is still read.
        QTest::newRow("the first route that names a source")
            << ""
            << "default src none\n192.168.1.0/24 dev wlan0 src 192.168.1.37\n"
            << "192.168.1.37";
        QTest::newRow("part of a longer number is no address")
            << "    inet 1192.168.1.37/24 scope global wlan0\n"
            << "192.168.1.0/24 dev wlan0 src 192.168.1.37.5\n"
            << "";
        // Checks the rule on both sources: "01" spoils the interface address and "010" the route
        // source.
        QTest::newRow("a part with a leading zero is no address")
            << "    inet 192.168.01.37/24 scope global wlan0\n"
            << "192.168.1.0/24 dev wlan0 src 010.0.0.1\n"
            << "";
        // 300 must reject the whole address and not be cut to 192.168.1.30. The routes then give
        // the answer.
        QTest::newRow("a part above 255 is no address")
            << "    inet 192.168.1.300/24 scope global wlan0\n"
            << "192.168.1.0/24 dev wlan0 src 192.168.1.37\n"
            << "192.168.1.37";
    }
    void deviceIp() {
        QFETCH(QString, addresses);
        QFETCH(QString, routes);
        QFETCH(QString, expected);
        StandinAdb adb;
        // The address call ends with exit code 1 in each row, even where its output is good, so
        // the lookup has to go by the text and not by the exit code.
        adb.on(ipAddrCall(), addresses, 1).on(ipRouteCall(), routes);
        AdbService service(StandinAdb::program());
        // No address is an empty optional, which value_or turns into the "" of the expected
        // column.
        QCOMPARE(await(service.wireless().deviceIp(kSerial)).value_or(QString()), expected);
    }

    // Each row fills either "answer" or "failure"; the empty one tells connect() which outcome to
    // check. Success needs both a text that reports a connection and exit code 0.
    void connect_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("failure");
        QTest::newRow("connected") << "connected to 192.168.1.9:5555\n"
                                   << "" << 0 << "connected to 192.168.1.9:5555"
                                   << "";
        // An existing connection counts as success and its text is returned unchanged.
        QTest::newRow("already connected") << "already connected to 192.168.1.9:5555"
                                           << "" << 0 << "already connected to 192.168.1.9:5555"
                                           << "";
        // adb can report a refused connection with exit code 0, so the text has to be examined as
        // well.
        QTest::newRow("failure reported with exit code 0")
            << "failed to connect to '192.168.1.9:5555': Connection refused\n"
            << "" << 0 << ""
            << "failed to connect to '192.168.1.9:5555': Connection refused";
        // The message is taken from standard error when standard output is empty, with the
        // surrounding blanks removed.
        QTest::newRow("unable, on standard error") << ""
                                                   << "  Unable to connect\n"
                                                   << 0 << ""
                                                   << "Unable to connect";
        // With no text from adb there is still a message to show, a fixed one.
        QTest::newRow("empty answer, exit 1") << ""
                                              << "" << 1 << ""
                                              << "connect failed";
        // The text alone would pass as a success, but exit code 1 makes it a failure. The message
        // then holds both outputs, with one line break between them and none at the end.
        QTest::newRow("both outputs joined") << "connected to x"
                                             << "\n* daemon started\n"
                                             << 1 << ""
                                             << "connected to x\n* daemon started";
    }
    void connect() {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        StandinAdb adb;
        // The scripted arguments show that the address reaches adb as given, port included, in one
        // argument.
        adb.on({"connect", "192.168.1.9:5555"}, out, exitCode, err);
        AdbService service(StandinAdb::program());
        if (failure.isEmpty())
            QCOMPARE(await(service.wireless().connect("192.168.1.9:5555")), answer);
        else
            QCOMPARE(failureOf(service.wireless().connect("192.168.1.9:5555")), failure);
    }

    void pair_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("failure");  // the text form; "" for a success
        // The part shared by the refusals. What adb printed is added in brackets, and the brackets
        // are left out when it printed nothing.
        const QString refused =
            "AdbException: The phone did not accept the pairing: check the "
            "code, and that the phone still shows it";
        QTest::newRow("paired") << "Successfully paired to 192.168.1.9:37123 [guid=abc]\n"
                                << 0 << "";
        QTest::newRow("wrong code")
            << "Failed: Wrong password or connection was dropped.\n"
            << 1 << refused + " (adb said: Failed: Wrong password or connection was dropped.)";
        // The success text is not enough: a failing exit code turns it into a refusal that quotes
        // that text.
        QTest::newRow("success text with a failing exit")
            << "Successfully paired to 192.168.1.9:37123" << 1
            << refused + " (adb said: Successfully paired to 192.168.1.9:37123)";
        // The reverse case: exit code 0 without the success text is a refusal too.
        QTest::newRow("empty") << "" << 0 << refused;
        // An unknown command means that adb is too old, so the message names its version. "29.0.6"
        // is read from the scripted "version" answer, where the line says "29.0.6-debian".
        QTest::newRow("an adb without pair")
            << "adb: unknown command pair\n"
            << 1
            << "AdbException: adb 29.0.6 cannot pair wirelessly: download the current platform "
               "tools in Settings (adb said: adb: unknown command pair)";
    }
    void pair() {
        QFETCH(QString, out);
        QFETCH(int, exitCode);
        QFETCH(QString, failure);
        StandinAdb adb;
        // The code is passed as a plain argument.
        adb.on({"pair", "192.168.1.9:37123", "123 456"}, out, exitCode)
            .on({"version"}, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n");
        AdbService service(StandinAdb::program());
        if (failure.isEmpty()) {
            // A success returns adb's whole line without the line break, so the guid in it is
            // still there for pairedGuid to read.
            QCOMPARE(await(service.wireless().pair("192.168.1.9:37123", "123 456")), out.trimmed());
            return;
        }
        try {
            await(service.wireless().pair("192.168.1.9:37123", "123 456"));
            // Reached when pair() returns without an exception, which would otherwise let a row
            // that expects a failure pass.
            QFAIL("paired");
        } catch (const AdbException &e) {
            QCOMPARE(e.text(), failure);
        }
    }

    void parseMdnsServices_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("services");  // "name|type|host|port|address" each
        // The heading line has no service type or address and must not become an entry.
        QTest::newRow("adb's table")
            << "List of discovered mdns services\n"
               "adb-R5CT30XYZ-pQ8sLm\t_adb-tls-connect._tcp\t192.168.1.44:41833\n"
               "studio-Ab3dE6gH\t_adb-tls-pairing._tcp\t192.168.1.44:37291\n"
            << QStringList{
                   "adb-R5CT30XYZ-pQ8sLm|_adb-tls-connect._tcp|192.168.1.44|41833|"
                   "192.168.1.44:41833",
                   "studio-Ab3dE6gH|_adb-tls-pairing._tcp|192.168.1.44|37291|"
                   "192.168.1.44:37291"};
        // The type is reduced to its plain form: "_adb._tcp.local." becomes "_adb._tcp". Without
        // that, comparing types would miss these services. The carriage return must not end up in
        // the port.
        QTest::newRow("types with a trailing dot and .local, CR LF lines")
            << "adb-A-1\t_adb-tls-connect._tcp.\t10.0.0.2:5555\r\n"
               "adb-B-2\t_adb._tcp.local.\t10.0.0.3:5555\r\n"
            << QStringList{"adb-A-1|_adb-tls-connect._tcp|10.0.0.2|5555|10.0.0.2:5555",
                           "adb-B-2|_adb._tcp|10.0.0.3|5555|10.0.0.3:5555"};
        // In a bare IPv6 address the last colon separates the port: "fe80::9:40002" is host
        // fe80::9 and port 40002. address() adds the brackets again, so both spellings give the
        // same form.
        QTest::newRow("IPv6, bracketed or bare")
            << "adb-A-1\t_adb-tls-connect._tcp\t[fe80::1c2:3ff]:40001\n"
               "adb-B-2\t_adb-tls-connect._tcp\tfe80::9:40002\n"
            << QStringList{
                   "adb-A-1|_adb-tls-connect._tcp|fe80::1c2:3ff|40001|[fe80::1c2:3ff]:40001",
                   "adb-B-2|_adb-tls-connect._tcp|fe80::9|40002|[fe80::9]:40002"};
        // Splitting at each blank would break the name apart; the words in front of the type
        // belong together as the name.
        QTest::newRow("spaces instead of tabs; a name with a space")
            << "  Pixel 7 Pro   _adb-tls-pairing._tcp   192.168.1.5:37001  \n"
            << QStringList{"Pixel 7 Pro|_adb-tls-pairing._tcp|192.168.1.5|37001|192.168.1.5:37001"};
        // Each adb-A line breaks one rule, and the expected list is empty, so accepting a single
        // one of them fails the row. A usable port lies between 1 and 65535.
        QTest::newRow("unreadable lines left out")
            << "adb-A-1\t_adb-tls-connect._tcp\t192.168.1.5\n"        // no port
               "adb-A-2\t_adb-tls-connect._tcp\t192.168.1.5:0\n"      // port 0
               "adb-A-3\t_adb-tls-connect._tcp\t192.168.1.5:70000\n"  // beyond 65535
               "adb-A-4\tadb-tls-connect\t192.168.1.5:5555\n"         // not a service type
               "adb-A-5\t_adb-tls-connect._tcp\t:5555\n"              // no host
               "adb-A-6\t_adb-tls-connect._tcp\t192.168.1.5:55x5\n"   // not a number
               "\n* daemon started successfully\n"
            << QStringList{};
    }
    void parseMdnsServices() {
        QFETCH(QString, output);
        QFETCH(QStringList, services);
        QStringList read;
        // Flattens each service to one string, so that a mismatch shows all fields at once.
        // address() is included because it is built from host and port and has to bracket IPv6.
        for (const MdnsService &s : adbparse::parseMdnsServices(output))
            read << QStringList{s.name, s.type, s.host, QString::number(s.port), s.address()}.join(
                '|');
        QCOMPARE(read, services);
    }

    void connectServiceOf_data() {
        QTest::addColumn<QString>("key");  // hardware id or the name adb pair gave
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("found");  // its address, "" for none
        // R5CT30XYZ2 is listed first on the same host, at port 40001. The id has to win over the
        // host, and it has to match as a whole, which leads to port 41833.
        QTest::newRow("by hardware id, not the first on the host") << "R5CT30XYZ"
                                                                   << "192.168.1.44"
                                                                   << "192.168.1.44:41833";
        QTest::newRow("by the name pairing gave") << "adb-R5CT30XYZ-pQ8sLm"
                                                  << ""
                                                  << "192.168.1.44:41833";
        // "R5CT30" is the beginning of both announced ids but equal to neither. With no host to
        // fall back on, the result is none.
        QTest::newRow("a hardware id that only begins the same") << "R5CT30"
                                                                 << ""
                                                                 << "";
        // An empty key leaves the host to decide, and the first connect service on it is taken,
        // here the one at port 40001.
        QTest::newRow("by host without a name") << ""
                                                << "192.168.1.44"
                                                << "192.168.1.44:40001";
        QTest::newRow("a pairing port is never a connect port") << ""
                                                                << "192.168.1.60"
                                                                << "";
        QTest::newRow("nothing of either") << "OTHER"
                                           << "10.1.1.1"
                                           << "";
    }
    void connectServiceOf() {
        QFETCH(QString, key);
        QFETCH(QString, host);
        QFETCH(QString, found);
        // The order matters to the rows: the longer id comes first on the shared host, and the
        // wanted phone appears with a connect and a pairing service under the same name.
        const MdnsServices services = adbparse::parseMdnsServices(
            "adb-R5CT30XYZ2-aaaaaa\t_adb-tls-connect._tcp\t192.168.1.44:40001\n"
            "adb-R5CT30XYZ-pQ8sLm\t_adb-tls-connect._tcp\t192.168.1.44:41833\n"
            "adb-R5CT30XYZ-pQ8sLm\t_adb-tls-pairing._tcp\t192.168.1.44:37291\n"
            "studio-x\t_adb-tls-pairing._tcp\t192.168.1.60:37001\n");
        const std::optional<MdnsService> service = adbparse::connectServiceOf(services, key, host);
        QCOMPARE(service ? service->address() : QString(), found);
    }

    // The guid is the name under which the phone later announces itself, and connectServiceOf
    // accepts it as key. An answer without the bracketed part gives none, not an empty name.
    void pairedGuid() {
        QCOMPARE(adbparse::pairedGuid("Successfully paired to 10.0.0.2:37001 [guid=adb-HW-a1b2]"),
                 QString("adb-HW-a1b2"));
        QCOMPARE(adbparse::pairedGuid("Successfully paired to 10.0.0.2:37001"), std::nullopt);
    }

    // What the page and the command line are told where adb cannot find phones by mDNS.
    void mdnsFailures_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("failure");  // "" for none
        QTest::newRow("the browser runs") << "mdns daemon version [Openscreen discovery 0.0.0]\n"
                                          << "" << 0 << "";
        // The same message as for an adb without "pair": the unknown command leads to the version
        // question, and only the quoted answer differs.
        QTest::newRow("adb 29.0.6 has no mdns")
            << ""
            << "adb: unknown command mdns\n"
            << 1
            << "AdbException: adb 29.0.6 cannot pair wirelessly: download the current platform "
               "tools in Settings (adb said: adb: unknown command mdns)";
        // Here adb knows the command but its mDNS service is not running. A newer adb would not
        // help, so the message points to pairing by address and code.
        QTest::newRow("the browser does not run")
            << ""
            << "ERROR: mdns daemon unavailable\n"
            << 1
            << "AdbException: adb cannot find phones by mDNS on this computer or network: pair "
               "with the address and code the phone shows instead (adb said: ERROR: mdns daemon "
               "unavailable)";
    }
    void mdnsFailures() {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        QFETCH(QString, failure);
        StandinAdb adb;
        // "check" and "services" fail with the same output, so both methods can be held to one
        // expected text. Where the check succeeds, the list holds just its heading, which is a
        // valid empty result.
        adb.on({"mdns", "check"}, out, exitCode, err)
            .on({"mdns", "services"}, exitCode == 0 ? "List of discovered mdns services\n" : out,
                exitCode, err)
            .on({"version"}, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n");
        AdbService service(StandinAdb::program());
        // A generic lambda because the two tasks have different result types, while failureOf
        // takes a Task<QString>. It returns "" for success, as the failure column does.
        const auto failureOfTask = [](auto &&task) {
            try {
                await(std::move(task));
            } catch (const AdbException &e) {
                return e.text();
            }
            return QString();
        };
        QCOMPARE(failureOfTask(service.wireless().checkMdns()), failure);
        QCOMPARE(failureOfTask(service.wireless().mdnsServices()), failure);
    }

    // A saved phone whose connect port changed (wireless debugging restarted) is found at the
    // port it announces, without a connection attempt to any other address.
    void reconnectByMdnsAfterAPortChange() {
        StandinAdb adb;
        adb.set("wirelessPhones", QJsonArray{QJsonObject{{"connectName", "adb-R58M123ABC-x1y2z3"},
                                                         {"connectAddress", "127.0.0.1:40002"},
                                                         {"hardwareId", "R58M123ABC"},
                                                         {"model", "Pixel_7"},
                                                         {"paired", true}}});
        AdbService service(StandinAdb::program());
        int attempts = 0;
        // Counts scan attempts and reaches nobody. The count has to stay 0, because the
        // announcement already answers the question.
        service.wireless().setTcpConnector([&](QString, quint16) -> QCoro::Task<bool> {
            ++attempts;
            co_return false;
        });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(await(service.wireless().reconnectByHardwareId("R58M123ABC", "127.0.0.1:40001")),
                 QString("127.0.0.1:40002"));
        qInfo("found by mDNS in %lld ms", qint64(clock.elapsed()));
        QCOMPARE(attempts, 0);
        const QList<QStringList> calls = adb.calls();
        QCOMPARE(calls.first(), (QStringList{"mdns", "services"}));
        // The outdated address must not be tried at all: mDNS is asked first and its answer is
        // used.
        QVERIFY(!calls.contains({"connect", "127.0.0.1:40001"}));
        // The announced name alone is not trusted; the serial number is read over the new
        // connection before the address is returned.
        QVERIFY(calls.contains({"-s", "127.0.0.1:40002", "shell", "getprop", "ro.serialno"}));
    }

    // Another phone's announcement is no answer: the reconnect asks mDNS a while, then goes on
    // to the last address.
    void reconnectByMdnsOnlyForTheSamePhone() {
        StandinAdb adb;
        // The one phone announced has a different hardware id, so it must not be connected to,
        // although it is the only one on offer.
        adb.set("wirelessPhones", QJsonArray{QJsonObject{{"connectName", "adb-OTHERPHONE-a1a1a1"},
                                                         {"connectAddress", "127.0.0.1:40003"},
                                                         {"hardwareId", "OTHERPHONE"},
                                                         {"paired", true}}});
        adb.on({"connect", "127.0.0.1:40001"}, "connected to 127.0.0.1:40001")
            .on({"-s", "127.0.0.1:40001", "shell", "getprop", "ro.serialno"}, "R58M123ABC\n");
        AdbService service(StandinAdb::program());
        // A short pause between the mDNS questions keeps the test quick, as the wanted phone does
        // not turn up in any of them.
        service.wireless().setMdnsPollMs(50);
        QCOMPARE(await(service.wireless().reconnectByHardwareId("R58M123ABC", "127.0.0.1:40001")),
                 QString("127.0.0.1:40001"));
        const QList<QStringList> calls = adb.calls();
        // At least two questions show that the search is repeated: a phone may need a moment
        // before its announcement arrives.
        QVERIFY(calls.count({"mdns", "services"}) >= 2);
        QVERIFY(!calls.contains({"connect", "127.0.0.1:40003"}));
    }

    void goWireless() {
        StandinAdb adb;
        adb.on(ipAddrCall(), "    inet 192.168.1.37/24 brd 192.168.1.255 scope global wlan0\n")
            .on({"-s", kSerial, "tcpip", "5555"}, "restarting in TCP mode port: 5555\n")
            .on({"connect", "192.168.1.37:5555"}, "connected to 192.168.1.37:5555\n");
        AdbService service(StandinAdb::program());
        // The scripted adb has no daemon to restart, so the wait between tcpip and connect can be
        // dropped.
        service.wireless().setWirelessSettleMs(0);
        QCOMPARE(await(service.wireless().goWireless(kSerial)), "192.168.1.37:5555");
        // Address lookup, tcpip, connect. A fourth call would mean that the routes were asked
        // although wlan0 had already given an address.
        QCOMPARE(adb.calls().size(), 3);
        QCOMPARE(adb.calls()[1], (QStringList{"-s", kSerial, "tcpip", "5555"}));
    }

    // The "calls" column shows where the sequence stops: a failed step must keep the later ones
    // from reaching adb.
    void goWirelessFailures_data() {
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<int>("tcpipExit");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("calls");
        // Two calls, the interface and the routes. Without an address the phone must not be
        // switched to TCP, since nothing could connect to it afterwards.
        QTest::newRow("no Wi-Fi address")
            << "" << 0 << "Could not determine device Wi-Fi IP (is Wi-Fi on?)" << 2;
        // Two calls again, but here the address lookup and tcpip. A non-zero exit code ends the
        // sequence before connect.
        QTest::newRow("tcpip refused") << "inet 10.1.2.3/24 scope global wlan0" << 1
                                       << "tcpip failed: error: device offline" << 2;
        // All three steps run, and the message of connect is passed on as it is.
        QTest::newRow("connect refused") << "inet 10.1.2.3/24 scope global wlan0" << 0
                                         << "failed to connect to '10.1.2.3:5555'" << 3;
    }
    void goWirelessFailures() {
        QFETCH(QString, addresses);
        QFETCH(int, tcpipExit);
        QFETCH(QString, failure);
        QFETCH(int, calls);
        StandinAdb adb;
        // tcpip prints its error text in each row, so the row with exit code 0 also shows that
        // this step is judged by the exit code. The blanks around the text are missing from the
        // expected message.
        adb.on(ipAddrCall(), addresses)
            .on(ipRouteCall(), "")
            .on({"-s", kSerial, "tcpip", "5555"}, "", tcpipExit, " error: device offline \n")
            .on({"connect", "10.1.2.3:5555"}, "failed to connect to '10.1.2.3:5555'");
        AdbService service(StandinAdb::program());
        service.wireless().setWirelessSettleMs(0);
        QCOMPARE(failureOf(service.wireless().goWireless(kSerial)), failure);
        QCOMPARE(adb.calls().size(), calls);
    }

    void goWirelessWaitsForThePhone() {
        // Between tcpip and connect the phone restarts its daemon; connecting too early fails.
        StandinAdb adb;
        adb.on(ipAddrCall(), "inet 10.1.2.3/24 scope global wlan0")
            .on({"-s", kSerial, "tcpip", "5555"}, "")
            .on({"connect", "10.1.2.3:5555"}, "connected");
        AdbService service(StandinAdb::program());
        service.wireless().setWirelessSettleMs(300);
        QElapsedTimer timer;
        timer.start();
        await(service.wireless().goWireless(kSerial));
        // Just a lower bound: the time adb itself takes comes on top, so an upper bound would
        // depend on the machine.
        QVERIFY(timer.elapsed() >= 300);
    }

    // The scan over a block of loopback addresses, with real listeners standing for two phones
    // on the network: the first to answer is somebody else's and is disconnected again.
    void reconnectScanFindsThePhone() {
        LoopbackPhones phones;
        // Both phones need the same port, because the scan tries one port, that of the last
        // address, on all hosts.
        QVERIFY(phones.listen("127.0.0.5", "127.0.0.9"));
        const QString port = QString::number(phones.port);
        const QString last = "127.0.0.20:" + port;
        const QString other = "127.0.0.5:" + port;
        const QString wanted = "127.0.0.9:" + port;
        StandinAdb adb;
        // The last address has to fail first; a successful connection with the right serial would
        // end the reconnect before the scan.
        adb.on({"connect", last}, "failed to connect to '" + last + "': Connection refused", 1)
            .on({"connect", other}, "connected to " + other)
            .on({"connect", wanted}, "connected to " + wanted)
            .on({"-s", other, "shell", "getprop", "ro.serialno"}, "OTHERPHONE\n")
            .on({"-s", wanted, "shell", "getprop", "ro.serialno"}, "R58M123ABC\n")
            .on({"disconnect", other}, "disconnected " + other);
        AdbService service(StandinAdb::program());
        // Real connection attempts; the wanted phone's ends only after the other one's, so
        // that the other phone is tried first.
        QStringList attempted;
        bool otherAnswered = false;
        service.wireless().setTcpConnector([&](QString host, quint16 p) -> QCoro::Task<bool> {
            // Recorded before the first suspension, so the list keeps the order in which the
            // attempts were started, not the order in which they ended.
            attempted << host;
            while (host == "127.0.0.9" && !otherAnswered) co_await delay(5);
            const bool reached = co_await AdbWireless::tcpConnect(host, p);
            if (host == "127.0.0.5") otherAnswered = true;
            co_return reached;
        });
        QCOMPARE(await(service.wireless().reconnectByHardwareId("R58M123ABC", last)), wanted);
        QCOMPARE(attempted.size(), 254);
        QCOMPARE(attempted.first(), "127.0.0.1");
        QCOMPARE(attempted.last(), "127.0.0.254");
        // Pending connections show that the attempts really reached the listeners, not just that
        // the connector was called.
        QVERIFY(phones.first.hasPendingConnections());
        QVERIFY(phones.second.hasPendingConnections());

        const QList<QStringList> calls = adb.calls();
        // mDNS is asked first; this adb cannot answer, so the scan follows.
        QCOMPARE(calls.first(), (QStringList{"mdns", "services"}));
        QCOMPARE(calls[1], (QStringList{"connect", last}));
        QVERIFY(calls.contains({"disconnect", other}));
        // The phone that was found has to stay connected, since the caller goes on to use the
        // returned address.
        QVERIFY(!calls.contains({"disconnect", wanted}));
        // The serial check that matches is the last thing adb is asked; nothing may follow once
        // the phone is found.
        QCOMPARE(calls.last(), (QStringList{"-s", wanted, "shell", "getprop", "ro.serialno"}));
    }

    // An address that neither accepts nor refuses (a listener whose queue is full drops the
    // handshake) is given up after the connect limit, not the system's two minutes.
    void aSilentAddressIsGivenUp() {
#ifdef Q_OS_UNIX
        SilentListener silent;
        QVERIFY(silent.open());
        // The third argument is the limit in milliseconds. Running into it gives false, as a
        // refusal does, and not an exception.
        QVERIFY(!await(AdbWireless::tcpConnect("127.0.0.1", silent.port, 300)));
#else
        QSKIP("needs POSIX sockets");
#endif
    }

    // A stop while the scan waits for its attempts ends it at once with CancelledException, no
    // candidate is asked, and an attempt still under way gives up with it: here one that meets
    // a silent listener and has a limit far beyond the test.
    void aStopEndsTheScanAndItsAttempts() {
#ifdef Q_OS_UNIX
        SilentListener silent;
        QVERIFY(silent.open());
        const QString last = "127.0.0.30:" + QString::number(silent.port);
        StandinAdb adb;
        // The refusal sends the reconnect on to the scan, which is the part to be stopped.
        adb.on({"connect", last}, "failed to connect to '" + last + "': Connection refused", 1);
        AdbService service(StandinAdb::program());
        // Sets the scanned block explicitly to the one that holds the silent listener at
        // 127.0.0.1.
        service.wireless().setScanPrefix(QStringLiteral("127.0.0."));
        std::stop_source stop;
        int ended = 0;
        bool silentEnded = false;
        // The connector receives just a host and a port, so the stop token reaches tcpConnect
        // through the capture. The limit is one hour, which leaves the stop as the only thing that
        // can end the silent attempt in time.
        service.wireless().setTcpConnector([&](QString host, quint16 p) -> QCoro::Task<bool> {
            // Only 127.0.0.1 listens; every other address refuses at once.
            const bool reached =
                co_await AdbWireless::tcpConnect(host, p, 3600000, stop.get_token());
            if (host == "127.0.0.1") silentEnded = true;
            // 254 attempts are started and 253 of them are refused. Stopping at the 253rd end
            // leaves exactly the silent one under way.
            if (++ended == 253) stop.request_stop();
            co_return reached;
        });
        QVERIFY_THROWS_EXCEPTION(CancelledException, await(service.wireless().reconnectByHardwareId(
                                                         "R58M123ABC", last, stop.get_token())));
        // The exception may arrive before the silent attempt has finished. Waiting here also keeps
        // the locals that the connector refers to alive until then.
        QVERIFY(test::waitUntil([&] { return silentEnded; }, 60000));
        // 253 refusals and the stopped attempt: each one ended, and none was left hanging.
        QCOMPARE(ended, 254);
        // Nothing after the last address: a stopped scan neither connects to candidates nor
        // disconnects any.
        QCOMPARE(adb.calls(), (QList<QStringList>{{"mdns", "services"}, { "connect", last }}));
#else
        QSKIP("needs POSIX sockets");
#endif
    }

    // Sets no connector, so the scan makes its attempts in the service's own way and finds the two
    // listeners by real connections.
    void reconnectWithTheDefaultConnector() {
        LoopbackPhones phones;
        QVERIFY(phones.listen("127.0.0.7", "127.0.0.8"));
        const QString port = QString::number(phones.port);
        StandinAdb adb;
        adb.onPrefix({"connect"}, "connected")
            .onPrefix({"-s", "127.0.0.7:" + port}, "SOMEONE\n")
            .onPrefix({"-s", "127.0.0.8:" + port}, "SOMEONE ELSE\n")
            .onPrefix({"disconnect"}, "disconnected");
        AdbService service(StandinAdb::program());
        // Nobody matches: none, and every phone tried is disconnected again.
        QCOMPARE(
            await(service.wireless().reconnectByHardwareId("R58M123ABC", "127.0.0.30:" + port)),
            std::nullopt);
        const QList<QStringList> calls = adb.calls();
        QVERIFY(calls.contains({"disconnect", "127.0.0.7:" + port}));
        QVERIFY(calls.contains({"disconnect", "127.0.0.8:" + port}));
        // The last address was connected too but did not prove to be the wanted phone, so it is
        // given up like the scanned ones.
        QVERIFY(calls.contains({"disconnect", "127.0.0.30:" + port}));
    }

    void reconnectAtTheLastAddress() {
        StandinAdb adb;
        adb.on({"connect", "192.168.1.20:5555"}, "connected to 192.168.1.20:5555")
            .on({"-s", "192.168.1.20:5555", "shell", "getprop", "ro.serialno"}, "R58M123ABC\n");
        AdbService service(StandinAdb::program());
        int attempts = 0;
        // Would count any scan attempt. The last address answers with the right serial, so none
        // may be started.
        service.wireless().setTcpConnector([&](QString, quint16) -> QCoro::Task<bool> {
            ++attempts;
            co_return false;
        });
        QCOMPARE(await(service.wireless().reconnectByHardwareId("R58M123ABC", "192.168.1.20:5555")),
                 QString("192.168.1.20:5555"));
        QCOMPARE(attempts, 0);
    }

    // Where the scan would go, with a connector that only records: nothing leaves the machine.
    void scanTargets_data() {
        QTest::addColumn<QString>("lastAddress");
        QTest::addColumn<QString>("firstHost");  // "" when nothing is scanned
        QTest::addColumn<int>("port");
        // Without a port the address cannot be taken apart for a scan. The 0 is a filler that is
        // not compared when no host is expected.
        QTest::newRow("no port") << "192.168.1.20"
                                 << "" << 0;
        // A name without dots has no block of neighbouring addresses to derive.
        QTest::newRow("no dot in the host") << "myphone:5555"
                                            << "" << 0;
        // A port that cannot be read does not prevent the scan; 5555 takes its place.
        QTest::newRow("unreadable port") << "192.168.1.20:abc"
                                         << "192.168.1.1" << 5555;
        // 70000 does not fit into a port number, so it is treated like an unreadable one and not
        // cut down to 16 bits.
        QTest::newRow("port out of range") << "192.168.1.20:70000"
                                           << "192.168.1.1" << 5555;
        QTest::newRow("other port") << "10.0.7.200:37000"
                                    << "10.0.7.1" << 37000;
    }
    void scanTargets() {
        QFETCH(QString, lastAddress);
        QFETCH(QString, firstHost);
        QFETCH(int, port);
        StandinAdb adb;
        AdbService service(StandinAdb::program());
        QStringList hosts;
        QSet<int> ports;
        // Refuses each host, so the scan runs through the whole block and no candidate is passed
        // on to adb.
        service.wireless().setTcpConnector([&](QString host, quint16 p) -> QCoro::Task<bool> {
            hosts << host;
            ports << p;
            co_return false;
        });
        QCOMPARE(await(service.wireless().reconnectByHardwareId("R58M123ABC", lastAddress)),
                 std::nullopt);
        if (firstHost.isEmpty()) {
            QCOMPARE(hosts, QStringList());
        } else {
            QCOMPARE(hosts.size(), 254);
            QCOMPARE(hosts.first(), firstHost);
            // Comparing the set shows that all 254 attempts used the one expected port.
            QCOMPARE(ports, QSet<int>{port});
        }
        // Only mDNS and the last address itself went to adb.
        QCOMPARE(adb.calls(), (QList<QStringList>{{"mdns", "services"}, {"connect", lastAddress}}));
    }

    void scanPrefixOverride() {
        LoopbackPhones phones;
        QVERIFY(phones.listen("127.0.0.11", "127.0.0.12"));
        const QString port = QString::number(phones.port);
        StandinAdb adb;
        adb.on({"connect", "127.0.0.12:" + port}, "connected")
            .on({"-s", "127.0.0.12:" + port, "shell", "getprop", "ro.serialno"}, "R58M123ABC");
        AdbService service(StandinAdb::program());
        // Replaces the block derived from the last address, 192.168.1., while the port is still
        // taken from that address.
        service.wireless().setScanPrefix(QStringLiteral("127.0.0."));
        QCOMPARE(
            await(service.wireless().reconnectByHardwareId("R58M123ABC", "192.168.1.20:" + port)),
            "127.0.0.12:" + port);
    }

    void isAppInstalled_data() {
        const QString id = QStringLiteral(VELOMERE_COMPANION_APP_ID);
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("expected");
        QTest::newRow("listed") << "package:" + id + "\n" << true;
        // The longer id comes first and the lines end in CR LF, so the search has to go past the
        // first line and ignore the carriage return.
        QTest::newRow("listed among others") << "package:" + id + ".beta\r\npackage:" + id + "\r\n"
                                             << true;
        // The package manager lists names that contain the given text, so a longer id can be the
        // only result. The line has to match the id as a whole.
        QTest::newRow("only a longer id") << "package:" + id + ".beta\n" << false;
        QTest::newRow("nothing") << "" << false;
    }
    void isAppInstalled() {
        QFETCH(QString, out);
        QFETCH(bool, expected);
        StandinAdb adb;
        // Exit code 1 in each row, also where the app is listed: the answer is taken from the
        // output.
        adb.on({"-s", kSerial, "shell", "pm", "list", "packages", "--user", "0",
                VELOMERE_COMPANION_APP_ID},
               out, 1);
        AdbService service(StandinAdb::program());
        QCOMPARE(await(service.phones().isAppInstalled(kSerial)), expected);
    }

    // An adb that cannot be started gives the answer "not installed" and not an exception, so a
    // caller can ask without checking for adb first.
    void isAppInstalledWithoutAdb() {
        AdbService missing("/nonexistent/adb");
        QCOMPARE(await(missing.phones().isAppInstalled(kSerial)), false);
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// below it for the test to link.
VELOMERE_TEST_MAIN(TestAdbWireless)
#include "test_adb_wireless.moc"
