// The duplicate finder on real files: the groups and their order against a plain SHA-1 of every
// file of a shared size, links, empty and hidden files, folders the walk cannot read, its
// progress, and a stop from the progress callback (test_cli_interrupt stops velomere-cli's scan
// by Ctrl+C).
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <unistd.h>

#include <filesystem>

#include "core/async.h"
#include "core/errors.h"
#include "data/fs/duplicate_finder.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

QByteArray changedAt(QByteArray bytes, qsizetype offset) {
    bytes[offset] = char(bytes[offset] ^ 0x5A);
    return bytes;
}

// Each group as "size: path, path, ..." with paths relative to `root`, in the given order.
QStringList describe(const QList<FileEntries> &groups, const QString &root) {
    QStringList lines;
    for (const FileEntries &group : groups) {
        QStringList files;
        for (const FileEntry &entry : group) {
            files << QDir(root).relativeFilePath(entry.path);
            if (entry.isDir || entry.location != FileLocation::Computer || entry.modified ||
                entry.name != QFileInfo(entry.path).fileName() || entry.size != group[0].size)
                return {"malformed entry " + entry.path};
        }
        lines << QStringLiteral("%1: %2").arg(group[0].size).arg(files.join(", "));
    }
    return lines;
}

// The search done the plain way: every non-empty regular file of a shared size hashed whole
// with SHA-1, groups by size first met and digest first met, then stably by waste.
QList<FileEntries> plainSearch(const QString &root) {
    namespace fs = std::filesystem;
    QList<qint64> sizeOrder;
    QHash<qint64, QStringList> bySize;
    for (const auto &entry : fs::recursive_directory_iterator(root.toStdString())) {
        if (!entry.is_regular_file() || entry.is_symlink() || entry.file_size() == 0) continue;
        const qint64 size = qint64(entry.file_size());
        if (!bySize.contains(size)) sizeOrder << size;
        bySize[size] << QString::fromStdString(entry.path().string());
    }
    QList<FileEntries> groups;
    for (const qint64 size : sizeOrder) {
        if (bySize[size].size() < 2) continue;
        QList<QByteArray> digestOrder;
        QHash<QByteArray, FileEntries> byDigest;
        for (const QString &path : bySize[size]) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray digest =
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
            if (!byDigest.contains(digest)) digestOrder << digest;
            byDigest[digest].append(FileEntry{path, QFileInfo(path).fileName(), false,
                                              FileLocation::Computer, size, std::nullopt});
        }
        for (const QByteArray &digest : digestOrder)
            if (byDigest[digest].size() >= 2) groups << byDigest[digest];
    }
    std::stable_sort(groups.begin(), groups.end(), [](const FileEntries &a, const FileEntries &b) {
        return a[0].size * (a.size() - 1) > b[0].size * (b.size() - 1);
    });
    return groups;
}

}  // namespace

class TestDuplicateFinder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void groupsByWasteLargestFirst() {
        QTemporaryDir dir;
        const QByteArray ten = "0123456789";
        const QByteArray hundred = test::randomBytes(100, 1);
        QVERIFY(test::writeFile(dir.filePath("t1"), ten));
        QVERIFY(test::writeFile(dir.filePath("h1"), hundred));
        QVERIFY(test::writeFile(dir.filePath("sub/t2"), ten));
        QVERIFY(test::writeFile(dir.filePath("sub/h2"), hundred));
        QVERIFY(test::writeFile(dir.filePath("sub/deeper/t3"), ten));
        QVERIFY(test::writeFile(dir.filePath("unique"), "only one of its size"));

        const QList<FileEntries> groups = DuplicateFinder::scanNow(dir.path()).groups;
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].size(), 2);
        QCOMPARE(groups[0][0].size, 100);
        QCOMPARE(groups[1].size(), 3);
        QCOMPARE(groups[1][0].size, 10);
        QCOMPARE(describe(groups, dir.path()), describe(plainSearch(dir.path()), dir.path()));
    }

    void leavesOutWhatIsNoDuplicate() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("empty1"), ""));
        QVERIFY(test::writeFile(dir.filePath("empty2"), ""));
        QVERIFY(test::writeFile(dir.filePath("same-size-1"), "aaaa"));
        QVERIFY(test::writeFile(dir.filePath("same-size-2"), "aaab"));
        QVERIFY(test::writeFile(dir.filePath("target"), "linked content"));
        QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link-beside-it")));
        QVERIFY(QFile::link(dir.path(), dir.filePath("loop")));
        QVERIFY(DuplicateFinder::scanNow(dir.path()).groups.isEmpty());
    }

    void searchesHiddenFolders() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath(".hidden/a"), "same"));
        QVERIFY(test::writeFile(dir.filePath("b"), "same"));
        QCOMPARE(describe(DuplicateFinder::scanNow(dir.path()).groups, dir.path()),
                 QStringList{describe(plainSearch(dir.path()), dir.path())});
        QCOMPARE(DuplicateFinder::scanNow(dir.path()).groups.value(0).size(), 2);
    }

    void aRootThatIsNoFolderGivesNothing() {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("file"), "x"));
        QVERIFY(DuplicateFinder::scanNow(dir.filePath("missing")).groups.isEmpty());
        QVERIFY(DuplicateFinder::scanNow(dir.filePath("file")).groups.isEmpty());
    }

    // Files that share size, head and tail but differ inside, in several chunks of a large
    // file, with groups whose first file is the odd one out: the groups must be exactly those
    // of a plain SHA-1 of every file.
    void matchesAPlainSearchOnHardCases() {
        QTemporaryDir dir;
        const qsizetype big = 1300000;  // several read chunks
        const QByteArray x = test::randomBytes(big, 2);
        const QByteArray y = changedAt(x, 700000);
        const QByteArray z = changedAt(x, 1200000);
        const QByteArray early = changedAt(x, 20000);
        int n = 0;
        for (const QByteArray *content : {&x, &y, &x, &y, &z, &x, &y, &early, &z}) {
            QVERIFY(test::writeFile(dir.filePath(QStringLiteral("big/%1/f%2").arg(n % 3).arg(n)),
                                    *content));
            ++n;
        }

        // Small files: whole contents compared, with groups, lone ones and equal heads.
        for (int i = 0; i < 40; ++i) {
            // Sizes repeat every 5 files, contents every 10.
            const QByteArray content = test::randomBytes(5000 + (i % 5), unsigned(100 + i % 10));
            QVERIFY(test::writeFile(dir.filePath(QStringLiteral("small/%1/s%2").arg(i % 4).arg(i)),
                                    content));
        }
        const QByteArray medium = test::randomBytes(200000, 7);
        QVERIFY(test::writeFile(dir.filePath("m1"), medium));
        QVERIFY(test::writeFile(dir.filePath("m2"), changedAt(medium, 199999)));
        QVERIFY(test::writeFile(dir.filePath("m3"), changedAt(medium, 0)));
        QVERIFY(test::writeFile(dir.filePath("m4"), medium));

        const QStringList expected = describe(plainSearch(dir.path()), dir.path());
        QCOMPARE(expected.size() > 8, true);
        QCOMPARE(describe(DuplicateFinder::scanNow(dir.path()).groups, dir.path()), expected);
        QCOMPARE(describe(test::await(DuplicateFinder::scan(dir.path())).groups, dir.path()),
                 expected);
    }

    // Many files of one size, head and tail that part at different points: each is compared
    // with every content still agreeing with it, and a content that takes over from one that
    // parted (compared by its hashes until then) must still be equal byte for byte. The groups
    // are those of a plain SHA-1 of every file.
    void contentsThatPartLate_data() {
        QTest::addColumn<QList<qsizetype>>("changes");  // content k differs from the base there
        QTest::addColumn<QList<int>>("files");          // the content of each file, in order
        const qsizetype big = 1300000;                  // three read chunks
        QTest::newRow("pairs of six contents, in turns")
            << QList<qsizetype>{-1, 1200000, 1200001, 1100000, 900000, 600000}
            << QList<int>{0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0};
        QTest::newRow("the first content parts last, in the last chunk")
            << QList<qsizetype>{-1, big - 1, 700000, 1100000} << QList<int>{0, 2, 3, 1, 3, 1, 2};
        QTest::newRow("lone contents with one pair at the end")
            << QList<qsizetype>{-1, 600000, 700000, 800000, 900000} << QList<int>{1, 2, 3, 4, 0, 0};
        QTest::newRow("one content, many copies")
            << QList<qsizetype>{-1} << QList<int>{0, 0, 0, 0, 0};
    }
    void contentsThatPartLate() {
        QFETCH(QList<qsizetype>, changes);
        QFETCH(QList<int>, files);
        QTemporaryDir dir;
        const QByteArray base = test::randomBytes(1300000, 11);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const qsizetype change = changes[files[i]];
            QVERIFY(test::writeFile(dir.filePath(QStringLiteral("f%1").arg(i)),
                                    change < 0 ? base : changedAt(base, change)));
        }
        const QStringList expected = describe(plainSearch(dir.path()), dir.path());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(describe(DuplicateFinder::scanNow(dir.path()).groups, dir.path()), expected);
    }

    // A folder below the root that cannot be listed is passed over and named, and the rest is
    // still grouped; the root itself unreadable fails the scan. Root reads every folder, so
    // there the search runs as nobody, through velomere-cli.
    void unreadableFolders_data() {
        QTest::addColumn<QString>("locked");  // relative to the root; "." is the root itself
        QTest::addColumn<QString>("failure");
        QTest::newRow("a folder below the root") << "sub/locked"
                                                 << "";
        QTest::newRow("the root")
            << "."
            << "FileSystemException: Cannot list the folder (Permission denied), path = '%1'";
    }
    void unreadableFolders() {
        QFETCH(QString, locked);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("a"), "same"));
        QVERIFY(test::writeFile(dir.filePath("sub/b"), "same"));
        QVERIFY(test::writeFile(dir.filePath("sub/locked/c"), "same"));
        QVERIFY(test::writeFile(dir.filePath("sub/locked/d"), "other"));
        QVERIFY(test::writeFile(dir.filePath("sub/locked/e"), "other"));
        QVERIFY(test::writeFile(dir.filePath("z/f"), "same"));
        const QString lockedPath = QDir::cleanPath(dir.filePath(locked));
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                              QFile::ReadOther | QFile::ExeOther;
        for (const QString &folder : {dir.path(), dir.filePath("sub"), dir.filePath("z")})
            QVERIFY(QFile::setPermissions(folder, readable));
        QVERIFY(QFile::setPermissions(lockedPath, {}));
        const auto unlock = qScopeGuard([&] { QFile::setPermissions(lockedPath, readable); });

        QStringList groups;  // each group's paths, sorted
        QStringList unreadable;
        QString error;
        if (::geteuid() != 0) {
            try {
                const DuplicateScan scan = DuplicateFinder::scanNow(dir.path());
                for (const FileEntries &group : scan.groups) {
                    QStringList paths;
                    for (const FileEntry &entry : group) paths << entry.path;
                    paths.sort();
                    groups << paths.join(", ");
                }
                unreadable = scan.unreadableFolders;
            } catch (const FileSystemException &e) {
                error = e.text();
            }
        } else {
            // Root reads every folder, so the scan runs in a child that keeps root's user but
            // not its power to pass by the folders' modes: as root still, it reaches the
            // program, its libraries and the sanitizer's suppression files wherever the
            // checkout lies (a 0700 folder is closed to any other user).
            const QString setpriv = QStandardPaths::findExecutable("setpriv");
            if (setpriv.isEmpty()) QSKIP("running as root without setpriv to drop privileges");
            const QStringList withoutOverride = {"--inh-caps=-dac_override,-dac_read_search",
                                                 "--bounding-set=-dac_override,-dac_read_search"};
            if (QProcess::execute(setpriv, withoutOverride + QStringList{"true"}) != 0)
                QSKIP("root's power to read every folder cannot be dropped here (setpriv)");
            QProcess cli;
            cli.start(setpriv, withoutOverride +
                                   QStringList{QStringLiteral(VELOMERE_CLI), "dupes", dir.path()});
            QVERIFY(cli.waitForFinished(60000));
            const QString err = QString::fromUtf8(cli.readAllStandardError());
            if (cli.exitCode() == 0) {
                for (const QJsonValue &group :
                     QJsonDocument::fromJson(cli.readAllStandardOutput()).array()) {
                    QStringList paths;
                    for (const QJsonValue &file : group.toArray())
                        paths << file.toObject().value("path").toString();
                    paths.sort();
                    groups << paths.join(", ");
                }
                QStringList lines = err.split('\n', Qt::SkipEmptyParts);
                QCOMPARE(lines.value(0),
                         QString("%1 folder(s) could not be read:").arg(lines.size() - 1));
                for (const QString &line : lines.mid(1)) unreadable << line.trimmed();
            } else {
                QCOMPARE(cli.exitCode(), 1);
                error = err.trimmed();
            }
        }
        if (!failure.isEmpty()) {
            QCOMPARE(error, failure.arg(lockedPath));
            return;
        }
        QCOMPARE(error, QString());
        QCOMPARE(unreadable, QStringList{lockedPath});
        const QStringList together{dir.filePath("a"), dir.filePath("sub/b"), dir.filePath("z/f")};
        QCOMPARE(groups, QStringList(together.join(", ")));
    }

    // Progress while a scan runs: the first report comes with the first file, before anything
    // was read in full; the last has every file read, and the bytes of the files compared.
    void reportsProgress() {
        QTemporaryDir dir;
        const QByteArray content = test::randomBytes(300000, 3);
        QVERIFY(test::writeFile(dir.filePath("x1"), content));
        QVERIFY(test::writeFile(dir.filePath("sub/x2"), content));
        QVERIFY(test::writeFile(dir.filePath("sub/x3"), changedAt(content, 150000)));
        QVERIFY(test::writeFile(dir.filePath("lone"), "of its own size"));
        QList<DuplicateScanProgress> reports;
        const DuplicateScan scan = DuplicateFinder::scanNow(
            dir.path(), {}, [&](DuplicateScanProgress progress) { reports << progress; });
        QCOMPARE(scan.groups.size(), 1);
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.first().filesSeen, 1);
        QCOMPARE(reports.first().filesCompared, 0);
        QCOMPARE(reports.last().filesSeen, 4);
        QCOMPARE(reports.last().filesCompared, 3);  // the lone file is never read
        QCOMPARE(reports.last().bytesCompared, 3 * 300000);
        for (qsizetype i = 1; i < reports.size(); ++i) {
            QVERIFY(reports[i].filesSeen >= reports[i - 1].filesSeen);
            QVERIFY(reports[i].bytesCompared >= reports[i - 1].bytesCompared);
        }

        // Through scan(), the reports reach the main thread before the result does.
        const Qt::HANDLE mainThread = QThread::currentThreadId();
        QList<DuplicateScanProgress> delivered;
        bool onMain = true;
        const DuplicateScan again =
            test::await(DuplicateFinder::scan(dir.path(), {}, [&](DuplicateScanProgress progress) {
                onMain = onMain && QThread::currentThreadId() == mainThread;
                delivered << progress;
            }));
        QCOMPARE(again.groups.size(), 1);
        QVERIFY(onMain);
        QVERIFY(!delivered.isEmpty());
        QCOMPARE(delivered.last().filesCompared, 3);
    }

    // A stop requested from the progress callback once comparing has begun, while the comparing
    // thread is inside a large file: the scan ends with CancelledException and leaves no thread
    // of its own behind (the long-work pool drains; the comparing thread is joined before).
    void aStopEndsTheScanAndItsThreads() {
        QTemporaryDir dir;
        test::writeLargeSet(dir.path(), 32);
        std::stop_source stop;
        qint64 comparedAtStop = -1;
        const auto onProgress = [&](DuplicateScanProgress progress) {
            if (progress.filesCompared >= 1 && !stop.stop_requested()) {
                comparedAtStop = progress.filesCompared;
                stop.request_stop();
            }
        };
        QVERIFY_THROWS_EXCEPTION(
            CancelledException,
            test::await(DuplicateFinder::scan(dir.path(), stop.get_token(), onProgress)));
        QVERIFY(comparedAtStop >= 1);
        QVERIFY(longWorkPool().waitForDone(10000));

        // Stopped during the walk, from the scanning thread itself.
        std::stop_source early;
        QVERIFY_THROWS_EXCEPTION(
            CancelledException,
            DuplicateFinder::scanNow(dir.path(), early.get_token(),
                                     [&](DuplicateScanProgress) { early.request_stop(); }));
    }
};

VELOMERE_TEST_MAIN(TestDuplicateFinder)
#include "test_duplicate_finder.moc"
