// The phone's files over adb: listing (a long listing, or names only when its form is unknown),
// sizes, folders, renames and deletions. The listings are read in adb_parse.cpp.
#include "data/adb/adb_files.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/process.h"
#include "data/adb/adb_parse.h"
#include "data/adb/adb_service.h"

namespace velomere {

namespace {

// The exit code of a move whose target is taken (EEXIST); `mv` itself exits with 1.
constexpr int kTargetExistsCode = 17;

QString folderText(const QString &path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

}  // namespace

QCoro::Task<FileEntries> AdbFiles::list(QString serial, QString path) {
    const auto keepAlive = hold();
    const QString folder = folderText(path);
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("ls"),
                                QStringLiteral("-lab"),  AdbRunner::q(path)};
    // The listing is parsed while it arrives, off the UI thread: each piece of the output goes
    // to a worker as soon as the one before it was read, so that parsing a long listing
    // overlaps the phone's writing it, and what is left at the end is the sort.
    auto reader = std::make_shared<adbparse::LsReader>(folder);
    const ProcessOutputSink sink = [reader](QByteArray piece) {
        return feedInBackground(reader, std::move(piece));
    };
    auto running = runProcessStreamed(runner().adbPath(), arguments, sink);
    const ProcessResult result = co_await std::move(running);
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("ls failed: ") + result.errText().trimmed());

    // A named function object: GCC 12 destroys a lambda made inside a co_await twice.
    auto finish = [reader] { return reader->finish(); };
    FileEntries entries = co_await runInBackground(std::move(finish));
    // Output that yields no entry is in a form the parser does not know.
    if (entries.isEmpty() && !reader->blank()) co_return co_await listNamesOnly(serial, path);
    co_return entries;
}

QCoro::Task<FileEntries> AdbFiles::listTree(QString serial, QString path) {
    const auto keepAlive = hold();
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("ls"),
                                QStringLiteral("-lRab"), AdbRunner::q(path)};
    ProcessResult result = co_await runner().run(arguments);
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("ls failed: ") + result.errText().trimmed());
    auto parse = [output = std::move(result.standardOutput)] {
        return adbparse::parseLsTree(output);
    };
    co_return co_await runInBackground(std::move(parse));
}

QCoro::Task<FileEntries> AdbFiles::listNamesOnly(QString serial, QString path) {
    const QString folder = folderText(path);
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("ls"),
                                QStringLiteral("-p1b"),  AdbRunner::q(path)};
    // Whatever the output holds is used, whether ls succeeded or not.
    const ProcessResult result = co_await runner().run(arguments);
    co_return adbparse::parseLsNames(result.standardOutput, folder);
}

QCoro::Task<qint64> AdbFiles::statSize(QString serial, QString path) {
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("stat"),
                                QStringLiteral("-c"),    QStringLiteral("%s"),
                                AdbRunner::q(path)};
    const ProcessResult result = co_await runner().run(arguments);
    if (result.exitCode != 0) co_return -1;
    bool ok = false;
    const qint64 size = result.outText().trimmed().toLongLong(&ok, 10);
    co_return ok ? size : -1;
}

QCoro::Task<std::optional<StorageSpace>> AdbFiles::freeSpace(QString serial, QString path) {
    // A phone that went away must not hold a footer's question open for long.
    constexpr int kTimeoutMs = 15000;
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("df"),
                                QStringLiteral("-k"),    AdbRunner::q(path)};
    try {
        const ProcessResult result = co_await runner().run(arguments, kTimeoutMs);
        co_return adbparse::parseDf(result.outText());
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<QString> AdbFiles::fileSystemOf(QString serial, QString path) {
    constexpr int kTimeoutMs = 15000;
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("stat"),
                                QStringLiteral("-f"),    QStringLiteral("-c"),
                                QStringLiteral("%T"),    AdbRunner::q(path)};
    try {
        const ProcessResult result = co_await runner().run(arguments, kTimeoutMs);
        if (result.exitCode != 0) co_return QString();
        const QString type = result.outText().trimmed();
        co_return type.contains(QLatin1Char('\n')) ? QString() : type;
    } catch (const std::exception &) {
        co_return QString();
    }
}

QCoro::Task<> AdbFiles::mkdir(QString serial, QString path) {
    const QStringList words{QStringLiteral("mkdir"), QStringLiteral("-p"), AdbRunner::q(path)};
    co_await runner().shell(serial, words, QStringLiteral("mkdir"));
}

QCoro::Task<> AdbFiles::move(QString serial, QString from, QString to) {
    // `mv` replaces an existing file and moves into an existing folder; neither is a rename.
    // The check and the move run in one shell command line, so nothing can appear at the
    // target between them. A broken link counts as taken too (`-e` follows links).
    const QStringList arguments = AdbTransfers::noReplaceMoveArguments(serial, from, to);
    const ProcessResult result = co_await runner().run(arguments);
    if (result.exitCode == kTargetExistsCode)
        throw AdbException(QStringLiteral("mv failed: \"%1\" already exists").arg(to));
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("mv failed: ") + result.errText().trimmed());
}

QCoro::Task<QByteArray> AdbFiles::readHead(QString serial, QString path, qint64 maxBytes,
                                           std::stop_token stop) {
    const auto keepAlive = hold();
    // exec-out passes its first word to the phone's shell as it is (later words are quoted
    // by adb itself), so the whole line goes as one word, quoted like every other. Its
    // stderr would land among the bytes: a file that cannot be read answers nothing.
    const QString line =
        QStringLiteral("head -c %1 %2 2>/dev/null").arg(maxBytes).arg(AdbRunner::q(path));
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("exec-out"), line};
    ProcessResult result = co_await runProcess(runner().adbPath(), arguments, -1, std::move(stop));
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("head failed: ") + result.errText().trimmed());
    co_return std::move(result.standardOutput);
}

QCoro::Task<> AdbFiles::remove(QString serial, QString path) {
    const QStringList words{QStringLiteral("rm"), QStringLiteral("-rf"), AdbRunner::q(path)};
    co_await runner().shell(serial, words, QStringLiteral("rm"));
}

QStringList AdbFiles::findWords(const QString &folder, const QString &text) {
    // The name is matched as a glob: its own wildcard characters stand for themselves.
    QString pattern;
    for (const QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') ||
            c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return {
        QStringLiteral("find"),       AdbRunner::q(folder),
        QStringLiteral("-mindepth"),  QStringLiteral("1"),
        QStringLiteral("-iname"),     AdbRunner::q(QLatin1Char('*') + pattern + QLatin1Char('*')),
        QStringLiteral("-exec"),      QStringLiteral("stat"),
        QStringLiteral("-c"),         AdbRunner::q(QStringLiteral("%s|%Y|%F|%n")),
        QStringLiteral("{}"),         QStringLiteral("+"),
        QStringLiteral("2>/dev/null")};
}

QCoro::Task<FileEntries> AdbFiles::findBelow(QString serial, QString folder, QString text,
                                             int limit, std::stop_token stop) {
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
    arguments += findWords(folder, text);
    const ProcessResult result =
        co_await runProcess(runner().adbPath(), arguments, -1, std::move(stop));
    FileEntries entries = adbparse::parseFindOutput(result.standardOutput);
    // A folder it may not read makes find exit with 1 after the rest; nothing at all with an
    // error is a failure.
    if (entries.isEmpty() && result.exitCode != 0 && !result.errText().trimmed().isEmpty())
        throw AdbException(QStringLiteral("search failed: ") + result.errText().trimmed());
    if (entries.size() > limit) entries.resize(limit);
    co_return entries;
}

}  // namespace velomere
