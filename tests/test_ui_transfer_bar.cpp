// The transfer bar on the real window with a phone over the stand-in adb: a failed copy in
// plain words with the tool's whole text behind Details (in the Transfers panel too), and a
// bar that stops where the work stopped, red for a failure and neutral for a cancelled copy.
#include <QColor>
#include <QQmlEngine>
#include <QtTest>

#include "core/models/file_entry.h"
#include "features/browser/browser_view_model.h"
#include "features/browser/transfer_controller.h"
#include "features/common/job_tracker.h"
#include "features/settings/theme_controller.h"
#include "support/pane_probes.h"
#include "support/test_support.h"
#include "support/two_panes.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::TwoPanes;

namespace {

// A colour role of the window's theme.
QColor themeColor(const TwoPanes &w, const QString &role) {
    const ThemeColors colors = w.ui->registry->theme()->colors();
    const QMetaObject &meta = ThemeColors::staticMetaObject;
    return meta.property(meta.indexOfProperty(role.toUtf8().constData()))
        .readOnGadget(&colors)
        .value<QColor>();
}

// The visible item named `objectName`, or null.
QQuickItem *shown(const TwoPanes &w, const QString &objectName) {
    for (QQuickItem *item : w.ui->itemsWith("objectName", objectName))
        if (item->isVisible()) return item;
    return nullptr;
}

}  // namespace

class TestUiTransferBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A copy the phone refuses, and one cancelled half-way: what the bar says, how far it
    // stands and in which colour.
    void endedCopy_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::newRow("refused by the phone")
            << false << "Failed: The phone refused the file: permission denied"
            << "error";
        QTest::newRow("cancelled") << true << "Cancelled"
                                   << "outline";
    }
    void endedCopy() {
        QFETCH(bool, cancel);
        QFETCH(QString, status);
        QFETCH(QString, colour);
        TwoPanes w;
        QVERIFY(test::writeFile(w.home.filePath("kept.bin"), QByteArray(20000, 'k')));
        QVERIFY(test::writeFile(w.home.filePath("fresh.bin"), QByteArray(20000, 'f')));
        QVERIFY(w.ready());
        w.pane(false)->reload();
        QVERIFY(test::waitUntil([&] { return w.row(false, "fresh.bin"); }));
        // Twenty pieces 0.3 s apart: six seconds per item, ample time to cancel the second
        // one once it is under way; the failing copy stops half-way.
        w.adb.set("transferStepDelayMs", 300);
        if (!cancel)
            w.adb.set("failTransfers", true)
                .set("failTransfersOf", "fresh.bin")
                .set("failReason", "remote couldn't create file: Permission denied");
        TransferController *transfers = w.ui->registry->transfers();
        // The paths as the computer pane holds them (with backslashes on Windows).
        w.ui->registry->browser()->transferPaths(
            false, {test::hostPath(w.home, "kept.bin"), test::hostPath(w.home, "fresh.bin")},
            false);
        // The second copy is under way: its tool was started for fresh.bin and, where the
        // system counts a child's reads (Wine answers zeros until the child ends), some of its
        // bytes are counted already.
        const auto pushingFresh = [&] {
            for (const QStringList &call : w.adb.calls())
                if (call.contains("push") && !call.filter("fresh.bin").isEmpty()) return true;
            return false;
        };
        QVERIFY(test::waitUntil([&] {
            const Job *job = transfers->job();
            return job && job->children().size() == 2 && job->children()[1]->isRunning() &&
                   pushingFresh() &&
                   (test::runsUnderWine() || job->children()[1]->progress().bytesDone > 0);
        }));
        if (cancel) {
            QQuickItem *button = nullptr;
            for (QQuickItem *item : w.ui->itemsWith("text", "Cancel"))
                if (item->isVisible() && item->metaObject()->indexOfSignal("clicked()") >= 0)
                    button = item;
            QVERIFY(button);
            QMetaObject::invokeMethod(button, "clicked");
        }
        QVERIFY(test::waitUntil([&] { return !transfers->isBusy(); }));
        QQuickItem *label = shown(w, "transferStatus");
        QVERIFY(label);
        QVERIFY(test::waitUntil([&] { return label->property("text").toString() == status; }));
        QQuickItem *bar = shown(w, "transferProgress");
        QVERIFY(bar);
        // Where it stopped: the first file landed, the second did not (its tool had read all
        // of it before it failed or was stopped).
        QCOMPARE(bar->property("value").toDouble(), 0.5);
        QCOMPARE(bar->property("indicatorColor").value<QColor>(), themeColor(w, colour));
        QCOMPARE(QFileInfo(w.storage.filePath("kept.bin")).size(), 20000);
        QVERIFY(!QFileInfo::exists(w.storage.filePath("fresh.bin")));

        // Only a failure has Details, which show the tool's whole text.
        QQuickItem *details = shown(w, "transferDetails");
        QCOMPARE(details != nullptr, !cancel);
        if (cancel) return;
        QMetaObject::invokeMethod(details, "clicked");
        QQuickItem *text = nullptr;
        QVERIFY(test::waitUntil([&] { return (text = shown(w, "failureDetailText")); }));
        const QString whole = text->property("text").toString();
        QVERIFY2(whole.startsWith("AdbException: failed to copy '") &&
                     whole.endsWith("': remote couldn't create file: Permission denied"),
                 qPrintable(whole));
        // The Transfers panel lists it in the same words.
        JobTracker *jobs = w.ui->registry->jobs();
        const QModelIndex last = jobs->index(jobs->rowCount() - 1);
        QCOMPARE(jobs->data(last, JobTracker::StatusRole).toString(), status);
        QCOMPARE(jobs->data(last, JobTracker::DetailRole).toString(), whole);
    }
};

QTEST_MAIN(TestUiTransferBar)
#include "test_ui_transfer_bar.moc"
