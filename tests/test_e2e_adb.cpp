// The adb service through the real adb client, talking to the simulated phone: the device list
// and the merged list built from it, listings of names that hold shell syntax, folder
// operations (a move never onto a taken name), push and pull of a large file and of folder trees
// with their progress, refused copies, and the Wi-Fi answers; then the app's own transfer and trash
// controllers on top of it: a move into the phone's trash and back, and a copy the phone refuses.
// Each test runs its own phone and adb server on free ports.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

#include <algorithm>
#include <optional>

#include "core/async.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/trash/trash_service.h"
#include "features/browser/devices_controller.h"
#include "features/trash/trash_controller.h"
#include "support/app_world.h"
#include "support/cli_runner.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"
#include "support/transfer_reports.h"

using namespace velomere;
using velomere::test::AdbServerEnvironment;
using velomere::test::await;
using velomere::test::collect;
using velomere::test::SimulatedPhone;
using velomere::test::Transfer;

using velomere::test::partsIn;
using velomere::test::randomBytes;
using velomere::test::readFile;
using velomere::test::writeFile;

namespace {

const QString kAdb = QStringLiteral("/usr/bin/adb");

// Every file (with its content) and every folder below `root`, by relative path.
QMap<QString, QByteArray> treeOf(const QString &root) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        tree.insert(relative, QFileInfo(path).isDir() ? QByteArray("<folder>") : readFile(path));
    }
    return tree;
}

// A copy that succeeded: reports whose figures only rise (at least `steps` distinct byte
// counts strictly inside), then (1.0, "Done", true) carrying both totals and nothing after it.
// A report with totals carries the real ones and the bytes done of them as its fraction; only
// the first reports of a folder pull may come without (the phone is asked for a folder's totals
// once the copy has run a while), and once the totals came they stay.
void checkProgress(const Transfer &transfer, int steps, qint64 bytes, qint64 items = -1) {
    QCOMPARE(transfer.error, QString());
    QVERIFY(!transfer.reports.isEmpty());
    const TransferProgress &last = transfer.reports.last();
    QVERIFY(last.done);
    QCOMPARE(last.fraction, 1.0);
    QCOMPARE(last.message, "Done");
    QCOMPARE(last.bytesDone, bytes);
    QCOMPARE(last.bytesTotal, bytes);
    QCOMPARE(last.itemsDone, items);
    QCOMPARE(last.itemsTotal, items);
    QList<double> fractions;
    QList<qint64> counts;
    qint64 bytesSeen = 0;
    qint64 itemsSeen = items >= 0 ? 0 : -1;
    bool totalsCame = false;
    for (qsizetype i = 0; i + 1 < transfer.reports.size(); ++i) {
        const TransferProgress &report = transfer.reports[i];
        QVERIFY2(!report.done, qPrintable(report.message));
        totalsCame = totalsCame || report.bytesTotal >= 0 || items < 0;
        QVERIFY2(report.bytesDone >= bytesSeen && report.bytesDone <= bytes,
                 qPrintable(report.message));
        QVERIFY2(report.itemsDone >= itemsSeen && report.itemsDone <= items,
                 qPrintable(report.message));
        bytesSeen = report.bytesDone;
        itemsSeen = report.itemsDone;
        counts.append(report.bytesDone);
        if (!totalsCame) {
            QCOMPARE(report.bytesTotal, -1);
            QCOMPARE(report.itemsTotal, -1);
            QVERIFY(report.fraction < 0);
            continue;
        }
        QCOMPARE(report.bytesTotal, bytes);
        QCOMPARE(report.itemsTotal, items);
        QCOMPARE(report.fraction, double(report.bytesDone) / double(bytes));
        fractions.append(report.fraction);
    }
    QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    const auto inside =
        std::count_if(counts.begin(), counts.end(), [&](qint64 c) { return c > 0 && c < bytes; });
    QVERIFY2(inside >= steps, qPrintable(QString::number(inside)));
}

// The phone and its adb server, the test process's adb children pointed at that server, and
// the service under test on the real adb.
struct Phone {
    explicit Phone(QStringList options = {}) : sim(std::move(options)) {}
    bool start() {
        if (!sim.start() || !sim.connect()) return false;
        environment.emplace(sim);
        return true;
    }
    QString storage(const QString &relative = QString()) const {
        return relative.isEmpty() ? sim.storage() : sim.storage() + "/" + relative;
    }
    QString serial() const { return sim.serial(); }
    QString port() const { return serial().section(':', -1); }

    SimulatedPhone sim;
    std::optional<AdbServerEnvironment> environment;
    std::shared_ptr<AdbService> adb = std::make_shared<AdbService>(kAdb);
};

// The whole app (device list, panes, transfers, trash) on the real adb client, its device list
// built once, the phone selected, and the panes on the phone's "/sdcard/DCIM/" and `computer`.
// `adb` may be a program that runs the real client in turn.
struct App {
    App(const QString &adb, const QString &computer) : world(adb) {
        world->devicePane();  // follows the selection from the start
        world.rebuildDevices();
        const auto device = world->selectedDevice()->device();
        if (!device || device->id != kPhoneId) return;
        await(world->devicePane()->navigate("/sdcard/DCIM/"));
        await(world->computerPane()->navigate(computer));
        ready = world->devicePane()->state().path == "/sdcard/DCIM/" &&
                !world->devicePane()->state().error;
    }
    FileEntry deviceEntry(const QString &name) { return entryOf(world->devicePane(), name); }
    FileEntry computerEntry(const QString &name) { return entryOf(world->computerPane(), name); }
    static FileEntry entryOf(PaneController *pane, const QString &name) {
        for (const FileEntry &entry : pane->state().entries)
            if (entry.name == name) return entry;
        return {};
    }
    AppRegistry *operator->() { return &world.registry(); }

    static inline const QString kPhoneId = QStringLiteral("adb:VELOMERESIM0001");
    test::AppWorld world;
    bool ready = false;
};

QString writeCountingAdb(const QString &folder) {
    return test::writeCountingAdb(folder, kAdb);
}

QString posixName(const QString &path) {
    return path.section('/', -1);
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}  // namespace

#define READY(phone) QVERIFY2((phone).start(), qPrintable((phone).sim.error()))
#define APP_READY(app) QVERIFY2((app).ready, "the app did not list the phone's /sdcard/DCIM/")

class TestE2eAdb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
    }

    void devicesListThePhone() {
        Phone phone({"--model", "Pixel 9 Pro", "--serialno", "SIM0042"});
        READY(phone);
        const AdbDevices rows = await(phone.adb->phones().devices());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].serial, phone.serial());
        QCOMPARE(rows[0].state, "device");
        QVERIFY(rows[0].online);
        // adb writes the model's spaces as "_"; the row is taken as printed.
        QCOMPARE(rows[0].model, "Pixel_9_Pro");
        QCOMPARE(await(phone.adb->phones().hardwareId(phone.serial())),
                 std::optional<QString>("SIM0042"));
    }

    void mergedListHasThePhoneOnce_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("companionApp");
        QTest::newRow("defaults") << QStringList() << "adb:VELOMERESIM0001"
                                  << "Velomere_Sim \u00B7 Wi-Fi" << false;
        QTest::newRow("own identity, companion installed")
            << QStringList{"--model", "Pixel 9 Pro", "--serialno",
                           "SIM0042", "--package",   "app.velomere.companion"}
            << "adb:SIM0042"
            << "Pixel_9_Pro \u00B7 Wi-Fi" << true;
    }
    void mergedListHasThePhoneOnce() {
        QFETCH(QStringList, options);
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(bool, companionApp);
        Phone phone(options);
        READY(phone);
        DevicesController controller([&] { return phone.adb; },
                                     [] { return CompanionConnection{}; });
        controller.rebuild();
        await(controller.settled());
        QVERIFY2(!controller.hasError(), qPrintable(controller.errorMessage()));
        const RemoteDevices list = controller.currentList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].id, id);
        QCOMPARE(list[0].label, label);
        QCOMPARE(list[0].kind, RemoteKind::Adb);
        QVERIFY(list[0].authorized);
        QCOMPARE(list[0].serial, std::optional<QString>(phone.serial()));
        QVERIFY(list[0].overWifi());
        QCOMPARE(list[0].hasCompanionApp, companionApp);
    }

    // adb connect says "failed to authenticate" and keeps the connection as unauthorized; the
    // list drops such a network connection and lets it go.
    void unauthorizedNetworkPhoneIsLetGo() {
        Phone phone({"--unauthorized"});
        READY(phone);
        QVERIFY2(phone.sim.connectAnswer().contains("failed to authenticate"),
                 qPrintable(phone.sim.connectAnswer()));
        DevicesController controller([&] { return phone.adb; },
                                     [] { return CompanionConnection{}; });
        controller.rebuild();
        await(controller.settled());
        QCOMPARE(controller.currentList(), RemoteDevices());
        QVERIFY(test::waitUntil(
            [&] {
                return !QString::fromUtf8(phone.sim.adb({"devices"}).out).contains(phone.serial());
            },
            60000));
    }

    // Names come back exactly, except that a run of spaces reads as one space: the listing's
    // columns are split at white space.
    void listsNamesThatHoldShellSyntax() {
        Phone phone;
        READY(phone);
        // The phone's ls escapes every name, so each comes back exactly: line breaks, runs of
        // spaces and spaces at either end included.
        const QStringList names = {"it's.txt",   "say \"hi\".txt", "a;b",           "$HOME",
                                   "$(echo x)",  "back\\slash",    "-dash",         "*",
                                   "x -> y.txt", "café ü 日本",    "my  photo.jpg", "line\nbreak",
                                   "tab\there",  " both ends "};
        QMap<QString, QString> expected;
        for (qsizetype i = 0; i < names.size(); ++i) {
            QVERIFY(writeFile(phone.storage("odd/" + names[i]), QByteArray(i + 1, 'x')));
            expected.insert(names[i], QString("file %1 /sdcard/odd/%2").arg(i + 1).arg(names[i]));
        }
        QVERIFY(QDir(phone.storage()).mkpath("odd/sub $dir;'x'"));
        QVERIFY(QDir(phone.storage()).mkpath("odd/.VelomereTrash"));
        expected.insert("sub $dir;'x'", "folder -1 /sdcard/odd/sub $dir;'x'");

        const FileEntries entries = await(phone.adb->files().list(phone.serial(), "/sdcard/odd/"));
        QMap<QString, QString> listed;
        for (const FileEntry &entry : entries) {
            listed.insert(entry.name, QString("%1 %2 %3")
                                          .arg(entry.isDir ? "folder" : "file")
                                          .arg(entry.size)
                                          .arg(entry.path));
            QVERIFY2(entry.modified && entry.modified->isValid(), qPrintable(entry.name));
            QCOMPARE(entry.location, FileLocation::Device);
        }
        QCOMPARE(listed, expected);
        QVERIFY(entries.first().isDir);  // folders first

        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(await(phone.adb->files().statSize(phone.serial(), "/sdcard/odd/" + names[i])),
                     qint64(i + 1));
        QCOMPARE(await(phone.adb->files().statSize(phone.serial(), "/sdcard/odd/missing")),
                 qint64(-1));
    }

    void listsAnEmptyFolderAsEmpty() {
        Phone phone;
        READY(phone);
        QVERIFY(QDir(phone.storage()).mkdir("empty"));
        QCOMPARE(await(phone.adb->files().list(phone.serial(), "/sdcard/empty/")).size(), 0);
    }

    void makesMovesAndRemoves() {
        Phone phone;
        READY(phone);
        QVERIFY(writeFile(phone.storage("it's a;b.txt"), "abc"));
        QVERIFY(writeFile(phone.storage("keep"), "k"));
        const QString folder = "/sdcard/new $dir;x/\"inner\"";

        await(phone.adb->files().mkdir(phone.serial(), folder));
        await(phone.adb->files().mkdir(phone.serial(), folder));  // there already: fine
        QVERIFY(QFileInfo(phone.storage("new $dir;x/\"inner\"")).isDir());
        await(
            phone.adb->files().move(phone.serial(), "/sdcard/it's a;b.txt", folder + "/moved $x"));
        QVERIFY(!QFileInfo::exists(phone.storage("it's a;b.txt")));
        QCOMPARE(readFile(phone.storage("new $dir;x/\"inner\"/moved $x")), QByteArray("abc"));
        await(phone.adb->files().remove(phone.serial(), "/sdcard/new $dir;x"));
        QVERIFY(!QFileInfo::exists(phone.storage("new $dir;x")));
        QCOMPARE(readFile(phone.storage("keep")), QByteArray("k"));
    }

    // The label, then what the phone's command printed on its standard error.
    void folderOperationsReportThePhonesError_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("list") << 0
                              << "AdbException: ls failed: ls: /sdcard/missing: No such "
                                 "file or directory";
        QTest::newRow("move") << 1
                              << "AdbException: mv failed: mv: bad '/sdcard/missing': No "
                                 "such file or directory";
        QTest::newRow("mkdir under a file") << 2 << "AdbException: mkdir failed: mkdir: ";
    }
    void folderOperationsReportThePhonesError() {
        QFETCH(int, operation);
        QFETCH(QString, message);
        Phone phone;
        READY(phone);
        QVERIFY(writeFile(phone.storage("file"), "f"));
        try {
            if (operation == 0) await(phone.adb->files().list(phone.serial(), "/sdcard/missing"));
            if (operation == 1)
                await(phone.adb->files().move(phone.serial(), "/sdcard/missing", "/sdcard/b"));
            if (operation == 2) await(phone.adb->files().mkdir(phone.serial(), "/sdcard/file/sub"));
            QFAIL("no error");
        } catch (const AdbException &e) {
            QVERIFY2(errorText(e).startsWith(message), qPrintable(errorText(e)));
            QVERIFY2(!errorText(e).endsWith('\n'), qPrintable(errorText(e)));
        }
    }

    // The phone's own shell checks the target and moves in one command line: a taken name
    // (a file, a folder the item would land in, a link to nothing) is refused, both intact.
    void moveOntoATakenNameIsRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "b.txt"
                              << "file";
        QTest::newRow("folder") << "Music"
                                << "folder";
        QTest::newRow("link to nothing") << "dangling"
                                         << "link";
        QTest::newRow("shell syntax") << "it's $b;x.txt"
                                      << "file";
    }
    void moveOntoATakenNameIsRefused() {
        QFETCH(QString, target);
        QFETCH(QString, kind);
        Phone phone;
        READY(phone);
        QVERIFY(writeFile(phone.storage("a.txt"), "first"));
        if (kind == "file") QVERIFY(writeFile(phone.storage(target), "second"));
        if (kind == "folder") QVERIFY(QDir().mkpath(phone.storage(target)));
        if (kind == "link") QVERIFY(QFile::link("nowhere", phone.storage(target)));
        try {
            await(phone.adb->files().move(phone.serial(), "/sdcard/a.txt", "/sdcard/" + target));
            QFAIL("no error");
        } catch (const AdbException &e) {
            QCOMPARE(errorText(e),
                     "AdbException: mv failed: \"/sdcard/" + target + "\" already exists");
        }
        QCOMPARE(readFile(phone.storage("a.txt")), QByteArray("first"));
        if (kind == "file") QCOMPARE(readFile(phone.storage(target)), QByteArray("second"));
        if (kind == "folder") QVERIFY(QDir(phone.storage(target)).isEmpty());
        if (kind == "link") QVERIFY(QFileInfo(phone.storage(target)).isSymLink());
    }

    // The phone is slowed (2 ms a 64 KiB piece) so that the copy lasts a few seconds and
    // several reports arrive on the way.
    void pushesAndPullsALargeFile() {
        Phone phone({"--data-delay-ms", "2"});
        READY(phone);
        QVERIFY(QDir(phone.storage()).mkdir("Download"));
        QTemporaryDir computer;
        const QByteArray content = randomBytes(64 * 1024 * 1024, 11);
        QVERIFY(writeFile(computer.filePath("big file.bin"), content));

        const Transfer push = await(collect(phone.adb->transfers().push(
            phone.serial(), computer.filePath("big file.bin"), "/sdcard/Download/big file.bin")));
        checkProgress(push, 3, content.size());
        QVERIFY(readFile(phone.storage("Download/big file.bin")) == content);
        QCOMPARE(partsIn(phone.storage("Download")), QStringList());

        QVERIFY(QDir(computer.path()).mkdir("back"));
        const Transfer pull = await(
            collect(phone.adb->transfers().pull(phone.serial(), "/sdcard/Download/big file.bin",
                                                computer.filePath("back/big file.bin"))));
        checkProgress(pull, 3, content.size());
        QVERIFY(readFile(computer.filePath("back/big file.bin")) == content);
    }

    // A pulled file keeps the phone's modification time, so a later mirror sees it unchanged.
    void pullKeepsThePhonesTime() {
        Phone phone;
        READY(phone);
        QVERIFY(writeFile(phone.storage("old.txt"), "written long ago"));
        const QDateTime then = QDateTime::currentDateTime().addDays(-40).addSecs(-37);
        QFile onPhone(phone.storage("old.txt"));
        QVERIFY(onPhone.open(QIODevice::ReadWrite));
        QVERIFY(onPhone.setFileTime(then, QFileDevice::FileModificationTime));
        onPhone.close();
        QTemporaryDir computer;
        const Transfer pull = await(collect(phone.adb->transfers().pull(
            phone.serial(), "/sdcard/old.txt", computer.filePath("old.txt"))));
        QCOMPARE(pull.error, QString());
        QCOMPARE(readFile(computer.filePath("old.txt")), QByteArray("written long ago"));
        QCOMPARE(QFileInfo(computer.filePath("old.txt")).lastModified().toSecsSinceEpoch(),
                 then.toSecsSinceEpoch());

        // So does velomere-cli's pull into a folder.
        QTemporaryDir viaCli;
        const test::CliRun run = test::runCli({"--adb", phone.adb->adbPath(), "pull",
                                               phone.serial(), "/sdcard/old.txt", viaCli.path()});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QFileInfo(viaCli.filePath("old.txt")).lastModified().toSecsSinceEpoch(),
                 then.toSecsSinceEpoch());
    }

    // adb itself pushes no empty folder; the service makes them. The phone is slowed so that
    // reports arrive while the files go, counted as they arrive whole.
    void pushesAndPullsAFolderTree() {
        // Slow enough that the reports still see the copy on its way on a loaded machine.
        Phone phone({"--data-delay-ms", "120"});
        READY(phone);
        QTemporaryDir computer;
        const QStringList files = {"a.txt", "sub/deeper/c.bin", "it's here/x;y$z.txt", ".hidden/h"};
        for (qsizetype i = 0; i < files.size(); ++i)
            QVERIFY(writeFile(computer.filePath("tree/" + files[i]),
                              randomBytes(100'000 * (i + 1), quint32(i))));
        for (const QString &empty : QStringList{"tree/empty", "tree/sub/also empty/inner"})
            QVERIFY(QDir(computer.path()).mkpath(empty));
        const QMap<QString, QByteArray> tree = treeOf(computer.filePath("tree"));

        // 100,000 + 200,000 + 300,000 + 400,000 bytes in four files.
        const Transfer push = await(collect(phone.adb->transfers().push(
            phone.serial(), computer.filePath("tree"), "/sdcard/tree")));
        checkProgress(push, 2, 1'000'000, 4);
        QCOMPARE(treeOf(phone.storage("tree")), tree);
        QCOMPARE(partsIn(phone.storage()), QStringList());

        QVERIFY(QDir(computer.path()).mkdir("back"));
        const Transfer pull = await(collect(phone.adb->transfers().pull(
            phone.serial(), "/sdcard/tree", computer.filePath("back/tree"))));
        checkProgress(pull, 2, 1'000'000, 4);
        QCOMPARE(treeOf(computer.filePath("back/tree")), tree);
    }

    // adb prints its error on standard output and exits with 1; for a folder it may print a
    // per-cent line after the error, which the error at the end outweighs.
    void refusedCopiesEndWithAdbsReason_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("reason");
        const QString cannotCreate = "': remote couldn't create file: Permission denied";
        const QString cannotOpen = "': remote open failed: Permission denied";
        QTest::newRow("push of a file") << QStringList{"--fail-transfers"} << "push"
                                        << "file.bin" << cannotCreate;
        QTest::newRow("push of a folder") << QStringList{"--fail-transfers"} << "push"
                                          << "tree" << cannotCreate;
        QTest::newRow("pull of a file") << QStringList{"--fail-transfers"} << "pull"
                                        << "/sdcard/file.bin" << cannotOpen;
        QTest::newRow("pull of a folder") << QStringList{"--fail-transfers"} << "pull"
                                          << "/sdcard/tree" << cannotOpen;
        QTest::newRow("pull of a missing file")
            << QStringList() << "pull"
            << "/sdcard/missing.bin"
            << "failed to stat remote object '/sdcard/missing.bin': No such file or directory";
    }
    void refusedCopiesEndWithAdbsReason() {
        QFETCH(QStringList, options);
        QFETCH(QString, direction);
        QFETCH(QString, item);
        QFETCH(QString, reason);
        Phone phone(options);
        READY(phone);
        QTemporaryDir computer;
        for (const QString &root : {computer.path(), phone.storage()}) {
            QVERIFY(writeFile(root + "/file.bin", randomBytes(300'000, 1)));
            for (const QString &name : QStringList{"a", "b", "c"})
                QVERIFY(writeFile(root + "/tree/" + name, randomBytes(1000, 2)));
        }
        QVERIFY(QDir(computer.path()).mkdir("back"));

        const Transfer transfer =
            direction == "push"
                ? await(collect(phone.adb->transfers().push(phone.serial(), computer.filePath(item),
                                                            "/sdcard/Download/" + item)))
                : await(collect(phone.adb->transfers().pull(
                      phone.serial(), item, computer.filePath("back/" + posixName(item)))));
        // The failure says what adb said, not only that it failed.
        QVERIFY2(transfer.error.startsWith("AdbException: failed to ") &&
                     transfer.error.endsWith(reason),
                 qPrintable(transfer.error));
        QVERIFY(std::none_of(transfer.reports.begin(), transfer.reports.end(),
                             [](const TransferProgress &r) { return r.done; }));
        QVERIFY(std::any_of(
            transfer.reports.begin(), transfer.reports.end(),
            [](const TransferProgress &r) { return r.message.startsWith("adb: error: "); }));
        // The user reads the name asked for, never the one a push travels under; and nothing
        // travelling stays.
        QVERIFY2(!transfer.error.contains(".velomere-part-"), qPrintable(transfer.error));
        QCOMPARE(partsIn(phone.storage("Download")), QStringList());
    }

    // Only the phone's answers: nothing connects to the address it names.
    void wifiAddressAndApp_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("ip");  // "" for none
        QTest::addColumn<bool>("installed");
        QTest::newRow("Wi-Fi on, app installed")
            << QStringList{"--ip", "192.168.7.9/24", "--package", "app.velomere.companion"}
            << "192.168.7.9" << true;
        QTest::newRow("Wi-Fi off, other app")
            << QStringList{"--package", "app.velomere.companion.beta"} << "" << false;
    }
    void wifiAddressAndApp() {
        QFETCH(QStringList, options);
        QFETCH(QString, ip);
        QFETCH(bool, installed);
        Phone phone(options);
        READY(phone);
        QCOMPARE(await(phone.adb->wireless().deviceIp(phone.serial())).value_or(QString()), ip);
        QCOMPARE(await(phone.adb->phones().isAppInstalled(phone.serial())), installed);
        await(phone.adb->wireless().enableTcpip(phone.serial()));
    }

    // adb connect exits with 0 whatever happened; its text decides.
    void connectReadsTheAnswer() {
        Phone phone;
        READY(phone);
        QVERIFY(await(phone.adb->wireless().connect(phone.serial())).contains(phone.serial()));
        const QString closed = "127.0.0.1:" + QString::number(freeLoopbackPort());
        try {
            await(phone.adb->wireless().connect(closed));
            QFAIL("no error");
        } catch (const AdbException &e) {
            QVERIFY2(e.message().startsWith("failed to connect to"), qPrintable(e.message()));
        }
    }

    // The phone is found again on its port by a scan of 127.0.0.x once its old address stops
    // answering.
    void reconnectFindsThePhoneOnLoopback() {
        Phone phone({"--serialno", "SIM0042"});
        READY(phone);
        phone.sim.adb({"disconnect", phone.serial()});
        phone.adb->wireless().setScanPrefix(QStringLiteral("127.0.0."));
        const auto found = await(
            phone.adb->wireless().reconnectByHardwareId("SIM0042", "127.0.0.77:" + phone.port()));
        QCOMPARE(found, std::optional<QString>(phone.serial()));
        QVERIFY(QString::fromUtf8(phone.sim.adb({"devices"}).out).contains(phone.serial()));
        QCOMPARE(await(phone.adb->wireless().reconnectByHardwareId("OTHER",
                                                                   "127.0.0.77:" + phone.port())),
                 std::optional<QString>());
        // A phone with another id is not left connected.
        QVERIFY(!QString::fromUtf8(phone.sim.adb({"devices"}).out).contains(phone.serial()));
    }

    // A move from the phone: the copy arrives whole, the phone's item goes into the phone's
    // trash folder under a record of its own, and restoring it puts it back where it was.
    // The names hold what the phone's shell would otherwise read as syntax.
    void moveFromThePhoneGoesToItsTrashAndBack_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");  // relative to the item; empty for a file
        QTest::newRow("file") << "it's a;b $x.bin" << QStringList();
        QTest::newRow("folder") << "Trip \"2024\" $(x)"
                                << QStringList{"a.jpg", "day 2/b'c.jpg", "day 2/.hidden"};
    }
    void moveFromThePhoneGoesToItsTrashAndBack() {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        Phone phone;
        READY(phone);
        const QString item = phone.storage("DCIM/" + name);
        if (files.isEmpty()) {
            QVERIFY(writeFile(item, randomBytes(3 * 1024 * 1024 + 7, 5)));
        } else {
            for (qsizetype i = 0; i < files.size(); ++i)
                QVERIFY(writeFile(item + "/" + files[i], randomBytes(200'000 + i, quint32(i))));
        }
        QVERIFY(writeFile(phone.storage("DCIM/stays.jpg"), "s"));
        const auto contentOf = [](const QString &path) {
            return QFileInfo(path).isDir() ? treeOf(path)
                                           : QMap<QString, QByteArray>{{"", readFile(path)}};
        };
        const QMap<QString, QByteArray> content = contentOf(item);
        QTemporaryDir computer;
        App app(kAdb, computer.path());
        APP_READY(app);
        const FileEntry entry = app.deviceEntry(name);
        QCOMPARE(entry.path, "/sdcard/DCIM/" + name);

        await(app->transfers()->pullToComputer({entry}, true));
        QVERIFY2(app->transfers()->isSucceeded(), qPrintable(app->transfers()->text()));
        QCOMPARE(contentOf(computer.filePath(name)), content);
        QVERIFY(!app.computerEntry(name).name.isEmpty());  // the computer pane shows it
        QVERIFY(!QFileInfo::exists(item));
        QVERIFY(app.deviceEntry(name).name.isEmpty());  // the phone pane no longer does

        // One record, in the store itself, of the item now in the phone's trash folder.
        const QList<TrashItem> records = app.world.trash->all();
        QCOMPARE(records.size(), 1);
        const TrashItem record = records[0];
        QCOMPARE(record.location, FileLocation::Device);
        QCOMPARE(record.name, name);
        QCOMPARE(record.originalPath, entry.path);
        QCOMPARE(record.isDir, entry.isDir);
        QCOMPARE(record.size, entry.size);
        QCOMPARE(record.deviceSerial, std::optional<QString>(App::kPhoneId));
        QVERIFY2(record.trashedPath.startsWith("/sdcard/.VelomereTrash/"),
                 qPrintable(record.trashedPath));
        QVERIFY2(record.trashedPath.endsWith("__" + name), qPrintable(record.trashedPath));
        const QString trashed = phone.storage(record.trashedPath.mid(QString("/sdcard/").size()));
        QCOMPARE(contentOf(trashed), content);
        QCOMPARE(app->trash()->state().size(), 1);

        await(app->trash()->restore(record));
        QCOMPARE(contentOf(item), content);
        QVERIFY(!QFileInfo::exists(trashed));
        QVERIFY(app.world.trash->all().isEmpty());
        QVERIFY(app->trash()->state().isEmpty());
        QCOMPARE(readFile(phone.storage("DCIM/stays.jpg")), QByteArray("s"));
        await(app->devicePane()->refresh());
        QCOMPARE(app.deviceEntry(name).path, entry.path);
    }

    // A restore never replaces what now stands at the old place: the item comes back as
    // "name (2).ext" beside it (a folder beside the new folder, not inside it). A name near the
    // 255-byte limit goes into the trash folder shortened and comes back whole.
    void restoreOnThePhoneKeepsBoth_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("takenMeanwhile");
        QTest::addColumn<QString>("restoredName");
        QTest::newRow("file") << "it's a.jpg" << false << true << "it's a (2).jpg";
        QTest::newRow("folder") << "Trip $x" << true << true << "Trip $x (2)";
        const QString longName = QString(246, 'n') + ".jpg";
        QTest::newRow("250 characters") << longName << false << false << longName;
    }
    void restoreOnThePhoneKeepsBoth() {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(bool, takenMeanwhile);
        QFETCH(QString, restoredName);
        Phone phone;
        READY(phone);
        const QString item = phone.storage("DCIM/" + name);
        QVERIFY(writeFile(isDir ? item + "/old.jpg" : item, "old"));
        QTemporaryDir computer;
        App app(kAdb, computer.path());
        APP_READY(app);
        QVERIFY(await(app->trash()->trash(app.deviceEntry(name))));
        QVERIFY(!QFileInfo::exists(item));
        const TrashItem record = app->trash()->state().first();
        QCOMPARE(record.name, name);
        QVERIFY2(posixName(record.trashedPath).toUtf8().size() <= 255,
                 qPrintable(record.trashedPath));
        if (takenMeanwhile) QVERIFY(writeFile(isDir ? item + "/new.jpg" : item, "new"));

        const QString restored = await(app->trash()->restore(record));
        QCOMPARE(restored, "/sdcard/DCIM/" + restoredName);
        const QString back = phone.storage("DCIM/" + restoredName);
        if (isDir) {
            QCOMPARE(treeOf(back), (QMap<QString, QByteArray>{{"old.jpg", "old"}}));
            if (takenMeanwhile)
                QCOMPARE(treeOf(item), (QMap<QString, QByteArray>{{"new.jpg", "new"}}));
        } else {
            QCOMPARE(readFile(back), QByteArray("old"));
            if (takenMeanwhile) QCOMPARE(readFile(item), QByteArray("new"));
        }
        QVERIFY(app->trash()->state().isEmpty());
        QVERIFY(treeOf(phone.storage(".VelomereTrash")).isEmpty());
    }

    // Two phones on one adb server. Records act on the phone they came from, whichever phone
    // is selected; a phone that left keeps its records, says so by name, and an emptying
    // deletes the rest and counts what waits for it.
    void trashRecordsActOnTheirOwnPhone() {
        Phone first;
        READY(first);
        SimulatedPhone second({"--serialno", "VELOMERESIM0002", "--model", "Second"});
        QVERIFY2(second.start(), qPrintable(second.error()));
        QCOMPARE(first.sim.adb({"connect", second.serial()}).exitCode, 0);
        QCOMPARE(first.sim.adb({"-s", second.serial(), "wait-for-device"}).exitCode, 0);
        for (const QString &name : QStringList{"one.jpg", "two.jpg", "three.jpg"})
            QVERIFY(writeFile(first.storage("DCIM/" + name), name.toUtf8()));
        const QString firstId = App::kPhoneId;
        const QString secondId = "adb:VELOMERESIM0002";

        test::AppWorld world(kAdb);
        world->selectedDeviceId()->set(firstId);
        world.rebuildDevices();
        QVERIFY(world.waitForSelected(firstId));
        const QString firstName = world->selectedDevice()->device()->name();
        const auto phoneEntry = [](const QString &name) {
            return FileEntry{"/sdcard/DCIM/" + name, name, false, FileLocation::Device, -1, {}};
        };
        TrashController *trash = world->trash();
        QMap<QString, TrashItem> records;
        for (const QString &name : QStringList{"one.jpg", "two.jpg", "three.jpg"}) {
            QVERIFY(await(trash->trash(phoneEntry(name))));
            records.insert(name, trash->state().first());
            QCOMPARE(records[name].deviceSerial, std::optional<QString>(firstId));
        }
        QTemporaryDir computer;
        QVERIFY(writeFile(computer.filePath("notes.txt"), "n"));
        QVERIFY(await(trash->trash(FileEntry{
            computer.filePath("notes.txt"), "notes.txt", false, FileLocation::Computer, 1, {}})));
        QCOMPARE(trash->phoneOf(records["one.jpg"]), firstName);

        world->selectedDeviceId()->set(secondId);
        QVERIFY(world.waitForSelected(secondId));
        QCOMPARE(await(trash->restore(records["one.jpg"])), "/sdcard/DCIM/one.jpg");
        QCOMPARE(readFile(first.storage("DCIM/one.jpg")), QByteArray("one.jpg"));
        await(trash->deleteForever(records["two.jpg"]));
        QVERIFY(!QFileInfo::exists(first.storage(records["two.jpg"].trashedPath.mid(8))));
        QCOMPARE(treeOf(second.storage()), (QMap<QString, QByteArray>{}));  // untouched

        // The first phone leaves.
        QCOMPARE(first.sim.adb({"disconnect", first.serial()}).exitCode, 0);
        world.rebuildDevices();
        QVERIFY(world.waitForSelected(secondId));
        const QString absent = firstName + " is not connected";
        for (int action = 0; action < 2; ++action) {
            try {
                if (action == 0)
                    await(trash->restore(records["three.jpg"]));
                else
                    await(trash->deleteForever(records["three.jpg"]));
                QFAIL("an action on a phone that is not connected succeeded");
            } catch (const Exception &error) {
                QCOMPARE(error.text(), "Exception: " + absent);
            }
        }
        const TrashController::EmptyReport report = await(trash->emptyTrash());
        QCOMPARE(report.deleted, 1);  // the computer item
        QCOMPARE(report.waiting, 1);
        QCOMPARE(report.waitingPhones, QStringList{firstName});
        QCOMPARE(trash->count(), 1);
        QCOMPARE(trash->state().first().name, "three.jpg");
        const QString trashedThree = first.storage(records["three.jpg"].trashedPath.mid(8));
        QCOMPARE(readFile(trashedThree), QByteArray("three.jpg"));

        // Back again: its record goes home while the other phone stays selected.
        QCOMPARE(first.sim.adb({"connect", first.serial()}).exitCode, 0);
        QCOMPARE(first.sim.adbOnPhone({"wait-for-device"}).exitCode, 0);
        world.rebuildDevices();
        QVERIFY(world.waitForSelected(secondId));
        await(trash->restore(records["three.jpg"]));
        QCOMPARE(readFile(first.storage("DCIM/three.jpg")), QByteArray("three.jpg"));
        QCOMPARE(trash->count(), 0);
        QCOMPARE(treeOf(second.storage()), (QMap<QString, QByteArray>{}));
    }

    // A copy the phone refuses is tried three times, each a run of adb of its own, and then
    // ends the batch with adb's exit code as the failure: nothing is reported as done, the
    // next item never starts, and a move keeps its source.
    // Cancel stops a copy mid-file through the real adb client: nothing partial stays at the
    // destination, the source stays whole and in place (a move trashes nothing), and no adb
    // child is left running.
    void cancelStopsACopyMidFile_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void cancelStopsACopyMidFile() {
        QFETCH(bool, pull);
        // 128 pieces of 64 KiB, 20 ms each: a copy of a few seconds.
        Phone phone({"--data-delay-ms", "20"});
        READY(phone);
        QTemporaryDir computer;
        const QString from = pull ? phone.storage("DCIM") : computer.path();
        const QString to = pull ? computer.path() : phone.storage("DCIM");
        const QByteArray content = randomBytes(8 * 1024 * 1024, 5);
        QVERIFY(writeFile(from + "/big.bin", content));
        QVERIFY(QDir(phone.storage()).mkpath("DCIM"));
        App app(kAdb, computer.path());
        APP_READY(app);
        const FileEntry entry = pull ? app.deviceEntry("big.bin") : app.computerEntry("big.bin");
        TransferController *transfers = app->transfers();
        startDetached(pull ? transfers->pullToComputer({entry}, true)
                           : transfers->pushToDevice({entry}, true));
        QVERIFY(test::waitUntil([&] { return transfers->fraction() > 0.05; }, 60000));
        QVERIFY(transfers->fraction() < 1);
        transfers->cancel();
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }, 60000));
        QCOMPARE(transfers->text(), "Cancelled");
        // Resume goes on from where it stopped, from the part of its file kept at the
        // destination.
        QVERIFY(transfers->canRetry());
        QVERIFY(!QFileInfo::exists(to + "/big.bin"));
        QVERIFY2(test::waitUntil([&] { return partsIn(to).size() == 1; }, 60000),
                 qPrintable(partsIn(to).join(' ')));
        QVERIFY(readFile(from + "/big.bin") == content);
        QVERIFY2(!test::liveDescendants().contains("adb"),
                 qPrintable(test::liveDescendants().join(' ')));
    }

    // Ctrl+C stops velomere-cli's copy the same way, whatever the target's form: exit code 130,
    // no partial file under the target's name, no adb left; the part it kept lets the same
    // command run again go on from where it stopped.
    void interruptedCliCopyLeavesNothing_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<QString>("target");   // "<computer>" stands for the computer's folder
        QTest::addColumn<QString>("landing");  // where the copy would have landed
        QTest::newRow("pull to a file") << true << "<computer>/big.bin"
                                        << "<computer>/big.bin";
        QTest::newRow("pull into a folder") << true << "<computer>"
                                            << "<computer>/big.bin";
        QTest::newRow("pull into a folder/") << true << "<computer>/"
                                             << "<computer>/big.bin";
        QTest::newRow("push to a file") << false << "/sdcard/copy.bin"
                                        << "/sdcard/copy.bin";
        QTest::newRow("push into a folder") << false << "/sdcard"
                                            << "/sdcard/big.bin";
        QTest::newRow("push into a folder/") << false << "/sdcard/"
                                             << "/sdcard/big.bin";
    }
    void interruptedCliCopyLeavesNothing() {
        QFETCH(bool, pull);
        QFETCH(QString, target);
        QFETCH(QString, landing);
        Phone phone({"--data-delay-ms", "20"});
        READY(phone);
        QTemporaryDir computer;
        const QByteArray content = randomBytes(8 * 1024 * 1024, 6);
        const QString source = pull ? phone.storage("big.bin") : computer.filePath("big.bin");
        QVERIFY(writeFile(source, content));
        target.replace("<computer>", computer.path());
        landing.replace("<computer>", computer.path()).replace("/sdcard", phone.storage());
        QProcess cli;
        cli.setProcessEnvironment(phone.sim.adbEnvironment());
        cli.start(
            QStringLiteral(VELOMERE_CLI),
            pull ? QStringList{"--adb", kAdb, "pull", phone.serial(), "/sdcard/big.bin", target}
                 : QStringList{"--adb", kAdb, "push", phone.serial(), source, target});
        QVERIFY(cli.waitForStarted());
        // Interrupted once it reported bytes on the way, as a user would.
        QByteArray out;
        QVERIFY(test::waitUntil(
            [&] {
                out += cli.readAllStandardOutput();
                return QRegularExpression("\"bytesDone\":[1-9]").match(out).hasMatch() ||
                       cli.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(cli.state() == QProcess::Running,
                 (out + cli.readAllStandardError()).right(600).constData());
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
        QCOMPARE(cli.readAllStandardError().trimmed(), QByteArray("Cancelled"));
        QVERIFY(!QFileInfo::exists(landing));
        // The copy keeps the bytes of its file under the hidden part name on the side it was
        // copying to, for the same command run again to go on from, and nothing elsewhere.
        const QString keptIn = pull ? computer.path() : QFileInfo(landing).path();
        QCOMPARE(partsIn(pull ? phone.storage() : computer.path()), QStringList());
        const QStringList kept = partsIn(keptIn);
        QCOMPARE(kept.size(), 1);
        QVERIFY(readFile(source) == content);
        QVERIFY2(!test::liveDescendants().contains("adb"),
                 qPrintable(test::liveDescendants().join(' ')));
        const qint64 keptBytes = QFileInfo(keptIn + "/" + kept[0]).size();
        QVERIFY(keptBytes > 0 && keptBytes < content.size());
        const test::CliRun again = test::runCli(
            pull ? QStringList{"--adb", kAdb, "pull", phone.serial(), "/sdcard/big.bin", target}
                 : QStringList{"--adb", kAdb, "push", phone.serial(), source, target});
        QVERIFY2(again.exitCode == 0, again.err.constData());
        // It went on from the bytes kept: its first report already counts them.
        const QJsonObject first =
            QJsonDocument::fromJson(again.out.trimmed().split('\n').first()).object();
        QVERIFY2(first["bytesDone"].toInteger() >= keptBytes, again.out.left(300).constData());
        QVERIFY(readFile(landing) == content);
        QCOMPARE(partsIn(keptIn), QStringList());
    }

    // velomere-cli's push and pull take a folder target, with or without its "/", as the window
    // takes a pane's folder: the item goes into it under its own name, every report of a file
    // carries its bytes of the file's size, and nothing travelling stays behind.
    void cliCopiesIntoAFolderTarget_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<bool>("folder");    // the item is a folder
        QTest::addColumn<QString>("slash");  // after the target folder
        QTest::newRow("pull a file into a folder") << true << false << "";
        QTest::newRow("pull a file into a folder/") << true << false << "/";
        QTest::newRow("pull a folder into a folder/") << true << true << "/";
        QTest::newRow("push a file into a folder") << false << false << "";
        QTest::newRow("push a file into a folder/") << false << false << "/";
        QTest::newRow("push a folder into a folder") << false << true << "";
    }
    void cliCopiesIntoAFolderTarget() {
        QFETCH(bool, pull);
        QFETCH(bool, folder);
        QFETCH(QString, slash);
        // 128 pieces of 64 KiB, 20 ms each: a copy measured several times on its way (a push is
        // measured by what adb read, which runs ahead of the phone by what the connection holds).
        Phone phone({"--data-delay-ms", "20"});
        READY(phone);
        QTemporaryDir computer;
        QVERIFY(QDir(phone.storage()).mkpath("DCIM"));
        QVERIFY(QDir(computer.path()).mkpath("into"));
        const QString from = pull ? phone.storage("DCIM") : computer.path();
        const QString into = pull ? computer.filePath("into") : phone.storage("DCIM");
        const QByteArray content = randomBytes(8 * 1024 * 1024, 7);
        const QString item = folder ? "Trip" : "big.bin";
        if (folder) {
            QVERIFY(writeFile(from + "/Trip/big.bin", content));
            QVERIFY(writeFile(from + "/Trip/sub/small.txt", "small"));
        } else {
            QVERIFY(writeFile(from + "/big.bin", content));
        }
        const qint64 bytes = content.size() + (folder ? 5 : 0);
        const test::CliRun run =
            test::runCli(pull ? QStringList{"--adb", kAdb, "pull", phone.serial(),
                                            "/sdcard/DCIM/" + item, into + slash}
                              : QStringList{"--adb", kAdb, "push", phone.serial(),
                                            computer.filePath(item), "/sdcard/DCIM" + slash});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
        QVERIFY2(last["done"].toBool(), lines.last().constData());
        QCOMPARE(last["bytesDone"].toInteger(), bytes);
        QCOMPARE(last["bytesTotal"].toInteger(), bytes);
        int midway = 0;
        for (const QByteArray &line : lines.first(lines.size() - 1)) {
            const QJsonObject report = QJsonDocument::fromJson(line).object();
            QVERIFY2(!report.isEmpty() && !report["done"].toBool(), line.constData());
            const qint64 done = report["bytesDone"].toInteger(-1);
            QVERIFY2(done >= 0 && done <= bytes, line.constData());
            if (done > 0 && done < bytes) ++midway;
            // A folder pull asks the phone for its totals only once it has run a while.
            if (pull && folder) continue;
            QVERIFY2(report["bytesTotal"].toInteger() == bytes, line.constData());
            QCOMPARE(report["fraction"].toDouble(), double(done) / double(bytes));
        }
        QVERIFY2(midway >= 1, run.out.constData());
        if (folder)
            QCOMPARE(treeOf(into + "/Trip"), treeOf(from + "/Trip"));
        else
            QVERIFY(readFile(into + "/big.bin") == content);
        QCOMPARE(partsIn(into), QStringList());
        QVERIFY2(!test::liveDescendants().contains("adb"),
                 qPrintable(test::liveDescendants().join(' ')));
    }

    // A target whose name is taken, in a folder target or as the item's own path, is refused
    // before anything is copied, naming what stands there, which stays as it was. The phone's
    // storage compares names without letter case, as the window does.
    void cliRefusesATakenName_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<QString>("target");    // "<computer>" stands for the computer's folder
        QTest::addColumn<QString>("existing");  // what stands there already
        QTest::addColumn<QString>("named");     // the name the refusal gives
        QTest::newRow("pull into a folder holding it") << true << "<computer>"
                                                       << "<computer>/big.bin"
                                                       << "<computer>/big.bin";
        QTest::newRow("pull onto a file") << true << "<computer>/big.bin"
                                          << "<computer>/big.bin"
                                          << "<computer>/big.bin";
        QTest::newRow("push into a folder/ holding it") << false << "/sdcard/DCIM/"
                                                        << "/sdcard/DCIM/big.bin"
                                                        << "/sdcard/DCIM/big.bin";
        QTest::newRow("push into a folder holding it in capitals") << false << "/sdcard/DCIM"
                                                                   << "/sdcard/DCIM/BIG.BIN"
                                                                   << "/sdcard/DCIM/big.bin";
        QTest::newRow("push onto a file") << false << "/sdcard/DCIM/big.bin"
                                          << "/sdcard/DCIM/big.bin"
                                          << "/sdcard/DCIM/big.bin";
    }
    void cliRefusesATakenName() {
        QFETCH(bool, pull);
        QFETCH(QString, target);
        QFETCH(QString, existing);
        QFETCH(QString, named);
        Phone phone;
        READY(phone);
        QTemporaryDir computer;
        const QString source = pull ? phone.storage("DCIM/big.bin") : computer.filePath("big.bin");
        QVERIFY(writeFile(source, randomBytes(100'000, 8)));
        for (QString *text : {&target, &existing, &named})
            text->replace("<computer>", computer.path());
        const QString standing = QString(existing).replace("/sdcard", phone.storage());
        QVERIFY(writeFile(standing, "stood here first"));
        const test::CliRun run =
            test::runCli(pull ? QStringList{"--adb", kAdb, "pull", phone.serial(),
                                            "/sdcard/DCIM/big.bin", target}
                              : QStringList{"--adb", kAdb, "push", phone.serial(), source, target});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(QString::fromUtf8(run.err),
                 QString("Exception: \"%1\" already exists on the %2; nothing was copied (give a "
                         "free name as the target)\n")
                     .arg(named, pull ? "computer" : "phone"));
        QCOMPARE(readFile(standing), QByteArray("stood here first"));
        QCOMPARE(partsIn(phone.storage("DCIM")), QStringList());
        QCOMPARE(partsIn(computer.path()), QStringList());
    }

    // "--conflict skip-identical": a folder copied again goes into the folder of its name, one
    // listing of the whole tree on either side and never a question per file or folder; the files
    // that are the same (size and time) stay as they are, a missing one is copied, and a file that
    // differs refuses the whole copy before anything moves.
    void cliSkipsIdenticalFiles_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void cliSkipsIdenticalFiles() {
        QFETCH(bool, pull);
        Phone phone;
        READY(phone);
        QTemporaryDir computer;
        const QString adb = writeCountingAdb(computer.path());
        QVERIFY(QDir(computer.path()).mkpath("into"));
        QVERIFY(QDir(phone.storage()).mkpath("DCIM"));
        const QString from = pull ? phone.storage("DCIM") : computer.path();
        const QString into = pull ? computer.filePath("into") : phone.storage("DCIM");
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(QString("%1/Set/%2/f%3.txt").arg(from).arg(i % 2).arg(i),
                              "file " + QByteArray::number(i)));
        const QStringList copy = pull ? QStringList{"--adb",
                                                    adb,
                                                    "pull",
                                                    "--conflict",
                                                    "skip-identical",
                                                    phone.serial(),
                                                    "/sdcard/DCIM/Set",
                                                    into + "/"}
                                      : QStringList{"--adb",
                                                    adb,
                                                    "push",
                                                    "--conflict",
                                                    "skip-identical",
                                                    phone.serial(),
                                                    computer.filePath("Set"),
                                                    "/sdcard/DCIM/"};
        test::CliRun run = test::runCli(copy);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(treeOf(into + "/Set"), treeOf(from + "/Set"));

        // Again: nothing is copied, and the phone is asked for one listing of each folder.
        QFile::remove(computer.filePath("log"));
        QVERIFY(QFile::remove(from + "/Set/1/f1.txt") && QFile::remove(into + "/Set/1/f1.txt"));
        QVERIFY(writeFile(from + "/Set/0/new.txt", "new"));
        run = test::runCli(copy);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject summary =
            QJsonDocument::fromJson(run.out.trimmed().split('\n').last()).object();
        QCOMPARE(summary["identical"].toInteger(), 39);
        QCOMPARE(summary["copied"].toInteger(), 1);
        QCOMPARE(readFile(into + "/Set/0/new.txt"), "new");
        const QStringList runs =
            QString::fromUtf8(readFile(computer.filePath("log"))).split('\n', Qt::SkipEmptyParts);
        // One listing of the phone's whole tree (and of the folder it lies in), and the one
        // copy.
        QCOMPARE(runs.filter(" shell ls -lRab ").size(), 1);
        QVERIFY2(runs.size() <= 5, qPrintable(runs.join(QLatin1Char('\n'))));
        for (const QString &line : runs) QVERIFY2(!line.contains(" stat "), qPrintable(line));

        // A file that differs (its size) refuses the copy; nothing moves, not even what is new.
        QVERIFY(writeFile(from + "/Set/0/f0.txt", "changed, longer"));
        QVERIFY(writeFile(from + "/Set/1/newer.txt", "newer"));
        run = test::runCli(copy);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("differ") && run.err.contains("f0.txt"), run.err.constData());
        QCOMPARE(readFile(into + "/Set/0/f0.txt"), "file 0");
        QVERIFY(!QFileInfo::exists(into + "/Set/1/newer.txt"));
    }

    void refusedTransferFailsAfterThreeAttempts_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void refusedTransferFailsAfterThreeAttempts() {
        QFETCH(bool, pull);
        Phone phone({"--fail-transfers"});
        READY(phone);
        QTemporaryDir computer;
        QTemporaryDir bin;
        // The items on the sending side; the other side's folder holds one file of its own.
        const QString from = pull ? phone.storage("DCIM") : computer.path();
        const QString to = pull ? computer.path() : phone.storage("DCIM");
        QVERIFY(writeFile(from + "/first.bin", randomBytes(300'000, 3)));
        QVERIFY(writeFile(from + "/second.bin", randomBytes(1000, 4)));
        QVERIFY(writeFile(to + "/own.txt", "own"));
        const QString adb = test::writeCountingAdb(bin.path(), kAdb);
        QVERIFY(!adb.isEmpty());
        App app(adb, computer.path());
        APP_READY(app);
        const FileEntries entries =
            pull ? FileEntries{app.deviceEntry("first.bin"), app.deviceEntry("second.bin")}
                 : FileEntries{app.computerEntry("first.bin"), app.computerEntry("second.bin")};
        QCOMPARE(entries[0].size, qint64(300'000));
        QFile(bin.filePath("log")).remove();

        // Every state the batch went through: whether it ended without a failure, and the
        // items that had started.
        QList<QPair<bool, QStringList>> states;
        QObject::connect(app->transfers(), &TransferController::stateChanged, [&] {
            const Job *job = app->transfers()->job();
            if (!job) return;
            QStringList started;
            for (const Job *item : job->children())
                if (!item->isQueued()) started.append(item->title());
            states.append({job->hasEnded() && !job->isFailed(), started});
        });
        if (pull)
            await(app->transfers()->pullToComputer(entries, true));
        else
            await(app->transfers()->pushToDevice(entries, true));

        // The reason adb printed, not only its exit code.
        const QString error =
            pull ? QString(
                       "AdbException: failed to copy '/sdcard/DCIM/first.bin' to '%1': remote "
                       "open failed: Permission denied")
                       .arg(computer.filePath("first.bin"))
                 : QString(
                       "AdbException: failed to copy '%1' to '/sdcard/DCIM/first.bin': remote "
                       "couldn't create file: Permission denied")
                       .arg(computer.filePath("first.bin"));
        const TransferState &state = *app->transfers()->state();
        const Job *job = app->transfers()->job();
        QVERIFY(job->hasEnded());
        QCOMPARE(job->error(), error);
        QCOMPARE(job->children().size(), 2);
        QVERIFY(job->children()[0]->isFailed());
        QCOMPARE(job->children()[0]->title(), "first.bin");
        QVERIFY(job->children()[1]->isQueued());  // the second item never started
        QCOMPARE(state.verified, std::nullopt);
        QVERIFY(app->transfers()->isFailed());
        QVERIFY(!app->transfers()->isWarning());
        QCOMPARE(app->transfers()->text(), "Failed: " + error);
        for (const auto &[endedWell, started] : std::as_const(states)) {
            QVERIFY(!endedWell);
            QVERIFY(started.isEmpty() || started == QStringList{"first.bin"});
        }

        // The runs with the travelling names of copies made alike.
        QStringList runs =
            QString::fromUtf8(readFile(bin.filePath("log"))).split('\n', Qt::SkipEmptyParts);
        for (QString &run : runs)
            run.replace(QRegularExpression("\\.velomere-part-[0-9a-f]{8}"), ".velomere-part-*");
        const QString sizes = QString("-s %1 shell find -H %2 -type f -exec stat -c '%s %n' {} +")
                                  .arg(phone.serial(), AdbRunner::q("/sdcard/DCIM/first.bin"));
        const QString copy = pull ? QString("-s %1 pull -a /sdcard/DCIM/first.bin %2")
                                        .arg(phone.serial(), computer.filePath(".velomere-part-*"))
                                  : QString("-s %1 push %2 /sdcard/DCIM/.velomere-part-*")
                                        .arg(phone.serial(), computer.filePath("first.bin"));
        // The destination is read once for clashing names (on the computer without adb); each
        // failed push removes its travelling copy and nothing else (whatever stands at the
        // destination was not made by it); then no size check, no trash.
        const QString dropPart =
            QString("-s %1 shell rm -rf %2")
                .arg(phone.serial(), AdbRunner::q("/sdcard/DCIM/.velomere-part-*"));
        // A push first asks for the phone folder's room and file system, both at once (a pull
        // asks the computer).
        const QString room =
            QString("-s %1 shell df -k %2").arg(phone.serial(), AdbRunner::q("/sdcard/DCIM/"));
        const QString fileSystem = QString("-s %1 shell stat -f -c %T %2")
                                       .arg(phone.serial(), AdbRunner::q("/sdcard/DCIM/"));
        const QStringList expected =
            pull ? QStringList{copy, copy, copy}
                 : QStringList{runs.value(0), room,     fileSystem, copy,    dropPart,
                               copy,          dropPart, copy,       dropPart};
        if (pull) {
            // A pull asks the phone for the file's size once the file shows on the computer,
            // beside the copy: a refused attempt may end before that. Nothing else runs.
            const qsizetype asked = runs.count(sizes);
            QVERIFY2(asked <= 3, qPrintable(runs.join('\n')));
            runs.removeAll(sizes);
            QCOMPARE(runs, expected);
        } else {
            // Each push starts the line that would place its copy beside it; a refused copy
            // ends that line unheard, maybe before it ran.
            const QString place =
                AdbTransfers::noReplaceMoveArguments(
                    phone.serial(), "/sdcard/DCIM/.velomere-part-*", "/sdcard/DCIM/first.bin", true)
                    .join(' ');
            QVERIFY2(runs.count(place) <= 3, qPrintable(runs.join('\n')));
            runs.removeAll(place);
            // Each attempt first offers the copy to the phone's tar, which this phone lacks: it
            // says so before anything is made, and the attempt goes adb's own way.
            const QString streamed = QString("-s %1 shell [ -d ").arg(phone.serial());
            QCOMPARE(std::count_if(runs.begin(), runs.end(),
                                   [&](const QString &run) {
                                       return run.startsWith(streamed) && run.contains(" tar -C ");
                                   }),
                     3);
            runs.removeIf([&](const QString &run) { return run.startsWith(streamed); });
            // The room and the file system are asked at once: adb may log either first.
            if (runs.size() > 2 && runs[1] == fileSystem && runs[2] == room)
                runs.swapItemsAt(1, 2);
            QCOMPARE(runs, expected);
            QVERIFY2(runs[0].contains(" shell ls "), qPrintable(runs[0]));
        }

        // Both sides as they were: no copy left behind, every source in place, no record.
        QCOMPARE(QDir(from).entryList(QDir::Files), (QStringList{"first.bin", "second.bin"}));
        QCOMPARE(QDir(to).entryList(QDir::Files | QDir::Hidden), QStringList{"own.txt"});
        QVERIFY(!QFileInfo::exists(phone.storage(".VelomereTrash")));
        QVERIFY(app.world.trash->all().isEmpty());
    }
};

VELOMERE_TEST_MAIN(TestE2eAdb)
#include "test_e2e_adb.moc"
