// The browser's undo record (newest first, bounded, trash records restored another way left
// out), the reading of files other apps put on the clipboard, adb install's outcome, and the
// search's find line on the phone and what it prints.
#include <QMimeData>
#include <QtTest>

#include "data/adb/adb_service.h"
#include "features/browser/browser_view_model.h"
#include "features/browser/undo_history.h"

using namespace velomere;

namespace {

// "t1,2" is a delete to trash of records 1 and 2; "r:a>b" a rename of b back to a.
UndoStep stepOf(const QString &text) {
    UndoStep step;
    // Only the first letter is looked at: any text that does not start with "t" is read as a
    // rename, and mid(2) then cuts off its "r:".
    if (text.startsWith('t')) {
        step.kind = UndoStep::Kind::Trash;
        // Skipping empty parts makes a bare "t" a step with no records. Without it the empty part
        // would become the record id 0, and the step would no longer be empty.
        for (const QString &id : text.mid(1).split(',', Qt::SkipEmptyParts))
            step.trashIds.append(id.toLongLong());
    } else {
        step.kind = UndoStep::Kind::Rename;
        for (const QString &pair : text.mid(2).split(',', Qt::SkipEmptyParts)) {
            // oldNames and paths are filled in pairs, so one index means the same item in both;
            // textOf relies on that.
            step.oldNames.append(pair.section('>', 0, 0));
            step.paths.append("/sdcard/" + pair.section('>', 1, 1));
        }
        step.deviceSide = true;
    }
    return step;
}

// The reverse of stepOf, so that steps can be compared as short text. "r:a>b" is held as the old
// name "a" and the path "/sdcard/b", and comes out as "r:a>b" again. Every kind but Trash is
// written as a rename, so a Move step does not belong here.
QString textOf(const UndoStep &step) {
    if (step.kind == UndoStep::Kind::Trash) {
        QStringList ids;
        for (qint64 id : step.trashIds) ids.append(QString::number(id));
        return "t" + ids.join(',');
    }
    QStringList pairs;
    for (int i = 0; i < step.paths.size(); ++i)
        pairs.append(step.oldNames[i] + ">" + step.paths[i].section('/', -1));
    return "r:" + pairs.join(',');
}

}  // namespace

class TestBrowserActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Steps pushed, trash records restored by the snack bar's Undo, and what Ctrl+Z then
    // takes, newest first, with what it says.
    void historyTakesTheNewestFirst_data() {
        // The columns are read back by name and type in the test below; "taken" and "said" run in
        // parallel, one entry for each step that comes back.
        QTest::addColumn<QStringList>("pushed");
        QTest::addColumn<QList<qint64>>("restoredElsewhere");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("newest first")
            << QStringList{"t1", "r:a.txt>b.txt", "t2,3"} << QList<qint64>{}
            << QStringList{"t2,3", "r:a.txt>b.txt", "t1"}
            << QStringList{"Restored 2 items from the trash", "Renamed b.txt back to a.txt",
                           "Restored 1 item from the trash"};
        // "t" and "r:" give steps without items, which push must drop. If it kept them, "got"
        // would hold two more entries than the one expected here.
        QTest::newRow("empty steps are not kept")
            << QStringList{"t", "r:", "r:x>y,p>q"} << QList<qint64>{} << QStringList{"r:x>y,p>q"}
            << QStringList{"Renamed 2 items back"};
        // Forgetting 3 and 2 shrinks "t1,2" to "t1" and leaves "t3" with nothing, so that whole
        // step goes. The rename has no records and stays. The text then counts what is left: 1
        // item, not the 2 that were pushed.
        QTest::newRow("records restored elsewhere leave the steps")
            << QStringList{"t1,2", "t3", "r:a>b"} << QList<qint64>{3, 2}
            << QStringList{"r:a>b", "t1"}
            << QStringList{"Renamed b back to a", "Restored 1 item from the trash"};
    }
    void historyTakesTheNewestFirst() {
        QFETCH(QStringList, pushed);
        QFETCH(QList<qint64>, restoredElsewhere);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, said);
        UndoHistory history;
        for (const QString &step : pushed) history.push(stepOf(step));
        // This runs for every row, so the rows with an empty list also check that forgetting
        // nothing changes nothing.
        history.forgetTrashRecords(restoredElsewhere);
        QStringList got, texts;
        // The loop ends because each take removes its step and an empty history gives a result
        // that tests false.
        while (auto step = history.takeLast()) {
            got.append(textOf(*step));
            texts.append(step->undoneText());
        }
        QCOMPARE(got, taken);
        QCOMPARE(texts, said);
        QVERIFY(history.isEmpty());
        // Taking from a history already drained must again give nothing.
        QVERIFY(!history.takeLast());
    }

    // A move's step: kept with its items and the folders they came from, and what taking it
    // back says; one with no item, or an item without its folder, is not kept.
    void moveStepsAreKeptWhole_data() {
        QTest::addColumn<bool>("onPhone");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("from");
        QTest::addColumn<QString>("said");
        // "onPhone" tells where the items are now, so "from" lies on the other side. The text
        // names just the last part of that folder: "/home/u/Pictures" becomes "Pictures".
        QTest::newRow("one to the phone, back to the computer")
            << true << QStringList{"a.jpg"} << QStringList{"/home/u/Pictures"}
            << "Moving a.jpg back to Pictures";
        QTest::newRow("two to the computer, back to the phone")
            << false << QStringList{"a.jpg", "b.jpg"}
            << QStringList{"/sdcard/DCIM/Camera", "/sdcard/DCIM/Camera"}
            << "Moving 2 items back to Camera";
        QTest::newRow("nothing moved") << true << QStringList{} << QStringList{} << "";
        // Two items but one folder: the whole step is refused, not cut down to the item whose
        // folder is known.
        QTest::newRow("an item without its folder")
            << true << QStringList{"a.jpg", "b.jpg"} << QStringList{"/home/u"} << "";
    }
    void moveStepsAreKeptWhole() {
        QFETCH(bool, onPhone);
        QFETCH(QStringList, names);
        QFETCH(QStringList, from);
        QFETCH(QString, said);
        UndoStep step;
        step.kind = UndoStep::Kind::Move;
        step.deviceSide = onPhone;
        for (const QString &name : names) {
            FileEntry entry;
            entry.name = name;
            entry.path = (onPhone ? "/sdcard/" : "/home/u/") + name;
            step.moved.append(entry);
        }
        // movedFrom is matched to moved by position, so both lists need the same length.
        step.movedFrom = from;
        UndoHistory history;
        history.push(step);
        // An empty "said" stands for a step that push must refuse, so the history is empty exactly
        // when no text is expected.
        QCOMPARE(history.isEmpty(), said.isEmpty());
        if (said.isEmpty()) return;
        const auto taken = history.takeLast();
        // Checked before the dereferences below, which need a step to be there.
        QVERIFY(taken);
        QCOMPARE(taken->moved.size(), names.size());
        QCOMPARE(taken->undoneText(), said);
    }

    // Beyond its bound the history forgets its oldest steps, never the newest.
    void historyForgetsTheOldest() {
        UndoHistory history;
        // The ids run from 1 to kLimit + 5, five more than fit, so 1 to 5 must be dropped and 6
        // becomes the oldest one kept, whatever the limit is.
        for (int id = 1; id <= UndoHistory::kLimit + 5; ++id)
            history.push(stepOf("t" + QString::number(id)));
        QCOMPARE(history.size(), UndoHistory::kLimit);
        QCOMPARE(history.takeLast()->trashIds, QList<qint64>{UndoHistory::kLimit + 5});
        // Each turn overwrites the last, so once the history is drained this holds the step taken
        // last, the oldest.
        UndoStep oldest;
        while (auto step = history.takeLast()) oldest = *step;
        QCOMPARE(oldest.trashIds, QList<qint64>{6});
    }

    // Files on a clipboard filled by another app: a URL list, GNOME's "copy"/"cut" list (its
    // first line says which), and what is no local file left out.
    void filesOnTheClipboard_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("cut");
        // The list has CRLF line ends and an escaped space: "b%20c.txt" must come out as "b
        // c.txt", with no stray carriage return.
        QTest::newRow("URL list") << QByteArray("text/uri-list")
                                  << QByteArray(
                                         "file:///home/u/a.jpg\r\nfile:///home/u/b%20c.txt\r\n")
                                  << QStringList{"/home/u/a.jpg", "/home/u/b c.txt"} << false;
        QTest::newRow("GNOME copy")
            << QByteArray("x-special/gnome-copied-files") << QByteArray("copy\nfile:///tmp/x.png")
            << QStringList{"/tmp/x.png"} << false;
        // The line end after the second address must not add an empty third file.
        QTest::newRow("GNOME cut, two files") << QByteArray("x-special/gnome-copied-files")
                                              << QByteArray("cut\nfile:///tmp/x\nfile:///tmp/y\n")
                                              << QStringList{"/tmp/x", "/tmp/y"} << true;
        QTest::newRow("web addresses are no files")
            << QByteArray("text/uri-list")
            << QByteArray("https://example.org/a.jpg\r\nfile:///tmp/ok\r\n")
            << QStringList{"/tmp/ok"} << false;
        // Text that merely looks like a path is not taken for a file; the format decides.
        QTest::newRow("text alone")
            << QByteArray("text/plain") << QByteArray("/tmp/x") << QStringList{} << false;
    }
    void filesOnTheClipboard() {
        QFETCH(QByteArray, format);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, files);
        QFETCH(bool, cut);
        QMimeData data;
        data.setData(QString::fromLatin1(format), content);
        const auto found = BrowserViewModel::filesOnClipboard(data);
        QStringList paths;
        // Compared as local paths, not as URLs, so that the decoding of the escapes is checked
        // too.
        for (const QUrl &url : found.urls) paths.append(url.toLocalFile());
        QCOMPARE(paths, files);
        QCOMPARE(found.cut, cut);
    }

    // What adb install printed, told apart: success, the package manager's refusal on either
    // stream (older adb exits 0 with it), and a failure without one.
    void installOutcome_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("failure");  // "" for success
        QTest::newRow("success") << "Performing Streamed Install\nSuccess\n"
                                 << "" << 0 << "";
        // The expected reason is what stands between the brackets: the "adb: failed to install"
        // prefix, the word "Failure" and the brackets themselves are gone.
        QTest::newRow("refused, on stderr")
            << "Performing Streamed Install\n"
            << "adb: failed to install a.apk: Failure [INSTALL_FAILED_OLDER_SDK: Requires newer "
               "sdk "
               "version #34 (current version is #29)]\n"
            << 1
            << "INSTALL_FAILED_OLDER_SDK: Requires newer sdk version #34 (current version is #29)";
        QTest::newRow("refused, exit 0") << "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n"
                                         << "" << 0 << "INSTALL_FAILED_INSUFFICIENT_STORAGE";
        // With no bracketed reason, the text on stderr is the reason, without its line end.
        QTest::newRow("no device") << ""
                                   << "adb: device 'S1' not found\n"
                                   << 1 << "adb: device 'S1' not found";
        // Exit code 0 is not enough for success: with nothing printed the install counts as
        // failed.
        QTest::newRow("silent") << ""
                                << "" << 0 << "adb install said nothing";
    }
    void installOutcome() {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        QFETCH(QString, failure);
        ProcessResult result;
        result.exitCode = exitCode;
        result.standardOutput = out.toUtf8();
        result.standardError = err.toUtf8();
        // No failure is turned into an empty string to match the column, so the table cannot tell
        // success from a failure with an empty reason.
        QCOMPARE(adbparse::installFailure(result).value_or(QString()), failure);
    }

    // The phone's find line keeps a name's own wildcards and quotes literal.
    void findLineQuotesTheName() {
        // The outer stars make it a search for the name anywhere within a file name. The user's
        // own star gets a backslash so that find takes it literally, and the quote in "it's"
        // closes the shell's quoting, is added escaped, and opens it again. "-mindepth 1" keeps
        // the searched folder itself out of the results.
        const QStringList words = AdbFiles::findWords("/sdcard/My Files/", "it's*1");
        // Just the first six words are compared; the ones after them may change without breaking
        // this test.
        QCOMPARE(words.mid(0, 6), (QStringList{"find", "'/sdcard/My Files/'", "-mindepth", "1",
                                               "-iname", "'*it'\\''s\\*1*'"}));
    }

    // find's lines, one per item: files with size and time, folders, a path holding "|", and
    // lines that are no item (a warning, an empty line, a cut line) left out.
    void findOutputIsRead_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<bool>>("dirs");
        // The folder's line gives 4096, but its entry must have size -1: that number is not the
        // size of what the folder holds.
        QTest::newRow("files and a folder")
            << QByteArray(
                   "1200|1718000000|regular file|/sdcard/DCIM/IMG_1.jpg\n"
                   "4096|1718000100|directory|/sdcard/DCIM/Camera\n")
            << QStringList{"/sdcard/DCIM/IMG_1.jpg", "/sdcard/DCIM/Camera"}
            << QList<qint64>{1200, -1} << QList<bool>{false, true};
        // The first three bars separate the fields and everything after them is the path, so a
        // later bar belongs to the name. The carriage return must not end up in the path.
        QTest::newRow("a name with a bar, CRLF")
            << QByteArray("5|1718000000|regular file|/sdcard/a|b.txt\r\n")
            << QStringList{"/sdcard/a|b.txt"} << QList<qint64>{5} << QList<bool>{false};
        // "12|17180|regular" has too few fields and "x" is no size, so both lines are dropped. An
        // empty file has a type text of its own, "regular empty file", and must still be read as a
        // file, with size 0.
        QTest::newRow("noise left out")
            << QByteArray(
                   "find: /sdcard/Android/data: Permission denied\n\n"
                   "12|17180|regular\nx|1|regular file|/sdcard/bad\n"
                   "0|1718000000|regular empty file|/sdcard/empty.txt\n")
            << QStringList{"/sdcard/empty.txt"} << QList<qint64>{0} << QList<bool>{false};
        QTest::newRow("nothing") << QByteArray() << QStringList{} << QList<qint64>{}
                                 << QList<bool>{};
    }
    void findOutputIsRead() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, paths);
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<bool>, dirs);
        const FileEntries entries = adbparse::parseFindOutput(output);
        QStringList gotPaths;
        QList<qint64> gotSizes;
        QList<bool> gotDirs;
        for (const FileEntry &entry : entries) {
            gotPaths.append(entry.path);
            gotSizes.append(entry.size);
            gotDirs.append(entry.isDir);
            // The name must be the last part of the path, in step with it for each entry.
            QCOMPARE(entry.name, entry.path.section('/', -1));
            // This checks that a time was read, not which one.
            QVERIFY(entry.modified.has_value());
        }
        QCOMPARE(gotPaths, paths);
        QCOMPARE(gotSizes, sizes);
        QCOMPARE(gotDirs, dirs);
    }
};

// No window system is needed: the tests work on values built in memory, and QMimeData belongs to
// Qt Core.
QTEST_GUILESS_MAIN(TestBrowserActions)
#include "test_browser_actions.moc"
