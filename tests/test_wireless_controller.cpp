// The Wi-Fi Connect controller and page model against a real velomere-companion, and against a
// crafted server where an answer must be refused or held back.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "core/async.h"
#include "core/errors.h"
#include "core/latch.h"
#include "data/trash/trash_service.h"
#include "data/wireless/wireless_client.h"
#include "features/common/conflict_prompt.h"
#include "features/common/file_entry_model.h"
#include "features/common/job_tracker.h"
#include "features/trash/trash_controller.h"
#include "features/wireless_client/wireless_client_page_model.h"
#include "features/wireless_client/wireless_providers.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"
#include "support/zip_archive.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::RawHttpServer;
using velomere::test::waitUntil;

namespace {

// Every status text the controller showed, in order, without repeats.
struct StatusLog {
    // The lambda keeps this log's address, so the log must stay where it was built for as long as
    // the controller emits. The connection starts here, which is why a test that builds the log
    // after connecting sees none of the connect texts.
    explicit StatusLog(WirelessConnectionController &controller) {
        QObject::connect(&controller, &WirelessConnectionController::stateChanged, &controller,
                         [this, &controller] {
                             // A state change that leaves the text alone, such as busy going off,
                             // adds nothing. Only the last text is compared, so one that returns
                             // after a different one is logged again.
                             const QString text = controller.statusText();
                             if (texts.isEmpty() || texts.last() != text) texts.append(text);
                         });
    }
    QStringList texts;
};

// A file that cannot be opened reads as "<missing>" and not as empty, so a comparison against
// expected content tells a lost file from an empty one.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Fills the phone before it starts. The three items are listed as DCIM, Music and notes.txt, so
// tests reach them as entries 0, 1 and 2 and expect "3 item(s)". The pointer serves QVERIFY as a
// plain yes or no.
CompanionProcess *startPhone(CompanionProcess &phone) {
    phone.put("DCIM/a.jpg", "photo");
    phone.put("Music/song.mp3", "song");
    phone.put("notes.txt", "notes");
    return phone.start() ? &phone : nullptr;
}

// A discovery that answers `devices` once `release` opens.
WirelessConnectionController::DiscoverFunction heldDiscovery(Latch *release,
                                                             QList<DiscoveredDevice> devices) {
    // The coroutine reads both captures through the closure, so the function handed to the
    // controller must not be replaced before the answer is out. The latch is held by pointer and
    // has to outlive the search.
    return [release, devices]() -> QCoro::Task<QList<DiscoveredDevice>> {
        co_await release->wait();
        co_return devices;
    };
}

// The phone's shared storage as a stand-in whose listing holds one entry with a name the phone
// chose; downloads answer "evil" and folders an archive with one entry climbing out.
RawHttpServer::Responder phoneListing(const QString &name, bool isDir) {
    // The name is copied into the responder and put into the listing unchecked, so whatever the
    // test row holds reaches the controller exactly as a phone could send it.
    return [name, isDir](const velomere::test::RawRequest &request) {
        const QByteArray target = request.target();
        if (target.startsWith("/list")) {
            // The name goes into both fields: "../../x" gives the path
            // "/storage/emulated/0/../../x" and the name "../../x". A file's size of 4 matches the
            // four bytes of "evil" sent for it; a folder has a null size.
            QJsonObject entry{{"path", "/storage/emulated/0/" + name},
                              {"name", name},
                              {"isDir", isDir},
                              {"size", isDir ? QJsonValue() : QJsonValue(4)},
                              {"modified", QJsonValue()}};
            return RawHttpServer::response(200, QJsonDocument(QJsonArray{entry}).toJson());
        }
        if (target.startsWith("/download")) return RawHttpServer::response(200, "evil");
        // One bad entry and one good one, so that a test can show both that the first is refused
        // and that the second still arrives.
        if (target.startsWith("/zip"))
            return RawHttpServer::response(
                200,
                velomere::test::zipArchive({{"../escaped.txt", "evil"}, {"inside.txt", "fine"}}));
        // Requests of other kinds succeed, /ping among them, so connecting works and the name is
        // first put to the test by the download.
        return RawHttpServer::response(200, "ok");
    };
}

// Every item below `dir`, as relative paths.
QStringList treeOf(const QString &dir) {
    // Hidden and system items count too, so a leftover part file or a dangling link cannot go
    // unnoticed. The walk has no promised order, hence the sort: two trees can then be compared as
    // plain lists. A folder that does not exist gives an empty list.
    QStringList items;
    QDirIterator walk(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) items.append(QDir(dir).relativeFilePath(walk.next()));
    items.sort();
    return items;
}

// A conflict prompt that gives `choice` ("skip", "keep both", "replace"; "none" for no prompt at
// all) and records the names it was asked about.
ConflictResolver answering(const QString &choice, QStringList *asked) {
    // An empty function stands for a controller that nobody gave a prompt.
    if (choice == "none") return {};
    // Any text other than "skip" and "keep both" ends up as Replace, so the spelling in the data
    // rows matters.
    const ConflictChoice answer = choice == "skip"        ? ConflictChoice::Skip
                                  : choice == "keep both" ? ConflictChoice::KeepBoth
                                                          : ConflictChoice::Replace;
    // The name is noted before the answer goes out, so `asked` counts questions whatever the
    // choice was. The list is held by pointer and must live as long as the resolver may be called.
    return [answer, asked](ConflictQuestion question) -> QCoro::Task<ConflictAnswer> {
        asked->append(question.name);
        co_return ConflictAnswer{answer, false};
    };
}

// Answers without ever suspending, for tests that care about the result of a search and not about
// the time while it runs.
WirelessConnectionController::DiscoverFunction discoveryOf(QList<DiscoveredDevice> devices) {
    return [devices]() -> QCoro::Task<QList<DiscoveredDevice>> { co_return devices; };
}

}  // namespace

// Each test builds its own phone or server first and the controller after it, so the controller is
// destroyed while its peer still exists. await() takes a controller task to its end before the
// next check; calls that start work without handing back a task, such as openRow(), up() and
// open(), need waitUntil() on the state instead.
class TestWirelessController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test starts with an empty Downloads folder.
    void init() { QDir(WirelessConnectionController::downloadsDir()).removeRecursively(); }

    void connectsAndListsTheRoot() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        StatusLog log(controller);
        // Blanks around the address and before the PIN must not stop the connection. The state
        // keeps both texts as typed, which is what the page shows again, while the client's base
        // URL is built from the trimmed address.
        const QString typed = "  " + phone.address() + " ";
        await(controller.connect(typed, " 1234"));
        const WirelessState &state = controller.state();
        QVERIFY(state.connected);
        QCOMPARE(state.host, typed);
        QCOMPARE(state.pin, " 1234");
        QCOMPARE(state.path, "/storage/emulated/0");
        QVERIFY(!state.busy);
        QCOMPARE(state.entries.size(), 3);
        // Connecting runs straight on into the first listing, so one connect() call gives all
        // three texts. The 3 is the number of items startPhone() laid out.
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
        // A space and a tab trim down to nothing, so connect() returns before it touches the
        // state: not even a busy flag flickers, which the signal count of 0 shows.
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
        // Read while the phone is still up. In the second row it is stopped afterwards, which
        // leaves an address where nothing listens any more.
        const QString address = phone.address();
        if (!serverUp) phone.stop();
        WirelessConnectionController controller;
        await(controller.connect(address, pin));
        QVERIFY(!controller.state().connected);
        QVERIFY(!controller.state().busy);
        // A refused PIN and an unreachable phone end in the same text. It is compared with the
        // constant and then with the literal words, so that changing the constant's wording shows
        // up here too.
        QCOMPARE(controller.statusText(), WirelessConnectionController::kConnectFailed);
        QCOMPARE(controller.statusText(),
                 "Could not connect \u2014 check the address, PIN, and Wi-Fi.");
        // With no earlier connection there is no client to fall back on.
        // failedReconnectKeepsTheOldClientIdle covers the case where there is one.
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
        // The path moves at once, before the new listing has arrived, so it can be checked without
        // waiting. The rows can only be checked after the wait on the status below.
        QCOMPARE(controller.path(), "/storage/emulated/0/DCIM");
        QVERIFY(waitUntil([&] { return controller.statusText() == "Connected \u00b7 1 item(s)"; }));
        QCOMPARE(controller.entryModel()->at(0).name, "a.jpg");

        // Four steps up from /storage/emulated/0/DCIM: three go up a level each, and the fourth
        // stays at /storage, the highest folder that up() reaches.
        const QStringList expected = {"/storage/emulated/0", "/storage/emulated", "/storage",
                                      "/storage"};
        for (const QString &path : expected) {
            controller.up();
            QCOMPARE(controller.path(), path);
            // Each listing is left to finish before the next step, so the steps do not overlap and
            // the last listing is the one for /storage.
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
        // A slash at the end does not count as a level: up() from ".../a/b/" gives ".../a" and not
        // ".../a/b". The rows above it stay put, being /storage itself or outside it.
        QTest::newRow("deep") << "/storage/emulated/0/a/b/"
                              << "/storage/emulated/0/a";
    }
    void upStopsAtStorage() {
        QFETCH(QString, path);
        QFETCH(QString, after);
        RawHttpServer server;
        // Every request gets the same answer, an empty list, so the controller can be taken to any
        // path, including ones no real phone would list.
        server.answerWith(200, "[]");
        WirelessConnectionController controller;
        await(controller.connect(server.address(), "1234"));
        // Built by hand because no listing here would offer such a path. The `true` marks it as a
        // folder, as opening a file leaves the path alone.
        controller.open(FileEntry{path, "x", true, FileLocation::Device, -1, std::nullopt});
        QVERIFY(waitUntil([&] { return !controller.busy(); }));
        controller.up();
        QCOMPARE(controller.path(), after);
    }

    void refusedListingKeepsTheConnection() {
        RawHttpServer server;
        // The ping succeeds and the listing does not. The order matters to the controller: it is
        // connected by the time the 403 arrives.
        server.setResponder([](const velomere::test::RawRequest &request) {
            if (request.target().startsWith("/ping")) return RawHttpServer::response(200, "ok");
            return RawHttpServer::response(403, "forbidden");
        });
        WirelessConnectionController controller;
        await(controller.connect(server.address(), "1234"));
        QVERIFY(controller.connected());
        QVERIFY(!controller.busy());
        // An HTTP error is still an answer, so the phone is there: the error goes into the status
        // and the client stays open. Only a failure to reach the phone counts as a loss, as in
        // networkErrorWhileListingIsALoss.
        QCOMPARE(controller.statusText(), "Exception: list failed: HTTP 403");
        QVERIFY(controller.client() && !controller.client()->isClosed());
    }

    void heartbeatNoticesTheLoss() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        // Set before connecting, and short enough that the 200 ms wait below covers about four
        // ticks (200 / 50). That wait shows that a heartbeat the phone answers leaves the
        // connection alone.
        controller.setHeartbeatInterval(50);
        await(controller.connect(phone.address(), "1234"));
        // A reference of the test's own, so that it can still ask whether the client was closed
        // after the controller has let go of it.
        const auto client = controller.client();
        QTest::qWait(200);  // a few ticks with the phone answering
        QVERIFY(controller.connected());
        phone.stop();
        QVERIFY(waitUntil([&] { return !controller.connected(); }));
        const WirelessState &state = controller.state();
        QCOMPARE(controller.statusText(), WirelessConnectionController::kConnectionLost);
        QCOMPARE(controller.statusText(),
                 "Connection lost \u2014 the phone server stopped. Tap Reconnect.");
        // What a loss clears and what it keeps: the entries and the client go, while the address
        // and the PIN stay, so a reconnect needs nothing typed again.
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
        // Here the loss is met by a listing the test asks for, with the heartbeat left at its
        // usual interval. The outcome is the same as when a heartbeat finds it.
        await(controller.load());
        QVERIFY(!controller.connected());
        QCOMPARE(controller.statusText(), WirelessConnectionController::kConnectionLost);
    }

    void reconnectClosesTheOldClientAfterTheNewAnswered() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        RawHttpServer second;
        // An empty optional leaves the request unanswered; waitingCount() then counts it and
        // release() answers it. Listings are answered at once, so the ping is the only thing that
        // holds the reconnect back.
        second.setResponder(
            [](const velomere::test::RawRequest &request) -> std::optional<QByteArray> {
                if (request.target().startsWith("/ping")) return std::nullopt;  // held
                return RawHttpServer::response(200, "[]");
            });
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        const auto first = controller.client();

        // The task is kept and not awaited yet, since it cannot end before the ping is released.
        // In between, the test can look at a reconnect that is half done.
        auto reconnect = controller.connect(second.address(), "1234");
        QVERIFY(waitUntil([&] { return second.waitingCount() == 1; }));
        // Until the new phone has answered, the controller still holds the old client, open and
        // unchanged. Closing it earlier would lose a working connection to an address that may
        // turn out wrong.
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
        // The phone is the same and still up, only the PIN is refused. The controller then counts
        // as not connected, yet keeps the earlier client and leaves it open.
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
        const QString downloads = velomere::test::hostPath(velomere::test::homeDir(), "Downloads");
        QCOMPARE(WirelessConnectionController::downloadsDir(), downloads);

        StatusLog log(controller);
        await(controller.download(controller.state().entries[2]));  // notes.txt
        // Just two texts: a download does not list the folder again, so "Saved to" stays as the
        // last word.
        QCOMPARE(log.texts,
                 (QStringList{"Downloading notes.txt\u2026",
                              "Saved to " + velomere::test::hostPath(downloads, "notes.txt")}));
        QVERIFY(!controller.busy());
        await(controller.download(controller.state().entries[1]));  // Music
        QCOMPARE(controller.statusText(), "Saved folder Music to " + downloads);
        // The folder arrives under its own name, not spilled into Downloads.
        QVERIFY(!QFile::exists(downloads + "/song.mp3"));
        QFile song(downloads + "/Music/song.mp3");
        QVERIFY(song.open(QIODevice::ReadOnly));
        QCOMPARE(song.readAll(), "song");

        // The listing is not refreshed, so the controller still offers a file that the phone no
        // longer has and gets a 404 for it.
        QFile::remove(phone.root() + "/notes.txt");
        // The copy from the first download has to go too. No conflict resolver is set, so a taken
        // name would end as "Skipped" and the phone's 404 would not be what the status shows.
        QFile::remove(downloads + "/notes.txt");
        await(controller.download(controller.state().entries[2]));
        QCOMPARE(controller.statusText(), "Exception: download failed: HTTP 404");
        QVERIFY(controller.connected());
        QVERIFY(!controller.busy());
    }

    // Ticked rows download one after the other; the ticks go with the download, and a new
    // listing starts with none.
    void downloadsTheTickedRows() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        FileEntryModel *rows = controller.entryModel();
        controller.toggleRow(1);  // Music
        controller.toggleRow(2);  // notes.txt
        // Row 0 is ticked and unticked, so two of the three rows remain. DCIM must then be missing
        // from Downloads at the end, which shows that the download goes by the ticks left and not
        // by every row ever touched.
        controller.toggleRow(0);
        controller.toggleRow(0);  // ticked and unticked again
        QCOMPARE(controller.selectedCount(), 2);
        QVERIFY(rows->data(rows->index(2), FileEntryModel::SelectedRole).toBool());
        QVERIFY(!rows->data(rows->index(0), FileEntryModel::SelectedRole).toBool());
        await(controller.downloadSelection());
        QCOMPARE(controller.selectedCount(), 0);
        const QString downloads = WirelessConnectionController::downloadsDir();
        QVERIFY(QFile::exists(downloads + "/notes.txt"));
        QVERIFY(QFile::exists(downloads + "/Music/song.mp3"));
        QVERIFY(!QFile::exists(downloads + "/" + controller.state().entries[0].name));

        // Ticked once more and followed by a plain load(), to show that a new listing clears the
        // ticks with no download involved.
        controller.toggleRow(2);
        QCOMPARE(controller.selectedCount(), 1);
        await(controller.load());
        QCOMPARE(controller.selectedCount(), 0);
    }

    // The system's own Downloads folder, as the user set it, not one made up from HOME.
    void downloadsFolderIsTheSystemOne() {
#ifdef Q_OS_WIN
        QSKIP(
            "The folder list read here is the XDG one; Windows names Downloads as a known "
            "folder, which a test run with a profile of its own leaves alone");
#endif
        QTemporaryDir config;
        QFile dirs(config.filePath("user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // $HOME is written out as in a real list and resolved by Qt on reading, so the folder
        // expected in the end is "Fetched" inside the test's home.
        dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
        dirs.close();
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // QStandardPaths' test mode skips the user's folder list, which is what is under test
        // here (the folders it names lie in the isolated home all the same).
        QStandardPaths::setTestModeEnabled(false);
        const QString dir = WirelessConnectionController::downloadsDir();
        QStandardPaths::setTestModeEnabled(true);
        // qgetenv() gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. Telling them apart puts the environment back exactly as it was.
        if (saved.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", saved);
        // Checked only now because a failing QCOMPARE leaves the function at once. With the check
        // any earlier, a failure would leave test mode off and the changed variable in place for
        // the tests that follow.
        QCOMPARE(dir, velomere::test::homeDir() + "/Fetched");
    }

    // Names the phone lists never become paths outside Downloads; the status says why.
    void hostileNamesStayInDownloads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("status");
        const QString refused = "FileSystemException: Refused the name \"%1\"";
        // Five names, each as a file and as a folder, make ten rows. "C:x" and "a\b" lead
        // elsewhere only where drives and backslashes mean something, but they are expected to be
        // refused on every system.
        for (const QString name : {"..", "../../x", "/etc/x", "C:x", "a\\b"}) {
            QTest::addRow("file %s", qPrintable(name)) << name << false << refused.arg(name);
            QTest::addRow("folder %s", qPrintable(name)) << name << true << refused.arg(name);
        }
        QTest::newRow("archive entry climbing out")
            << "Safe" << true
            << "Exception: folder download: 1 archive entry not written: \"../escaped.txt\" (its "
               "name leads outside the folder)";
    }
    void hostileNamesStayInDownloads() {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(QString, status);
        RawHttpServer phone;
        phone.setResponder(phoneListing(name, isDir));
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        QCOMPARE(controller.state().entries.size(), 1);
        const QString home = velomere::test::homeDir();
        const QString downloads = WirelessConnectionController::downloadsDir();
        // Taken after connecting and before the download, so that any difference found later comes
        // from the download alone.
        QStringList before = treeOf(home);
        await(controller.download(controller.state().entries[0]));
        QVERIFY2(controller.statusText().startsWith(status), qPrintable(controller.statusText()));
        QVERIFY(controller.connected());
        QVERIFY(!controller.busy());
        // Nothing new in the home folder outside Downloads, nor where the name points.
        QStringList after = treeOf(home);
        // What lies inside Downloads is left out here and compared on its own at the end. The
        // folder itself is expected to exist afterwards even for a refused name, so it is added to
        // the earlier list, where it may already be: hence the removal of duplicates and the new
        // sort.
        after.removeIf([](const QString &item) { return item.startsWith("Downloads/"); });
        before.append("Downloads");
        before.removeDuplicates();
        before.sort();
        QCOMPARE(after, before);
        // cleanPath() folds the ".." away, so this looks for escaped.txt right in the home folder.
        // An entry that climbed just one level out of Safe would land in Downloads and be caught
        // by the last comparison.
        QVERIFY(!QFileInfo::exists(QDir::cleanPath(downloads + "/../escaped.txt")));
        QVERIFY(!QFileInfo::exists("/etc/x"));
        // A refused archive entry does not undo the rest: inside.txt is there although the status
        // reports an exception. Refused names leave Downloads empty.
        const QStringList written =
            isDir && name == "Safe" ? QStringList{"Safe", "Safe/inside.txt"} : QStringList{};
        QCOMPARE(treeOf(downloads), written);
    }

    // A download meeting a name that is taken in Downloads: asked, and never replaced unasked.
    void downloadConflicts_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("trashWorks");
        QTest::addColumn<QStringList>("files");  // name=content in Downloads afterwards
        QTest::addColumn<QString>("status");     // with %1 for the Downloads folder
        // The %1 stays in the text until the test itself fills in the folder. Rows without it,
        // such as the trash failure, are compared as they stand.
        const QString skipped = "Skipped notes.txt \u2014 %1 already holds an item of that name";
        QTest::newRow("no prompt: skipped")
            << "none" << true << QStringList{"notes.txt=old"} << skipped;
        QTest::newRow("skip") << "skip" << true << QStringList{"notes.txt=old"} << skipped;
        // Expected files are in the order entryList() gives them, by name: the space in "notes
        // (2).txt" sorts before the dot in "notes.txt".
        QTest::newRow("keep both")
            << "keep both" << true << QStringList{"notes (2).txt=notes", "notes.txt=old"}
            << "Saved to %1/notes (2).txt";
        QTest::newRow("replace") << "replace" << true << QStringList{"notes.txt=notes"}
                                 << "Saved to %1/notes.txt";
        // If the old file cannot be put away, Replace must stop there: the status names the reason
        // and Downloads still holds "old".
        QTest::newRow("replace, trash fails")
            << "replace" << false << QStringList{"notes.txt=old"}
            << "Exception: Could not put the existing notes.txt into the trash, so nothing was "
               "replaced";
    }
    void downloadConflicts() {
        QFETCH(QString, choice);
        QFETCH(bool, trashWorks);
        QFETCH(QStringList, files);
        QFETCH(QString, status);
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        QStringList asked;
        QList<FileEntry> trashed;
        QTemporaryDir trash;
        const QString trashDir = trash.path();
        controller.setConflictResolver(answering(choice, &asked));
        // The entry is noted first, so a failing trash counts as asked too. With trashWorks false
        // the && stops before any file is touched; otherwise the old file moves away and frees its
        // name for the download.
        controller.setTrashExisting([&](FileEntry entry) -> QCoro::Task<bool> {
            trashed.append(entry);
            co_return trashWorks &&QDir().mkpath(trashDir) &&
                QDir().rename(entry.path, trashDir + "/" + entry.name);
        });
        await(controller.connect(phone.address(), "1234"));
        const QString downloads = WirelessConnectionController::downloadsDir();
        // init() removed the whole folder, so it has to be made again before the file that takes
        // the name can be written.
        QVERIFY(QDir().mkpath(downloads));
        QFile old(downloads + "/notes.txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        await(controller.download(controller.state().entries[2]));  // notes.txt
        // The status names the file as the system writes its paths.
        QCOMPARE(controller.statusText(),
                 QDir::toNativeSeparators(status.contains("%1") ? status.arg(downloads) : status));
        QCOMPARE(asked, choice == "none" ? QStringList() : QStringList{"notes.txt"});
        QStringList actual;
        for (const QString &name : QDir(downloads).entryList(QDir::Files | QDir::Hidden))
            actual << name + "=" + QString::fromUtf8(readAll(downloads + "/" + name));
        QCOMPARE(actual, files);
        // Only Replace may reach the trash, and it does so once whether the trash works or not.
        // Skipping and keeping both must leave it alone.
        QCOMPARE(trashed.size(), choice == "replace" ? 1 : 0);
        if (!trashed.isEmpty()) {
            QCOMPARE(trashed[0].path, velomere::test::hostPath(downloads, "notes.txt"));
            QCOMPARE(trashed[0].location, FileLocation::Computer);
        }
        if (choice == "replace" && trashWorks) QCOMPARE(readAll(trashDir + "/notes.txt"), "old");
        QVERIFY(!controller.busy());
    }

    // In the app, a taken name is asked about in the window's conflict prompt, and the file
    // that Replace pushes aside waits in the computer's trash.
    void theAppAsksAndTrashesWhatADownloadReplaces() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        test::AppWorld world;
        WirelessConnectionController *controller = world->wirelessConnection();
        await(controller->connect(phone.address(), "1234"));
        const QString downloads = WirelessConnectionController::downloadsDir();
        QVERIFY(QDir().mkpath(downloads));
        QFile old(downloads + "/notes.txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        ConflictPrompt *prompt = world->conflictPrompt();
        QStringList asked;
        // Connected before the download starts, as download() waits for an answer that nobody else
        // here would give. The answer is sent from inside the signal, so the check for asking()
        // keeps a later `changed` from answering a question that is no longer open.
        QObject::connect(prompt, &ConflictPrompt::changed, prompt, [&] {
            if (!prompt->asking()) return;
            asked << prompt->name();
            prompt->answer(int(ConflictChoice::Replace), false);
        });

        await(controller->download(controller->state().entries[2]));  // notes.txt
        QCOMPARE(asked, QStringList{"notes.txt"});
        QCOMPARE(readAll(downloads + "/notes.txt"), "notes");
        // Exactly one item is in the app's trash, and it knows both where the file came from and
        // where it lies now. Reading it there proves that the old content was moved and not just
        // dropped.
        const QList<TrashItem> items = world->trash()->state();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].originalPath, velomere::test::hostPath(downloads, "notes.txt"));
        QCOMPARE(readAll(items[0].trashedPath), "old");
    }

    // A folder taken in Downloads gets a "(2)" name of its own, its contents inside it.
    void downloadFolderKeepsBoth() {
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        QStringList asked;
        controller.setConflictResolver(answering("keep both", &asked));
        await(controller.connect(phone.address(), "1234"));
        const QString downloads = WirelessConnectionController::downloadsDir();
        // An empty folder is enough for a conflict, since the name alone decides it. In the tree
        // below it is still empty: nothing was merged into it, and the song went into "Music (2)".
        QVERIFY(QDir().mkpath(downloads + "/Music"));
        await(controller.download(controller.state().entries[1]));  // Music
        QCOMPARE(controller.statusText(), "Saved folder Music (2) to " + downloads);
        QCOMPARE(treeOf(downloads), (QStringList{"Music", "Music (2)", "Music (2)/song.mp3"}));
    }

    // A downloaded file keeps the time the phone lists for it.
    void downloadKeepsTheListedTime() {
        CompanionProcess phone;
        // The 210 ms are there on purpose: a listing or a download that rounded to whole seconds
        // would fail both comparisons below.
        const QDateTime written(QDate(2018, 7, 6), QTime(5, 4, 3, 210));
        {
            // Opened as ReadWrite because WriteOnly would cut the file to nothing. The inner block
            // closes it before the phone starts, so the time is settled by then.
            QFile notes(phone.put("notes.txt", "notes"));
            QVERIFY(notes.open(QIODevice::ReadWrite));
            QVERIFY(notes.setFileTime(written, QFileDevice::FileModificationTime));
        }
        QVERIFY(phone.start());
        WirelessConnectionController controller;
        await(controller.connect(phone.address(), "1234"));
        QCOMPARE(controller.state().entries[0].modified, written);
        await(controller.download(controller.state().entries[0]));
        QCOMPARE(
            QFileInfo(WirelessConnectionController::downloadsDir() + "/notes.txt").lastModified(),
            written);
    }

    // An upload meeting a name the listing shows: asked, and never replaced unasked.
    void uploadConflicts_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("trashWorks");
        QTest::addColumn<QStringList>("files");  // name=content on the phone afterwards
        QTest::addColumn<QString>("status");
        const QString skipped =
            "Skipped notes.txt \u2014 /storage/emulated/0 already holds an item of that name";
        // A finished upload lists the folder again, so a good outcome ends in the item count and
        // not in "Uploaded". A skipped or failed one keeps its own text.
        const QString listed = "Connected \u00b7 %1 item(s)";
        QTest::newRow("no prompt: skipped")
            << "none" << true << QStringList{"notes.txt=notes"} << skipped;
        QTest::newRow("skip") << "skip" << true << QStringList{"notes.txt=notes"} << skipped;
        // Four items: the three from startPhone() and "notes (2).txt".
        QTest::newRow("keep both")
            << "keep both" << true << QStringList{"notes (2).txt=fresh", "notes.txt=notes"}
            << listed.arg(4);
        // Also four, for another reason: the trash used here renames the old file to trashed.txt
        // in the same folder, where the listing counts it, and the upload takes the name that
        // became free.
        QTest::newRow("replace") << "replace" << true
                                 << QStringList{"notes.txt=fresh", "trashed.txt=notes"}
                                 << listed.arg(4);
        QTest::newRow("replace, trash fails")
            << "replace" << false << QStringList{"notes.txt=notes"}
            << "Exception: Could not put the existing notes.txt into the trash, so nothing was "
               "replaced";
    }
    void uploadConflicts() {
        QFETCH(QString, choice);
        QFETCH(bool, trashWorks);
        QFETCH(QStringList, files);
        QFETCH(QString, status);
        CompanionProcess phone;
        QVERIFY(startPhone(phone));
        WirelessConnectionController controller;
        QStringList asked;
        QList<FileEntry> trashed;
        controller.setConflictResolver(answering(choice, &asked));
        // Works on the phone's folder on disk, behind the controller's back, so the test decides
        // whether the name becomes free without needing the phone to offer a trash.
        controller.setTrashExisting([&](FileEntry entry) -> QCoro::Task<bool> {
            trashed.append(entry);
            co_return trashWorks &&QFile::rename(phone.root() + "/notes.txt",
                                                 phone.root() + "/trashed.txt");
        });
        await(controller.connect(phone.address(), "1234"));
        QTemporaryDir source;
        QFile file(source.filePath("notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("fresh");
        file.close();

        await(controller.upload(file.fileName(), "notes.txt"));
        QCOMPARE(controller.statusText(), status);
        QCOMPARE(asked, choice == "none" ? QStringList() : QStringList{"notes.txt"});
        QStringList actual;
        for (const QString &name : QDir(phone.root()).entryList(QDir::Files | QDir::Hidden))
            actual << name + "=" + QString::fromUtf8(readAll(phone.root() + "/" + name));
        QCOMPARE(actual, files);
        QCOMPARE(trashed.size(), choice == "replace" ? 1 : 0);
        if (!trashed.isEmpty()) {
            // An upload hands over the item on the phone, with its path there and the Device
            // location. For a download it is the file on the computer, as downloadConflicts
            // checks.
            QCOMPARE(trashed[0].path, "/storage/emulated/0/notes.txt");
            QCOMPARE(trashed[0].location, FileLocation::Device);
        }
        QVERIFY(!controller.busy());
        QVERIFY(controller.connected());
    }

    // A download or an upload is a job in the tracker; cancelling it while its bytes flow stops
    // it, says so, and leaves nothing behind on either side.
    void cancelledTransferLeavesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file download") << "download";
        QTest::newRow("folder download") << "folder";
        QTest::newRow("upload") << "upload";
    }
    void cancelledTransferLeavesNothing() {
        QFETCH(QString, kind);
        // Large enough that its bytes arrive in many pieces, so that the cancel comes mid-way.
        const QByteArray big(48 << 20, 'x');
        CompanionProcess phone;
        phone.put("Big/big.bin", big);
        QVERIFY(phone.start());
        QTemporaryDir source;
        const QString local = source.filePath("big.bin");
        if (kind == "upload") {
            // Larger still, and sparse: the phone writes each byte it takes, so that the cancel
            // lands before all of it arrived however slow the machine is to deliver it.
            QFile file(local);
            // 256 << 20 is 268,435,456 bytes, against 50,331,648 for the 48 << 20 above. resize()
            // sets the length without writing the content, so making the file costs next to
            // nothing.
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(256) << 20));
        }
        JobTracker jobs;
        WirelessConnectionController controller;
        controller.setJobs(&jobs);
        await(controller.connect(phone.address(), "1234"));
        // Taken before the transfer and compared with the tree at the end, so any remainder of an
        // aborted upload would show, under whatever name.
        const QStringList phoneBefore = treeOf(phone.root());
        // Cancels from inside the progress report, at the first one with bytes done, so the
        // transfer is surely under way. Once the job stops running, further reports are ignored
        // and do not cancel it again.
        QObject::connect(&jobs, &QAbstractItemModel::dataChanged, &jobs, [&jobs] {
            Job *job = jobs.at(0);
            if (job && job->isRunning() && job->progress().bytesDone > 0) jobs.cancel(0);
        });

        if (kind == "upload") {
            await(controller.upload(local, "big.bin"));
        } else {
            FileEntry entry = controller.state().entries[0];  // Big
            // The "folder" kind downloads Big itself as the root lists it. For the single file the
            // controller first has to enter Big, and the wait checks the rows as well as busy, so
            // that the entry taken is big.bin and not a row of the old listing.
            if (kind == "download") {
                controller.open(entry);
                QVERIFY(waitUntil([&] {
                    return !controller.busy() && controller.state().entries.size() == 1 &&
                           controller.state().entries[0].name == "big.bin";
                }));
                entry = controller.state().entries[0];
            }
            await(controller.download(entry));
        }
        // One transfer is one job, and it stays in the tracker after being cancelled, so it can
        // still be looked at here.
        QCOMPARE(jobs.count(), 1);
        QVERIFY(jobs.at(0)->isCancelled());
        QVERIFY2(controller.statusText().endsWith(": cancelled"),
                 qPrintable(controller.statusText()));
        QVERIFY(!controller.busy());
        QVERIFY(controller.connected());
        // Nothing under a real name; a download keeps its hidden part to go on from.
        for (const QString &left : treeOf(WirelessConnectionController::downloadsDir()))
            QVERIFY2(QFileInfo(left).fileName().startsWith(".velomere-part-"), qPrintable(left));
        // The companion drops what an aborted upload sent once it sees the connection go.
        QVERIFY(waitUntil([&] { return treeOf(phone.root()) == phoneBefore; }, 60000));
        QCOMPARE(treeOf(phone.root()), phoneBefore);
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
        // "Uploaded" is shown only briefly, because the folder is listed again right after it. The
        // count rises from 3 to 4 with the new file.
        QCOMPARE(log.texts,
                 (QStringList{"Uploading new.txt\u2026", "Uploaded new.txt to /storage/emulated/0",
                              "Loading /storage/emulated/0\u2026", "Connected \u00b7 4 item(s)"}));
        QVERIFY(QFileInfo::exists(phone.root() + "/new.txt"));

        // This failure is on the computer's side: the local file does not exist. It must not be
        // taken for a lost phone, so the connection stays.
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
        // Starts a listing of DCIM and leaves it running, so that disconnect() comes in the middle
        // of it.
        controller.openRow(0);
        const auto client = controller.client();
        controller.disconnect();
        QVERIFY(!controller.connected());
        // Disconnecting leaves no status at all, unlike a loss, which explains itself. The path
        // returns to the root of the shared storage, while the address and the PIN stay for the
        // next connect.
        QVERIFY(!controller.hasStatus());
        QCOMPARE(controller.path(), "/storage/emulated/0");
        QCOMPARE(controller.host(), phone.address());
        QCOMPARE(controller.pin(), "1234");
        QVERIFY(controller.state().entries.isEmpty());
        QVERIFY(!controller.client());
        QVERIFY(client->isClosed());
        // The listing that was under way ends quietly and changes nothing.
        QTest::qWait(100);
        // Closing the client ends the pending listing with an error. Were that reported, a
        // disconnect the user asked for would look like a lost connection a moment later.
        QVERIFY(!controller.hasStatus());
        QVERIFY(!controller.busy());
    }

    void discoverReportsThroughTheState() {
        WirelessConnectionController controller;
        Latch release;
        controller.setDiscoverFunction(heldDiscovery(&release, {{"A", "10.0.0.5", 7321}}));
        // discover() runs up to the closed latch before it returns, so busy and the search text
        // can be checked right away, with no waiting.
        auto search = controller.discover();
        QVERIFY(controller.busy());
        QCOMPARE(controller.statusText(), "Searching the Wi-Fi network\u2026");
        release.open();
        const auto devices = await(std::move(search));
        QCOMPARE(devices.size(), 1);
        QVERIFY(!controller.busy());
        // Success takes busy away but leaves the text as it was; saying what was found is up to
        // the caller, which gets the devices.
        QCOMPARE(controller.statusText(), "Searching the Wi-Fi network\u2026");

        // The co_return is never reached, but it makes the lambda a coroutine. Without it the
        // exception would come straight out of the call and not out of the awaited task.
        controller.setDiscoverFunction([]() -> QCoro::Task<QList<DiscoveredDevice>> {
            throw NetworkException(NetworkException::Kind::Socket, "port taken");
            co_return {};
        });
        // The error does not reach the caller: discover() answers with an empty list and puts the
        // reason into the status.
        QVERIFY(await(controller.discover()).isEmpty());
        QVERIFY(!controller.busy());
        QCOMPARE(controller.statusText(),
                 "Could not search the Wi-Fi network: SocketException: port taken");
    }

    void findFillsTheAddress_data() {
        QTest::addColumn<QList<DiscoveredDevice>>("devices");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("options");
        // `a` carries a fourth value of 64 characters ("ab" 32 times) and `b` has none; in the
        // options expected below only `b` is marked "Not encrypted".
        const DiscoveredDevice a{"Pixel", "192.168.1.50", 7321, QString("ab").repeated(32)};
        const DiscoveredDevice b{"192.168.1.51", "192.168.1.51", 8000};
        QTest::newRow("none") << QList<DiscoveredDevice>{} << "typed:1" << QStringList();
        // A single phone is taken without asking, so its address and port fill the field and no
        // options are offered. With none or with two, what the user typed stays.
        QTest::newRow("one") << QList<DiscoveredDevice>{a} << "192.168.1.50:7321" << QStringList();
        QTest::newRow("two") << QList<DiscoveredDevice>{a, b} << "typed:1"
                             << QStringList{"Pixel  \u00b7  192.168.1.50:7321",
                                            "192.168.1.51  \u00b7  192.168.1.51:8000  \u00b7  "
                                            "Not encrypted"};
    }
    void findFillsTheAddress() {
        QFETCH(QList<DiscoveredDevice>, devices);
        QFETCH(QString, address);
        QFETCH(QStringList, options);
        WirelessConnectionController controller;
        // Set before the page is built, because the page takes its first texts from the
        // controller.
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
        // Index 1 is the second option, so the address of `b` is expected, in the page and in the
        // controller alike. The signal came once for the whole list, not once for each phone.
        page.choosePhone(1);
        QCOMPARE(page.addressText(), "192.168.1.51:8000");
        QCOMPARE(controller.host(), "192.168.1.51:8000");
    }

    void findAfterThePageClosedChangesNothing() {
        WirelessConnectionController controller;
        controller.setHost("typed:1");
        Latch release;
        // One device, on purpose: with the page still open, a single find would replace the
        // address, so an unchanged host shows that the closed page no longer acts.
        controller.setDiscoverFunction(heldDiscovery(&release, {{"P", "10.0.0.9", 1}}));
        // On the heap so that it can be deleted in the middle of the search. The search belongs to
        // the controller and runs on to its end without the page.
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
        // The blanks after both texts come back in the page unchanged, so the user sees what was
        // typed and not a tidied form.
        await(controller.connect(phone.address() + " ", "1234 "));
        WirelessClientPageModel page(&controller);
        QCOMPARE(page.addressText(), phone.address() + " ");
        QCOMPARE(page.pinText(), "1234 ");
        page.setPinText("1234");
        page.connectToPhone();
        // connectToPhone() hands back nothing to await. Waiting for the PIN without its blank as
        // well as for busy to end makes sure that the state seen is from the new attempt, as the
        // old connection already had busy off.
        QVERIFY(waitUntil([&] { return controller.pin() == "1234" && !controller.busy(); }));
        QVERIFY(controller.connected());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated moc code has to be included at
// the end, after the class is complete.
VELOMERE_TEST_MAIN(TestWirelessController)
#include "test_wireless_controller.moc"
