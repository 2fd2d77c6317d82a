// Small pictures of the phone's images for the phone pane. Each is made from as little of the
// file as will do (a photo's own embedded preview from its first 64 KiB; a small image whole),
// off the event loop, a few at a time, and kept on disk by phone, path, size and time, so
// that a folder seen before shows them at once and a changed file gets a new one. The cache is
// kept within a bound: the pictures used longest ago go first.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace velomere {

class Latch;
class RemoteSource;

class PhoneThumbnails {
public:
    // The phone item a thumbnail is asked for, as its listing described it.
    struct Item {
        QString deviceId;
        QString path;
        qint64 size = -1;
        std::optional<QDateTime> modified;
    };

    // The longer side of a thumbnail, in pixels: rows draw them at up to 64.
    static constexpr int kEdge = 128;
    // Images larger than this are fetched whole for no thumbnail (a photo without its own
    // preview, say): the pane shows the generic icon for them.
    static constexpr qint64 kMaxWholeBytes = 8 * 1024 * 1024;

    // What the cache may hold on disk before its oldest pictures go (each file counted as at
    // least one 4 KiB block, so that many small ones count too).
    static constexpr qint64 kDefaultCacheBytes = 64 * 1024 * 1024;

    // Trims the cache in `cacheDir` to its bound off the event loop, once, at the start.
    explicit PhoneThumbnails(QString cacheDir, int maxInFlight = 3,
                             qint64 maxCacheBytes = kDefaultCacheBytes);
    ~PhoneThumbnails();
    PhoneThumbnails(const PhoneThumbnails &) = delete;
    PhoneThumbnails &operator=(const PhoneThumbnails &) = delete;

    // Whether `name` is a kind of image the pane shows small.
    static bool isImageName(const QString &name);
    // The item as the text of an image URL below a provider ("<device>/<size>/<time>/<path>",
    // each part in a form without slashes or escapes), and back; none for text of another form.
    static QString idOf(const Item &item);
    static std::optional<Item> itemOf(const QString &id);
    // The name of the image provider that serves them, and the item's URL there.
    static constexpr const char *kProviderName = "phonethumb";
    static QUrl urlOf(const Item &item);

    // The file of the item's thumbnail: from the cache, or made now through `source` (at most
    // maxInFlight items are fetched at a time; the others wait their turn). Empty when the
    // item has none: not an image, too large without a preview, or not decodable (remembered,
    // so it is not fetched again). A failure to reach the phone raises its exception and is not
    // remembered; a stop requested on `stop` ends the wait or the fetch with
    // CancelledException. The fetch holds what it uses itself: it may go on after this object
    // is gone (and then still counts against the same limit).
    QCoro::Task<QString> thumbnail(std::shared_ptr<RemoteSource> source, Item item,
                                   std::stop_token stop = {});

    // Keeps the cache in `dir` within `maxBytes`: when it holds more, the pictures used longest
    // ago are removed until it is down to three quarters of that (so that it is not trimmed
    // again at once). Answers the bytes it holds afterwards.
    static qint64 trimCache(const QString &dir, qint64 maxBytes);

    // How many items are being fetched right now, and the most there ever were at once.
    int inFlight() const;
    int mostInFlight() const;

private:
    // The turns of the fetches, shared with each fetch so that a fetch outlives this object.
    struct Turns;
    static QString fileFor(const QString &dir, const Item &item, const char *suffix);
    static QCoro::Task<QString> fetch(std::shared_ptr<Turns> turns, QString dir,
                                      std::shared_ptr<RemoteSource> source, Item item,
                                      std::stop_token stop);

    QString m_dir;
    std::shared_ptr<Turns> m_turns;
};

}  // namespace velomere
