// The phone pane's thumbnails in the main window offscreen, with the stand-in adb serving a
// folder that holds a picture and a text file.
#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QtTest>

#include "data/sqlite/sqlite_db.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

using namespace velomere;
using velomere::test::StandinAdb;
using velomere::test::UiHarness;

namespace {

// The images of the window whose source is a phone thumbnail, by that source.
QMap<QString, QQuickItem *> thumbnailImages(QQuickWindow *window) {
    QMap<QString, QQuickItem *> found;
    QList<QQuickItem *> pending{window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        const QUrl source = item->property("source").toUrl();
        if (source.scheme() == "image" && source.host() == "phonethumb")
            found.insert(source.toString(), item);
        pending += item->childItems();
    }
    return found;
}

}  // namespace

class TestUiThumbnails : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void phoneImagesShowTheirThumbnails() {
        QTemporaryDir storage;
        QDir(storage.path()).mkpath("DCIM");
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(storage.filePath("DCIM/beach.png")));
        QFile text(storage.filePath("DCIM/notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("notes");
        text.close();
        StandinAdb adb;
        adb.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        UiHarness ui([&](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
        });
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("DCIM"); }));
        ui.registry->devicePane()->open("/sdcard/DCIM/");
        QVERIFY(test::waitUntil([&] { return ui.visibleTexts().contains("notes.txt"); }));

        // Only the picture asks for a thumbnail, and it arrives.
        QMap<QString, QQuickItem *> images;
        QVERIFY(test::waitUntil([&] {
            images = thumbnailImages(ui.window);
            return images.size() == 1 &&
                   images.first()->property("status").toInt() == 1;  // Image.Ready
        }));
        QVERIFY(images.firstKey().endsWith(QString::fromLatin1(
            QByteArray("/sdcard/DCIM/beach.png").toBase64(QByteArray::Base64UrlEncoding |
                                                          QByteArray::OmitTrailingEquals))));
        const QSize shown(images.first()->property("implicitWidth").toInt(),
                          images.first()->property("implicitHeight").toInt());
        QCOMPARE(shown, QSize(128, 64));
        // Kept in the data folder for the next time.
        QCOMPARE(QDir(appDataDir() + "/thumbnails").entryList({"*.png"}, QDir::Files).size(), 1);
    }
};

VELOMERE_TEST_MAIN(TestUiThumbnails)
#include "test_ui_thumbnails.moc"
