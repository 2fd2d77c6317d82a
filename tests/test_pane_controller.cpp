// The panes: sorting, batch names, the phone pane's cached listing, the late-listing guard,
// and renaming (never onto a taken name, always the item asked for) and folder creation on
// real files.
#include <QtTest>

#include "core/async.h"
#include "data/index/index_cache.h"
#include "features/browser/pane_controller.h"
#include "support/app_world.h"
#include "support/test_support.h"

using namespace velomere;
using namespace velomere::test;

namespace {
// Builds an entry in memory; nothing exists under /x/. Leaving out ms leaves the entry without a
// modified time, which is how the sorting rows get undated items. Because the optional is tested
// and not its value, 0 would mean the epoch and not "no time".
FileEntry entry(const QString &name, bool dir, qint64 size, std::optional<qint64> ms = {}) {
    FileEntry e{"/x/" + name, name, dir, FileLocation::Device, size, std::nullopt};
    if (ms) e.modified = QDateTime::fromMSecsSinceEpoch(*ms);
    return e;
}
QStringList names(const FileEntries &entries) {
    QStringList out;
    for (const auto &e : entries) out << e.name;
    return out;
}
// Creates missing parent folders first and truncates a file that is already there. QVERIFY returns
// only from this helper, so a failed open is recorded but the calling test runs on without the
// file.
void touch(const QString &path, const QByteArray &content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
// The marker keeps a lost file apart from an empty one, and a failed comparison then shows which
// of the two happened.
QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
// Reads the folder itself, not the pane. Files and folders come in one case-sensitive order, so
// "Trip 2.jpg" precedes "a.jpg", and expected lists must be written that way.
QStringList onDisk(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}
// Preview rows as "from > to > problem".
QStringList rowTexts(const QVariantList &rows) {
    // A row without a problem keeps its trailing separator, as in "a.jpg > Day 1.jpg > ", so an
    // expected text that ends in "> " stands for a rename the plan allows.
    QStringList out;
    for (const QVariant &row : rows) {
        const auto plan = row.value<BatchRenameRow>();
        out << plan.from + " > " + plan.to + " > " + plan.problem;
    }
    return out;
}
// Mimics a long ls listing. The "total" line must not turn up as an entry, and every file gets the
// same size and date, so tests that use this tell listings apart by name alone.
QStringList lsLines(const QStringList &names) {
    QStringList lines{"total 8"};
    for (const auto &n : names)
        lines << QStringLiteral("-rw-rw---- 1 u0_a1 sdcard_rw 3 2024-02-28 09:00 %1").arg(n);
    return lines;
}
}  // namespace

// The sorting and naming tests call free functions on plain values; the others build an AppWorld
// and drive one of its panes, against a temporary folder for the computer or a scripted StandinAdb
// for the phone. The script is set up before the AppWorld is built. Pane actions finish later, so
// a test either awaits the returned task or polls with waitUntil, and a QSignalSpy on failed has
// to exist before the action it watches.
class TestPaneController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sorting_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        // Folders z, Docs; files b.txt (5 B, t=3), A.txt (9 B, no time), c.md (5 B, t=1),
        // .profile (1 B, t=2).
        QTest::newRow("name") << int(SortKey::Name) << true
                              << QStringList{"Docs", "z", ".profile", "A.txt", "b.txt", "c.md"};
        // The direction turns each group around by itself: z before Docs, then c.md down to
        // .profile. Reversing the whole ascending list would put the folders last.
        QTest::newRow("name descending, folders still first")
            << int(SortKey::Name) << false
            << QStringList{"z", "Docs", "c.md", "b.txt", "A.txt", ".profile"};
        // Both folders carry size -1, so their names decide. Among the files .profile has 1 byte,
        // b.txt and c.md tie at 5 and fall back to the name, and A.txt ends with 9.
        QTest::newRow("size, ties by name")
            << int(SortKey::Size) << true
            << QStringList{"Docs", "z", ".profile", "b.txt", "c.md", "A.txt"};
        // z has no time and so precedes Docs at 5 ms. The files follow the same rule: A.txt
        // without a time, then 1000, 2000 and 3000 ms.
        QTest::newRow("date, no time first")
            << int(SortKey::Modified) << true
            << QStringList{"z", "Docs", "A.txt", "c.md", ".profile", "b.txt"};
        // The leading dot of .profile does not start an extension, so its type is empty and sorts
        // first. Then md comes before txt, and the two txt files tie and are ordered by name.
        QTest::newRow("type, .profile has none")
            << int(SortKey::Type) << true
            << QStringList{"Docs", "z", ".profile", "c.md", "A.txt", "b.txt"};
    }
    void sorting() {
        QFETCH(int, key);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        // The input mixes folders and files, so it equals none of the expected lists and a sort
        // that returned it unchanged would fail every row.
        const FileEntries entries{
            entry("b.txt", false, 5, 3000), entry("z", true, -1),
            entry("A.txt", false, 9),       entry("Docs", true, -1, 5),
            entry("c.md", false, 5, 1000),  entry(".profile", false, 1, 2000)};
        QCOMPARE(names(sortEntries(entries, SortKey(key), ascending)), expected);
    }

    void batchNames_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dir");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number") << "Trip {n}"
                                << "IMG_1.jpg" << false << 1 << 1 << "Trip 1.jpg";
        // A folder has no extension to carry over: "x.y" becomes "Trip 3" and not "Trip 3.y",
        // while the file in the row before keeps its ".jpg".
        QTest::newRow("folder keeps dots in its base") << "Trip {n}"
                                                       << "x.y" << true << 3 << 1 << "Trip 3";
        // Width 2 writes 7 as 07. {name} stands for the name without its extension, which is then
        // put back once, so the result does not end in a doubled ".gz".
        QTest::newRow("padding") << "{n}-{name}"
                                 << "a.tar.gz" << false << 7 << 2 << "07-a.tar.gz";
        QTest::newRow("name only renames nothing") << "{name}"
                                                   << "a.jpg" << false << 1 << 1 << "a.jpg";
        // {name} has to be filled in before {n}: the template first becomes "x{n}", and then the
        // number turns it into "x4". The other order would leave a literal {n} in the result.
        QTest::newRow("{n} inside the base is numbered too")
            << "{name}"
            << "x{n}.txt" << false << 4 << 1 << "x4.txt";
        // The whole of ".profile" counts as the base, so the template replaces all of it. Taking
        // ".profile" for an extension would give "new.profile".
        QTest::newRow("dot file has no extension") << "new"
                                                   << ".profile" << false << 1 << 1 << "new";
    }
    void batchNames() {
        QFETCH(QString, templ);
        QFETCH(QString, name);
        QFETCH(bool, dir);
        QFETCH(int, n);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(buildBatchName(templ, name, dir, n, width), expected);
    }

    void undatedSortsBeforeEveryDate_data() {
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ascending") << true << QStringList{"undated", "1960", "2024"};
        QTest::newRow("descending") << false << QStringList{"2024", "1960", "undated"};
    }
    void undatedSortsBeforeEveryDate() {
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        // 1960 lies before 1970, where an invalid "year 0" would have put undated entries.
        const qint64 y1960 = QDateTime(QDate(1960, 6, 1), QTime(12, 0)).toMSecsSinceEpoch();
        const qint64 y2024 = QDateTime(QDate(2024, 6, 1), QTime(12, 0)).toMSecsSinceEpoch();
        // The 1960 time is a negative number of milliseconds. A sort that used 0 for a missing
        // time would place the undated entry between 1960 and 2024 and fail both rows.
        const FileEntries entries{entry("2024", false, 1, y2024), entry("undated", false, 1),
                                  entry("1960", false, 1, y1960)};
        QCOMPARE(names(sortEntries(entries, SortKey::Modified, ascending)), expected);
    }

    void computerRenameNeverReplaces_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("onDiskOnly");  // the clash appears after the pane listed
        QTest::addColumn<QString>("message");
        QTest::newRow("onto a file")
            << "b.txt" << false << "\"b.txt\" already exists in this folder";
        QTest::newRow("onto a folder") << "sub" << false << "\"sub\" already exists in this folder";
        // The listing cannot show this clash, so the refusal has to come from the file operation
        // itself, which is why the message has another form than in the rows above.
        QTest::newRow("onto a file the pane has not listed yet")
            << "late.txt" << true << "FileSystemException: Something with that name already exists";
        // The folder sub exists in this test, so without a check of the name the rename would move
        // a.txt into it instead of giving it a new name.
        QTest::newRow("a name with a separator")
            << "sub/a.txt" << false
            << "\"sub/a.txt\" cannot be a name: it may not be empty, \".\" or \"..\", or hold "
               "\"/\" or \"\\\"";
    }
    // Each row must end in exactly one failure with the folder as it was. Comparing names alone
    // would miss an overwrite that kept them, so the contents of both files are checked too.
    void computerRenameNeverReplaces() {
        QFETCH(QString, newName);
        QFETCH(bool, onDiskOnly);
        QFETCH(QString, message);
        QTemporaryDir dir;
        touch(dir.filePath("a.txt"), "first");
        touch(dir.filePath("b.txt"), "second");
        QDir(dir.path()).mkpath("sub");
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));
        // Created after the navigation, so the pane's listing lacks it, but before the snapshot
        // below, so the file belongs to the state that must survive.
        if (onDiskOnly) touch(dir.filePath(newName), "late");
        const QStringList before = onDisk(dir.path());
        QSignalSpy failed(pane, &PaneController::failed);
        pane->renamePath(dir.filePath("a.txt"), newName);
        QVERIFY(waitUntil([&] { return failed.size() == 1; }));
        // Only the start is compared, so a row need not spell out any detail that follows its
        // text.
        QVERIFY(failed[0][0].toString().startsWith(message));
        QCOMPARE(onDisk(dir.path()), before);
        QCOMPARE(contentOf(dir.filePath("a.txt")), QByteArray("first"));
        QCOMPARE(contentOf(dir.filePath("b.txt")), QByteArray("second"));
    }

    void batchRenameShowsAndChecksItsPlan_data() {
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("appears");  // created after the preview, before the run
        QTest::addColumn<QStringList>("preview");
        QTest::addColumn<QString>("failure");  // empty: the batch runs
        QTest::addColumn<QStringList>("after");
        // What the folder holds at the start, in the order onDisk returns it. Rows whose batch is
        // refused, or whose names stay the same, must end with exactly this list.
        const QStringList untouched{"Trip 2.jpg", "a.jpg", "b.jpg", "x.y"};
        // Both items carry the problem, not just the second one to reach the name, so the preview
        // marks every row that takes part in the clash.
        QTest::newRow("equal results")
            << QStringList{"a.jpg", "b.jpg"} << "photo"
            << ""
            << QStringList{"a.jpg > photo.jpg > More than one item would be named \"photo.jpg\"",
                           "b.jpg > photo.jpg > More than one item would be named \"photo.jpg\""}
            << "Nothing was renamed: More than one item would be named \"photo.jpg\"" << untouched;
        // One bad row stops the whole batch: a.jpg has a free target in "Trip 1.jpg", yet it keeps
        // its name because b.jpg would land on the existing "Trip 2.jpg".
        QTest::newRow("a result that exists")
            << QStringList{"a.jpg", "b.jpg"} << "Trip {n}"
            << ""
            << QStringList{"a.jpg > Trip 1.jpg > ",
                           "b.jpg > Trip 2.jpg > \"Trip 2.jpg\" already exists in this folder"}
            << "Nothing was renamed: \"Trip 2.jpg\" already exists in this folder" << untouched;
        // The preview finds no problem, so the run has to check again. It must do so before the
        // first rename, or a.jpg would already be "Day 1.jpg" when the clash on "Day 2.jpg" is
        // found.
        QTest::newRow("a result that appears after the preview")
            << QStringList{"a.jpg", "b.jpg"} << "Day {n}"
            << "Day 2.jpg" << QStringList{"a.jpg > Day 1.jpg > ", "b.jpg > Day 2.jpg > "}
            << "Nothing was renamed: \"Day 2.jpg\" already exists in this folder"
            << QStringList{"Day 2.jpg", "Trip 2.jpg", "a.jpg", "b.jpg", "x.y"};
        // With {name} each item's result is the name it already has. An item does not clash with
        // itself, so the batch is accepted and the folder stays the same.
        QTest::newRow("an unchanged name taken by another result")
            << QStringList{"b.jpg", "x.y", "a.jpg"} << "{name}"
            << "" << QStringList{"b.jpg > b.jpg > ", "x.y > x.y > ", "a.jpg > a.jpg > "} << ""
            << untouched;
        // Numbers follow the order of the picked paths, not the pane's order: b.jpg gets 1, the
        // folder x.y gets 2 and loses its ".y", and a.jpg gets 3.
        QTest::newRow("runs in the picked order, folders keep their dots")
            << QStringList{"b.jpg", "x.y", "a.jpg"} << "Day {n}"
            << "" << QStringList{"b.jpg > Day 1.jpg > ", "x.y > Day 2 > ", "a.jpg > Day 3.jpg > "}
            << "" << QStringList{"Day 1.jpg", "Day 2", "Day 3.jpg", "Trip 2.jpg"};
    }
    void batchRenameShowsAndChecksItsPlan() {
        QFETCH(QStringList, picked);
        QFETCH(QString, templ);
        QFETCH(QString, appears);
        QFETCH(QStringList, preview);
        QFETCH(QString, failure);
        QFETCH(QStringList, after);
        QTemporaryDir dir;
        touch(dir.filePath("a.jpg"), "a");
        touch(dir.filePath("b.jpg"), "b");
        touch(dir.filePath("Trip 2.jpg"), "trip");
        QDir(dir.path()).mkpath("x.y");
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));
        QStringList paths;
        // hostPath spells paths the way the pane's own entries do, so that the preview and the
        // batch can find the picked items in the listing.
        for (const QString &name : picked) paths << hostPath(dir, name);

        QCOMPARE(rowTexts(pane->batchRenamePreview(paths, templ)), preview);
        if (!appears.isEmpty()) touch(dir.filePath(appears), "new");
        // Set up after the preview, so the single failure expected below can come only from the
        // run.
        QSignalSpy failed(pane, &PaneController::failed);
        QSignalSpy changed(pane, &PaneController::stateChanged);
        pane->batchRenamePaths(paths, templ);
        if (failure.isEmpty()) {
            // The pane shows the result once the batch has refreshed it.
            QVERIFY(waitUntil([&] {
                // The pane lists folders first while onDisk sorts everything together, so the
                // shown names are sorted again before both are compared with the same list.
                QStringList shown = names(pane->state().entries);
                shown.sort();
                return onDisk(dir.path()) == after && shown == after && !pane->loading();
            }));
            QCOMPARE(failed.size(), 0);
        } else {
            QVERIFY(waitUntil([&] { return failed.size() == 1; }));
            QCOMPARE(failed[0][0].toString(), failure);
            QCOMPARE(onDisk(dir.path()), after);
            // a.jpg is the first item in every refused batch, so its old name and content show
            // that the batch stopped before renaming anything.
            QCOMPARE(contentOf(dir.filePath("a.jpg")), QByteArray("a"));
        }
    }

    // A row number can mean another file after a refresh, so renaming goes by path. The first half
    // checks a single rename, the second a batch whose paths were picked before the listing
    // changed.
    void renameActsOnThePathItWasAskedFor() {
        QTemporaryDir dir;
        touch(dir.filePath("a.txt"), "a");
        touch(dir.filePath("c.txt"), "c");
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));
        // The prompt opens for row 1 (c.txt); a refresh then puts b.txt in that row.
        const QString asked = pane->state().entries[1].path;
        QCOMPARE(asked, hostPath(dir, "c.txt"));
        pane->selectAll();
        // The paths have to be copied out now, because the refresh below clears the selection.
        const QStringList batch = pane->selectedPaths();
        touch(dir.filePath("b.txt"), "b");
        await(pane->refresh());
        QCOMPARE(names(pane->state().entries), (QStringList{"a.txt", "b.txt", "c.txt"}));
        QCOMPARE(pane->selectedCount(), 0);

        pane->renamePath(asked, "d.txt");
        QVERIFY(waitUntil([&] { return names(pane->state().entries).contains("d.txt"); }));
        // The content tells which file was moved: "c" under the new name means the item asked for
        // was renamed, not b.txt, which had taken over its row.
        QCOMPARE(contentOf(dir.filePath("d.txt")), QByteArray("c"));
        QCOMPARE(contentOf(dir.filePath("b.txt")), QByteArray("b"));

        // The batch acts on the two items picked before, not on the listing's selection, and
        // one of them has been renamed meanwhile.
        QSignalSpy failed(pane, &PaneController::failed);
        // A vanished item stays in the plan with its problem and still uses up a number: c.txt
        // would have been n2.txt. Its absence blocks a.txt too, although n1.txt is free.
        QCOMPARE(rowTexts(pane->batchRenamePreview(batch, "n{n}")),
                 (QStringList{"a.txt > n1.txt > ",
                              "c.txt > n2.txt > \"c.txt\" is no longer in this folder"}));
        pane->batchRenamePaths(batch, "n{n}");
        QVERIFY(waitUntil([&] { return failed.size() == 1; }));
        QCOMPARE(failed[0][0].toString(),
                 "Nothing was renamed: \"c.txt\" is no longer in this folder");
        QCOMPARE(onDisk(dir.path()), (QStringList{"a.txt", "b.txt", "d.txt"}));
        // The same template works once the missing item is left out, so the refused batch has not
        // left the pane stuck.
        pane->batchRenamePaths({hostPath(dir, "a.txt")}, "n{n}");
        QVERIFY(waitUntil([&] { return QFile::exists(dir.filePath("n1.txt")); }));
        QCOMPARE(contentOf(dir.filePath("n1.txt")), QByteArray("a"));
    }

    void newFolderFailureIsReported() {
        QTemporaryDir dir;
        touch(dir.filePath("taken"), "file");
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));
        QSignalSpy failed(pane, &PaneController::failed);
        // The first part of the path is a file, so no folder can be made below it. The failure
        // must reach the failed signal and leave the file's content alone.
        pane->newFolder("taken/inner");
        QVERIFY(waitUntil([&] { return failed.size() == 1; }));
        QVERIFY2(failed[0][0].toString().startsWith("FileSystemException: "),
                 qPrintable(failed[0][0].toString()));
        QCOMPARE(contentOf(dir.filePath("taken")), QByteArray("file"));
    }

    void phoneRenameNeverReplaces_data() {
        QTest::addColumn<bool>("listed");  // whether the pane's listing shows the clash
        QTest::addColumn<QString>("message");
        // The two rows hit different guards: a clash that the pane can see in its own entries, and
        // one that turns up only when the phone is asked to move the file.
        QTest::newRow("a name the pane shows") << true << "\"b.txt\" already exists in this folder";
        QTest::newRow("a name the phone got after the listing")
            << false << "AdbException: mv failed: \"/sdcard/b.txt\" already exists";
    }
    void phoneRenameNeverReplaces() {
        QFETCH(bool, listed);
        QFETCH(QString, message);
        StandinAdb adb;
        QTemporaryDir storage;
        touch(storage.filePath("a.txt"), "first");
        if (listed) touch(storage.filePath("b.txt"), "second");
        // One authorised phone with the adb id S1 and the serial number H1. The temporary folder
        // plays its /sdcard/, so files touched in storage show up in phone listings.
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        AppWorld world;
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        // The first listing has to be complete before b.txt is added below. Otherwise the listing
        // could already contain it, and the row would test the pane's check instead of the
        // phone's.
        QVERIFY(waitUntil([&] { return !pane->loading() && pane->path() == "/sdcard/"; }));
        if (!listed) touch(storage.filePath("b.txt"), "second");
        QSignalSpy failed(pane, &PaneController::failed);
        pane->renamePath("/sdcard/a.txt", "b.txt");
        QVERIFY(waitUntil([&] { return failed.size() == 1; }));
        QCOMPARE(failed[0][0].toString(), message);
        QCOMPARE(contentOf(storage.filePath("a.txt")), QByteArray("first"));
        QCOMPARE(contentOf(storage.filePath("b.txt")), QByteArray("second"));
    }

    void phonePaneShowsTheCacheFirst() {
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .onSequence(
                {"-s", "S1", "shell", "ls", "-lab", "'/sdcard/'"},
                {QJsonObject{{"stdout", lsLines({"fresh.txt"}).join('\n')}, {"delayMs", 400}},
                 StandinAdb::response("", 1, "ls: /sdcard/: Permission denied")});
        AppWorld world;
        // The cache key uses the serial number H1 that getprop returns, not the adb id S1. An
        // entry stored under S1 would not be found when the pane opens.
        world.cache->cacheDir("adb:H1", "/sdcard/", {entry("cached.txt", false, 1)});
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        // The cached listing shows while the phone answers, then the fresh one replaces it.
        QVERIFY(
            waitUntil([&] { return pane->state().loading && pane->state().path == "/sdcard/"; }));
        // The scripted ls answers after 400 ms, and this check runs inside that gap. Loading is
        // still set, so the entry can only have come from the cache.
        QCOMPARE(names(pane->state().entries), QStringList{"cached.txt"});
        QVERIFY(waitUntil([&] { return !pane->state().loading; }));
        QCOMPARE(names(pane->state().entries), QStringList{"fresh.txt"});
        // The fresh listing must also replace the stored one, or the outdated cached.txt would
        // appear again the next time the pane opens.
        QCOMPARE(names(world.cache->readDir("adb:H1", "/sdcard/")), QStringList{"fresh.txt"});

        // A phone that does not answer: the cache stays visible with the error set.
        await(pane->refresh());
        // The second scripted answer exits with code 1. A failed refresh must keep the last good
        // entries and not empty the pane.
        QCOMPARE(names(pane->state().entries), QStringList{"fresh.txt"});
        QCOMPARE(
            pane->state().error,
            std::optional<QString>("AdbException: ls failed: ls: /sdcard/: Permission denied"));
    }

    // The cache is only a cache: a listing that cannot be kept still shows, with the reason
    // announced, and a cache damaged under the running app is rebuilt on the way.
    void aListingShowsWhateverTheCacheDoes_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("announced");  // empty: nothing is announced
        // SQLite's own reason, which differs where it cannot open the journal.
#ifdef Q_OS_WIN
        const QString journalFailure = "unable to open database file";
#else
        const QString journalFailure = "disk I/O error";
#endif
        QTest::newRow("cache cannot be written")
            << "unwritable"
            << "This folder could not be kept for quick display: Exception: " + journalFailure;
        QTest::newRow("cache damaged while running") << "damaged"
                                                     << "";
    }
    void aListingShowsWhateverTheCacheDoes() {
        QFETCH(QString, fault);
        QFETCH(QString, announced);
        StandinAdb adb;
        QTemporaryDir storage;
        touch(storage.filePath("fresh.txt"));
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        AppWorld world;
        // Filled while the cache still works. Because the stored name differs from the one on the
        // phone, a pane stuck on the cached listing would fail the check for fresh.txt.
        world.cache->cacheDir("adb:H1", "/sdcard/", {entry("cached.txt", false, 1)});
        const QString file = world.dataDir() + "/velomere_index.db";
        if (fault == "unwritable") {
            // SQLite writes its journal beside the file; a folder there stops every write.
            QVERIFY(QDir().mkpath(file + "-journal/keep"));
        } else {
            QFile damaged(file);
            QVERIFY(damaged.open(QIODevice::WriteOnly));  // in place, under the open connection
            // The bytes replace the whole database including its header, so SQLite can no longer
            // read the file as a database.
            damaged.write(QByteArray(8192, 'x'));
        }
        PaneController *pane = world->devicePane();
        QSignalSpy failed(pane, &PaneController::failed);
        world.rebuildDevices();
        QVERIFY(waitUntil([&] { return !pane->loading() && pane->path() == "/sdcard/"; }));
        QCOMPARE(names(pane->state().entries), QStringList{"fresh.txt"});
        // A cache that cannot be written is reported through the failed signal alone. The error in
        // the state belongs to the listing, and that one succeeded.
        QVERIFY(!pane->state().error.has_value());
        QCOMPARE(failed.size(), announced.isEmpty() ? 0 : 1);
        if (!announced.isEmpty()) QCOMPARE(failed[0][0].toString(), announced);
        if (fault == "damaged") {
            // Reading the listing back shows that the rebuilt cache accepts writes again, and the
            // check after it that the damaged file was set aside instead of being deleted.
            QCOMPARE(names(world.cache->readDir("adb:H1", "/sdcard/")), QStringList{"fresh.txt"});
            QVERIFY(QFileInfo::exists(world.cache->setAsideFile()));
        }
    }

    // A slow listing from the first phone must not land in the pane once the second is selected.
    // The order matters: start the slow navigation, see the pane take its path, switch phones,
    // then wait until the old request has ended.
    void switchingPhonesDropsALateListing() {
        StandinAdb adb;
        // The delayed reply for /sdcard/late/ and the general ls reply for S1 both match the same
        // command. The specific one is registered first and the general one last.
        adb.devices({"S1 device model:One", "S2 device model:Two"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .on({"-s", "S2", "shell", "getprop", "ro.serialno"}, "H2\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .onPrefix({"-s", "S2", "shell", "pm"}, "")
            .onSequence(
                {"-s", "S1", "shell", "ls", "-lab", "'/sdcard/late/'"},
                {QJsonObject{{"stdout", lsLines({"late.mp3"}).join('\n')}, {"delayMs", 600}}})
            .onPrefix({"-s", "S2", "shell", "ls"}, lsLines({"two.txt"}).join('\n'))
            .onPrefix({"-s", "S1", "shell", "ls"}, lsLines({"one.txt"}).join('\n'));
        AppWorld world;
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:H1"));
        QVERIFY(waitUntil([&] { return names(pane->state().entries) == QStringList{"one.txt"}; }));

        bool finished = false;
        // The coroutine goes on using the captured pane and finished after it resumes, so the
        // lambda and both variables have to stay in scope until finished is set.
        auto late = [&]() -> QCoro::Task<> {
            co_await pane->navigate("/sdcard/late");
            finished = true;
        };
        startDetached(late());
        QVERIFY(waitUntil([&] { return pane->state().path == "/sdcard/late/"; }));
        // The switch falls within the 600 ms in which S1 has not answered yet, so two requests
        // from different phones are under way at once.
        world->selectedDeviceId()->set("adb:H2");
        // Without this wait the checks below could pass simply because the late answer had not
        // arrived yet.
        QVERIFY(waitUntil([&] { return finished; }));
        QVERIFY(waitUntil([&] { return !pane->state().loading; }));
        QCOMPARE(pane->state().path, "/sdcard/");
        QCOMPARE(names(pane->state().entries), QStringList{"two.txt"});
        // The late answer is dropped as a whole: it is not stored in the first phone's cache
        // either.
        QVERIFY(world.cache->readDir("adb:H1", "/sdcard/late/").isEmpty());
    }

    void phoneNavigation() {
        StandinAdb adb;
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("Music");
        touch(storage.filePath("Music/song.mp3"));
        adb.devices({"S1 device model:Pixel"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        AppWorld world;
        PaneController *pane = world->devicePane();
        world.rebuildDevices();
        QVERIFY(
            waitUntil([&] { return !pane->state().loading && pane->state().path == "/sdcard/"; }));
        await(pane->navigate("/sdcard/Music"));
        // The path was given without a trailing slash and the pane adds one, so phone folders
        // compare equal however they were asked for.
        QCOMPARE(pane->state().path, "/sdcard/Music/");
        QCOMPARE(names(pane->state().entries), QStringList{"song.mp3"});
        // goUp is not awaited here, so the test polls for the new path and the end of loading
        // together. The path alone can change before the entries arrive.
        pane->goUp();
        QVERIFY(
            waitUntil([&] { return pane->state().path == "/sdcard/" && !pane->state().loading; }));
        pane->goUp();
        QVERIFY(waitUntil([&] { return pane->state().path == "/"; }));
        // The root has no parent, so going up from it must leave the path at "/".
        pane->goUp();
        QVERIFY(waitUntil([&] { return !pane->state().loading; }));
        QCOMPARE(pane->state().path, "/");

        // Without a phone the pane shows its no-phone state.
        adb.devices({});
        world.rebuildDevices();
        QVERIFY(waitUntil([&] { return pane->state().error == "No authorized device connected"; }));
        // Losing the phone also resets the path from "/" to the start folder.
        QCOMPARE(pane->state().path, "/sdcard/");
    }

    // Clicks on rows, written as a comma-separated list of steps: a row number clicked,
    // with "S" (Shift) or "C" (Ctrl) before it, "B" before it for its checkbox; "R" lists
    // the folder again, "F<text>" filters it. Rows: 0 Dir, 1 a.txt, 2 b.txt, 3 c.txt, 4 d.txt.
    void clicksSelectFromTheAnchor_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("opened");  // the folder Dir opened

        QTest::newRow("a click toggles a file and anchors it")
            << "2" << QStringList{"b.txt"} << 2 << 2 << false;
        QTest::newRow("a second click deselects it and keeps the anchor")
            << "2, 2" << QStringList{} << 2 << 2 << false;
        // Row 3 is selected first, but the click on row 1 moves the anchor there, so Shift on row
        // 4 covers rows 1 to 4 and not 3 to 4.
        QTest::newRow("Shift adds the rows from the anchor down")
            << "3, 1, S4" << QStringList{"a.txt", "b.txt", "c.txt", "d.txt"} << 1 << 4 << false;
        QTest::newRow("Shift adds the rows from the anchor up, a folder among them")
            << "2, S0" << QStringList{"Dir", "a.txt", "b.txt"} << 2 << 0 << false;
        // The first Shift adds rows 2 to 4, the second rows 1 to 2. The ranges add up, and the
        // anchor stays at 2 while the current row follows the last click.
        QTest::newRow("a second Shift ranges from the same anchor")
            << "2, S4, S1" << QStringList{"a.txt", "b.txt", "c.txt", "d.txt"} << 2 << 1 << false;
        QTest::newRow("Shift without an anchor selects the row and anchors it")
            << "S3, S4" << QStringList{"c.txt", "d.txt"} << 3 << 4 << false;
        // Row 1 is switched on and off again but stays the anchor, and row 2 is still selected.
        // Shift on row 2 then sets both rows, where toggling the range would have cleared row 2.
        QTest::newRow("Shift never deselects")
            << "1, 2, 1, S2" << QStringList{"a.txt", "b.txt"} << 1 << 2 << false;
        QTest::newRow("Ctrl toggles a folder instead of opening it")
            << "C0, S1" << QStringList{"Dir", "a.txt"} << 0 << 1 << false;
        QTest::newRow("the checkbox anchors too")
            << "B4, S3" << QStringList{"c.txt", "d.txt"} << 4 << 3 << false;
        // The refresh drops both the selection and the anchor, so Shift on row 3 acts like a first
        // click: a.txt is gone from the result and row 3 becomes the anchor.
        QTest::newRow("a new listing forgets the anchor")
            << "1, R, S3" << QStringList{"c.txt"} << 3 << 3 << false;
        // The filter ".txt" hides Dir, which moves the anchored a.txt from row 1 to row 0. The
        // filter "c" then leaves c.txt as the one row, so Shift on row 0 finds no visible anchor
        // and starts a new one there.
        QTest::newRow("an anchor the filter hides is none")
            << "1, F.txt, Fc, S0" << QStringList{"c.txt"} << 0 << 0 << false;
        QTest::newRow("a click on a folder opens it") << "0" << QStringList{} << -1 << 0 << true;
        // The folder has rows 0 to 4, so -1 and 5 lie just outside on either side. The anchor
        // stays unset at -1 and the current row stays 0.
        QTest::newRow("rows that are not shown do nothing")
            << "-1, 5" << QStringList{} << -1 << 0 << false;
    }
    void clicksSelectFromTheAnchor() {
        QFETCH(QString, steps);
        QFETCH(QStringList, selected);
        QFETCH(int, anchor);
        QFETCH(int, current);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("Dir");
        touch(dir.filePath("Dir/inside.txt"));
        for (const QString &name : QStringList{"a.txt", "b.txt", "c.txt", "d.txt"})
            touch(dir.filePath(name));
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));

        // Each step is a copy because its modifier letter is cut off below.
        for (QString step : steps.split(", ")) {
            if (step == "R") {
                await(pane->refresh());
            } else if (step.startsWith('F')) {
                pane->setFilterText(step.mid(1));
            } else if (step.startsWith('B')) {
                pane->toggleRow(step.mid(1).toInt());
            } else {
                int modifiers = Qt::NoModifier;
                if (step.startsWith('S')) modifiers = Qt::ShiftModifier;
                if (step.startsWith('C')) modifiers = Qt::ControlModifier;
                // The letter has to go before the number is read: toInt on "S4" fails and returns
                // 0, which would click the folder.
                if (modifiers != Qt::NoModifier) step.remove(0, 1);
                pane->clickRow(step.toInt(), modifiers);
            }
        }
        // An empty name stands for the test folder itself. When a click opened Dir, the wait below
        // lets that navigation finish before the selection and rows are read.
        const QString folder = hostPath(dir, opened ? "Dir" : "");
        QVERIFY(waitUntil([&] { return pane->path() == folder && !pane->loading(); }));
        QStringList names;
        for (const FileEntry &entry : pane->state().selectedEntries()) names << entry.name;
        // Selected entries come in row order, not in the order they were clicked: "3, 1" with
        // Shift on 4 still yields a.txt first.
        QCOMPARE(names, selected);
        QCOMPARE(pane->anchorRow(), anchor);
        QCOMPARE(pane->currentRow(), current);
    }

    void computerRenamesAndFolders() {
        QTemporaryDir dir;
        touch(dir.filePath("IMG_1.jpg"));
        touch(dir.filePath("IMG_2.jpg"));
        QDir(dir.path()).mkpath("x.y");
        AppWorld world;
        PaneController *pane = world->computerPane();
        await(pane->navigate(dir.path()));
        QCOMPARE(names(pane->state().entries), (QStringList{"x.y", "IMG_1.jpg", "IMG_2.jpg"}));

        // The folder is moved to the end on purpose. It becomes "Trip 3" although the pane lists
        // it first, so the numbers must come from the list passed in.
        const FileEntries ordered{pane->state().entries[1], pane->state().entries[2],
                                  pane->state().entries[0]};
        await(pane->batchRename(ordered, "Trip {n}"));
        QCOMPARE(names(pane->state().entries), (QStringList{"Trip 3", "Trip 1.jpg", "Trip 2.jpg"}));

        await(pane->rename(pane->state().entries[1], "   "));  // blank: nothing happens
        await(pane->rename(pane->state().entries[1], "Cover.jpg"));
        QVERIFY(QFile::exists(dir.filePath("Cover.jpg")));
        // A separator is allowed for new folders, unlike in a rename, and both levels are created
        // in one call.
        await(pane->createFolder("New/Inner"));
        QVERIFY(QFileInfo(dir.filePath("New/Inner")).isDir());

        pane->setSort(SortKey::Name);  // same key: descending
        QVERIFY(!pane->state().sortAsc);
        // Choosing another key starts ascending again and does not carry over the descending order
        // from the name sort.
        pane->setSort(SortKey::Size);
        QVERIFY(pane->state().sortAsc);

        // A failing listing keeps the previous entries under the new path, written as the
        // computer writes paths.
        const qsizetype before = pane->state().entries.size();
        await(pane->navigate(dir.filePath("missing")));
        QVERIFY(pane->state().error.has_value());
        // The pane already shows the missing folder's path, but its entries still belong to the
        // folder before. The error has to be set so that the two are not taken for a match.
        QCOMPARE(pane->state().entries.size(), before);
        QCOMPARE(pane->state().path, hostPath(dir, "missing"));
    }
};

VELOMERE_TEST_MAIN(TestPaneController)
#include "test_pane_controller.moc"
