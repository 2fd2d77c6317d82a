// The phone's files over adb: listing (the `ls -la` parse and the names-only fallback), sizes,
// folders, renames and deletions.
#include <QDate>
#include <QTime>

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"

namespace velomere {

namespace {

const QString kTrashName = QStringLiteral(".VelomereTrash");

QString folderText(const QString &path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Calls `fn` for each line of `text`; LF, CR LF and CR all end a line.
template <typename Fn>
void forEachLine(QStringView text, Fn fn) {
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r') continue;
        fn(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < size) fn(text.sliced(start));
}

// Digits only, as many as given: the fixed-width fields of an ISO 8601 date and time.
std::optional<int> digits(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "2024-03-01" and "14:05" (seconds and a fraction of them may follow), as printed by the
// phone's ls, read as local time.
std::optional<QDateTime> parseModified(QStringView date, QStringView time) {
    if (date.size() != 10 || date[4] != u'-' || date[7] != u'-') return std::nullopt;
    const auto year = digits(date.sliced(0, 4));
    const auto month = digits(date.sliced(5, 2));
    const auto day = digits(date.sliced(8, 2));
    if (!year || !month || !day) return std::nullopt;
    if (time.size() < 5 || time[2] != u':') return std::nullopt;
    const auto hour = digits(time.sliced(0, 2));
    const auto minute = digits(time.sliced(3, 2));
    int second = 0;
    int millisecond = 0;
    if (time.size() > 5) {
        if (time.size() < 8 || time[5] != u':') return std::nullopt;
        const auto s = digits(time.sliced(6, 2));
        if (!s) return std::nullopt;
        second = *s;
        if (time.size() > 8) {
            if (time[8] != u'.' && time[8] != u',') return std::nullopt;
            const QStringView fraction = time.sliced(9);
            if (!digits(fraction)) return std::nullopt;
            for (qsizetype k = 0; k < 3; ++k)
                millisecond =
                    millisecond * 10 + (k < fraction.size() ? fraction[k].unicode() - u'0' : 0);
        }
    }
    if (!hour || !minute) return std::nullopt;
    const QDate d(*year, *month, *day);
    const QTime t(*hour, *minute, second, millisecond);
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    return QDateTime(d, t);
}

std::optional<FileEntry> parseLine(QStringView line, const QString &folder) {
    // Only the end is trimmed: a line that begins with white space has an empty first column
    // and is no entry.
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    if (line.isEmpty() || line.startsWith(u"total ")) return std::nullopt;
    if (line.front().isSpace()) return std::nullopt;

    // The first seven columns, then the name: every further column, joined by single spaces.
    QStringView columns[7];
    QString name;
    int count = 0;
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (i < size) {
        while (i < size && line[i].isSpace()) ++i;
        if (i == size) break;
        const qsizetype start = i;
        while (i < size && !line[i].isSpace()) ++i;
        const QStringView column = line.sliced(start, i - start);
        if (count < 7) {
            columns[count] = column;
        } else {
            if (!name.isEmpty()) name += QLatin1Char(' ');
            name += column;
        }
        ++count;
    }
    if (count < 8) return std::nullopt;

    const QStringView permissions = columns[0];
    if (permissions.size() < 10) return std::nullopt;
    const QChar type = permissions[0];
    if (type != u'd' && type != u'-' && type != u'l') return std::nullopt;
    if (name == u"." || name == u"..") return std::nullopt;
    if (type == u'l') {
        const qsizetype arrow = name.indexOf(u" -> ");
        if (arrow >= 0) name.truncate(arrow);
    }

    FileEntry entry;
    entry.isDir = type == u'd';
    entry.path = folder + name;
    entry.name = std::move(name);
    entry.location = FileLocation::Device;
    bool ok = false;
    const qint64 size64 = columns[4].toLongLong(&ok, 10);
    entry.size = entry.isDir || !ok ? -1 : size64;
    entry.modified = parseModified(columns[5], columns[6]);
    return entry;
}

}  // namespace

std::optional<FileEntry> AdbService::parseLsLine(const QString &line, const QString &folder) {
    return parseLine(line, folder);
}

FileEntries AdbService::parseLsLa(const QString &output, const QString &folder) {
    FileEntries entries;
    forEachLine(output, [&](QStringView line) {
        if (auto entry = parseLine(line, folder); entry && entry->name != kTrashName)
            entries.append(std::move(*entry));
    });
    sortEntries(entries);
    return entries;
}

void AdbService::sortEntries(FileEntries &entries) {
    // Each lower-cased name is made once rather than in every comparison.
    std::vector<QString> keys;
    keys.reserve(size_t(entries.size()));
    for (const FileEntry &entry : entries) keys.push_back(entry.name.toLower());
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (entries[a].isDir != entries[b].isDir) return entries[a].isDir;
        return keys[size_t(a)] < keys[size_t(b)];
    });
    FileEntries sorted;
    sorted.reserve(entries.size());
    for (const qsizetype index : order) sorted.append(std::move(entries[index]));
    entries = std::move(sorted);
}

QCoro::Task<FileEntries> AdbService::list(QString serial, QString path) {
    const auto keepAlive = weak_from_this().lock();
    const QString folder = folderText(path);
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("ls"),
                                QStringLiteral("-la"),   q(path)};
    const ProcessResult result = co_await run(arguments);
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("ls failed: ") + result.errText().trimmed());

    struct Parsed {
        FileEntries entries;
        bool blank = true;
    };
    // The phone prints UTF-8 whatever the computer's own encoding is, so names are read as
    // such. Decoding and parsing a long listing both stay off the UI thread.
    // A named function object: GCC 12 destroys a lambda made inside a co_await twice.
    auto parse = [output = result.standardOutput, folder] {
        const QString text = QString::fromUtf8(output);
        return Parsed{parseLsLa(text, folder), text.trimmed().isEmpty()};
    };
    Parsed parsed = co_await runInBackground(std::move(parse));
    // Output that yields no entry is in a form the parser does not know.
    if (parsed.entries.isEmpty() && !parsed.blank) co_return co_await listNamesOnly(serial, path);
    co_return std::move(parsed.entries);
}

QCoro::Task<FileEntries> AdbService::listNamesOnly(QString serial, QString path) {
    const QString folder = folderText(path);
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("ls"),
                                QStringLiteral("-p1"),   q(path)};
    // Whatever the output holds is used, whether ls succeeded or not.
    const ProcessResult result = co_await run(arguments);
    FileEntries entries;
    forEachLine(QString::fromUtf8(result.standardOutput), [&](QStringView line) {
        line = line.trimmed();
        if (line.isEmpty() || line == u"./" || line == u"../") return;
        FileEntry entry;
        entry.isDir = line.endsWith(u'/');
        if (entry.isDir) line.chop(1);
        if (line == kTrashName) return;
        entry.name = line.toString();
        entry.path = folder + entry.name;
        entry.location = FileLocation::Device;
        entries.append(std::move(entry));
    });
    sortEntries(entries);
    co_return entries;
}

QCoro::Task<qint64> AdbService::statSize(QString serial, QString path) {
    const QStringList arguments{QStringLiteral("-s"),
                                serial,
                                QStringLiteral("shell"),
                                QStringLiteral("stat"),
                                QStringLiteral("-c"),
                                QStringLiteral("%s"),
                                q(path)};
    const ProcessResult result = co_await run(arguments);
    if (result.exitCode != 0) co_return -1;
    bool ok = false;
    const qint64 size = result.outText().trimmed().toLongLong(&ok, 10);
    co_return ok ? size : -1;
}

QCoro::Task<> AdbService::mkdir(QString serial, QString path) {
    const QStringList words{QStringLiteral("mkdir"), QStringLiteral("-p"), q(path)};
    co_await shell(serial, words, QStringLiteral("mkdir"));
}

QCoro::Task<> AdbService::move(QString serial, QString from, QString to) {
    const QStringList words{QStringLiteral("mv"), q(from), q(to)};
    co_await shell(serial, words, QStringLiteral("mv"));
}

QCoro::Task<> AdbService::remove(QString serial, QString path) {
    const QStringList words{QStringLiteral("rm"), QStringLiteral("-rf"), q(path)};
    co_await shell(serial, words, QStringLiteral("rm"));
}

}  // namespace velomere
