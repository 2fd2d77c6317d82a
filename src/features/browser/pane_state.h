// The state of one browser pane: its folder, the sorted listing, the selection and the sort.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

#include "core/models/file_entry.h"

namespace velomere {

enum class PaneSide { Computer, Device };
enum class SortKey { Name, Size, Modified, Type };

struct PaneState {
    QString path;  // a host path, or a phone folder ending in "/" once loaded
    FileEntries entries;
    bool loading = false;
    std::optional<QString> error;
    QSet<QString> selected;  // paths of the selected entries
    SortKey sortKey = SortKey::Name;
    bool sortAsc = true;
    QString filter;          // narrows the rows shown to names holding it, in any case
    bool showHidden = true;  // whether names starting with "." are shown (every entry by default)

    // Whether the pane shows this entry under its filter and hidden-files choice.
    bool shows(const FileEntry &entry) const;
    // The entries the pane shows, in listing order.
    FileEntries shownEntries() const;

    // The selected entries, in listing order.
    FileEntries selectedEntries() const;

    // The phone pane without a phone.
    static PaneState noPhone();
};

// A sorted copy: folders first in either direction, then by the key, then by lower-case name.
FileEntries sortEntries(FileEntries entries, SortKey key, bool ascending);

// The name an entry gets in a batch rename: "{name}" becomes the base name, then "{n}" the
// number padded to `width` digits; the extension is always kept.
QString buildBatchName(const QString &templ, const QString &name, bool isDir, int n, int width);

}  // namespace velomere
