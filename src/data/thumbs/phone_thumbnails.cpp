/*
 * Turns an image on the phone into a small PNG in a cache folder and answers that file's path. A
 * request goes from thumbnail() to fetch(), which looks in the cache, waits for a turn, reads as
 * few bytes as it can from the RemoteSource, scales them in the background and writes the result.
 * A file ending in ".png" is a finished picture; an empty one ending in ".none" remembers that the
 * item has no picture. The turns are shared by pointer between the object and its running fetches.
 * Separate helpers turn an item into the id of an image URL and back.
 */
#include "data/thumbs/phone_thumbnails.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/latch.h"
#include "core/platform.h"
#include "core/replacing_file.h"
#include "data/remote/remote_source.h"
#include "data/thumbs/exif_thumbnail.h"

namespace velomere {

namespace {

QString extensionOf(const QString &name) {
    // A dot at position 0 starts a hidden name, not an extension: ".jpg" has none, while "a.JPG"
    // gives "jpg".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

bool isJpegName(const QString &name) {
    const QString extension = extensionOf(name);
    return extension == QLatin1String("jpg") || extension == QLatin1String("jpeg");
}

// The image in `bytes` scaled so that its longer side is at most `edge`, as PNG bytes; none
// when the bytes are no image Qt can read. Runs off the event loop.
std::optional<QByteArray> scaledPng(const QByteArray &bytes, int edge) {
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // Applies the orientation stored in the photo. The size read below is the one before turning,
    // which does no harm because the bounding box is square.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Scaling while decoding saves memory where the format supports it: 4000 x 3000 with an edge
    // of 128 is read as 128 x 96.
    if (full.isValid() && (full.width() > edge || full.height() > edge))
        reader.setScaledSize(full.scaled(edge, edge, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Reached with a larger image when its size could not be told before decoding.
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "PNG")) return std::nullopt;
    return png;
}

}  // namespace

// At most `max` fetches at a time; the others wait for a turn, the newest first.
struct PhoneThumbnails::Turns {
    // There is no lock around these fields, so take() and end() have to be called from one thread.
    int max = 1;
    int inFlight = 0;
    int mostInFlight = 0;
    std::deque<std::shared_ptr<Latch>> waiting;

    // Takes the shared pointer by value, so that the waiting coroutine keeps the turns alive.
    static QCoro::Task<> take(std::shared_ptr<Turns> self, std::stop_token stop);
    void end();
};

QCoro::Task<> PhoneThumbnails::Turns::take(std::shared_ptr<Turns> self, std::stop_token stop) {
    if (self->inFlight < self->max) {
        ++self->inFlight;
    } else {
        // The turn is handed over by end(), which leaves the count as it is.
        auto latch = std::make_shared<Latch>();
        self->waiting.push_back(latch);
        co_await latch->wait();
    }
    // By now the turn is counted on both paths, so this sees the true number.
    self->mostInFlight = std::max(self->mostInFlight, self->inFlight);
    // The caller has no guard for the turn until take() returns, so a stopped request must give it
    // back here or the place would be lost for good.
    if (stop.stop_requested()) {
        self->end();
        throw CancelledException();
    }
}

void PhoneThumbnails::Turns::end() {
    // With three turns taken and nobody waiting the count falls to 2; with someone waiting it
    // stays at 3 and the turn changes hands.
    if (waiting.empty()) {
        --inFlight;
        return;
    }
    // The newest request first: while a list scrolls, the rows in view asked last.
    const std::shared_ptr<Latch> next = waiting.back();
    // Taken off the queue before it is opened, so that a waiter that resumes at once and calls
    // end() does not find itself there.
    waiting.pop_back();
    next->open();
}

PhoneThumbnails::PhoneThumbnails(QString cacheDir, int maxInFlight, qint64 maxCacheBytes)
    : m_dir(std::move(cacheDir)), m_turns(std::make_shared<Turns>()) {
    // With a limit of 0 each request would wait, and no running fetch could ever wake it.
    m_turns->max = std::max(1, maxInFlight);
    // The work captures copies and not `this`, so it may outlast the object.
    startDetached(
        runInBackground([dir = m_dir, maxCacheBytes] { return trimCache(dir, maxCacheBytes); }));
}

qint64 PhoneThumbnails::trimCache(const QString &dir, qint64 maxBytes) {
    constexpr qint64 kBlock = 4096;
    // Oldest first: a picture's time is when it was made or last shown.
    const QFileInfoList files =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &file : files) total += std::max(file.size(), kBlock);
    if (total <= maxBytes) return total;
    // With the default bound of 64 MiB, trimming goes on until 48 MiB or less is left.
    const qint64 target = maxBytes / 4 * 3;
    for (const QFileInfo &file : files) {
        if (total <= target) break;
        // A file that cannot be removed stays in the total, and the next one is tried.
        if (QFile::remove(file.filePath())) total -= std::max(file.size(), kBlock);
    }
    return total;
}

PhoneThumbnails::~PhoneThumbnails() = default;

int PhoneThumbnails::inFlight() const {
    return m_turns->inFlight;
}

int PhoneThumbnails::mostInFlight() const {
    return m_turns->mostInFlight;
}

bool PhoneThumbnails::isImageName(const QString &name) {
    static const QStringList kinds{QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                   QStringLiteral("png"),  QStringLiteral("gif"),
                                   QStringLiteral("webp"), QStringLiteral("bmp")};
    return kinds.contains(extensionOf(name));
}

namespace {

// The URL alphabet has "-" and "_" where plain Base64 has "+" and "/", so an encoded part cannot
// contain the slash that separates the parts.
constexpr auto kIdEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QString idPart(const QString &text) {
    return QString::fromLatin1(text.toUtf8().toBase64(kIdEncoding));
}

std::optional<QString> textOf(const QString &part) {
    auto decoded = QByteArray::fromBase64Encoding(
        part.toLatin1(), kIdEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return QString::fromUtf8(*decoded);
}

}  // namespace

QString PhoneThumbnails::idOf(const Item &item) {
    // A lone "-" stands for an unknown time; itemOf() tests for exactly that, so a negative number
    // is still read as a time.
    const QString modified =
        item.modified ? QString::number(item.modified->toMSecsSinceEpoch()) : QStringLiteral("-");
    return idPart(item.deviceId) + QLatin1Char('/') + QString::number(item.size) +
           QLatin1Char('/') + modified + QLatin1Char('/') + idPart(item.path);
}

QUrl PhoneThumbnails::urlOf(const Item &item) {
    return QUrl(QStringLiteral("image://") + QLatin1String(kProviderName) + QLatin1Char('/') +
                idOf(item));
}

std::optional<PhoneThumbnails::Item> PhoneThumbnails::itemOf(const QString &id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 4) return std::nullopt;
    Item item;
    const std::optional<QString> device = textOf(parts[0]);
    const std::optional<QString> path = textOf(parts[3]);
    bool sizeOk = false;
    item.size = parts[1].toLongLong(&sizeOk);
    // An empty device id is accepted, an empty path is not. A size of -1, meaning unknown,
    // survives the round trip.
    if (!device || !path || path->isEmpty() || !sizeOk) return std::nullopt;
    item.deviceId = *device;
    item.path = *path;
    if (parts[2] != QLatin1String("-")) {
        bool timeOk = false;
        const qint64 ms = parts[2].toLongLong(&timeOk);
        if (!timeOk) return std::nullopt;
        item.modified = QDateTime::fromMSecsSinceEpoch(ms);
    }
    return item;
}

QString PhoneThumbnails::fileFor(const QString &dir, const Item &item, const char *suffix) {
    // Another size or time is another picture: the key holds both.
    const QString modified =
        item.modified ? QString::number(item.modified->toMSecsSinceEpoch()) : QString();
    // The line breaks keep neighbouring fields apart; hashing then gives a name of fixed length
    // without characters from the path.
    const QByteArray key = (item.deviceId + QLatin1Char('\n') + item.path + QLatin1Char('\n') +
                            QString::number(item.size) + QLatin1Char('\n') + modified)
                               .toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    return dir + QLatin1Char('/') + QString::fromLatin1(hash) + QLatin1String(suffix);
}

QCoro::Task<QString> PhoneThumbnails::thumbnail(std::shared_ptr<RemoteSource> source, Item item,
                                                std::stop_token stop) {
    // Copies of the shared state go along, so the coroutine does not touch this object after the
    // call.
    return fetch(m_turns, m_dir, std::move(source), std::move(item), std::move(stop));
}

QCoro::Task<QString> PhoneThumbnails::fetch(std::shared_ptr<Turns> turns, QString dir,
                                            std::shared_ptr<RemoteSource> source, Item item,
                                            std::stop_token stop) {
    const QString made = fileFor(dir, item, ".png");
    const QString none = fileFor(dir, item, ".none");
    if (QFileInfo::exists(made)) {
        // Shown again: it is among the last the cache's trimming removes.
        platform::setModificationTime(made, QDateTime::currentMSecsSinceEpoch());
        co_return made;
    }
    if (QFileInfo::exists(none) || !isImageName(item.path) || !source) co_return QString();
    const bool jpeg = isJpegName(item.path);
    // A JPEG goes on whatever its size, since its embedded preview may be found in the head.
    if (!jpeg && item.size > kMaxWholeBytes) co_return QString();

    co_await Turns::take(turns, stop);
    // Gives the turn back on each way out, exceptions included. It is held through scaling and
    // writing, not just the transfer.
    struct Turn {
        std::shared_ptr<Turns> turns;
        ~Turn() { turns->end(); }
    } turn{turns};
    // Made by an earlier request for the same item while this one waited.
    if (QFileInfo::exists(made)) co_return made;

    QByteArray bytes;
    if (jpeg) {
        // A preview is used if there is one. Otherwise a head shorter than the 65540 bytes asked
        // for is already the whole file; a 5 MiB photo is read again in full, and a 12 MiB one
        // leaves `bytes` empty.
        QByteArray head = co_await source->readHead(item.path, kExifHeadBytes, stop);
        if (std::optional<QByteArray> preview = exifThumbnail(head)) {
            bytes = std::move(*preview);
        } else if (head.size() < kExifHeadBytes) {
            bytes = std::move(head);  // the whole (small) file
        } else if (item.size >= 0 && item.size <= kMaxWholeBytes) {
            bytes = co_await source->readHead(item.path, item.size, stop);
        }
    } else {
        // One byte more than allowed tells a file that is too large when its size is unknown.
        const qint64 most = item.size >= 0 ? item.size : kMaxWholeBytes + 1;
        bytes = co_await source->readHead(item.path, most, stop);
        if (bytes.size() > kMaxWholeBytes) bytes.clear();
    }
    // Checked before anything is written, so that a stopped request does not leave a lasting
    // ".none" behind.
    throwIfStopped(stop);

    std::optional<QByteArray> png;
    if (!bytes.isEmpty()) {
        auto scale = [bytes = std::move(bytes)] { return scaledPng(bytes, kEdge); };
        png = co_await runInBackground(std::move(scale));
    }
    QDir().mkpath(dir);
    // Written whole or not at all: a half-written picture would be shown for good.
    ReplacingFile file(png ? made : none);
    // Without a picture the ".none" file is committed empty. A failed read has thrown before this
    // point and so leaves no marker.
    if (png) file.write(png->constData(), png->size());
    file.commit();
    co_return png ? made : QString();
}

}  // namespace velomere
