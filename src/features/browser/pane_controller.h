// Drives one browser pane: its folder, sorted listing, selection and sort, navigation,
// renaming and folder creation. The computer pane lists through the file service; the phone
// pane through the selected phone source, showing the cached listing first.
#pragma once

#include <QCoroTask>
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

class PaneController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDevice READ isDevice CONSTANT)
    Q_PROPERTY(QString path READ path NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY stateChanged)
    Q_PROPERTY(int sortKey READ sortKeyIndex NOTIFY stateChanged)
    Q_PROPERTY(bool sortAsc READ sortAsc NOTIFY stateChanged)
    Q_PROPERTY(QVariantList breadcrumb READ breadcrumb NOTIFY stateChanged)
    Q_PROPERTY(velomere::FileEntryModel *entries READ entriesModel CONSTANT)

public:
    struct Deps {
        LocalFsService *fs = nullptr;
        IndexCache *cache = nullptr;  // phone pane only
        std::function<std::optional<RemoteDevice>()> device;
        std::function<std::shared_ptr<RemoteSource>()> source;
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
    // Refuses the whole batch, before anything moves, when a row of its plan has a problem
    // (checked against a fresh listing of the folder).
    QCoro::Task<> batchRename(FileEntries entries, QString templ);
    QCoro::Task<> createFolder(QString name);

    // One row of a batch rename's plan: old name, new name, and what stops it (empty: nothing).
    struct BatchRow {
        QString from;
        QString to;
        QString problem;
    };
    // The plan of a batch rename of `entries` with `templ`, where `taken` holds the names
    // already in their folder and `gone` the paths that are no longer there.
    QList<BatchRow> planBatchRename(const FileEntries &entries, const QString &templ,
                                    const QStringList &taken, const QSet<QString> &gone = {}) const;

    // For QML. Listing failures show in the pane; the failures of the operations started here
    // are announced by `failed`. They act on the paths the prompt was opened for, whatever
    // the listing holds by the time it is answered.
    Q_INVOKABLE void open(const QString &path) { startNavigate(path); }
    Q_INVOKABLE void reload() { startNavigate(m_state.path); }
    Q_INVOKABLE void up() { goUp(); }
    Q_INVOKABLE void toggle(const QString &path) { toggleSelect(path); }
    // Selects the rows between two indexes (both included) on top of the selection.
    Q_INVOKABLE void selectRange(int fromRow, int toRow);
    Q_INVOKABLE void selectEverything() { selectAll(); }
    Q_INVOKABLE void deselectAll() { clearSelection(); }
    Q_INVOKABLE void sortBy(int key) { setSort(SortKey(key)); }
    Q_INVOKABLE void renamePath(const QString &path, const QString &newName);
    // Rows {from, to, problem} for the prompt, against the names the pane shows.
    Q_INVOKABLE QVariantList batchRenamePreview(const QStringList &paths,
                                                const QString &templ) const;
    Q_INVOKABLE void batchRenamePaths(const QStringList &paths, const QString &templ);
    Q_INVOKABLE void newFolder(const QString &name);
    // The paths of the selected entries, in listing order.
    Q_INVOKABLE QStringList selectedPaths() const;

    bool isDevice() const { return m_side == PaneSide::Device; }
    QString path() const { return m_state.path; }
    bool loading() const { return m_state.loading; }
    QString errorText() const { return m_state.error.value_or(QString()); }
    bool hasError() const { return m_state.error.has_value(); }
    int selectedCount() const { return int(m_state.selected.size()); }
    int sortKeyIndex() const { return int(m_state.sortKey); }
    bool sortAsc() const { return m_state.sortAsc; }
    // The folder's segments: [{label, path}], the root first.
    QVariantList breadcrumb() const;
    FileEntryModel *entriesModel() { return &m_model; }

Q_SIGNALS:
    void stateChanged();
    // An operation started from QML failed; `text` says why, for a snack bar.
    void failed(const QString &text);

private:
    void setState(PaneState state);
    void startNavigate(const QString &path);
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
};

}  // namespace velomere
