// Subcommands over the phone's files through adb: listing, sizes, folders, renames, deletions
// and copies with their progress (one JSON line a report, for a file or a folder alike).
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <optional>

#include "cli.h"
#include "core/conflict.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/adb/adb_stream.h"
#include "data/adb/content_check.h"
#include "data/fs/host_path.h"

namespace velomere::cli {
namespace {

const Command ls(QStringLiteral("ls"), QStringLiteral("SERIAL PATH"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     const FileEntries entries = co_await adb->list(context.arg(0), context.arg(1));
                     printEntries(entries);
                     co_return 0;
                 });

const Command stat(QStringLiteral("stat"), QStringLiteral("SERIAL PATH"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       const qint64 size = co_await adb->statSize(context.arg(0), context.arg(1));
                       printJson(size);
                       co_return 0;
                   });

const Command mkdir(QStringLiteral("mkdir"), QStringLiteral("SERIAL PATH"),
                    [](Context &context) -> QCoro::Task<int> {
                        auto adb = context.adb();
                        co_await adb->mkdir(context.arg(0), context.arg(1));
                        co_return 0;
                    });

const Command mv(QStringLiteral("mv"), QStringLiteral("SERIAL FROM TO"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     co_await adb->move(context.arg(0), context.arg(1), context.arg(2));
                     co_return 0;
                 });

const Command rm(QStringLiteral("rm"), QStringLiteral("SERIAL PATH"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     co_await adb->remove(context.arg(0), context.arg(1));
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

// SIZE, when given, is the file's size as a listing showed it: the copy's share is measured
// against it, as the window does, instead of asking the phone.
const Command pull(
    QStringLiteral("pull"), QStringLiteral("[--verify] SERIAL PHONE_PATH TARGET [SIZE]"),
    [](Context &context) -> QCoro::Task<int> {
        const bool verify = takeVerify(context);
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
        if (item.exists() || item.isSymLink()) refuseTaken(target, QStringLiteral("computer"));
        // The copy travels under a hidden name and takes `target` once whole: a
        // failed or stopped one leaves nothing.
        auto copying =
            follow(adb->pull(context.arg(0), phonePath, target, context.stop, knownSize));
        co_await std::move(copying);
        if (verify) co_await verifyCopy(adb, context.arg(0), target, phonePath, context.stop);
        co_return 0;
    });

QSet<QString> phoneNames(const FileEntries &entries) {
    QSet<QString> names;
    for (const FileEntry &entry : entries) names.insert(clashKey(entry.name, true));
    return names;
}

// The names the phone folder `folder` holds, compared as the phone's storage compares them
// (letter case ignored); none when it cannot be listed as a folder.
QCoro::Task<std::optional<QSet<QString>>> phoneNamesIn(std::shared_ptr<AdbService> adb,
                                                       QString serial, QString folder) {
    // With the "/", a file is no folder: its listing fails instead of showing the file.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    try {
        const FileEntries entries = co_await adb->list(serial, folder);
        co_return phoneNames(entries);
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
        auto copying = adb->push(serial, local, target, stop);
        QCORO_FOREACH(TransferProgress report, copying) {
            reports.append(report);
        }
    } catch (const TargetTakenException &) {
        co_return false;
    }
    for (const TransferProgress &report : reports) printJsonSoon(progressJson(report));
    co_return true;
}

// A push leaves nothing behind by itself: it travels under a name of its own, which it
// removes when it fails or is stopped, and takes the target's name only once whole, never
// over an item that appeared there meanwhile.
const Command push(QStringLiteral("push"),
                   QStringLiteral("[--verify] SERIAL LOCAL_PATH PHONE_TARGET"),
                   [](Context &context) -> QCoro::Task<int> {
                       const bool verify = takeVerify(context);
                       auto adb = context.adb();
                       const QString serial = context.arg(0);
                       const QString local = context.arg(1);
                       const QString given = context.arg(2);
                       // A small file named by its target goes at once, in one round trip:
                       // the copy's own last step refuses a taken name, and only then is the
                       // phone asked what stands there (a folder to copy into, or an item).
                       // Its few reports are shown once it is in place.
                       const QFileInfo localItem(local);
                       if (!given.endsWith(QLatin1Char('/')) && localItem.isFile() &&
                           localItem.size() <= adbstream::kStreamFileAtMost) {
                           auto atOnce = pushHeld(adb, serial, local, given, context.stop);
                           if (co_await std::move(atOnce)) {
                               if (verify)
                                   co_await verifyCopy(adb, serial, local, given, context.stop);
                               co_return 0;
                           }
                       }
                       QString folder = given;
                       QString name = paths::baseName(
                           QDir::cleanPath(QFileInfo(local).absoluteFilePath()), hostRules());
                       std::optional<QSet<QString>> taken;
                       if (given.endsWith(QLatin1Char('/'))) {
                           // A folder that must be there: the phone's own words say why it is not.
                           const FileEntries entries = co_await adb->list(serial, given);
                           taken = phoneNames(entries);
                       } else {
                           // A folder is told by its listing; anything else names the item itself.
                           auto asFolder = phoneNamesIn(adb, serial, given);
                           taken = co_await std::move(asFolder);
                           if (!taken) {
                               folder = paths::posixParent(given);
                               name = paths::posixBaseName(given);
                               // A folder that cannot be listed holds nothing yet: adb makes it.
                               auto inParent = phoneNamesIn(adb, serial, folder);
                               taken = co_await std::move(inParent);
                           }
                       }
                       const QString target = paths::posixJoin(folder, name);
                       if (taken && taken->contains(clashKey(name, true)))
                           refuseTaken(target, QStringLiteral("phone"));
                       auto copying = follow(adb->push(serial, local, target, context.stop));
                       co_await std::move(copying);
                       if (verify) co_await verifyCopy(adb, serial, local, target, context.stop);
                       co_return 0;
                   });

}  // namespace
}  // namespace velomere::cli
