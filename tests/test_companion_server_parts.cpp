// Parts of velomere-companion's server driven directly: the PIN schedule with a clock of the
// test's own, the key by which clients' connections are counted, and the server's end while
// its workers are busy.
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "http_server.h"
#include "pin_gate.h"
#include "support/test_support.h"

using namespace velomere::companion;
using namespace std::chrono_literals;

namespace {

HttpRequest check(const std::string &peer, const std::string &pin) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/ping";
    request.peer = peer;
    request.headers.emplace_back("x-pin", pin);
    return request;
}

// Runs the gate in steps of 1 ms from `start` for `length`, and answers when each ticket was
// decided and how.
struct Run {
    std::map<uint64_t, std::pair<Clock::duration, HttpVerdict::Kind>> decided;
};

void runFor(PinGate &gate, Clock::time_point start, Clock::duration length, Run &run) {
    for (Clock::time_point now = start; now <= start + length; now += 1ms) {
        const std::optional<Clock::time_point> next = gate.nextRelease(now);
        if (!next || *next > now) continue;
        for (const auto &[ticket, verdict] : gate.release(now))
            run.decided[ticket] = {now - start, verdict.kind};
    }
}

}  // namespace

class TestCompanionServerParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rightAndWrongPinsAreDecidedAtTheSameTime_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("each");
        QTest::newRow("one check") << 1 << 1;
        QTest::newRow("five checks of one address") << 1 << 5;
        QTest::newRow("two checks each of 40 addresses") << 40 << 2;
    }
    void rightAndWrongPinsAreDecidedAtTheSameTime() {
        QFETCH(int, addresses);
        QFETCH(int, each);
        // The same traffic twice, once with the right PIN in one of the checks and once without:
        // every check is decided at the same moment in both runs.
        std::map<uint64_t, Clock::duration> when[2];
        for (int withRight = 0; withRight < 2; ++withRight) {
            PinGate gate("12345678", {});
            const Clock::time_point start = Clock::now();
            Run run;
            uint64_t ticket = 1;
            for (int i = 0; i < each; ++i) {
                for (int a = 0; a < addresses; ++a) {
                    const bool right = withRight && a == addresses - 1 && i == each - 1;
                    const HttpVerdict verdict =
                        gate.check(check("10.0.0." + std::to_string(a), right ? "12345678" : "1"),
                                   ticket++, start);
                    QCOMPARE(int(verdict.kind), int(HttpVerdict::Kind::Hold));
                }
            }
            runFor(gate, start, 60s, run);
            QCOMPARE(run.decided.size(), size_t(addresses * each));
            for (const auto &[id, outcome] : run.decided) {
                when[withRight][id] = outcome.first;
                QVERIFY(outcome.first >= 500ms);  // none before the paced delay
            }
        }
        QCOMPARE(when[1], when[0]);
    }

    void checksAreBoundedPerAddressAndOverall_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<double>("mostPerSecond");
        QTest::newRow("one address") << 1 << 2.0;
        QTest::newRow("250 addresses") << 250 << 10.0;
    }
    void checksAreBoundedPerAddressAndOverall() {
        QFETCH(int, addresses);
        QFETCH(double, mostPerSecond);
        PinGate gate("12345678", {});
        const Clock::time_point start = Clock::now();
        uint64_t ticket = 1;
        // Every address keeps 60 guesses waiting, more than it can have checked in the run.
        for (int i = 0; i < 60; ++i)
            for (int a = 0; a < addresses; ++a)
                gate.check(check("10.0." + std::to_string(a / 256) + "." + std::to_string(a % 256),
                                 std::to_string(i)),
                           ticket++, start);
        Run run;
        runFor(gate, start, 20s, run);
        // The bucket's first second's worth, then the bound.
        const double burst = addresses > 1 ? 10 : 0;
        QVERIFY2(run.decided.size() <= size_t(burst + mostPerSecond * 20 + 1),
                 qPrintable(QString::number(run.decided.size())));
        QVERIFY2(run.decided.size() >= size_t(mostPerSecond * 20 * 0.9),
                 qPrintable(QString::number(run.decided.size())));
        for (const auto &[id, outcome] : run.decided)
            QCOMPARE(int(outcome.second), int(HttpVerdict::Kind::Refuse));
    }

    void aProvenAddressPassesUntilItsPinIsWrong() {
        PinGate gate("12345678", {});
        const Clock::time_point start = Clock::now();
        QCOMPARE(int(gate.check(check("10.0.0.1", "12345678"), 1, start).kind),
                 int(HttpVerdict::Kind::Hold));
        Run run;
        runFor(gate, start, 1s, run);
        QCOMPARE(int(run.decided.at(1).second), int(HttpVerdict::Kind::Admit));
        const Clock::time_point later = start + 2s;
        QCOMPARE(int(gate.check(check("10.0.0.1", "12345678"), 2, later).kind),
                 int(HttpVerdict::Kind::Admit));
        // Another address has proven nothing.
        QCOMPARE(int(gate.check(check("10.0.0.2", "12345678"), 3, later).kind),
                 int(HttpVerdict::Kind::Hold));
        // A wrong PIN waits like any unproven check and ends the proof.
        QCOMPARE(int(gate.check(check("10.0.0.1", "1"), 4, later).kind),
                 int(HttpVerdict::Kind::Hold));
        QCOMPARE(int(gate.check(check("10.0.0.1", "12345678"), 5, later).kind),
                 int(HttpVerdict::Kind::Hold));
        // A proof lasts for a while only.
        PinGate brief("12345678", {.provenFor = 1min});
        brief.check(check("10.0.0.1", "12345678"), 1, start);
        brief.release(start + 1s);
        QCOMPARE(int(brief.check(check("10.0.0.1", "12345678"), 2, start + 50s).kind),
                 int(HttpVerdict::Kind::Admit));
        QCOMPARE(int(brief.check(check("10.0.0.1", "12345678"), 3, start + 50s + 61s).kind),
                 int(HttpVerdict::Kind::Hold));
    }

    // A server destroyed while a worker answers a client that stalls (it sends half a body, or
    // reads nothing of a large answer) cuts that answer and returns only once serve() and
    // every worker ended: none of them is left running over the freed server.
    void destroyingTheServerEndsItsWorkersFirst_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("reading a body")
            << QByteArray("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc");
        QTest::newRow("sending an answer") << QByteArray("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    void destroyingTheServerEndsItsWorkersFirst() {
        QFETCH(QByteArray, request);
        auto server = std::make_unique<HttpServer>();
        std::atomic<bool> handling{false};
        server->route("POST", "/up", [&](const HttpRequest &, HttpBody &body, HttpResponse &) {
            handling = true;
            char sink[64];
            while (body.read(sink, sizeof sink) > 0) {
            }
        });
        server->route("GET", "/big", [&](const HttpRequest &, HttpBody &, HttpResponse &answer) {
            handling = true;
            answer.text(200, std::string(64 * 1024 * 1024, 'x'));
        });
        const int port = server->bind("127.0.0.1", 0);
        QVERIFY(port > 0);
        std::atomic<bool> served{false};
        std::thread serving([&] {
            server->serve();
            served = true;
        });
        QTcpSocket client;
        client.setReadBufferSize(1);
        client.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(client.waitForConnected());
        client.write(request);
        QVERIFY(client.waitForBytesWritten());
        QVERIFY(velomere::test::waitUntil([&] { return handling.load(); }));
        server.reset();
        // The serving thread sets its flag once serve() returned, which may be a moment later.
        QVERIFY(velomere::test::waitUntil([&] { return served.load(); }));
        serving.join();
    }

    void clientsAreCountedByTheirWholeAddress_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("two machines of one IPv6 network") << "2001:db8:1:2::10"
                                                          << "2001:db8:1:2::11" << false;
        QTest::newRow("one IPv6 address spelt two ways") << "2001:db8:0:0::1"
                                                         << "2001:0db8::0001" << true;
        QTest::newRow("an IPv4 client reached over IPv6") << "::ffff:192.168.1.5"
                                                          << "192.168.1.5" << true;
        QTest::newRow("two IPv4 clients") << "192.168.1.5"
                                          << "192.168.1.6" << false;
    }
    void clientsAreCountedByTheirWholeAddress() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(HttpServer::addressKey(a.toStdString()) == HttpServer::addressKey(b.toStdString()),
                 same);
    }
};

VELOMERE_TEST_MAIN(TestCompanionServerParts)
#include "test_companion_server_parts.moc"
