/*
 * Drives a file pane that shows one folder of either the computer or the selected phone: loading,
 * sorting, filtering, selecting, moving the cursor, renaming and making folders. Changes to the
 * state follow one path: copy m_state, alter the copy and pass it to setState, which derives the
 * shown rows, trims the selection, feeds the model and places the cursor. Listings and file
 * operations are coroutines, so the pane can be destroyed or sent elsewhere while they wait. They
 * therefore hold a QPointer to the pane where they use it afterwards, and listings also compare a
 * copy of m_navigation, which a newer navigation has raised. Failures of tasks passed to report
 * come out as the failed signal, while listing failures are kept in the state.
 */
#include "features/browser/pane_controller.h"

#include <QDir>
#include <QPointer>

#include "core/async.h"
#include "core/conflict.h"
#include "core/errors.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/index/index_cache.h"
#include "data/remote/remote_source.h"
#include "data/settings/settings_service.h"

namespace velomere {

namespace {

// The parent of a phone folder: "/sdcard/DCIM/" → "/sdcard/", "/sdcard/" → "/".
QString phoneParent(const QString &folder) {
    const QString parent = paths::posixParent(folder);
    // The root must be caught before the slash is appended, or going up from "/sdcard/" would give
    // "//".
    if (parent == QLatin1String(".") || parent == QLatin1String("/")) return QStringLiteral("/");
    return parent + QLatin1Char('/');
}

// The folder holding a phone item, by POSIX rules ("/a/b" → "/a").
QString phoneDirOf(const QString &path) {
    const QString parent = paths::posixParent(path);
    return parent == QLatin1String(".") ? QStringLiteral("/") : parent;
}

// A folder's path as its entry in the parent's listing has it: "/sdcard/DCIM/" → "/sdcard/DCIM".
QString asEntryPath(QString path) {
    // The size test leaves a lone "/" as it is. The result is compared character by character with
    // entry paths in shownRowOf, so a separator left at the end would match no row.
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

}  // namespace

PaneController::PaneController(PaneSide side, Deps deps, QObject *parent)
    : QObject(parent), m_side(side), m_deps(std::move(deps)) {
    // Must come before build(), whose freshState copies showHidden out of m_state.
    if (m_deps.settings) m_state.showHidden = m_deps.settings->showHiddenFiles();
    build();
}

// Carries over showHidden alone. Filter, sort order, selection and the rest come from the state
// passed in, so a restart of the pane drops what the user had set there.
PaneState PaneController::freshState(PaneState state) const {
    state.showHidden = m_state.showHidden;
    return state;
}

// Takes a complete new state and brings everything derived from it into line before stateChanged
// is emitted. The rows, and with them the cursor, are rebuilt only when entries, filter or
// showHidden differ; a change of selection or of the loading flag leaves them alone.
void PaneController::setState(PaneState state) {
    const bool entriesChanged =
        state.entries.size() != m_state.entries.size() ||
        !std::equal(state.entries.begin(), state.entries.end(), m_state.entries.begin(),
                    [](const FileEntry &a, const FileEntry &b) {
                        // Entries are compared position by position, so a new sort order counts as
                        // a change even though the set of files is the same. The sizes are
                        // compared first because this form of std::equal reads as many elements
                        // from the second range as the first one has.
                        return a.path == b.path && a.size == b.size && a.modified == b.modified &&
                               a.isDir == b.isDir;
                    });
    const bool shownChanged =
        entriesChanged || state.filter != m_state.filter || state.showHidden != m_state.showHidden;
    // The comparisons above need the old m_state, so the move must not come before them.
    m_state = std::move(state);
    if (shownChanged) {
        m_shown = m_state.shownEntries();
        // Counts dot names among all entries of the folder, whether or not the filter would have
        // let them through; it stays 0 while hidden files are shown.
        m_hiddenCount = 0;
        if (!m_state.showHidden)
            for (const FileEntry &entry : m_state.entries)
                if (entry.name.startsWith(QLatin1Char('.'))) ++m_hiddenCount;
        // Keys and the selection bar act on the selection: never on rows the user cannot see.
        if (!m_state.selected.isEmpty()) {
            // With "a" and ".b" selected, hiding dot files leaves just "a" selected. Showing them
            // again does not bring ".b" back into the selection.
            QSet<QString> stillShown;
            for (const FileEntry &entry : m_shown)
                if (m_state.selected.contains(entry.path)) stillShown.insert(entry.path);
            m_state.selected = stillShown;
        }
        if (m_side == PaneSide::Device) {
            const std::optional<RemoteDevice> device =
                m_deps.device ? m_deps.device() : std::nullopt;
            m_model.setThumbnailDevice(device ? device->id : QString());
        }
        m_model.setEntries(m_shown);
    }
    // Done even when the rows stayed the same, because toggling a selection changes nothing else.
    m_model.setSelectedPaths(m_state.selected);
    if (shownChanged) placeCurrentRow();
    Q_EMIT stateChanged();
}

// Gives -1 for an empty path and for one that is not among the shown rows, which placeCurrentRow
// uses to go on to its next choice.
int PaneController::shownRowOf(const QString &path) const {
    if (path.isEmpty()) return -1;
    for (qsizetype row = 0; row < m_shown.size(); ++row)
        if (m_shown[row].path == path) return int(row);
    return -1;
}

// Chooses the cursor row after the rows were replaced. In a newly shown folder it goes to
// m_landOn, or to the first row when that is not found. In the same folder it stays with its item
// by path, then tries m_landOn, then keeps the row number as far as the list still reaches.
void PaneController::placeCurrentRow() {
    int row;
    if (m_shownFolder != m_state.path) {
        m_shownFolder = m_state.path;
        row = qMax(0, shownRowOf(m_landOn));
    } else {
        row = shownRowOf(m_currentPath);
        // While a folder loads it may show the rows it had before; its own rows come next.
        if (row < 0) row = shownRowOf(m_landOn);
        // If the cursor was on row 5 and 3 rows are left, it goes to min(5, 2) = 2.
        if (row < 0) row = qMin(qMax(m_currentRow, 0), int(m_shown.size()) - 1);
    }
    if (m_shown.isEmpty()) row = -1;
    m_currentRow = row;
    m_currentPath = row >= 0 ? m_shown[row].path : QString();
    Q_EMIT currentRowChanged();  // even when unchanged: the view's rows were replaced
}

// Clamps the row into the list, so callers may step past either end. It bypasses setState, so a
// cursor move emits currentRowChanged without stateChanged.
void PaneController::setCurrentRow(int row) {
    if (m_shown.isEmpty()) return;
    row = qBound(0, row, int(m_shown.size()) - 1);
    const QString path = m_shown[row].path;
    // Both are compared, since the same row number can stand for another item once the rows were
    // replaced.
    if (row == m_currentRow && path == m_currentPath) return;
    m_currentRow = row;
    m_currentPath = path;
    Q_EMIT currentRowChanged();
}

// Reads the row's own path, not m_currentPath: rename and createFolder set that member ahead to a
// path the shown rows do not hold yet.
QString PaneController::currentPath() const {
    return m_currentRow >= 0 && m_currentRow < m_shown.size() ? m_shown[m_currentRow].path
                                                              : QString();
}

bool PaneController::currentIsDir() const {
    return m_currentRow >= 0 && m_currentRow < m_shown.size() && m_shown[m_currentRow].isDir;
}

// True while the typed prefix can still grow, that is, for less than kFindPauseMs after the last
// typed text. The empty test comes first so that a pane nobody typed in is not finding.
bool PaneController::isFinding() const {
    return !m_typed.isEmpty() && m_lastTyped.isValid() && m_lastTyped.elapsed() < kFindPauseMs;
}

bool PaneController::typeToFind(const QString &text) {
    if (!isFinding()) m_typed.clear();
    // The text is kept even when nothing matches, so letters that follow within the pause extend
    // the failed prefix; after the pause a new one starts.
    m_typed += text;
    m_lastTyped.start();
    const int count = int(m_shown.size());
    // The search begins on the current row itself, so a longer prefix that still fits does not
    // move the cursor. With 4 rows and the cursor on row 2 the order is 2, 3, 0, 1.
    const int from = qMax(m_currentRow, 0);
    for (int i = 0; i < count; ++i) {
        const int row = (from + i) % count;
        if (m_shown[row].name.startsWith(m_typed, Qt::CaseInsensitive)) {
            setCurrentRow(row);
            return true;
        }
    }
    return false;
}

void PaneController::setFilterText(const QString &text) {
    if (text == m_state.filter) return;
    PaneState next = m_state;
    next.filter = text;
    setState(next);
}

void PaneController::setShowHidden(bool show) {
    if (show != m_state.showHidden) {
        PaneState next = m_state;
        next.showHidden = show;
        setState(next);
    }
    // Tested apart from the pane's own state, because the pane may already show the wanted value
    // while the setting differs. The write runs as a task, and its failure is emitted through
    // failed.
    if (m_deps.settings && m_deps.settings->showHiddenFiles() != show)
        report(m_deps.settings->setShowHiddenFiles(show));
}

QString PaneController::selectedSizeText() const {
    qint64 bytes = 0;
    // The size test keeps zero and negative sizes out of the sum, so an entry with a negative size
    // cannot lower the total.
    for (const FileEntry &entry : m_state.entries)
        if (entry.size > 0 && m_state.selected.contains(entry.path)) bytes += entry.size;
    return humanBytes(bytes);
}

void PaneController::build() {
    // Matters most when no phone is there: that branch starts no navigation which would raise the
    // number, so without this a listing still under way could replace the "no phone" state.
    ++m_navigation;  // a listing of the previous start no longer applies
    PaneState state = freshState({});
    if (m_side == PaneSide::Computer) {
        state.path = m_deps.fs->homeDir();
    } else {
        const auto device = m_deps.device();
        const auto source = m_deps.source();
        if (!device || !source) {
            setState(freshState(PaneState::noPhone()));
            return;
        }
        state.path = source->rootPath();
    }
    state.loading = true;
    setState(state);
    startNavigate(state.path);
}

void PaneController::startNavigate(const QString &path, const QString &landOn) {
    // Set before the navigation starts, since navigate may already replace the rows, and place the
    // cursor by this path, before its first wait.
    m_landOn = landOn;
    startDetached(navigate(path));
}

QCoro::Task<> PaneController::navigate(QString path) {
    if (m_side == PaneSide::Computer)
        co_await navigateComputer(path);
    else
        co_await navigateDevice(path);
}

QCoro::Task<> PaneController::navigateComputer(QString path) {
    // A path may come typed, from the preferences or from the system in Qt's "/" form: the
    // pane keeps it with the separators it shows, which its entries' paths have too.
    path = QDir::toNativeSeparators(path);
    QPointer<PaneController> self(this);
    // Opening A takes number 7, say, and opening B then takes 8. When A's listing arrives, 7 no
    // longer equals m_navigation and the result is dropped, whichever of the two finishes first.
    const quint64 navigation = ++m_navigation;
    // The old entries stay in the copy, so the rows of the previous folder remain until
    // showListing replaces them; navigateDevice puts cached rows in their place instead.
    PaneState next = m_state;
    if (path != next.path) next.filter.clear();  // a filter narrows the folder it was typed in
    next.path = path;
    next.loading = true;
    next.error.reset();
    setState(next);
    try {
        FileEntries listing = co_await m_deps.fs->list(path);
        // self must be tested first: once the pane is gone, reading m_navigation would touch freed
        // memory.
        if (self && navigation == m_navigation) showListing(std::move(listing));
    } catch (const std::exception &e) {
        if (self && navigation == m_navigation) showFailure(e);
    }
}

QCoro::Task<> PaneController::navigateDevice(QString path) {
    QPointer<PaneController> self(this);
    const auto device = m_deps.device();
    const auto source = m_deps.source();
    if (!device || !source) {
        // Raised here too, so that a listing still under way cannot overwrite the "no phone"
        // state.
        ++m_navigation;
        setState(freshState(PaneState::noPhone()));
        co_return;
    }
    // The phone side keeps its folder with a trailing slash; createFolder appends the new name
    // straight to m_state.path and relies on it.
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    FileEntries cached;
    try {
        cached = m_deps.cache->readDir(device->id, path);
    } catch (const std::exception &) {
        // Only a cache: the phone's own listing follows, and a cache that cannot be read now
        // is reported when the listing is written back.
    }
    const quint64 navigation = ++m_navigation;
    PaneState next = m_state;
    if (path != next.path) next.filter.clear();
    next.path = path;
    // Shows the cached rows, sorted as the pane is now, while the phone is asked. An empty or
    // unreadable cache gives an empty list that is still marked as loading.
    next.entries = sortEntries(cached, next.sortKey, next.sortAsc);
    next.loading = true;
    next.error.reset();
    next.selected.clear();
    setState(next);
    try {
        FileEntries listing = co_await source->list(path);
        if (!self) co_return;
        // A listing of a phone that is no longer selected is neither cached nor shown.
        const auto now = m_deps.device();
        // Compared by id, because the user can switch phones during the wait, and these files
        // would then be stored and shown as those of another phone.
        if (!now || now->id != device->id) co_return;
        std::optional<QString> notKept;
        try {
            // Kept off the event loop (a transaction and its sync to disk), and before the
            // listing shows, so that the cache holds what the pane shows.
            auto kept = m_deps.cache->cacheDirInBackground(device->id, path, listing);
            co_await std::move(kept);
        } catch (const std::exception &e) {
            // The listing did arrive: a cache that cannot keep it must not hide it.
            notKept = velomere::errorText(e);
        }
        // Tested again because storing the listing was a second wait, during which the pane can be
        // destroyed.
        if (!self) co_return;
        // Only the display depends on the navigation number. A listing the user has already moved
        // on from is still cached, so the folder comes up quickly next time.
        if (navigation == m_navigation) showListing(std::move(listing));
        if (notKept)
            Q_EMIT failed(QStringLiteral("This folder could not be kept for quick display: ") +
                          *notKept);
    } catch (const std::exception &e) {
        if (self && navigation == m_navigation) showFailure(e);
    }
}

void PaneController::showListing(FileEntries listing) {
    // The start of a Shift range belongs to the rows being replaced, as does the selection cleared
    // below.
    m_anchorPath.clear();
    PaneState next = m_state;
    next.entries = sortEntries(std::move(listing), next.sortKey, next.sortAsc);
    next.loading = false;
    next.selected.clear();
    setState(next);
    // Cleared only after setState, because placeCurrentRow reads it in there. If it stayed, a
    // later refresh could pull the cursor back to it.
    m_landOn.clear();
}

// Keeps path and entries, so rows already shown, such as cached ones, remain beside the error.
void PaneController::showFailure(const std::exception &error) {
    PaneState next = m_state;
    next.loading = false;
    next.error = velomere::errorText(error);
    setState(next);
}

// At the root the parent equals the current path and nothing happens. Otherwise the cursor lands
// on the folder just left: from "/sdcard/DCIM/" the pane goes to "/sdcard/" with the cursor on
// "/sdcard/DCIM".
void PaneController::goUp() {
    if (m_side == PaneSide::Computer) {
        const QString parent = paths::parent(m_state.path, hostRules());
        if (parent == m_state.path) return;
        startNavigate(parent, asEntryPath(m_state.path));
    } else {
        const QString parent = phoneParent(m_state.path);
        if (parent == m_state.path) return;
        startNavigate(parent, asEntryPath(m_state.path));
    }
}

void PaneController::toggleSelect(const QString &path) {
    PaneState next = m_state;
    // QSet::remove returns true when it took the path out, so the insert runs only for a path that
    // was not selected.
    if (!next.selected.remove(path)) next.selected.insert(path);
    setState(next);
}

void PaneController::selectAll() {
    PaneState next = m_state;
    next.selected.clear();
    // Taken from m_shown, not from all entries, so files hidden by the filter or by their dot name
    // stay out.
    for (const FileEntry &entry : m_shown) next.selected.insert(entry.path);
    setState(next);
}

void PaneController::clearSelection() {
    PaneState next = m_state;
    next.selected.clear();
    setState(next);
}

// Adds to the selection and removes nothing. The rows may come in either order and reach past the
// list: 5 and 2 select rows 2 to 5 as far as they exist.
void PaneController::selectRange(int fromRow, int toRow) {
    if (fromRow > toRow) std::swap(fromRow, toRow);
    PaneState next = m_state;
    for (int row = qMax(0, fromRow); row <= toRow && row < m_shown.size(); ++row)
        next.selected.insert(m_shown[row].path);
    setState(next);
}

void PaneController::selectBand(const QStringList &base, int fromRow, int toRow) {
    PaneState next = m_state;
    // Starts again from base on each call, not from the current selection, so rows drop out when
    // the band shrinks: a band over rows 2 to 6 pulled back to 4 leaves 5 and 6 as base has them.
    next.selected = QSet<QString>(base.begin(), base.end());
    if (fromRow > toRow) std::swap(fromRow, toRow);
    if (toRow >= 0)
        for (int row = qMax(0, fromRow); row <= toRow && row < m_shown.size(); ++row)
            next.selected.insert(m_shown[row].path);
    setState(next);
}

// Shift adds the range from the anchor to the clicked row, a plain click on a folder opens it, and
// any other click toggles the row. A folder is therefore selected by mouse with Ctrl or Shift.
void PaneController::clickRow(int row, int modifiers) {
    if (row < 0 || row >= m_shown.size()) return;
    // A copy, because slots on currentRowChanged run inside setCurrentRow and could replace
    // m_shown before the entry is used.
    const FileEntry entry = m_shown[row];
    setCurrentRow(row);
    if (modifiers & Qt::ShiftModifier) {
        const int anchor = anchorRow();
        // Without an anchor the clicked row becomes one and is selected alone. An existing anchor
        // stays where it is, so further Shift clicks measure from the same row.
        if (anchor < 0) m_anchorPath = entry.path;
        selectRange(anchor < 0 ? row : anchor, row);
    } else if (entry.isDir && !(modifiers & Qt::ControlModifier)) {
        startNavigate(entry.path);
    } else {
        toggleRow(row);
    }
}

void PaneController::toggleRow(int row) {
    if (row < 0 || row >= m_shown.size()) return;
    // The row becomes the anchor whether the toggle selects or deselects it. It is kept as a path,
    // since row numbers shift with sorting and filtering.
    m_anchorPath = m_shown[row].path;
    toggleSelect(m_anchorPath);
}

void PaneController::setSort(SortKey key) {
    PaneState next = m_state;
    if (key == next.sortKey) {
        next.sortAsc = !next.sortAsc;
    } else {
        next.sortKey = key;
        next.sortAsc = true;
    }
    // Sorts the entries already held, with no new listing. setState sees the changed order and
    // rebuilds the rows, and the cursor stays with its item.
    next.entries = sortEntries(next.entries, next.sortKey, next.sortAsc);
    setState(next);
}

// An empty newName gives the item's folder in a form that can be compared, which rename and
// batchRename use to tell folders apart. On the phone "/a/b" with "c" gives "/a/c", and for "/b"
// the folder is already "/", so no second slash is added.
QString PaneController::renamedPath(const FileEntry &entry, const QString &newName) const {
    if (m_side == PaneSide::Computer) {
        const auto rules = hostRules();
        return paths::join(paths::parent(entry.path, rules), newName, rules);
    }
    QString dir = phoneDirOf(entry.path);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir + newName;
}

QCoro::Task<> PaneController::moveTo(FileEntry entry, QString newName) {
    // By value: the caller's entry and name may be gone before the move ends. Nothing of the
    // pane is touched after the wait.
    const QString target = renamedPath(entry, newName);
    if (m_side == PaneSide::Computer) {
        co_await m_deps.fs->move(entry.path, target);
    } else {
        const auto source = m_deps.source();
        if (!source) throw Exception(QStringLiteral("No authorized device connected"));
        co_await source->move(entry.path, target);
    }
}

namespace {

// A refusal of the pane itself, shown as it stands (not as "Exception: ...").
class Refusal : public Exception {
public:
    // refreshWhat is called here because, while the base constructor runs, a virtual call does not
    // yet reach this class's text().
    explicit Refusal(QString message) : Exception(std::move(message)) { refreshWhat(); }
    QString text() const override { return message(); }
};

// Names are compared for clashes through this key and never as plain strings, so both sides of a
// comparison must pass through it with the same pane side.
QString nameKey(const QString &name, PaneSide side) {
    return clashKey(name, side == PaneSide::Device);
}

QString takenText(const QString &name) {
    return QStringLiteral("\"%1\" already exists in this folder").arg(name);
}

bool isUsableName(const QString &name, PaneSide side) {
    // Phone names follow POSIX rules whatever system the computer runs.
    return paths::isSafePeerName(name, side == PaneSide::Computer ? hostRules() : PathRules::Posix);
}

QString unusableText(const QString &name) {
    return QStringLiteral(
               "\"%1\" cannot be a name: it may not be empty, \".\" or \"..\", or "
               "hold \"/\" or \"\\\"")
        .arg(name);
}

}  // namespace

// Asks the file service or the phone for the names in the item's folder, the item's own included,
// instead of using the held entries. It touches no member after the wait, so the caller has to
// check that the pane still exists.
QCoro::Task<QStringList> PaneController::namesBeside(QString path) {
    QStringList names;
    FileEntries listing;
    if (m_side == PaneSide::Computer) {
        listing = co_await m_deps.fs->list(paths::parent(path, hostRules()));
    } else {
        const auto source = m_deps.source();
        if (!source) throw Exception(QStringLiteral("No authorized device connected"));
        QString dir = phoneDirOf(path);
        if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
        listing = co_await source->list(dir);
    }
    for (const FileEntry &entry : listing) names.append(entry.name);
    co_return names;
}

QCoro::Task<> PaneController::rename(FileEntry entry, QString newName) {
    QPointer<PaneController> self(this);
    // A blank or unchanged name ends quietly, without an error, a signal or a refresh.
    if (newName.trimmed().isEmpty() || newName == entry.name) co_return;
    if (m_side == PaneSide::Device && !m_deps.source()) co_return;
    if (!isUsableName(newName, m_side)) throw Refusal(unusableText(newName));
    // The services refuse a taken target too; this check names the clash in the pane's words.
    // Only the item itself may hold the name, as when only the letter case changes on Windows.
    const QString key = nameKey(newName, m_side);
    const QString folder = renamedPath(entry, QString());
    for (const FileEntry &held : m_state.entries) {
        // The folder is compared as well, because renameAt accepts any path, and an equal name in
        // another folder is no clash.
        if (held.path != entry.path && nameKey(held.name, m_side) == key &&
            renamedPath(held, QString()) == folder)
            throw Refusal(takenText(held.name));
    }
    co_await moveTo(entry, newName);
    if (!self) co_return;
    m_currentPath = renamedPath(entry, newName);  // the cursor follows the item
    const QStringList now(m_currentPath), before(entry.name);
    Q_EMIT renamed(now, before);
    co_await refresh();
}

QCoro::Task<> PaneController::renameAt(QString path, QString newName) {
    const QStringList paths(path);
    // entriesFor returns one entry for each path, held or not, so first() always has an element
    // here.
    const FileEntry entry = entriesFor(paths).first();
    co_await rename(entry, newName);
}

// Works out the new names and their problems without moving anything; the preview and the real run
// share it. The rows match entries one to one and in order, and an empty problem means the row may
// go ahead.
QList<PaneController::BatchRow> PaneController::planBatchRename(const FileEntries &entries,
                                                                const QString &templ,
                                                                const QStringList &taken,
                                                                const QSet<QString> &gone) const {
    QList<BatchRow> rows;
    // The number of digits in the count: 12 items give 2, 100 give 3. It goes to buildBatchName
    // together with n, which starts at 1.
    const int width = int(QString::number(entries.size()).size());
    QHash<QString, int> results;  // how many items would carry each name afterwards
    int n = 0;
    for (const FileEntry &entry : entries) {
        ++n;
        BatchRow row{entry.name, buildBatchName(templ, entry.name, entry.isDir, n, width), {}};
        // Items that keep their name are counted too. If "x.jpg" stays and another item would
        // become "x.jpg", the count is 2 and the second item gets the problem, while the unchanged
        // one is skipped below.
        ++results[nameKey(row.to, m_side)];
        rows.append(row);
    }
    QSet<QString> present;
    for (const QString &name : taken) present.insert(nameKey(name, m_side));
    // A name that an earlier rename of the batch would free still counts: the items move one
    // after another, and each move refuses a target that is still taken.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        BatchRow &row = rows[i];
        const QString key = nameKey(row.to, m_side);
        // The order decides which problem is named, and a missing item is reported even if its
        // name would not change. With a to b and b to c, the first row is refused because b is
        // still present. A change that leaves the key the same passes, since the item itself holds
        // that name.
        if (gone.contains(entries[i].path))
            row.problem = QStringLiteral("\"%1\" is no longer in this folder").arg(row.from);
        else if (row.from == row.to)
            continue;
        else if (!isUsableName(row.to, m_side))
            row.problem = unusableText(row.to);
        else if (results.value(key) > 1)
            row.problem = QStringLiteral("More than one item would be named \"%1\"").arg(row.to);
        else if (present.contains(key) && nameKey(row.from, m_side) != key)
            row.problem = takenText(row.to);
    }
    return rows;
}

// Runs in two stages: the whole plan is checked first, and a single problem stops the batch before
// any item moves; then the items are moved one by one up to the first failure.
QCoro::Task<> PaneController::batchRename(FileEntries entries, QString templ) {
    QPointer<PaneController> self(this);
    if (entries.isEmpty() || templ.trimmed().isEmpty()) co_return;
    if (m_side == PaneSide::Device && !m_deps.source()) co_return;
    // The plan is checked against the folder as it is now, not as the pane last showed it.
    QStringList taken;
    // The entries may lie in several folders; each folder is listed once and its names join the
    // same taken list.
    QSet<QString> listedFolders;
    for (const FileEntry &entry : entries) {
        const QString folder = renamedPath(entry, QString());
        if (listedFolders.contains(folder)) continue;
        listedFolders.insert(folder);
        taken += co_await namesBeside(entry.path);
        if (!self) co_return;
    }
    const QList<BatchRow> rows = planBatchRename(entries, templ, taken);
    for (const BatchRow &row : rows)
        if (!row.problem.isEmpty())
            throw Refusal(QStringLiteral("Nothing was renamed: ") + row.problem);
    // What was renamed is announced even when a later rename fails, so that it can be undone.
    QStringList now, before;
    std::exception_ptr failure;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].from == rows[i].to) continue;
        try {
            co_await moveTo(entries[i], rows[i].to);
        } catch (...) {
            // Held back instead of thrown at once, so that the renames already done are announced
            // before the error goes on to the caller.
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) break;
        // The two lists run in parallel, a full new path beside a bare old name: "/a/y.jpg" in now
        // and "x.jpg" in before. Unchanged items appear in neither.
        now.append(renamedPath(entries[i], rows[i].to));
        before.append(entries[i].name);
    }
    if (!now.isEmpty()) Q_EMIT renamed(now, before);
    if (failure) std::rethrow_exception(failure);
    co_await refresh();
}

QCoro::Task<> PaneController::createFolder(QString name) {
    QPointer<PaneController> self(this);
    if (name.trimmed().isEmpty()) co_return;
    // Worked out before the wait, so the folder is made where the pane stood when asked, even if
    // the user moves on meanwhile.
    QString made;
    if (m_side == PaneSide::Computer) {
        made = paths::join(m_state.path, name, hostRules());
        co_await m_deps.fs->mkdir(made);
    } else {
        const auto source = m_deps.source();
        if (!source) co_return;
        made = m_state.path + name;
        co_await source->mkdir(made);
    }
    if (!self) co_return;
    m_currentPath = made;  // the cursor lands on the new folder
    co_await refresh();
}

// Lets a task run on its own and turns its exception into the failed signal. The pane may be gone
// by the time it ends, and the outcome is then dropped.
void PaneController::report(QCoro::Task<> &&task) {
    QPointer<PaneController> self(this);
    startDetached(std::move(task), [self](std::exception_ptr error) {
        if (!self || !error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            Q_EMIT self->failed(velomere::errorText(e));
        } catch (...) {
            Q_EMIT self->failed(QStringLiteral("Unknown failure"));
        }
    });
}

// Returns one entry for each path, in the same order. A path the pane does not hold gets an entry
// with just path, name and location filled in, and is added to gone if the caller passed a set.
FileEntries PaneController::entriesFor(const QStringList &paths, QSet<QString> *gone) const {
    FileEntries out;
    for (const QString &path : paths) {
        const auto held = std::find_if(m_state.entries.begin(), m_state.entries.end(),
                                       [&](const FileEntry &e) { return e.path == path; });
        if (held != m_state.entries.end()) {
            out.append(*held);
            continue;
        }
        FileEntry made;
        made.path = path;
        made.name = m_side == PaneSide::Computer ? paths::baseName(path, hostRules())
                                                 : paths::posixBaseName(path);
        made.location =
            m_side == PaneSide::Computer ? FileLocation::Computer : FileLocation::Device;
        out.append(made);
        if (gone) gone->insert(path);
    }
    return out;
}

void PaneController::renamePath(const QString &path, const QString &newName) {
    const FileEntries entries = entriesFor({path});
    report(rename(entries.first(), newName));
}

QVariantList PaneController::batchRenamePreview(const QStringList &paths,
                                                const QString &templ) const {
    QSet<QString> gone;
    const FileEntries entries = entriesFor(paths, &gone);
    QStringList taken;
    // Uses the entries already held, so the preview answers at once without a listing; batchRename
    // checks again against a fresh one.
    for (const FileEntry &entry : m_state.entries) taken.append(entry.name);
    QVariantList out;
    for (const BatchRow &row : planBatchRename(entries, templ, taken, gone))
        out.append(QVariant::fromValue(row));
    return out;
}

void PaneController::batchRenamePaths(const QStringList &paths, const QString &templ) {
    QSet<QString> gone;
    const FileEntries entries = entriesFor(paths, &gone);
    if (!gone.isEmpty()) {
        // At least one path is gone here, so at least one row has a problem and the batch ends in
        // this block. The names in use are left empty because missing items alone are enough to
        // refuse.
        const QList<BatchRow> rows = planBatchRename(entries, templ, {}, gone);
        for (const BatchRow &row : rows)
            if (!row.problem.isEmpty()) {
                Q_EMIT failed(QStringLiteral("Nothing was renamed: ") + row.problem);
                return;
            }
    }
    report(batchRename(entries, templ));
}

void PaneController::newFolder(const QString &name) {
    report(createFolder(name));
}

QStringList PaneController::selectedPaths() const {
    QStringList out;
    for (const FileEntry &entry : m_state.selectedEntries()) out.append(entry.path);
    return out;
}

QStringList PaneController::actedPaths(const QString &path, bool wholeSelection) const {
    return wholeSelection ? selectedPaths() : QStringList{path};
}

QVariantList PaneController::breadcrumb() const {
    QVariantList out;
    // The phone's path is split by POSIX rules, so the host's own separators play no part there.
    const auto rules = m_side == PaneSide::Computer ? hostRules() : PathRules::Posix;
    for (const auto &segment : paths::segments(m_state.path, rules))
        out.append(QVariant::fromValue(PathCrumb{segment.name, segment.path}));
    return out;
}

}  // namespace velomere
