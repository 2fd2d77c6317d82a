// The QML image provider behind PhoneThumbnails::urlOf(item): the thumbnail of a phone image,
// fetched in the background through the phone's source. A row that scrolls away cancels its
// request.
#pragma once

#include <QQuickAsyncImageProvider>

#include <functional>
#include <memory>

#include "features/common/thumbnail_batches.h"

namespace velomere {

class PhoneThumbnails;
class RemoteSource;

class PhoneThumbnailProvider : public QQuickAsyncImageProvider {
public:
    // The source of the phone `deviceId` when it is the one connected; null otherwise. Called
    // on the GUI thread.
    using SourceFor = std::function<std::shared_ptr<RemoteSource>(const QString &deviceId)>;

    // A fetch's place in the batch of its folder, whose stop ends it too (the pane left the
    // folder, or the app quits); null where fetches are not batched. Called on the GUI thread.
    using JoinBatch = std::function<std::shared_ptr<ThumbnailBatches::Ticket>(
        const QString &deviceId, const QString &folder)>;

    // The work of a request holds neither the provider nor `thumbnails`: the engine may delete
    // the provider, and its owner the thumbnails, while a request waits or runs. A request
    // that starts once the thumbnails are gone fails.
    PhoneThumbnailProvider(std::weak_ptr<PhoneThumbnails> thumbnails, SourceFor sourceFor,
                           JoinBatch joinBatch = {});

    // Called on the image reader's thread: the work itself runs on the GUI thread.
    QQuickImageResponse *requestImageResponse(const QString &id,
                                              const QSize &requestedSize) override;

private:
    std::weak_ptr<PhoneThumbnails> m_thumbnails;
    SourceFor m_sourceFor;
    JoinBatch m_joinBatch;
};

}  // namespace velomere
