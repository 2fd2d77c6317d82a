// Thumbnails of phone images: the preview a photo carries, found in its first bytes; the
// thumbnail cache; and the whole way through the real adb client to the simulated phone and
// through velomere-companion.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickImageResponse>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "app/phone_thumbnail_provider.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "data/adb/adb_service.h"
#include "data/remote/remote_source.h"
#include "data/thumbs/exif_thumbnail.h"
#include "data/thumbs/phone_thumbnails.h"
#include "data/wireless/wireless_client.h"
#include "features/common/job_tracker.h"
#include "features/common/thumbnail_batches.h"
#include "support/companion_process.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::AdbServerEnvironment;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::SimulatedPhone;

namespace {

QByteArray jpegOf(QSize size, QColor color, bool noisy = false) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    if (noisy) {
        QRandomGenerator random(7);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, random.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An APP1 segment with an EXIF structure whose second IFD names `preview` (placed right after
// it, `shift` bytes further than the IFD says, to make a broken one).
QByteArray exifSegment(const QByteArray &preview, bool little, int shift = 0) {
    QByteArray tiff;
    auto put16 = [&](quint32 v) {
        tiff.append(char(little ? v : v >> 8));
        tiff.append(char(little ? v >> 8 : v));
    };
    auto put32 = [&](quint32 v) {
        if (little) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        } else {
            put16(v >> 16);
            put16(v & 0xFFFF);
        }
    };
    tiff += little ? "II" : "MM";
    put16(42);
    put32(8);   // IFD0 at 8
    put16(0);   // ... with no entries
    put32(14);  // IFD1 at 14
    put16(2);   // two entries
    const quint32 at = 14 + 2 + 2 * 12 + 4;
    for (const auto &[tag, value] :
         {std::pair<quint32, quint32>{0x0201, at + shift},
          std::pair<quint32, quint32>{0x0202, quint32(preview.size())}}) {
        put16(tag);
        put16(4);  // LONG
        put32(1);
        put32(value);
    }
    put32(0);  // no further IFD
    tiff += preview;
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(body.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
}

// A JPEG photo `main` with `segment` put right after its start marker.
QByteArray photoWith(const QByteArray &segment, const QByteArray &main) {
    return main.left(2) + segment + main.mid(2);
}

// The phone reached one way or the other, serving "DCIM" below `storage()`.
struct Phone {
    virtual ~Phone() = default;
    virtual bool start() = 0;
    virtual QString storage() const = 0;
    virtual QString root() const = 0;  // the phone path of storage()
    virtual std::shared_ptr<RemoteSource> source() = 0;
    virtual void kill() = 0;
};

struct AdbPhone : Phone {
    SimulatedPhone sim;
    std::optional<AdbServerEnvironment> environment;
    bool start() override {
        if (!sim.start() || !sim.connect()) return false;
        environment.emplace(sim);
        return true;
    }
    QString storage() const override { return sim.storage(); }
    QString root() const override { return "/sdcard/"; }
    std::shared_ptr<RemoteSource> source() override {
        return std::make_shared<AdbSource>(std::make_shared<AdbService>("/usr/bin/adb"),
                                           sim.serial());
    }
    void kill() override { sim.kill(); }
};

struct CompanionPhone : Phone {
    CompanionProcess companion;
    bool start() override { return companion.start(); }
    QString storage() const override { return companion.root(); }
    QString root() const override { return "/storage/emulated/0/"; }
    std::shared_ptr<RemoteSource> source() override {
        auto client =
            std::make_shared<WirelessClient>("http://" + companion.address(), companion.pin());
        client->setStallTimeoutMs(3000);
        return std::make_shared<WifiSource>(client);
    }
    void kill() override { companion.kill(); }
};

// The companion's source, whose reads of a file's head wait until the test opens the gate: a
// fetch held in the middle, for as long as the test needs.
class GatedSource : public WifiSource {
public:
    using WifiSource::WifiSource;
    std::shared_ptr<Latch> gate = std::make_shared<Latch>();
    int asked = 0;

    QCoro::Task<QByteArray> readHead(QString path, qint64 maxBytes, std::stop_token stop) override {
        ++asked;
        const std::shared_ptr<Latch> waitFor = gate;
        co_await waitFor->wait();
        co_return co_await WifiSource::readHead(path, maxBytes, stop);
    }
};

PhoneThumbnails::Item itemOf(const FileEntry &entry) {
    return {QStringLiteral("phone"), entry.path, entry.size, entry.modified};
}

}  // namespace

class TestPhoneThumbnails : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void previewFoundInAPhotosHead_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("found");
        const QByteArray preview = jpegOf({120, 40}, Qt::red);
        const QByteArray main = jpegOf({300, 300}, Qt::green);
        QTest::newRow("little-endian") << photoWith(exifSegment(preview, true), main) << true;
        QTest::newRow("big-endian") << photoWith(exifSegment(preview, false), main) << true;
        QTest::newRow("after another segment") << photoWith(QByteArray("\xFF\xE0\x00\x04"
                                                                       "ab",
                                                                       6) +
                                                                exifSegment(preview, true),
                                                            main)
                                               << true;
        QTest::newRow("no EXIF") << main << false;
        QTest::newRow("cut inside the segment")
            << photoWith(exifSegment(preview, true), main).left(200) << false;
        QTest::newRow("preview beyond the segment")
            << photoWith(exifSegment(preview, true, 100000), main) << false;
        QTest::newRow("preview not a JPEG")
            << photoWith(exifSegment(QByteArray(64, 'x'), true), main) << false;
        QTest::newRow("a PNG") << pngOf({8, 8}) << false;
        QTest::newRow("two bytes") << QByteArray("\xFF\xD8", 2) << false;
    }
    void previewFoundInAPhotosHead() {
        QFETCH(QByteArray, head);
        QFETCH(bool, found);
        const std::optional<QByteArray> preview = exifThumbnail(head);
        QCOMPARE(preview.has_value(), found);
        if (found) QCOMPARE(QImage::fromData(*preview).size(), QSize(120, 40));
    }

    void idsGoBothWays() {
        const PhoneThumbnails::Item item{"adb:R58M 1/2", "/sdcard/a b/%2F ü/x.jpg", 5000000000,
                                         QDateTime::fromMSecsSinceEpoch(1700000000123)};
        const QString id = PhoneThumbnails::idOf(item);
        QVERIFY(!id.contains('%') && id.count('/') == 3);
        const auto back = PhoneThumbnails::itemOf(id);
        QVERIFY(back);
        QCOMPARE(back->deviceId, item.deviceId);
        QCOMPARE(back->path, item.path);
        QCOMPARE(back->size, item.size);
        QCOMPARE(back->modified, item.modified);
        const auto timeless = PhoneThumbnails::itemOf(
            PhoneThumbnails::idOf({"p", "/sdcard/y.png", -1, std::nullopt}));
        QVERIFY(timeless && !timeless->modified && timeless->size == -1);
        for (const QString &bad :
             {QString(), QString("a/b"), QString("!!/1/-/eA"), QString("cA/x/-/eA"), id + "/more"})
            QVERIFY2(!PhoneThumbnails::itemOf(bad), qPrintable(bad));
    }

    // Over each route: a photo shows its own preview (fetched with the first 64 KiB only), a
    // small PNG is made whole, a broken picture is remembered as having none, and once made
    // they come from the cache, also when the phone is gone.
    void thumbnailsOverBothRoutes_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("adb to the simulated phone") << "adb";
        QTest::newRow("velomere-companion") << "companion";
    }
    void thumbnailsOverBothRoutes() {
        QFETCH(QString, route);
        std::unique_ptr<Phone> phone;
        if (route == "adb")
            phone = std::make_unique<AdbPhone>();
        else
            phone = std::make_unique<CompanionPhone>();
        QVERIFY(phone->start());
        const QByteArray main = jpegOf({600, 600}, Qt::green, true);
        QVERIFY(main.size() > kExifHeadBytes);
        QVERIFY(test::writeFile(phone->storage() + "/DCIM/photo.jpg",
                                photoWith(exifSegment(jpegOf({120, 40}, Qt::red), true), main)));
        QVERIFY(test::writeFile(phone->storage() + "/DCIM/plain.jpg", main));
        QVERIFY(test::writeFile(phone->storage() + "/DCIM/small.png", pngOf({300, 150})));
        QVERIFY(test::writeFile(phone->storage() + "/DCIM/broken.jpg", "not a picture at all"));
        QVERIFY(test::writeFile(phone->storage() + "/DCIM/notes.txt", "text"));

        std::shared_ptr<RemoteSource> source = phone->source();
        QMap<QString, FileEntry> entries;
        for (const FileEntry &entry : await(source->list(phone->root() + "DCIM")))
            entries.insert(entry.name, entry);
        QCOMPARE(entries.size(), 5);

        QTemporaryDir cache;
        PhoneThumbnails thumbnails(cache.path());
        auto thumbnail = [&](const QString &name) {
            return await(thumbnails.thumbnail(source, itemOf(entries[name])));
        };
        const QString photo = thumbnail("photo.jpg");
        QCOMPARE(QImage(photo).size(), QSize(120, 40));  // the preview, not the photo
        // Without a preview a photo of a size that can be fetched is made whole.
        QCOMPARE(QImage(thumbnail("plain.jpg")).size(), QSize(128, 128));
        QCOMPARE(QImage(thumbnail("small.png")).size(), QSize(128, 64));
        QCOMPARE(thumbnail("broken.jpg"), QString());
        QCOMPARE(thumbnail("notes.txt"), QString());
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files).size(), 4);

        phone->kill();
        QCOMPARE(thumbnail("photo.jpg"), photo);
        QCOMPARE(thumbnail("broken.jpg"), QString());
        // A photo that changed is another picture: it has to be fetched, and the phone is gone.
        PhoneThumbnails::Item changed = itemOf(entries["photo.jpg"]);
        changed.size += 1;
        QVERIFY_THROWS_EXCEPTION(Exception, await(thumbnails.thumbnail(source, changed)));
    }

    // The cache keeps within its bound: over it, the pictures shown longest ago go first until
    // three quarters are left; a small file counts as a whole block.
    void cacheKeepsItsBound_data() {
        QTest::addColumn<int>("files");  // of 10 KB each, the first the oldest
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<int>("kept");  // the newest ones
        QTest::newRow("under the bound") << 4 << qint64(100000) << 4;
        QTest::newRow("over: down to three quarters") << 10 << qint64(80000) << 6;
        QTest::newRow("empty markers count as blocks") << 0 << qint64(40000) << 0;
    }
    void cacheKeepsItsBound() {
        QFETCH(int, files);
        QFETCH(qint64, bound);
        QFETCH(int, kept);
        QTemporaryDir cache;
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (int i = 0; i < files; ++i) {
            const QString path = cache.filePath(QString("%1.png").arg(i));
            QVERIFY(test::writeFile(path, QByteArray(10000, 'p')));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(start.addSecs(i), QFileDevice::FileModificationTime));
        }
        if (files == 0) {
            // Twelve remembered "no picture" markers: 48 KiB of blocks against a 40 KB bound.
            for (int i = 0; i < 12; ++i)
                QVERIFY(test::writeFile(cache.filePath(QString("%1.none").arg(i)), ""));
            PhoneThumbnails::trimCache(cache.path(), bound);
            QVERIFY(QDir(cache.path()).entryList(QDir::Files).size() <= 7);
            return;
        }
        PhoneThumbnails::trimCache(cache.path(), bound);
        QStringList left = QDir(cache.path()).entryList(QDir::Files);
        QCOMPARE(left.size(), kept);
        for (int i = files - kept; i < files; ++i) QVERIFY(left.contains(QString("%1.png").arg(i)));
    }

    // Thirty rows asking at once: at most three fetches run together, and every row gets its
    // picture.
    void fewFetchesAtATime() {
        CompanionPhone phone;
        QVERIFY(phone.start());
        for (int i = 0; i < 30; ++i)
            QVERIFY(test::writeFile(phone.storage() + QString("/DCIM/%1.png").arg(i),
                                    pngOf({40 + i, 40})));
        auto source = phone.source();
        const FileEntries entries = await(source->list(phone.root() + "DCIM"));
        QCOMPARE(entries.size(), 30);
        QTemporaryDir cache;
        PhoneThumbnails thumbnails(cache.path(), 3);
        auto all = [&]() -> QCoro::Task<int> {
            std::vector<QCoro::Task<QString>> tasks;
            for (const FileEntry &entry : entries)
                tasks.push_back(thumbnails.thumbnail(source, itemOf(entry)));
            int made = 0;
            for (auto &task : tasks) made += (co_await std::move(task)).isEmpty() ? 0 : 1;
            co_return made;
        };
        QCOMPARE(await(all()), 30);
        QCOMPARE(thumbnails.mostInFlight(), 3);
        QCOMPARE(thumbnails.inFlight(), 0);
    }

    // A request stopped while it waits for its turn ends as cancelled and hands its turn on.
    void stoppedWhileWaiting() {
        CompanionPhone phone;
        QVERIFY(phone.start());
        QVERIFY(test::writeFile(phone.storage() + "/DCIM/a.png", pngOf({50, 50})));
        QVERIFY(test::writeFile(phone.storage() + "/DCIM/b.png", pngOf({60, 50})));
        auto source = phone.source();
        const FileEntries entries = await(source->list(phone.root() + "DCIM"));
        QTemporaryDir cache;
        PhoneThumbnails thumbnails(cache.path(), 1);
        std::stop_source stop;
        auto both = [&]() -> QCoro::Task<QString> {
            QCoro::Task<QString> first = thumbnails.thumbnail(source, itemOf(entries[0]));
            QCoro::Task<QString> second =
                thumbnails.thumbnail(source, itemOf(entries[1]), stop.get_token());
            stop.request_stop();
            QString outcome;
            try {
                co_await std::move(second);
                outcome = "made";
            } catch (const CancelledException &) {
                outcome = "cancelled";
            }
            const QString made = co_await std::move(first);
            if (made.isEmpty()) outcome = "first missing";
            co_return outcome;
        };
        QCOMPARE(await(both()), QString("cancelled"));
        QCOMPARE(thumbnails.inFlight(), 0);
    }

    // The image provider's work goes on, or ends, on its own when the engine has deleted the
    // provider and its owner the thumbnails: before the work started, or while it waits on the
    // phone. Under AddressSanitizer a use of either after it ended fails the run.
    void aRequestOutlivesItsProviderAndThumbnails_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("error");  // empty: the thumbnail was made
        QTest::newRow("gone before the work starts") << false << "no thumbnail";
        QTest::newRow("gone while the phone is asked") << true << "";
    }
    void aRequestOutlivesItsProviderAndThumbnails() {
        QFETCH(bool, started);
        QFETCH(QString, error);
        CompanionPhone phone;
        QVERIFY(phone.start());
        QVERIFY(test::writeFile(phone.storage() + "/DCIM/a.png", pngOf({50, 50})));
        auto client = std::make_shared<WirelessClient>("http://" + phone.companion.address(),
                                                       phone.companion.pin());
        auto source = std::make_shared<GatedSource>(client);
        const FileEntries entries = await(source->list(phone.root() + "DCIM"));
        QCOMPARE(entries.size(), 1);
        QTemporaryDir cache;
        auto thumbnails = std::make_shared<PhoneThumbnails>(cache.path());
        auto provider = std::make_unique<PhoneThumbnailProvider>(
            thumbnails, [source](const QString &) { return source; });
        std::unique_ptr<QQuickImageResponse> response(
            provider->requestImageResponse(PhoneThumbnails::idOf(itemOf(entries[0])), QSize()));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        if (started) QVERIFY(test::waitUntil([&] { return source->asked == 1; }));
        provider.reset();
        thumbnails.reset();
        source->gate->open();
        QVERIFY(test::waitUntil([&] { return finished.size() == 1; }));
        QCOMPARE(response->errorString(), error);
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files).size(), started ? 1 : 0);
    }

    // The fetches of the folder in view are an unlisted job of the session: the pane leaving
    // the folder stops it, and so does quitting; the fetch that runs then ends at once as
    // cancelled, its adb child ended, nothing remembered of it.
    void aStoppedBatchEndsItsFetch_data() {
        QTest::addColumn<bool>("quit");
        QTest::newRow("the pane left the folder") << false;
        QTest::newRow("the app quits") << true;
    }
    void aStoppedBatchEndsItsFetch() {
        QFETCH(bool, quit);
        // A phone slow to start a shell: the fetch would take seconds.
        SimulatedPhone sim({"--shell-delay-ms", "4000"});
        QVERIFY2(sim.start() && sim.connect(), qPrintable(sim.error()));
        AdbServerEnvironment environment(sim);
        QVERIFY(test::writeFile(sim.storage() + "/DCIM/a.png", pngOf({50, 50})));
        auto source =
            std::make_shared<AdbSource>(std::make_shared<AdbService>("/usr/bin/adb"), sim.serial());
        const PhoneThumbnails::Item item{"phone", "/sdcard/DCIM/a.png",
                                         QFileInfo(sim.storage() + "/DCIM/a.png").size(),
                                         std::nullopt};
        QTemporaryDir cache;
        auto thumbnails = std::make_shared<PhoneThumbnails>(cache.path());
        JobTracker jobs;
        std::pair<QString, QString> shown{"phone", "/sdcard/DCIM/"};
        ThumbnailBatches batches(&jobs, [&shown] { return shown; });
        PhoneThumbnailProvider provider(
            thumbnails, [source](const QString &) { return source; },
            [&batches](const QString &deviceId, const QString &folder) {
                return batches.join(deviceId, folder);
            });
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(PhoneThumbnails::idOf(item), QSize()));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(test::waitUntil([&] { return !test::liveAdbFor(sim.serial()).isEmpty(); }));
        QCOMPARE(batches.runningCount(), 1);
        QCOMPARE(jobs.count(), 0);

        if (quit) {
            QVERIFY(Job::stopAllAndWait(60000));
        } else {
            shown.second = "/sdcard/Music/";
            batches.shownChanged();
        }
        QVERIFY(test::waitUntil([&] { return finished.size() == 1; }));
        QCOMPARE(response->errorString(), CancelledException().text());
        QVERIFY(test::waitUntil([&] { return test::liveAdbFor(sim.serial()).isEmpty(); }));
        QCOMPARE(batches.runningCount(), 0);
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPhoneThumbnails)
#include "test_phone_thumbnails.moc"
