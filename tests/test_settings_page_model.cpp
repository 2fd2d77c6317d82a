// The settings page's logic on a real registry in the isolated home: saving and reverting the
// adb path, the "Currently using" line, and installing the platform tools from a local server.
#include <QDir>
#include <QSettings>
#include <QtTest>

#include "app/app_registry.h"
#include "app/page_deps.h"
#include "core/build_config.h"
#include "core/job.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/sqlite/sqlite_db.h"
#include "data/trash/trash_service.h"
#include "features/common/job_tracker.h"
#include "features/settings/settings_page_model.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"
#include "support/zip_archive.h"

using namespace velomere;
using velomere::test::RawHttpServer;

namespace {

// The app's stores and registry, as start-up makes them.
struct Registry {
    // The initialisers run in the order in which the members are declared, not in the order
    // written here. The registry gets plain pointers, so the three stores must exist by the time
    // it is made.
    Registry()
        : settings(std::make_unique<SettingsService>(platform::openPreferences())),
          cache(IndexCache::open(appDataDir())),
          trash(TrashService::open(appDataDir())),
          registry(settings.get(), cache.get(), trash.get()) {}

    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<IndexCache> cache;
    std::unique_ptr<TrashService> trash;
    // Must stay the last member: it is then built after the stores and destroyed before them, so
    // its pointers hold for its whole life.
    AppRegistry registry;
};

// The tests compare this path as text, so no program has to lie there.
const QString kCustom = QStringLiteral("/opt/android/platform-tools/adb");

}  // namespace

// Each test that needs a page makes its Registry first and the page after it, so the page is
// destroyed before the registry it works on. The run...() calls return tasks, which a test awaits,
// or holds while it looks at the state in between.
class TestSettingsPageModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Clears the preferences only. The data folder keeps what an earlier test left there, such as
    // the tools unpacked by installUsesTheInstalledAdb.
    void init() { platform::openPreferences()->clear(); }

    void fieldStartsWithTheCustomPath() {
        Registry app;
        // Set before the page exists, so the field must take the path while the page is being made
        // and not from a later change.
        test::await(app.registry.adbPath()->setPath(kCustom));
        SettingsPageModel page(settingsPageDeps(app.registry));
        QCOMPARE(page.pathField(), kCustom);
        QCOMPARE(page.currentlyUsing(), "Currently using: " + kCustom);
        QCOMPARE(page.statusMessage(), QString());
        QVERIFY(!page.busy());
    }

    void saveStoresTheTrimmedPath_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // empty: no setting
        QTest::newRow("a path") << kCustom << kCustom;
        QTest::newRow("blanks around") << "  " + kCustom + "\t" << kCustom;
        QTest::newRow("empty") << ""
                               << "";
        // Trimming leaves nothing, so this row must end like the empty one: the setting is removed
        // and adb is searched for.
        QTest::newRow("all blank") << "   "
                                   << "";
    }
    void saveStoresTheTrimmedPath() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Registry app;
        // An old path makes every row a real change. Without it the two empty rows would find no
        // setting even if saving did nothing.
        test::await(app.registry.adbPath()->setPath(QStringLiteral("/old/adb")));
        SettingsPageModel page(settingsPageDeps(app.registry));
        QSignalSpy usingChanged(&page, &SettingsPageModel::currentlyUsingChanged);
        page.setPathField(typed);
        test::await(page.runSave());

        // A missing setting becomes an empty text here, which is how the rows write "no setting".
        QCOMPARE(app.settings->adbPath().value_or(QString()), stored);
        QCOMPARE(page.pathField(), typed);  // kept as typed
        QCOMPARE(page.statusMessage(), "Saved. adb path updated.");
        // The registry made a new adb service, and the line follows it.
        QCOMPARE(usingChanged.count(), 1);
        // Without a setting the registry falls back to the search. The test asks the same search,
        // so the expected line fits whatever adb the machine has, or none.
        const QString used = stored.isEmpty() ? AdbRunner::findAdb() : stored;
        QCOMPARE(page.currentlyUsing(), "Currently using: " + used);
    }

    // "Check contents after copying" is off until switched on, and each switch is saved where
    // the next start reads it (a store of its own over the same preferences).
    void checkContentsSwitchIsSaved() {
        Registry app;
        SettingsPageModel page(settingsPageDeps(app.registry));
        QSignalSpy changed(&page, &SettingsPageModel::checkContentsChanged);
        QVERIFY(!page.checkContents());
        // Starting from off, true and then false are two real changes, hence the two signals
        // counted below.
        for (const bool on : {true, false}) {
            test::await(page.runSetCheckContents(on));
            QCOMPARE(page.checkContents(), on);
            QCOMPARE(SettingsService(platform::openPreferences()).checkContentsAfterCopy(), on);
        }
        QCOMPARE(changed.count(), 2);
    }

    void autoDetectClearsSettingAndField() {
        Registry app;
        test::await(app.registry.adbPath()->setPath(kCustom));
        SettingsPageModel page(settingsPageDeps(app.registry));
        test::await(page.runAutoDetect());
        QVERIFY(!app.settings->adbPath());
        QCOMPARE(page.pathField(), QString());
        QCOMPARE(page.statusMessage(), "Reverted to auto-detected adb.");
        QCOMPARE(page.currentlyUsing(), "Currently using: " + AdbRunner::findAdb());
    }

    // A chosen adb that cannot run stays the choice, and the page says so with its path until
    // the choice is cleared; a runnable one gives no such line.
    void chosenAdbThatCannotRun_data() {
        // The kind tells test::adbPathOfKind what to put at the path. The problem is the middle of
        // the page's sentence: "missing" gives "the adb you chose, <path>, is missing. Clear the
        // choice…".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");  // empty: none
        QTest::newRow("missing file") << "missing"
                                      << "is missing";
        QTest::newRow("a folder") << "folder"
                                  << "is a folder, not a program";
        QTest::newRow("not executable") << "plain file"
                                        << "is not an executable file";
        QTest::newRow("a good path") << "program"
                                     << "";
    }
    void chosenAdbThatCannotRun() {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        // Declared before the registry and the page, so the folder is still there while they use
        // the path in it.
        QTemporaryDir dir;
        const QString path = test::adbPathOfKind(dir, kind);
        Registry app;
        test::await(app.registry.adbPath()->setPath(path));
        SettingsPageModel page(settingsPageDeps(app.registry));
        const QString expected =
            problem.isEmpty() ? QString()
                              : "ADB not found: the adb you chose, " + path + ", " + problem +
                                    ". Clear the choice to look for adb again, or download the "
                                    "platform tools.";
        QCOMPARE(page.chosenAdbProblem(), expected);
        // Still the user's choice: used as it is, not replaced by a search.
        QCOMPARE(page.currentlyUsing(), "Currently using: " + path);
        QCOMPARE(app.registry.adbService()->adbPath(), path);

        // Made only now, so it counts the signals of the revert alone. The row with a good path
        // expects one as well, although its text is empty before and after: the signal tells of a
        // new adb, not only of a new text.
        QSignalSpy problemChanged(&page, &SettingsPageModel::chosenAdbProblemChanged);
        test::await(page.runAutoDetect());
        QVERIFY(problemChanged.count() >= 1);
        QCOMPARE(page.chosenAdbProblem(), QString());
        QVERIFY(!app.settings->adbPath());
        QVERIFY(!app.registry.adbService()->isChosen());
        QCOMPARE(page.currentlyUsing(), "Currently using: " + AdbRunner::findAdb());
    }

    void installUsesTheInstalledAdb() {
        RawHttpServer server;
        const QString adbName = QStringLiteral("platform-tools/") + platform::adbExecutableName();
        // The archive has a single entry, and its name, platform-tools/ and the executable's name,
        // is also where the file must lie below the data folder once installed.
        server.answerWith(200, test::zipArchive({{adbName, "#!/bin/sh\necho adb\n"}}));
        Registry app;
        SettingsPageModel page(settingsPageDeps(app.registry));
        page.setPlatformToolsBaseUrl("http://" + server.address());
        QSignalSpy states(&page, &SettingsPageModel::installStateChanged);

        // The coroutine runs up to its first wait before this call returns, so the checks below
        // see a started install. None of them may run the event loop, or the download could move
        // on under them.
        QCoro::Task<> install = page.runInstall();
        // The install is under way: busy, no fraction yet, and the buttons' actions refused.
        QVERIFY(page.busy());
        QCOMPARE(page.progress(), -1.0);
        QCOMPARE(page.statusMessage(), "Downloading Android Platform Tools\u2026");
        // Gives the refused save something it could have stored. The setting checked at the end is
        // the installed adb, so this path must not win.
        page.setPathField(kCustom);
        // A task that is ready at once did not wait for anything, and the unchanged status message
        // below shows that neither call reported a result of its own.
        QVERIFY(page.runSave().isReady());
        QVERIFY(page.runInstall().isReady());
        QCOMPARE(page.statusMessage(), "Downloading Android Platform Tools\u2026");
        test::await(std::move(install));

        // The page stores the path with the platform's separators, so on Windows the expected text
        // needs backslashes.
        const QString adb = QDir::toNativeSeparators(appDataDir() + "/" + adbName);
        QVERIFY(!page.busy());
        QCOMPARE(page.progress(), 1.0);
        // A lower bound, because the number of progress signals may vary with the pieces in which
        // the download arrives.
        QVERIFY(states.count() >= 3);  // started, progress, ended
        QCOMPARE(app.settings->adbPath().value_or(QString()), adb);
        QCOMPARE(page.pathField(), adb);
        QCOMPARE(page.statusMessage(), "Installed. adb is ready at:\n" + adb);
        QCOMPARE(app.registry.adbService()->adbPath(), adb);
        QCOMPARE(page.currentlyUsing(), "Currently using: " + adb);
    }

    // The download is a job of the session: listed while it runs, with its Cancel, which
    // stops it before anything is written, as quitting does; the setting stays as it was.
    void installIsAListedJobThatCancels_data() {
        // The three stops take different routes: the page's own call, the tracker's cancel for a
        // row, and the stop of all jobs. Each must leave the same message, job state and setting.
        QTest::addColumn<QString>("stop");
        QTest::newRow("the page's Cancel") << "page";
        QTest::newRow("the panel's Cancel") << "panel";
        QTest::newRow("quitting") << "quit";
    }
    void installIsAListedJobThatCancels() {
        QFETCH(QString, stop);
        RawHttpServer server;
        // No answer is ever sent, so the install stays in its download until it is stopped and
        // cannot finish before the cancel comes.
        server.setResponder([](const test::RawRequest &) { return std::nullopt; });
        Registry app;
        test::await(app.registry.adbPath()->setPath(kCustom));
        SettingsPageModel page(settingsPageDeps(app.registry));
        page.setPlatformToolsBaseUrl("http://" + server.address());
        QCoro::Task<> install = page.runInstall();
        // Waits until the request has reached the server, so that the stop meets a download under
        // way and not one still to be sent.
        QVERIFY(test::waitUntil([&] { return server.waitingCount() == 1; }));
        JobTracker *jobs = app.registry.jobs();
        QCOMPARE(jobs->count(), 1);
        QCOMPARE(jobs->index(0).data(JobTracker::TitleRole).toString(),
                 "Download Android Platform Tools");
        QCOMPARE(jobs->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Running);
        QVERIFY(jobs->index(0).data(JobTracker::CancellableRole).toBool());
        // This count belongs to the whole process and not to this registry, so a job left running
        // by an earlier test would show here.
        QCOMPARE(Job::runningCount(), 1);
        // Quitting is the one route that waits by itself, for up to 60000 ms, and its result must
        // be true. After the other two the await below sees the install to its end.
        if (stop == "panel")
            jobs->cancel(0);
        else if (stop == "page")
            page.cancelInstall();
        else
            QVERIFY(Job::stopAllAndWait(60000));
        test::await(std::move(install));
        QVERIFY(!page.busy());
        QCOMPARE(page.statusMessage(), "Install cancelled. Nothing of it was kept.");
        // The row stays in the list after the cancel, with its new state, so index 0 still names
        // the same job.
        QCOMPARE(jobs->index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Cancelled);
        QCOMPARE(app.settings->adbPath().value_or(QString()), kCustom);
        QCOMPARE(page.pathField(), kCustom);
        // The second pattern starts with a dot, and such entries are hidden on Unix: without the
        // Hidden flag a folder left behind would go unnoticed.
        QCOMPARE(QDir(appDataDir())
                     .entryList({"*.zip", ".platform-tools-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // The line under "Currently using" names the adb's platform tools release and what it
    // lacks, from `adb version` of the adb in use.
    void adbVersionLine_data() {
        QTest::addColumn<QString>("answer");  // what `adb version` prints
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("offersDownload");
        // The release comes from the "Version" line, not from the bridge version above it, which
        // is 1.0.41 in all three rows with a known release. What follows the dash is cut:
        // "29.0.6-debian" gives 29.0.6.
        QTest::newRow("tools without pairing")
            << "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as "
               "/usr/lib/android-sdk/platform-tools/adb\n"
            << 0 << "adb 29.0.6: no wireless pairing; download the current platform tools" << true;
        // The lower edge of the releases that get a plain line: 31.0.0 itself offers no download.
        QTest::newRow("the first tools that pair")
            << "Android Debug Bridge version 1.0.41\nVersion 31.0.0-7110759\n"
            << 0 << "adb 31.0.0" << false;
        // Lines ending in \r\n must not leave a \r in the text.
        QTest::newRow("current tools")
            << "Android Debug Bridge version 1.0.41\r\nVersion 35.0.2-12147458\r\n"
            << 0 << "adb 35.0.2" << false;
        // There is only the bridge version here, and it must not be taken for the release.
        QTest::newRow("a release it does not say")
            << "Android Debug Bridge version 1.0.32\n"
            << 0
            << "adb of an unknown release: download the current platform tools for wireless "
               "pairing"
            << true;
        QTest::newRow("version refused")
            << "" << 1
            << "adb of an unknown release: download the current platform tools for wireless "
               "pairing"
            << true;
    }
    void adbVersionLine() {
        QFETCH(QString, answer);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(bool, offersDownload);
        if (test::StandinAdb::program().isEmpty()) QSKIP("no stand-in adb on this system");
        test::StandinAdb adb;
        // Prepared before the registry and the page exist, because the page asks for the version
        // without any call from the test.
        adb.on({"version"}, answer, exitCode);
        Registry app;
        test::await(app.registry.adbPath()->setPath(test::StandinAdb::program()));
        SettingsPageModel page(settingsPageDeps(app.registry));
        // The line is empty until the adb has answered, so its first text ends the wait.
        QVERIFY(test::waitUntil([&] { return !page.adbVersionLine().isEmpty(); }));
        QCOMPARE(page.adbVersionLine(), line);
        QCOMPARE(page.offersDownload(), offersDownload);
    }

    // Without an adb to run the line says so and offers the download; a chosen adb that
    // cannot be run leaves it to the problem's own line.
    void adbVersionLineWithoutAnAdb() {
        // Asked directly with no adb found, since a page would depend on whether the machine has
        // one.
        QCOMPARE(SettingsPageModel::versionLineFor(false, std::nullopt),
                 "No adb found: download the platform tools");
        Registry app;
        test::await(app.registry.adbPath()->setPath(test::homeDir() + "/missing/adb"));
        SettingsPageModel page(settingsPageDeps(app.registry));
        // Gives work already queued its turn, so that a line set a moment after the page was made
        // would be caught by the check below.
        QCoreApplication::processEvents();
        QCOMPARE(page.adbVersionLine(), QString());
        QVERIFY(!page.offersDownload());
        QVERIFY(!page.chosenAdbProblem().isEmpty());
    }

    void failedInstallKeepsTheSetting() {
        RawHttpServer server;
        server.answerWith(404, "not here");
        Registry app;
        test::await(app.registry.adbPath()->setPath(kCustom));
        SettingsPageModel page(settingsPageDeps(app.registry));
        page.setPlatformToolsBaseUrl("http://" + server.address());
        test::await(page.runInstall());
        QVERIFY(!page.busy());
        // The exception's own text, with the HTTP status, follows the fixed "Install failed: ".
        QCOMPARE(page.statusMessage(), "Install failed: Exception: Download failed: HTTP 404");
        QCOMPARE(app.settings->adbPath().value_or(QString()), kCustom);
        QCOMPARE(page.pathField(), kCustom);
        QCOMPARE(page.currentlyUsing(), "Currently using: " + kCustom);
    }

    void versionLine_data() {
        QTest::addColumn<QString>("versionText");
        QTest::addColumn<QString>("line");
        QTest::newRow("not loaded") << ""
                                    << "Velomere";
        QTest::newRow("loaded") << "v0.1.0 (1)"
                                << "Velomere \u00b7 v0.1.0 (1)";
    }
    void versionLine() {
        QFETCH(QString, versionText);
        QFETCH(QString, line);
        // An empty version drops the dot as well, so the line never ends in a bare separator.
        QCOMPARE(SettingsPageModel::versionLine(versionText), line);
    }

    void pageShowsTheBuildsVersion() {
        Registry app;
        SettingsPageModel page(settingsPageDeps(app.registry));
        // The compiler joins these adjacent literals, so both macros must be string literals
        // themselves: "0.1.0" and "1" would give "v0.1.0 (1)".
        QCOMPARE(page.versionLine(), QStringLiteral("Velomere \u00b7 v" VELOMERE_VERSION
                                                    " (" VELOMERE_BUILD_NUMBER ")"));
    }

    void accentsFollowThePalette() {
        Registry app;
        SettingsPageModel page(settingsPageDeps(app.registry));
        QStringList names;
        for (const QVariant &accent : page.accents())
            names.append(accent.value<AccentOption>().name);
        // Names and order both count, so an accent added to the palette has to be added here in
        // the same place.
        QCOMPARE(names, (QStringList{"Teal", "Blue", "Indigo", "Purple", "Pink", "Red", "Orange",
                                     "Green"}));
    }
};

VELOMERE_TEST_MAIN(TestSettingsPageModel)
#include "test_settings_page_model.moc"
