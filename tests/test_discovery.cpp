// Discovery with real datagrams on loopback, on a port of this test run's own
// (testDiscoveryPort), so that another run on the machine is never heard. Test senders use
// addresses of their own (127.0.0.2 and up), and only records from those addresses are looked at: a
// velomere-companion of another test may be announcing itself from 127.0.0.1 meanwhile.
// Under Wine a UDP socket bound to one loopback address is bound to the whole loopback
// interface, and its datagrams leave from 127.0.0.1: there the sender's address cannot be
// chosen, so only what does not depend on it is checked.
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include "core/errors.h"
#include "data/wireless/discovery.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::testDiscoveryPort;

namespace {

// How long a search listens, in milliseconds. It has to cover the datagrams sent right after the
// search starts.
constexpr int kListenMs = 700;

// A failed check in here returns from this helper only; the calling test goes on, already marked
// as failed.
void send(const QString &from, const QByteArray &payload) {
    QUdpSocket socket;
    // Binding to the given address makes it the datagram's source, which is the address the
    // listener reports. Port 0 lets the system pick a free one.
    QVERIFY(socket.bind(QHostAddress(from), 0));
    QCOMPARE(socket.writeDatagram(payload, QHostAddress::LocalHost, testDiscoveryPort()),
             qint64(payload.size()));
}

// The address a datagram sent from `bound` is heard from.
QString heardFrom(const QString &bound) {
    return velomere::test::runsUnderWine() ? QStringLiteral("127.0.0.1") : bound;
}

QList<DiscoveredDevice> fromTestSenders(const QList<DiscoveredDevice> &devices) {
    if (velomere::test::runsUnderWine()) return devices;
    QList<DiscoveredDevice> ours;
    for (const auto &device : devices)
        if (device.address != QLatin1String("127.0.0.1")) ours.append(device);
    return ours;
}

}  // namespace

class TestDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An encrypted phone's beacon names its certificate; one that promises TLS without a
    // usable fingerprint cannot be spoken to and is dropped.
    void encryptedBeacons_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("fingerprint");
        const QString hex = QString("ab").repeated(32);
        QTest::newRow("plain") << QByteArray() << true << QString();
        QTest::newRow("tls") << (R"(,"tls":true,"fingerprint":")" + hex.toLatin1() + '"') << true
                             << hex;
        QTest::newRow("tls, colons and capitals")
            << (R"(,"tls":true,"fingerprint":")" + hex.toUpper().toLatin1().replace("B", "B:") +
                '"')
            << true << hex;
        QTest::newRow("tls without fingerprint") << QByteArray(R"(,"tls":true)") << false << "";
        QTest::newRow("tls, fingerprint too short")
            << QByteArray(R"(,"tls":true,"fingerprint":"abcd")") << false << "";
        QTest::newRow("tls, fingerprint a number")
            << QByteArray(R"(,"tls":true,"fingerprint":12)") << false << "";
        QTest::newRow("tls false")
            << (R"(,"tls":false,"fingerprint":")" + hex.toLatin1() + '"') << true << QString();
    }

    void encryptedBeacons() {
        QFETCH(QByteArray, extra);
        QFETCH(bool, heard);
        QFETCH(QString, fingerprint);
        const auto device = DiscoveryListener::parseBeacon(
            R"({"magic":"VELOMERE","port":7321)" + extra + "}", QStringLiteral("127.0.0.2"));
        QCOMPARE(device.has_value(), heard);
        if (!device) return;
        QCOMPARE(device->fingerprint, fingerprint);
        QCOMPARE(device->encrypted(), !fingerprint.isEmpty());
    }

    void beacons_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("name");  // empty: the datagram is ignored
        QTest::addColumn<int>("port");
        QTest::newRow("named") << QByteArray(R"({"magic":"VELOMERE","name":"Pixel 8","port":7321})")
                               << "Pixel 8" << 7321;
        QTest::newRow("other keys")
            << QByteArray(R"({"port":8000,"x":[1],"magic":"VELOMERE"})") << "127.0.0.2" << 8000;
        QTest::newRow("name null")
            << QByteArray(R"({"magic":"VELOMERE","name":null,"port":7321})") << "127.0.0.2" << 7321;
        QTest::newRow("utf-8 name")
            << QString(R"({"magic":"VELOMERE","name":"Téléphone","port":1})").toUtf8()
            << QString::fromUtf8("Téléphone") << 1;
        QTest::newRow("magic case") << QByteArray(R"({"magic":"velomere","port":7321})") << "" << 0;
        QTest::newRow("no magic") << QByteArray(R"({"name":"x","port":7321})") << "" << 0;
        QTest::newRow("port string")
            << QByteArray(R"({"magic":"VELOMERE","port":"7321"})") << "" << 0;
        QTest::newRow("port 7321.0")
            << QByteArray(R"({"magic":"VELOMERE","port":7321.0})") << "" << 0;
        QTest::newRow("port 7.0") << QByteArray(R"({"magic":"VELOMERE","port":7.0})") << "" << 0;
        QTest::newRow("port missing") << QByteArray(R"({"magic":"VELOMERE"})") << "" << 0;
        QTest::newRow("port out of range")
            << QByteArray(R"({"magic":"VELOMERE","port":70000})") << "" << 0;
        QTest::newRow("name number")
            << QByteArray(R"({"magic":"VELOMERE","name":5,"port":1})") << "" << 0;
        QTest::newRow("not UTF-8")
            << QByteArray("{\"magic\":\"VELOMERE\",\"name\":\"\xff\xfe\",\"port\":1}") << "" << 0;
        QTest::newRow("array") << QByteArray(R"([{"magic":"VELOMERE","port":1}])") << "" << 0;
        QTest::newRow("not JSON") << QByteArray("VELOMERE 7321") << "" << 0;
    }
    void beacons() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, name);
        QFETCH(int, port);
        auto search = DiscoveryListener::discover(testDiscoveryPort(), kListenMs);
        send("127.0.0.2", payload);
        const auto devices = fromTestSenders(await(std::move(search)));
        if (name.isEmpty()) {
            QCOMPARE(devices.size(), 0);
            return;
        }
        QCOMPARE(devices.size(), 1);
        // A phone without a name is named by its address.
        QCOMPARE(devices[0].name, name == "127.0.0.2" ? heardFrom(name) : name);
        QCOMPARE(devices[0].address, heardFrom("127.0.0.2"));
        QCOMPARE(devices[0].port, port);
        QCOMPARE(devices[0].hostPort(), heardFrom("127.0.0.2") + ":" + QString::number(port));
    }

    void phonesInTheOrderFirstHeard() {
        if (velomere::test::runsUnderWine())
            QSKIP("Under Wine every test sender is heard from 127.0.0.1, so they are one phone");
        auto search = DiscoveryListener::discover(testDiscoveryPort(), kListenMs);
        send("127.0.0.3", R"({"magic":"VELOMERE","name":"three","port":3})");
        send("127.0.0.2", R"({"magic":"VELOMERE","name":"two","port":2})");
        send("127.0.0.4", R"({"magic":"VELOMERE","port":4})");
        send("127.0.0.3", R"({"magic":"VELOMERE","name":"three again","port":33})");
        send("127.0.0.2", R"({"magic":"wrong","name":"ignored","port":22})");
        const auto devices = fromTestSenders(await(std::move(search)));
        const QList<DiscoveredDevice> expected = {{"three again", "127.0.0.3", 33},
                                                  {"two", "127.0.0.2", 2},
                                                  {"127.0.0.4", "127.0.0.4", 4}};
        QCOMPARE(devices, expected);
    }

    void hearsTheCompanion() {
        // A server on an address of its own announces itself from that address.
        auto search = DiscoveryListener::discover(testDiscoveryPort(), 2500);
        velomere::test::CompanionProcess phone(QString(), "1234",
                                               {"--host", "127.0.0.9", "--name", "Desk phone"});
        QVERIFY(phone.start());
        const auto devices = fromTestSenders(await(std::move(search)));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].name, "Desk phone");
        QCOMPARE(devices[0].port, phone.port());
        QCOMPARE(devices[0].address, heardFrom(phone.address().section(':', 0, 0)));
    }

    void failsWhenThePortIsTaken() {
        QUdpSocket blocker;
        QVERIFY(
            blocker.bind(QHostAddress::AnyIPv4, testDiscoveryPort(), QUdpSocket::DontShareAddress));
        try {
            await(DiscoveryListener::discover(testDiscoveryPort(), kListenMs));
            QFAIL("the search did not fail");
        } catch (const NetworkException &error) {
            QVERIFY(error.message().contains(QString::number(testDiscoveryPort())));
        }
    }
};

VELOMERE_TEST_MAIN(TestDiscovery)
#include "test_discovery.moc"
