// Folder copies as one tar stream, through the real adb client and the simulated phone (whose
// tar is toybox's): names of every kind and the times of files and folders arrive as they
// were, a phone without tar gets the same copy by adb's own protocol, a name the computer
// cannot hold sends the item that way too, and a stopped stream leaves nothing on either side.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/adb/adb_stream.h"
#include "data/adb/content_check.h"
#include "support/odd_tree.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"
#include "support/transfer_reports.h"

using namespace velomere;
using velomere::test::AdbServerEnvironment;
using velomere::test::await;
using velomere::test::SimulatedPhone;
using velomere::test::Transfer;

namespace fs = std::filesystem;
using velomere::test::makeOddTree;
using velomere::test::native;
using velomere::test::treeOf;
using velomere::test::write;

namespace {

const QString kAdb = QStringLiteral("/usr/bin/adb");

struct Phone {
    explicit Phone(QStringList options = {}) : sim(std::move(options)) {}
    bool start() {
        if (!sim.start() || !sim.connect()) return false;
        environment.emplace(sim);
        adb = std::make_shared<AdbService>(test::writeCountingAdb(bin.path(), kAdb));
        return true;
    }
    QStringList runs() const {
        return QString::fromUtf8(test::readFile(bin.filePath("log")))
            .split('\n', Qt::SkipEmptyParts);
    }
    SimulatedPhone sim;
    QTemporaryDir bin;
    std::optional<AdbServerEnvironment> environment;
    std::shared_ptr<AdbService> adb;
};

#define READY(phone) QVERIFY2((phone).start(), qPrintable((phone).sim.error()))

// Runs a copy until its bytes are on their way, then stops it; answers how it ended.
QCoro::Task<QString> stopOnTheWay(QCoro::AsyncGenerator<TransferProgress> copy,
                                  std::shared_ptr<std::stop_source> stop) {
    try {
        QCORO_FOREACH(TransferProgress report, copy) {
            if (report.bytesDone > 0) stop->request_stop();
        }
    } catch (const CancelledException &) {
        co_return QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        co_return errorText(e);
    }
    co_return QStringLiteral("ended");
}

// How each item of a group's copy ended, in the order of the items; "" for none.
QCoro::Task<QStringList> groupEnds(QCoro::AsyncGenerator<GroupReport> copy, int items) {
    QStringList ends(items);
    QCORO_FOREACH(GroupReport report, copy) {
        if (report.outcome == GroupReport::Outcome::Placed) ends[report.item] = "placed";
        if (report.outcome == GroupReport::Outcome::NotCarried) ends[report.item] = "left";
    }
    co_return ends;
}

}  // namespace

class TestE2eAdbStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesOfEveryKindArrive_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("push as a stream") << false << QStringList() << true;
        QTest::newRow("pull as a stream") << true << QStringList() << true;
        QTest::newRow("push, phone without tar")
            << false << QStringList{"--without-applet", "tar"} << false;
        QTest::newRow("pull, phone without tar")
            << true << QStringList{"--without-applet", "tar"} << false;
    }
    void namesOfEveryKindArrive() {
        QFETCH(bool, pull);
        QFETCH(QStringList, options);
        QFETCH(bool, streamed);
        Phone phone(options);
        READY(phone);
        QTemporaryDir computer;
        const fs::path source =
            pull ? native(phone.sim.storage()) / "tree" : native(computer.path()) / "tree";
        makeOddTree(source);
        const Transfer copy =
            pull ? await(test::collect(phone.adb->transfers().pull(
                       phone.sim.serial(), "/sdcard/tree", computer.filePath("back"))))
                 : await(test::collect(phone.adb->transfers().push(
                       phone.sim.serial(), computer.filePath("tree"), "/sdcard/Download/back")));
        QCOMPARE(copy.error, QString());
        QVERIFY(copy.reports.last().done);
        QCOMPARE(copy.reports.last().itemsTotal, 8);
        const fs::path target = pull ? native(computer.filePath("back"))
                                     : native(phone.sim.storage()) / "Download" / "back";
        // adb's own protocol keeps the files' times but not the folders'; the stream keeps
        // both, and the link as a link.
        std::map<QByteArray, QByteArray> expected = treeOf(source, streamed);
        std::map<QByteArray, QByteArray> arrived = treeOf(target, streamed);
        if (!streamed) {
            expected.erase("link");
            arrived.erase("link");
        }
        QVERIFY(expected == arrived);
        QCOMPARE(test::partsIn(QString::fromStdString(target.parent_path())), QStringList());

        // Which way it went: one tar line, or adb's copy after the tar's answer.
        const QStringList runs = phone.runs();
        const QString tarLine = pull ? " exec-out " : " tar -C ";
        const QString syncCopy = pull ? " pull -a " : " push ";
        QCOMPARE(std::count_if(runs.begin(), runs.end(),
                               [&](const QString &run) { return run.contains(tarLine); }),
                 1);
        QCOMPARE(std::any_of(runs.begin(), runs.end(),
                             [&](const QString &run) { return run.contains(syncCopy); }),
                 !streamed);
    }

    // A name the phone's tar sends but the computer cannot hold as it is: the item goes by
    // adb's protocol, which writes what the system takes.
    void aNameTheStreamCannotPlaceGoesAdbsWay() {
        Phone phone;
        READY(phone);
        write(native(phone.sim.storage()) / "tree" / "back\\slash", "kept");
        write(native(phone.sim.storage()) / "tree" / "plain", "plain");
        QTemporaryDir computer;
        const Transfer copy = await(test::collect(phone.adb->transfers().pull(
            phone.sim.serial(), "/sdcard/tree", computer.filePath("back"))));
        QCOMPARE(copy.error, QString());
        QCOMPARE(test::readFile(computer.filePath("back/back\\slash")), QByteArray("kept"));
        QCOMPARE(test::readFile(computer.filePath("back/plain")), QByteArray("plain"));
        QCOMPARE(test::partsIn(computer.path()), QStringList());
        const QStringList runs = phone.runs();
        QVERIFY(std::any_of(runs.begin(), runs.end(),
                            [](const QString &run) { return run.contains(" pull -a "); }));
    }

    // The content check after a copy: a byte changed on the phone shows, whichever sum the
    // phone has; a phone with none says the check could not run, and fails nothing.
    void contentCheckFindsAChangedByte_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("sha256sum") << QStringList() << "SHA-256";
        QTest::newRow("md5sum only") << QStringList{"--without-applet", "sha256sum"} << "MD5";
        QTest::newRow("neither") << QStringList{"--without-applet", "sha256sum", "--without-applet",
                                                "md5sum"}
                                 << QString();
    }
    void contentCheckFindsAChangedByte() {
        QFETCH(QStringList, options);
        QFETCH(QString, algorithm);
        Phone phone(options);
        READY(phone);
        QTemporaryDir computer;
        makeOddTree(native(computer.filePath("tree")));
        const Transfer copy = await(test::collect(phone.adb->transfers().push(
            phone.sim.serial(), computer.filePath("tree"), "/sdcard/tree")));
        QCOMPARE(copy.error, QString());
        const auto files = filesOfItem(computer.filePath("tree"), "/sdcard/tree");
        // The link is no file of its own; the name that is no UTF-8 cannot be named in text.
        QCOMPARE(files.size(), 6);
        const ContentCheck same =
            await(checkContents(kAdb, phone.sim.serial(), files, std::stop_token()));
        QCOMPARE(same.ran, !algorithm.isEmpty());
        QCOMPARE(same.algorithm, algorithm);
        QCOMPARE(same.differing, QStringList());
        if (algorithm.isEmpty()) {
            QCOMPARE(same.whyNot, QString("the phone has neither sha256sum nor md5sum"));
            return;
        }
        // One byte in the middle of the deep file, its size the same.
        const QString changed = phone.sim.storage() + "/tree/" + QString(90, 'd') + "/" +
                                QString(90, 'd') + "/" + QString(90, 'd') + "/inner.bin";
        QByteArray bytes = test::readFile(changed);
        bytes[35'000] = char(bytes[35'000] ^ 1);
        write(native(changed), bytes);
        const ContentCheck differs =
            await(checkContents(kAdb, phone.sim.serial(), files, std::stop_token()));
        QCOMPARE(differs.differing.size(), 1);
        QVERIFY(differs.differing.first().endsWith("/inner.bin"));
    }

    // A folder that holds a large file is pulled by adb's protocol, which moves such files
    // faster; the phone says so before any archive.
    void aFolderWithALargeFileGoesAdbsWay() {
        Phone phone;
        READY(phone);
        const QByteArray large = test::randomBytes(5 * 1024 * 1024, 3);
        write(native(phone.sim.storage()) / "tree" / "large.bin", large);
        write(native(phone.sim.storage()) / "tree" / "small.txt", "small");
        QTemporaryDir computer;
        const Transfer copy = await(test::collect(phone.adb->transfers().pull(
            phone.sim.serial(), "/sdcard/tree", computer.filePath("back"))));
        QCOMPARE(copy.error, QString());
        QCOMPARE(test::readFile(computer.filePath("back/large.bin")), large);
        QCOMPARE(test::readFile(computer.filePath("back/small.txt")), QByteArray("small"));
        const QStringList runs = phone.runs();
        QCOMPARE(std::count_if(runs.begin(), runs.end(),
                               [](const QString &run) { return run.contains(" pull -a "); }),
                 1);
    }

    // A group never places an item over one that appeared at its name meanwhile: that item
    // is left (to a copy of its own), the one there stays as it was, the others are placed,
    // and nothing travelling is left.
    void groupLeavesANameTakenMeanwhile_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("push") << false;
        QTest::newRow("pull") << true;
    }
    void groupLeavesANameTakenMeanwhile() {
        QFETCH(bool, pull);
        Phone phone;
        READY(phone);
        QTemporaryDir computer;
        const QString from = pull ? phone.sim.storage() + "/set" : computer.filePath("set");
        const QString into = pull ? computer.filePath("into") : phone.sim.storage() + "/into";
        const QString fromPath = pull ? "/sdcard/set" : from;
        const QString intoPath = pull ? into : "/sdcard/into";
        QList<GroupItem> items;
        for (const QString name : {"a.txt", "b.txt", "c.txt"}) {
            write(native(from) / name.toStdString(), "new " + name.toUtf8());
            items.append({fromPath + "/" + name, intoPath + "/" + name, 4 + name.size()});
        }
        write(native(into) / "b.txt", "theirs");
        auto copy = pull
                        ? adbstream::pullGroup(phone.adb->adbPath(), phone.sim.serial(), items, {})
                        : adbstream::pushGroup(phone.adb->adbPath(), phone.sim.serial(), items, {});
        QCOMPARE(await(groupEnds(std::move(copy), 3)), QStringList({"placed", "left", "placed"}));
        QCOMPARE(test::readFile(into + "/a.txt"), QByteArray("new a.txt"));
        QCOMPARE(test::readFile(into + "/b.txt"), QByteArray("theirs"));
        QCOMPARE(test::readFile(into + "/c.txt"), QByteArray("new c.txt"));
        QCOMPARE(QDir(into).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"a.txt", "b.txt", "c.txt"}));
        const QStringList runs = phone.runs();
        QCOMPARE(runs.size(), 1);
    }

    void stoppedStreamLeavesNothing_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("push") << false;
        QTest::newRow("pull") << true;
    }
    void stoppedStreamLeavesNothing() {
        QFETCH(bool, pull);
        // Slow enough that the copy is still on its way when the stop comes.
        Phone phone({"--data-delay-ms", "100"});
        READY(phone);
        QTemporaryDir computer;
        const QString source = pull ? phone.sim.storage() + "/tree" : computer.filePath("tree");
        for (int i = 0; i < 40; ++i)
            write(native(source) / QString("f%1").arg(i).toStdString(),
                  test::randomBytes(64 * 1024, quint32(i)));
        auto stop = std::make_shared<std::stop_source>();
        const QString ended =
            pull ? await(stopOnTheWay(
                       phone.adb->transfers().pull(phone.sim.serial(), "/sdcard/tree",
                                                   computer.filePath("back"), stop->get_token()),
                       stop))
                 : await(stopOnTheWay(
                       phone.adb->transfers().push(phone.sim.serial(), source,
                                                   "/sdcard/Download/back", stop->get_token()),
                       stop));
        QCOMPARE(ended, QString("cancelled"));
        const QStringList runs = phone.runs();
        QVERIFY2(std::none_of(runs.begin(), runs.end(),
                              [](const QString &run) {
                                  return run.contains(" pull ") || run.contains(" push ");
                              }),
                 qPrintable(runs.join('\n')));
        // Nothing of the copy on either side: no target, no travelling part.
        QVERIFY(!QFileInfo::exists(computer.filePath("back")));
        QCOMPARE(test::partsIn(computer.path()), QStringList());
        QVERIFY(!QFileInfo::exists(phone.sim.storage() + "/Download/back"));
        QCOMPARE(test::partsIn(phone.sim.storage() + "/Download"), QStringList());
        QCOMPARE(QDir(source).entryList(QDir::Files).size(), 40);
    }
};

QTEST_GUILESS_MAIN(TestE2eAdbStream)
#include "test_e2e_adb_stream.moc"
