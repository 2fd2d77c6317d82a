// A listing of FileEntry records as a QML list model, with a selection flag per row. Views
// bind their rows to the roles below; a new listing resets the model.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QSet>
#include <QUrl>

#include "core/models/file_entry.h"

namespace velomere {

class FileEntryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        PathRole,
        IsDirRole,
        SizeRole,       // bytes, -1 when unknown
        SizeTextRole,   // FileEntry::humanSize
        ModifiedRole,   // QDateTime, invalid when unknown
        ExtensionRole,  // lower case, without the dot; "" when none
        SelectedRole,
        UrlRole,           // a computer entry's file URL; a phone image's thumbnail URL
        ModifiedTextRole,  // the time in the locale's short format; "" when unknown
        KindRole,          // "Folder" or "File", for what a screen reader announces
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(const FileEntries &entries);
    // The phone whose entries the model shows, for their thumbnails (none: no thumbnails).
    void setThumbnailDevice(const QString &deviceId) { m_thumbnailDevice = deviceId; }
    const QString &thumbnailDevice() const { return m_thumbnailDevice; }
    const FileEntries &entries() const { return m_entries; }
    // Marks the rows whose path is in `paths`; only rows that change are announced.
    void setSelectedPaths(const QSet<QString> &paths);

    int count() const { return int(m_entries.size()); }
    // The entry of a row, for invokables that take a row index from QML.
    const FileEntry &at(int row) const { return m_entries.at(row); }
    bool isValidRow(int row) const { return row >= 0 && row < m_entries.size(); }

    // UrlRole of an entry: a computer entry's file URL; a phone image's thumbnail URL from
    // `deviceId` (none without one).
    static QUrl urlOf(const FileEntry &entry, const QString &deviceId);
    // ModifiedTextRole of an entry.
    static QString modifiedTextOf(const FileEntry &entry);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    FileEntries m_entries;
    QSet<QString> m_selected;
    QString m_thumbnailDevice;
};

}  // namespace velomere
