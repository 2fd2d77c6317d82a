// The encrypted companion with the real velomere-companion --tls on loopback: the client pins
// the certificate, refuses another one on the same address before any request leaves, keeps
// the PIN off the wire (a relay records every byte between the two), and the Wi-Fi Connect
// controller remembers the certificate and says when a phone is not encrypted.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stop_token>
#include <vector>

#include "core/certificate_pin.h"
#include "core/errors.h"
#include "core/platform.h"
#include "data/settings/settings_service.h"
#include "data/wireless/wireless_client.h"
#include "features/wireless_client/wireless_client_page_model.h"
#include "features/wireless_client/wireless_providers.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::failureOf;

namespace {

const QString kRoot = QStringLiteral("/storage/emulated/0");

std::shared_ptr<WirelessClient> pinnedClient(const QString &address, const QString &fingerprint,
                                             const QString &pin = QStringLiteral("1234")) {
    auto client = std::make_shared<WirelessClient>(companionBaseUrl(address, true), pin);
    client->pinCertificate(fingerprint);
    return client;
}

// The same address served again with a certificate made anew: what a reinstalled phone app,
// or someone else on the network, would show.
std::unique_ptr<CompanionProcess> servedAgainWithANewCertificate(CompanionProcess &phone) {
    phone.stop();
    QDir(platform::dataFolder() + QStringLiteral("/companion-tls")).removeRecursively();
    auto again = std::make_unique<CompanionProcess>(
        phone.root(), phone.pin(),
        QStringList{QStringLiteral("--tls"), QStringLiteral("--port"),
                    QString::number(phone.port())});
    if (!again->start()) return nullptr;
    return again;
}

// Forwards every connection to the companion and records each byte that passes, both ways.
// Past `limit` bytes toward the client it can cut both connections, or keep them open and
// pass nothing more on (a phone gone silent).
class RecordingRelay : public QObject {
public:
    enum class Beyond { Cut, Hold };
    explicit RecordingRelay(quint16 target, qint64 limit = -1, Beyond beyond = Beyond::Cut)
        : m_target(target), m_limit(limit), m_beyond(beyond) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) relay(client);
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    // Everything the client sent and everything it was sent.
    QByteArray wire() const { return m_fromClient + m_toClient; }
    const QByteArray &fromClient() const { return m_fromClient; }

private:
    void relay(QTcpSocket *client) {
        auto *upstream = new QTcpSocket(client);
        auto early = std::make_shared<QByteArray>();  // sent before the upstream connected
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, early] {
            const QByteArray bytes = client->readAll();
            m_fromClient += bytes;
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(bytes);
            else
                *early += bytes;
        });
        QObject::connect(upstream, &QTcpSocket::connected, this, [upstream, early] {
            upstream->write(*early);
            early->clear();
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream] {
            QByteArray bytes = upstream->readAll();
            const bool beyond = m_limit >= 0 && m_toClient.size() + bytes.size() > m_limit;
            if (beyond) bytes.truncate(std::max<qsizetype>(0, m_limit - m_toClient.size()));
            m_toClient += bytes;
            client->write(bytes);
            if (beyond && m_beyond == Beyond::Cut) {
                upstream->abort();
                client->disconnectFromHost();
            } else if (beyond) {
                // The phone's end may close; the client's stays open and hears nothing.
                QObject::disconnect(upstream, &QTcpSocket::disconnected, client, nullptr);
            }
        });
        QObject::connect(client, &QTcpSocket::disconnected, upstream,
                         &QTcpSocket::disconnectFromHost);
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target;
    qint64 m_limit;
    Beyond m_beyond;
    QByteArray m_fromClient;
    QByteArray m_toClient;
};

std::unique_ptr<SettingsService> settingsIn(const QTemporaryDir &dir) {
    return std::make_unique<SettingsService>(
        std::make_unique<QSettings>(dir.filePath("preferences.ini"), QSettings::IniFormat));
}

}  // namespace

class TestCompanionTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fingerprintForms_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        const QString hex = QString("0f").repeated(32);
        QTest::newRow("lower case") << hex << hex;
        QTest::newRow("upper case with colons")
            << QString("0F:").repeated(31) + QStringLiteral("0F") << hex;
        QTest::newRow("spaces around") << QStringLiteral("  ") + hex + QStringLiteral(" ") << hex;
        QTest::newRow("one digit short") << hex.left(63) << QString();
        QTest::newRow("not hex") << QString("0g").repeated(32) << QString();
        QTest::newRow("SHA-1 length") << QString("0f").repeated(20) << QString();
    }

    void fingerprintForms() {
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        QCOMPARE(normalizedFingerprint(typed), normalized);
    }

    // Every operation over HTTPS, the fingerprint typed as a person copies it (capitals and
    // colons); the upload takes the raw TLS socket, the downloads the network manager.
    void pinnedCertificateCarriesEveryOperation() {
        CompanionProcess phone(QString(), QStringLiteral("1234"), {QStringLiteral("--tls")});
        QVERIFY(phone.start());
        QVERIFY(!phone.fingerprint().isEmpty());
        QCOMPARE(phone.verificationCode(), verificationCode(phone.fingerprint()));
        QString typed;
        for (int i = 0; i < 64; i += 2)
            typed +=
                (i ? QStringLiteral(":") : QString()) + phone.fingerprint().mid(i, 2).toUpper();
        const auto client = pinnedClient(phone.address(), typed);
        QVERIFY(client->isEncrypted());
        QVERIFY(await(client->ping()));

        const QByteArray content = test::randomBytes(3 * 1024 * 1024 + 17, 7);
        phone.put(QStringLiteral("DCIM/photo.jpg"), content);
        const FileEntries entries = await(client->list(kRoot + QStringLiteral("/DCIM")));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().size, content.size());
        QTemporaryDir here;
        await(client->download(kRoot + QStringLiteral("/DCIM/photo.jpg"),
                               here.filePath("photo.jpg")));
        QCOMPARE(test::readFile(here.filePath("photo.jpg")), content);
        await(client->downloadDir(kRoot + QStringLiteral("/DCIM"), here.filePath("DCIM")));
        QCOMPARE(test::readFile(here.filePath("DCIM/photo.jpg")), content);

        const QByteArray upload = test::randomBytes(5 * 1024 * 1024 + 3, 8);
        QVERIFY(test::writeFile(here.filePath("up.bin"), upload));
        await(client->upload(here.filePath("up.bin"), kRoot, QStringLiteral("up.bin")));
        QCOMPARE(test::readFile(phone.root() + QStringLiteral("/up.bin")), upload);
        QVERIFY(client->certificateRefusal().isEmpty());
    }

    // An encrypted download that ends early, whatever the reason, fails in words that say why
    // and leaves nothing at its target or beside it: the phone cut the connection mid-body, it
    // went silent past the stall limit, the user stopped the download, the client was closed.
    void encryptedDownloadThatEndsEarly_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("cut") << "cut"
                             << "the answer ended after";
        QTest::newRow("silent") << "silent"
                                << "The phone did not answer for 0.5 s";
        QTest::newRow("stopped") << "stopped"
                                 << "Cancelled";
        QTest::newRow("closed") << "closed"
                                << "the client was closed";
    }

    void encryptedDownloadThatEndsEarly() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        CompanionProcess phone(QString(), QStringLiteral("1234"), {QStringLiteral("--tls")});
        QVERIFY(phone.start());
        phone.put(QStringLiteral("video.mp4"), test::randomBytes(4 * 1024 * 1024, 3));
        // Past the handshake and well into the body.
        RecordingRelay relay(
            phone.port(), 512 * 1024,
            fault == "cut" ? RecordingRelay::Beyond::Cut : RecordingRelay::Beyond::Hold);
        const auto client = pinnedClient(relay.address(), phone.fingerprint());
        client->setStallTimeoutMs(fault == "silent" ? 500 : 60000);
        QTemporaryDir here;
        std::stop_source stop;
        qint64 seen = 0;
        auto downloading =
            client->download(kRoot + QStringLiteral("/video.mp4"), here.filePath("video.mp4"),
                             std::nullopt, stop.get_token(), [&seen](qint64 done, qint64 total) {
                                 QCOMPARE(total, 4 * 1024 * 1024);
                                 seen = done;
                             });
        if (fault == "stopped" || fault == "closed") {
            QVERIFY(test::waitUntil([&] { return seen > 0; }));
            if (fault == "stopped")
                stop.request_stop();
            else
                client->close();
        }
        const QString failure = failureOf(std::move(downloading));
        QVERIFY2(failure.contains(message), qPrintable(failure));
        QVERIFY(client->certificateRefusal().isEmpty());
        QCOMPARE(
            QDir(here.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // The phone's address now shows another certificate: each operation fails with the
    // warning, and none reached the phone (nothing it would have made exists).
    void changedCertificateIsRefusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("ping") << "ping";
        QTest::newRow("list") << "list";
        QTest::newRow("mkdir") << "mkdir";
        QTest::newRow("upload") << "upload";
        QTest::newRow("download") << "download";
    }

    void changedCertificateIsRefusedBeforeAnyRequest() {
        QFETCH(QString, operation);
        CompanionProcess phone(QString(), QStringLiteral("1234"), {QStringLiteral("--tls")});
        QVERIFY(phone.start());
        const QString pinned = phone.fingerprint();
        QVERIFY(await(pinnedClient(phone.address(), pinned)->ping()));
        phone.put(QStringLiteral("a.txt"), "a");
        const auto again = servedAgainWithANewCertificate(phone);
        QVERIFY(again);
        QVERIFY(again->fingerprint() != pinned);
        QCOMPARE(again->address(), phone.address());

        const auto client = pinnedClient(again->address(), pinned);
        QTemporaryDir here;
        QVERIFY(test::writeFile(here.filePath("up.bin"), "upload"));
        QString failure;
        if (operation == "ping") {
            QVERIFY(!await(client->ping()));
        } else if (operation == "list") {
            failure = failureOf(client->list(kRoot));
        } else if (operation == "mkdir") {
            failure = failureOf(client->mkdir(kRoot + QStringLiteral("/New")));
        } else if (operation == "upload") {
            failure =
                failureOf(client->upload(here.filePath("up.bin"), kRoot, QStringLiteral("up.bin")));
        } else {
            failure = failureOf(
                client->download(kRoot + QStringLiteral("/a.txt"), here.filePath("a.txt")));
        }
        const QString refusal = client->certificateRefusal();
        QVERIFY2(refusal.contains(QLatin1String("certificate has changed")), qPrintable(refusal));
        QVERIFY(refusal.contains(pinned));
        QVERIFY(refusal.contains(again->fingerprint()));
        if (operation != "ping") QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QVERIFY(!QFileInfo::exists(again->root() + QStringLiteral("/New")));
        QVERIFY(!QFileInfo::exists(again->root() + QStringLiteral("/up.bin")));
        QVERIFY(!QFileInfo::exists(here.filePath("a.txt")));
        // The phone itself is fine: its own certificate is accepted.
        QVERIFY(await(pinnedClient(again->address(), again->fingerprint())->ping()));
    }

    // Every byte between the client and the phone, recorded by a relay: over TLS the PIN never
    // shows, whatever the operation; over plain HTTP it does (which shows that the relay sees
    // it when it is there).
    void pinNeverTravelsInTheClear_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("encrypted") << true;
        QTest::newRow("plain") << false;
    }

    void pinNeverTravelsInTheClear() {
        QFETCH(bool, tls);
        const QString pin = QStringLiteral("7391046285");
        CompanionProcess phone(QString(), pin,
                               tls ? QStringList{QStringLiteral("--tls")} : QStringList{});
        QVERIFY(phone.start());
        phone.put(QStringLiteral("a.txt"), "the file");
        RecordingRelay relay(quint16(phone.port()));
        auto client =
            tls ? pinnedClient(relay.address(), phone.fingerprint(), pin)
                : std::make_shared<WirelessClient>(companionBaseUrl(relay.address()), pin);
        QVERIFY(await(client->ping()));
        QCOMPARE(await(client->list(kRoot)).size(), 1);
        QTemporaryDir here;
        await(client->download(kRoot + QStringLiteral("/a.txt"), here.filePath("a.txt")));
        QCOMPARE(test::readFile(here.filePath("a.txt")), QByteArray("the file"));
        QVERIFY(test::writeFile(here.filePath("up.bin"), "sent up"));
        await(client->upload(here.filePath("up.bin"), kRoot, QStringLiteral("up.bin")));
        QCOMPARE(test::readFile(phone.root() + QStringLiteral("/up.bin")), QByteArray("sent up"));

        QVERIFY(!relay.fromClient().isEmpty());
        QCOMPARE(relay.wire().contains(pin.toLatin1()), !tls);
        QCOMPARE(relay.wire().contains("x-pin"), !tls);
        QCOMPARE(relay.wire().contains("the file"), !tls);
        // A TLS handshake record opens what the client sent.
        if (tls) QCOMPARE(relay.fromClient().left(1), QByteArray("\x16"));
    }

    // A handshake counts as part of the first head: one that never ends, or trickles in, is
    // cut at the head's deadline, bytes that are no TLS at once, and meanwhile the app's own
    // client is served.
    void unfinishedHandshakesAreCut_data() {
        QTest::addColumn<QByteArray>("trickled");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("idle") << QByteArray() << QByteArray();
        // A TLS record header that announces a long ClientHello, then its body byte by byte.
        QTest::newRow("a hello one byte at a time")
            << QByteArray(400, '\1') << QByteArray::fromHex("1603010400");
        QTest::newRow("plain HTTP to the TLS port")
            << QByteArray() << QByteArray("GET /ping? HTTP/1.1\r\nx-pin: 1234\r\n\r\n");
    }

    void unfinishedHandshakesAreCut() {
        QFETCH(QByteArray, trickled);
        QFETCH(QByteArray, before);
        CompanionProcess phone(
            QString(), QStringLiteral("1234"),
            {QStringLiteral("--tls"), QStringLiteral("--head-timeout-ms"), QStringLiteral("300")});
        QVERIFY(phone.start());
        std::vector<std::unique_ptr<QTcpSocket>> others;
        for (int i = 0; i < 20; ++i) {
            others.push_back(std::make_unique<QTcpSocket>());
            others.back()->connectToHost(QHostAddress::LocalHost, quint16(phone.port()));
            QVERIFY(others.back()->waitForConnected(10000));
            others.back()->write(before);
            others.back()->waitForBytesWritten(-1);
        }
        QVERIFY(await(pinnedClient(phone.address(), phone.fingerprint())->ping()));
        // Each byte comes well within any per-read time-out; only the deadline ends this. The
        // loop is bounded far beyond that deadline.
        QTcpSocket &socket = *others.front();
        for (int i = 0; i < 400 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
            if (!trickled.isEmpty()) {
                socket.write(trickled.mid(i % trickled.size(), 1));
                socket.waitForBytesWritten(-1);
            }
            socket.waitForReadyRead(50);
        }
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        // Plain HTTP gets no answer in the clear.
        QVERIFY(!socket.readAll().contains("HTTP/1.1"));
    }

    // Found by its beacon, the phone's certificate is pinned and remembered; the phone is later
    // served with another certificate and a beacon that announces it: the remembered one wins
    // and the connection is refused with the warning, until the user types the new one in.
    void controllerRemembersTheCertificate() {
        QTemporaryDir prefs;
        const auto settings = settingsIn(prefs);
        CompanionProcess phone(QString(), QStringLiteral("1234"), {QStringLiteral("--tls")});
        QVERIFY(phone.start());
        {
            WirelessConnectionController first;
            first.setSettings(settings.get());
            first.setAnnouncedCertificate(phone.address(), phone.fingerprint());
            await(first.connect(phone.address(), phone.pin()));
            QVERIFY(first.state().connected);
            QVERIFY(first.encrypted());
            QCOMPARE(first.verificationCode(), phone.verificationCode());
            QCOMPARE(settings->companionCertificates().value(phone.address()), phone.fingerprint());
        }
        const auto again = servedAgainWithANewCertificate(phone);
        QVERIFY(again);
        WirelessConnectionController second;  // the app started anew
        second.setSettings(settings.get());
        QSignalSpy reported(&second, &WirelessConnectionController::reported);
        second.setAnnouncedCertificate(again->address(), again->fingerprint());
        await(second.connect(again->address(), again->pin()));
        QVERIFY(!second.state().connected);
        QVERIFY2(second.statusText().contains(QLatin1String("certificate has changed")),
                 qPrintable(second.statusText()));
        QVERIFY(!reported.isEmpty());
        QCOMPARE(settings->companionCertificates().value(again->address()), phone.fingerprint());

        await(second.connect(again->address(), again->pin(), again->fingerprint().toUpper()));
        QVERIFY(second.state().connected);
        QCOMPARE(second.verificationCode(), again->verificationCode());
        QCOMPARE(settings->companionCertificates().value(again->address()), again->fingerprint());
    }

    // A phone app that speaks only plain HTTP still works, and says so; nothing is
    // remembered for it.
    void plainCompanionIsNotEncrypted() {
        QTemporaryDir prefs;
        const auto settings = settingsIn(prefs);
        CompanionProcess phone;
        QVERIFY(phone.start());
        WirelessConnectionController controller;
        controller.setSettings(settings.get());
        await(controller.connect(phone.address(), phone.pin()));
        QVERIFY(controller.state().connected);
        QVERIFY(!controller.encrypted());
        QVERIFY(controller.verificationCode().isEmpty());
        QVERIFY(settings->companionCertificates().isEmpty());
    }

    // The page's fields: an encrypted phone typed by address, its fingerprint typed beside.
    void thePageConnectsWithATypedFingerprint() {
        CompanionProcess phone(QString(), QStringLiteral("1234"), {QStringLiteral("--tls")});
        QVERIFY(phone.start());
        WirelessConnectionController controller;
        WirelessClientPageModel page(&controller);
        page.setAddressText(phone.address());
        page.setPinText(phone.pin());
        page.setFingerprintText(phone.fingerprint().toUpper());
        page.connectToPhone();
        QVERIFY(
            test::waitUntil([&] { return controller.connected() && !controller.busy(); }, 60000));
        QVERIFY(controller.encrypted());
        QCOMPARE(controller.verificationCode(), phone.verificationCode());
    }

    void aMalformedTypedFingerprintIsSaidSo() {
        CompanionProcess phone(QString(), QStringLiteral("1234"), {QStringLiteral("--tls")});
        QVERIFY(phone.start());
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), phone.pin(), QStringLiteral("12:34")));
        QVERIFY(!controller.state().connected);
        QVERIFY2(controller.statusText().contains(QLatin1String("64 hex digits")),
                 qPrintable(controller.statusText()));
    }
};

VELOMERE_TEST_MAIN(TestCompanionTls)
#include "test_companion_tls.moc"
