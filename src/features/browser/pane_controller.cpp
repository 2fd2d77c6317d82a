#include "features/browser/pane_controller.h"

#include <QPointer>

#include "core/async.h"
#include "core/errors.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/index/index_cache.h"
#include "data/remote/remote_source.h"

namespace velomere {

namespace {

// The parent of a phone folder: "/sdcard/DCIM/" → "/sdcard/", "/sdcard/" → "/".
QString phoneParent(const QString &folder) {
    QString rest = folder;
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    const qsizetype slash = rest.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QString() : rest.left(slash);
    if (parent.isEmpty() || parent == QLatin1String(".") || parent == QLatin1String("/"))
        return QStringLiteral("/");
    return parent + QLatin1Char('/');
}

// The folder holding a phone item, by POSIX rules ("/a/b" → "/a").
QString phoneDirOf(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

PaneController::PaneController(PaneSide side, Deps deps, QObject *parent)
    : QObject(parent), m_side(side), m_deps(std::move(deps)) {
    build();
}

void PaneController::setState(PaneState state) {
    const bool entriesChanged =
        state.entries.size() != m_state.entries.size() ||
        !std::equal(state.entries.begin(), state.entries.end(), m_state.entries.begin(),
                    [](const FileEntry &a, const FileEntry &b) {
                        return a.path == b.path && a.size == b.size && a.modified == b.modified &&
                               a.isDir == b.isDir;
                    });
    m_state = std::move(state);
    if (entriesChanged) m_model.setEntries(m_state.entries);
    m_model.setSelectedPaths(m_state.selected);
    Q_EMIT stateChanged();
}

void PaneController::build() {
    ++m_navigation;  // a listing of the previous start no longer applies
    PaneState state;
    if (m_side == PaneSide::Computer) {
        state.path = m_deps.fs->homeDir();
    } else {
        const auto device = m_deps.device();
        const auto source = m_deps.source();
        if (!device || !source) {
            setState(PaneState::noPhone());
            return;
        }
        state.path = source->rootPath();
    }
    state.loading = true;
    setState(state);
    startNavigate(state.path);
}

void PaneController::startNavigate(const QString &path) {
    startDetached(navigate(path));
}

QCoro::Task<> PaneController::navigate(QString path) {
    if (m_side == PaneSide::Computer)
        co_await navigateComputer(path);
    else
        co_await navigateDevice(path);
}

QCoro::Task<> PaneController::navigateComputer(QString path) {
    QPointer<PaneController> self(this);
    const quint64 navigation = ++m_navigation;
    PaneState next = m_state;
    next.path = path;
    next.loading = true;
    next.error.reset();
    setState(next);
    try {
        FileEntries listing = co_await m_deps.fs->list(path);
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
        ++m_navigation;
        setState(PaneState::noPhone());
        co_return;
    }
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    const FileEntries cached = m_deps.cache->readDir(device->id, path);
    const quint64 navigation = ++m_navigation;
    PaneState next = m_state;
    next.path = path;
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
        if (!now || now->id != device->id) co_return;
        m_deps.cache->cacheDir(device->id, path, listing);
        if (navigation == m_navigation) showListing(std::move(listing));
    } catch (const std::exception &e) {
        if (self && navigation == m_navigation) showFailure(e);
    }
}

void PaneController::showListing(FileEntries listing) {
    PaneState next = m_state;
    next.entries = sortEntries(std::move(listing), next.sortKey, next.sortAsc);
    next.loading = false;
    next.selected.clear();
    setState(next);
}

void PaneController::showFailure(const std::exception &error) {
    PaneState next = m_state;
    next.loading = false;
    next.error = velomere::errorText(error);
    setState(next);
}

void PaneController::goUp() {
    if (m_side == PaneSide::Computer) {
        const QString parent = paths::parent(m_state.path, hostRules());
        if (parent == m_state.path) return;
        startNavigate(parent);
    } else {
        startNavigate(phoneParent(m_state.path));
    }
}

void PaneController::toggleSelect(const QString &path) {
    PaneState next = m_state;
    if (!next.selected.remove(path)) next.selected.insert(path);
    setState(next);
}

void PaneController::selectAll() {
    PaneState next = m_state;
    next.selected.clear();
    for (const FileEntry &entry : next.entries) next.selected.insert(entry.path);
    setState(next);
}

void PaneController::clearSelection() {
    PaneState next = m_state;
    next.selected.clear();
    setState(next);
}

void PaneController::selectRange(int fromRow, int toRow) {
    if (fromRow > toRow) std::swap(fromRow, toRow);
    PaneState next = m_state;
    for (int row = qMax(0, fromRow); row <= toRow && row < next.entries.size(); ++row)
        next.selected.insert(next.entries[row].path);
    setState(next);
}

void PaneController::setSort(SortKey key) {
    PaneState next = m_state;
    if (key == next.sortKey) {
        next.sortAsc = !next.sortAsc;
    } else {
        next.sortKey = key;
        next.sortAsc = true;
    }
    next.entries = sortEntries(next.entries, next.sortKey, next.sortAsc);
    setState(next);
}

QCoro::Task<> PaneController::moveTo(const FileEntry &entry, const QString &newName) {
    if (m_side == PaneSide::Computer) {
        const auto rules = hostRules();
        const QString target = paths::join(paths::parent(entry.path, rules), newName, rules);
        co_await m_deps.fs->move(entry.path, target);
    } else {
        const auto source = m_deps.source();
        if (!source) throw Exception(QStringLiteral("No authorized device connected"));
        QString dir = phoneDirOf(entry.path);
        if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
        co_await source->move(entry.path, dir + newName);
    }
}

QCoro::Task<> PaneController::rename(FileEntry entry, QString newName) {
    QPointer<PaneController> self(this);
    if (newName.trimmed().isEmpty() || newName == entry.name) co_return;
    if (m_side == PaneSide::Device && !m_deps.source()) co_return;
    co_await moveTo(entry, newName);
    if (self) co_await refresh();
}

QCoro::Task<> PaneController::batchRename(FileEntries entries, QString templ) {
    QPointer<PaneController> self(this);
    if (entries.isEmpty() || templ.trimmed().isEmpty()) co_return;
    if (m_side == PaneSide::Device && !m_deps.source()) co_return;
    const int width = int(QString::number(entries.size()).size());
    int n = 0;
    for (const FileEntry &entry : entries) {
        ++n;
        const QString name = buildBatchName(templ, entry.name, entry.isDir, n, width);
        if (name == entry.name) continue;
        co_await moveTo(entry, name);
        if (!self) co_return;
    }
    co_await refresh();
}

QCoro::Task<> PaneController::createFolder(QString name) {
    QPointer<PaneController> self(this);
    if (name.trimmed().isEmpty()) co_return;
    if (m_side == PaneSide::Computer) {
        co_await m_deps.fs->mkdir(paths::join(m_state.path, name, hostRules()));
    } else {
        const auto source = m_deps.source();
        if (!source) co_return;
        co_await source->mkdir(m_state.path + name);
    }
    if (self) co_await refresh();
}

void PaneController::renameRow(int row, const QString &newName) {
    if (!m_model.isValidRow(row)) return;
    startDetached(rename(m_model.at(row), newName));
}

void PaneController::batchRenameSelected(const QString &templ) {
    startDetached(batchRename(m_state.selectedEntries(), templ));
}

void PaneController::newFolder(const QString &name) {
    startDetached(createFolder(name));
}

QVariantList PaneController::breadcrumb() const {
    QVariantList out;
    const auto rules = m_side == PaneSide::Computer ? hostRules() : PathRules::Posix;
    for (const auto &segment : paths::segments(m_state.path, rules))
        out.append(QVariantMap{{QStringLiteral("label"), segment.name},
                               {QStringLiteral("path"), segment.path}});
    return out;
}

}  // namespace velomere
