// Subcommands over the phone's files through adb: listing, sizes, folders, renames, deletions
// and copies with their progress (one JSON line a report, for a file or a folder alike).
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cstdio>
#include <optional>

#include "cli.h"
#include "core/async.h"
#include "core/conflict.h"
#include "core/errors.h"
#include "core/same_file.h"
#include "data/adb/adb_service.h"
#include "data/adb/adb_stream.h"
#include "data/adb/content_check.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/remote/preflight.h"
#include "data/remote/remote_source.h"

namespace velomere::cli {
namespace {

const Command ls(QStringLiteral("ls"), QStringLiteral("SERIAL PATH"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     const FileEntries entries =
                         co_await adb->files().list(context.arg(0), context.arg(1));
                     printEntries(entries);
                     co_return 0;
                 });

const Command stat(QStringLiteral("stat"), QStringLiteral("SERIAL PATH"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       const qint64 size =
                           co_await adb->files().statSize(context.arg(0), context.arg(1));
                       printJson(size);
                       co_return 0;
                   });

const Command mkdir(QStringLiteral("mkdir"), QStringLiteral("SERIAL PATH"),
                    [](Context &context) -> QCoro::Task<int> {
                        auto adb = context.adb();
                        co_await adb->files().mkdir(context.arg(0), context.arg(1));
                        co_return 0;
                    });

const Command mv(QStringLiteral("mv"), QStringLiteral("SERIAL FROM TO"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     co_await adb->files().move(context.arg(0), context.arg(1), context.arg(2));
                     co_return 0;
                 });

const Command rm(QStringLiteral("rm"), QStringLiteral("SERIAL PATH"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     co_await adb->files().remove(context.arg(0), context.arg(1));
                     co_return 0;
                 });

// A copy's target, as the window takes a pane's folder: a folder that exists (or a path ending
// in a separator, which must be one) means "into this folder under the item's own name";
// anything else is the item's new path. A name that is taken is refused before anything is
// copied: nothing is ever replaced, and another name can be given as the target.
[[noreturn]] void refuseTaken(const QString &target, const QString &side) {
    throw Exception(
        QStringLiteral("\"%1\" already exists on the %2; nothing was copied (give a free name as "
                       "the target)")
            .arg(target, side));
}

bool endsWithSeparator(const QString &path, PathRules rules) {
    return path.endsWith(QLatin1Char('/')) ||
           (rules == PathRules::Windows && path.endsWith(QLatin1Char('\\')));
}

// Takes "--verify" out of the command's arguments: whether it was there.
bool takeVerify(Context &context) {
    return context.args.removeAll(QStringLiteral("--verify")) > 0;
}

// Compares the copy's files with their sources by their contents: a difference fails the
// command; a phone that cannot digest leaves the copy as it is and says so.
QCoro::Task<> verifyCopy(std::shared_ptr<AdbService> adb, QString serial, QString computerPath,
                         QString phonePath, std::stop_token stop) {
    const QList<QPair<QString, QString>> files = filesOfItem(computerPath, phonePath);
    const ContentCheck check = co_await checkContents(adb->adbPath(), serial, files, stop);
    if (!check.ran) {
        std::fputs(("The content check could not run: " + check.whyNot + "\n").toUtf8().constData(),
                   stderr);
        co_return;
    }
    if (!check.differing.isEmpty())
        throw Exception(QStringLiteral("the copy differs from its source (%1 of %2): %3")
                            .arg(check.algorithm, QString::number(files.size()),
                                 check.differing.join(QStringLiteral(", "))));
    printJsonSoon({{"verified", check.algorithm.toStdString()}, {"files", files.size()}});
}

// The exit code of a copy refused before any byte of it moved: it cannot fit its destination
// (its free room, or the file system's largest file or names).
constexpr int kRefusedExit = 3;

// Measures `item`, which is to land under its name in `folder` (on the phone for a push), as
// the window does before a batch: where it cannot fit, says why with the figures and answers
// kRefusedExit; none where it fits or nothing is known against it.
QCoro::Task<std::optional<int>> refusedFirst(std::shared_ptr<AdbService> adb, QString serial,
                                             bool pull, FileEntry item, QString folder,
                                             std::stop_token stop) {
    auto phone = std::make_shared<AdbSource>(std::move(adb), std::move(serial));
    try {
        auto checking = checkBatchFits(phone, pull, {item}, folder, stop);
        co_await std::move(checking);
    } catch (const BatchRefusedException &refusal) {
        std::fputs((refusal.message() + QLatin1Char('\n')).toUtf8().constData(), stderr);
        co_return kRefusedExit;
    }
    co_return std::nullopt;
}

// What a copy does where its target's name is taken: refuse (nothing copied), or, with
// "--conflict skip-identical", go into folders that meet their own name, leave alone every
// file that is the same file as the one there (size and time), copy what is missing, and refuse
// before anything moves where a file differs.
enum class OnConflict { Refuse, SkipIdentical };

OnConflict takeConflictOption(Context &context) {
    OnConflict mode = OnConflict::Refuse;
    for (qsizetype i = 0; i < context.args.size(); ++i) {
        if (context.args[i] != QLatin1String("--conflict")) continue;
        const QString value = context.args.value(i + 1);
        if (value == QLatin1String("skip-identical"))
            mode = OnConflict::SkipIdentical;
        else if (value != QLatin1String("refuse"))
            throw UsageError{QStringLiteral("--conflict takes refuse or skip-identical")};
        context.args.remove(i, 2);
        break;
    }
    return mode;
}

// What "skip identical" found for one item and everything below it: the copies still to make
// (each a source path and its target), the files left alone, and the files that differ.
struct IdenticalPlan {
    QList<QPair<FileEntry, QString>> copies;
    qint64 identical = 0;
    QStringList differing;
};

// Everything below a folder of either side by its path relative to the folder ("a/b.txt"),
// from one listing of the whole tree: the phone's `ls -lRab`, a walk of the computer's.
using TreeListing = QMap<QString, FileEntry>;

TreeListing computerTree(const QString &root) {
    TreeListing tree;
    const QString base = QDir(root).absolutePath() + QLatin1Char('/');
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        FileEntry entry;
        entry.path = info.absoluteFilePath();
        entry.name = info.fileName();
        entry.isDir = info.isDir();
        entry.size = entry.isDir ? -1 : info.size();
        entry.modified = info.lastModified();
        tree.insert(entry.path.mid(base.size()), entry);
    }
    return tree;
}

QCoro::Task<TreeListing> phoneTree(std::shared_ptr<AdbService> adb, QString serial, QString root) {
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    auto listing = adb->files().listTree(serial, root);
    const FileEntries entries = co_await std::move(listing);
    TreeListing tree;
    const QString base = root + QLatin1Char('/');
    for (const FileEntry &entry : entries)
        if (entry.path.startsWith(base)) tree.insert(entry.path.mid(base.size()), entry);
    co_return tree;
}

FileEntries valuesOf(const TreeListing &tree) {
    return FileEntries(tree.begin(), tree.end());
}

// Compares the source item `from` with the destination item `into` of the same name, one
// listing of each whole tree (never a question per file or per folder), into `plan`.
QCoro::Task<> planIdentical(std::shared_ptr<AdbService> adb, QString serial, bool pull,
                            FileEntry from, FileEntry into, std::shared_ptr<IdenticalPlan> plan) {
    if (!from.isDir || !into.isDir) {
        // A file that meets a file, or either meets the other kind.
        const FileEntries ones{from};
        const FileEntries others{into};
        if (sameFile(from, into, commonTimeStep(timeStepOf(ones), timeStepOf(others))))
            ++plan->identical;
        else
            plan->differing.append(into.path);
        co_return;
    }
    auto onPhone = phoneTree(adb, serial, pull ? from.path : into.path);
    const TreeListing phone = co_await std::move(onPhone);
    auto walking = [root = pull ? into.path : from.path] { return computerTree(root); };
    const TreeListing computer = co_await runInBackground(std::move(walking));
    const TreeListing &source = pull ? phone : computer;
    const TreeListing &target = pull ? computer : phone;
    QHash<QString, const FileEntry *> there;
    for (auto it = target.begin(); it != target.end(); ++it)
        there.insert(clashKey(it.key(), !pull), &it.value());
    const qint64 step = commonTimeStep(timeStepOf(valuesOf(source)), timeStepOf(valuesOf(target)));
    QString copiedWhole;  // a folder copied with everything in it: its items are not looked at
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QString &relative = it.key();
        const FileEntry &entry = it.value();
        if (!copiedWhole.isEmpty() && relative.startsWith(copiedWhole)) continue;
        const FileEntry *found = there.value(clashKey(relative, !pull));
        if (!found) {
            plan->copies.append({entry, pull ? QDir(into.path).filePath(relative)
                                             : paths::posixJoin(into.path, relative)});
            if (entry.isDir) copiedWhole = relative + QLatin1Char('/');
        } else if (entry.isDir && found->isDir) {
            continue;
        } else if (sameFile(entry, *found, step)) {
            ++plan->identical;
        } else {
            plan->differing.append(found->path);
        }
    }
}

// Copies what the plan holds once nothing in it differs, then says what it did.
// Outlives the wait: the command's context lives in runCommand's frame, which awaits it.
QCoro::Task<int> copyNotIdentical(Context &context, std::shared_ptr<AdbService> adb, bool pull,
                                  FileEntry from, FileEntry into) {
    auto plan = std::make_shared<IdenticalPlan>();
    auto planning = planIdentical(adb, context.arg(0), pull, from, into, plan);
    co_await std::move(planning);
    if (!plan->differing.isEmpty()) {
        throw Exception(
            QStringLiteral("%1 file(s) on the %2 differ from the ones being copied and were not "
                           "replaced; nothing was copied: %3")
                .arg(plan->differing.size())
                .arg(pull ? QStringLiteral("computer") : QStringLiteral("phone"),
                     plan->differing.mid(0, 5).join(QStringLiteral(", "))));
    }
    for (const auto &[entry, target] : std::as_const(plan->copies)) {
        auto copying =
            follow(pull ? adb->transfers().pull(context.arg(0), entry.path, target, context.stop,
                                                entry.isDir ? -1 : entry.size)
                        : adb->transfers().push(context.arg(0), entry.path, target, context.stop));
        co_await std::move(copying);
    }
    nlohmann::ordered_json summary;
    summary["identical"] = plan->identical;
    summary["copied"] = plan->copies.size();
    printJson(summary);
    co_return 0;
}

// The computer's item at `path` as a listing entry, or none when nothing stands there.
std::optional<FileEntry> computerEntry(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    FileEntry entry;
    entry.path = path;
    entry.name = info.fileName();
    entry.isDir = info.isDir();
    entry.size = entry.isDir ? -1 : info.size();
    entry.modified = info.lastModified();
    return entry;
}

// The phone's item named `name` in `folder`'s listing, if any.
std::optional<FileEntry> phoneEntry(const FileEntries &listing, const QString &name) {
    for (const FileEntry &entry : listing)
        if (clashKey(entry.name, true) == clashKey(name, true)) return entry;
    return std::nullopt;
}

// What the phone folder `folder` holds; none when it cannot be listed as a folder.
QCoro::Task<std::optional<FileEntries>> phoneListingOf(std::shared_ptr<AdbService> adb,
                                                       QString serial, QString folder) {
    // With the "/", a file is no folder: its listing fails instead of showing the file.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    try {
        const FileEntries entries = co_await adb->files().list(serial, folder);
        co_return entries;
    } catch (const AdbException &) {
        co_return std::nullopt;
    }
}

// Pushes `local` to `target` with its reports held back, and prints them once it is in
// place; answers false, having printed nothing, when the target's name was taken.
QCoro::Task<bool> pushHeld(std::shared_ptr<AdbService> adb, QString serial, QString local,
                           QString target, std::stop_token stop) {
    QList<TransferProgress> reports;
    try {
        auto copying = adb->transfers().push(serial, local, target, stop);
        QCORO_FOREACH(TransferProgress report, copying) {
            reports.append(report);
        }
    } catch (const TargetTakenException &) {
        co_return false;
    }
    for (const TransferProgress &report : reports) printJsonSoon(progressJson(report));
    co_return true;
}

// SIZE, when given, is the file's size as a listing showed it: the copy's share is measured
// against it, as the window does, instead of asking the phone.
const Command pull(
    QStringLiteral("pull"),
    QStringLiteral("[--verify] [--conflict refuse|skip-identical] SERIAL PHONE_PATH TARGET "
                   "[SIZE]"),
    [](Context &context) -> QCoro::Task<int> {
        const bool verify = takeVerify(context);
        const OnConflict onConflict = takeConflictOption(context);
        auto adb = context.adb();
        const QString phonePath = context.arg(1);
        QString target = context.arg(2);
        qint64 knownSize = -1;
        if (context.args.size() > 3) {
            bool number = false;
            knownSize = context.arg(3).toLongLong(&number);
            if (!number || knownSize < 0)
                throw UsageError{QStringLiteral("SIZE must be a number of bytes")};
        }
        const PathRules rules = hostRules();
        const QFileInfo given(target);
        if (given.isDir() || endsWithSeparator(target, rules)) {
            if (!given.isDir())
                throw FileSystemException(QStringLiteral("No such folder on the computer"), target);
            // A name from the phone becomes a computer path only through the checked
            // join.
            target = paths::peerChildPath(target, paths::posixBaseName(phonePath), rules);
        }
        const QFileInfo item(target);
        if (item.exists() || item.isSymLink()) {
            if (onConflict == OnConflict::Refuse || item.isSymLink())
                refuseTaken(target, QStringLiteral("computer"));
            const QString parent = paths::posixParent(phonePath);
            auto listingParent = adb->files().list(context.arg(0), parent.endsWith(QLatin1Char('/'))
                                                                       ? parent
                                                                       : parent + QLatin1Char('/'));
            const FileEntries listing = co_await std::move(listingParent);
            const std::optional<FileEntry> from =
                phoneEntry(listing, paths::posixBaseName(phonePath));
            if (!from)
                throw AdbException(QStringLiteral("No such file or folder on the phone: ") +
                                   phonePath);
            const std::optional<FileEntry> into = computerEntry(target);
            if (!into) refuseTaken(target, QStringLiteral("computer"));
            auto copying = copyNotIdentical(context, adb, true, *from, *into);
            co_return co_await std::move(copying);
        }
        // The copy travels under a hidden name and takes `target` once whole. A file whose
        // size is known keeps that name's bytes when it stops, and the same command run
        // again goes on from them; a folder leaves nothing.
        std::optional<FileEntry> source;
        if (knownSize < 0) {
            const QString parent = paths::posixParent(phonePath);
            auto listing = phoneListingOf(adb, context.arg(0), parent);
            const std::optional<FileEntries> listed = co_await std::move(listing);
            source = listed ? phoneEntry(*listed, paths::posixBaseName(phonePath)) : std::nullopt;
            if (source && !source->isDir) knownSize = std::max<qint64>(source->size, 0);
        } else {
            source.emplace();
            source->path = phonePath;
            source->name = paths::posixBaseName(phonePath);
            source->size = knownSize;
        }
        // An item the phone does not show is not measured: its copy says why it fails.
        if (source) {
            FileEntry landing = *source;
            landing.name = QFileInfo(target).fileName();
            auto checking = refusedFirst(adb, context.arg(0), true, landing,
                                         QFileInfo(target).absolutePath(), context.stop);
            if (const std::optional<int> refused = co_await std::move(checking)) co_return *refused;
        }
        auto copying = follow(
            adb->transfers().pull(context.arg(0), phonePath, target, context.stop, knownSize));
        const int code = co_await std::move(copying);
        if (code == 0 && verify)
            co_await verifyCopy(adb, context.arg(0), target, phonePath, context.stop);
        co_return code;
    });

// A push leaves nothing behind by itself: it travels under a name of its own, which it
// removes when it fails or is stopped, and takes the target's name only once whole, never
// over an item that appeared there meanwhile.
const Command push(
    QStringLiteral("push"),
    QStringLiteral("[--verify] [--conflict refuse|skip-identical] SERIAL "
                   "LOCAL_PATH PHONE_TARGET"),
    [](Context &context) -> QCoro::Task<int> {
        const bool verify = takeVerify(context);
        const OnConflict onConflict = takeConflictOption(context);
        auto adb = context.adb();
        const QString serial = context.arg(0);
        const QString local = context.arg(1);
        const QString given = context.arg(2);
        // A small file named by its target goes at once, in one round trip:
        // the copy's own last step refuses a taken name, and only then is the
        // phone asked what stands there (a folder to copy into, or an item).
        // Its few reports are shown once it is in place.
        const QFileInfo localItem(local);
        const std::optional<FileEntry> here = computerEntry(localItem.absoluteFilePath());
        if (!given.endsWith(QLatin1Char('/')) && localItem.isFile() &&
            localItem.size() <= adbstream::kStreamFileAtMost) {
            // Measured as the item it names; a folder of that name is measured
            // again below, under the file's own name.
            FileEntry landing = *here;
            landing.name = paths::posixBaseName(given);
            auto checking =
                refusedFirst(adb, serial, false, landing, paths::posixParent(given), context.stop);
            if (const std::optional<int> refused = co_await std::move(checking)) co_return *refused;
            auto atOnce = pushHeld(adb, serial, local, given, context.stop);
            if (co_await std::move(atOnce)) {
                if (verify) co_await verifyCopy(adb, serial, local, given, context.stop);
                co_return 0;
            }
        }
        QString folder = given;
        QString name =
            paths::baseName(QDir::cleanPath(QFileInfo(local).absoluteFilePath()), hostRules());
        std::optional<FileEntries> listed;
        if (given.endsWith(QLatin1Char('/'))) {
            // A folder that must be there: the phone's own words say why it is not.
            listed = co_await adb->files().list(serial, given);
        } else {
            // A folder is told by its listing; anything else names the item itself.
            auto asFolder = phoneListingOf(adb, serial, given);
            listed = co_await std::move(asFolder);
            if (!listed) {
                folder = paths::posixParent(given);
                name = paths::posixBaseName(given);
                // A folder that cannot be listed holds nothing yet: adb makes it.
                auto inParent = phoneListingOf(adb, serial, folder);
                listed = co_await std::move(inParent);
            }
        }
        const QString target = paths::posixJoin(folder, name);
        const std::optional<FileEntry> there = listed ? phoneEntry(*listed, name) : std::nullopt;
        if (there) {
            if (onConflict == OnConflict::Refuse || !here)
                refuseTaken(target, QStringLiteral("phone"));
            auto copying = copyNotIdentical(context, adb, false, *here, *there);
            co_return co_await std::move(copying);
        }
        if (here) {
            FileEntry landing = *here;
            landing.name = name;
            auto checking = refusedFirst(adb, serial, false, landing, folder, context.stop);
            if (const std::optional<int> refused = co_await std::move(checking)) co_return *refused;
        }
        auto copying = follow(adb->transfers().push(serial, local, target, context.stop));
        co_await std::move(copying);
        if (verify) co_await verifyCopy(adb, serial, local, target, context.stop);
        co_return 0;
    });

}  // namespace
}  // namespace velomere::cli
