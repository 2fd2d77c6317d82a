// What phone rows dragged out of the window carry to the system's file manager: files, offered
// as a URL list from the drag's start but fetched from the phone only when the drop reads them.
// Qt asks a QMimeData for its data when the target reads it (retrieveData: an X11 selection
// request, OLE's GetData on Windows), so that is where the fetch runs, into a staging folder
// per phone folder; a drag that ends nowhere fetches nothing.
#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

#include "core/job.h"
#include "core/models/file_entry.h"

namespace velomere {

class RemoteSource;

class PhoneDragData : public QMimeData {
    Q_OBJECT

public:
    // `staging` is the folder the items are fetched into (made when they are).
    PhoneDragData(FileEntries entries, std::shared_ptr<RemoteSource> source, QString staging);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;
    // The staging folder for the items of one phone folder, in the per-user cache.
    static QString stagingFolderFor(const QString &phoneFolder);
    // The fetch that runs while the drop waits, for the window to show and cancel; null when
    // none runs.
    Job *fetch() const { return m_fetch; }

Q_SIGNALS:
    // A fetch began or ended.
    void fetchChanged();
    // An item could not be fetched; the drop goes on with the others.
    void failed(const QString &name, const QString &errorText);

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // Fetches every item once; answers the local files of those that arrived.
    QList<QUrl> fetched() const;

    FileEntries m_entries;
    std::shared_ptr<RemoteSource> m_source;
    QString m_staging;
    mutable std::optional<QList<QUrl>> m_urls;
    mutable QPointer<Job> m_fetch;
};

}  // namespace velomere
