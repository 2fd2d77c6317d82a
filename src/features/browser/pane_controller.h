// Drives one browser pane: its folder, sorted listing, selection and sort, navigation,
// renaming and folder creation. The computer pane lists through the file service; the phone
// pane through the selected phone source, showing the cached listing first.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/models/remote_device.h"
#include "features/browser/pane_state.h"
#include "features/common/file_entry_model.h"

namespace velomere {

class IndexCache;
class LocalFsService;
class RemoteSource;
class SettingsService;

// One row of a batch rename's plan: old name, new name, and what stops it (empty: nothing).
struct BatchRenameRow {
    Q_GADGET
    QML_VALUE_TYPE(batchRenameRow)
    Q_PROPERTY(QString from MEMBER from FINAL)
    Q_PROPERTY(QString to MEMBER to FINAL)
    Q_PROPERTY(QString problem MEMBER problem FINAL)

public:
    QString from;
    QString to;
    QString problem;
};

// One folder of the breadcrumb: its name and its path.
struct PathCrumb {
    Q_GADGET
    QML_VALUE_TYPE(pathCrumb)
    Q_PROPERTY(QString label MEMBER label FINAL)
    Q_PROPERTY(QString path MEMBER path FINAL)

public:
    QString label;
    QString path;

    // Equal rows leave a list that QML shows unchanged (its delegates stay).
    bool operator==(const PathCrumb &) const = default;
};

class PaneController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool isDevice READ isDevice CONSTANT FINAL)
    Q_PROPERTY(QString path READ path NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString error READ errorText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged FINAL)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY stateChanged FINAL)
    Q_PROPERTY(int sortKey READ sortKeyIndex NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool sortAsc READ sortAsc NOTIFY stateChanged FINAL)
    Q_PROPERTY(QVariantList breadcrumb READ breadcrumb NOTIFY stateChanged FINAL)
    Q_PROPERTY(velomere::FileEntryModel *entries READ entriesModel CONSTANT FINAL)
    // What the listing shows: the rows under the filter and the hidden-files choice.
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY stateChanged FINAL)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY stateChanged FINAL)
    // The rows without the filter, and the names starting with "." left out of them.
    Q_PROPERTY(int totalCount READ totalCount NOTIFY stateChanged FINAL)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY stateChanged FINAL)
    // The selected files' bytes together, as short text ("4.2 MB"); folders count nothing.
    Q_PROPERTY(QString selectedSizeText READ selectedSizeText NOTIFY stateChanged FINAL)
    // The row keys act on; -1 when the listing shows no row.
    Q_PROPERTY(int currentRow READ currentRow WRITE setCurrentRow NOTIFY currentRowChanged FINAL)

public:
    struct Deps {
        LocalFsService *fs = nullptr;
        IndexCache *cache = nullptr;  // phone pane only
        std::function<std::optional<RemoteDevice>()> device;
        std::function<std::shared_ptr<RemoteSource>()> source;
        // Keeps the hidden-files choice, which both panes share; none keeps it for this run.
        SettingsService *settings = nullptr;
    };

    PaneController(PaneSide side, Deps deps, QObject *parent = nullptr);

    PaneSide side() const { return m_side; }
    const PaneState &state() const { return m_state; }

    // Returns to the start: the home folder, the phone's root, or the no-phone state; the
    // first listing runs right after.
    void build();

    QCoro::Task<> navigate(QString path);
    QCoro::Task<> refresh() { return navigate(m_state.path); }
    void goUp();
    void toggleSelect(const QString &path);
    void selectAll();
    void clearSelection();
    void setSort(SortKey key);
    // Renames never replace: a name taken in the folder, or an unusable name, is refused
    // before anything moves.
    QCoro::Task<> rename(FileEntry entry, QString newName);
    // The same for the item at `path`, whether or not the listing shows it.
    QCoro::Task<> renameAt(QString path, QString newName);
    // Refuses the whole batch, before anything moves, when a row of its plan has a problem
    // (checked against a fresh listing of the folder).
    QCoro::Task<> batchRename(FileEntries entries, QString templ);
    QCoro::Task<> createFolder(QString name);

    using BatchRow = BatchRenameRow;
    // The plan of a batch rename of `entries` with `templ`, where `taken` holds the names
    // already in their folder and `gone` the paths that are no longer there.
    QList<BatchRow> planBatchRename(const FileEntries &entries, const QString &templ,
                                    const QStringList &taken, const QSet<QString> &gone = {}) const;

    // For QML. Listing failures show in the pane; the failures of the operations started here
    // are announced by `failed`. They act on the paths the prompt was opened for, whatever
    // the listing holds by the time it is answered.
    Q_INVOKABLE void open(const QString &path) { startNavigate(path); }
    // Opens `folder` with the row of `path` in it current (a search result shown in place).
    Q_INVOKABLE void openAt(const QString &folder, const QString &path) {
        startNavigate(folder, path);
    }
    Q_INVOKABLE void reload() { startNavigate(m_state.path); }
    Q_INVOKABLE void up() { goUp(); }
    Q_INVOKABLE void toggle(const QString &path) { toggleSelect(path); }
    // Selects the rows between two indexes (both included) on top of the selection.
    Q_INVOKABLE void selectRange(int fromRow, int toRow);
    // A rubber band over the rows between two indexes (both included, in either order): the
    // selection becomes `base` (the paths selected when the band began) and those rows. A
    // band over no row (-1) leaves `base` alone.
    Q_INVOKABLE void selectBand(const QStringList &base, int fromRow, int toRow);
    // A click on a shown row with the keyboard's modifiers (Qt::KeyboardModifiers): Shift adds
    // the rows from the anchor to it (the row alone, which becomes the anchor, when there is
    // none), Ctrl toggles it; a plain click opens a folder and toggles a file. The row becomes
    // current; a row a click toggled becomes the anchor.
    Q_INVOKABLE void clickRow(int row, int modifiers);
    // The row's own checkbox: toggles it and makes it the anchor.
    Q_INVOKABLE void toggleRow(int row);
    // The row a Shift+click selects from: the one last toggled by a click, while the listing
    // that showed it stays and it is shown; -1 otherwise.
    int anchorRow() const { return shownRowOf(m_anchorPath); }
    Q_INVOKABLE void selectEverything() { selectAll(); }
    Q_INVOKABLE void deselectAll() { clearSelection(); }
    Q_INVOKABLE void sortBy(int key) { setSort(SortKey(key)); }
    Q_INVOKABLE void renamePath(const QString &path, const QString &newName);
    // The plan's rows (BatchRenameRow values) for the prompt, against the names the pane shows.
    Q_INVOKABLE QVariantList batchRenamePreview(const QStringList &paths,
                                                const QString &templ) const;
    Q_INVOKABLE void batchRenamePaths(const QStringList &paths, const QString &templ);
    Q_INVOKABLE void newFolder(const QString &name);
    // The paths of the selected entries, in listing order.
    Q_INVOKABLE QStringList selectedPaths() const;
    // What an action on the row at `path` works on: the whole selection when it was asked from
    // a selected row's menu (`wholeSelection`), else that row alone.
    Q_INVOKABLE QStringList actedPaths(const QString &path, bool wholeSelection) const;
    // The path of the current row; "" when there is none.
    Q_INVOKABLE QString currentPath() const;
    // Whether the current row is a folder.
    Q_INVOKABLE bool currentIsDir() const;
    // Type-to-find: adds `text` to the typed prefix (begun afresh after a second without
    // typing) and makes the first row from the current one whose name starts with it, in any
    // case, current. Answers whether a row matched.
    Q_INVOKABLE bool typeToFind(const QString &text);
    // Whether a typed prefix is still being added to (typed less than a second ago).
    Q_INVOKABLE bool isFinding() const;

    bool isDevice() const { return m_side == PaneSide::Device; }
    QString path() const { return m_state.path; }
    bool loading() const { return m_state.loading; }
    QString errorText() const { return m_state.error.value_or(QString()); }
    bool hasError() const { return m_state.error.has_value(); }
    int selectedCount() const { return int(m_state.selected.size()); }
    int sortKeyIndex() const { return int(m_state.sortKey); }
    bool sortAsc() const { return m_state.sortAsc; }
    // The folder's segments (PathCrumb values), the root first.
    QVariantList breadcrumb() const;
    FileEntryModel *entriesModel() { return &m_model; }
    QString filterText() const { return m_state.filter; }
    void setFilterText(const QString &text);
    bool showHidden() const { return m_state.showHidden; }
    // Also keeps the choice in the settings; a failure to keep it is announced by `failed`.
    void setShowHidden(bool show);
    int shownCount() const { return int(m_shown.size()); }
    int totalCount() const { return int(m_state.entries.size()) - m_hiddenCount; }
    int hiddenCount() const { return m_hiddenCount; }
    QString selectedSizeText() const;
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);

    // How long a typed prefix waits for its next letter.
    static constexpr int kFindPauseMs = 1000;

Q_SIGNALS:
    void stateChanged();
    // Also after a new listing replaced the rows, so that a view puts its cursor back.
    void currentRowChanged();
    // An operation started from QML failed; `text` says why, for a snack bar.
    void failed(const QString &text);
    // Items of this pane were renamed: `paths` are where they are now, `oldNames` the names
    // they had, pair by pair in the order of the renames.
    void renamed(const QStringList &paths, const QStringList &oldNames);

private:
    void setState(PaneState state);
    // Lists `path`; the row of `landOn` (the folder just left, when going up) becomes current,
    // else the first row.
    void startNavigate(const QString &path, const QString &landOn = QString());
    // Puts the current row back after the shown rows were replaced: in a new folder on the
    // landing row, in the same folder on the entry it was on (or the row it had).
    void placeCurrentRow();
    int shownRowOf(const QString &path) const;
    // The state the pane starts over with (a new phone, no phone): it keeps the view choices.
    PaneState freshState(PaneState state) const;
    QCoro::Task<> navigateComputer(QString path);
    QCoro::Task<> navigateDevice(QString path);
    // The answer of the newest navigation: its entries in the pane's order, or its failure.
    void showListing(FileEntries listing);
    void showFailure(const std::exception &error);
    QCoro::Task<> moveTo(FileEntry entry, QString newName);
    // The path an entry gets when renamed to `newName` in its own folder.
    QString renamedPath(const FileEntry &entry, const QString &newName) const;
    // The names in the folder of `path`, freshly listed.
    QCoro::Task<QStringList> namesBeside(QString path);
    // The entries for these paths: the pane's entry where it shows one, else one made from
    // the path (a file, by its name), whose path then goes into `gone`.
    FileEntries entriesFor(const QStringList &paths, QSet<QString> *gone = nullptr) const;
    // Starts `task`; its failure goes to `failed`.
    void report(QCoro::Task<> &&task);

    PaneSide m_side;
    Deps m_deps;
    PaneState m_state;
    FileEntryModel m_model;
    // Only the newest navigation applies its listing.
    quint64 m_navigation = 0;
    FileEntries m_shown;  // what the model holds: m_state.shownEntries()
    int m_hiddenCount = 0;
    QString m_shownFolder;  // the folder whose rows m_shown holds
    QString m_landOn;       // see startNavigate
    int m_currentRow = -1;
    QString m_currentPath;
    QString m_anchorPath;  // see anchorRow; a new listing forgets it
    QString m_typed;       // type-to-find's prefix
    QElapsedTimer m_lastTyped;
};

}  // namespace velomere
