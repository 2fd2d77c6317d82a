// Subcommands over the phone's files through adb: listing, sizes, folders, renames, deletions
// and copies with their progress (one JSON line a report, for a file or a folder alike).
#include <QFileInfo>

#include "cli.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "data/fs/local_fs_service.h"

namespace velomere::cli {
namespace {

// The object FileEntry::toJson() holds, written straight as text: a listing of 100,000
// entries would otherwise build as many documents only to print them.
void appendEntryJson(std::string &out, const FileEntry &entry) {
    out += "{\"name\":";
    appendJsonString(out, entry.name);
    out += ",\"path\":";
    appendJsonString(out, entry.path);
    out += entry.isDir ? ",\"isDir\":true,\"size\":" : ",\"isDir\":false,\"size\":";
    out += std::to_string(entry.size);
    out += ",\"modified\":";
    out += entry.modified ? std::to_string(entry.modified->toMSecsSinceEpoch()) : "null";
    out += '}';
}

const Command ls(QStringLiteral("ls"), QStringLiteral("SERIAL PATH"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     const FileEntries entries = co_await adb->list(context.arg(0), context.arg(1));
                     printJsonArray(entries.size(), [&](std::string &out, qsizetype i) {
                         appendEntryJson(out, entries[i]);
                     });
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

// Follows a copy to `target`; when it fails or is stopped, what it left there is removed, but
// only when nothing stood at `target` before it began.
QCoro::Task<int> copyTo(QCoro::AsyncGenerator<TransferProgress> sequence, bool targetWasFree,
                        std::function<QCoro::Task<>()> removeTarget) {
    std::exception_ptr failure;
    try {
        co_return co_await follow(std::move(sequence));
    } catch (...) {
        failure = std::current_exception();
    }
    if (targetWasFree) {
        try {
            co_await removeTarget();
        } catch (const std::exception &) {
            // The copy's own failure is the one to report.
        }
    }
    std::rethrow_exception(failure);
}

// SIZE, when given, is the file's size as a listing showed it: the copy's share is measured
// against it, as the window does, instead of asking the phone.
const Command pull(QStringLiteral("pull"), QStringLiteral("SERIAL PHONE_PATH TARGET [SIZE]"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       const QString target = context.arg(2);
                       qint64 knownSize = -1;
                       if (context.args.size() > 3) {
                           bool number = false;
                           knownSize = context.arg(3).toLongLong(&number);
                           if (!number || knownSize < 0)
                               throw UsageError{QStringLiteral("SIZE must be a number of bytes")};
                       }
                       const bool free =
                           !QFileInfo(target).exists() && !QFileInfo(target).isSymLink();
                       // Named first: GCC 12 destroys a lambda made inside co_await twice.
                       std::function<QCoro::Task<>()> remove = [target]() -> QCoro::Task<> {
                           LocalFsService fs;
                           co_await fs.remove(target);
                       };
                       auto copying =
                           copyTo(adb->pull(context.arg(0), context.arg(1), target, context.stop,
                                             knownSize),
                                  free, std::move(remove));
                       co_return co_await std::move(copying);
                   });

// A push leaves nothing behind by itself: it travels under a name of its own, which it
// removes when it fails or is stopped, and takes the target's name only once whole. Whatever
// stands at the target then was not made by this command and stays.
const Command push(QStringLiteral("push"), QStringLiteral("SERIAL LOCAL_PATH PHONE_TARGET"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       auto copying = follow(
                           adb->push(context.arg(0), context.arg(1), context.arg(2), context.stop));
                       co_return co_await std::move(copying);
                   });

}  // namespace
}  // namespace velomere::cli
