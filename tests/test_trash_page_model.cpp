// The trash page's logic on a real trash controller over a real trash record in the isolated
// home: its rows, the confirmation texts, and restore, delete forever and empty by item id.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include "core/errors.h"
#include "core/job.h"
#include "features/trash/trash_controller.h"
#include "features/trash/trash_page_model.h"
#include "support/computer_trash.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

// Computer files trashed through a real controller, and phone records as if a phone had been
// selected when they were trashed.
struct Trash : test::ComputerTrash {
    // Writes a computer file and trashes it; answers its original path.
    QString trashFile(const QString &name, const QByteArray &content = "content") {
        // Writes the file, then trashes it through the controller with the entry's size taken from
        // the content, so the default "content" is later shown as 7 B. The QtTest check macros
        // return without a value and cannot be used in a function that returns a string, so a
        // failed trashing aborts the whole run through qFatal.
        const QString path = files.filePath(name);
        test::writeFile(path, content);
        FileEntry entry{path, name, false, FileLocation::Computer, content.size(), std::nullopt};
        if (!test::await(controller->trash(entry))) qFatal("could not trash %s", qPrintable(path));
        return path;
    }
    // Adds a record straight to the store and creates no file: the path on the phone is only text,
    // and the owner is the id "serial-1". A test using it sees a phone item whose phone is not
    // there.
    void recordPhoneItem(const QString &path) {
        // The size is 3 bytes and the deletion time lies 60 seconds back, so a computer file
        // trashed during the test is newer and gets listed above this item.
        store->add(FileLocation::Device, QFileInfo(path).fileName(), path,
                   "/sdcard/.VelomereTrash/1_0__" + QFileInfo(path).fileName(), false, 3,
                   QDateTime::currentDateTime().addSecs(-60), "serial-1");
    }
    // Looks the name up in the controller's current list and returns the first match, or -1 when
    // nothing has that name. The id has to be fetched while the item is still listed; tests that
    // need it after a deletion keep it in a variable.
    qint64 idOf(const QString &name) const {
        for (const TrashItem &item : controller->state())
            if (item.name == name) return item.id;
        return -1;
    }

    // Holds the original places of the computer files. It is separate from the folder the trash
    // lives in, and is removed with its contents when the struct is destroyed.
    QTemporaryDir files;
};

// Keeps the order of the page's rows, so comparing the result checks the sorting as well as which
// items are left.
QStringList names(const TrashPageModel &page) {
    QStringList out;
    for (const QVariant &row : page.items()) out.append(row.value<TrashRow>().name);
    return out;
}

}  // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Tests that need a trash build their own Trash first and the page model after it,
// so no records carry over and the page is destroyed before the controller it points to.
class TestTrashPageModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void confirmationTexts_data() {
        // The rows pin two details of the wording: "item(s)" stays the same for a count of one,
        // and quotes inside a name are put into the text unescaped.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("emptyText");
        QTest::addColumn<QString>("deleteText");
        QTest::newRow("five") << 5 << "report.pdf"
                              << "Permanently delete all 5 item(s)?"
                              << "Permanently delete \"report.pdf\"? This cannot be undone.";
        QTest::newRow("one, quoted name")
            << 1 << "say \"hi\".txt"
            << "Permanently delete all 1 item(s)?"
            << "Permanently delete \"say \"hi\".txt\"? This cannot be undone.";
    }
    void confirmationTexts() {
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(QString, emptyText);
        QFETCH(QString, deleteText);
        // Both texts come from static functions, so the wording is checked without a trash or a
        // page.
        QCOMPARE(TrashPageModel::emptyMessage(count), emptyText);
        QCOMPARE(TrashPageModel::deleteMessage(name), deleteText);
    }

    void rowsShowBothSidesAndTheEmptyTextCountsThem() {
        Trash trash;
        // Recorded first and dated a minute back, so the computer file trashed next is row 0 and
        // this one is row 1.
        trash.recordPhoneItem("/sdcard/DCIM/a.jpg");
        const QString path = trash.trashFile("notes.txt");
        TrashPageModel page(trash.controller.get());
        QCOMPARE(page.count(), 2);
        QCOMPARE(page.emptyConfirmation(), "Permanently delete all 2 item(s)?");
        // Row 0 is the computer file, as the newest deletion comes first.
        const auto newest = page.items().at(0).value<TrashRow>();
        QCOMPARE(newest.name, "notes.txt");
        QCOMPARE(newest.isDir, false);
        // When it was deleted, its size and where it lived.
        const QString deleted =
            QLocale().toString(trash.controller->state().at(0).deletedAt, QLocale::ShortFormat);
        // The expected date is formatted from the controller's own record, not from the clock, so
        // the comparison cannot fail because a minute passed. The 7 B is the length of the default
        // "content".
        QCOMPARE(newest.subtitle, "Deleted " + deleted + " \u00b7 7 B \u00b7 " + path);
        QCOMPARE(newest.owner, "This computer");
        QVERIFY(newest.thumbnail.isEmpty());
        const QString phoneDeleted =
            QLocale().toString(trash.controller->state().at(1).deletedAt, QLocale::ShortFormat);
        // The phone row has the same three parts; its 3 B is the size given to the record, as
        // there is no file to measure.
        QCOMPARE(page.items().at(1).value<TrashRow>().subtitle,
                 "Deleted " + phoneDeleted + " \u00b7 3 B \u00b7 /sdcard/DCIM/a.jpg");
        // Without a name for it, a phone is shown by its id.
        QCOMPARE(page.items().at(1).value<TrashRow>().owner, "serial-1");
    }

    void restorePutsTheFileBack() {
        Trash trash;
        const QString path = trash.trashFile("a.txt", "alpha");
        trash.trashFile("b.txt");
        TrashPageModel page(trash.controller.get());
        // Created after the trashing, so the signals counted are those that come from the restore.
        QSignalSpy changed(&page, &TrashPageModel::itemsChanged);
        test::await(page.runRestore(trash.idOf("a.txt")));
        // At least one change is required, not an exact number, so the test does not depend on how
        // many times the list refreshes during one restore.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(names(page), QStringList{"b.txt"});
        QFile restored(path);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), "alpha");
    }

    // Several ticked items are restored at once, one message says how it went, and an item
    // that cannot come back is named with its reason while the others return.
    void restoreOfSeveralAtOnce() {
        Trash trash;
        const QString a = trash.trashFile("a.txt", "alpha");
        const QString b = trash.trashFile("b.txt", "beta");
        trash.trashFile("c.txt", "gamma");
        const QString d = trash.trashFile("d.txt", "delta");
        TrashPageModel page(trash.controller.get());
        page.toggleSelected(trash.idOf("a.txt"));
        page.toggleSelected(trash.idOf("b.txt"));
        page.toggleSelected(trash.idOf("c.txt"));
        // The second toggle clears the tick, which is why two items are selected after four calls.
        page.toggleSelected(trash.idOf("c.txt"));  // ticked and unticked again
        QCOMPARE(page.selectedCount(), 2);
        QStringList ticked;
        for (const QVariant &row : page.items())
            if (row.value<TrashRow>().selected) ticked << row.value<TrashRow>().name;
        // The ticked rows come out in page order, newest first, although "a.txt" was ticked before
        // "b.txt".
        QCOMPARE(ticked, QStringList({"b.txt", "a.txt"}));
        QSignalSpy messages(&page, &TrashPageModel::message);
        test::await(page.runRestoreSelected());
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), "Restored 2 items");
        QCOMPARE(names(page), QStringList({"d.txt", "c.txt"}));
        // Restored items leave the selection too; otherwise the selectAll below would start from
        // stale ids.
        QCOMPARE(page.selectedCount(), 0);
        QVERIFY(QFileInfo::exists(a) && QFileInfo::exists(b));
        // An item that was not ticked is left in the trash and does not return to its old place.
        QVERIFY(!QFileInfo::exists(d));

        page.selectAll();
        QCOMPARE(page.selectedCount(), 2);
        test::writeFile(d, "new d");  // d's name is taken meanwhile: it comes back beside it
        // Removes the trashed copy of "c.txt" while its record stays, so this one restore has
        // nothing to bring back and must fail while "d.txt" still succeeds.
        QVERIFY(QFile::remove(trash.controller->itemWithId(trash.idOf("c.txt"))->trashedPath));
        test::await(page.runRestoreSelected());
        QCOMPARE(messages.count(), 2);
        const QString text = messages[1][0].toString();
        // The single message carries the count, the failure and the rename. Its start and end are
        // compared separately because the reason in between comes from the file system.
        QVERIFY2(text.startsWith("Restored 1 item; could not restore \"c.txt\": "),
                 qPrintable(text));
        QVERIFY2(text.endsWith("(\"d.txt\" as \"d (2).txt\": something else now has its name)"),
                 qPrintable(text));
        // The failed item keeps its record, while "d.txt" has left the list even though it came
        // back under another name.
        QCOMPARE(names(page), QStringList{"c.txt"});
    }

    // Emptying and restoring are jobs with their items counted, cancelled between items: the
    // item in hand ends whole, the rest stay in the trash as they were.
    void batchesAreJobsCancelledBetweenItems_data() {
        QTest::addColumn<bool>("restore");
        QTest::newRow("empty the trash") << false;
        QTest::newRow("restore") << true;
    }
    void batchesAreJobsCancelledBetweenItems() {
        QFETCH(bool, restore);
        Trash trash;
        QList<qint64> ids;
        // Three items are needed so that a cancel after the first leaves more than one untouched.
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            trash.trashFile(name);
            ids.append(trash.idOf(name));
        }
        // Cancels from inside the job's own progress updates: the first time the running job
        // reports one item done, it is cancelled, which makes the stopping point the same in every
        // run. The model is also the context object, so the connection ends with it.
        QObject::connect(&trash.jobs, &QAbstractItemModel::dataChanged, &trash.jobs, [&trash] {
            Job *job = trash.jobs.at(0);
            if (job && job->isRunning() && job->progress().itemsDone == 1) trash.jobs.cancel(0);
        });
        if (restore) {
            // A cancelled restore does not throw; it returns its list, empty here because no item
            // failed.
            QCOMPARE(test::await(trash.controller->restoreAll(ids)), QStringList());
        } else {
            // Emptying reports the cancel by throwing, so this coroutine turns the exception into
            // text that can be compared, and gives an empty string if nothing was thrown. It is
            // kept in a named variable because the captures of a coroutine lambda live in the
            // lambda object, which must outlast the await.
            auto emptying = [&]() -> QCoro::Task<QString> {
                try {
                    co_await trash.controller->emptyTrash();
                } catch (const std::exception &error) {
                    co_return errorText(error);
                }
                co_return QString();
            };
            QCOMPARE(test::await(emptying()), "Cancelled");
        }
        // Trashing the three files left no entries in the job list, so the batch is the one job
        // there, at index 0, which is also the index the handler above relies on.
        QCOMPARE(trash.jobs.count(), 1);
        const Job *job = trash.jobs.at(0);
        QVERIFY(job->isCancelled());
        QCOMPARE(job->progress().itemsDone, 1);
        QCOMPARE(job->progress().itemsTotal, 3);
        // One of three was finished before the cancel, so two remain, and the loop below checks
        // that their trashed copies still exist on disk.
        QCOMPARE(trash.controller->count(), 2);
        for (const TrashItem &item : trash.controller->state())
            QVERIFY2(QFileInfo::exists(item.trashedPath), qPrintable(item.trashedPath));
        // Of the originals, only the one item done came back, and only when restoring.
        int back = 0;
        // Each existing original adds 1, so the sum is the number of files that came back.
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            back += QFileInfo::exists(trash.files.filePath(name));
        QCOMPARE(back, restore ? 1 : 0);
    }

    void deleteForeverRemovesTheTrashedFile() {
        Trash trash;
        const QString path = trash.trashFile("a.txt");
        TrashPageModel page(trash.controller.get());
        // Read before the deletion, because afterwards there is no record left to take the path
        // from.
        const QString trashed = trash.controller->state().first().trashedPath;
        QVERIFY(QFileInfo::exists(trashed));
        test::await(page.runDeleteForever(trash.idOf("a.txt")));
        QCOMPARE(page.count(), 0);
        QVERIFY(!QFileInfo::exists(trashed));
        // Deleting must not bring the file back to its original place on the way.
        QVERIFY(!QFileInfo::exists(path));
    }

    // A record whose trashed path is not inside the trash folder (a damaged or planted
    // trash.db) deletes nothing, and says why.
    void deleteForeverStaysInsideTheTrash_data() {
        QTest::addColumn<QString>("where");  // "files", "climbing" or "trash itself"
        QTest::newRow("a file elsewhere") << "files";
        QTest::newRow("climbing out of the trash") << "climbing";
        QTest::newRow("the trash folder itself") << "trash itself";
    }
    void deleteForeverStaysInsideTheTrash() {
        QFETCH(QString, where);
        Trash trash;
        trash.trashFile("kept.txt", "in the trash");  // makes the trash folder
        const QString trashDir = trash.store->trashDir();
        // "victim" is the file that must survive, and "recorded" is the path the record claims as
        // its trashed copy. They are the same for "files" and differ in the other two cases.
        QString victim = trash.files.filePath("victim.txt");
        QString recorded = victim;
        if (where == "climbing") {
            victim = trash.data.filePath("victim.txt");
            // This path begins with the trash folder's own path but leads to its parent, so a
            // plain comparison of the beginnings would accept it.
            recorded = trashDir + "/../victim.txt";
        } else if (where == "trash itself") {
            // Here the record names the whole trash folder, so the victim is the trashed copy of
            // "kept.txt", which would be lost along with the folder.
            victim = trash.controller->state().first().trashedPath;
            recorded = trashDir;
        } else {
            test::writeFile(victim, "precious");
        }
        if (where == "climbing") test::writeFile(victim, "precious");
        // Goes directly to the store, since trashing through the controller would record a proper
        // path inside the trash.
        trash.store->add(FileLocation::Computer, "victim.txt", trash.files.filePath("v.txt"),
                         recorded, false, 8, QDateTime::currentDateTime(), std::nullopt);
        TrashItem planted;
        // Reads the record back from the store to get it complete with the id it was given.
        for (const TrashItem &item : trash.store->all())
            if (item.name == "victim.txt") planted = item;
        try {
            test::await(trash.controller->deleteForever(planted));
            // Reached when no exception came, which means the deletion was not refused.
            QFAIL("a path outside the trash was deleted");
        } catch (const Exception &e) {
            QVERIFY2(e.text().contains("lies outside the trash folder"), qPrintable(e.text()));
        }
        QVERIFY(QFile::exists(victim));
        // Both "kept.txt" and the refused record are still stored.
        QCOMPARE(trash.store->all().size(), 2);  // the record stays
    }

    void aFailedRestoreReportsTheReasonAndTheItemStays() {
        Trash trash;
        trash.trashFile("a.txt", "trashed");
        // The trashed copy vanished from the trash folder behind the app's back.
        const QString trashed = trash.controller->state().first().trashedPath;
        // The record is still listed, but the file it points to is gone, so the restore fails in
        // the file system.
        QVERIFY(QFile::remove(trashed));
        TrashPageModel page(trash.controller.get());
        QSignalSpy messages(&page, &TrashPageModel::message);
        test::await(page.runRestore(trash.idOf("a.txt")));  // does not raise
        QCOMPARE(names(page), QStringList{"a.txt"});
        QCOMPARE(messages.count(), 1);
        const QString text = messages.at(0).at(0).toString();
        // The file system's own reason, naming the missing file.
        QVERIFY2(text.startsWith("Could not restore \"a.txt\": FileSystemException: "),
                 qPrintable(text));
        QVERIFY2(text.contains(trashed), qPrintable(text));
    }

    // Something new stands at the old place: the restored item takes the next free
    // "name (n).ext" beside it, and neither is replaced nor moved into the other.
    void restoreOntoATakenNameKeepsBoth_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QStringList>("alsoTaken");
        QTest::addColumn<QString>("restoredName");
        // A file's number goes between stem and extension, while a folder's goes at the very end:
        // in "Photos.2024" the part after the dot is not treated as an extension.
        QTest::newRow("file") << "a.txt" << false << QStringList() << "a (2).txt";
        QTest::newRow("file, (2) taken too")
            << "a.txt" << false << QStringList{"a (2).txt"} << "a (3).txt";
        QTest::newRow("folder with a dot")
            << "Photos.2024" << true << QStringList() << "Photos.2024 (2)";
    }
    void restoreOntoATakenNameKeepsBoth() {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(QStringList, alsoTaken);
        QFETCH(QString, restoredName);
        Trash trash;
        const QString path = trash.files.filePath(name);
        if (isDir) {
            // The folder case builds its own entry because trashFile writes a plain file. The size
            // is given as -1 for a folder.
            test::writeFile(path + "/old.jpg", "old");
            FileEntry entry{path, name, true, FileLocation::Computer, -1, std::nullopt};
            QVERIFY(test::await(trash.controller->trash(entry)));
            // Writing a file below the old path creates the folder there again, this time with
            // different content.
            test::writeFile(path + "/new.jpg", "new");
        } else {
            trash.trashFile(name, "old");
            test::writeFile(path, "new");
        }
        // Occupies the numbered names as well, so with "a (2).txt" present the restore has to move
        // on to "a (3).txt".
        for (const QString &taken : alsoTaken) test::writeFile(trash.files.filePath(taken), "x");
        TrashPageModel page(trash.controller.get());
        QSignalSpy messages(&page, &TrashPageModel::message);
        test::await(page.runRestore(trash.idOf(name)));
        QCOMPARE(page.count(), 0);
        const QString restored = trash.files.filePath(restoredName);
        // Gives "<missing>" for a file that cannot be opened, so a missing file is told apart from
        // an empty one when a comparison fails.
        const auto read = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        if (isDir) {
            // Each folder must list exactly its own file. A merge would show both names in one
            // folder, and a move into the existing folder would show up as an extra entry.
            QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"new.jpg"});
            QCOMPARE(QDir(restored).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"old.jpg"});
        } else {
            QCOMPARE(read(path), "new");
            QCOMPARE(read(restored), "old");
        }
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 TrashPageModel::restoredAsMessage(name, restoredName));
    }

    // A name near the file system's 255-byte limit: the trashed copy's name is shortened to
    // fit beside its token, and the restore brings back the full name and the content.
    void aLongNameTrashesAndRestoresWhole_data() {
        QTest::addColumn<QString>("name");
        // The sizes in UTF-8: 246 + 4 = 250 bytes here, 125 × 2 + 4 = 254 in the next row, and 63
        // × 3 + 4 = 193 in the last, which ends in a four-byte character.
        QTest::newRow("250 ASCII characters") << QString(246, 'n') + ".txt";
        QTest::newRow("254 bytes of two-byte characters") << QString(125, QChar(0xe9)) + ".txt";
        QTest::newRow("no extension, emoji") << QString(63, QChar(0x263a)) + "\U0001F600";
    }
    void aLongNameTrashesAndRestoresWhole() {
        QFETCH(QString, name);
        // Checks the test data itself: a longer name could not be created on a file system with
        // this limit, and the failure would look like a trashing error.
        QVERIFY(name.toUtf8().size() <= 255);
        Trash trash;
        const QString path = trash.trashFile(name, "long");
        // A copy, because the record leaves the controller's list when the item is restored.
        const TrashItem record = trash.controller->state().first();
        QCOMPARE(record.name, name);
        QCOMPARE(record.originalPath, path);
        const QString trashedName = QFileInfo(record.trashedPath).fileName();
        // The limit counts bytes, not characters, so the name is measured after conversion to
        // UTF-8.
        QVERIFY2(trashedName.toUtf8().size() <= 255, qPrintable(trashedName));
        QVERIFY(QFileInfo::exists(record.trashedPath));
        QVERIFY(!QFileInfo::exists(path));
        TrashPageModel page(trash.controller.get());
        QSignalSpy messages(&page, &TrashPageModel::message);
        test::await(page.runRestore(record.id));
        // A restore to the original name is silent; the page sends a message when the name had to
        // change or the restore failed.
        QCOMPARE(messages.count(), 0);
        QFile restored(path);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), "long");
    }

    void trashedNamesFitTheLimit_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("trashedName");
        QTest::newRow("fits") << "a.txt" << 255 << "T__a.txt";
        // The prefix "T__" takes 3 bytes and ".txt" takes 4, which leaves 12 - 7 = 5 bytes for the
        // stem: "abcde".
        QTest::newRow("stem cut, extension kept") << "abcdef.txt" << 12 << "T__abcde.txt";
        // Without an extension only the prefix is subtracted: 8 - 3 = 5 bytes.
        QTest::newRow("no extension") << "abcdefgh" << 8 << "T__abcde";
        // 10 - 7 leaves 3 bytes. One two-byte character fits and half of the next would, so the
        // cut falls back to the whole character and the name ends up 9 bytes long.
        QTest::newRow("a two-byte character is not split")
            << "\u00e9\u00e9\u00e9.txt" << 10 << "T__\u00e9.txt";
        // 10 - 3 leaves 7 bytes for two characters of 4 bytes each, so one fits. It takes two
        // QChars, and a cut between them would leave an invalid string.
        QTest::newRow("a surrogate pair is not split")
            << "\U0001F600\U0001F600" << 10 << "T__\U0001F600";
    }
    void trashedNamesFitTheLimit() {
        QFETCH(QString, name);
        QFETCH(int, maxBytes);
        QFETCH(QString, trashedName);
        QCOMPARE(TrashController::trashedNameFor("T", name, maxBytes), trashedName);
    }

    void phoneItemsWithoutTheirPhoneStayAndSaySo() {
        Trash trash;
        trash.recordPhoneItem("/sdcard/a.jpg");
        trash.trashFile("b.txt");
        TrashPageModel page(trash.controller.get());
        QSignalSpy messages(&page, &TrashPageModel::message);
        // The same id serves both calls below, since the failed restore leaves the record in
        // place.
        const qint64 phoneId = trash.idOf("a.jpg");
        test::await(page.runRestore(phoneId));
        test::await(page.runDeleteForever(phoneId));
        QCOMPARE(page.count(), 2);
        // Emptying takes the computer item and leaves the phone item listed.
        test::await(page.runEmptyTrash());
        QCOMPARE(names(page), QStringList{"a.jpg"});
        QStringList texts;
        for (const QList<QVariant> &signal : messages) texts.append(signal.at(0).toString());
        // One message for each of the three calls, in call order. Emptying does not fail because
        // of the phone item: it deletes what it can and gives the number left waiting with the
        // reason.
        QCOMPARE(texts,
                 (QStringList{"Could not restore \"a.jpg\": Exception: serial-1 is not connected",
                              "Could not delete \"a.jpg\": Exception: serial-1 is not connected",
                              "Deleted 1 item(s); 1 item(s) wait for their phone (serial-1 is not "
                              "connected)"}));
    }

    void anIdNoLongerListedDoesNothing() {
        Trash trash;
        trash.trashFile("a.txt");
        TrashPageModel page(trash.controller.get());
        // Kept from before the deletion, so the later calls use an id that was once valid.
        const qint64 id = trash.idOf("a.txt");
        test::await(page.runDeleteForever(id));
        test::await(page.runRestore(id));
        // An id that was not handed out in this test is ignored in the same way as one already
        // deleted.
        test::await(page.runDeleteForever(id + 100));
        QCOMPARE(page.count(), 0);
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
VELOMERE_TEST_MAIN(TestTrashPageModel)
#include "test_trash_page_model.moc"
