/*
 * Serves a copied listing of entries to QML views, working out the text, URL and extension roles
 * when a view asks for them. A new listing replaces the rows in one reset, while a changed
 * selection is announced row by row. The selection is a set of paths kept apart from the rows, so
 * it survives a reset and may name paths that are not listed. The static helpers need no model, so
 * other code can describe an entry in the same words.
 */
#include "features/common/file_entry_model.h"

#include <QLocale>
#include <QUrl>

#include "data/thumbs/phone_thumbnails.h"

namespace velomere {

void FileEntryModel::setEntries(const FileEntries &entries) {
    const int before = count();
    beginResetModel();
    m_entries = entries;
    endResetModel();
    // Swapping five entries for five others resets the rows but leaves the count alone, so nothing
    // bound to it is woken.
    if (before != count()) Q_EMIT countChanged();
}

void FileEntryModel::setSelectedPaths(const QSet<QString> &paths) {
    if (paths == m_selected) return;
    // The new set is in place before any signal goes out, because a view may read SelectedRole
    // from inside dataChanged.
    const QSet<QString> previous = std::exchange(m_selected, paths);
    for (int row = 0; row < count(); ++row) {
        const QString &path = m_entries[row].path;
        // Going from {a, b} to {b, c} announces the rows of a and c and leaves b alone.
        if (previous.contains(path) != m_selected.contains(path)) {
            const QModelIndex i = index(row);
            Q_EMIT dataChanged(i, i, {SelectedRole});
        }
    }
}

QUrl FileEntryModel::urlOf(const FileEntry &entry, const QString &deviceId) {
    // Computer entries are settled first, so their folders get a URL too; the folder and image
    // tests below concern phone entries.
    if (entry.location == FileLocation::Computer) return QUrl::fromLocalFile(entry.path);
    if (entry.isDir || deviceId.isEmpty() || !PhoneThumbnails::isImageName(entry.name))
        return QUrl();
    return PhoneThumbnails::urlOf({deviceId, entry.path, entry.size, entry.modified});
}

QString FileEntryModel::modifiedTextOf(const FileEntry &entry) {
    // The locale the QML side's Qt.locale() gives too: the system's, unless set.
    return entry.modified && entry.modified->isValid()
               ? QLocale().toString(entry.modified->toLocalTime(), QLocale::ShortFormat)
               : QString();
}

int FileEntryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant FileEntryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const FileEntry &entry = m_entries[index.row()];
    switch (role) {
        case NameRole:
            return entry.name;
        case PathRole:
            return entry.path;
        case IsDirRole:
            return entry.isDir;
        case SizeRole:
            return entry.size;
        case SizeTextRole:
            return entry.humanSize();
        case ModifiedRole:
            return entry.modified.value_or(QDateTime());
        case ExtensionRole: {
            if (entry.isDir) return QString();
            const qsizetype dot = entry.name.lastIndexOf(QLatin1Char('.'));
            // Covers both no dot (-1) and a leading one (0): ".profile" gives "", "a.tar.GZ" gives
            // "gz".
            return dot <= 0 ? QString() : entry.name.mid(dot + 1).toLower();
        }
        case SelectedRole:
            return m_selected.contains(entry.path);
        case UrlRole:
            return urlOf(entry, m_thumbnailDevice);
        case ModifiedTextRole:
            return modifiedTextOf(entry);
        case KindRole:
            return entry.isDir ? tr("Folder") : tr("File");
        default:
            return {};
    }
}

QHash<int, QByteArray> FileEntryModel::roleNames() const {
    return {{NameRole, "name"},
            {PathRole, "path"},
            {IsDirRole, "isDir"},
            {SizeRole, "size"},
            {SizeTextRole, "sizeText"},
            {ModifiedRole, "modified"},
            {ExtensionRole, "extension"},
            {SelectedRole, "selected"},
            {UrlRole, "url"},
            {ModifiedTextRole, "modifiedText"},
            {KindRole, "kind"}};
}

}  // namespace velomere
