// Ctrl+C in velomere-cli's terminal, as a user presses it: SIGINT on POSIX, a console Ctrl+C
// event on Windows. Either way the command's work stops cleanly before the program ends.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "data/adb/adb_service.h"
#include "data/adb/push_parts.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"

using namespace velomere;

class TestCliInterrupt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Ctrl+C during `velomere-cli dupes` of a folder that takes a while: the command stops on
    // its own, says "Cancelled" and exits 130.
    void interruptingTheCliStopsTheScan() {
        QTemporaryDir dir;
        test::writeLargeSet(dir.path(), 64);
        QProcess cli;
        test::startInterruptible(cli, QStringLiteral(VELOMERE_CLI), {"dupes", dir.path()});
        QVERIFY(cli.waitForStarted());
        // Its first progress line says the scan is under way.
        QByteArray err;
        for (int i = 0; i < 600 && !err.contains('\n') && cli.state() == QProcess::Running; ++i) {
            cli.waitForReadyRead(100);
            err += cli.readAllStandardError();
        }
        QVERIFY2(err.startsWith("looked at "), err.constData());
        QElapsedTimer sinceInterrupt;
        sinceInterrupt.start();
        QCOMPARE(test::interrupt(cli), QString());
        QVERIFY(cli.waitForFinished(60000));
        qInfo("velomere-cli ended %lld ms after Ctrl+C", sinceInterrupt.elapsed());
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
        const QByteArray said = cli.readAllStandardError();
        QVERIFY2(said.endsWith("Cancelled\n"), said.right(40).toPercentEncoding(" ").constData());
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
    }

    // Ctrl+C during `velomere-cli push` of 64 MiB to a slow phone, through the real adb
    // client: the copy stops, its travelling copy is taken off the phone (but for the part
    // kept to go on from) and no adb client of it is left, all before the program ends with
    // 130.
    void interruptingAPushLeavesNothingOnThePhone() {
        const QString adb = QStringLiteral("/usr/bin/adb");
        if (test::SimulatedPhone::program().isEmpty()) QSKIP("no simulated phone on this system");
        if (!QFileInfo(adb).isExecutable()) QSKIP("the adb client is not installed");
        test::SimulatedPhone phone({"--data-delay-ms", "20"});
        QVERIFY2(phone.start() && phone.connect(), qPrintable(phone.error()));
        QTemporaryDir computer;
        constexpr qint64 kSize = 64 * 1024 * 1024;
        QVERIFY(test::writeFile(computer.filePath("big.bin"), test::randomBytes(kSize, 5)));
        const QString dcim = phone.storage() + "/DCIM";
        QVERIFY(QDir().mkpath(dcim));

        QProcess cli;
        cli.setProcessEnvironment(phone.adbEnvironment());
        test::startInterruptible(cli, QStringLiteral(VELOMERE_CLI),
                                 {"--adb", adb, "push", phone.serial(),
                                  computer.filePath("big.bin"), "/sdcard/DCIM/big.bin"});
        QVERIFY(cli.waitForStarted());
        // Mid-copy: a part of the file stands on the phone under its travelling name (and
        // under the name it is kept by, a second name of the same file).
        const auto travelling = [&dcim] {
            const QStringList parts = test::partsIn(dcim);
            return parts.isEmpty() ? qint64(-1) : QFileInfo(dcim + "/" + parts[0]).size();
        };
        QVERIFY(test::waitUntil(
            [&] { return travelling() > 1024 * 1024 || cli.state() == QProcess::NotRunning; },
            60000));
        QVERIFY2(cli.state() == QProcess::Running, cli.readAllStandardError().constData());
        QVERIFY(travelling() < kSize);

        QElapsedTimer sinceInterrupt;
        sinceInterrupt.start();
        QCOMPARE(test::interrupt(cli), QString());
        QVERIFY(test::waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 60000));
        qInfo("velomere-cli ended %lld ms after Ctrl+C", sinceInterrupt.elapsed());
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
        const QByteArray said = cli.readAllStandardError();
        QVERIFY2(said.endsWith("Cancelled\n"), said.right(80).toPercentEncoding(" ").constData());
        QCOMPARE(test::liveAdbFor(phone.serial()), QStringList());
        // Only the part kept for the same command run again to go on from stays, hidden.
        const QString kept = QFileInfo(AdbTransfers::pushPartOf(computer.filePath("big.bin"),
                                                                "/sdcard/DCIM/big.bin"))
                                 .fileName();
        QCOMPARE(QDir(dcim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{kept});
        QCOMPARE(pushParts::leftOn(phone.serial(), "VELOMERESIM0001"), QStringList());
    }
};

VELOMERE_TEST_MAIN(TestCliInterrupt)
#include "test_cli_interrupt.moc"
