// Phone rows dragged out of the window: their files are offered at once and fetched from the
// phone (the stand-in adb's storage) only when the drop reads them, into a staging folder;
// once, whatever is read after; what cannot be fetched is left out and named.
#include <QSignalSpy>
#include <QtTest>

#include "data/adb/adb_service.h"
#include "data/remote/remote_source.h"
#include "features/browser/phone_drag_data.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::StandinAdb;

namespace {

int pullsIn(const StandinAdb &adb) {
    int pulls = 0;
    for (const QStringList &call : adb.calls()) pulls += call.value(2) == "pull";
    return pulls;
}

FileEntry phoneEntry(const QString &path, bool isDir, qint64 size) {
    FileEntry entry;
    entry.path = path;
    entry.name = path.section('/', -1);
    entry.isDir = isDir;
    entry.size = size;
    entry.location = FileLocation::Device;
    return entry;
}

}  // namespace

class TestPhoneDragData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fetchedWhenTheDropReads_data() {
        QTest::addColumn<QStringList>("dragged");
        QTest::addColumn<QStringList>("arrived");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("a file") << QStringList{"a.txt"} << QStringList{"a.txt"} << QStringList{};
        QTest::newRow("a file and a folder")
            << QStringList{"a.txt", "Trip"} << QStringList{"a.txt", "Trip"} << QStringList{};
        QTest::newRow("one gone from the phone")
            << QStringList{"gone.txt", "a.txt"} << QStringList{"a.txt"} << QStringList{"gone.txt"};
    }
    void fetchedWhenTheDropReads() {
        QFETCH(QStringList, dragged);
        QFETCH(QStringList, arrived);
        QFETCH(QStringList, failed);
        QTemporaryDir storage, staging;
        QDir(storage.path()).mkpath("DCIM/Trip");
        QVERIFY(test::writeFile(storage.filePath("DCIM/a.txt"), "phone text"));
        QVERIFY(test::writeFile(storage.filePath("DCIM/Trip/b.jpg"), QByteArray(3000, 'b')));
        StandinAdb adb;
        adb.storage(storage.path());
        auto source =
            std::make_shared<AdbSource>(std::make_shared<AdbService>(StandinAdb::program()), "S1");
        FileEntries entries;
        for (const QString &name : dragged)
            entries.append(
                phoneEntry("/sdcard/DCIM/" + name, name == "Trip", name == "a.txt" ? 10 : -1));
        const QString folder = staging.filePath("drop");
        PhoneDragData data(entries, source, folder);
        QSignalSpy failures(&data, &PhoneDragData::failed);

        // Offered as files from the start, fetched only when read.
        QVERIFY(data.hasUrls());
        QVERIFY(data.formats().contains("text/uri-list"));
        QCOMPARE(pullsIn(adb), 0);
        QVERIFY(!QFileInfo::exists(folder));

        QStringList names;
        for (const QUrl &url : data.urls()) {
            QVERIFY(url.isLocalFile());
            QCOMPARE(QFileInfo(url.toLocalFile()).path(), folder);
            names.append(url.fileName());
        }
        QCOMPARE(names, arrived);
        QFile text(folder + "/a.txt");
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), "phone text");
        if (arrived.contains("Trip")) QCOMPARE(QFileInfo(folder + "/Trip/b.jpg").size(), 3000);
        QStringList failedNames;
        for (const QList<QVariant> &signal : failures) failedNames.append(signal[0].toString());
        QCOMPARE(failedNames, failed);
        QVERIFY(!data.fetch());

        // Read again (another format, or the target asking twice): nothing is fetched anew.
        const int pulls = pullsIn(adb);
        QVERIFY(pulls >= int(dragged.size()));
        QVERIFY(data.text().contains(folder + "/a.txt"));
        QCOMPARE(pullsIn(adb), pulls);
    }
};

VELOMERE_TEST_MAIN(TestPhoneDragData)
#include "test_phone_drag_data.moc"
