// How many bytes a running process has read, as the platform tells it: what a push's progress
// stands on.
#include <QProcess>
#include <QtTest>

#include "core/platform.h"
#include "support/test_support.h"

using namespace velomere;

class TestProcessIo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // This process reads a file of known size: the count grows by at least that much, and a
    // count that has been read never shrinks.
    void countsWhatTheProcessRead_data() {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("3 MB") << qint64(3'000'000);
    }
    void countsWhatTheProcessRead() {
        QFETCH(qint64, size);
        if (platform::current() != platform::Os::Linux) QSKIP("counted on Linux and Windows");
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("f"), test::randomBytes(size, 1)));
        const qint64 self = QCoreApplication::applicationPid();
        const std::optional<qint64> before = platform::processBytesRead(self);
        QVERIFY(before.has_value());
        QFile file(dir.filePath("f"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(file.readAll().size(), size);
        const std::optional<qint64> after = platform::processBytesRead(self);
        QVERIFY(after.has_value());
        QVERIFY2(*after - *before >= size, qPrintable(QString::number(*after - *before)));
    }

    // `cat` gives back what it read: once all of it came back, its count tells at least that
    // many bytes; once it is gone, nothing is told.
    void countsAChildAndNothingOnceItIsGone() {
        if (platform::current() != platform::Os::Linux) QSKIP("counted on Linux and Windows");
        QProcess child;
        child.start("cat", QStringList());
        QVERIFY(child.waitForStarted(-1));
        const qint64 pid = child.processId();
        const QByteArray sent = test::randomBytes(100'000, 2);
        child.write(sent);
        QByteArray back;
        while (back.size() < sent.size() && child.waitForReadyRead(-1))
            back += child.readAllStandardOutput();
        QCOMPARE(back, sent);
        const std::optional<qint64> read = platform::processBytesRead(pid);
        QVERIFY(read.has_value());
        QVERIFY2(*read >= sent.size(), qPrintable(QString::number(*read)));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(platform::processBytesRead(pid), std::nullopt);
        QCOMPARE(platform::processBytesRead(0), std::nullopt);
        QCOMPARE(platform::processBytesRead(-5), std::nullopt);
    }
};

VELOMERE_TEST_MAIN(TestProcessIo)
#include "test_process_io.moc"
