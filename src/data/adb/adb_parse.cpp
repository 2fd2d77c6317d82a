// The texts the phone and the adb tool print, read into records: `ls -lab` and `ls -p1b`
// listings, `adb devices -l` rows, the phone's `ip` address and route tables, `df`, `adb
// version`, `adb mdns services`, `adb install` and a search's `find`. Pure functions in a
// file of their own, so that they can be exercised without running any program.
#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "data/adb/adb_parse.h"

namespace velomere {

namespace {

const QString kTrashName = kTrashFolderName;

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

// Whether the character at `at` is escaped: an odd number of backslashes stands before it.
bool isEscaped(QByteArrayView text, qsizetype at) {
    qsizetype slashes = 0;
    while (at - slashes > 0 && text[at - slashes - 1] == '\\') ++slashes;
    return slashes % 2 == 1;
}

// `text` without its trailing white space, except white space that is part of an escape
// ("name\ " is a name that ends in a space).
QByteArrayView chopBlanks(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.back()) && !isEscaped(text, text.size() - 1))
        text.chop(1);
    return text;
}

// A name as `ls -b` prints it, back to its bytes: "\ " and "\\" for themselves, the C escapes
// of control characters, and "\NNN" in octal for any other byte that cannot be shown. The
// escapes are what let a listing carry a name that holds a line break.
QByteArray unescapeName(QByteArrayView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            bytes += c;
            continue;
        }
        const char next = text[++i];
        if (next >= '0' && next <= '7') {
            int value = 0;
            qsizetype k = i;
            for (; k < text.size() && k < i + 3 && text[k] >= '0' && text[k] <= '7'; ++k)
                value = value * 8 + (text[k] - '0');
            bytes += char(value & 0xff);
            i = k - 1;
            continue;
        }
        static constexpr char kLetters[] = "abefnrtv";
        static constexpr char kControls[] = "\a\b\x1b\f\n\r\t\v";
        const char *letter = std::char_traits<char>::find(kLetters, 8, next);
        bytes += letter ? kControls[letter - kLetters] : next;
    }
    return bytes;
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
    line = chopBlanks(line);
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
    if (type == 'l') {
        // A space inside an escaped name is "\ ", so the first bare arrow ends the name.
        const qsizetype arrow = rest.indexOf(" -> ");
        if (arrow >= 0) rest.truncate(arrow);
    }
    const QByteArray name = unescapeName(rest);
    // An escape can spell any byte; a separator or NUL cannot be part of a real name.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
        return std::nullopt;

    FileEntry entry;
    entry.isDir = type == 'd';
    entry.name = QString::fromUtf8(name);
    entry.path = folder + entry.name;
    entry.location = FileLocation::Device;
    bool ok = false;
    const qint64 size64 = columns[4].toLongLong(&ok, 10);
    entry.size = entry.isDir || !ok ? -1 : size64;
    entry.modified = times.parse(columns[5], columns[6]);
    return entry;
}

// The first IPv4 address written as a word of its own in `text` from `from` on: four numbers of
// one to three digits up to 255 without leading zeros, not part of a longer number or of a
// longer dotted text.
std::optional<QString> firstIpv4(const QString &text, qsizetype from = 0) {
    static const QRegularExpression pattern(QStringLiteral(
        R"((?<![0-9.])([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})(?![0-9]|\.[0-9]))"));
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text, from);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // A part with a leading zero is refused: some readers take it as octal ("010" is 8).
        bool valid = true;
        for (int part = 1; part <= 4; ++part) {
            const QString digits = match.captured(part);
            valid = valid && digits.toInt() <= 255 && (digits.size() == 1 || digits[0] != u'0');
        }
        if (valid) return match.captured(0);
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileEntry> adbparse::parseLsLine(const QString &line, const QString &folder) {
    LocalTimes times;
    return parseLine(line.toUtf8(), folder, times);
}

FileEntries adbparse::parseLsLa(const QString &output, const QString &folder) {
    return parseLsBytes(output.toUtf8(), folder);
}

FileEntries adbparse::parseLsBytes(QByteArrayView output, const QString &folder) {
    LsReader reader(folder);
    reader.feed(output);
    return reader.finish();
}

struct adbparse::LsReader::Times : LocalTimes {};

adbparse::LsReader::LsReader(QString folder)
    : m_folder(std::move(folder)), m_times(std::make_unique<Times>()) {}

adbparse::LsReader::~LsReader() = default;

void adbparse::LsReader::take(QByteArrayView line) {
    if (auto entry = parseLine(line, m_folder, *m_times); entry && entry->name != kTrashName)
        m_entries.append(std::move(*entry));
}

void adbparse::LsReader::feed(QByteArrayView piece) {
    if (m_blank) m_blank = std::all_of(piece.begin(), piece.end(), isBlank);
    // Lines end at LF, CR LF or CR. A piece may end inside a line, or between the CR and the LF
    // of one line end: the empty line that then seems to follow is no entry anyway.
    const auto isEnd = [](char c) { return c == '\n' || c == '\r'; };
    const auto end = std::find_if(piece.rbegin(), piece.rend(), isEnd);
    if (end == piece.rend()) {
        m_partial += piece;
        return;
    }
    const qsizetype whole = piece.size() - (end - piece.rbegin());
    if (m_partial.isEmpty()) {
        forEachLine(piece.first(whole), [this](QByteArrayView line) { take(line); });
    } else {
        // The line begun in an earlier piece ends in this one.
        const qsizetype first = std::find_if(piece.begin(), piece.end(), isEnd) - piece.begin();
        m_partial += piece.first(first);
        take(m_partial);
        m_partial.clear();
        forEachLine(piece.sliced(first, whole - first),
                    [this](QByteArrayView line) { take(line); });
    }
    m_partial += piece.sliced(whole);
}

FileEntries adbparse::LsReader::finish() {
    if (!m_partial.isEmpty()) take(m_partial);
    m_partial.clear();
    sortEntries(m_entries);
    return std::move(m_entries);
}

FileEntries adbparse::parseLsTree(QByteArrayView output) {
    // Sections apart by an empty line, each a header ("FOLDER:", escaped as the names are)
    // and that folder's long listing. A name cannot hold a line break unescaped, so no line
    // of a listing is empty.
    FileEntries all;
    while (!output.isEmpty()) {
        qsizetype end = output.indexOf("\n\n");
        if (end < 0) end = output.size();
        const QByteArrayView section = output.first(end);
        output = output.sliced(std::min(end + 2, output.size()));
        const qsizetype lineEnd = section.indexOf('\n');
        const QByteArrayView header = chopBlanks(lineEnd < 0 ? section : section.first(lineEnd));
        if (!header.endsWith(':') || lineEnd < 0) continue;
        QString folder = QString::fromUtf8(unescapeName(header.chopped(1)));
        while (folder.contains(QLatin1String("//")))
            folder.replace(QLatin1String("//"), QLatin1String("/"));
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        all += parseLsBytes(section.sliced(lineEnd + 1), folder);
    }
    return all;
}

FileEntries adbparse::parseLsNames(QByteArrayView output, const QString &folder) {
    FileEntries entries;
    forEachLine(output, [&](QByteArrayView line) {
        line = chopBlanks(line);
        while (!line.isEmpty() && isBlank(line.front())) line = line.sliced(1);
        if (line.isEmpty() || line == "./" || line == "../") return;
        FileEntry entry;
        entry.isDir = line.endsWith('/');
        if (entry.isDir) line.chop(1);
        const QByteArray name = unescapeName(line);
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/') ||
            name.contains('\0') || name == kTrashName.toUtf8())
            return;
        entry.name = QString::fromUtf8(name);
        entry.path = folder + entry.name;
        entry.location = FileLocation::Device;
        entries.append(std::move(entry));
    });
    sortEntries(entries);
    return entries;
}

void adbparse::sortEntries(FileEntries &entries) {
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

AdbDevices adbparse::parseDevices(const QString &output) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList lines = output.split(lineBreak);
    AdbDevices devices;
    // adb prints its header line ("List of devices attached") first, whatever follows.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const QStringList columns = line.split(whiteSpace, Qt::SkipEmptyParts);
        AdbDevice device;
        device.serial = columns[0];
        device.state = columns.size() >= 2 ? columns[1] : QStringLiteral("unknown");
        device.model = device.serial;
        for (const QString &column : columns) {
            if (column.startsWith(QLatin1String("model:"))) {
                device.model = column.mid(6);
                break;
            }
        }
        device.online = device.state == QLatin1String("device");
        devices.append(device);
    }
    return devices;
}

std::optional<QString> adbparse::parseInetAddress(const QString &output) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString &line : output.split(lineBreak)) {
        if (!line.contains(QLatin1String("inet ")) || line.contains(QLatin1String("127.0.0.1")))
            continue;
        if (auto address = firstIpv4(line)) return address;
    }
    return std::nullopt;
}

std::optional<QString> adbparse::parseRouteSource(const QString &output) {
    static const QRegularExpression source(QStringLiteral(R"((?:^|\s)src[ \t]+(\S+))"));
    // The word after "src" of the first route that names an address there.
    QRegularExpressionMatchIterator matches = source.globalMatch(output);
    while (matches.hasNext()) {
        const QString word = matches.next().captured(1);
        if (const auto address = firstIpv4(word); address && *address == word) return address;
    }
    return std::nullopt;
}

namespace {

// A size of the toolbox's `df`: digits with an optional fraction and a unit letter ("25.5G",
// "4096", "12K"); 1024 per step. None when it is not one, or too large.
std::optional<qint64> toolboxSize(QStringView word) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{1,15})(?:\.(\d{1,6}))?([KMGTP]?)B?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(word.toString());
    if (!m.hasMatch()) return std::nullopt;
    const double whole = m.captured(1).toDouble();
    const QString fraction = m.captured(2);
    const double value = fraction.isEmpty() ? whole : (m.captured(1) + u'.' + fraction).toDouble();
    const int step = QStringLiteral("KMGTP").indexOf(m.captured(3).toUpper()) + 1;
    const double bytes = value * std::pow(1024.0, step);
    if (!(bytes >= 0) || bytes > 9.0e18) return std::nullopt;
    return qint64(bytes);
}

// Whole blocks of `unit` bytes; none when not digits or when the bytes do not fit.
std::optional<qint64> blocks(QStringView word, qint64 unit) {
    if (word.isEmpty() || word.size() > 18) return std::nullopt;
    for (QChar c : word)
        if (!c.isDigit() || c.unicode() > 127) return std::nullopt;
    const qint64 count = word.toLongLong();
    if (count > std::numeric_limits<qint64>::max() / unit) return std::nullopt;
    return count * unit;
}

std::optional<StorageSpace> checkedSpace(std::optional<qint64> total, std::optional<qint64> free) {
    if (!total || !free || *total <= 0 || *free > *total) return std::nullopt;
    return StorageSpace{*free, *total};
}

}  // namespace

std::optional<AdbToolsVersion> adbparse::parseVersion(const QString &output) {
    static const QRegularExpression line(
        QStringLiteral(R"(^Version (\d{1,4})\.(\d{1,4})\.(\d{1,4})(?:\D|$))"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    if (!match.hasMatch()) return std::nullopt;
    AdbToolsVersion version;
    version.major = match.captured(1).toInt();
    version.minor = match.captured(2).toInt();
    version.micro = match.captured(3).toInt();
    version.text =
        QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.micro);
    return version;
}

std::optional<StorageSpace> adbparse::parseDf(const QString &output) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression oneLine(
        QStringLiteral(R"((\S+)\s+total,.*?(\S+)\s+available)"));
    const QStringList lines = output.split(lineBreak, Qt::SkipEmptyParts);
    qsizetype header = -1;
    QStringList names;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        names = lines[i].trimmed().split(blanks, Qt::SkipEmptyParts);
        if (!names.isEmpty() && names.first().compare(u"Filesystem", Qt::CaseInsensitive) == 0) {
            header = i;
            break;
        }
    }
    if (header < 0) {
        // The oldest toolbox: "/sdcard: 12345K total, 2345K used, 10000K available (…)".
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = oneLine.match(line);
            if (m.hasMatch())
                return checkedSpace(toolboxSize(m.captured(1)), toolboxSize(m.captured(2)));
        }
        return std::nullopt;
    }

    qint64 unit = 0;  // 0: sizes carry their own unit
    qsizetype totalAt = -1;
    qsizetype freeAt = -1;
    for (qsizetype i = 1; i < names.size(); ++i) {
        const QString name = names[i].toLower();
        if (name == u"1k-blocks" || name == u"1024-blocks") {
            unit = 1024;
            totalAt = i;
        } else if (name == u"512-blocks") {
            unit = 512;
            totalAt = i;
        } else if (name == u"size") {
            totalAt = i;
        } else if (name == u"available" || name == u"avail" || name == u"free") {
            freeAt = i;
        }
    }
    if (totalAt < 0 || freeAt < 0) return std::nullopt;

    // The first volume; a name too long for its column sits alone on the line before.
    QStringList row;
    for (qsizetype i = header + 1; i < lines.size() && row.size() <= std::max(totalAt, freeAt); ++i)
        row += lines[i].trimmed().split(blanks, Qt::SkipEmptyParts);
    if (row.size() <= std::max(totalAt, freeAt)) return std::nullopt;
    if (unit > 0) return checkedSpace(blocks(row[totalAt], unit), blocks(row[freeAt], unit));
    return checkedSpace(toolboxSize(row[totalAt]), toolboxSize(row[freeAt]));
}

}  // namespace velomere

namespace velomere {

const QString MdnsService::kPairingType = QStringLiteral("_adb-tls-pairing._tcp");
const QString MdnsService::kConnectType = QStringLiteral("_adb-tls-connect._tcp");

QString MdnsService::address() const {
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

MdnsServices adbparse::parseMdnsServices(const QString &output) {
    MdnsServices services;
    forEachLine(QStringView(output), [&services](QStringView line) {
        // Tabs part the fields; a name may hold spaces, so without tabs the last two words
        // are the type and the address.
        QList<QStringView> fields = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (fields.size() != 3) {
            const QStringView trimmed = line.trimmed();
            const qsizetype lastSpace = trimmed.lastIndexOf(QLatin1Char(' '));
            if (lastSpace < 0) return;
            const QStringView head = trimmed.first(lastSpace).trimmed();
            const qsizetype typeSpace = head.lastIndexOf(QLatin1Char(' '));
            if (typeSpace < 0) return;
            fields = {head.first(typeSpace), head.sliced(typeSpace + 1),
                      trimmed.sliced(lastSpace + 1)};
        }
        MdnsService service;
        service.name = fields[0].trimmed().toString();
        QStringView type = fields[1].trimmed();
        if (type.endsWith(QLatin1Char('.'))) type.chop(1);
        if (type.endsWith(QLatin1String(".local"))) type.chop(6);
        if (!type.startsWith(QLatin1Char('_')) || !type.contains(QLatin1String("._"))) return;
        service.type = type.toString();
        const QStringView address = fields[2].trimmed();
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0) return;
        QStringView host = address.first(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.sliced(1, host.size() - 2);
        bool isNumber = false;
        const uint port = address.sliced(colon + 1).toUInt(&isNumber, 10);
        if (!isNumber || port == 0 || port > 65535 || host.isEmpty() || service.name.isEmpty())
            return;
        if (host.contains(QLatin1Char(' ')) || host.contains(QLatin1Char('\t'))) return;
        service.host = host.toString();
        service.port = quint16(port);
        services.append(service);
    });
    return services;
}

std::optional<MdnsService> adbparse::connectServiceOf(const MdnsServices &services,
                                                      const QString &hardwareId,
                                                      const QString &host) {
    const QString named = QStringLiteral("adb-") + hardwareId + QLatin1Char('-');
    std::optional<MdnsService> onHost;
    for (const MdnsService &service : services) {
        if (service.type != MdnsService::kConnectType) continue;
        if (!hardwareId.isEmpty() && (service.name == hardwareId || service.name.startsWith(named)))
            return service;
        if (!onHost && !host.isEmpty() && service.host == host) onHost = service;
    }
    return onHost;
}

std::optional<QString> adbparse::pairedGuid(const QString &answer) {
    static const QRegularExpression guid(QStringLiteral("\\[guid=([^\\]\\s]+)\\]"));
    const QRegularExpressionMatch match = guid.match(answer);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

std::optional<QString> adbparse::installFailure(const ProcessResult &result) {
    const QString out = result.outText() + QLatin1Char('\n') + result.errText();
    // The package manager's verdict, "Failure [CODE: text]", on either stream.
    static const QRegularExpression failure(QStringLiteral(R"(Failure \[([^\]]*)\])"));
    const QRegularExpressionMatch match = failure.match(out);
    if (match.hasMatch()) return match.captured(1).trimmed();
    if (result.exitCode != 0) {
        const QString text = out.trimmed();
        return text.isEmpty()
                   ? QStringLiteral("adb install exited with code %1").arg(result.exitCode)
                   : text;
    }
    if (!out.contains(QLatin1String("Success")))
        return out.trimmed().isEmpty() ? QStringLiteral("adb install said nothing") : out.trimmed();
    return std::nullopt;
}

FileEntries adbparse::parseFindOutput(const QByteArray &output) {
    FileEntries entries;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
        // size|time|type|path, where only the path may hold "|".
        const QStringList parts = line.split(QLatin1Char('|'));
        if (parts.size() < 4) continue;
        bool sizeOk = false, timeOk = false;
        const qint64 size = parts[0].toLongLong(&sizeOk);
        const qint64 seconds = parts[1].toLongLong(&timeOk);
        const QString path = parts.mid(3).join(QLatin1Char('|'));
        if (!sizeOk || !timeOk || !path.startsWith(QLatin1Char('/')) || path.endsWith('/'))
            continue;
        FileEntry entry;
        entry.path = path;
        entry.name = path.section(QLatin1Char('/'), -1);
        entry.isDir = parts[2] == QLatin1String("directory");
        entry.size = entry.isDir ? -1 : size;
        entry.modified = QDateTime::fromSecsSinceEpoch(seconds);
        entry.location = FileLocation::Device;
        entries.append(entry);
    }
    return entries;
}

}  // namespace velomere
