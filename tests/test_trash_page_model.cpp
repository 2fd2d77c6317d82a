// The trash page's logic on a real trash controller over a real trash record in the isolated
// home: its rows, the confirmation texts, and restore, delete forever and empty by item id.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "features/trash/trash_page_model.h"
#include "support/computer_trash.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

// Computer files trashed through a real controller, and phone records as if a phone had been
// selected when they were trashed.
struct Trash : test::ComputerTrash {
    // Writes a computer file and trashes it; answers its original path.
    QString trashFile(const QString &name, const QByteArray &content = "content") {
        const QString path = files.filePath(name);
        test::writeFile(path, content);
        FileEntry entry{path, name, false, FileLocation::Computer, content.size(), std::nullopt};
        if (!test::await(controller->trash(entry))) qFatal("could not trash %s", qPrintable(path));
        return path;
    }
    void recordPhoneItem(const QString &path) {
        store->add(FileLocation::Device, QFileInfo(path).fileName(), path,
                   "/sdcard/.VelomereTrash/1_0__" + QFileInfo(path).fileName(), false, 3,
                   QDateTime::currentDateTime().addSecs(-60), "serial-1");
    }
    qint64 idOf(const QString &name) const {
        for (const TrashItem &item : controller->state())
            if (item.name == name) return item.id;
        return -1;
    }

    QTemporaryDir files;
};

QStringList names(const TrashPageModel &page) {
    QStringList out;
    for (const QVariant &row : page.items()) out.append(row.toMap()["name"].toString());
    return out;
}

}  // namespace

class TestTrashPageModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void confirmationTexts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("emptyText");
        QTest::addColumn<QString>("deleteText");
        QTest::newRow("five") << 5 << "report.pdf"
                              << "Permanently delete all 5 item(s)?"
                              << "Permanently delete \"report.pdf\"? This cannot be undone.";
        QTest::newRow("one, quoted name")
            << 1 << "say \"hi\".txt"
            << "Permanently delete all 1 item(s)?"
            << "Permanently delete \"say \"hi\".txt\"? This cannot be undone.";
    }
    void confirmationTexts() {
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(QString, emptyText);
        QFETCH(QString, deleteText);
        QCOMPARE(TrashPageModel::emptyMessage(count), emptyText);
        QCOMPARE(TrashPageModel::deleteMessage(name), deleteText);
    }

    void rowsShowBothSidesAndTheEmptyTextCountsThem() {
        Trash trash;
        trash.recordPhoneItem("/sdcard/DCIM/a.jpg");
        const QString path = trash.trashFile("notes.txt");
        TrashPageModel page(trash.controller.get());
        QCOMPARE(page.count(), 2);
        QCOMPARE(page.emptyConfirmation(), "Permanently delete all 2 item(s)?");
        const QVariantMap newest = page.items().at(0).toMap();
        QCOMPARE(newest["name"].toString(), "notes.txt");
        QCOMPARE(newest["isDir"].toBool(), false);
        QCOMPARE(newest["subtitle"].toString(), "Computer \u00b7 " + path);
        QCOMPARE(page.items().at(1).toMap()["subtitle"].toString(),
                 "Phone \u00b7 /sdcard/DCIM/a.jpg");
    }

    void restorePutsTheFileBack() {
        Trash trash;
        const QString path = trash.trashFile("a.txt", "alpha");
        trash.trashFile("b.txt");
        TrashPageModel page(trash.controller.get());
        QSignalSpy changed(&page, &TrashPageModel::itemsChanged);
        test::await(page.runRestore(trash.idOf("a.txt")));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(names(page), QStringList{"b.txt"});
        QFile restored(path);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), "alpha");
    }

    void deleteForeverRemovesTheTrashedFile() {
        Trash trash;
        const QString path = trash.trashFile("a.txt");
        TrashPageModel page(trash.controller.get());
        const QString trashed = trash.controller->state().first().trashedPath;
        QVERIFY(QFileInfo::exists(trashed));
        test::await(page.runDeleteForever(trash.idOf("a.txt")));
        QCOMPARE(page.count(), 0);
        QVERIFY(!QFileInfo::exists(trashed));
        QVERIFY(!QFileInfo::exists(path));
    }

    void aFailedRestoreIsDroppedAndTheItemStays() {
        Trash trash;
        const QString path = trash.trashFile("a.txt", "trashed");
        // Something new stands at the old place: the move refuses to replace it.
        test::writeFile(path, "new");
        TrashPageModel page(trash.controller.get());
        test::await(page.runRestore(trash.idOf("a.txt")));  // does not raise
        QCOMPARE(names(page), QStringList{"a.txt"});
    }

    void phoneItemsStayWithoutAPhone() {
        Trash trash;
        trash.recordPhoneItem("/sdcard/a.jpg");
        trash.trashFile("b.txt");
        TrashPageModel page(trash.controller.get());
        const qint64 phoneId = trash.idOf("a.jpg");
        test::await(page.runRestore(phoneId));
        test::await(page.runDeleteForever(phoneId));
        QCOMPARE(page.count(), 2);
        // Emptying takes the computer item and leaves the phone item listed.
        test::await(page.runEmptyTrash());
        QCOMPARE(names(page), QStringList{"a.jpg"});
    }

    void anIdNoLongerListedDoesNothing() {
        Trash trash;
        trash.trashFile("a.txt");
        TrashPageModel page(trash.controller.get());
        const qint64 id = trash.idOf("a.txt");
        test::await(page.runDeleteForever(id));
        test::await(page.runRestore(id));
        test::await(page.runDeleteForever(id + 100));
        QCOMPARE(page.count(), 0);
    }
};

VELOMERE_TEST_MAIN(TestTrashPageModel)
#include "test_trash_page_model.moc"
