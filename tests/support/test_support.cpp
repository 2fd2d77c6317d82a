/*
 * Gives tests their shared tools: a home of their own, waiting on a condition, files with known
 * content, process listings, links and a scripted adb. Two of them reach child processes through
 * the environment: isolateHome() hands down the home folder, and StandinAdb the path of its
 * scenario file. Another starts the test program again in a role, with arguments built by
 * helperRole() and served by runHelperRole(), which main() has to call before its own work.
 * StandinAdb keeps its rules in memory and writes the whole scenario again on each change, so an
 * adb started later finds the latest one.
 */
#include "support/test_support.h"

#include "core/platform.h"

#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
// windows.h comes first.
#include <tlhelp32.h>
#else
#include <cerrno>
#include <csignal>

#include <unistd.h>
#endif

namespace velomere::test {

namespace {
// Made on the first call and removed when the process exits. isolateHome() asks for it only when
// no home was inherited, so a child never makes or removes one. Being local to the function, it is
// ready even for a call made during static initialization.
QTemporaryDir *homeHolder() {
    static QTemporaryDir dir(QDir::tempPath() + "/velomere-home-XXXXXX");
    return &dir;
}
}  // namespace

// Can run before main(): nothing here needs a QCoreApplication object, as the names set below are
// static properties.
void isolateHome() {
    // A child process of a test shares its parent's home.
    const QString inherited = qEnvironmentVariable("VELOMERE_TEST_HOME");
    const QString home = inherited.isEmpty() ? homeHolder()->path() : inherited;
    // The variable is both what child processes inherit and what homeDir() reads.
    qputenv("VELOMERE_TEST_HOME", home.toUtf8());
    platform::useUserFolders(home);
    qunsetenv("USERPROFILE");
    // Whatever still asks QStandardPaths for a config, data or cache folder gets a test one.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Velomere");
    QCoreApplication::setApplicationName("Velomere");
}

QString homeDir() {
    return qEnvironmentVariable("VELOMERE_TEST_HOME");
}

// The condition is checked before the clock, so one that already holds returns at once, and one
// that comes true in the last round still counts. Events are processed between checks, so the
// condition may depend on signals and timers of this thread. The wait can run past `ms` by about
// one round.
bool waitUntil(const std::function<bool()> &condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Rounded up to whole words: 5 bytes take (5 + 3) / 4 = 2 words, of which the copy below uses
    // the first 5 bytes. The same size and seed give the same bytes again on one machine.
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    if (size > 0) std::memcpy(bytes.data(), words.constData(), size_t(size));
    return bytes;
}

QStringList partsIn(const QString &folder) {
    // The names start with a dot, so without QDir::Hidden the listing would leave them out on
    // Unix.
    return QDir(folder).entryList({".velomere-part-*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// WriteOnly alone truncates, so an existing file is replaced. Missing parent folders are made
// first.
bool writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one in comparisons.
    // liveAdbFor() relies on it too: the marker has no ")", so a process that ended meanwhile is
    // passed over.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString hostPath(const QString &dir, const QString &name) {
    return QDir::toNativeSeparators(name.isEmpty() ? dir : QDir(dir).filePath(name));
}

// Each file has a size of 1 GiB, so a count of 3 makes a set of 3 GiB to copy. QVERIFY returns
// from this function alone, so a caller goes on after a failure unless it checks for one.
void writeLargeSet(const QString &dir, int count) {
    QByteArray head(64 * 1024, Qt::Uninitialized);
    // A fixed pattern, the same for each file: byte 0 is 0, and byte 1 is 2654435761 >> 13 =
    // 324027, cut to its low eight bits, 187.
    for (qsizetype i = 0; i < head.size(); ++i) head[i] = char((i * 2654435761u) >> 13);
    for (int n = 0; n < count; ++n) {
        const QString path = QStringLiteral("%1/set/%2.bin").arg(dir).arg(n);
        QVERIFY(writeFile(path, head));
        // The rest is a hole: it reads as zeros (at the speed of memory) and takes no room.
        QVERIFY(QFile::resize(path, qint64(1) << 30));
    }
}

// On Windows the child gets a console of its own with a hidden window, because interrupt() sends
// Ctrl+C to a whole console and must not hit the test's. Elsewhere a signal goes to one process
// id, so a plain start is enough.
void startInterruptible(QProcess &process, const QString &program, const QStringList &arguments) {
#if defined(_WIN32)
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *created) {
        created->flags = (created->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_CONSOLE;
        created->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        created->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    process.start(program, arguments);
}

// Answers an empty string on success and the reason otherwise. The process has to be running, and
// on Windows it must come from startInterruptible(). There the event is sent by a second run of
// this program, since a process can be attached to one console at a time and the test would have
// to give up its own.
QString interrupt(const QProcess &process) {
#if defined(_WIN32)
    // A console's Ctrl+C reaches the processes attached to it; this program keeps its own.
    const int code = QProcess::execute(
        selfProgram(), helperRole({"interrupt", QString::number(process.processId())}));
    // From the helper, 10 means that it could not attach to the console and 11 that the event was
    // refused. QProcess::execute() itself answers -2 when the helper cannot start and -1 when it
    // crashes.
    return code == 0 ? QString()
                     : QStringLiteral("the Ctrl+C event was not sent (helper exit %1)").arg(code);
#else
    return ::kill(pid_t(process.processId()), SIGINT) == 0
               ? QString()
               : QString::fromLocal8Bit(std::strerror(errno));
#endif
}

QStringList liveAdbFor(const QString &serial) {
    QStringList found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray stat = readFile("/proc/" + pid + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        // In "812 (adb) S 790" the closing parenthesis is at 8 and the state at 10. A state of Z
        // is a process that has ended and waits to be collected, so it does not count as live.
        if (close < 0 || !stat.contains("(adb)") || stat.mid(close + 2, 1) == "Z") continue;
        const QList<QByteArray> words = readFile("/proc/" + pid + "/cmdline").split('\0');
        // The serial has to be a whole argument; one that merely contains it does not match.
        if (words.contains(serial.toUtf8())) found << QString::fromUtf8(words.join(' '));
    }
    return found;
}

// Takes one picture of all processes, then walks up from each through its parents; those that
// reach this process are its descendants, at any depth. The walk stops at a parent that is not in
// the picture. The names come in no fixed order, one for each process, so a name can repeat.
QStringList liveDescendants() {
#if defined(_WIN32)
    // pid -> (parent, name, start) of every process; the start tells a parent from a younger
    // process that took over its id after it ended.
    struct Row {
        qint64 parent;
        QString name;
        quint64 started;
    };
    // 0 stands for a start time that cannot be read; the walk below then skips the age check for
    // that pair.
    const auto startOf = [](DWORD pid) -> quint64 {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return 0;
        FILETIME created{}, exited{}, kernel{}, user{};
        const BOOL known = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
        ::CloseHandle(process);
        return known ? (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
    };
    QHash<qint64, Row> rows;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        QString name = QString::fromWCharArray(entry.szExeFile);
        // "adb.exe" is listed as "adb", the form the name has on other systems.
        if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
        rows.insert(entry.th32ProcessID,
                    {qint64(entry.th32ParentProcessID), name, startOf(entry.th32ProcessID)});
    }
    ::CloseHandle(snapshot);
    const qint64 self = QCoreApplication::applicationPid();
    QStringList names;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        quint64 childStarted = it->started;
        qint64 up = it->parent;
        // Reused ids can make the parent links run in a circle, so the walk takes no more steps
        // than there are processes.
        for (qsizetype steps = 0; up > 0 && rows.contains(up) && steps < rows.size(); ++steps) {
            const Row parent = rows.value(up);
            // With a child started at 100 and a supposed parent at 250, the id now belongs to a
            // younger process, and the real parent is gone.
            if (childStarted && parent.started && parent.started > childStarted) break;
            if (up == self) {
                names.append(it->name);
                break;
            }
            childStarted = parent.started;
            up = parent.parent;
        }
    }
    return names;
#else
    // pid -> (parent, name, state) of every process.
    struct Row {
        qint64 parent;
        QString name;
        QChar state;
    };
    QHash<qint64, Row> rows;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool ok = false;
        const qint64 id = pid.toLongLong(&ok);
        // /proc also holds entries that are no processes, such as "self" and "meminfo".
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process may have ended since the listing.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const qsizetype open = text.indexOf(QLatin1Char('('));
        // The last parenthesis ends the name: "41 (my (a)) S 7" gives the name "my (a)", the state
        // S and the parent 7.
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open) continue;
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() < 2) continue;
        rows.insert(id, {rest[1].toLongLong(), text.mid(open + 1, close - open - 1),
                         rest[0].isEmpty() ? QChar() : rest[0][0]});
    }
    const qint64 self = QCoreApplication::applicationPid();
    QStringList names;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (it->state == QLatin1Char('Z')) continue;
        // Stops at process 1, the root of the others, and at 0, which stands for no parent.
        for (qint64 up = it->parent; up > 1 && rows.contains(up); up = rows[up].parent) {
            if (up == self) {
                names.append(it->name);
                break;
            }
        }
    }
    return names;
#endif
}

// Needs a QCoreApplication object, which applicationFilePath() depends on.
QString selfProgram() {
    return QCoreApplication::applicationFilePath();
}

QStringList helperRole(const QStringList &role) {
    return QStringList{QStringLiteral("--velomere-role")} + role;
}

// None means that the program was not started as a helper, and main() goes on as usual; a number
// is the exit code to return. The role's own arguments begin at argv[3]. It has to be called
// before main() makes its application object, since the "tree" role makes one itself. An unknown
// role ends with 2.
std::optional<int> runHelperRole(int argc, char *argv[]) {
    if (argc < 3 || std::strcmp(argv[1], "--velomere-role") != 0) return std::nullopt;
    const QByteArray role = argv[2];
    if (role == "cat") {
#if defined(_WIN32)
        // In text mode Windows would turn line ends into others and take a Ctrl+Z byte for the end
        // of the input.
        _setmode(0, _O_BINARY);
        _setmode(1, _O_BINARY);
        const auto readSome = [](char *data, unsigned size) { return _read(0, data, size); };
        const auto writeAll = [](const char *data, int size) { return _write(1, data, size); };
#else
        const auto readSome = [](char *data, size_t size) { return ::read(0, data, size); };
        const auto writeAll = [](const char *data, ssize_t size) { return ::write(1, data, size); };
#endif
        char buffer[65536];
        for (auto got = readSome(buffer, sizeof buffer); got > 0;
             got = readSome(buffer, sizeof buffer)) {
            // A pipe may take less than it is offered: of 65536 bytes read, a write of 4096 leaves
            // 61440 for the next round.
            for (decltype(got) at = 0; at < got;) {
                const auto put = writeAll(buffer + at, got - at);
                if (put <= 0) return 1;
                at += put;
            }
        }
        return 0;
    }
#if defined(_WIN32)
    if (role == "interrupt" && argc > 3) {
        ::FreeConsole();
        // Wine's console server can refuse an attach for a moment while it is busy with the
        // consoles of other programs; the target's own console is there all along.
        bool attached = false;
        // 50 attempts with 100 ms between them give the console about five seconds.
        for (int attempt = 0; attempt < 50 && !attached; ++attempt) {
            attached = ::AttachConsole(DWORD(std::atol(argv[3])));
            if (!attached) ::Sleep(100);
        }
        if (!attached) return 10;
        // The event reaches every process of the console, this one too: it ignores it.
        ::SetConsoleCtrlHandler(nullptr, TRUE);
        // Group 0 addresses all processes that share the attached console.
        return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 11;
    }
#endif
    // Makes a chain of processes for tests that end whole trees: depth 2 starts depth 1, which
    // starts depth 0, three processes in all. None of them ends by itself, so the test has to end
    // them.
    if (role == "tree") {
        QCoreApplication app(argc, argv);
        const int depth = argc > 3 ? std::atoi(argv[3]) : 0;
        QProcess child;
        if (depth > 0) {
            child.setProgram(selfProgram());
            child.setArguments(helperRole({"tree", QString::number(depth - 1)}));
            // With the null device for all three streams, a descendant does not hold the test's
            // pipes open after its parent has ended.
            child.setStandardInputFile(QProcess::nullDevice());
            child.setStandardOutputFile(QProcess::nullDevice());
            child.setStandardErrorFile(QProcess::nullDevice());
            child.start();
            if (!child.waitForStarted(-1)) return 1;
        }
        // Never returning also keeps `child` alive, as the destructor of a QProcess kills its
        // program.
        for (;;) QThread::sleep(60);
    }
    return 2;
}

bool runsUnderWine() {
#if defined(_WIN32)
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function, while that of Windows has none of the name.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Answers an empty string once a working link exists, and the reason otherwise. On Windows a
// symbolic link is tried first and then, for a folder, a junction, which needs no special
// privilege. Each result is checked by looking through the link, not by the call's answer alone.
QString makeLink(const QString &target, const QString &link) {
    const QFileInfo aim(target);
    if (!aim.exists()) return QStringLiteral("the target %1 does not exist").arg(target);
    // A link works when the target's content is reached through it.
    const auto works = [&] {
        // Made anew on each call, as a QFileInfo caches what it has read.
        const QFileInfo made(link);
        return made.exists() && made.isDir() == aim.isDir() &&
               (aim.isDir() || made.size() == aim.size());
    };
#if defined(_WIN32)
    // Absolute and with backslashes, because a junction stores a full path.
    const std::wstring from = QDir::toNativeSeparators(aim.absoluteFilePath()).toStdWString();
    const std::wstring at =
        QDir::toNativeSeparators(QFileInfo(link).absoluteFilePath()).toStdWString();
    QString why;
    // Windows has separate links for files and folders, so the kind has to match the target.
    const DWORD kind = aim.isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (::CreateSymbolicLinkW(at.c_str(), from.c_str(),
                              kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        if (works()) return QString();
        why = QStringLiteral("CreateSymbolicLinkW reported success but made no working link");
        ::DeleteFileW(at.c_str());
        ::RemoveDirectoryW(at.c_str());
    } else {
        why = QStringLiteral("CreateSymbolicLinkW failed with error %1").arg(::GetLastError());
    }
    if (!aim.isDir()) return why + QStringLiteral(", and a file has no junction");
    // A junction: an empty folder given a mount point reparse point that names the target.
    if (!::CreateDirectoryW(at.c_str(), nullptr))
        return why + QStringLiteral("; the junction's folder cannot be made (error %1)")
                         .arg(::GetLastError());
    HANDLE folder =
        ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The substitute name is the one the system follows, and it needs this prefix; the print name
    // after it is for display.
    const std::wstring substitute = L"\\??\\" + from;
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = from.size() * sizeof(wchar_t);
    // The mount point layout: tag, data length, reserved, four name offsets and lengths, then
    // both names, each ended by a zero character.
    QByteArray buffer(int(16 + substituteBytes + printBytes + 2 * sizeof(wchar_t)), '\0');
    const auto putWord = [&](int at, quint16 value) { std::memcpy(buffer.data() + at, &value, 2); };
    const quint32 tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    // Worked through for C:\t: the substitute name has 8 characters (16 bytes) and the print name
    // 4 (8 bytes), so the buffer takes 16 + 16 + 8 + 4 = 44 bytes. The length leaves out the first
    // 8 and is 36; the print name starts at offset 16 + 2 = 18, counted from the start of the
    // names.
    putWord(4, quint16(buffer.size() - 8));
    putWord(8, 0);
    putWord(10, quint16(substituteBytes));
    putWord(12, quint16(substituteBytes + sizeof(wchar_t)));
    putWord(14, quint16(printBytes));
    std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + sizeof(wchar_t), from.data(), printBytes);
    DWORD returned = 0;
    const BOOL set = folder != INVALID_HANDLE_VALUE &&
                     ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                       DWORD(buffer.size()), nullptr, 0, &returned, nullptr);
    // Read before CloseHandle(), which may change the last error.
    const DWORD error = set ? 0 : ::GetLastError();
    if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
    if (set && works()) return QString();
    ::RemoveDirectoryW(at.c_str());
    return why + QStringLiteral("; a junction cannot be made either (error %1)").arg(error);
#else
    if (!QFile::link(target, link)) return QStringLiteral("symlink() failed");
    return works() ? QString() : QStringLiteral("the link made does not lead to its target");
#endif
}

// The scenario is written before the variable names it, so an adb started from then on finds a
// file. The variable belongs to the whole process, so only one StandinAdb should live at a time.
StandinAdb::StandinAdb() {
    m_scenario.insert("log", m_dir.filePath("calls.jsonl"));
    save();
    qputenv("VELOMERE_ADB_SCENARIO", m_dir.filePath("scenario.json").toUtf8());
}

StandinAdb::~StandinAdb() {
    qunsetenv("VELOMERE_ADB_SCENARIO");
}

QString StandinAdb::program() {
    return QStringLiteral(VELOMERE_STANDIN_ADB);
}

QJsonObject StandinAdb::response(const QString &out, int exitCode, const QString &err) {
    return QJsonObject{{"stdout", out}, {"stderr", err}, {"exit", exitCode}};
}

StandinAdb &StandinAdb::devices(const QStringList &rows) {
    m_scenario.insert("devices", QJsonArray::fromStringList(rows));
    save();
    return *this;
}

// Adds a rule for exactly these arguments, after those already there. Like the other setters it
// saves at once and returns the object, so calls can be chained.
StandinAdb &StandinAdb::on(const QStringList &args, const QString &out, int exitCode,
                           const QString &err) {
    QJsonObject entry = response(out, exitCode, err);
    entry.insert("args", QJsonArray::fromStringList(args));
    m_commands.append(entry);
    save();
    return *this;
}

StandinAdb &StandinAdb::onPrefix(const QStringList &prefix, const QString &out, int exitCode,
                                 const QString &err) {
    QJsonObject entry = response(out, exitCode, err);
    entry.insert("prefix", QJsonArray::fromStringList(prefix));
    m_commands.append(entry);
    save();
    return *this;
}

// Gives one command a list of answers in place of a single one; `prefix` chooses the key under
// which its arguments are stored.
StandinAdb &StandinAdb::onSequence(const QStringList &args, const QList<QJsonObject> &responses,
                                   bool prefix) {
    QJsonArray list;
    for (const auto &r : responses) list.append(r);
    m_commands.append(QJsonObject{{prefix ? "prefix" : "args", QJsonArray::fromStringList(args)},
                                  {"responses", list}});
    save();
    return *this;
}

StandinAdb &StandinAdb::storage(const QString &dir) {
    return set("storage", dir);
}

// "commands" cannot be set this way, as save() replaces it with m_commands. "log" should stay as
// the constructor set it, because calls() reads that fixed file.
StandinAdb &StandinAdb::set(const QString &key, const QJsonValue &value) {
    m_scenario.insert(key, value);
    save();
    return *this;
}

QList<QStringList> StandinAdb::calls() const {
    QList<QStringList> calls;
    QFile log(m_dir.filePath("calls.jsonl"));
    // No log yet means that nothing was called.
    if (!log.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        QStringList args;
        // Each line of the log is a JSON array with the arguments of one call.
        for (const auto &v : QJsonDocument::fromJson(line).array()) args.append(v.toString());
        calls.append(args);
    }
    return calls;
}

void StandinAdb::save() {
    // Inserting stores a copy, so the rules added since the last save have to be put in again.
    m_scenario.insert("commands", m_commands);
    // Written aside and renamed into place: a stand-in that starts meanwhile (the device tick's
    // `devices -l`) reads the old scenario or the new one, never half of one.
    QSaveFile file(m_dir.filePath("scenario.json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(m_scenario).toJson());
        // Without the commit, QSaveFile drops what was written and the old scenario stays.
        file.commit();
    }
}

// "folder" and "missing" give paths that hold no file, the second without making anything.
// "program" gives a file that counts as a program, and any other kind a file that does not.
QString adbPathOfKind(const QTemporaryDir &dir, const QString &kind) {
    if (kind == QLatin1String("folder")) return dir.path();
    if (kind == QLatin1String("missing")) return dir.filePath("some/gone/velomere-standin-adb");
    // Windows tells a program by its name ("adb.exe"), the other systems by its mode.
    const bool program = kind == QLatin1String("program");
    const QString path =
        dir.filePath(program ? platform::adbExecutableName() : QStringLiteral("adb"));
    writeFile(path, "#!/bin/sh\n");
    if (program) QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

}  // namespace velomere::test
