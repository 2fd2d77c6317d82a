#include "data/fs/local_fs_service.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/local_time.h"
#include "core/platform.h"
#include "data/fs/host_path.h"
#include "data/fs/native_path.h"

namespace velomere {

namespace fs = std::filesystem;

namespace {

// Folders first, then by lower-cased name in character-code order.
void sortListing(FileEntries &entries) {
    std::vector<std::pair<QString, FileEntry>> keyed;
    keyed.reserve(size_t(entries.size()));
    for (FileEntry &entry : entries) keyed.emplace_back(entry.name.toLower(), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.second.isDir != b.second.isDir) return a.second.isDir;
        return a.first < b.first;
    });
    entries.clear();
    for (auto &pair : keyed) entries.append(std::move(pair.second));
}

// When the item (or the item a link leads to) was last written, in milliseconds since the
// epoch. Read from the system rather than from QFileInfo, whose date-time comes in local time
// by a conversion that looks up the system's zone again for every file.
std::optional<qint64> modifiedMillis(const fs::directory_entry &item) {
    std::error_code error;
    const fs::file_time_type written = item.last_write_time(error);
    if (error) return std::nullopt;
    const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since).count();
}

FileEntries listNow(const QString &dir) {
    // A phone's trash folder, which no listing shows on either side.
    const QString hidden = kTrashFolderName;
    const PathRules rules = hostRules();
    const LocalTimeConverter clock;
    FileEntries entries;
    std::error_code error;
    for (fs::directory_iterator it(toNativePath(dir), error), end; !error && it != end;
         it.increment(error)) {
        const QString name = fromNativePath(it->path().filename());
        if (name == hidden) continue;
        const QString path = paths::join(dir, name, rules);
        const QFileInfo info(path);
        // A dangling link, or an item removed since the folder was read.
        if (!info.exists()) continue;
        FileEntry entry;
        entry.path = path;
        entry.name = name;
        entry.isDir = info.isDir();
        entry.location = FileLocation::Computer;
        entry.size = entry.isDir ? -1 : info.size();
        if (const auto modified = modifiedMillis(*it))
            entry.modified = clock.fromEpochMillis(*modified);
        entries.append(std::move(entry));
    }
    if (error) throw fileSystemError(QStringLiteral("Cannot list the folder"), error, dir);
    sortListing(entries);
    return entries;
}

// Copies one file, replacing a file at `to`, and keeps its modification time.
void copyFile(const fs::path &from, const fs::path &to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw fileSystemError(QStringLiteral("Cannot copy the file"), error, fromNativePath(from));
    // The copy is kept when its time cannot be: a time is worth less than the data.
    const QDateTime modified = QFileInfo(fromNativePath(from)).lastModified();
    if (modified.isValid())
        platform::setModificationTime(fromNativePath(to), modified.toMSecsSinceEpoch());
}

// The copy half of a move across volumes. Links are recreated as links, so that a link to a
// folder outside (or above) the tree does not pull that folder in; where the system refuses to
// create a link, the item it points to is copied instead, and a link to nothing is left out.
void copyDirectory(const fs::path &from, const fs::path &to) {
    std::error_code error;
    fs::create_directories(to, error);
    if (error)
        throw fileSystemError(QStringLiteral("Cannot create the folder"), error,
                              fromNativePath(to));
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        std::error_code itemError;
        if (it->is_symlink(itemError)) {
            fs::copy_symlink(source, target, itemError);
            if (!itemError) continue;
        }
        const fs::file_status status = fs::status(source, itemError);
        if (fs::is_directory(status))
            copyDirectory(source, target);
        else if (fs::is_regular_file(status))
            copyFile(source, target);
    }
    if (error)
        throw fileSystemError(QStringLiteral("Cannot list the folder"), error,
                              fromNativePath(from));
}

// Deletes `path` without following links: a link goes, its target stays.
void removePath(const fs::path &path, const QString &text) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return;
    if (error) throw fileSystemError(QStringLiteral("Cannot delete"), error, text);
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    if (error) throw fileSystemError(QStringLiteral("Cannot delete"), error, text);
}

void moveNow(const QString &from, const QString &to) {
    const fs::path source = toNativePath(from);
    const fs::path target = toNativePath(to);
    std::error_code error;
    const bool isDir = fs::is_directory(source, error);
    if (isDir && paths::isSameOrInside(to, from, hostRules()))
        throw FileSystemException(QStringLiteral("Cannot move a folder into itself"), from);
    // A rename would silently replace a file (or an empty folder) at the target. Only the item
    // itself may stand there, as when a name changes only in letter case on Windows.
    if (fs::exists(fs::symlink_status(target, error)) && !fs::equivalent(source, target, error))
        throw FileSystemException(QStringLiteral("Something with that name already exists"), to);

    fs::rename(source, target, error);
    if (!error) return;
    // Typically the target lies on another volume. A link moves as a link where the system
    // allows it.
    std::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(source, linkError))) {
        fs::copy_symlink(source, target, linkError);
        if (!linkError) {
            removePath(source, from);
            return;
        }
    }
    if (isDir)
        copyDirectory(source, target);
    else
        copyFile(source, target);
    removePath(source, from);
}

void copyIntoNow(const QString &path, const QString &dir) {
    const fs::path source = toNativePath(path);
    std::error_code error;
    if (!fs::is_regular_file(fs::status(source, error))) return;
    const PathRules rules = hostRules();
    copyFile(source, toNativePath(paths::join(dir, paths::baseName(path, rules), rules)));
}

void copyNow(const QString &from, const QString &to) {
    const fs::path source = toNativePath(from);
    const fs::path target = toNativePath(to);
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (!fs::exists(status)) throw fileSystemError(QStringLiteral("Cannot copy"), error, from);
    if (fs::exists(fs::symlink_status(target, error)))
        throw FileSystemException(QStringLiteral("Something with that name already exists"), to);
    if (fs::is_directory(status)) {
        if (paths::isSameOrInside(to, from, hostRules()))
            throw FileSystemException(QStringLiteral("Cannot copy a folder into itself"), from);
        copyDirectory(source, target);
    } else {
        copyFile(source, target);
    }
}

void mkdirNow(const QString &path) {
    std::error_code error;
    fs::create_directories(toNativePath(path), error);
    if (error) throw fileSystemError(QStringLiteral("Cannot create the folder"), error, path);
}

qint64 sizeOfNow(const QString &path) {
    const fs::path file = toNativePath(path);
    std::error_code error;
    if (!fs::is_regular_file(fs::status(file, error))) return -1;
    const auto size = fs::file_size(file, error);
    return error ? -1 : qint64(size);
}

}  // namespace

QString LocalFsService::homeDir() const {
    return platform::homeFolder();
}

// Each job is named before it is awaited: GCC 12 destroys a lambda temporary that stands inside
// a co_await expression twice.

QCoro::Task<FileEntries> LocalFsService::list(QString dir) {
    auto job = [dir] { return listNow(dir); };
    co_return co_await runInBackground(std::move(job));
}

QCoro::Task<> LocalFsService::move(QString from, QString to) {
    auto job = [from, to] { moveNow(from, to); };
    co_await runInBackground(std::move(job));
}

QCoro::Task<> LocalFsService::copyInto(QString path, QString dir) {
    auto job = [path, dir] { copyIntoNow(path, dir); };
    co_await runInBackground(std::move(job));
}

QCoro::Task<> LocalFsService::copy(QString from, QString to) {
    auto job = [from, to] { copyNow(from, to); };
    co_await runInBackground(std::move(job));
}

QCoro::Task<> LocalFsService::mkdir(QString path) {
    auto job = [path] { mkdirNow(path); };
    co_await runInBackground(std::move(job));
}

QCoro::Task<> LocalFsService::remove(QString path) {
    auto job = [path] { removePath(toNativePath(path), path); };
    co_await runInBackground(std::move(job));
}

QCoro::Task<qint64> LocalFsService::sizeOf(QString path) {
    auto job = [path] { return sizeOfNow(path); };
    co_return co_await runInBackground(std::move(job));
}

}  // namespace velomere
