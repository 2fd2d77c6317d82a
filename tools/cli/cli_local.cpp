// Subcommands over the computer's files and the local stores: folder listings, the duplicate
// finder, the mirror plan, and a write-and-read round of the listing cache for benchmarks.
#include <QDateTime>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <memory>

#include "cli.h"
#include "core/errors.h"
#include "data/fs/duplicate_finder.h"
#include "data/fs/local_fs_service.h"
#include "data/index/index_cache.h"
#include "data/sync/sync_engine.h"

namespace velomere::cli {
namespace {

const Command localLs(QStringLiteral("local-ls"), QStringLiteral("DIR"),
                      [](Context &context) -> QCoro::Task<int> {
                          LocalFsService service;
                          const FileEntries entries = co_await service.list(context.arg(0));
                          printEntries(entries);
                          co_return 0;
                      });

// Progress goes to stderr once a scan has run for a quarter second, then once a second, so that
// a quick scan prints nothing but its result. Folders that could not be read are named on
// stderr after it.
const Command dupes(
    QStringLiteral("dupes"), QStringLiteral("DIR"), [](Context &context) -> QCoro::Task<int> {
        struct Reporter {
            QElapsedTimer sinceStart;
            qint64 lastLineAt = -1;
        };
        auto reporter = std::make_shared<Reporter>();
        reporter->sinceStart.start();
        const auto onProgress = [reporter](DuplicateScanProgress progress) {
            const qint64 now = reporter->sinceStart.elapsed();
            if (now < 250 || (reporter->lastLineAt >= 0 && now - reporter->lastLineAt < 1000))
                return;
            reporter->lastLineAt = now;
            std::fprintf(stderr, "looked at %lld files, compared %lld files (%lld bytes)\n",
                         static_cast<long long>(progress.filesSeen),
                         static_cast<long long>(progress.filesCompared),
                         static_cast<long long>(progress.bytesCompared));
            std::fflush(stderr);
        };
        const DuplicateScan scan =
            co_await DuplicateFinder::scan(context.arg(0), context.stop, onProgress);
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const FileEntries &group : scan.groups) {
            nlohmann::ordered_json files = nlohmann::ordered_json::array();
            for (const FileEntry &entry : group) {
                nlohmann::ordered_json file;
                file["path"] = entry.path.toStdString();
                file["size"] = entry.size;
                files.push_back(std::move(file));
            }
            array.push_back(std::move(files));
        }
        printJson(array);
        if (!scan.unreadableFolders.isEmpty()) {
            QString text = QStringLiteral("%1 folder(s) could not be read:\n")
                               .arg(scan.unreadableFolders.size());
            for (const QString &folder : scan.unreadableFolders)
                text += QStringLiteral("  ") + folder + QLatin1Char('\n');
            std::fputs(text.toUtf8().constData(), stderr);
        }
        co_return 0;
    });

const Command plan(QStringLiteral("plan"), QStringLiteral("SRC_DIR DST_DIR"),
                   [](Context &context) -> QCoro::Task<int> {
                       LocalFsService service;
                       const QString sourceDir = context.arg(0);
                       const QString targetDir = context.arg(1);
                       const FileEntries source = co_await service.list(sourceDir);
                       const FileEntries target = co_await service.list(targetDir);
                       nlohmann::ordered_json names = nlohmann::ordered_json::array();
                       for (const FileEntry &entry : SyncEngine::plan(source, target))
                           names.push_back(entry.name.toStdString());
                       printJson(names);
                       co_return 0;
                   });

// Writes COUNT made-up phone entries of one folder through the cache in DATA_DIR and reads them
// back (the entries carry UTC times, so that making them costs little next to the cache); prints
// how many were written and read, and the milliseconds each took.
const Command indexRoundTrip(
    QStringLiteral("index-roundtrip"), QStringLiteral("DATA_DIR COUNT"),
    [](Context &context) -> QCoro::Task<int> {
        bool ok = false;
        const int count = context.arg(1).toInt(&ok);
        if (!ok || count < 0) throw UsageError{QStringLiteral("COUNT must be a whole number")};
        const auto cache = IndexCache::open(context.arg(0));
        const QString folder = QStringLiteral("/sdcard/Bench/");
        FileEntries entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("file_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
            entries.append(FileEntry{
                folder + name, name, false, FileLocation::Device, qint64(1000 + i),
                QDateTime::fromMSecsSinceEpoch(1700000000000 + 1000 * qint64(i), Qt::UTC)});
        }
        QElapsedTimer clock;
        clock.start();
        cache->cacheDir(QStringLiteral("adb:BENCH"), folder, entries);
        const qint64 writeMs = clock.restart();
        const FileEntries back = cache->readDir(QStringLiteral("adb:BENCH"), folder);
        nlohmann::ordered_json result;
        result["written"] = entries.size();
        result["read"] = back.size();
        result["writeMs"] = writeMs;
        result["readMs"] = clock.elapsed();
        printJson(result);
        co_return 0;
    });

}  // namespace
}  // namespace velomere::cli
