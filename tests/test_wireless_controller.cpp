// The Wi-Fi Connect controller and page model against a real velomere-companion, and against a
// crafted server where an answer must be refused or held back.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "core/async.h"
#include "core/errors.h"
#include "core/latch.h"
#include "data/wireless/wireless_client.h"
#include "features/common/file_entry_model.h"
#include "features/wireless_client/wireless_client_page_model.h"
#include "features/wireless_client/wireless_providers.h"
#include "support/companion_process.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::RawHttpServer;
using velomere::test::waitUntil;

namespace {

// Every status text the controller showed, in order, without repeats.
struct StatusLog {
    explicit StatusLog(WirelessConnectionController &controller) {
        QObject::connect(&controller, &WirelessConnectionController::stateChanged, &controller,
                         [this, &controller] {
                             const QString text = controller.statusText();
                             if (texts.isEmpty() || texts.last() != text) texts.append(text);
                         });
    }
    QStringList texts;
};

CompanionProcess *startPhone(CompanionProcess &phone) {
    phone.put("DCIM/a.jpg", "photo");
    phone.put("Music/song.mp3", "song");
    phone.put("notes.txt", "notes");
    return phone.start() ? &phone : nullptr;
}

// A discovery that answers `devices` once `release` opens.
WirelessConnectionController::DiscoverFunction heldDiscovery(Latch *release,
                                                             QList<DiscoveredDevice> devices) {
    return [release, devices]() -> QCoro::Task<QList<DiscoveredDevice>> {
        co_await release->wait();
        co_return devices;
    };
}

WirelessConnectionController::DiscoverFunction discoveryOf(QList<DiscoveredDevice> devices) {
    return [devices]() -> QCoro::Task<QList<DiscoveredDevice>> { co_return devices; };
}

}  // namespace

class TestWirelessController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectsAndListsTheRoot() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        StatusLog log(controller);
        const QString typed = "  " + phone.address() + " ";
        await(controller.connect(typed, " 1234"));
        const WirelessState &state = controller.state();
        QVERIFY(state.connected);
        QCOMPARE(state.host, typed);
        QCOMPARE(state.pin, " 1234");
        QCOMPARE(state.path, "/storage/emulated/0");
        QVERIFY(!state.busy);
        QCOMPARE(state.entries.size(), 3);
        QCOMPARE(log.texts, (QStringList{"Connecting\u2026", "Loading /storage/emulated/0\u2026",
                                         "Connected \u00b7 3 item(s)"}));
        QVERIFY(controller.client());
        QCOMPARE(controller.client()->baseUrl(), "http://" + phone.address());
        // What the page binds to.
        QCOMPARE(controller.property("connected").toBool(), true);
        QCOMPARE(controller.property("status").toString(), "Connected \u00b7 3 item(s)");
        QCOMPARE(controller.property("hasStatus").toBool(), true);
        QCOMPARE(controller.entryModel()->count(), 3);
        QCOMPARE(controller.entryModel()->at(0).name, "DCIM");
    }

    void emptyAddressDoesNothing() {
        WirelessConnectionController controller;
        QSignalSpy changes(&controller, &WirelessConnectionController::stateChanged);
        await(controller.connect(" \t", "1234"));
        QCOMPARE(changes.count(), 0);
    }

    void failedConnect_data() {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("serverUp");
        QTest::newRow("wrong PIN") << "999" << true;
        QTest::newRow("nothing there") << "1234" << false;
    }
    void failedConnect() {
        QFETCH(QString, pin);
        QFETCH(bool, serverUp);
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        const QString address = phone.address();
        if (!serverUp) phone.stop();
        WirelessConnectionController controller;
        await(controller.connect(address, pin));
        QVERIFY(!controller.state().connected);
        QVERIFY(!controller.state().busy);
        QCOMPARE(controller.statusText(), WirelessConnectionController::kConnectFailed);
        QCOMPARE(controller.statusText(),
                 "Could not connect \u2014 check the address, PIN, and Wi-Fi.");
        QVERIFY(!controller.client());
    }

    void browsesFolders() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        controller.openRow(2);  // notes.txt: a file does nothing
        QCOMPARE(controller.path(), "/storage/emulated/0");
        controller.openRow(0);  // DCIM
        QCOMPARE(controller.path(), "/storage/emulated/0/DCIM");
        QVERIFY(waitUntil([&] { return controller.statusText() == "Connected \u00b7 1 item(s)"; }));
        QCOMPARE(controller.entryModel()->at(0).name, "a.jpg");

        const QStringList expected = {"/storage/emulated/0", "/storage/emulated", "/storage",
                                      "/storage"};
        for (const QString &path : expected) {
            controller.up();
            QCOMPARE(controller.path(), path);
            QVERIFY(waitUntil([&] { return !controller.busy(); }));
        }
        QCOMPARE(controller.state().entries.size(), 1);
        QCOMPARE(controller.state().entries[0].path, "/storage/emulated");
    }

    void upStopsAtStorage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("after");
        QTest::newRow("storage") << "/storage"
                                 << "/storage";
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("elsewhere") << "/data/media"
                                   << "/data/media";
        QTest::newRow("deep") << "/storage/emulated/0/a/b/"
                              << "/storage/emulated/0/a";
    }
    void upStopsAtStorage() {
        QFETCH(QString, path);
        QFETCH(QString, after);
        RawHttpServer server;
        server.answerWith(200, "[]");
        WirelessConnectionController controller;
        await(controller.connect(server.address(), "1234"));
        controller.open(FileEntry{path, "x", true, FileLocation::Device, -1, std::nullopt});
        QVERIFY(waitUntil([&] { return !controller.busy(); }));
        controller.up();
        QCOMPARE(controller.path(), after);
    }

    void refusedListingKeepsTheConnection() {
        RawHttpServer server;
        server.setResponder([](const velomere::test::RawRequest &request) {
            if (request.target().startsWith("/ping")) return RawHttpServer::response(200, "ok");
            return RawHttpServer::response(403, "forbidden");
        });
        WirelessConnectionController controller;
        await(controller.connect(server.address(), "1234"));
        QVERIFY(controller.connected());
        QVERIFY(!controller.busy());
        QCOMPARE(controller.statusText(), "Exception: list failed: HTTP 403");
        QVERIFY(controller.client() && !controller.client()->isClosed());
    }

    void heartbeatNoticesTheLoss() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        controller.setHeartbeatInterval(50);
        await(controller.connect(phone.address(), "1234"));
        const auto client = controller.client();
        QTest::qWait(200);  // a few ticks with the phone answering
        QVERIFY(controller.connected());
        phone.stop();
        QVERIFY(waitUntil([&] { return !controller.connected(); }));
        const WirelessState &state = controller.state();
        QCOMPARE(controller.statusText(), WirelessConnectionController::kConnectionLost);
        QCOMPARE(controller.statusText(),
                 "Connection lost \u2014 the phone server stopped. Tap Reconnect.");
        QCOMPARE(state.path, "/storage/emulated/0");
        QVERIFY(state.entries.isEmpty());
        QCOMPARE(controller.entryModel()->count(), 0);
        QCOMPARE(state.host, phone.address());
        QCOMPARE(state.pin, "1234");
        QVERIFY(!state.busy);
        QVERIFY(!controller.client());
        QVERIFY(client->isClosed());
    }

    void networkErrorWhileListingIsALoss() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        phone.stop();
        await(controller.load());
        QVERIFY(!controller.connected());
        QCOMPARE(controller.statusText(), WirelessConnectionController::kConnectionLost);
    }

    void reconnectClosesTheOldClientAfterTheNewAnswered() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        RawHttpServer second;
        second.setResponder(
            [](const velomere::test::RawRequest &request) -> std::optional<QByteArray> {
                if (request.target().startsWith("/ping")) return std::nullopt;  // held
                return RawHttpServer::response(200, "[]");
            });
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        const auto first = controller.client();

        auto reconnect = controller.connect(second.address(), "1234");
        QVERIFY(waitUntil([&] { return second.waitingCount() == 1; }));
        QVERIFY(!first->isClosed());
        QCOMPARE(controller.client(), first);
        second.release(RawHttpServer::response(200, "ok"));
        await(std::move(reconnect));
        QVERIFY(first->isClosed());
        QVERIFY(controller.client() != first);
        QVERIFY(controller.connected());
        QCOMPARE(controller.host(), second.address());
        QCOMPARE(controller.statusText(), "Connected \u00b7 0 item(s)");
    }

    void failedReconnectKeepsTheOldClientIdle() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        const auto first = controller.client();
        await(controller.connect(phone.address(), "wrong"));
        QVERIFY(!controller.connected());
        QCOMPARE(controller.client(), first);
        QVERIFY(!first->isClosed());
    }

    void downloadsIntoDownloads() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        const QString downloads = velomere::test::homeDir() + "/Downloads";
        QCOMPARE(WirelessConnectionController::downloadsDir(), downloads);

        StatusLog log(controller);
        await(controller.download(controller.state().entries[2]));  // notes.txt
        QCOMPARE(log.texts, (QStringList{"Downloading notes.txt\u2026",
                                         "Saved to " + downloads + "/notes.txt"}));
        QVERIFY(!controller.busy());
        await(controller.download(controller.state().entries[1]));  // Music
        QCOMPARE(controller.statusText(), "Saved folder Music to " + downloads);
        // The folder arrives under its own name, not spilled into Downloads.
        QVERIFY(!QFile::exists(downloads + "/song.mp3"));
        QFile song(downloads + "/Music/song.mp3");
        QVERIFY(song.open(QIODevice::ReadOnly));
        QCOMPARE(song.readAll(), "song");

        QFile::remove(phone.root() + "/notes.txt");
        await(controller.download(controller.state().entries[2]));
        QCOMPARE(controller.statusText(), "Exception: download failed: HTTP 404");
        QVERIFY(controller.connected());
        QVERIFY(!controller.busy());
    }

    void downloadsFolderFollowsHome() {
        const QByteArray home = qgetenv("HOME");
        qunsetenv("HOME");
        QCOMPARE(WirelessConnectionController::downloadsDir(), QDir::currentPath() + "/Downloads");
        qputenv("HOME", "/somewhere/else");
        QCOMPARE(WirelessConnectionController::downloadsDir(), "/somewhere/else/Downloads");
        qputenv("HOME", home);
    }

    void uploadThenLists() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        QTemporaryDir source;
        QFile file(source.filePath("new.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("fresh");
        file.close();

        StatusLog log(controller);
        await(controller.upload(file.fileName(), "new.txt"));
        QCOMPARE(log.texts,
                 (QStringList{"Uploading new.txt\u2026", "Uploaded new.txt to /storage/emulated/0",
                              "Loading /storage/emulated/0\u2026", "Connected \u00b7 4 item(s)"}));
        QVERIFY(QFileInfo::exists(phone.root() + "/new.txt"));

        await(controller.upload(source.filePath("missing.txt"), "missing.txt"));
        QVERIFY(controller.statusText().startsWith("FileSystemException: "));
        QVERIFY(controller.connected());
        QVERIFY(!controller.busy());
    }

    void disconnectResetsTheState() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        controller.openRow(0);
        const auto client = controller.client();
        controller.disconnect();
        QVERIFY(!controller.connected());
        QVERIFY(!controller.hasStatus());
        QCOMPARE(controller.path(), "/storage/emulated/0");
        QCOMPARE(controller.host(), phone.address());
        QCOMPARE(controller.pin(), "1234");
        QVERIFY(controller.state().entries.isEmpty());
        QVERIFY(!controller.client());
        QVERIFY(client->isClosed());
        // The listing that was under way ends quietly and changes nothing.
        QTest::qWait(100);
        QVERIFY(!controller.hasStatus());
        QVERIFY(!controller.busy());
    }

    void discoverReportsThroughTheState() {
        WirelessConnectionController controller;
        Latch release;
        controller.setDiscoverFunction(heldDiscovery(&release, {{"A", "10.0.0.5", 7321}}));
        auto search = controller.discover();
        QVERIFY(controller.busy());
        QCOMPARE(controller.statusText(), "Searching the Wi-Fi network\u2026");
        release.open();
        const auto devices = await(std::move(search));
        QCOMPARE(devices.size(), 1);
        QVERIFY(!controller.busy());
        QCOMPARE(controller.statusText(), "Searching the Wi-Fi network\u2026");

        controller.setDiscoverFunction([]() -> QCoro::Task<QList<DiscoveredDevice>> {
            throw NetworkException(NetworkException::Kind::Socket, "port taken");
            co_return {};
        });
        QVERIFY(await(controller.discover()).isEmpty());
        QVERIFY(!controller.busy());
        QCOMPARE(controller.statusText(),
                 "Could not search the Wi-Fi network: SocketException: port taken");
    }

    void findFillsTheAddress_data() {
        QTest::addColumn<QList<DiscoveredDevice>>("devices");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("options");
        const DiscoveredDevice a{"Pixel", "192.168.1.50", 7321};
        const DiscoveredDevice b{"192.168.1.51", "192.168.1.51", 8000};
        QTest::newRow("none") << QList<DiscoveredDevice>{} << "typed:1" << QStringList();
        QTest::newRow("one") << QList<DiscoveredDevice>{a} << "192.168.1.50:7321" << QStringList();
        QTest::newRow("two") << QList<DiscoveredDevice>{a, b} << "typed:1"
                             << QStringList{"Pixel  \u00b7  192.168.1.50:7321",
                                            "192.168.1.51  \u00b7  192.168.1.51:8000"};
    }
    void findFillsTheAddress() {
        QFETCH(QList<DiscoveredDevice>, devices);
        QFETCH(QString, address);
        QFETCH(QStringList, options);
        WirelessConnectionController controller;
        controller.setHost("typed:1");
        controller.setDiscoverFunction(discoveryOf(devices));
        WirelessClientPageModel page(&controller);
        QCOMPARE(page.addressText(), "typed:1");
        QSignalSpy found(&page, &WirelessClientPageModel::phonesFound);
        page.find();
        QVERIFY(waitUntil([&] { return !controller.busy(); }));
        QCOMPARE(page.addressText(), address);
        QCOMPARE(controller.host(), address);
        QCOMPARE(found.count(), options.isEmpty() ? 0 : 1);
        QCOMPARE(page.foundOptions(), options);
        if (options.isEmpty()) return;
        page.choosePhone(1);
        QCOMPARE(page.addressText(), "192.168.1.51:8000");
        QCOMPARE(controller.host(), "192.168.1.51:8000");
    }

    void findAfterThePageClosedChangesNothing() {
        WirelessConnectionController controller;
        controller.setHost("typed:1");
        Latch release;
        controller.setDiscoverFunction(heldDiscovery(&release, {{"P", "10.0.0.9", 1}}));
        auto *page = new WirelessClientPageModel(&controller);
        page->find();
        delete page;
        release.open();
        QVERIFY(waitUntil([&] { return !controller.busy(); }));
        QCOMPARE(controller.host(), "typed:1");
    }

    void pageFieldsStartFromTheState() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address() + " ", "1234 "));
        WirelessClientPageModel page(&controller);
        QCOMPARE(page.addressText(), phone.address() + " ");
        QCOMPARE(page.pinText(), "1234 ");
        page.setPinText("1234");
        page.connectToPhone();
        QVERIFY(waitUntil([&] { return controller.pin() == "1234" && !controller.busy(); }));
        QVERIFY(controller.connected());
    }
};

VELOMERE_TEST_MAIN(TestWirelessController)
#include "test_wireless_controller.moc"
