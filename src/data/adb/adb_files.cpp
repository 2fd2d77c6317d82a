// The phone's files over adb: listing (the `ls -la` parse and the names-only fallback), sizes,
// folders, renames and deletions.
#include <QDate>
#include <QHash>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "data/adb/adb_service.h"

namespace velomere {

namespace {

const QString kTrashName = QStringLiteral(".VelomereTrash");

// The exit code of a move whose target is taken (EEXIST); `mv` itself exits with 1.
constexpr int kTargetExistsCode = 17;

QString folderText(const QString &path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Calls `fn` for each line of `text`; LF, CR LF and CR all end a line.
template <typename View, typename Fn>
void forEachLine(View text, Fn fn) {
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = text[i];
        if (c != '\n' && c != '\r') continue;
        fn(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) fn(text.sliced(start));
}

// The listing is parsed as the phone's UTF-8 bytes: columns are separated by ASCII white
// space, so a name keeps any other space character it holds.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digits only, as many as given: the fixed-width fields of an ISO 8601 date and time (at most
// four digits, so the value always fits).
std::optional<int> digits(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Turns the date and time columns into local date-times. Converting a local time is costly
// (the C library looks at the zone file each time), and a listing repeats the same minute
// often, so each distinct text is converted once; the system zone's rules are read once.
class LocalTimes {
public:
    // "2024-03-01" and "14:05" (seconds and a fraction of them may follow), as printed by the
    // phone's ls.
    std::optional<QDateTime> parse(QByteArrayView date, QByteArrayView time) {
        if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
        const auto year = digits(date.sliced(0, 4));
        const auto month = digits(date.sliced(5, 2));
        const auto day = digits(date.sliced(8, 2));
        if (!year || !month || !day) return std::nullopt;
        if (time.size() < 5 || time[2] != ':') return std::nullopt;
        const auto hour = digits(time.sliced(0, 2));
        const auto minute = digits(time.sliced(3, 2));
        if (!hour || !minute) return std::nullopt;
        int second = 0;
        int millisecond = 0;
        if (time.size() > 5) {
            if (time.size() < 8 || time[5] != ':') return std::nullopt;
            const auto s = digits(time.sliced(6, 2));
            if (!s) return std::nullopt;
            second = *s;
            if (time.size() > 8) {
                if (time[8] != '.' && time[8] != ',') return std::nullopt;
                // Any number of digits (nanoseconds, or more from a strange ls); only the first
                // three count, so a long fraction is never converted as a whole.
                const QByteArrayView fraction = time.sliced(9);
                if (fraction.isEmpty() || !std::all_of(fraction.begin(), fraction.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; }))
                    return std::nullopt;
                for (qsizetype k = 0; k < 3; ++k)
                    millisecond = millisecond * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
            }
        }
        const qint64 key =
            ((((qint64(*year) * 13 + *month) * 32 + *day) * 24 + *hour) * 60 + *minute) * 60000 +
            second * 1000 + millisecond;
        if (const auto found = m_converted.constFind(key); found != m_converted.cend())
            return *found;
        const QDate d(*year, *month, *day);
        const QTime t(*hour, *minute, second, millisecond);
        std::optional<QDateTime> result;
        if (d.isValid() && t.isValid()) result = QDateTime(d, t, m_zone);
        if (m_converted.size() >= kMaxRemembered) m_converted.clear();
        m_converted.insert(key, result);
        return result;
    }

private:
    static constexpr qsizetype kMaxRemembered = 65536;
    const QTimeZone m_zone = QTimeZone::systemTimeZone();
    QHash<qint64, std::optional<QDateTime>> m_converted;
};

std::optional<FileEntry> parseLine(QByteArrayView line, const QString &folder, LocalTimes &times) {
    // Only the end is trimmed: a line that begins with white space has an empty first column
    // and is no entry.
    while (!line.isEmpty() && isBlank(line.back())) line.chop(1);
    if (line.isEmpty() || line.startsWith("total ") || isBlank(line.front())) return std::nullopt;

    // The first seven columns, then the name: every further column, joined by single spaces.
    QByteArrayView columns[7];
    qsizetype i = 0;
    const qsizetype size = line.size();
    for (int count = 0; count < 7; ++count) {
        while (i < size && isBlank(line[i])) ++i;
        if (i == size) return std::nullopt;  // fewer than 8 columns
        const qsizetype start = i;
        while (i < size && !isBlank(line[i])) ++i;
        columns[count] = line.sliced(start, i - start);
    }
    while (i < size && isBlank(line[i])) ++i;
    if (i == size) return std::nullopt;
    QByteArrayView rest = line.sliced(i);
    QByteArray joined;
    const bool singleSpaced =
        std::none_of(rest.begin(), rest.end(), [](char c) { return isBlank(c) && c != ' '; }) &&
        !rest.contains("  ");
    if (!singleSpaced) {
        for (qsizetype k = 0; k < rest.size();) {
            while (k < rest.size() && isBlank(rest[k])) ++k;
            const qsizetype start = k;
            while (k < rest.size() && !isBlank(rest[k])) ++k;
            if (k == start) break;
            if (!joined.isEmpty()) joined += ' ';
            joined += rest.sliced(start, k - start);
        }
        rest = joined;
    }

    const QByteArrayView permissions = columns[0];
    if (permissions.size() < 10) return std::nullopt;
    const char type = permissions[0];
    if (type != 'd' && type != '-' && type != 'l') return std::nullopt;
    if (rest == "." || rest == "..") return std::nullopt;
    if (type == 'l') {
        const qsizetype arrow = rest.indexOf(" -> ");
        if (arrow >= 0) rest.truncate(arrow);
    }

    FileEntry entry;
    entry.isDir = type == 'd';
    entry.name = QString::fromUtf8(rest);
    entry.path = folder + entry.name;
    entry.location = FileLocation::Device;
    bool ok = false;
    const qint64 size64 = columns[4].toLongLong(&ok, 10);
    entry.size = entry.isDir || !ok ? -1 : size64;
    entry.modified = times.parse(columns[5], columns[6]);
    return entry;
}

FileEntries parseListing(QByteArrayView output, const QString &folder) {
    FileEntries entries;
    entries.reserve(output.count('\n') + 1);
    LocalTimes times;
    forEachLine(output, [&](QByteArrayView line) {
        if (auto entry = parseLine(line, folder, times); entry && entry->name != kTrashName)
            entries.append(std::move(*entry));
    });
    AdbService::sortEntries(entries);
    return entries;
}

}  // namespace

std::optional<FileEntry> AdbService::parseLsLine(const QString &line, const QString &folder) {
    LocalTimes times;
    return parseLine(line.toUtf8(), folder, times);
}

FileEntries AdbService::parseLsLa(const QString &output, const QString &folder) {
    return parseListing(output.toUtf8(), folder);
}

void AdbService::sortEntries(FileEntries &entries) {
    // Each lower-cased name is made once rather than in every comparison (for a name that is
    // lower case already, without a copy).
    const size_t count = size_t(entries.size());
    std::vector<QString> keys;
    keys.reserve(count);
    for (const FileEntry &entry : std::as_const(entries)) keys.push_back(entry.name.toLower());
    std::vector<qsizetype> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool aDir = entries.at(a).isDir;
        if (aDir != entries.at(b).isDir) return aDir;
        return keys[size_t(a)] < keys[size_t(b)];
    });
    // Put each entry in its place by following the permutation's cycles, in place.
    std::vector<bool> placed(count, false);
    for (size_t start = 0; start < count; ++start) {
        if (placed[start]) continue;
        size_t at = start;
        FileEntry held = std::move(entries[qsizetype(start)]);
        for (;;) {
            placed[at] = true;
            const size_t from = size_t(order[at]);
            if (from == start) {
                entries[qsizetype(at)] = std::move(held);
                break;
            }
            entries[qsizetype(at)] = std::move(entries[qsizetype(from)]);
            at = from;
        }
    }
}

QCoro::Task<FileEntries> AdbService::list(QString serial, QString path) {
    const auto keepAlive = weak_from_this().lock();
    const QString folder = folderText(path);
    const QStringList arguments{QStringLiteral("-s"),    serial,
                                QStringLiteral("shell"), QStringLiteral("ls"),
                                QStringLiteral("-la"),   q(path)};
    ProcessResult result = co_await run(arguments);
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("ls failed: ") + result.errText().trimmed());

    struct Parsed {
        FileEntries entries;
        bool blank = true;
    };
    // Parsing a long listing stays off the UI thread. A named function object: GCC 12 destroys
    // a lambda made inside a co_await twice.
    auto parse = [output = std::move(result.standardOutput), folder] {
        return Parsed{parseListing(output, folder),
                      std::all_of(output.begin(), output.end(), isBlank)};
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
    const QString text = QString::fromUtf8(result.standardOutput);
    forEachLine(QStringView(text), [&](QStringView line) {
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
    // `mv` replaces an existing file and moves into an existing folder; neither is a rename.
    // The check and the move run in one shell command line, so nothing can appear at the
    // target between them. A broken link counts as taken too (`-e` follows links).
    const QString target = q(to);
    const QStringList arguments{QStringLiteral("-s"),
                                serial,
                                QStringLiteral("shell"),
                                QStringLiteral("["),
                                QStringLiteral("-e"),
                                target,
                                QStringLiteral("]"),
                                QStringLiteral("||"),
                                QStringLiteral("["),
                                QStringLiteral("-L"),
                                target,
                                QStringLiteral("]"),
                                QStringLiteral("&&"),
                                QStringLiteral("exit"),
                                QString::number(kTargetExistsCode),
                                QStringLiteral("||"),
                                QStringLiteral("mv"),
                                q(from),
                                target};
    const ProcessResult result = co_await run(arguments);
    if (result.exitCode == kTargetExistsCode)
        throw AdbException(QStringLiteral("mv failed: \"%1\" already exists").arg(to));
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("mv failed: ") + result.errText().trimmed());
}

QCoro::Task<> AdbService::remove(QString serial, QString path) {
    const QStringList words{QStringLiteral("rm"), QStringLiteral("-rf"), q(path)};
    co_await shell(serial, words, QStringLiteral("rm"));
}

}  // namespace velomere
