#include "app/phone_thumbnail_provider.h"

#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <stop_token>

#include "core/async.h"
#include "core/errors.h"
#include "data/remote/remote_source.h"
#include "data/thumbs/phone_thumbnails.h"

namespace velomere {

namespace {

// One request's state, shared by its response (on the reader's thread) and the work (on the
// GUI thread, where this object lives). `ready` reaches the response as a queued call, which
// Qt drops when the response is gone first.
class ThumbnailWork : public QObject {
    Q_OBJECT
public:
    std::stop_source stop;

    void finish(QImage image, QString error) {
        {
            // The lock ends before the signal is emitted, because the mutex is not recursive: a
            // slot run directly from `ready` that read image() would otherwise deadlock.
            const QMutexLocker lock(&m_mutex);
            m_image = std::move(image);
            m_error = std::move(error);
        }
        Q_EMIT ready();
    }
    QImage image() const {
        const QMutexLocker lock(&m_mutex);
        return m_image;
    }
    QString error() const {
        const QMutexLocker lock(&m_mutex);
        return m_error;
    }

Q_SIGNALS:
    void ready();

private:
    mutable QMutex m_mutex;
    QImage m_image;
    QString m_error;
};

class ThumbnailResponse : public QQuickImageResponse {
public:
    explicit ThumbnailResponse(std::shared_ptr<ThumbnailWork> work) : m_work(std::move(work)) {
        connect(m_work.get(), &ThumbnailWork::ready, this, &QQuickImageResponse::finished);
    }
    QQuickTextureFactory *textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(m_work->image());
    }
    QString errorString() const override { return m_work->error(); }
    // Only requests the stop. `finished` is still left to the work, since Qt waits for it even
    // from a cancelled response.
    void cancel() override { m_work->stop.request_stop(); }

private:
    std::shared_ptr<ThumbnailWork> m_work;
};

// A fetch's hold on its batch, whose stop reaches the fetch's own stop, for as long as it runs.
struct BatchHold {
    BatchHold(std::shared_ptr<ThumbnailBatches::Ticket> held, std::shared_ptr<ThumbnailWork> work)
        : ticket(std::move(held)),
          passOn(ticket ? ticket->stop() : std::stop_token(),
                 [work = std::move(work)] { work->stop.request_stop(); }) {}
    std::shared_ptr<ThumbnailBatches::Ticket> ticket;
    std::stop_callback<std::function<void()>> passOn;
};

QCoro::Task<> makeThumbnail(QCoro::Task<QString> fetch, std::shared_ptr<ThumbnailWork> work,
                            std::shared_ptr<BatchHold> hold) {
    try {
        const QString file = co_await std::move(fetch);
        QImage image;
        if (!file.isEmpty()) image.load(file);
        work->finish(image, image.isNull() ? QStringLiteral("no thumbnail") : QString());
    } catch (const Exception &error) {
        work->finish({}, error.text());
    } catch (const std::exception &error) {
        work->finish({}, QString::fromLocal8Bit(error.what()));
    }
    // Done with its batch: the batch ends with its last fetch.
    hold.reset();
}

}  // namespace

PhoneThumbnailProvider::PhoneThumbnailProvider(std::weak_ptr<PhoneThumbnails> thumbnails,
                                               SourceFor sourceFor, JoinBatch joinBatch)
    : m_thumbnails(std::move(thumbnails)),
      m_sourceFor(std::move(sourceFor)),
      m_joinBatch(std::move(joinBatch)) {}

QQuickImageResponse *PhoneThumbnailProvider::requestImageResponse(const QString &id,
                                                                  const QSize &) {
    // Deleted on its own thread whoever lets go last.
    std::shared_ptr<ThumbnailWork> work(new ThumbnailWork, DeleteLater{});
    work->moveToThread(QCoreApplication::instance()->thread());
    auto *response = new ThumbnailResponse(work);
    QMetaObject::invokeMethod(
        work.get(),
        [work, id, thumbnails = m_thumbnails, sourceFor = m_sourceFor, joinBatch = m_joinBatch] {
            const std::optional<PhoneThumbnails::Item> item = PhoneThumbnails::itemOf(id);
            const std::shared_ptr<PhoneThumbnails> owner = thumbnails.lock();
            if (!owner) {
                // The window that asked is closing.
                work->finish({}, QStringLiteral("no thumbnail"));
                return;
            }
            std::shared_ptr<RemoteSource> source = item ? sourceFor(item->deviceId) : nullptr;
            if (!item || !source) {
                work->finish({}, QStringLiteral("the phone is not connected"));
                return;
            }
            auto hold = std::make_shared<BatchHold>(
                joinBatch ? joinBatch(item->deviceId, ThumbnailBatches::folderOf(item->path))
                          : nullptr,
                work);
            startDetached(
                makeThumbnail(owner->thumbnail(std::move(source), *item, work->stop.get_token()),
                              work, std::move(hold)));
        },
        Qt::QueuedConnection);
    return response;
}

}  // namespace velomere

#include "phone_thumbnail_provider.moc"
