/*
 * Plays the phone's side of adb on a folder of this computer. A shell line is cut into simple
 * commands, each is matched against the known forms, and the handler works on the file that
 * hostPath() finds for the phone path, prints in the phone's wording and returns an exit status. A
 * status of -1 means the command is not known here and travels back through shell() to the caller.
 * Pushes and pulls go through Copier, which must plan, then run, then print its summary. Changes
 * are made in the folder itself, so a later call, even from another process, sees them.
 */
#include "phone_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDateTime>

#include "shell_words.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace standin {

namespace {

// Two phone names for the same storage: hostPath() maps both to the one root, so a file made under
// one is found under the other.
const QString kPrefixes[] = {QStringLiteral("/sdcard"), QStringLiteral("/storage/emulated/0")};

// Flushes at once, so a reader on a pipe gets progress and listings as they are written and not
// when the process ends. The length is passed along, so raw file content with zero bytes survives.
void out(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void err(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// adb prints its own errors about a copy on standard output, as its other messages.
void adbError(const QString &text) {
    out(text.toUtf8().toStdString());
}

// A computer path as the file system library takes it, and a name as the phone prints it:
// bytes as they are on POSIX, UTF-8 of the wide name on Windows.
fs::path local(const QString &path) {
#ifdef Q_OS_WIN
    // The wide form is needed here: a narrow string would be read in the system's code page and
    // lose characters outside it.
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

// The bytes go out without passing through QString on POSIX, so a file name that is not valid
// UTF-8 is still listed exactly as stored.
std::string nameBytes(const fs::path &path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring()).toStdString();
#else
    return path.string();
#endif
}

QString qtPath(const fs::path &path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(path.string().c_str());
#endif
}

bool stdoutIsTerminal() {
#ifdef Q_OS_WIN
    return ::_isatty(1) != 0;
#else
    return ::isatty(1) != 0;
#endif
}

// One byte of standard input, unbuffered (what follows belongs to the next reader).
bool readInputByte(char &c) {
#ifdef Q_OS_WIN
    return ::_read(0, &c, 1) == 1;
#else
    return ::read(STDIN_FILENO, &c, 1) == 1;
#endif
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// --- ls -la in the phone's (toybox) form ---

// A name as toybox's `ls -b` writes it: space and backslash escaped, the control characters
// with C escapes or three octal digits. This is what keeps a name with a line break on its row.
std::string escapedName(const std::string &name) {
    // The two tables run in parallel: the control character at an index is written as the letter
    // at the same index. A line feed is found at 4, and letters[4] is 'n', which gives "\n" as two
    // characters. Change them together.
    static const std::string controls("\a\b\x1b\f\n\r\t\v");
    static const char letters[] = "abefnrtv";
    std::string text;
    for (const char c : name) {
        // Without the unsigned cast, the bytes of a UTF-8 character could be negative where char
        // is signed, pass the "below 0x20" test and come out as octal. As it is, they are copied
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == ' ') {
            text += '\\';
            text += c;
        } else if (const size_t at = controls.find(c); at != std::string::npos) {
            text += '\\';
            text += letters[at];
        } else if (byte < 0x20 || byte == 0x7f) {
            // A backslash, three digits and the closing zero fit with room to spare: byte 0x01
            // gives "\001" and 0x7f gives "\177".
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            text += octal;
        } else {
            text += c;
        }
    }
    return text;
}

// One line of a listing with its columns already turned to text, so that formatRows() can measure
// them before it prints any.
struct Row {
    std::string mode;
    std::string links;
    std::string size;
    std::string time;
    std::string name;
    // Kilobytes on disk, despite the name; they add up to the "total" line.
    long long blocks = 0;
};

// What `ls -l` shows of one entry, the entry itself when it is a link (as lstat sees it) or
// what it leads to (as stat does).
struct Entry {
    char type = '-';  // d, l, p, s, c, b or -
    unsigned permissions = 0;
    std::uintmax_t links = 1;
    std::string size;  // bytes, or "major, minor" of a device
    std::uintmax_t bytes = 0;
    qint64 modified = 0;  // seconds since the epoch
    long long kilobytes = 0;
    std::string linkTarget;
};

// Returns nothing when the path cannot be read. With followLinks a link that leads nowhere
// therefore counts as missing, while without it the link itself is described. Callers choose by
// what the command they play must see.
std::optional<Entry> entryAt(const fs::path &path, bool followLinks) {
    Entry entry;
#ifdef Q_OS_WIN
    std::error_code error;
    const fs::file_status status =
        followLinks ? fs::status(path, error) : fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return std::nullopt;
    if (fs::is_directory(status))
        entry.type = 'd';
    else if (fs::is_symlink(status))
        entry.type = 'l';
    entry.permissions = unsigned(status.permissions()) & 0777;
    if (fs::is_regular_file(status)) entry.bytes = fs::file_size(path, error);
    // Windows gives a folder no useful size, so it gets a fixed one of 4096 bytes, which also
    // makes its kilobytes 4.
    if (entry.type == 'd') entry.bytes = 4096;
    if (entry.type == 'l') entry.linkTarget = nameBytes(fs::read_symlink(path, error));
    entry.modified = QFileInfo(qtPath(path)).lastModified().toSecsSinceEpoch();
    entry.size = std::to_string(entry.bytes);
    // Rounds up to whole blocks of 4 KB: 5000 bytes take (5000 + 4095) / 4096 = 2 blocks, shown as
    // 8.
    entry.kilobytes = (long long)((entry.bytes + 4095) / 4096 * 4);
#else
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return std::nullopt;
    const mode_t mode = info.st_mode;
    if (S_ISDIR(mode))
        entry.type = 'd';
    else if (S_ISLNK(mode))
        entry.type = 'l';
    else if (S_ISFIFO(mode))
        entry.type = 'p';
    else if (S_ISSOCK(mode))
        entry.type = 's';
    else if (S_ISCHR(mode))
        entry.type = 'c';
    else if (S_ISBLK(mode))
        entry.type = 'b';
    // Keeps the nine rwx bits only; set-id and sticky bits are dropped, as modeText() has no
    // letters for them.
    entry.permissions = unsigned(mode) & 0777;
    entry.links = std::uintmax_t(info.st_nlink);
    entry.bytes = std::uintmax_t(info.st_size);
    // A device has no length; its numbers take the size column, as in "1, 3".
    if (S_ISCHR(mode) || S_ISBLK(mode))
        entry.size =
            std::to_string(major(info.st_rdev)) + ", " + std::to_string(minor(info.st_rdev));
    else
        entry.size = std::to_string(info.st_size);
    entry.modified = qint64(info.st_mtime);
    // st_blocks counts units of 512 bytes, so half of it is kilobytes.
    entry.kilobytes = (long long)info.st_blocks / 2;
    if (S_ISLNK(mode)) {
        char target[4096];
        // readlink() writes no closing zero, so the length it returns decides where the target
        // ends.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0) entry.linkTarget.assign(target, size_t(n));
    }
#endif
    return entry;
}

std::string modeText(const Entry &entry) {
    std::string text(10, '-');
    text[0] = entry.type;
    const char *letters = "rwxrwxrwx";
    // Walks from the owner's read bit (0400) down to the others' execute bit (0001). A folder with
    // 0755 becomes "drwxr-xr-x", a file with 0644 "-rw-r--r--".
    for (int i = 0; i < 9; ++i) {
        if (entry.permissions & (0400u >> i)) text[size_t(i) + 1] = letters[i];
    }
    return text;
}

// Takes the name apart from the entry because the caller decides what is shown: a bare name inside
// a folder, "." and "..", or the whole path when a single file was asked for.
Row rowOf(const Entry &entry, std::string name, bool escaped) {
    Row row;
    row.mode = modeText(entry);
    row.links = std::to_string(entry.links);
    row.size = entry.size;
    // The time is shown in this computer's time zone and cut to the minute.
    row.time = QDateTime::fromSecsSinceEpoch(entry.modified)
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                   .toStdString();
    row.name = escaped ? escapedName(name) : std::move(name);
    // toybox escapes the name only, never the link's target.
    if (entry.type == 'l') row.name += " -> " + entry.linkTarget;
    row.blocks = entry.kilobytes;
    return row;
}

void appendPadded(std::string &line, const std::string &text, size_t width, bool right) {
    // The min() keeps the unsigned subtraction from wrapping to a huge count when the text is
    // wider than the column.
    if (right) line.append(width - std::min(width, text.size()), ' ');
    line += text;
    if (!right) line.append(width - std::min(width, text.size()), ' ');
}

// Runs over the rows twice, since a column's width is known only after its longest text was seen.
// With sizes "5" and "1200" the first is printed as "   5".
std::string formatRows(const std::vector<Row> &rows, bool withTotal) {
    size_t links = 0, size = 0;
    long long total = 0;
    for (const Row &row : rows) {
        links = std::max(links, row.links.size());
        size = std::max(size, row.size.size());
        total += row.blocks;
    }
    std::string text;
    text.reserve(rows.size() * 80 + 32);
    if (withTotal) text += "total " + std::to_string(total) + "\n";
    for (const Row &row : rows) {
        text += row.mode;
        text += ' ';
        appendPadded(text, row.links, links, true);
        text += " root sdcard_rw ";
        appendPadded(text, row.size, size, true);
        text += ' ';
        text += row.time;
        text += ' ';
        text += row.name;
        text += '\n';
    }
    return text;
}

// --- copies with progress ---

struct Piece {
    // Computer paths on both sides; which of them lies in the storage folder depends on the
    // direction of the copy.
    fs::path from;
    fs::path to;
    QString shown;  // the phone path shown in progress lines
    std::uintmax_t size = 0;
};

// Copies a tree in two stages. plan() lists the files and adds up their sizes first, because the
// percentage, the piece size and the point where a forced failure strikes are all measured against
// the total. run() then does the copying, and summary() reads the time that a successful run()
// leaves behind.
class Copier {
public:
    // adb pulls empty folders but pushes only what holds files.
    Copier(const TransferOptions &options, bool copiesEmptyFolders)
        : m_options(options),
          m_terminal(stdoutIsTerminal()),
          m_copiesEmptyFolders(copiesEmptyFolders) {}

    // Lists what to copy: `from` (a file or a folder) to `to`.
    void plan(const fs::path &from, const fs::path &to, const QString &shown) {
        // is_directory() follows links, so a link to a folder is copied as a folder with its
        // content.
        if (fs::is_directory(from)) {
            if (m_copiesEmptyFolders) m_folders.push_back(to);
            std::vector<fs::path> children;
            for (const auto &child : fs::directory_iterator(from)) children.push_back(child.path());
            // The file system returns children in no fixed order; sorting makes the copy order,
            // and with it the file a forced failure hits, the same on each run.
            std::sort(children.begin(), children.end());
            for (const fs::path &child : children) {
                const QString name = qtPath(child.filename());
                plan(child, to / child.filename(), shown + QLatin1Char('/') + name);
            }
            return;
        }
        const std::uintmax_t size = fs::file_size(from);
        m_pieces.push_back({from, to, shown, size});
        m_total += size;
    }

    // Copies everything; false (with the error printed) when the copy failed.
    bool run() {
        const auto started = std::chrono::steady_clock::now();
        // The list is filled only when empty folders are wanted. For the others, the parent of
        // each file is created just before its copy.
        for (const fs::path &folder : m_folders) fs::create_directories(folder);
        for (const Piece &piece : m_pieces) {
            fs::create_directories(piece.to.parent_path());
            if (!copy(piece)) return false;
        }
        // Set only after the last file, so the figures in summary() mean something only when run()
        // returned true.
        m_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return true;
    }

    // Counts files, not folders. The rate uses millions of bytes: 5,000,000 bytes in 0.5 seconds
    // print as "10.0 MB/s".
    void summary(const QString &what, const char *verb) const {
        const int files = int(m_pieces.size());
        const double rate = m_seconds > 0 ? double(m_total) / m_seconds / 1e6 : 0.0;
        char text[512];
        std::snprintf(text, sizeof text,
                      "%s: %d file%s %s, 0 skipped. %.1f MB/s (%ju bytes in %.3fs)",
                      what.toUtf8().constData(), files, files == 1 ? "" : "s", verb, rate, m_total,
                      m_seconds);
        // A terminal gets the line over the last progress line, as the real tool prints it.
        out(m_terminal ? std::string("\r") + text + "\x1b[K\n" : std::string(text) + "\n");
    }

private:
    void progress(const QString &shown) {
        // Into a pipe no per-cent line is printed at all, so a caller that wants progress must
        // give the process a terminal.
        if (!m_terminal) return;
        // A total of zero means that the copy holds only empty files or none; it is shown as done,
        // which also avoids dividing by zero.
        const int percent = m_total == 0 ? 100 : int(m_copied * 100 / m_total);
        // Prints on a change of the whole number only. The last value starts at -1, so that 0% is
        // shown too.
        if (percent == m_lastPercent) return;
        m_lastPercent = percent;
        char text[64];
        std::snprintf(text, sizeof text, "\r[%3d%%] ", percent);
        // The line starts with a carriage return and ends with "erase to the end of the line", so
        // a shorter path leaves no remains of a longer one before it.
        out(text + shown.toUtf8().toStdString() + "\x1b[K");
    }

    bool copy(const Piece &piece) {
        QFile source(qtPath(piece.from));
        QFile target(qtPath(piece.to));
        // The source is opened first, and when that fails the target is not touched. Opening the
        // target empties a file that is already there.
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
            adbError(QStringLiteral("adb: error: cannot open '%1'\n").arg(source.fileName()));
            return false;
        }
        // Aims at twenty pieces for the whole copy, each between 1 byte and 1 MB. A total of 1000
        // bytes moves in steps of 50, or 5% each; 100,000,000 bytes would need steps of 5,000,000
        // and get 1,048,576 instead. The lower limit matters for totals below 20, where the
        // division gives 0 and read(0) would end the loop at once.
        const qint64 step = std::clamp<qint64>(qint64(m_total / 20), 1, 1 << 20);
        progress(piece.shown);
        for (;;) {
            const QByteArray chunk = source.read(step);
            if (chunk.isEmpty()) break;
            target.write(chunk);
            m_copied += std::uintmax_t(chunk.size());
            // Measured over the whole copy, not per file. With two files of 100 bytes the step is
            // 10 and the failure comes at byte 100, when the first file is complete and the second
            // not yet begun. The check stands before progress(), so the percentage reached by the
            // failing piece is not printed.
            if (m_options.fail && m_copied * 2 >= m_total) {
                // The error goes on a line of its own, below the last progress line.
                if (m_terminal) out("\n");
                adbError(QStringLiteral("adb: error: failed to copy '%1' to '%2': %3\n")
                             .arg(source.fileName(), piece.shown, m_options.failReason));
                // What was written so far stays at the target, so a failed copy leaves a partial
                // result behind.
                return false;
            }
            progress(piece.shown);
            if (m_options.stepDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_options.stepDelayMs));
        }
        if (piece.size == 0) progress(piece.shown);
        return true;
    }

    TransferOptions m_options;
    bool m_terminal;
    bool m_copiesEmptyFolders;
    std::vector<fs::path> m_folders;
    std::vector<Piece> m_pieces;
    std::uintmax_t m_total = 0;
    std::uintmax_t m_copied = 0;
    int m_lastPercent = -1;
    double m_seconds = 0;
};

// Trailing slashes are dropped first: "/sdcard/DCIM/" gives "DCIM", where the plain text after the
// last slash would be empty. Only "/" itself gives an empty name.
QString baseName(const QString &path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Splits a shell line at the ";", "&&" and "||" that stand outside quotes.
std::vector<ListItem> splitList(const QString &line) {
    // Each item carries the joiner that stands before it, empty for the first. "mkdir -p
    // '/sdcard/a;b' && exit $?" becomes "mkdir -p '/sdcard/a;b'" with no joiner and "exit $?" with
    // "&&". Quotes and backslashes stay in the text, because splitShellWords() still has to read
    // them.
    std::vector<ListItem> items;
    QString joiner;
    qsizetype start = 0;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            // Inside double quotes a backslash protects the next character, so an escaped quote
            // does not end them. Inside single quotes it is an ordinary character.
            if (c == quote)
                quote = QChar();
            else if (quote == QLatin1Char('"') && c == QLatin1Char('\\'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        // A lone "&" or "|" is no joiner here and stays part of the command.
        const QString two = line.mid(i, 2);
        const bool pair = two == QLatin1String("&&") || two == QLatin1String("||");
        if (!pair && c != QLatin1Char(';')) continue;
        items.push_back({joiner, line.mid(start, i - start).trimmed()});
        joiner = pair ? two : QStringLiteral(";");
        // Steps over the second character of the pair, so that the next item starts after it.
        if (pair) ++i;
        start = i + 1;
    }
    items.push_back({joiner, line.mid(start).trimmed()});
    return items;
}

}  // namespace

// Empty means that the path lies outside the storage, and callers must handle that before using
// the result as a path. Cleaning comes first, so "/sdcard/../data" is judged as "/data" and gets
// nothing.
QString PhoneStorage::hostPath(const QString &phonePath) const {
    const QString clean = QDir::cleanPath(phonePath);
    for (const QString &prefix : kPrefixes) {
        if (clean == prefix) return m_root;
        // The slash is part of the comparison, so "/sdcard2/a" is not taken for storage.
        // "/storage/emulated/0/DCIM/" becomes the root followed by "/DCIM".
        if (clean.startsWith(prefix + QLatin1Char('/'))) return m_root + clean.mid(prefix.size());
    }
    return {};
}

int PhoneStorage::shell(const QStringList &words) {
    // The phone's shell sees one line, as adb sends it: a list of simple commands joined by
    // ";", "&&" and "||", run left to right as a POSIX shell runs an and-or list.
    const QString line = words.join(QLatin1Char(' '));
    int status = 0;
    for (const ListItem &item : splitList(line)) {
        // A skipped command leaves the status as it was, which is what makes chains work: in "a &&
        // b || c" a failing "a" skips "b", and its status then lets "c" run.
        if (item.joiner == QLatin1String("&&") && status != 0) continue;
        if (item.joiner == QLatin1String("||") && status == 0) continue;
        bool exits = false;
        status = simpleCommand(item.command, exits, status);
        // A negative status ends the line at once, as does "exit". Commands before it have already
        // run and printed.
        if (exits || status < 0) return status;
    }
    return status;
}

// Returns the command's exit status, or -1 when no known form fits. The status of the command
// before is handed in for "$?", and "exits" is set only by the exit command.
int PhoneStorage::simpleCommand(const QString &line, bool &exits, int lastStatus) {
    // This phone has no tar, as its shell says.
    if (line == QLatin1String("tar") || line.startsWith(QLatin1String("tar "))) {
        err(QStringLiteral("/system/bin/sh: tar: inaccessible or not found\n"));
        return 127;
    }
    // Split as the phone's shell splits it. Quoting that fails shows here as a split name, or
    // as a line refused for what the shell would have expanded or run.
    const ShellWords split = splitShellWords(line, lastStatus);
    if (!split.error.isEmpty()) {
        err(QStringLiteral("sh: %1: %2\n").arg(line, split.error));
        return 2;
    }
    const QStringList &argv = split.words;

    // Compares the leading words and the exact word count. Words beyond the head are free
    // arguments for the handler, so {"mv"} with 3 takes any two paths, while a form with an extra
    // option falls through. The head must not be longer than the count, or the index would run
    // past the words.
    const auto is = [&](std::initializer_list<const char *> head, qsizetype count) {
        if (argv.size() != count) return false;
        qsizetype i = 0;
        for (const char *word : head) {
            if (argv[i++] != QLatin1String(word)) return false;
        }
        return true;
    };
    if (is({"ls", "-la"}, 3)) return listLong(argv[2], false);
    if (is({"ls", "-lab"}, 3)) return listLong(argv[2], true);
    if (is({"ls", "-p1"}, 3)) return listNames(argv[2], false);
    if (is({"ls", "-p1b"}, 3)) return listNames(argv[2], true);
    if (is({"stat", "-c", "%s"}, 4)) return statSize(argv[3]);
    // A count that is not a number reads as 0 and prints nothing.
    if (is({"head", "-c"}, 4)) return head(argv[3], argv[2].toLongLong());
    if (argv.size() == 11 && argv[0] == QLatin1String("find") && argv[1] == QLatin1String("-H") &&
        argv.mid(3) == QStringList{"-type", "f", "-exec", "stat", "-c", "%s %n", "{}", "+"})
        return fileSizes(argv[2]);
    if (argv.size() >= 3 && argv[0] == QLatin1String("mkdir") && argv[1] == QLatin1String("-p")) {
        int code = 0;
        // Goes on after a folder that fails, and reports the failure at the end.
        for (qsizetype i = 2; i < argv.size(); ++i) code = std::max(code, makeFolder(argv[i]));
        return code;
    }
    if (is({"read", "line"}, 2)) {
        // One line of the input, as the shell's read takes it; 1 at its end.
        std::string input;
        char c = 0;
        // Reads no further than the line feed, so the rest of the input is left for whatever reads
        // next. The text of the line is not used, only the status is.
        while (readInputByte(c)) {
            if (c == '\n') return 0;
            input += c;
        }
        return 1;
    }
    if (is({"mv"}, 3)) return moveItem(argv[1], argv[2]);
    if (is({"rm", "-rf"}, 3)) return removeItem(argv[2]);
    if (argv.size() == 4 && argv[0] == QLatin1String("[") && argv[3] == QLatin1String("]"))
        return testPath(argv[1], argv[2]);
    if (argv.size() == 2 && argv[0] == QLatin1String("exit")) {
        // Tells shell() to stop, even when a joiner would let the next command run.
        exits = true;
        return argv[1].toInt();
    }
    return -1;
}

int PhoneStorage::testPath(const QString &test, const QString &phonePath) {
    const QString host = hostPath(phonePath);
    // "-e" follows links and "-L" does not: for a link that leads nowhere the first gives 1 and
    // the second 0. A path outside the storage is simply not there, which is 1 and no error
    // message.
    if (test == QLatin1String("-e")) return !host.isEmpty() && entryAt(local(host), true) ? 0 : 1;
    if (test == QLatin1String("-L")) {
        const auto entry = host.isEmpty() ? std::nullopt : entryAt(local(host), false);
        return entry && entry->type == 'l' ? 0 : 1;
    }
    err(QStringLiteral("sh: %1: unknown operand\n").arg(test));
    return 2;
}

int PhoneStorage::listLong(const QString &phonePath, bool escaped) {
    const QString host = hostPath(phonePath);
    // The entry is read without following links, so a link to a folder is listed as one row with
    // its target and not as the folder's content.
    const auto self = host.isEmpty() ? std::nullopt : entryAt(local(host), false);
    if (!self) {
        err(QStringLiteral("ls: %1: No such file or directory\n").arg(phonePath));
        return 1;
    }
    if (self->type != 'd') {
        // A single entry is shown under the path as it was asked for, with no "total" line before
        // it.
        out(formatRows({rowOf(*self, phonePath.toStdString(), escaped)}, false));
        return 0;
    }
    std::error_code error;
    fs::directory_iterator children(local(host), error);
    if (error) {
        err(QStringLiteral("ls: %1: %2\n").arg(phonePath, QString::fromStdString(error.message())));
        return 1;
    }
    std::vector<Row> rows;
    // -a lists the folder itself and its parent too.
    for (const char *dots : {".", ".."}) {
        if (const auto entry = entryAt(local(host) / dots, false))
            rows.push_back(rowOf(*entry, dots, escaped));
    }
    for (const auto &child : children) {
        // An entry that disappears between the listing and this look at it is left out and does
        // not fail the command.
        if (const auto entry = entryAt(child.path(), false))
            rows.push_back(rowOf(*entry, nameBytes(child.path().filename()), escaped));
    }
    // Sorts by the bytes of the finished name, escapes included. "." and ".." are sorted along
    // with the rest, so a name such as "-x" comes before them.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.name < b.name; });
    out(formatRows(rows, true));
    return 0;
}

int PhoneStorage::listNames(const QString &phonePath, bool escaped) {
    const QString host = hostPath(phonePath);
    // Unlike the long listing, this one follows a link to a folder and lists what is inside.
    if (host.isEmpty() || !QFileInfo(host).isDir()) {
        err(QStringLiteral("ls: %1: No such file or directory\n").arg(phonePath));
        return 1;
    }
    std::vector<std::string> names;
    for (const auto &child : fs::directory_iterator(local(host))) {
        std::string name = nameBytes(child.path().filename());
        if (name.front() == '.') continue;  // no -a: hidden names stay hidden
        if (escaped) name = escapedName(name);
        // The slash is added after escaping and before sorting, so it counts in the order: "a.txt"
        // comes before the folder "a/", since "." is the smaller byte.
        if (child.is_directory()) name += '/';
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names) text += name + '\n';
    out(text);
    return 0;
}

int PhoneStorage::statSize(const QString &phonePath) {
    const QString host = hostPath(phonePath);
    // Follows links, so a link reports the size of the file it leads to, and a link that leads
    // nowhere is an error.
    const auto entry = host.isEmpty() ? std::nullopt : entryAt(local(host), true);
    if (!entry) {
        err(QStringLiteral("stat: cannot stat '%1': No such file or directory\n").arg(phonePath));
        return 1;
    }
    out(std::to_string(entry->bytes) + "\n");
    return 0;
}

int PhoneStorage::head(const QString &phonePath, qint64 bytes) {
    // A path outside the storage gives an empty file name, which QFile refuses to open, so it ends
    // in the same error as a missing file.
    QFile file(hostPath(phonePath));
    if (!file.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("head: %1: No such file or directory\n").arg(phonePath));
        return 1;
    }
    // The limit may exceed the file's length; the whole file is printed then.
    const QByteArray content = file.read(std::max<qint64>(0, bytes));
    out(content.toStdString());
    return 0;
}

int PhoneStorage::fileSizes(const QString &phonePath) {
    const QString host = hostPath(phonePath);
    // The link named on the command line is followed, as "-H" asks; links met further down are
    // left out below.
    const auto entry = host.isEmpty() ? std::nullopt : entryAt(local(host), true);
    if (!entry) {
        err(QStringLiteral("find: %1: No such file or directory\n").arg(phonePath));
        return 1;
    }
    if (entry->type != 'd') {
        out(std::to_string(entry->bytes) + " " + phonePath.toStdString() + "\n");
        return 0;
    }
    std::string text;
    const fs::path root = local(host);
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        // is_regular_file() looks through links, so the second test is what keeps out a link to a
        // file, which "-type f" does not match.
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::string relative = nameBytes(fs::relative(entry.path(), root));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // Puts the path as it was asked for in front: for "/sdcard/DCIM", a file Camera/a.jpg of
        // 1234 bytes prints "1234 /sdcard/DCIM/Camera/a.jpg". The rows come in the file system's
        // order, unsorted.
        text += std::to_string(entry.file_size()) + " " + phonePath.toStdString() + "/" + relative +
                "\n";
    }
    out(text);
    return 0;
}

int PhoneStorage::makeFolder(const QString &phonePath) {
    const QString host = hostPath(phonePath);
    std::error_code error;
    // create_directories() also returns false when the folder is already there, so only false
    // together with an error is a failure. "mkdir -p" on an existing folder thus succeeds.
    if (host.isEmpty() || (!fs::create_directories(local(host), error) && error)) {
        err(QStringLiteral("mkdir: '%1': %2\n")
                .arg(phonePath,
                     host.isEmpty() ? errorText(EACCES) : QString::fromStdString(error.message())));
        return 1;
    }
    return 0;
}

int PhoneStorage::moveItem(const QString &from, const QString &to) {
    const QString source = hostPath(from);
    QString target = hostPath(to);
    // exists() follows links and is false for one that leads nowhere; the second test lets such a
    // link be moved too.
    if (source.isEmpty() || (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink())) {
        err(QStringLiteral("mv: bad '%1': No such file or directory\n").arg(from));
        return 1;
    }
    if (target.isEmpty()) {
        err(QStringLiteral("mv: '%1': Permission denied\n").arg(to));
        return 1;
    }
    // Moving onto an existing folder means moving into it: a.jpg moved to "/sdcard/DCIM" ends as
    // "/sdcard/DCIM/a.jpg". Otherwise the target is the new name.
    if (QFileInfo(target).isDir()) target += QLatin1Char('/') + baseName(source);
    std::error_code error;
    fs::rename(local(source), local(target), error);
    if (error) {
        err(QStringLiteral("mv: '%1': %2\n").arg(to, QString::fromStdString(error.message())));
        return 1;
    }
    return 0;
}

int PhoneStorage::removeItem(const QString &phonePath) {
    const QString host = hostPath(phonePath);
    if (host.isEmpty()) {
        err(QStringLiteral("rm: %1: Permission denied\n").arg(phonePath));
        return 1;
    }
    std::error_code error;
    // A path that does not exist is no error, as with "rm -f", and a link is removed without
    // touching what it leads to. "/sdcard" itself maps to the storage root, so removing it deletes
    // that folder as well.
    fs::remove_all(local(host), error);
    if (error) {
        err(QStringLiteral("rm: %1: %2\n").arg(phonePath, QString::fromStdString(error.message())));
        return 1;
    }
    return 0;
}

// The source is a path on this computer and only the target goes through hostPath(). Errors go to
// standard output with exit status 1.
int PhoneStorage::push(const QString &localPath, const QString &phoneFolder,
                       const TransferOptions &options) {
    const QString folder = hostPath(phoneFolder);
    if (!QFileInfo::exists(localPath)) {
        adbError(QStringLiteral("adb: error: cannot stat '%1': No such file or directory\n")
                     .arg(localPath));
        return 1;
    }
    if (folder.isEmpty()) {
        adbError(
            QStringLiteral("adb: error: failed to copy '%1' to '%2': remote Permission denied\n")
                .arg(localPath, phoneFolder));
        return 1;
    }
    // Into the folder when it exists, else under that name, as the real tool does.
    const bool into = QFileInfo(folder).isDir();
    const QString name = baseName(localPath);
    const QString target = into ? folder + QLatin1Char('/') + name : folder;
    QString shown = into ? phoneFolder + QLatin1Char('/') + name : phoneFolder;
    // A folder given with a trailing slash would show a double one: "/sdcard/DCIM/" and big.bin
    // are shown as "/sdcard/DCIM/big.bin".
    shown.replace(QStringLiteral("//"), QStringLiteral("/"));
    Copier copier(options, false);
    copier.plan(local(localPath), local(target), shown);
    if (!copier.run()) return 1;
    copier.summary(localPath, "pushed");
    return 0;
}

// The mirror of push(): the source goes through hostPath() and the target is a plain computer
// path. Empty folders are created here too.
int PhoneStorage::pull(const QString &phonePath, const QString &localFolder,
                       const TransferOptions &options) {
    const QString source = hostPath(phonePath);
    if (source.isEmpty() || !QFileInfo::exists(source)) {
        adbError(QStringLiteral("adb: error: failed to stat remote object '%1': No such file or "
                                "directory\n")
                     .arg(phonePath));
        return 1;
    }
    // Pulling "/sdcard/DCIM" into an existing folder creates "DCIM" inside it; when the target
    // does not exist, the copy takes the target's own name.
    const bool into = QFileInfo(localFolder).isDir();
    const QString target =
        into ? localFolder + QLatin1Char('/') + baseName(phonePath) : localFolder;
    Copier copier(options, true);
    copier.plan(local(source), local(target), phonePath);
    if (!copier.run()) return 1;
    copier.summary(phonePath, "pulled");
    return 0;
}

}  // namespace standin
