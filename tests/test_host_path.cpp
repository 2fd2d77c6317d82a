// Path text rules of both kinds of computer and of the phone: joining, parents, names,
// normalising, containment and breadcrumbs, Windows rules included on every build machine.
#include <QtTest>

#include "core/conflict.h"
#include "core/errors.h"
#include "data/fs/host_path.h"
#include "support/test_support.h"

using namespace velomere;

// Checks path functions as pure text, so Windows rows run on any machine and no disk is touched,
// then the naming of a kept copy and the remembered answers to conflicts. A _data method fills a
// table and the method of the same name runs once per row, comparing exact results. Most tables
// start with the rules to apply, and this declaration lets that enum travel in a table column. The
// conflict test is the one with state: its memory passes from question to question, so the order
// within a row matters.
Q_DECLARE_METATYPE(velomere::PathRules)

namespace {
// Has to run before a table's other addColumn calls: rows are streamed in column order and begin
// with W or P, and QtTest stops on a value whose type does not match its column.
void addRules() {
    QTest::addColumn<PathRules>("rules");
}
constexpr PathRules W = PathRules::Windows;
constexpr PathRules P = PathRules::Posix;
}  // namespace

class TestHostPath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void join_data() {
        addRules();
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("joined");
        QTest::newRow("posix") << P << "/home/ann"
                               << "a.txt"
                               << "/home/ann/a.txt";
        // A separator already at the end of the first part is used as it is, not doubled.
        QTest::newRow("posix trailing slash") << P << "/sdcard/"
                                              << "DCIM"
                                              << "/sdcard/DCIM";
        QTest::newRow("posix root") << P << "/"
                                    << "etc"
                                    << "/etc";
        // An absolute second part replaces the first one instead of being appended.
        QTest::newRow("posix absolute second") << P << "/a"
                                               << "/b"
                                               << "/b";
        QTest::newRow("posix nested name") << P << "/a"
                                           << "x/y"
                                           << "/a/x/y";
        QTest::newRow("posix empty second") << P << "/a"
                                            << ""
                                            << "/a";
        // Under Posix rules a backslash is an ordinary character, so this is one item named x\y
        // and must not be split or converted.
        QTest::newRow("posix backslash is a name's") << P << "/a"
                                                     << "x\\y"
                                                     << "/a/x\\y";
        QTest::newRow("windows") << W << "C:\\Users\\ann"
                                 << "a.txt"
                                 << "C:\\Users\\ann\\a.txt";
        QTest::newRow("windows drive root") << W << "C:\\"
                                            << "data"
                                            << "C:\\data";
        QTest::newRow("windows forward slash ends") << W << "C:/data/"
                                                    << "x"
                                                    << "C:\\data\\x";
        // Qt writes Windows paths with "/" (a temporary or data folder): the joined path has
        // one separator throughout, as the panes show it.
        QTest::newRow("windows folder in Qt's form") << W << "C:/Users/ann/Velomere-wtYNCQ"
                                                     << "trash"
                                                     << "C:\\Users\\ann\\Velomere-wtYNCQ\\trash";
        QTest::newRow("windows nested name in Qt's form") << W << "C:\\a"
                                                          << "x/y"
                                                          << "C:\\a\\x\\y";
        QTest::newRow("windows absolute second in Qt's form") << W << "C:\\a"
                                                              << "D:/b"
                                                              << "D:\\b";
        QTest::newRow("windows rooted second in Qt's form") << W << "C:/a"
                                                            << "/b"
                                                            << "C:\\b";
        // With nothing to append the first part comes back without an added separator, but its
        // slashes are still converted.
        QTest::newRow("windows empty second") << W << "C:/a"
                                              << ""
                                              << "C:\\a";
        // No separator is added after a bare drive. On Windows D:x is relative to the current
        // folder of drive D, while D:\x starts at its root, so adding one would name another
        // place.
        QTest::newRow("windows bare drive") << W << "D:"
                                            << "x"
                                            << "D:x";
        QTest::newRow("windows absolute second") << W << "C:\\a"
                                                 << "D:\\b"
                                                 << "D:\\b";
        // The second part starts at a root but names no drive, so C: is taken from the first part
        // and the folder a is dropped.
        QTest::newRow("windows rooted second keeps the drive") << W << "C:\\a"
                                                               << "\\b"
                                                               << "C:\\b";
        QTest::newRow("windows unc") << W << "\\\\srv\\share"
                                     << "f"
                                     << "\\\\srv\\share\\f";
    }
    void join() {
        QFETCH(PathRules, rules);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, joined);
        QCOMPARE(paths::join(a, b, rules), joined);
    }

    void parentAndName_data() {
        addRules();
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::newRow("posix file") << P << "/sdcard/DCIM/a.jpg"
                                    << "/sdcard/DCIM"
                                    << "a.jpg";
        // A trailing separator does not count as an empty last name: the item is DCIM and its
        // parent /sdcard.
        QTest::newRow("posix trailing slash") << P << "/sdcard/DCIM/"
                                              << "/sdcard"
                                              << "DCIM";
        QTest::newRow("posix top folder") << P << "/sdcard"
                                          << "/"
                                          << "sdcard";
        // Climbing with parent never leaves the root, so a loop that walks upward has to stop when
        // the result equals its input.
        QTest::newRow("posix root is its own parent") << P << "/"
                                                      << "/"
                                                      << "/";
        // A bare name lies in the current folder, written as a dot, so the parent is not empty.
        // The empty path below gets the same parent, with an empty name.
        QTest::newRow("posix relative name") << P << "notes"
                                             << "."
                                             << "notes";
        QTest::newRow("posix empty") << P << ""
                                     << "."
                                     << "";
        QTest::newRow("posix backslash is a character") << P << "/a\\b"
                                                        << "/"
                                                        << "a\\b";
        QTest::newRow("windows file") << W << "C:\\data\\a.txt"
                                      << "C:\\data"
                                      << "a.txt";
        // parent cuts the text and leaves the separators that remain as they were: C:/data keeps
        // its slash here, where join and normalize would give C:\data.
        QTest::newRow("windows mixed separators") << W << "C:/data\\x/"
                                                  << "C:/data"
                                                  << "x";
        QTest::newRow("windows top folder") << W << "C:\\data"
                                            << "C:\\"
                                            << "data";
        QTest::newRow("windows drive root") << W << "C:\\"
                                            << "C:\\"
                                            << "C:\\";
        QTest::newRow("windows unc share") << W << "\\\\srv\\share\\f"
                                           << "\\\\srv\\share\\"
                                           << "f";
    }
    void parentAndName() {
        QFETCH(PathRules, rules);
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QCOMPARE(paths::parent(path, rules), parent);
        QCOMPARE(paths::baseName(path, rules), name);
    }

    void normalize_data() {
        addRules();
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normal");
        // Traced by parts: a, an empty part dropped, b, a dot dropped, c, then dot-dot takes c
        // away, and d. The trailing slash goes too, which leaves /a/b/d.
        QTest::newRow("posix dots and doubles") << P << "/a//b/./c/../d/"
                                                << "/a/b/d";
        // At the root there is nothing to take away, so the dot-dot is dropped.
        QTest::newRow("posix nothing above root") << P << "/../x"
                                                  << "/x";
        // In a relative path a leading dot-dot has nothing to cancel and must stay. The second one
        // cancels a, leaving the first alone.
        QTest::newRow("posix relative up") << P << "../a/.."
                                           << "..";
        QTest::newRow("posix empty") << P << ""
                                     << ".";
        QTest::newRow("windows separators") << W << "C:/data//Photos/"
                                            << "C:\\data\\Photos";
        QTest::newRow("windows up") << W << "C:\\data\\..\\x"
                                    << "C:\\x";
        // The drive letter keeps its case. Ignoring case is left to the comparison in
        // isSameOrInside.
        QTest::newRow("windows root") << W << "c:/"
                                      << "c:\\";
        // Two leading slashes mark a network path and are kept as two backslashes, while doubled
        // separators further in collapse to one.
        QTest::newRow("windows unc") << W << "//srv/share/a/../b"
                                     << "\\\\srv\\share\\b";
    }
    void normalize() {
        QFETCH(PathRules, rules);
        QFETCH(QString, path);
        QFETCH(QString, normal);
        QCOMPARE(paths::normalize(path, rules), normal);
    }

    void sameOrInside_data() {
        addRules();
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("inside");
        QTest::newRow("windows below") << W << "C:\\data\\Photos\\Old"
                                       << "C:\\data\\Photos" << true;
        QTest::newRow("windows same ignoring case") << W << "C:\\DATA\\photos"
                                                    << "C:\\data\\Photos" << true;
        QTest::newRow("windows other separator") << W << "c:/data/photos/x"
                                                 << "C:\\data\\Photos" << true;
        // The child's text begins with the whole parent text, so a plain prefix test would say
        // yes. The match has to end at a separator or at the end of the path.
        QTest::newRow("windows sibling with a longer name") << W << "C:\\data\\Photos2"
                                                            << "C:\\data\\Photos" << false;
        QTest::newRow("windows other drive") << W << "D:\\data\\Photos"
                                             << "C:\\data\\Photos" << false;
        QTest::newRow("windows below a drive root") << W << "C:\\x"
                                                    << "C:\\" << true;
        QTest::newRow("posix below") << P << "/data/Photos/Old"
                                     << "/data/Photos" << true;
        QTest::newRow("posix same with trailing slash") << P << "/data/Photos/"
                                                        << "/data/Photos" << true;
        QTest::newRow("posix case matters") << P << "/DATA/photos"
                                            << "/data/Photos" << false;
        QTest::newRow("posix sibling with a longer name") << P << "/data/Photos2"
                                                          << "/data/Photos" << false;
        // The text starts with the parent and a separator, yet it resolves to /data/x, which is
        // outside. Both paths have to be normalised before they are compared.
        QTest::newRow("posix dot-dot resolved") << P << "/data/Photos/../x"
                                                << "/data/Photos" << false;
        QTest::newRow("posix below root") << P << "/x"
                                          << "/" << true;
    }
    void sameOrInside() {
        QFETCH(PathRules, rules);
        QFETCH(QString, child);
        QFETCH(QString, parent);
        QFETCH(bool, inside);
        QCOMPARE(paths::isSameOrInside(child, parent, rules), inside);
    }

    // A name a phone or a companion sent becomes a computer path only when it names one item
    // directly inside the folder; everything else is refused before anything is written.
    void peerChildPath_data() {
        addRules();
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // empty: refused
        QTest::newRow("plain") << P << "photo.jpg"
                               << "/home/ann/Pictures/photo.jpg";
        QTest::newRow("leading dot") << P << ".nomedia"
                                     << "/home/ann/Pictures/.nomedia";
        // Posix allows a colon inside a name, so this passes, while C:x in the list below is
        // refused under both rules because it starts like a drive.
        QTest::newRow("colon on posix") << P << "at 12:30.jpg"
                                        << "/home/ann/Pictures/at 12:30.jpg";
        QTest::newRow("markup stays text") << P << "<b>x.txt"
                                           << "/home/ann/Pictures/<b>x.txt";
        QTest::newRow("windows plain") << W << "photo.jpg"
                                       << "C:\\Users\\ann\\Pictures\\photo.jpg";
        // These are refused under both rules, even a\b, which Posix itself would allow as a name.
        // The last entry is joined from pieces because a null character inside a literal would end
        // the text there; its row titles are cut at that point for the same reason.
        const QStringList refused{"",    ".",    "..",  "../../x", "/etc/passwd",
                                  "a/b", "a\\b", "C:x", "c:",      QString("a") + QChar(0) + "b"};
        for (const QString &name : refused) {
            QTest::newRow(qPrintable("posix refuses " + name)) << P << name << QString();
            QTest::newRow(qPrintable("windows refuses " + name)) << W << name << QString();
        }
        // On Windows the colon would address a stream called 30.jpg on a file called "at 12", not
        // a file with the full name.
        QTest::newRow("windows refuses a stream name") << W << "at 12:30.jpg" << QString();
    }
    void peerChildPath() {
        QFETCH(PathRules, rules);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString dir =
            rules == W ? QStringLiteral("C:\\Users\\ann\\Pictures") : "/home/ann/Pictures";
        // The yes-or-no check and the function that builds the path must agree on each row, so a
        // caller may ask first or catch the exception.
        QCOMPARE(paths::isSafePeerName(name, rules), !expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(paths::peerChildPath(dir, name, rules), expected);
            return;
        }
        try {
            paths::peerChildPath(dir, name, rules);
            QFAIL("an unsafe name was accepted");
        } catch (const FileSystemException &e) {
            QVERIFY2(e.text().contains(QStringLiteral("Refused the name")), qPrintable(e.text()));
        }
    }

    void keepBothName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file") << "a.jpg" << false << QStringList{"a.jpg"} << "a (2).jpg";
        // Numbers are tried upward from 2: (2) and (3) are taken, so (4) is the first free one.
        QTest::newRow("next free")
            << "a.jpg" << false << QStringList{"a.jpg", "a (2).jpg", "a (3).jpg"} << "a (4).jpg";
        // Nothing is taken here, yet a number is still added: the caller asks because the plain
        // name already clashes. The number goes before the last dot only, so .tar stays part of
        // the stem.
        QTest::newRow("two dots") << "a.tar.gz" << false << QStringList{} << "a.tar (2).gz";
        QTest::newRow("folder keeps dots") << "v1.2" << true << QStringList{} << "v1.2 (2)";
        // A leading dot does not begin an extension; otherwise the result would be " (2).profile".
        QTest::newRow("dot file") << ".profile" << false << QStringList{} << ".profile (2)";
        QTest::newRow("no extension") << "README" << false << QStringList{} << "README (2)";
    }
    void keepBothName() {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        // The namespace is needed because inside this class the plain name finds the test method
        // first.
        QCOMPARE(
            velomere::keepBothName(
                name, isDir, [&](const QString &candidate) { return taken.contains(candidate); }),
            expected);
    }

    // The answers of one batch and the batches that merge its folders, question after
    // question. A question is "F" (a folder meets a folder: Merge offered) or "f" (any other
    // clash); an answer is R, S, K or M, with "+" for "for the rest"; "-" marks a question
    // answered from memory, without asking.
    void conflictSessionAnswers_data() {
        QTest::addColumn<QString>("questions");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QString>("choices");
        QTest::newRow("each asked") << "F f F"
                                    << "M R S"
                                    << "M R S";
        // The remembered merge applies to folders alone. The first f is still asked and gets K,
        // the second F is merged from memory, and the last f is asked again because K carried no
        // plus.
        QTest::newRow("merge for the rest still asks the files inside") << "F f F f"
                                                                        << "M+ K - S"
                                                                        << "M K M S";
        // Two memories live side by side: M+ settles the folders and the later R+ settles the
        // other clashes without overriding it, giving M R M R.
        QTest::newRow("replace for the rest keeps merging folders") << "F f F f"
                                                                    << "M+ R+ - -"
                                                                    << "M R M R";
        // Here no merge was remembered first, so the R+ given for a file also answers the folder
        // question that follows.
        QTest::newRow("replace for the rest before any merge covers folders") << "f F f"
                                                                              << "R+ - -"
                                                                              << "R R R";
        QTest::newRow("skip for the rest") << "F f"
                                           << "S+ -"
                                           << "S S";
        // Merge is not offered for this clash, so the answer counts as a skip. Its plus is not
        // remembered as a skip for the rest either, since the second question is asked and gets K.
        QTest::newRow("merge of a file clash is a skip") << "f f"
                                                         << "M+ K"
                                                         << "S K";
    }
    void conflictSessionAnswers() {
        QFETCH(QString, questions);
        QFETCH(QString, answers);
        QFETCH(QString, choices);
        const QStringList asks = questions.split(' ');
        const QStringList given = answers.split(' ');
        // A letter's position is its ConflictChoice value, used in both directions below, so this
        // order must follow the enum.
        const QString letters = QStringLiteral("RSKM");
        // Position of the next unused answer. The resolver moves it when it is asked, and the loop
        // moves it past a "-"; comparing it before and after a question shows whether the resolver
        // ran.
        int next = 0;
        QStringList seen;
        const ConflictResolver ask = [&](ConflictQuestion) -> QCoro::Task<ConflictAnswer> {
            // A question beyond the end of the list gets S instead of reading out of range, and
            // the final check on next then fails because the count is too high.
            const QString answer = given.value(next++, "S");
            co_return ConflictAnswer{ConflictChoice(letters.indexOf(answer.at(0))),
                                     answer.endsWith('+')};
        };
        // The memory goes on from one batch to the next, as into the batch of a merge.
        ConflictMemory memory;
        QStringList got;
        for (const QString &kind : asks) {
            // A new session for each question makes it a batch of its own, so an answer can reach
            // the next question only through memory.
            ConflictSession session(ask, memory);
            FileEntry folder;
            folder.isDir = true;
            ConflictQuestion question{"x", kind == "F", "/d", true, folder, folder};
            // Both entries start as folders; turning the existing one into a file makes the kinds
            // differ, which fits the false passed above for this case.
            if (kind == "f") question.existing->isDir = false;
            const bool fromMemory = given.value(next) == "-";
            // The "-" is stepped over before the position is saved, so that step is not mistaken
            // for a call of the resolver.
            if (fromMemory) ++next;
            const int before = next;
            const ConflictChoice choice = test::await(session.resolve(question));
            // True when expectation and event differ. The mismatch is noted rather than failed at
            // once, so the loop finishes and the full list of choices is compared first.
            if (fromMemory != (next == before))
                seen << QStringLiteral("question %1 %2")
                            .arg(got.size() + 1)
                            .arg(fromMemory ? "asked" : "not asked");
            got << QString(letters.at(int(choice)));
            // Taken after the answer is in; without this the next session would start with the old
            // memory and ask again.
            memory = session.memory();
        }
        QCOMPARE(got.join(' '), choices);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(", ")));
        // Catches answers left over as well as questions too many: the row "M+ K - S" must end at
        // exactly 4.
        QCOMPARE(next, given.size());
    }

    void segments_data() {
        addRules();
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("targets");
        // The first crumb is the root itself, and the trailing slash adds no empty crumb at the
        // end. A target is the whole path down to its name, so it can be opened directly.
        QTest::newRow("phone folder") << P << "/sdcard/DCIM/" << QStringList{"/", "sdcard", "DCIM"}
                                      << QStringList{"/", "/sdcard", "/sdcard/DCIM"};
        QTest::newRow("phone root") << P << "/" << QStringList{"/"} << QStringList{"/"};
        // Mixed and doubled separators are cleaned up on the way. The root crumb includes its
        // backslash, which is why the next target is C:\Users and not C:\\Users.
        QTest::newRow("windows") << W << "C:/Users//ann\\" << QStringList{"C:\\", "Users", "ann"}
                                 << QStringList{"C:\\", "C:\\Users", "C:\\Users\\ann"};
        QTest::newRow("windows drive root")
            << W << "D:\\" << QStringList{"D:\\"} << QStringList{"D:\\"};
    }
    void segments() {
        QFETCH(PathRules, rules);
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        QFETCH(QStringList, targets);
        QStringList gotNames, gotTargets;
        for (const paths::Segment &segment : paths::segments(path, rules)) {
            gotNames << segment.name;
            gotTargets << segment.path;
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotTargets, targets);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file,
// not in a header.
VELOMERE_TEST_MAIN(TestHostPath)
#include "test_host_path.moc"
