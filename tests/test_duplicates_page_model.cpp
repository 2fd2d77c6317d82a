// The duplicate finder page's logic on real files: the size text, the summary and the cards,
// trashing copies through a real trash controller, and the scan as the page's job: its
// progress, its cancel, and its end when the page goes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "core/async.h"
#include "core/job.h"
#include "features/common/job_tracker.h"
#include "features/duplicates/duplicates_page_model.h"
#include "support/computer_trash.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

// A folder with two duplicate sets: three 20-byte copies and two 10-byte copies, plus a file
// of its own; and a trash controller to send copies to.
struct Fixture : test::ComputerTrash {
    // The copies that can be spared come to 20 * (3 - 1) = 40 bytes in the first set and 10 * (2 -
    // 1) = 10 in the second. The tests below rely on that order and on the total of 50, so a
    // change to a size or a count here changes their expected texts.
    Fixture() {
        write("big1.bin", QByteArray(20, 'b'));
        write("sub/big2.bin", QByteArray(20, 'b'));
        write("sub/deeper/big3.bin", QByteArray(20, 'b'));
        write("small1.txt", QByteArray(10, 's'));
        write("sub/small2.txt", QByteArray(10, 's'));
        write("unique.txt", QByteArray(10, 'u'));
    }
    void write(const QString &name, const QByteArray &content) {
        test::writeFile(root.filePath(name), content);
    }
    // Returns once the scan has ended, so callers can index into groups() straight away. The page
    // is given a bare pointer to the fixture's controller, so the fixture has to be declared
    // before the page and outlive it.
    std::unique_ptr<DuplicatesPageModel> scannedPage() {
        auto page = std::make_unique<DuplicatesPageModel>(root.path(), controller.get());
        test::await(page->scan());
        return page;
    }

    // Built before the constructor's body runs, which is why the files can be written there. The
    // folder and what is left in it are removed together with the fixture.
    QTemporaryDir root;
};

// Reads the cards through the same list of variants that QML gets, so a comparison with it checks
// the order of the sets and the wording at once.
QStringList headings(const DuplicatesPageModel &page) {
    QStringList out;
    for (const QVariant &card : page.groupsForQml())
        out.append(card.value<DuplicateCard>().heading);
    return out;
}

}  // namespace

class TestDuplicatesPageModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void human_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        QTest::newRow("a KB and a half") << qint64(1536) << "1.5 KB";
        // 1280 / 1024 is exactly 1.25, which binary floating point holds without error, so this is
        // a true tie. Rounding halves to the even digit would give 1.2 instead.
        QTest::newRow("a half rounds up") << qint64(1280) << "1.3 KB";
        // One byte short of 1024 * 1024, so the unit is still KB, and 1023.999 then rounds to
        // 1024.0. The row pins that the unit is picked from the byte count, not from the rounded
        // figure.
        QTest::newRow("rounded up to 1024") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("card size") << qint64(655360) << "640.0 KB";
        QTest::newRow("summary size") << qint64(1536 * 1024) << "1.5 MB";
        // 2^40 / 2^30 = 1024: GB is the largest unit, and larger sizes go on counting in it.
        QTest::newRow("a terabyte stays in GB") << (qint64(1) << 40) << "1024.0 GB";
    }
    void human() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DuplicatesPageModel::human(bytes), text);
    }

    void scanShowsTheGroupsLargestWasteFirst() {
        Fixture fixture;
        DuplicatesPageModel page(fixture.root.path(), fixture.controller.get());
        QVERIFY(page.loading());  // set before the first scan
        // The coroutine runs up to its first suspension and then returns the task. Holding the
        // task instead of awaiting it at once lets the test look at the page in the middle of a
        // scan.
        QCoro::Task<> scan = page.scan();
        QVERIFY(page.loading());
        test::await(std::move(scan));
        QVERIFY(!page.loading());
        QCOMPARE(page.failure(), QString());
        QCOMPARE(headings(page),
                 (QStringList{"3 copies \u00b7 20 B each", "2 copies \u00b7 10 B each"}));
        // One copy of each set is kept: 2 * 20 + 1 * 10.
        QCOMPARE(page.totalReclaimable(), 50);
        QCOMPARE(page.summary(), "2 duplicate set(s) \u00b7 50 B reclaimable");
        // The order in which the walk meets the two small files is not fixed, so either may come
        // first. What must hold is that the card lists its files in the order of the group behind
        // it, since a button on a row stands for that entry.
        const QVariantList files = page.groupsForQml().at(1).value<DuplicateCard>().files;
        const FileEntry &first = page.groups().at(1).at(0);
        QVERIFY(first.name == "small1.txt" || first.name == "small2.txt");
        QCOMPARE(files.at(0).value<DuplicateFile>().name, first.name);
        QCOMPARE(files.at(0).value<DuplicateFile>().path, first.path);
    }

    void trashingCopiesShrinksAndDropsGroups() {
        Fixture fixture;
        auto page = fixture.scannedPage();
        // A copy of the entry, not a reference: the trash changes the group it comes from, and the
        // path is needed afterwards.
        const FileEntry oneOfThree = page->groups().at(0).at(1);
        test::await(page->trash(oneOfThree, 0));
        QVERIFY(!QFileInfo::exists(oneOfThree.path));
        QCOMPARE(headings(*page),
                 (QStringList{"2 copies \u00b7 20 B each", "2 copies \u00b7 10 B each"}));
        QCOMPARE(page->totalReclaimable(), 30);

        // Index 1 still names the 10-byte set, because the first set has shrunk from 40 to 20
        // spare bytes and stays ahead of it. Taking one of its two copies leaves a lone file,
        // which is no duplicate any more, so the whole card goes.
        const FileEntry oneOfTwo = page->groups().at(1).at(0);
        test::await(page->trash(oneOfTwo, 1));
        QCOMPARE(headings(*page), QStringList{"2 copies \u00b7 20 B each"});
        QCOMPARE(page->summary(), "1 duplicate set(s) \u00b7 20 B reclaimable");
        QCOMPARE(fixture.controller->count(), 2);
    }

    void copiesTrashedTogetherFindTheirGroups() {
        // Both cards' buttons pressed before either trash completes: once the first group is
        // gone, the second card's index no longer names its group.
        Fixture fixture;
        fixture.write("x1.dat", QByteArray(30, 'x'));
        fixture.write("x2.dat", QByteArray(30, 'x'));
        auto page = fixture.scannedPage();
        QCOMPARE(page->groupCount(), 3);  // 40, 30 and 10 reclaimable bytes
        // This entry is not trashed. It marks the first set, which must come through untouched
        // when the other two are handled.
        const FileEntry fromFirst = page->groups().at(0).at(0);
        const FileEntry fromLast = page->groups().at(2).at(0);
        const FileEntry fromMiddle = page->groups().at(1).at(0);
        QCoro::Task<> first = page->trash(fromMiddle, 1);
        // Index 2 is right at the moment of the call. When the middle set has been dropped, two
        // sets are left with indices 0 and 1, so the page has to find the set by the entry and not
        // trust the index.
        QCoro::Task<> second = page->trash(fromLast, 2);
        test::await(std::move(first));
        test::await(std::move(second));
        QCOMPARE(page->groupCount(), 1);
        QCOMPARE(page->groups().at(0).size(), 3);
        QCOMPARE(page->groups().at(0).at(0).path, fromFirst.path);
    }

    void aFailedTrashKeepsTheRow() {
        Fixture fixture;
        auto page = fixture.scannedPage();
        FileEntry gone = page->groups().at(1).at(0);
        // The page does not watch the disk, so its group still lists the file and the trash is
        // attempted as usual.
        QVERIFY(QFile::remove(gone.path));  // the move into the trash fails
        QSignalSpy messages(page.get(), &DuplicatesPageModel::message);
        test::await(page->trash(gone, 1));
        // The row is taken out after a move that succeeded, not when the button is pressed, so a
        // failure leaves both the group and the total as they were.
        QCOMPARE(page->groups().at(1).size(), 2);
        QCOMPARE(page->totalReclaimable(), 50);
        // The reason reaches the user, naming the file.
        QCOMPARE(messages.count(), 1);
        const QString text = messages.at(0).at(0).toString();
        QVERIFY2(text.startsWith("Could not move \"" + gone.name + "\" to the trash: "),
                 qPrintable(text));
        QVERIFY2(text.contains(gone.path), qPrintable(text));
    }

    void theLastCopyOfASetIsNeverTrashed() {
        Fixture fixture;
        auto page = fixture.scannedPage();
        QSignalSpy messages(page.get(), &DuplicatesPageModel::message);
        // Both copies of the two-copy set pressed before the first trash completes.
        const FileEntry first = page->groups().at(1).at(0);
        const FileEntry second = page->groups().at(1).at(1);
        QCoro::Task<> a = page->trash(first, 1);
        // At this point the set still shows two copies, yet one is already on its way to the
        // trash. Checking the size of the group alone would let both go, so moves under way have
        // to count too.
        QCoro::Task<> b = page->trash(second, 1);
        test::await(std::move(a));
        test::await(std::move(b));
        QVERIFY(!QFileInfo::exists(first.path));
        QVERIFY(QFileInfo::exists(second.path));
        QCOMPARE(page->groupCount(), 1);
        QCOMPARE(fixture.controller->count(), 1);
        // Pressed again once its set is gone, the copy left still stays.
        test::await(page->trash(second, 1));
        QVERIFY(QFileInfo::exists(second.path));
        QCOMPARE(fixture.controller->count(), 1);
        // One refusal for the press made while the first move was under way, and one for the press
        // after the set had gone. Both name the copy that stays.
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.at(0).at(0).toString(),
                 DuplicatesPageModel::lastCopyMessage(second.name));
        QCOMPARE(messages.at(1).at(0).toString(),
                 DuplicatesPageModel::lastCopyMessage(second.name));
    }

    void undoBringsTheCopyBackIntoItsSet() {
        Fixture fixture;
        auto page = fixture.scannedPage();
        // The signal carries the text of the offer and the ids of the trashed items. Those ids are
        // what undo() takes, so the test passes on what it received here.
        QSignalSpy offers(page.get(), &DuplicatesPageModel::movedToTrash);
        const FileEntry copy = page->groups().at(1).at(0);
        test::await(page->trash(copy, 1));
        QCOMPARE(page->groupCount(), 1);
        QCOMPARE(offers.count(), 1);
        QCOMPARE(offers.at(0).at(0).toString(), "Moved 1 item to the trash");
        const QVariantList ids = offers.at(0).at(1).toList();
        QCOMPARE(ids.size(), 1);
        QCOMPARE(ids.at(0).toLongLong(), fixture.controller->state().first().id);

        test::await(page->undo({ids.at(0).toLongLong()}));
        QFile restored(copy.path);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), QByteArray(10, 's'));
        QCOMPARE(fixture.controller->count(), 0);
        // The set had been dropped from the page with its card, so undo has to bring back the
        // whole set, with the copy that stayed, and put it in its place after the one with more to
        // reclaim.
        QCOMPARE(headings(*page),
                 (QStringList{"3 copies \u00b7 20 B each", "2 copies \u00b7 10 B each"}));
    }

    void aFolderWithoutDuplicatesShowsNone() {
        QTemporaryDir root;
        test::writeFile(root.filePath("only.txt"), "alone");
        // Nothing is trashed here, so the page can do without a controller.
        DuplicatesPageModel page(root.path(), nullptr);
        test::await(page.scan());
        QVERIFY(!page.loading());
        QCOMPARE(page.groupCount(), 0);
        QCOMPARE(page.failure(), QString());
    }

    void progressTextAdvances() {
        Fixture fixture;
        DuplicatesPageModel page(fixture.root.path(), fixture.controller.get());
        QStringList texts;
        // The signal carries no text, so the page is asked for it on each emission. That records
        // every step in order, including the empty text at the start.
        connect(&page, &DuplicatesPageModel::progressChanged, &page,
                [&] { texts << page.progressText(); });
        test::await(page.scan());
        // Cleared at the start, the walk's first file at once, every copy compared at the end
        // (the file alone in its size class is never read).
        QVERIFY2(texts.size() >= 3, qPrintable(texts.join(" | ")));
        QCOMPARE(texts.first(), QString());
        QCOMPARE(texts.at(1), "Looking at 1 file\u2026");
        QCOMPARE(texts.last(), "Compared 5 files \u00b7 80 B");
        QCOMPARE(page.skippedText(), QString());
        QVERIFY(!page.cancelled());
    }

    void cancelEndsTheScanAsCancelled() {
        QTemporaryDir root;
        test::writeLargeSet(root.path(), 16);
        test::writeFile(root.filePath("a"), "same");
        test::writeFile(root.filePath("b"), "same");
        DuplicatesPageModel page(root.path(), nullptr);
        QSignalSpy progress(&page, &DuplicatesPageModel::progressChanged);
        QCoro::Task<> scan = page.scan();
        // Waiting for a progress text makes sure the scan is really under way before it is
        // cancelled. The macro keeps the event loop running meanwhile, which reports from another
        // thread need to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!page.progressText().isEmpty(), 60000);
        QVERIFY(page.scanJob() && page.scanJob()->isRunning());
        page.cancel();
        test::await(std::move(scan));
        QVERIFY(page.cancelled());
        QVERIFY(!page.loading());
        QCOMPARE(page.groupCount(), 0);
        // A cancel is a state of its own: it must not show up as an error.
        QCOMPARE(page.failure(), QString());
        QCOMPARE(page.scanJob(), nullptr);
        QVERIFY(longWorkPool().waitForDone(10000));

        // A rescan that completes clears the state.
        QVERIFY(QDir(root.filePath("set")).removeRecursively());
        test::await(page.scan());
        QVERIFY(!page.cancelled());
        QCOMPARE(page.groupCount(), 1);
    }

    // Leaving the page destroys its model: the scan's job is asked to stop, the scan ends and
    // no thread of it is left.
    void leavingThePageStopsItsScan() {
        QTemporaryDir root;
        test::writeLargeSet(root.path(), 16);
        auto page = std::make_unique<DuplicatesPageModel>(root.path(), nullptr);
        QCoro::Task<> scan = page->scan();
        QTRY_VERIFY_WITH_TIMEOUT(!page->progressText().isEmpty(), 60000);
        QVERIFY(page->scanJob());
        QCOMPARE(Job::runningCount(), 1);
        // Taken before the page goes, because the job cannot be asked afterwards. A stop token
        // shares ownership of the stop state, so it stays valid without the job.
        const std::stop_token stop = page->scanJob()->stopToken();
        page.reset();
        QVERIFY(stop.stop_requested());
        QVERIFY(longWorkPool().waitForDone(10000));
        // The task outlives the page it was started on. Awaiting it shows that the coroutine still
        // runs to its end and throws nothing once its page is destroyed.
        test::await(std::move(scan));
        QCOMPARE(Job::runningCount(), 0);
    }

    // Each scan is a row of the session's jobs: listed while it runs, cancelled from there as
    // from the page, and left listed with what it found once it ended.
    void theScanIsListedAmongTheJobs() {
        QTemporaryDir root;
        test::writeLargeSet(root.path(), 16);
        test::writeFile(root.filePath("a"), "same");
        test::writeFile(root.filePath("b"), "same");
        // Declared before the page, which holds a pointer to it, so that it is destroyed after the
        // page.
        JobTracker jobs;
        DuplicatesPageModel page(root.path(), nullptr, &jobs);
        QCoro::Task<> scan = page.scan();
        QTRY_VERIFY_WITH_TIMEOUT(!page.progressText().isEmpty(), 60000);
        QCOMPARE(jobs.count(), 1);
        const QModelIndex row = jobs.index(0);
        QCOMPARE(row.data(JobTracker::TitleRole).toString(),
                 "Find duplicates in " + QFileInfo(root.path()).fileName());
        QCOMPARE(row.data(JobTracker::StateRole).value<JobTracker::State>(), JobTracker::Running);
        QVERIFY(row.data(JobTracker::CancellableRole).toBool());
        jobs.cancel(0);
        test::await(std::move(scan));
        QVERIFY(page.cancelled());
        QCOMPARE(jobs.index(0).data(JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Cancelled);
        QVERIFY(longWorkPool().waitForDone(10000));

        QVERIFY(QDir(root.filePath("set")).removeRecursively());
        test::await(page.scan());
        // A new scan adds a row and does not reuse the cancelled one, so the second scan is read
        // at index 1. Its 4 bytes are one spare copy of "same".
        QCOMPARE(jobs.count(), 2);
        QCOMPARE(jobs.index(1).data(JobTracker::StateRole).value<JobTracker::State>(),
                 JobTracker::Done);
        QCOMPARE(jobs.index(1).data(JobTracker::StatusRole).toString(),
                 "1 duplicate set(s) \u00b7 4 B reclaimable");
    }

    void foldersThatCannotBeReadAreCounted() {
        if (::geteuid() == 0) QSKIP("root reads every folder");
        Fixture fixture;
        fixture.write("locked1/x", "x");
        fixture.write("deeper/locked2/y", "y");
        QVERIFY(QFile::setPermissions(fixture.root.filePath("locked1"), {}));
        QVERIFY(QFile::setPermissions(fixture.root.filePath("deeper/locked2"), {}));
        // Runs when the test returns, also after a failed check, and before the fixture is
        // destroyed since it is declared later. Without the permissions back, the temporary folder
        // could not be emptied and removed.
        const auto unlock = qScopeGuard([&] {
            const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
            QFile::setPermissions(fixture.root.filePath("locked1"), all);
            QFile::setPermissions(fixture.root.filePath("deeper/locked2"), all);
        });
        auto page = fixture.scannedPage();
        QCOMPARE(page->skippedText(), "2 folders could not be read");
        QCOMPARE(page->groupCount(), 2);
        QCOMPARE(page->failure(), QString());
    }

    void aSecondScanWhileOneRunsDoesNothing() {
        Fixture fixture;
        DuplicatesPageModel page(fixture.root.path(), fixture.controller.get());
        QSignalSpy changed(&page, &DuplicatesPageModel::changed);
        QCoro::Task<> first = page.scan();
        // A task that is ready on return ran through without suspending, so no second scan was
        // started behind the first.
        QVERIFY(page.scan().isReady());  // returned at once
        QCOMPARE(changed.count(), 1);
        test::await(std::move(first));
        // One signal at the start and one at the end of the first scan. A second scan that did any
        // work would show as further signals.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(page.groupCount(), 2);
    }
};

// The test class is defined in this .cpp file, so the moc output has to be included after it, or
// its meta-object would be missing at link time.
VELOMERE_TEST_MAIN(TestDuplicatesPageModel)
#include "test_duplicates_page_model.moc"
