// The computer's files: listing order and hidden trash, moves (into itself, across file systems,
// never over something else), deletion of links, sizes, copies of dropped files, the home folder.
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "core/errors.h"
#include "core/replacing_file.h"
#include "data/fs/local_fs_service.h"
#include "data/fs/zip_unpack.h"
#include "support/test_support.h"
#include "support/zip_archive.h"

using namespace velomere;
using velomere::test::await;

namespace {

// Keeps the service's own order, so comparing the result checks the sorting as well as which
// entries are present.
QStringList names(const FileEntries &entries) {
    QStringList result;
    for (const FileEntry &entry : entries) result << entry.name;
    return result;
}

// Every file below `dir` with its content, relative to `dir`.
QMap<QString, QByteArray> tree(const QString &dir) {
    QMap<QString, QByteArray> result;
    // Hidden is needed to enter folders such as .hidden as well as to list dot files.
    // FollowSymlinks is not given, so a link to a folder is not walked into.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result.insert(QDir(dir).relativeFilePath(path), test::readFile(path));
    }
    return result;
}

// Runs `task` and answers the text of its failure, or an empty text when it succeeded.
QString failureOf(QCoro::Task<> &&task) {
    try {
        await(std::move(task));
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return {};
}

// Keeps the home variables for the length of a scope. The destructor also runs when a failed
// QCOMPARE returns early, so the values a test sets do not reach the tests after it.
class EnvironmentGuard {
public:
    EnvironmentGuard() : m_home(qgetenv("HOME")), m_profile(qgetenv("USERPROFILE")) {}
    ~EnvironmentGuard() {
        qputenv("HOME", m_home);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. The null case has to be unset again, or USERPROFILE would stay behind as an
        // empty variable.
        if (m_profile.isNull())
            qunsetenv("USERPROFILE");
        else
            qputenv("USERPROFILE", m_profile);
    }

private:
    QByteArray m_home, m_profile;
};

}  // namespace

// Runs LocalFsService, unpackZip and ReplacingFile against real files. Qt Test calls each private
// slot as a test and feeds a slot the rows of the slot with the same name plus _data. Tests that
// touch files build their own QTemporaryDir, so they share only the service object and can run in
// any order. The service's operations are coroutines: await runs them to the end and lets their
// exception through, while failureOf turns that exception into text to compare.
class TestLocalFs : public QObject {
    Q_OBJECT

    LocalFsService fs;

private Q_SLOTS:
    void listsFoldersFirstByNameAndHidesTheTrash() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("b.txt"), "bb"));
        QVERIFY(test::writeFile(dir.filePath("A.txt"), "a"));
        QDir(dir.path()).mkdir("z");
        QDir(dir.path()).mkdir("Docs");
        QDir(dir.path()).mkdir(".VelomereTrash");
        // An ordinary file with the trash's name, one level down. It makes Docs non-empty but must
        // not influence the listing, which covers a single level.
        QVERIFY(test::writeFile(dir.filePath("Docs/.VelomereTrash"), "not at this level"));

        const FileEntries entries = await(fs.list(dir.path()));
        // Sorting by name alone would give A.txt, b.txt, Docs, z. This check also guards the fixed
        // indexes below: on a mismatch QCOMPARE returns before entries[3] is read.
        QCOMPARE(names(entries), (QStringList{"Docs", "z", "A.txt", "b.txt"}));
        const FileEntry &docs = entries[0];
        QCOMPARE(docs.path, dir.filePath("Docs"));
        QVERIFY(docs.isDir);
        // A folder has no size of its own, and -1 keeps it apart from an empty file, whose size is
        // 0.
        QCOMPARE(docs.size, -1);
        QCOMPARE(docs.location, FileLocation::Computer);
        const FileEntry &b = entries[3];
        QCOMPARE(b.path, dir.filePath("b.txt"));
        QVERIFY(!b.isDir);
        QCOMPARE(b.size, 2);
        QVERIFY(b.modified.has_value());
        QCOMPARE(*b.modified, QFileInfo(dir.filePath("b.txt")).lastModified());
    }

    void listingFollowsLinksAndSkipsItemsWithoutStatus() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("data/real.bin"), "12345"));
        QVERIFY(QFile::link(dir.filePath("data/real.bin"), dir.filePath("data/link.bin")));
        // This link points at the folder that holds it, so a listing that descended through links
        // would go round in circles.
        QVERIFY(QFile::link(dir.filePath("data"), dir.filePath("data/folder-link")));
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("data/dangling")));

        const FileEntries entries = await(fs.list(dir.filePath("data")));
        // The dangling link is absent because its target has no status to report. The other links
        // are described by what they point to: folder-link counts as a folder, and link.bin has
        // the 5 bytes of real.bin.
        QCOMPARE(names(entries), (QStringList{"folder-link", "link.bin", "real.bin"}));
        QVERIFY(entries[0].isDir);
        QCOMPARE(entries[1].size, 5);
    }

    void listingAMissingFolderFails() {
        QTemporaryDir dir;
        try {
            await(fs.list(dir.filePath("missing")));
            // QFAIL returns from the test and does not throw, so the handler below cannot swallow
            // this failure.
            QFAIL("listing a missing folder succeeded");
        } catch (const FileSystemException &error) {
            QCOMPARE(error.path(), dir.filePath("missing"));
            // Only the beginning of the text is compared; whatever follows it is left open.
            QVERIFY(error.text().startsWith("FileSystemException: Cannot list the folder"));
        }
    }

    void renamesWithinAFolder() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("Photos/a.jpg"), "jpg"));
        QVERIFY(test::writeFile(dir.filePath("note.txt"), "n"));
        await(fs.move(dir.filePath("Photos"), dir.filePath("Pictures")));
        // Builds on the move before it: Pictures exists only because Photos was renamed. Comparing
        // the whole tree afterwards also proves that both old names are gone.
        await(fs.move(dir.filePath("note.txt"), dir.filePath("Pictures/renamed.txt")));
        QCOMPARE(tree(dir.path()), (QMap<QString, QByteArray>{{"Pictures/a.jpg", "jpg"},
                                                              {"Pictures/renamed.txt", "n"}}));
    }

    void refusesToMoveAFolderIntoItself_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("below itself") << "Photos/Old";
        QTest::newRow("onto itself") << "Photos";
        // The slash makes the two paths differ as text although they name the same folder, so
        // comparing the raw strings would not catch this row.
        QTest::newRow("onto itself with a trailing slash") << "Photos/";
        // Photos/a/b does not exist, yet the row expects the same message as the others: the
        // refusal must not give way to an error about a missing parent.
        QTest::newRow("deep below itself") << "Photos/a/b/c";
    }
    void refusesToMoveAFolderIntoItself() {
        QFETCH(QString, target);
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("Photos/a.jpg"), "jpg"));
        const QString error = failureOf(fs.move(dir.filePath("Photos"), dir.filePath(target)));
        // The path in this message is the source. When the target name is taken, the message names
        // the target instead.
        QCOMPARE(error, QStringLiteral("FileSystemException: Cannot move a folder into itself, "
                                       "path = '%1'")
                            .arg(dir.filePath("Photos")));
        QCOMPARE(tree(dir.path()), (QMap<QString, QByteArray>{{"Photos/a.jpg", "jpg"}}));
    }

    void aFolderMayMoveBesideItself() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("Photos/a.jpg"), "jpg"));
        // Photos2 begins with the text "Photos" but does not lie below it. A check for moves into
        // itself that compares bare prefixes, without the separator, would wrongly refuse this.
        await(fs.move(dir.filePath("Photos"), dir.filePath("Photos2")));
        QCOMPARE(tree(dir.path()), (QMap<QString, QByteArray>{{"Photos2/a.jpg", "jpg"}}));
    }

    // POSIX rename silently replaces an existing file or link, and a folder may replace an empty
    // folder. These rows are the cases where a bare rename would succeed and destroy something.
    void neverReplacesWhatStandsAtTheTarget_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("file onto file") << "a.txt"
                                        << "b.txt";
        QTest::newRow("folder onto empty folder") << "full"
                                                  << "empty";
        QTest::newRow("file onto link") << "a.txt"
                                        << "link";
    }
    void neverReplacesWhatStandsAtTheTarget() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("a.txt"), "A"));
        QVERIFY(test::writeFile(dir.filePath("b.txt"), "B"));
        QVERIFY(test::writeFile(dir.filePath("full/x"), "X"));
        QDir(dir.path()).mkdir("empty");
        QVERIFY(QFile::link(dir.filePath("b.txt"), dir.filePath("link")));
        const auto before = tree(dir.path());

        const QString error = failureOf(fs.move(dir.filePath(from), dir.filePath(to)));
        QCOMPARE(error, QStringLiteral("FileSystemException: Something with that name already "
                                       "exists, path = '%1'")
                            .arg(dir.filePath(to)));
        // In this map the link shows up under its own name with the content of b.txt, so its loss
        // would be noticed.
        QCOMPARE(tree(dir.path()), before);
        // An empty folder has no key in the map, so its survival needs a check of its own.
        QVERIFY(QFileInfo(dir.filePath("empty")).isDir());
    }

    // A rename cannot cross file systems, so the service has to rebuild the item at the target and
    // delete the source. The test therefore looks at what such a copy easily loses: modification
    // time, hidden files, empty folders and links.
    void movesAcrossFileSystems() {
        QTemporaryDir here;
        QTemporaryDir there(QStringLiteral("/dev/shm/velomere-test-XXXXXX"));
        if (!there.isValid()) QSKIP("/dev/shm is not available for a second file system");
        struct stat a {
        }, b{};
        // Equal device numbers mean one file system, where a plain rename would do and the test
        // would prove nothing. A failing stat leads to the same skip.
        if (::stat(QFile::encodeName(here.path()).constData(), &a) != 0 ||
            ::stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("the temporary folder and /dev/shm lie on the same file system");

        QVERIFY(test::writeFile(here.filePath("single.bin"), QByteArray(300000, 'x')));
        // A fixed moment in 2020. A copy that did not carry the time over would show the time of
        // the test run instead.
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1600000000);
        {
            // The block closes the file before the move; setting the time needs an open handle.
            QFile file(here.filePath("single.bin"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        QVERIFY(test::writeFile(here.filePath("Album/one.jpg"), "1"));
        QVERIFY(test::writeFile(here.filePath("Album/Trip/two.jpg"), "22"));
        QVERIFY(test::writeFile(here.filePath("Album/.hidden/three"), "333"));
        QDir(here.path()).mkpath("Album/Empty");
        // The link text is relative, so it must arrive unchanged. Rewritten as an absolute path it
        // would still point into the old Album, which the move deletes.
        QVERIFY(QFile::link("one.jpg", here.filePath("Album/shortcut")));
        QVERIFY(QFile::link("gone", here.filePath("Album/dangling")));
        // Taken before the move, as the source is gone afterwards. It holds one.jpg, Trip/two.jpg,
        // .hidden/three and shortcut; Empty and dangling are missing from it and are checked one
        // by one at the end.
        const auto album = tree(here.filePath("Album"));

        await(fs.move(here.filePath("single.bin"), there.filePath("single.bin")));
        QVERIFY(!QFileInfo::exists(here.filePath("single.bin")));
        QCOMPARE(test::readFile(there.filePath("single.bin")), QByteArray(300000, 'x'));
        QCOMPARE(QFileInfo(there.filePath("single.bin")).lastModified(), stamp);

        QVERIFY(QFile::link(here.filePath("Album"), here.filePath("album-link")));
        // Moves the link while the folder behind it stays. Following the link would create a real
        // folder at the target, and symLinkTarget would then be empty.
        await(fs.move(here.filePath("album-link"), there.filePath("album-link")));
        QCOMPARE(QFileInfo(there.filePath("album-link")).symLinkTarget(), here.filePath("Album"));
        // Asks about the link itself. An existence check would follow it and answer for its
        // target.
        QVERIFY(!QFileInfo(here.filePath("album-link")).isSymLink());

        await(fs.move(here.filePath("Album"), there.filePath("Moved")));
        QVERIFY(!QFileInfo::exists(here.filePath("Album")));
        QCOMPARE(tree(there.filePath("Moved")), album);
        QVERIFY(QFileInfo(there.filePath("Moved/Empty")).isDir());
        // symLinkTarget resolves a relative link against the folder the link lies in, so the
        // unchanged text "one.jpg" now leads to Moved/one.jpg.
        QCOMPARE(QFileInfo(there.filePath("Moved/shortcut")).symLinkTarget(),
                 there.filePath("Moved/one.jpg"));
        QVERIFY(QFileInfo(there.filePath("Moved/dangling")).isSymLink());
    }

    // Covers a link to a file, a link to a folder, and links met while a real folder is being
    // deleted. The last is the most dangerous: a recursion that entered doomed/link-to-keep would
    // empty keep.
    void removeTakesLinksNotTheirTargets() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("keep/precious.txt"), "P"));
        QVERIFY(test::writeFile(dir.filePath("keep/inner/deep.txt"), "D"));
        QVERIFY(QFile::link(dir.filePath("keep/precious.txt"), dir.filePath("file-link")));
        QVERIFY(QFile::link(dir.filePath("keep"), dir.filePath("folder-link")));
        QVERIFY(test::writeFile(dir.filePath("doomed/own.txt"), "O"));
        QVERIFY(QFile::link(dir.filePath("keep"), dir.filePath("doomed/link-to-keep")));
        QVERIFY(QFile::link(dir.filePath("keep/precious.txt"), dir.filePath("doomed/file-link")));

        await(fs.remove(dir.filePath("file-link")));
        await(fs.remove(dir.filePath("folder-link")));
        await(fs.remove(dir.filePath("doomed")));
        // System adds broken links to the listing, so a leftover link is seen even when its target
        // is gone.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"keep"});
        QCOMPARE(tree(dir.filePath("keep")),
                 (QMap<QString, QByteArray>{{"precious.txt", "P"}, {"inner/deep.txt", "D"}}));
    }

    void removeOfAMissingPathIsNoError() {
        QTemporaryDir dir;
        await(fs.remove(dir.filePath("missing")));
        // Here the parent is missing as well. A throw from either call would end the test as
        // failed.
        await(fs.remove(dir.filePath("missing/below")));
    }

    void sizeOf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        // The column is qint64 and QFETCH needs exactly the declared type, so the plain literals
        // are converted.
        QTest::newRow("file") << "five.bin" << qint64(5);
        QTest::newRow("empty file") << "empty.bin" << qint64(0);
        QTest::newRow("link to a file") << "link.bin" << qint64(5);
        QTest::newRow("folder") << "folder" << qint64(-1);
        // A missing path gives -1, the same answer as a folder, and not an exception. Callers
        // cannot tell the two apart by this value; 0 is left for files that really are empty.
        QTest::newRow("missing") << "missing" << qint64(-1);
    }
    void sizeOf() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("five.bin"), "12345"));
        QVERIFY(test::writeFile(dir.filePath("empty.bin"), ""));
        QVERIFY(QFile::link(dir.filePath("five.bin"), dir.filePath("link.bin")));
        QDir(dir.path()).mkdir("folder");
        QCOMPARE(await(fs.sizeOf(dir.filePath(name))), size);
    }

    // The target is a folder, and the copy keeps the source's own name in it. An existing file of
    // that name is replaced, unlike with copy. Folders and missing sources are passed over without
    // an error, since a throw would escape from await.
    void copyIntoCopiesFilesOnly() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("from/photo.jpg"), "new"));
        QVERIFY(test::writeFile(dir.filePath("from/folder/x"), "x"));
        // Longer than the new content, so a copy that wrote over the start without truncating
        // would leave a visible tail.
        QVERIFY(test::writeFile(dir.filePath("to/photo.jpg"), "old content"));
        await(fs.copyInto(dir.filePath("from/photo.jpg"), dir.filePath("to")));
        await(fs.copyInto(dir.filePath("from/folder"), dir.filePath("to")));
        await(fs.copyInto(dir.filePath("from/missing"), dir.filePath("to")));
        QCOMPARE(tree(dir.filePath("to")), (QMap<QString, QByteArray>{{"photo.jpg", "new"}}));
        QCOMPARE(test::readFile(dir.filePath("from/photo.jpg")), QByteArray("new"));
    }

    void copyIntoItsOwnFolderKeepsTheFile() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("photo.jpg"), "content"));
        // Source and target are the same file, and opening the target for writing with truncation
        // would empty the source first. The result is dropped on purpose: succeeding and failing
        // are both accepted, as long as the content survives.
        failureOf(fs.copyInto(dir.filePath("photo.jpg"), dir.path()));
        QCOMPARE(test::readFile(dir.filePath("photo.jpg")), QByteArray("content"));
    }

    // The copy behind drops: to a free name only, folders whole, times kept.
    void copyNeverReplaces_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("error");  // empty: the copy succeeds
        QTest::newRow("file to a free name") << "from/photo.jpg"
                                             << "to/photo (2).jpg"
                                             << "";
        QTest::newRow("folder to a free name") << "from/folder"
                                               << "to/folder"
                                               << "";
        QTest::newRow("onto a file") << "from/photo.jpg"
                                     << "to/photo.jpg"
                                     << "already exists";
        QTest::newRow("folder onto a folder") << "from/folder"
                                              << "to/taken"
                                              << "already exists";
        // The target lies two levels below the source, so a recursive copy would keep finding its
        // own output.
        QTest::newRow("folder into itself") << "from"
                                            << "from/folder/from"
                                            << "into itself";
        QTest::newRow("missing source") << "from/missing"
                                        << "to/missing"
                                        << "Cannot copy";
    }
    void copyNeverReplaces() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("from/photo.jpg"), "new"));
        QVERIFY(test::writeFile(dir.filePath("from/folder/x"), "x"));
        QVERIFY(test::writeFile(dir.filePath("from/folder/deep/y"), "yy"));
        QVERIFY(test::writeFile(dir.filePath("to/photo.jpg"), "old content"));
        QVERIFY(test::writeFile(dir.filePath("to/taken/z"), "z"));
        // Three days back, so a copy stamped with the current time cannot pass by chance.
        const QDateTime past = QDateTime::currentDateTime().addDays(-3);
        QFile photo(dir.filePath("from/photo.jpg"));
        QVERIFY(photo.open(QIODevice::ReadWrite));
        QVERIFY(photo.setFileTime(past, QFileDevice::FileModificationTime));
        photo.close();
        const auto before = tree(dir.path());
        const QString failure = failureOf(fs.copy(dir.filePath(from), dir.filePath(to)));
        // Rows with an expected text end inside this branch. They must also leave the tree as it
        // was, which rules out a half-made target. An empty text cannot go through contains, since
        // every string contains it.
        if (!error.isEmpty()) {
            QVERIFY2(failure.contains(error), qPrintable(failure));
            QCOMPARE(tree(dir.path()), before);
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(tree(dir.filePath(to)), tree(dir.filePath(from)));
        QCOMPARE(tree(dir.filePath("from")),
                 (QMap<QString, QByteArray>{
                     {"photo.jpg", "new"}, {"folder/x", "x"}, {"folder/deep/y", "yy"}}));
        // Compared in whole seconds, so a copy that loses the fraction still passes. Folder times
        // are not compared.
        if (QFileInfo(dir.filePath(to)).isFile())
            QCOMPARE(QFileInfo(dir.filePath(to)).lastModified().toSecsSinceEpoch(),
                     past.toSecsSinceEpoch());
    }

    void mkdirMakesParentsAndAcceptsExisting() {
        QTemporaryDir dir;
        await(fs.mkdir(dir.filePath("a/b/c")));
        // The second call finds the folder already there and must not throw. A file of the same
        // name is different: no folder could be had there, so that has to fail.
        await(fs.mkdir(dir.filePath("a/b/c")));
        QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
        QVERIFY(test::writeFile(dir.filePath("file"), "f"));
        QVERIFY(!failureOf(fs.mkdir(dir.filePath("file"))).isEmpty());
    }

    // Steps through the order of the sources: HOME, then USERPROFILE, then Qt's own answer. The
    // guard has to exist before the first variable is changed.
    void homeDirFallsBack() {
        EnvironmentGuard guard;
        qputenv("HOME", "/home/ann");
        qputenv("USERPROFILE", "C:\\Users\\ann");
        QCOMPARE(fs.homeDir(), QStringLiteral("/home/ann"));
        qunsetenv("HOME");
        QCOMPARE(fs.homeDir(), QStringLiteral("C:\\Users\\ann"));
        // An HOME that is set but empty counts as not set; otherwise the home folder would be an
        // empty path.
        qputenv("HOME", "");
        QCOMPARE(fs.homeDir(), QStringLiteral("C:\\Users\\ann"));
        qunsetenv("HOME");
        qunsetenv("USERPROFILE");
        QCOMPARE(fs.homeDir(), QDir::toNativeSeparators(QDir::homePath()));
    }
    // An archive beyond its limits writes nothing, and says which figures broke them: one that
    // expands far past its own size (a few kilobytes that would become far more), one larger
    // than the drive's free space.
    void unpackRefusesArchivesBeyondItsLimits_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<double>("maxRatio");
        QTest::addColumn<qint64>("free");  // -1: the drive's own figure
        QTest::addColumn<QString>("text");
        // The total is 256 * 1024 + 5 = 262149 bytes, the zeros plus "small". At a ratio of 20 the
        // archive would have to take about 13107 bytes to be allowed, and zeros deflate to far
        // less than that.
        QTest::newRow("expands too far")
            << false << 20.0 << qint64(-1)
            << "Exception: test: the archive would unpack to 256.0 KB (262149 bytes) from ";
        // Stored without compression, the archive is about as large as its content, so here it is
        // the free space that refuses it: 262149 bytes are needed and 100000 are given, which is
        // 97.7 KB.
        QTest::newRow("larger than the free space")
            << true << UnpackLimits::kMaxRatio << qint64(100000)
            << "Exception: test: the archive unpacks to 256.0 KB (262149 bytes), but only "
               "97.7 KB (100000 bytes) is free on the drive of ";
    }
    void unpackRefusesArchivesBeyondItsLimits() {
        QFETCH(bool, stored);
        QFETCH(double, maxRatio);
        QFETCH(qint64, free);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString archive = dir.filePath("a.zip");
        QVERIFY(test::writeFile(
            archive,
            test::zipArchive({{"small.txt", "small"},
                              {"big/zeros.bin", QByteArray(256 * 1024, '\0'), false, stored}})));
        UnpackLimits limits;
        limits.maxRatio = maxRatio;
        // Replaces the question to the drive with a fixed number, so the outcome does not depend
        // on the machine. With -1 the default stays.
        if (free >= 0) limits.freeBytes = [free](const QString &) { return free; };
        try {
            unpackZip(archive, dir.filePath("out"), "test", {}, limits);
            QFAIL("the archive was unpacked");
        } catch (const Exception &error) {
            QVERIFY2(error.text().startsWith(text), qPrintable(error.text()));
        }
        // Not even the target folder may be made, so the limits have to be checked before the
        // first write.
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
        // Within the limits the same archive unpacks.
        limits.maxRatio = 1e6;
        // Drops the fixed 100000 bytes, which would otherwise refuse the archive again.
        limits.freeBytes = {};
        QVERIFY(unpackZip(archive, dir.filePath("out"), "test", {}, limits).isEmpty());
        QCOMPARE(test::readFile(dir.filePath("out/big/zeros.bin")).size(), 256 * 1024);
    }

    // A stop is honoured between entries and inside one: whatever was written goes again,
    // the folders it made included, and what was there before stays.
    void unpackStopsAtEveryPiece_data() {
        QTest::addColumn<qint64>("stopAfter");  // bytes written; -1: before the start
        QTest::newRow("before the start") << qint64(-1);
        // 2 MiB lies well inside the 8 MiB entry, so the stop arrives after the small entries
        // listed before it and in the middle of a file.
        QTest::newRow("inside a large entry") << qint64(2 << 20);
    }
    void unpackStopsAtEveryPiece() {
        QFETCH(qint64, stopAfter);
        QTemporaryDir dir;
        const QString archive = dir.filePath("a.zip");
        QVERIFY(test::writeFile(
            archive, test::zipArchive({{"first.txt", "first"},
                                       {"in/second.txt", "second"},
                                       {"in/deep/large.bin", test::randomBytes(8 << 20, 1)},
                                       {"last.txt", "last"}})));
        // Makes the target folder exist beforehand, so clearing up must remove only what this run
        // added.
        QVERIFY(test::writeFile(dir.filePath("out/before.txt"), "before"));
        std::stop_source stop;
        if (stopAfter < 0) stop.request_stop();
        qint64 heard = 0;
        // Remembers the last figure reported and asks for the stop from within the unpacking. The
        // comparison is "at least", because the figures advance in pieces and need not hit the
        // limit exactly.
        const auto written = [&](qint64 bytes) {
            heard = bytes;
            if (stopAfter >= 0 && bytes >= stopAfter) stop.request_stop();
        };
        QVERIFY_THROWS_EXCEPTION(CancelledException, unpackZip(archive, dir.filePath("out"), "test",
                                                               stop.get_token(), {}, written));
        // The lower bound proves that writing had got as far as the stop; the upper bound proves
        // that it ended before the large entry was complete.
        if (stopAfter >= 0) QVERIFY(heard >= stopAfter && heard < (8 << 20));
        QCOMPARE(tree(dir.filePath("out")), (QMap<QString, QByteArray>{{"before.txt", "before"}}));
        // The map above cannot show empty folders, so a leftover "in" or "in/deep" would be
        // noticed only here.
        QCOMPARE(QDir(dir.filePath("out"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"before.txt"});
    }

    // libzip shows a NUL inside a stored name as a space; the entry is left out under its
    // real name, never written as "nul name.txt" or cut short to "nul".
    void unpackLeavesOutNamesWithNul() {
        QTemporaryDir dir;
        // The X holds the place of the NUL. Both names are 8 bytes long, so the lengths and
        // offsets in the archive stay valid, and replace changes every place where the name is
        // stored.
        QByteArray bytes = test::zipArchive({{"nulXname.txt", "bad"}, {"fine.txt", "good"}});
        // The length is given because QByteArray would otherwise end the text at the NUL, leaving
        // "nul".
        bytes.replace("nulXname", QByteArray("nul\0name", 8));
        const QString archive = dir.filePath("a.zip");
        QVERIFY(test::writeFile(archive, bytes));
        // The bad name does not fail the call: the entry is reported in the returned list, and the
        // rest of the archive is still unpacked.
        const QList<LeftOutEntry> leftOut = unpackZip(archive, dir.filePath("out"), "test");
        QCOMPARE(leftOut.size(), 1);
        QCOMPARE(leftOut[0].reason, "its name holds a NUL character");
        QCOMPARE(tree(dir.filePath("out")), (QMap<QString, QByteArray>{{"fine.txt", "good"}}));
    }

    // A write the system cuts short (here at the process's file size limit, as a full disk
    // would) names the system's reason instead of "Unknown error".
    void shortWriteNamesTheReason() {
        QTemporaryDir dir;
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit small = before;
        // Lowers only the soft limit. The hard limit stays, so the process may raise the soft one
        // again afterwards.
        small.rlim_cur = 64 * 1024;
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which
        // is the error this test needs.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString text;
        {
            // The 100 KiB pass the 64 KiB limit partway. The block destroys the file object before
            // the folder is examined, while the text outlives it.
            ReplacingFile file(dir.filePath("big.bin"));
            try {
                file.write(QByteArray(100 * 1024, 'x').constData(), 100 * 1024);
            } catch (const FileSystemException &error) {
                text = error.text();
            }
        }
        // Put back before the checks: a failing check returns at once and would leave the small
        // limit in force for whatever the process writes next.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY2(text.contains(QStringLiteral("Cannot write to file (%1)")
                                   .arg(QString::fromLocal8Bit(std::strerror(EFBIG)))),
                 qPrintable(text));
        // Neither the target name nor a partial file, hidden or not, may remain after the failed
        // write.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
};

VELOMERE_TEST_MAIN(TestLocalFs)
#include "test_local_fs.moc"
