// The notes of the travelling copies that pushes may leave on a phone: which of them a phone
// that connects gets rid of. Never a name that is not a part's, never the part of a push that
// still runs (here or in another process that lives), never one of another phone.
#include <QtTest>

#include <unistd.h>

#include "data/adb/push_parts.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

// The id of a process that has ended.
qint64 endedProcess() {
    QProcess process;
    process.start("true", QStringList());
    process.waitForFinished(-1);
    return process.processId() > 0 ? process.processId() : 999999999;
}

}  // namespace

class TestPushParts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { QFile::remove(pushParts::notesFile()); }

    void partPathsHaveOneForm() {
        const QString part = pushParts::pathBeside("/sdcard/DCIM/photo.jpg");
        QVERIFY2(part.startsWith("/sdcard/DCIM/.velomere-part-"), qPrintable(part));
        QVERIFY(pushParts::isPartPath(part));
        QVERIFY(pushParts::isPartPath(pushParts::pathBeside("/sdcard/Music/")));
        QVERIFY(!pushParts::isPartPath("/sdcard/DCIM/photo.jpg"));
        QVERIFY(!pushParts::isPartPath("/sdcard/DCIM/.velomere-part-0c784eda/x"));
        QVERIFY(!pushParts::isPartPath("/sdcard/DCIM/my.velomere-part-0c784eda"));
        QVERIFY(!pushParts::isPartPath("/sdcard/DCIM/.velomere-part-0C784EDA1"));
    }

    void aConnectingPhoneGetsOnlyItsEndedParts_data() {
        QTest::addColumn<QString>("owner");  // self, ended, living
        QTest::addColumn<bool>("running");   // the push still runs in this process
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("serial");  // the phone that connects
        QTest::addColumn<bool>("handedOut");
        const QString part = "/sdcard/DCIM/.velomere-part-0c784eda";
        QTest::newRow("a push of this process that is over")
            << "self" << false << part << "S1" << true;
        QTest::newRow("a push of this process that still runs")
            << "self" << true << part << "S1" << false;
        QTest::newRow("a push of a process that has ended")
            << "ended" << false << part << "S1" << true;
        QTest::newRow("a push of a process that still lives")
            << "living" << false << part << "S1" << false;
        QTest::newRow("the same phone under a new serial")
            << "ended" << false << part << "10.0.0.2:5555" << true;
        QTest::newRow("another phone") << "ended" << false << part << "S2" << false;
        QTest::newRow("a noted path that is no part's")
            << "ended" << false << "/sdcard/DCIM/photo.jpg"
            << "S1" << false;
    }
    void aConnectingPhoneGetsOnlyItsEndedParts() {
        QFETCH(QString, owner);
        QFETCH(bool, running);
        QFETCH(QString, part);
        QFETCH(QString, serial);
        QFETCH(bool, handedOut);
        pushParts::rememberHardwareId("S1", "HW1");
        pushParts::rememberHardwareId("10.0.0.2:5555", "HW1");
        pushParts::rememberHardwareId("S2", "HW2");
        if (owner == "self") {
            pushParts::started("S1", part);
            if (!running) pushParts::finished(part, false);
        } else {
            const qint64 pid = owner == "ended" ? endedProcess() : qint64(getppid());
            QVERIFY(
                test::writeFile(pushParts::notesFile(),
                                QStringLiteral("%1\tS1\tHW1\t%2\n").arg(pid).arg(part).toUtf8()));
        }
        const QString hardwareId = serial == "S2" ? "HW2" : "HW1";
        QCOMPARE(pushParts::leftOn(serial, hardwareId),
                 handedOut ? QStringList{part} : QStringList());
        if (running) pushParts::finished(part, false);
        if (!handedOut) return;
        pushParts::removed(part);
        QCOMPARE(pushParts::leftOn(serial, hardwareId), QStringList());
        QVERIFY(!QFileInfo::exists(pushParts::notesFile()));
    }

    // A part kept for a later push to go on from is never handed out for removal, by whichever
    // process noted it; it counts as kept on its own phone (also under a new serial) and on no
    // other, until its note is struck.
    void aKeptPartStaysUntilStruck_data() {
        QTest::addColumn<bool>("ended");      // noted by a process that has ended, else by this one
        QTest::addColumn<QString>("serial");  // the phone asked about; empty: any
        QTest::addColumn<bool>("kept");
        QTest::newRow("its phone") << false << "S1" << true;
        QTest::newRow("its phone, noted by an ended process") << true << "S1" << true;
        QTest::newRow("its phone under a new serial") << false << "10.0.0.2:5555" << true;
        QTest::newRow("any phone") << false << "" << true;
        QTest::newRow("another phone") << false << "S2" << false;
    }
    void aKeptPartStaysUntilStruck() {
        QFETCH(bool, ended);
        QFETCH(QString, serial);
        QFETCH(bool, kept);
        pushParts::rememberHardwareId("S1", "HW1");
        pushParts::rememberHardwareId("10.0.0.2:5555", "HW1");
        pushParts::rememberHardwareId("S2", "HW2");
        const QString part =
            pushParts::resumablePathBeside("/sdcard/DCIM/big.bin", "/home/u/big.bin");
        QVERIFY(pushParts::isPartPath(part));
        if (ended) {
            QVERIFY(test::writeFile(
                pushParts::notesFile(),
                QStringLiteral("%1\tS1\tHW1\t%2\tkept\n").arg(endedProcess()).arg(part).toUtf8()));
        } else {
            pushParts::keep("S1", part);
            pushParts::keep("S1", part);
        }
        QCOMPARE(pushParts::isKept(serial, part), kept);
        const QString hardwareId = serial == "S2" ? "HW2" : "HW1";
        QCOMPARE(pushParts::leftOn(serial, hardwareId), QStringList());
        // Its travelling copy, noted beside it, is handed out once its push is over.
        const QString travelling = pushParts::pathBeside("/sdcard/DCIM/big.bin");
        pushParts::started("S1", travelling);
        pushParts::finished(travelling, false);
        QCOMPARE(pushParts::leftOn("S1", "HW1"), QStringList{travelling});
        pushParts::removed(travelling);
        QVERIFY(pushParts::isKept("S1", part));
        pushParts::removed(part);
        QVERIFY(!pushParts::isKept(serial, part));
        QVERIFY(!QFileInfo::exists(pushParts::notesFile()));
    }

    // A push that is over and whose part is gone leaves no note.
    void aPartThatIsGoneIsStruck() {
        const QString part = pushParts::pathBeside("/sdcard/a.bin");
        pushParts::started("S1", part);
        QVERIFY(QFileInfo::exists(pushParts::notesFile()));
        pushParts::finished(part, true);
        QVERIFY(!QFileInfo::exists(pushParts::notesFile()));
        QCOMPARE(pushParts::leftOn("S1", QString()), QStringList());
    }
};

VELOMERE_TEST_MAIN(TestPushParts)
#include "test_push_parts.moc"
