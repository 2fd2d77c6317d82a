// Copies that break halfway, through the real parts: the simulated phone or the adb server
// killed mid-file, a phone whose storage fills up, a computer whose disk fills up, a companion
// whose connection drops mid-download or mid-upload or that answers garbage. Whatever broke, the
// batch ends failed with a reason a person can read, nothing partial stays at the destination,
// the source is whole, and no state of the batch ever said it was done.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

#include <functional>
#include <optional>

#include "core/async.h"
#include "data/adb/adb_service.h"
#include "data/adb/push_parts.h"
#include "data/wireless/wireless_client.h"
#include "features/browser/transfer_controller.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"
#include "support/transfer_reports.h"

using namespace velomere;
using velomere::test::AdbServerEnvironment;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::SimulatedPhone;

using velomere::test::randomBytes;
using velomere::test::readFile;
using velomere::test::writeFile;

namespace {

const QString kAdb = QStringLiteral("/usr/bin/adb");

QStringList namesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The bytes of the files in `folder`, whatever their names.
qint64 bytesBelow(const QString &folder) {
    qint64 bytes = 0;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += file.size();
    return bytes;
}

FileEntry entryOf(PaneController *pane, const QString &name) {
    for (const FileEntry &entry : pane->state().entries)
        if (entry.name == name) return entry;
    return {};
}

// Every state a batch went through, as the bar would have shown it.
struct Seen {
    QList<bool> endedWell;  // the batch had ended without a failure
    QStringList texts;
    QMetaObject::Connection connection;
    explicit Seen(TransferController *transfers) {
        connection = QObject::connect(transfers, &TransferController::stateChanged, [=, this] {
            if (!transfers->state()) return;
            endedWell.append(transfers->isDone() && !transfers->isFailed());
            texts.append(transfers->text());
        });
    }
    ~Seen() { QObject::disconnect(connection); }
    QStringList distinctTexts() const {
        QStringList distinct;
        for (const QString &text : texts)
            if (!text.startsWith("Copying") && !text.startsWith("Moving") &&
                !distinct.contains(text))
                distinct.append(text);
        return distinct;
    }
    // A state that ended without a failure, or a text that reads as success.
    QString doneSeen() const {
        for (qsizetype i = 0; i < endedWell.size(); ++i)
            if (endedWell[i] || texts[i].startsWith("Done") || texts[i].startsWith("Copied") ||
                texts[i].startsWith("Moved"))
                return texts[i];
        return {};
    }
};

// Stands between the app and the companion on loopback and passes the bytes both ways, except
// on a connection whose request starts with `request` (for example "GET /download"): that one
// is broken on purpose, every time it is asked.
class FaultyRelay : public QObject {
public:
    enum class Fault {
        DropAnswer,   // the answer stops after kCut bytes and the connection closes
        DropRequest,  // the request stops after kCut bytes and the connection closes
        Garbage,      // bytes that are no HTTP answer, then the connection closes
    };

    FaultyRelay(quint16 target, QByteArray request, Fault fault)
        : m_target(target), m_request(std::move(request)), m_fault(fault) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) relay(client);
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    int faults() const { return m_faults; }
    // Only this many requests are broken, later ones pass (-1: every one).
    void setFaultsLeft(int left) { m_faultsLeft = left; }
    // Every byte the client sent, all connections in turn.
    const QByteArray &requests() const { return m_requests; }

    static constexpr qint64 kCut = 256 * 1024;

private:
    // The head and as many bytes of body as its Content-Length names have arrived.
    static bool wholeRequest(const QByteArray &request) {
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) return false;
        qint64 length = 0;
        for (const QByteArray &line : request.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        return request.size() - (end + 4) >= length;
    }

    void relay(QTcpSocket *client) {
        auto *upstream = new QTcpSocket(client);
        auto pending = std::make_shared<QByteArray>();
        auto tripped = std::make_shared<bool>(false);
        auto passed = std::make_shared<qint64>(0);  // bytes of the broken direction let through
        const auto close = [client, upstream] {
            upstream->abort();
            client->disconnectFromHost();  // sends what was written first
        };
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, client,
                [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::connected, client, [upstream, pending] {
            upstream->write(*pending);
            pending->clear();
        });
        // For a garbage answer: the request taken so far, so that the answer comes only once
        // the whole request (an upload's body too) has arrived, as a server's would.
        auto request = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [=, this] {
            if (!client->isOpen()) return;
            QByteArray data = client->readAll();
            m_requests += data;
            if (!*tripped && data.startsWith(m_request) && m_faultsLeft != 0) {
                *tripped = true;
                ++m_faults;
                if (m_faultsLeft > 0) --m_faultsLeft;
            }
            if (*tripped && m_fault == Fault::Garbage) {
                request->append(data);
                if (wholeRequest(*request)) {
                    client->write("this is no answer at all\r\n\r\n");
                    close();
                }
                return;
            }
            if (*tripped && m_fault == Fault::DropRequest) {
                data.truncate(qMax<qint64>(0, kCut - *passed));
                *passed += data.size();
            }
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(data);
            else
                pending->append(data);
            if (*tripped && m_fault == Fault::DropRequest && *passed >= kCut) {
                upstream->flush();
                close();
            }
        });
        connect(upstream, &QTcpSocket::readyRead, client, [=, this] {
            if (!upstream->isOpen() || !client->isOpen()) return;
            QByteArray data = upstream->readAll();
            if (*tripped && m_fault == Fault::DropAnswer) {
                data.truncate(qMax<qint64>(0, kCut - *passed));
                *passed += data.size();
                client->write(data);
                if (*passed >= kCut) close();
                return;
            }
            client->write(data);
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target;
    QByteArray m_request;
    Fault m_fault;
    int m_faults = 0;
    int m_faultsLeft = -1;
    QByteArray m_requests;
};

// The window's world on the companion behind `relay`, the phone pane on its DCIM and the
// computer pane on `computer`; false when the companion was not selected.
bool openThroughRelay(test::AppWorld &world, const FaultyRelay &relay,
                      const CompanionProcess &companion, const QString &computer) {
    world->devicePane();
    await(world->wirelessConnection()->connect(relay.address(), companion.pin()));
    world.rebuildDevices();
    if (!world.waitForSelected("wifi:" + relay.address())) return false;
    await(world->devicePane()->navigate("/storage/emulated/0/DCIM/"));
    await(world->computerPane()->navigate(computer));
    return true;
}

enum class AdbFault { KillPhone, KillServer, PhoneFull };

// The adb child of this test process whose command line holds `word`, or 0.
qint64 adbChildWith(const QByteArray &word) {
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray stat = readFile("/proc/" + pid + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || !stat.contains("(adb)")) continue;
        if (stat.mid(close + 2).split(' ').value(1) != self.toUtf8()) continue;
        if (readFile("/proc/" + pid + "/cmdline").split('\0').contains(word))
            return pid.toLongLong();
    }
    return 0;
}

// Follows a copy and, once bytes have moved, calls `kill` until it says it struck.
QCoro::Task<test::Transfer> collectKilling(QCoro::AsyncGenerator<TransferProgress> sequence,
                                           std::function<bool()> kill) {
    test::Transfer transfer;
    bool killed = false;
    try {
        for (auto it = co_await sequence.begin(); it != sequence.end(); co_await ++it) {
            const TransferProgress report = *it;
            transfer.reports.append(report);
            if (killed || report.bytesDone <= 0 || report.done) continue;
            killed = kill();
        }
    } catch (const std::exception &e) {
        transfer.error = errorText(e);
    }
    if (!killed) transfer.error = "nothing was ever killed: " + transfer.error;
    co_return transfer;
}

// Kills the adb child of this test process that runs `word`.
bool killAdbChildWith(const QByteArray &word) {
    const qint64 pid = adbChildWith(word);
    return pid && ::kill(pid_t(pid), SIGKILL) == 0;
}

// The two ends of a copy of an 8 MiB "big.bin" between the phone's /sdcard/DCIM and a computer
// folder, with the file written at its source.
struct BigCopy {
    QString from;
    QString to;
    QByteArray content;
};

BigCopy layOutBigCopy(const SimulatedPhone &phone, const QString &computer, bool pull,
                      quint32 seed) {
    const QString dcim = phone.storage() + "/DCIM";
    BigCopy copy{pull ? dcim : computer, pull ? computer : dcim,
                 randomBytes(8 * 1024 * 1024, seed)};
    writeFile(copy.from + "/big.bin", copy.content);
    QDir().mkpath(dcim);
    return copy;
}

}  // namespace

class TestE2eFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A copy through the real adb client that breaks mid-file. The copy is slowed so that the
    // fault lands in the middle of the file.
    void adbFaultFailsTheBatch_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<AdbFault>("fault");
        QTest::addColumn<QString>("cause");
        // The last of the three attempts speaks: the first one's broken stream is followed by
        // attempts that find the phone gone (or unknown to the adb server that the next adb
        // run started in place of the killed one).
        QTest::newRow("phone killed mid-pull") << true << AdbFault::KillPhone << "device offline";
        QTest::newRow("phone killed mid-push") << false << AdbFault::KillPhone << "device offline";
        QTest::newRow("adb server killed mid-pull") << true << AdbFault::KillServer << "not found";
        QTest::newRow("adb server killed mid-push") << false << AdbFault::KillServer << "not found";
        // The phone tells its room, so the push is refused before it starts.
        QTest::newRow("phone storage full")
            << false << AdbFault::PhoneFull << "Not enough space on the phone: 8.0 MB needed";
    }
    void adbFaultFailsTheBatch() {
        QFETCH(bool, pull);
        QFETCH(AdbFault, fault);
        QFETCH(QString, cause);
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        // 8 MiB in pieces of 64 KiB, 20 ms each: a copy of a few seconds. The full phone has
        // room for half of it.
        QStringList options{"--data-delay-ms", "20"};
        if (fault == AdbFault::PhoneFull)
            options << "--storage-limit"
                    << "4194304";
        SimulatedPhone phone(options);
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        AdbServerEnvironment environment(phone);
        QTemporaryDir computer;
        const auto [from, to, content] = layOutBigCopy(phone, computer.path(), pull, 7);
        QVERIFY(QFileInfo(from + "/big.bin").size() == content.size());

        test::AppWorld world(kAdb);
        world->devicePane();
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:VELOMERESIM0001"));
        await(world->devicePane()->navigate("/sdcard/DCIM/"));
        await(world->computerPane()->navigate(computer.path()));
        const FileEntry entry = pull ? entryOf(world->devicePane(), "big.bin")
                                     : entryOf(world->computerPane(), "big.bin");
        QCOMPARE(entry.size, content.size());

        TransferController *transfers = world->transfers();
        Seen seen(transfers);
        // A move: a failed one must keep its source.
        startDetached(pull ? transfers->pullToComputer({entry}, true)
                           : transfers->pushToDevice({entry}, true));
        if (fault != AdbFault::PhoneFull) {
            // Mid-file on both ends: the app counts bytes the phone may not have yet.
            QVERIFY(test::waitUntil(
                [&] { return transfers->fraction() > 0.05 && (pull || bytesBelow(to) > 0); },
                60000));
            QVERIFY(transfers->fraction() < 1);
            if (fault == AdbFault::KillPhone) {
                phone.kill();
            } else {
                const qint64 server = phone.serverProcessId();
                QVERIFY(server > 0);
                QCOMPARE(::kill(pid_t(server), SIGKILL), 0);
            }
        }
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }, 60000));

        qInfo().noquote() << "bar texts:" << seen.distinctTexts();
        QVERIFY(transfers->isFailed());
        QVERIFY(transfers->canRetry());
        QVERIFY2(seen.doneSeen().isEmpty(), qPrintable(seen.doneSeen()));
        const QString text = transfers->text();
        QVERIFY2(text.startsWith("Failed: "), qPrintable(text));
        QVERIFY2(text.contains(cause), qPrintable(text));
        QVERIFY2(!text.contains("Unknown error") && !text.contains("exit code"), qPrintable(text));
        if (pull) {
            // A pull keeps what arrived for Retry to go on from, under its hidden part name
            // only, never under the file's own.
            const QStringList left = namesIn(to);
            QVERIFY2(left.size() <= 1, qPrintable(left.join(", ")));
            for (const QString &name : left)
                QVERIFY2(name.startsWith(".velomere-part-"), qPrintable(name));
        } else if (fault != AdbFault::KillPhone) {
            // A phone that lives on drops a broken push's file once it sees its stream end:
            // what stays is the second name it was kept by for Retry to go on from, hidden.
            QVERIFY2(test::waitUntil([&] { return namesIn(to).size() <= 1; }, 60000),
                     qPrintable(namesIn(to).join(", ")));
            for (const QString &name : namesIn(to))
                QVERIFY2(name.startsWith(".velomere-part-"), qPrintable(name));
        } else {
            // The phone died before anyone could remove what it had written: that stays, but
            // only under the name the push travelled under, never under the real name.
            for (const QString &name : namesIn(to))
                QVERIFY2(name.startsWith(".velomere-part-"), qPrintable(name));
        }
        QVERIFY(readFile(from + "/big.bin") == content);
        QVERIFY2(!test::liveDescendants().contains("adb"),
                 qPrintable(test::liveDescendants().join(' ')));
    }

    // The adb child itself killed mid-file: the copy ends with an error that says so, never with
    // a report of done, and a push leaves nothing under its name or travelling on the phone but
    // the hidden part it is kept by, from which the same push goes on.
    void killedAdbChildEndsTheCopyFailed_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void killedAdbChildEndsTheCopyFailed() {
        QFETCH(bool, pull);
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        SimulatedPhone phone({"--data-delay-ms", "20"});
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        AdbServerEnvironment environment(phone);
        QTemporaryDir computer;
        const QByteArray content = randomBytes(8 * 1024 * 1024, 9);
        QVERIFY(
            writeFile(pull ? phone.storage() + "/big.bin" : computer.filePath("big.bin"), content));
        AdbService service(kAdb);
        const QByteArray word = pull ? "pull" : "push";
        const test::Transfer transfer = await(collectKilling(
            pull ? service.transfers().pull(phone.serial(), "/sdcard/big.bin",
                                            computer.filePath("copy.bin"))
                 : service.transfers().push(phone.serial(), computer.filePath("big.bin"),
                                            "/sdcard/copy.bin"),
            [word] { return killAdbChildWith(word); }));
        QCOMPARE(transfer.error, "AdbException: adb stopped before the copy ended");
        QVERIFY(!transfer.reports.isEmpty());
        QVERIFY(std::none_of(transfer.reports.begin(), transfer.reports.end(),
                             [](const TransferProgress &r) { return r.done || r.fraction >= 1; }));
        if (!pull) {
            // Only the part kept for a later push to go on from stays, hidden.
            const QString kept = QFileInfo(AdbTransfers::pushPartOf(computer.filePath("big.bin"),
                                                                    "/sdcard/copy.bin"))
                                     .fileName();
            QVERIFY2(test::waitUntil([&] { return namesIn(phone.storage()).size() == 1; }),
                     qPrintable(namesIn(phone.storage()).join(' ')));
            QCOMPARE(namesIn(phone.storage()), QStringList{kept});
            const qint64 keptBytes = QFileInfo(phone.storage() + "/" + kept).size();
            // The same push again writes only the rest from there, and the file lands whole.
            const test::Transfer again = await(test::collect(service.transfers().push(
                phone.serial(), computer.filePath("big.bin"), "/sdcard/copy.bin")));
            QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
            QVERIFY(!again.reports.isEmpty() && again.reports.last().done);
            QVERIFY(again.reports.first().bytesDone >= keptBytes);
            QCOMPARE(namesIn(phone.storage()), QStringList{"copy.bin"});
            QCOMPARE(QCryptographicHash::hash(readFile(phone.storage() + "/copy.bin"),
                                              QCryptographicHash::Sha256),
                     QCryptographicHash::hash(content, QCryptographicHash::Sha256));
        }
    }

    // A push whose reader stops reading mid-file (the sequence destroyed at a report): the
    // copy child and the line waiting to place the copy are ended, and the travelling copy is
    // removed from the phone, all but the part it is kept by.
    void droppedPushLeavesNoPartAndNoChild() {
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        SimulatedPhone phone({"--data-delay-ms", "20"});
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        AdbServerEnvironment environment(phone);
        QTemporaryDir computer;
        QVERIFY(writeFile(computer.filePath("big.bin"), randomBytes(8 * 1024 * 1024, 11)));
        AdbService service(kAdb);
        bool sawBytes = false;
        auto readSome = [&]() -> QCoro::Task<> {
            auto pushing = service.transfers().push(phone.serial(), computer.filePath("big.bin"),
                                                    "/sdcard/copy.bin");
            QCORO_FOREACH(const TransferProgress &report, pushing) {
                if (report.bytesDone <= 0) continue;
                sawBytes = true;
                break;
            }
        };
        await(readSome());
        QVERIFY(sawBytes);
        // But for the hidden part that a later push of the file there goes on from.
        const QStringList kept{
            QFileInfo(AdbTransfers::pushPartOf(computer.filePath("big.bin"), "/sdcard/copy.bin"))
                .fileName()};
        QVERIFY2(test::waitUntil([&] { return namesIn(phone.storage()) == kept; }, 60000),
                 qPrintable(namesIn(phone.storage()).join(' ')));
        QVERIFY2(test::waitUntil([] { return !test::liveDescendants().contains("adb"); }, 60000),
                 qPrintable(test::liveDescendants().join(' ')));
        QVERIFY(test::waitUntil([&] { return pushParts::leftOn(phone.serial(), {}).isEmpty(); }));
    }

    // The phone gone mid-copy: the copy says in plain words that the connection was lost,
    // with adb's own words kept beside them, never adb's progress line alone. A push's
    // travelling copy, which nobody could remove from the dead phone, goes once the phone has
    // connected again (under a new address), and nothing else of the phone's goes with it.
    void lostPhoneSaysSoAndLeavesNoPart_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void lostPhoneSaysSoAndLeavesNoPart() {
        QFETCH(bool, pull);
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        SimulatedPhone phone({"--data-delay-ms", "20"});
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        AdbServerEnvironment environment(phone);
        QTemporaryDir computer;
        const QString dcim = phone.storage() + "/DCIM";
        const QByteArray content = randomBytes(8 * 1024 * 1024, 11);
        QVERIFY(writeFile(pull ? dcim + "/big.bin" : computer.filePath("big.bin"), content));
        QVERIFY(QDir().mkpath(dcim));
        // The app's device list has met the phone, as it has before anything is pushed.
        test::AppWorld world(kAdb);
        world.rebuildDevices();
        QVERIFY(world.waitForSelected("adb:VELOMERESIM0001"));

        AdbService service(kAdb);
        const test::Transfer transfer = await(collectKilling(
            pull ? service.transfers().pull(phone.serial(), "/sdcard/DCIM/big.bin",
                                            computer.filePath("big.bin"))
                 : service.transfers().push(phone.serial(), computer.filePath("big.bin"),
                                            "/sdcard/DCIM/big.bin"),
            [&phone] {
                phone.kill();
                return true;
            }));
        qInfo().noquote() << "the copy said:" << transfer.error;
        QVERIFY2(
            transfer.error.startsWith("AdbException: the connection to the phone was lost (adb "
                                      "said: "),
            qPrintable(transfer.error));
        QVERIFY2(!transfer.error.contains(".velomere-part-"), qPrintable(transfer.error));
        if (pull) return;

        // The travelling copy and the second name it is kept by for a later push to go on
        // from, both hidden.
        const QString kept = QFileInfo(AdbTransfers::pushPartOf(computer.filePath("big.bin"),
                                                                "/sdcard/DCIM/big.bin"))
                                 .fileName();
        QStringList left = namesIn(dcim);
        QCOMPARE(left.size(), 2);
        QVERIFY2(left.contains(kept), qPrintable(left.join(' ')));
        for (const QString &name : left)
            QVERIFY2(name.startsWith(".velomere-part-"), qPrintable(name));
        // Not this app's: a name of the same form that no push of it noted, and a file.
        QVERIFY(writeFile(dcim + "/.velomere-part-0badcafe", "theirs"));
        QVERIFY(writeFile(dcim + "/keep.txt", "mine"));
        const QString oldSerial = phone.serial();
        QVERIFY2(phone.comeBack(), qPrintable(phone.error()));
        QVERIFY(phone.serial() != oldSerial);
        world.rebuildDevices();
        // The kept part stays for that push.
        QStringList expected{".velomere-part-0badcafe", kept, "keep.txt"};
        expected.sort();
        QVERIFY2(test::waitUntil([&] { return namesIn(dcim) == expected; }, 60000),
                 qPrintable(namesIn(dcim).join(", ")));
        QVERIFY(test::waitUntil(
            [&] { return pushParts::leftOn(phone.serial(), "VELOMERESIM0001").isEmpty(); }, 60000));
    }

    // The window told to end mid-copy (a terminate signal, Ctrl+C, its terminal gone) quits as
    // its Quit does: the copy is stopped, its adb child ended, what it had half-written
    // removed, and the process ends by itself. The probe starts the copy through the window's
    // transfer controller and runs the window's event loop and quitting.
    void endSignalQuitsMidCopy_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("pull");
        // A folder's push leaves a travelling folder of whole files on the phone, which only a
        // removal takes away; a file's part the phone drops by itself once its stream breaks.
        QTest::addColumn<bool>("folder");
        QTest::newRow("SIGTERM mid-pull") << int(SIGTERM) << true << false;
        QTest::newRow("SIGINT mid-pull") << int(SIGINT) << true << false;
        QTest::newRow("SIGHUP mid-pull") << int(SIGHUP) << true << false;
        QTest::newRow("SIGTERM mid-push") << int(SIGTERM) << false << false;
        QTest::newRow("SIGINT mid-push of a folder") << int(SIGINT) << false << true;
        QTest::newRow("SIGTERM mid-push of a folder") << int(SIGTERM) << false << true;
    }
    void endSignalQuitsMidCopy() {
        QFETCH(int, signal);
        QFETCH(bool, pull);
        QFETCH(bool, folder);
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        // The folder's phone is slow to start a shell as well: a removal that began only once
        // the copy had stopped would not be over before the quitting's own bound.
        QStringList slow{"--data-delay-ms", "20"};
        if (folder) slow += {"--shell-delay-ms", "900"};
        SimulatedPhone phone(slow);
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        QTemporaryDir computer;
        const auto [from, to, content] = layOutBigCopy(phone, computer.path(), pull, 12);
        QVERIFY(QFileInfo(from + "/big.bin").size() == content.size());
        if (folder) {
            // "big.bin" becomes a folder of eight files of 1 MiB.
            QVERIFY(QFile::remove(from + "/big.bin"));
            for (int i = 0; i < 8; ++i)
                QVERIFY(writeFile(from + QStringLiteral("/big.bin/%1.bin").arg(i),
                                  content.mid(i * 1024 * 1024, 1024 * 1024)));
        }

        QProcess probe;
        probe.setProcessEnvironment(phone.adbEnvironment());
        probe.start(QStringLiteral(VELOMERE_QUIT_PROBE),
                    {kAdb, "adb:VELOMERESIM0001", pull ? "pull" : "push", computer.path()});
        QByteArray out;
        QVERIFY(test::waitUntil(
            [&] {
                out += probe.readAllStandardOutput();
                return out.contains("copying\n") || probe.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(out.contains("copying\n"), (out + probe.readAllStandardError()).constData());
        if (folder) {
            // Some of the folder's files stand whole on the phone, in the travelling folder.
            QVERIFY(test::waitUntil(
                [&] {
                    const QStringList parts = namesIn(to);
                    return parts.size() == 1 && namesIn(to + "/" + parts[0]).size() >= 4;
                },
                60000));
        }
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        QCOMPARE(::kill(pid_t(probe.processId()), signal), 0);
        QVERIFY(test::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 60000));
        qInfo() << "ended" << sinceSignal.elapsed() << "ms after the signal";
        // No adb of the copy is left to finish it unwatched, and nothing of it stands at the
        // destination: a push's travelling copy is gone from the phone before the process
        // ended, so no note of it waits for the phone's next connection either; a pull keeps
        // the part of its file, hidden, for a later copy of it to go on from.
        QCOMPARE(test::liveAdbFor(phone.serial()), QStringList());
        QStringList left = namesIn(to);
        if (pull)
            left.removeAll(
                QFileInfo(AdbTransfers::pullPartOf("/sdcard/DCIM/big.bin", to + "/big.bin"))
                    .fileName());
        else if (!folder)
            left.removeAll(
                QFileInfo(AdbTransfers::pushPartOf(from + "/big.bin", "/sdcard/DCIM/big.bin"))
                    .fileName());
        QCOMPARE(left, QStringList());
        if (!pull) QCOMPARE(pushParts::leftOn(phone.serial(), "VELOMERESIM0001"), QStringList());
        out += probe.readAllStandardOutput();
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit,
                 qPrintable("ended by the signal itself: " + probe.readAllStandardError()));
        QVERIFY2(out.endsWith("quit 0\n"), out.constData());
        if (!folder) QVERIFY(readFile(from + "/big.bin") == content);
    }

    // The computer's disk is too small for a pull: velomere-cli pulls into a folder of a
    // tmpfs, mounted in a mount namespace of its own so that nothing outside the test sees it.
    // A tmpfs of 1 MiB is seen to be too small before any byte moves; one of 4 MiB passes
    // that check, but fills up during the pull (the adb that copies writes 3 MiB beside the
    // folder first) and the copy fails in the system's words. What the folder holds is read
    // in that namespace, before the tmpfs goes with it; nothing is left in it either way.
    void computerDiskFullDuringPull_data() {
        QTest::addColumn<QString>("tmpfsSize");
        QTest::addColumn<bool>("filledMeanwhile");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("too small from the start")
            << "1m" << false << 3 << "Not enough space on the computer: 3.0 MB needed, 1.0 MB free";
        QTest::newRow("filled up during the pull")
            << "4m" << true << 1 << "No space left on device";
    }
    void computerDiskFullDuringPull() {
        QFETCH(QString, tmpfsSize);
        QFETCH(bool, filledMeanwhile);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        // Unprivileged where user namespaces are allowed; as root a mount namespace alone does.
        QStringList unshare;
        for (const QStringList &candidate :
             {QStringList{"--user", "--map-root-user", "--mount"}, QStringList{"--mount"}}) {
            if (QProcess::execute("unshare", candidate + QStringList{"true"}) == 0) {
                unshare = candidate;
                break;
            }
        }
        if (unshare.isEmpty()) QSKIP("no private mount namespace can be made here (unshare)");

        SimulatedPhone phone;
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        const QByteArray content = randomBytes(3 * 1024 * 1024, 9);
        QVERIFY(writeFile(phone.storage() + "/big.bin", content));
        QTemporaryDir computer;
        // The adb the command runs: with `filledMeanwhile`, its first run that copies (a
        // stream or adb's own pull) writes 3 MiB beside the folder before it copies.
        QTemporaryDir bin;
        QString adb = kAdb;
        if (filledMeanwhile) {
            adb = bin.filePath("adb");
            QVERIFY(writeFile(
                adb, QStringLiteral("#!/bin/sh\ncase \" $* \" in *\" exec-out \"*|*\" pull \"*)\n"
                                    "  [ -e '%1/filled' ] || { : >'%1/filled'; "
                                    "head -c 3145728 /dev/zero >'%2/filler'; };;\n"
                                    "esac\nexec %3 \"$@\"\n")
                         .arg(bin.path(), computer.path(), kAdb)
                         .toUtf8()));
            QVERIFY(QFile::setPermissions(adb, QFile::permissions(adb) | QFileDevice::ExeOwner));
        }
        const QString script =
            QStringLiteral(
                "mount -t tmpfs -o size=%1 velomere-full \"$1\" || exit 99\n"
                "mkdir \"$1/in\" || exit 98\n"
                "\"$2\" --adb \"$3\" pull \"$4\" /sdcard/big.bin \"$1/in/big.bin\"\n"
                "echo \"exit $?\"\n"
                "ls -A \"$1/in\"\n")
                .arg(tmpfsSize);
        QProcess sandbox;
        sandbox.setProcessEnvironment(phone.adbEnvironment());
        sandbox.start("unshare",
                      unshare + QStringList{"sh", "-c", script, "sh", computer.path(),
                                            QStringLiteral(VELOMERE_CLI), adb, phone.serial()});
        QVERIFY(sandbox.waitForFinished(-1));
        const QString out = QString::fromUtf8(sandbox.readAllStandardOutput());
        const QString err = QString::fromUtf8(sandbox.readAllStandardError()).trimmed();
        qInfo().noquote() << "velomere-cli said:" << err;
        QCOMPARE(sandbox.exitCode(), 0);
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith("exit "), qPrintable(out));
        QCOMPARE(lines.last(), QStringLiteral("exit %1").arg(exitCode));  // no file listed after it
        QVERIFY2(!out.contains("Done") && !err.contains("Done"), qPrintable(out + err));
        QVERIFY2(err.contains(error), qPrintable(err));
        QVERIFY(readFile(phone.storage() + "/big.bin") == content);
        QCOMPARE(namesIn(computer.path()), QStringList());  // the tmpfs was never seen here
    }

    // A companion whose connection breaks while a file goes either way, or that answers with
    // bytes that are no HTTP at all.
    void companionFaultFailsTheBatch_data() {
        QTest::addColumn<bool>("pull");
        QTest::addColumn<FaultyRelay::Fault>("fault");
        QTest::addColumn<QString>("cause");
        QTest::newRow("dropped mid-download")
            << true << FaultyRelay::Fault::DropAnswer << "Connection closed";
        QTest::newRow("dropped mid-upload")
            << false << FaultyRelay::Fault::DropRequest << "the connection ended without an answer";
        // Qt's HTTP client reads an answer that is not HTTP as a broken connection.
        QTest::newRow("garbage for a download")
            << true << FaultyRelay::Fault::Garbage << "Connection closed";
        QTest::newRow("garbage for an upload")
            << false << FaultyRelay::Fault::Garbage << "the answer is not HTTP";
    }
    void companionFaultFailsTheBatch() {
        QFETCH(bool, pull);
        QFETCH(FaultyRelay::Fault, fault);
        QFETCH(QString, cause);
        CompanionProcess companion;
        QVERIFY(companion.start());
        QTemporaryDir computer;
        const QString phoneFolder = companion.root() + "/DCIM";
        QVERIFY(QDir().mkpath(phoneFolder));
        const QString from = pull ? phoneFolder : computer.path();
        const QString to = pull ? computer.path() : phoneFolder;
        const QByteArray content = randomBytes(4 * 1024 * 1024, 8);
        QVERIFY(writeFile(from + "/big.bin", content));
        FaultyRelay relay(quint16(companion.port()),
                          pull ? QByteArray("GET /download") : QByteArray("POST /upload"), fault);

        test::StandinAdb adb;
        test::AppWorld world;
        QVERIFY(openThroughRelay(world, relay, companion, computer.path()));
        const FileEntry entry = pull ? entryOf(world->devicePane(), "big.bin")
                                     : entryOf(world->computerPane(), "big.bin");
        QCOMPARE(entry.size, content.size());

        TransferController *transfers = world->transfers();
        Seen seen(transfers);
        if (pull)
            await(transfers->pullToComputer({entry}, true));
        else
            await(transfers->pushToDevice({entry}, true));

        qInfo().noquote() << "bar texts:" << seen.distinctTexts();
        QVERIFY(relay.faults() > 0);
        QVERIFY(transfers->isFailed());
        QVERIFY(transfers->canRetry());
        QVERIFY2(seen.doneSeen().isEmpty(), qPrintable(seen.doneSeen()));
        const QString text = transfers->text();
        QVERIFY2(text.startsWith("Failed: "), qPrintable(text));
        QVERIFY2(text.contains(cause), qPrintable(text));
        QVERIFY2(!text.contains("Unknown error"), qPrintable(text));
        // The companion drops a broken upload's partial file once it sees the connection end;
        // a broken download keeps what arrived under its hidden part name, for Retry to go on
        // from.
        const QString kept =
            pull ? QFileInfo(WirelessClient::downloadPartOf(entry.path, to + "/big.bin")).fileName()
                 : QString();
        QVERIFY2(test::waitUntil(
                     [&] {
                         const QStringList left = namesIn(to);
                         return left.isEmpty() || left == QStringList{kept};
                     },
                     60000),
                 qPrintable(namesIn(to).join(", ")));
        QVERIFY(readFile(from + "/big.bin") == content);
    }

    // A download that broke off goes on from the bytes it kept: the next try asks the
    // companion only for the rest (an HTTP range), and the file that arrives is the phone's,
    // byte for byte, with its time.
    void brokenDownloadGoesOnFromItsPart() {
        CompanionProcess companion;
        QVERIFY(companion.start());
        QTemporaryDir computer;
        const QString phoneFolder = companion.root() + "/DCIM";
        QVERIFY(QDir().mkpath(phoneFolder));
        const QByteArray content = randomBytes(4 * 1024 * 1024, 13);
        QVERIFY(writeFile(phoneFolder + "/big.bin", content));
        FaultyRelay relay(quint16(companion.port()), QByteArray("GET /download"),
                          FaultyRelay::Fault::DropAnswer);
        relay.setFaultsLeft(1);

        test::StandinAdb adb;
        test::AppWorld world;
        QVERIFY(openThroughRelay(world, relay, companion, computer.path()));
        const FileEntry entry = entryOf(world->devicePane(), "big.bin");
        TransferController *transfers = world->transfers();
        await(transfers->pullToComputer({entry}));
        QVERIFY2(transfers->isSucceeded(), qPrintable(transfers->text()));
        QCOMPARE(relay.faults(), 1);
        QVERIFY(readFile(computer.filePath("big.bin")) == content);
        QCOMPARE(namesIn(computer.path()), QStringList{"big.bin"});
        // The second try asked for the rest only, from at least the bytes the first let through.
        const QRegularExpression asked("\\r\\n[Rr]ange: bytes=(\\d+)-\\r\\n");
        const QRegularExpressionMatch range = asked.match(QString::fromLatin1(relay.requests()));
        QVERIFY2(range.hasMatch(), relay.requests().constData());
        QVERIFY(range.captured(1).toLongLong() > 0);
        QVERIFY(range.captured(1).toLongLong() <= FaultyRelay::kCut);
    }
};

VELOMERE_TEST_MAIN(TestE2eFaults)
#include "test_e2e_faults.moc"
