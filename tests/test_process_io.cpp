// How many bytes a running process has read and written, as the platform tells it: what the
// progress of a push and of a folder pull stand on.
#include <QProcess>
#include <QtTest>

#include "core/platform.h"
#include "support/test_support.h"

using namespace velomere;

class TestProcessIo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // This process reads or writes a file of known size: the count grows by at least that
    // much.
    void countsWhatTheProcessMoved_data() {
        QTest::addColumn<bool>("written");
        QTest::addColumn<qint64>("size");
        QTest::newRow("read nothing") << false << qint64(0);
        QTest::newRow("read 3 MB") << false << qint64(3'000'000);
        QTest::newRow("wrote nothing") << true << qint64(0);
        QTest::newRow("wrote 3 MB") << true << qint64(3'000'000);
    }
    void countsWhatTheProcessMoved() {
        QFETCH(bool, written);
        QFETCH(qint64, size);
        if (platform::current() == platform::Os::MacOs) QSKIP("counted on Linux and Windows");
        const auto count = written ? platform::processBytesWritten : platform::processBytesRead;
        QTemporaryDir dir;
        const QByteArray content = test::randomBytes(size, 1);
        if (!written) QVERIFY(test::writeFile(dir.filePath("f"), content));
        const qint64 self = QCoreApplication::applicationPid();
        const std::optional<qint64> before = count(self);
        QVERIFY(before.has_value());
        QFile file(dir.filePath("f"));
        if (written) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            QCOMPARE(file.write(content), size);
        } else {
            QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
            QCOMPARE(file.readAll().size(), size);
        }
        const std::optional<qint64> after = count(self);
        QVERIFY(after.has_value());
        if (size > 0 && test::runsUnderWine() && *after == 0)
            QSKIP("Wine answers GetProcessIoCounters with every counter at 0");
        QVERIFY2(*after - *before >= size, qPrintable(QString::number(*after - *before)));
    }

    // A copier (this program again, as "cat") gives back what it read: once all of it came
    // back, both its counts tell at least that many bytes; once it is gone, nothing is told.
    void countsAChildAndNothingOnceItIsGone() {
        if (platform::current() == platform::Os::MacOs) QSKIP("counted on Linux and Windows");
        QProcess child;
        child.start(test::selfProgram(), test::helperRole({"cat"}));
        QVERIFY(child.waitForStarted(-1));
        const qint64 pid = child.processId();
        const QByteArray sent = test::randomBytes(100'000, 2);
        child.write(sent);
        QByteArray back;
        while (back.size() < sent.size() && child.waitForReadyRead(-1))
            back += child.readAllStandardOutput();
        QCOMPARE(back, sent);
        for (const auto count : {platform::processBytesRead, platform::processBytesWritten}) {
            const std::optional<qint64> moved = count(pid);
            QVERIFY(moved.has_value());
            if (!(test::runsUnderWine() && *moved == 0))
                QVERIFY2(*moved >= sent.size(), qPrintable(QString::number(*moved)));
        }
        if (test::runsUnderWine())
            qInfo("under Wine the counts are known but 0: only that the call succeeds is checked");
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(-1));
        for (const auto count : {platform::processBytesRead, platform::processBytesWritten}) {
            QCOMPARE(count(pid), std::nullopt);
            QCOMPARE(count(0), std::nullopt);
            QCOMPARE(count(-5), std::nullopt);
        }
    }
};

VELOMERE_TEST_MAIN(TestProcessIo)
#include "test_process_io.moc"
