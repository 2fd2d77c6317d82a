// The tar stream's reader, writer and file ends against the tar programs a phone and a
// computer have (toybox's and GNU tar): what they write unpacks to the same tree, in pieces of
// any size; what the packer writes they unpack to the same tree; entries that would leave the
// folder and broken archives are refused.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "data/adb/tar_files.h"
#include "data/adb/tar_stream.h"
#include "support/odd_tree.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::makeOddTree;
using velomere::test::native;
using velomere::test::treeOf;

namespace fs = std::filesystem;

namespace {

// Waits without a time limit. A program that cannot start makes waitForFinished answer false, and
// the exit status is looked at before the code because a crashed process has no meaningful exit
// code.
bool run(const QStringList &command, const QString &input = {}) {
    QProcess process;
    if (!input.isEmpty()) process.setStandardInputFile(input);
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Unpacks `archive` below `root` through the unpacker, `pieceSize` bytes at a time.
void unpack(const QByteArray &archive, const fs::path &root, qsizetype pieceSize) {
    // A failed check in this helper returns from the helper alone; the calling test goes on to its
    // next statement.
    tar::Unpacker unpacker(root);
    for (qsizetype at = 0; at < archive.size(); at += pieceSize)
        unpacker.feed(QByteArrayView(archive).sliced(at, std::min(pieceSize, archive.size() - at)));
    // The end mark has to be seen from the fed bytes alone, before finish() is called.
    QVERIFY(unpacker.reader().ended());
    unpacker.finish();
}

// Every entry gets as many 'x' bytes as its size says, then padding up to the next 512-byte block.
// A file of 600 bytes takes 512 for the header, 600 of data and 424 of padding, 1536 in all,
// before the end mark.
QByteArray archiveOf(const QList<tar::Entry> &entries) {
    QByteArray archive;
    for (const tar::Entry &entry : entries)
        archive += tar::headerOf(entry) + QByteArray(qsizetype(entry.size), 'x') +
                   tar::paddingAfter(entry.size);
    return archive + tar::endOfArchive();
}

// Links keep the size 0, since archiveOf() would otherwise write data bytes after their headers.
tar::Entry entry(tar::EntryType type, const QByteArray &name, qint64 size = 0,
                 const QByteArray &link = {}) {
    tar::Entry made;
    made.type = type;
    made.name = name;
    made.size = size;
    made.linkName = link;
    return made;
}

}  // namespace

// Two tests make a round trip, with a tar program on one side and the unpacker or packer on the
// other, and compare the trees. The others build archives in memory with archiveOf(), so that they
// can hold names, links and damage that a tar program would not readily write. Everything on disk
// lies in a temporary folder of its own for each row.
class TestTarStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unpacksWhatTarProgramsWrite_data() {
        QTest::addColumn<QStringList>("program");
        // The piece size decides where blocks are cut: 1 spreads each header over 512 calls, and
        // 777, no multiple of 512, moves the cut through the blocks from piece to piece.
        QTest::addColumn<qsizetype>("pieceSize");
        // The first word is the executable and the rest its leading arguments, so a multi-call
        // program and a plain tar go through the same run() call.
        const QStringList toybox{"toybox", "tar"};
        const QStringList gnu{"tar", "--format=gnu"};
        const QStringList pax{"tar", "--format=pax"};
        QTest::newRow("toybox, a byte at a time") << toybox << qsizetype(1);
        QTest::newRow("toybox, large pieces") << toybox << qsizetype(100'000);
        QTest::newRow("GNU format, odd pieces") << gnu << qsizetype(777);
        QTest::newRow("pax format, odd pieces") << pax << qsizetype(777);
    }
    void unpacksWhatTarProgramsWrite() {
        QFETCH(QStringList, program);
        QFETCH(qsizetype, pieceSize);
        if (QStandardPaths::findExecutable(program.first()).isEmpty())
            QSKIP("no such tar program here");
        QTemporaryDir dir;
        makeOddTree(native(dir.filePath("tree")));
        // Packing "." from inside the tree keeps the name "tree" out of the archive, so the
        // entries land directly in "out" and the two folders can be compared as they are.
        QVERIFY(run(program +
                    QStringList{"-C", dir.filePath("tree"), "-cf", dir.filePath("t.tar"), "."}));
        unpack(test::readFile(dir.filePath("t.tar")), native(dir.filePath("out")), pieceSize);
        QVERIFY(treeOf(native(dir.filePath("tree")), true) ==
                treeOf(native(dir.filePath("out")), true));
    }

    void tarProgramsUnpackWhatThePackerWrites_data() {
        QTest::addColumn<QStringList>("program");
        QTest::newRow("toybox") << QStringList{"toybox", "tar"};
        QTest::newRow("GNU tar") << QStringList{"tar"};
    }
    void tarProgramsUnpackWhatThePackerWrites() {
        QFETCH(QStringList, program);
        if (QStandardPaths::findExecutable(program.first()).isEmpty())
            QSKIP("no such tar program here");
        QTemporaryDir dir;
        makeOddTree(native(dir.filePath("tree")));
        // The second argument is the name the tree's root gets in the archive, which is why the
        // result is looked for in "out/f" below.
        tar::Packer packer(native(dir.filePath("tree")), "f");
        packer.walk();
        // The count belongs to what makeOddTree() builds and has to change together with it.
        QCOMPARE(packer.totalFiles(), 8);
        QByteArray archive;
        // Small pieces, so that a file's bytes are cut across them.
        for (QByteArray piece = packer.next(1000); !piece.isEmpty(); piece = packer.next(1000))
            archive += piece;
        QFile file(dir.filePath("t.tar"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(archive);
        // Closing writes out what QFile still buffers; the tar program opens the file by its path
        // right afterwards.
        file.close();
        // The folder must exist first, because "-C" changes into it and does not create it.
        QVERIFY(QDir(dir.path()).mkdir("out"));
        QVERIFY(run(program + QStringList{"-C", dir.filePath("out"), "-xf", "-"},
                    dir.filePath("t.tar")));
        QVERIFY(treeOf(native(dir.filePath("tree")), true) ==
                treeOf(native(dir.filePath("out/f")), true));
    }

    // A file whose size changes after the walk would break the archive: refused in words.
    void aFileThatChangedFailsThePacker() {
        QTemporaryDir dir;
        test::write(native(dir.filePath("tree/a")), "four");
        tar::Packer packer(native(dir.filePath("tree")), "f");
        packer.walk();
        // The walk met 4 bytes and the file now has 6, so a header made for the old size would no
        // longer match the data. The large piece asked for below brings the packer to this file in
        // its first call.
        test::write(native(dir.filePath("tree/a")), "six ch");
        QVERIFY_THROWS_EXCEPTION(tar::FormatError, packer.next(1 << 20));
    }

    void refusesWhatWouldLeaveTheFolder_data() {
        QTest::addColumn<QList<tar::Entry>>("entries");
        QTest::addColumn<bool>("refused");
        using T = tar::EntryType;
        // Seen from "root", "a/.." is "root" again and the second ".." leaves it, so the file
        // would land beside "root" as "escaped"; the test looks for it there.
        QTest::newRow("climbing name") << QList{entry(T::File, "a/../../escaped", 3)} << true;
        // Neither name climbs by itself: the link leads to "outside", and the second entry would
        // then be written through it as "outside/escaped".
        QTest::newRow("through a link")
            << QList{entry(T::Link, "l", 0, "../outside"), entry(T::File, "l/escaped", 3)} << true;
        QTest::newRow("hard link out")
            << QList{entry(T::HardLink, "h", 0, "../outside/kept")} << true;
        // A file that takes a link's name replaces the link, never writes through it.
        QTest::newRow("over a link")
            << QList{entry(T::Link, "kept", 0, "../outside/kept"), entry(T::File, "kept", 3)}
            << false;
        // The leading slash is dropped in effect: "/abs" becomes "root/abs".
        QTest::newRow("absolute name stays inside") << QList{entry(T::File, "/abs", 3)} << false;
    }
    void refusesWhatWouldLeaveTheFolder() {
        QFETCH(QList<tar::Entry>, entries);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        test::write(native(dir.filePath("outside/kept")), "outside");
        const auto before = treeOf(native(dir.filePath("outside")), true);
        // The unpacker's root is a sibling of "outside", so the "../outside" in the rows reaches
        // the real folder with the kept file.
        tar::Unpacker unpacker(native(dir.filePath("root")));
        bool threw = false;
        try {
            unpacker.feed(archiveOf(entries));
        } catch (const tar::FormatError &) {
            threw = true;
        }
        QCOMPARE(threw, refused);
        // This holds for refused and accepted rows alike: an exception that came after the damage
        // would not be enough.
        QVERIFY(treeOf(native(dir.filePath("outside")), true) == before);
        QVERIFY(!QFileInfo::exists(dir.filePath("escaped")));
        if (!refused) QVERIFY(QFileInfo(dir.filePath("root/" + entries.last().name)).isFile());
    }

    void readsTheEndOfAStream_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<QByteArray>("after");
        const QByteArray archive = archiveOf({entry(tar::EntryType::File, "a", 600)});
        QTest::newRow("closing word after the archive")
            << archive + "velomere-tar-exit 0\n"
            << false << true << QByteArray("velomere-tar-exit 0\n");
        // Zero bytes that fill up the last record after the end mark are not part of the trailer;
        // it starts at the first other byte.
        QTest::newRow("record zeros, then the word")
            << archive + QByteArray(8192, '\0') + "x" << false << true << QByteArray("x");
        // These 22 bytes do not fill one block, so the reader can judge no header and holds them
        // as an unfinished block.
        QTest::newRow("a shell's answer, no archive")
            << QByteArray("velomere-tar-exit 127\n") << false << false
            << QByteArray("velomere-tar-exit 127\n");
        // 700 bytes are the header and 188 of the file's 600 bytes.
        QTest::newRow("cut off inside a file")
            << archive.first(700) << false << false << QByteArray();
        QByteArray badSum = archive;
        // Changes the name from "a" to "b" and leaves the checksum as it was.
        badSum[0] = 'b';
        QTest::newRow("header that does not check out") << badSum << true << false << QByteArray();
        tar::Entry pax = entry(tar::EntryType::File, "p", 0);
        // The record is 10 bytes long but gives its own length as 99.
        QByteArray paxRecords = "99 path=x\n";
        // The size field and checksum for the record, written as the writer writes them.
        pax.size = paxRecords.size();
        QByteArray sized = tar::headerOf(pax);
        sized[156] = 'x';
        int sum = 0;
        // The checksum field counts as eight spaces while the sum is made, and the bytes are taken
        // as unsigned. The sum cannot pass 512 * 255 = 130560, octal 377000, so six digits hold
        // it.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : uchar(sized[i]);
        const QByteArray digits = QByteArray::number(sum, 8).rightJustified(6, '0');
        sized.replace(148, 8, digits + '\0' + ' ');
        QTest::newRow("extended header with a wrong length")
            << sized + paxRecords + tar::paddingAfter(paxRecords.size()) + archive << true << false
            << QByteArray();
    }
    void readsTheEndOfAStream() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, broken);
        QFETCH(bool, ended);
        QFETCH(QByteArray, after);
        tar::Reader reader;
        qint64 data = 0;
        reader.onData = [&](QByteArrayView piece) { data += piece.size(); };
        bool threw = false;
        try {
            // Pieces of 100 bytes make the reader gather each 512-byte block from several calls.
            for (qsizetype at = 0; at < stream.size(); at += 100)
                reader.feed(QByteArrayView(stream).sliced(
                    at, std::min<qsizetype>(100, stream.size() - at)));
        } catch (const tar::FormatError &) {
            threw = true;
        }
        QCOMPARE(threw, broken);
        if (broken) return;
        QCOMPARE(reader.ended(), ended);
        // Three cases: a finished archive is asked for its trailer, a stream shorter than a block
        // for the bytes held back, and the one cut inside a file must hold no partial block, since
        // its last bytes were file data.
        QCOMPARE(ended ? reader.trailer() : reader.unfinishedBlock(),
                 stream.size() < 512 ? after : (ended ? after : QByteArray()));
        // Just the file's own bytes are handed on, without the 424 bytes of padding.
        if (ended) QCOMPARE(data, 600);
        if (!ended && stream.size() >= 512) QVERIFY(reader.midEntry());
    }
};

QTEST_GUILESS_MAIN(TestTarStream)
#include "test_tar_stream.moc"
