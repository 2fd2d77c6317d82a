// Ctrl+C in velomere-cli's terminal, as a user presses it: SIGINT on POSIX, a console Ctrl+C
// event on Windows. Either way the command's work stops cleanly before the program ends.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
};

VELOMERE_TEST_MAIN(TestCliInterrupt)
#include "test_cli_interrupt.moc"
