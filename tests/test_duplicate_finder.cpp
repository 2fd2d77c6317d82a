// The duplicate finder on real files: the groups and their order against a plain SHA-1 of every
// file of a shared size, links, empty and hidden files, and the failures of the walk.
#include <QCryptographicHash>
#include <QtTest>

#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/errors.h"
#include "data/fs/duplicate_finder.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray randomBytes(qsizetype size, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) c = char(rng());
    return bytes;
}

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
        const QByteArray hundred = randomBytes(100, 1);
        writeFile(dir.filePath("t1"), ten);
        writeFile(dir.filePath("h1"), hundred);
        writeFile(dir.filePath("sub/t2"), ten);
        writeFile(dir.filePath("sub/h2"), hundred);
        writeFile(dir.filePath("sub/deeper/t3"), ten);
        writeFile(dir.filePath("unique"), "only one of its size");

        const QList<FileEntries> groups = DuplicateFinder::scanNow(dir.path());
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].size(), 2);
        QCOMPARE(groups[0][0].size, 100);
        QCOMPARE(groups[1].size(), 3);
        QCOMPARE(groups[1][0].size, 10);
        QCOMPARE(describe(groups, dir.path()), describe(plainSearch(dir.path()), dir.path()));
    }

    void leavesOutWhatIsNoDuplicate() {
        QTemporaryDir dir;
        writeFile(dir.filePath("empty1"), "");
        writeFile(dir.filePath("empty2"), "");
        writeFile(dir.filePath("same-size-1"), "aaaa");
        writeFile(dir.filePath("same-size-2"), "aaab");
        writeFile(dir.filePath("target"), "linked content");
        QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link-beside-it")));
        QVERIFY(QFile::link(dir.path(), dir.filePath("loop")));
        QVERIFY(DuplicateFinder::scanNow(dir.path()).isEmpty());
    }

    void searchesHiddenFolders() {
        QTemporaryDir dir;
        writeFile(dir.filePath(".hidden/a"), "same");
        writeFile(dir.filePath("b"), "same");
        QCOMPARE(describe(DuplicateFinder::scanNow(dir.path()), dir.path()),
                 QStringList{describe(plainSearch(dir.path()), dir.path())});
        QCOMPARE(DuplicateFinder::scanNow(dir.path()).value(0).size(), 2);
    }

    void aRootThatIsNoFolderGivesNothing() {
        QTemporaryDir dir;
        writeFile(dir.filePath("file"), "x");
        QVERIFY(DuplicateFinder::scanNow(dir.filePath("missing")).isEmpty());
        QVERIFY(DuplicateFinder::scanNow(dir.filePath("file")).isEmpty());
    }

    // Files that share size, head and tail but differ inside, in several chunks of a large
    // file, with groups whose first file is the odd one out: the groups must be exactly those
    // of a plain SHA-1 of every file.
    void matchesAPlainSearchOnHardCases() {
        QTemporaryDir dir;
        const qsizetype big = 1300000;  // several read chunks
        const QByteArray x = randomBytes(big, 2);
        const QByteArray y = changedAt(x, 700000);
        const QByteArray z = changedAt(x, 1200000);
        const QByteArray early = changedAt(x, 20000);
        int n = 0;
        for (const QByteArray *content : {&x, &y, &x, &y, &z, &x, &y, &early, &z}) {
            writeFile(dir.filePath(QStringLiteral("big/%1/f%2").arg(n % 3).arg(n)), *content);
            ++n;
        }

        // Small files: whole contents compared, with groups, lone ones and equal heads.
        for (int i = 0; i < 40; ++i) {
            // Sizes repeat every 5 files, contents every 10.
            const QByteArray content = randomBytes(5000 + (i % 5), unsigned(100 + i % 10));
            writeFile(dir.filePath(QStringLiteral("small/%1/s%2").arg(i % 4).arg(i)), content);
        }
        const QByteArray medium = randomBytes(200000, 7);
        writeFile(dir.filePath("m1"), medium);
        writeFile(dir.filePath("m2"), changedAt(medium, 199999));
        writeFile(dir.filePath("m3"), changedAt(medium, 0));
        writeFile(dir.filePath("m4"), medium);

        const QStringList expected = describe(plainSearch(dir.path()), dir.path());
        QCOMPARE(expected.size() > 8, true);
        QCOMPARE(describe(DuplicateFinder::scanNow(dir.path()), dir.path()), expected);
        QCOMPARE(describe(test::await(DuplicateFinder::scan(dir.path())), dir.path()), expected);
    }

    void aFolderTheWalkCannotReadFailsTheScan() {
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), "same");
        writeFile(dir.filePath("b"), "same");
        writeFile(dir.filePath("locked/c"), "same");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        QVERIFY(QFile::setPermissions(dir.filePath("locked"), {}));
        const QString expected =
            QStringLiteral(
                "FileSystemException: Cannot list the folder (Permission denied), "
                "path = '%1'\n")
                .arg(dir.filePath("locked"));
        if (::geteuid() != 0) {
            try {
                DuplicateFinder::scanNow(dir.path());
                QFAIL("the scan did not fail");
            } catch (const FileSystemException &error) {
                QCOMPARE(error.text() + '\n', expected);
            }
            QVERIFY_THROWS_EXCEPTION(FileSystemException,
                                     test::await(DuplicateFinder::scan(dir.path())));
        } else {
            // Root reads every folder; the search runs as nobody instead.
            const QString setpriv = QStandardPaths::findExecutable("setpriv");
            if (setpriv.isEmpty()) QSKIP("running as root without setpriv to drop privileges");
            QProcess cli;
            cli.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                                QStringLiteral(VELOMERE_CLI), "dupes", dir.path()});
            QVERIFY(cli.waitForFinished(60000));
            QCOMPARE(QString::fromUtf8(cli.readAllStandardError()), expected);
            QCOMPARE(cli.exitCode(), 1);
        }
        QFile::setPermissions(dir.filePath("locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

VELOMERE_TEST_MAIN(TestDuplicateFinder)
#include "test_duplicate_finder.moc"
