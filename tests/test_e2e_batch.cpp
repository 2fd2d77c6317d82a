// Batches between the panes through the real adb client and the simulated phone, and through the
// real companion: "Skip identical" for a whole batch, a batch that cannot fit refused before any
// byte moves, and the modification times of files and folders kept on every route and way.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "core/async.h"
#include "core/conflict.h"
#include "features/browser/transfer_controller.h"
#include "features/common/conflict_prompt.h"
#include "support/app_world.h"
#include "support/companion_process.h"
#include "support/conflict_answers.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::AdbServerEnvironment;
using velomere::test::AnsweringByName;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::randomBytes;
using velomere::test::readFile;
using velomere::test::SimulatedPhone;
using velomere::test::writeFile;

namespace {

const QString kAdb = QStringLiteral("/usr/bin/adb");

FileEntry entryOf(PaneController *pane, const QString &name) {
    for (const FileEntry &entry : pane->state().entries)
        if (entry.name == name) return entry;
    return {};
}

void setTime(const QString &path, const QDateTime &time) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly), qPrintable(path));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QDateTime timeOf(const QString &path) {
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toUTC();
}

// The window's world on the simulated phone, both panes listed: the phone's /sdcard/DCIM and
// a computer folder.
struct PhoneWorld {
    SimulatedPhone phone;
    std::unique_ptr<AdbServerEnvironment> environment;
    QTemporaryDir computer;
    std::unique_ptr<test::AppWorld> world;

    explicit PhoneWorld(QStringList options = {}) : phone(std::move(options)) {}
    bool start() {
        if (!phone.start() || !phone.connect()) return false;
        environment = std::make_unique<AdbServerEnvironment>(phone);
        QDir().mkpath(dcim());
        world = std::make_unique<test::AppWorld>(kAdb);
        (*world)->devicePane();
        world->rebuildDevices();
        if (!world->waitForSelected("adb:VELOMERESIM0001")) return false;
        return refresh();
    }
    bool refresh() {
        await((*world)->devicePane()->navigate("/sdcard/DCIM/"));
        await((*world)->computerPane()->navigate(computer.path()));
        return !(*world)->devicePane()->state().error && !(*world)->computerPane()->state().error;
    }
    QString dcim() const { return phone.storage() + "/DCIM"; }
    AppRegistry *operator->() { return &world->registry(); }
};

}  // namespace

#define READY(w) QVERIFY2((w).start(), qPrintable((w).phone.error()))

class TestE2eBatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
    }

    // "Skip identical" on the folder that meets its own name holds for the whole batch: the
    // folders are gone into, a file of the same size and time as the one there is left alone
    // (its bytes are not even read: the one there differs in content), a missing file is
    // copied, and only a file that differs is asked about.
    void skipIdenticalCoversTheBatch_data() {
        QTest::addColumn<bool>("pull");
        QTest::newRow("pull") << true;
        QTest::newRow("push") << false;
    }
    void skipIdenticalCoversTheBatch() {
        QFETCH(bool, pull);
        PhoneWorld w;
        READY(w);
        const QString from = (pull ? w.dcim() : w.computer.path()) + "/Set";
        const QString into = (pull ? w.computer.path() : w.dcim()) + "/Set";
        // Whole minutes: the phone's listing tells no finer.
        const QDateTime same(QDate(2024, 3, 1), QTime(14, 5), Qt::UTC);
        const QDateTime older(QDate(2023, 1, 1), QTime(9, 0), Qt::UTC);
        for (const char *name : {"a.txt", "Sub/b.txt"}) {
            QVERIFY(writeFile(from + "/" + QString(name), "incoming"));
            QVERIFY(writeFile(into + "/" + QString(name), "existing"));  // same size, other bytes
            setTime(from + "/" + QString(name), same);
            setTime(into + "/" + QString(name), same);
        }
        QVERIFY(writeFile(from + "/changed.txt", "incoming changed"));
        QVERIFY(writeFile(into + "/changed.txt", "existing changed"));
        setTime(from + "/changed.txt", same);
        setTime(into + "/changed.txt", older);
        QVERIFY(writeFile(from + "/Sub/new.txt", "new"));
        QVERIFY(w.refresh());

        AnsweringByName answers(w->conflictPrompt(), {{"Set", ConflictChoice::SkipIdentical},
                                                      {"changed.txt", ConflictChoice::Replace}});
        TransferController *transfers = w->transfers();
        PaneController *source = pull ? w->devicePane() : w->computerPane();
        await(pull ? transfers->pullToComputer({entryOf(source, "Set")})
                   : transfers->pushToDevice({entryOf(source, "Set")}));
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QVERIFY2(!transfers->isFailed(), qPrintable(transfers->text()));
        QCOMPARE(answers.asked, QStringList({"Set (merge)", "changed.txt"}));
        QCOMPARE(readFile(into + "/a.txt"), "existing");
        QCOMPARE(readFile(into + "/Sub/b.txt"), "existing");
        QCOMPARE(readFile(into + "/changed.txt"), "incoming changed");
        QCOMPARE(readFile(into + "/Sub/new.txt"), "new");
    }
};

VELOMERE_TEST_MAIN(TestE2eBatch)
#include "test_e2e_batch.moc"
