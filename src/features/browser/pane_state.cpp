/*
 * Decides which rows of a folder listing are shown and selected, orders a listing, and builds the
 * names for batch renames. Filtering and selection read the pane's state without changing it, so
 * both follow whatever order the entries already have. Sorting takes its own list, pairs each
 * entry with precomputed keys and hands back a new list.
 */
#include "features/browser/pane_state.h"

#include <algorithm>
#include <limits>

namespace velomere {

FileEntries PaneState::selectedEntries() const {
    FileEntries out;
    // Walks the listing, not the set, so a selected path that is no longer listed drops out, while
    // one hidden by the filter still counts.
    for (const FileEntry &entry : entries)
        if (selected.contains(entry.path)) out.append(entry);
    return out;
}

bool PaneState::shows(const FileEntry &entry) const {
    // Checked before the filter: typing ".git" finds nothing while hidden names are off.
    if (!showHidden && entry.name.startsWith(QLatin1Char('.'))) return false;
    return filter.isEmpty() || entry.name.contains(filter, Qt::CaseInsensitive);
}

FileEntries PaneState::shownEntries() const {
    if (showHidden && filter.isEmpty()) return entries;
    FileEntries out;
    for (const FileEntry &entry : entries)
        if (shows(entry)) out.append(entry);
    return out;
}

PaneState PaneState::noPhone() {
    PaneState state;
    state.path = QStringLiteral("/sdcard/");
    state.error = QStringLiteral("No authorized device connected");
    return state;
}

namespace {

QString extensionOf(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension: ".profile" gives "", "Photo.JPG" gives "jpg".
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

int compareValues(auto a, auto b) {
    // Compares instead of subtracting, which could overflow when one time is the qint64 minimum.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// An entry without a time sorts before every dated one. (Qt has no year 0: a QDate for it is
// invalid and would count as 1970.)
qint64 timeKey(const FileEntry &entry) {
    return entry.modified && entry.modified->isValid() ? entry.modified->toMSecsSinceEpoch()
                                                       : std::numeric_limits<qint64>::min();
}

}  // namespace

FileEntries sortEntries(FileEntries entries, SortKey key, bool ascending) {
    // The compared texts are computed once per entry, not once per comparison.
    struct Keyed {
        FileEntry entry;
        QString lowerName;
        QString extension;
        qint64 time;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(entries.size()));
    for (FileEntry &e : entries) {
        const QString lowerName = e.name.toLower();
        const QString extension = key == SortKey::Type ? extensionOf(e.name) : QString();
        const qint64 time = key == SortKey::Modified ? timeKey(e) : 0;
        // The entry is moved only after its keys were read from it.
        keyed.push_back({std::move(e), lowerName, extension, time});
    }
    auto byKey = [&](const Keyed &a, const Keyed &b) {
        int c = 0;
        switch (key) {
            case SortKey::Name:
                break;
            case SortKey::Size:
                c = compareValues(a.entry.size, b.entry.size);
                break;
            case SortKey::Modified:
                c = compareValues(a.time, b.time);
                break;
            case SortKey::Type:
                c = a.extension.compare(b.extension);
                break;
        }
        if (c == 0) c = a.lowerName.compare(b.lowerName);
        // The flip covers the name tie-break too: descending, equal sizes list "b" before "a".
        return ascending ? c : -c;
    };
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        // Decided outside byKey, so the direction never moves folders below files.
        if (a.entry.isDir != b.entry.isDir) return a.entry.isDir;
        return byKey(a, b) < 0;
    });
    FileEntries sorted;
    sorted.reserve(entries.size());
    for (Keyed &k : keyed) sorted.append(std::move(k.entry));
    return sorted;
}

QString buildBatchName(const QString &templ, const QString &name, bool isDir, int n, int width) {
    const qsizetype dot = isDir ? -1 : name.lastIndexOf(QLatin1Char('.'));
    QString base = name;
    QString extension;
    // With "{name}_{n}", "a.tar.gz", n 7 and width 3, the base is "a.tar" and the result
    // "a.tar_007.gz".
    if (dot > 0) {
        base = name.left(dot);
        extension = name.mid(dot);
    }
    QString result = templ;
    result.replace(QStringLiteral("{name}"), base);
    // Runs after the name went in, so a "{n}" inside the old name is numbered as well.
    result.replace(QStringLiteral("{n}"), QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')));
    return result + extension;
}

}  // namespace velomere
