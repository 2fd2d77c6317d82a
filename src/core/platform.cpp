#include "core/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <system_error>

#if defined(_WIN32)
#include <QHash>

#include <memory>
#include <mutex>
#include <utility>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velomere::platform {

QString adbExecutableName(Os os) {
    return os == Os::Windows ? QStringLiteral("adb.exe") : QStringLiteral("adb");
}

QString platformToolsWord(Os os) {
    switch (os) {
        case Os::Windows:
            return QStringLiteral("windows");
        case Os::MacOs:
            return QStringLiteral("darwin");
        case Os::Linux:
            // Leaves the switch for the shared return below, which also covers a value outside the
            // enum.
            break;
    }
    return QStringLiteral("linux");
}

std::optional<QString> setModificationTime(const std::filesystem::path &path,
                                           qint64 msecsSinceEpoch) {
#if defined(_WIN32)
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder as well as a file; FILE_WRITE_ATTRIBUTES is all
    // that setting a time needs, so a file open elsewhere or marked read-only still takes it.
    const std::wstring native = path.native();
    const HANDLE handle =
        ::CreateFileW(native.c_str(), FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QString::fromStdString(std::system_category().message(int(::GetLastError())));
    // A FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
    constexpr qint64 kMsecsFrom1601To1970 = 11644473600000LL;
    const quint64 ticks = quint64(msecsSinceEpoch + kMsecsFrom1601To1970) * 10000u;
    const FILETIME written{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
    const BOOL done = ::SetFileTime(handle, nullptr, nullptr, &written);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!done) return QString::fromStdString(std::system_category().message(int(error)));
    return std::nullopt;
#else
    // Whole seconds rounded down, so that a time before 1970 keeps a positive remainder.
    qint64 seconds = msecsSinceEpoch / 1000;
    qint64 msecs = msecsSinceEpoch % 1000;
    if (msecs < 0) {
        --seconds;
        msecs += 1000;
    }
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(msecs * 1000000);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return QString::fromStdString(std::generic_category().message(errno));
    return std::nullopt;
#endif
}

std::optional<QString> setModificationTime(const QString &path, qint64 msecsSinceEpoch) {
#if defined(_WIN32)
    return setModificationTime(std::filesystem::path(QDir::toNativeSeparators(path).toStdWString()),
                               msecsSinceEpoch);
#else
    return setModificationTime(std::filesystem::path(QFile::encodeName(path).toStdString()),
                               msecsSinceEpoch);
#endif
}

void useBinaryStandardStreams() {
#if defined(_WIN32)
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
}

std::optional<bool> systemPrefersDark() {
    if constexpr (current() == Os::Windows) {
        // Qt 6.4 does not report the Windows app mode; the user's choice is in the registry.
        QSettings personalize(
            QStringLiteral(
                "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\"
                "Personalize"),
            QSettings::NativeFormat);
        // A missing value is read as 1, so the answer is then light; only a stored 0 means dark.
        return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    }
    return std::nullopt;
}

QString homeFolder() {
    // HOME wins over USERPROFILE, and an empty variable counts as unset. Reading the environment
    // first means a folder set by useHomeFolder() is found here.
    for (const char *name : {"HOME", "USERPROFILE"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return QDir::toNativeSeparators(QDir::homePath());
}

namespace {
constexpr char kProfileVariable[] = "VELOMERE_PROFILE";
}  // namespace

std::optional<QString> profileFolder() {
    const QString dir = qEnvironmentVariable(kProfileVariable);
    if (dir.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QDir(dir).absolutePath());
}

std::unique_ptr<QSettings> openPreferences() {
    if (const auto profile = profileFolder())
        return std::make_unique<QSettings>(*profile + QStringLiteral("/settings.ini"),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Velomere"), QStringLiteral("Velomere"));
}

QString dataFolder() {
    if (const auto profile = profileFolder()) return *profile + QStringLiteral("/data");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString cacheFolder() {
    if (const auto profile = profileFolder()) return *profile + QStringLiteral("/cache");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString downloadsFolder() {
    if (current() == Os::Windows && profileFolder())
        return QDir::toNativeSeparators(homeFolder() + QStringLiteral("/Downloads"));
    const QString system = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return system.isEmpty() ? homeFolder() + QStringLiteral("/Downloads") : system;
}

void useUserFolders(const QString &dir) {
    qputenv("HOME", dir.toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (dir + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (dir + "/.cache").toUtf8());
    qputenv("APPDATA", QDir::toNativeSeparators(dir + "/AppData/Roaming").toUtf8());
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(dir + "/AppData/Local").toUtf8());
    qputenv(kProfileVariable, (dir + "/.velomere-profile").toUtf8());
}

#if defined(_WIN32)
namespace {

// The job object of each running child that was given one, by process id. A job holds the
// child and everything it starts (unless a program asks to break away), so that a stop can
// end them all.
std::mutex g_jobsMutex;
QHash<qint64, HANDLE> g_jobs;

HANDLE takeJob(qint64 pid) {
    const std::lock_guard lock(g_jobsMutex);
    return g_jobs.take(pid);
}

// Puts the suspended child `pid` into a job of its own, then lets it run. The job ends its
// processes when its last handle closes (this program ending, crashed or not, ends them too).
void adoptIntoJob(qint64 pid) {
    HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME,
                                   FALSE, DWORD(pid));
    // Without the rights for the job the child still has to run: it is resumed without one.
    const bool joinable = process;
    if (!joinable) process = ::OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, DWORD(pid));
    if (!process) return;
    if (HANDLE job = joinable ? ::CreateJobObjectW(nullptr, nullptr) : nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits) &&
            ::AssignProcessToJobObject(job, process)) {
            const std::lock_guard lock(g_jobsMutex);
            g_jobs.insert(pid, job);
        } else {
            ::CloseHandle(job);
        }
    }
    // The child was created suspended so that nothing it starts can escape the job first.
    using ResumeProcess = LONG(NTAPI *)(HANDLE);
    static const auto resume = reinterpret_cast<ResumeProcess>(reinterpret_cast<void *>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtResumeProcess")));
    if (resume) resume(process);
    ::CloseHandle(process);
}

// Lets go of the job of a child that ended by itself: what it left running on purpose (adb's
// server) lives on, as it does on POSIX once it left the process group.
void releaseJob(qint64 pid) {
    HANDLE job = takeJob(pid);
    if (!job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    ::CloseHandle(job);
}

}  // namespace
#endif

void giveOwnProcessGroup(QProcess &process) {
#if !defined(_WIN32)
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#else
    // Created suspended, put into its job, then resumed; in a process group of its own, so
    // that Ctrl+C in the console reaches this program alone, which then stops the child (as
    // the group of its own does on POSIX).
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    });
    auto pid = std::make_shared<qint64>(0);
    QObject::connect(&process, &QProcess::started, &process, [&process, pid] {
        *pid = process.processId();
        adoptIntoJob(*pid);
    });
    const auto release = [pid] {
        if (*pid > 0) releaseJob(std::exchange(*pid, 0));
    };
    QObject::connect(&process, &QProcess::finished, &process, release);
    QObject::connect(&process, &QObject::destroyed, release);
#endif
}

void killProcessTree(qint64 pid) {
    if (pid <= 0) return;
#if !defined(_WIN32)
    // The group first: when the child leads one, its helpers go with it.
    ::kill(-pid_t(pid), SIGKILL);
    ::kill(pid_t(pid), SIGKILL);
#else
    // The job first: when the child has one, whatever it started goes with it.
    if (HANDLE job = takeJob(pid)) {
        ::TerminateJobObject(job, 1);
        ::CloseHandle(job);
    }
    if (HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        ::TerminateProcess(handle, 1);
        ::CloseHandle(handle);
    }
#endif
}

void killProcessTree(QProcess &process) {
    if (process.state() == QProcess::NotRunning) return;
    killProcessTree(process.processId());
}

bool processRunning(qint64 pid) {
    if (pid <= 0) return false;
#if defined(_WIN32)
    HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!handle) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const BOOL known = ::GetExitCodeProcess(handle, &code);
    ::CloseHandle(handle);
    return known && code == STILL_ACTIVE;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

namespace {

// One of the process's two transfer counters: the bytes its read calls returned, or those its
// write calls took.
std::optional<qint64> processBytesMoved(qint64 pid, bool written) {
    if (pid <= 0) return std::nullopt;
#if defined(_WIN32)
    HANDLE handle =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!handle) return std::nullopt;
    IO_COUNTERS counters{};
    // A process that ended stays known while anyone holds a handle to it: it is gone all the
    // same.
    const BOOL known = ::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT &&
                       ::GetProcessIoCounters(handle, &counters);
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return qint64(written ? counters.WriteTransferCount : counters.ReadTransferCount);
#elif defined(__linux__)
    // "rchar" and "wchar" count every byte of the read and write calls, whether or not it
    // touched the disk (a file in the page cache counts too, unlike "read_bytes").
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = io.readAll();
    const QByteArray key = written ? QByteArrayLiteral("wchar:") : QByteArrayLiteral("rchar:");
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(key)) continue;
        bool ok = false;
        const qint64 value = line.mid(key.size()).trimmed().toLongLong(&ok);
        if (ok && value >= 0) return value;
    }
    return std::nullopt;
#else
    Q_UNUSED(written);
    return std::nullopt;
#endif
}

}  // namespace

std::optional<qint64> processBytesRead(qint64 pid) {
    return processBytesMoved(pid, false);
}

std::optional<qint64> processBytesWritten(qint64 pid) {
    return processBytesMoved(pid, true);
}

namespace {

std::function<void()> &interruptHandler() {
    static std::function<void()> handler;
    return handler;
}

void deliverInterrupt() {
    // Queued, so the handler runs on the application object's thread even when this is called from
    // another one. The handler is looked up at delivery, so the one registered last gets the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (interruptHandler()) interruptHandler()();
        },
        Qt::QueuedConnection);
}

#if !defined(_WIN32)
// The signal handler may only write to this pipe; the event loop reads it.
int g_interruptPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_interruptPipe[1], &byte, 1);
}
#else
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            deliverInterrupt();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process as soon as this returns: it waits here (on the
            // handler's own thread) while the event loop quits, and the process's end takes
            // this thread with it. The system's own limit for these events is 5 s.
            deliverInterrupt();
            ::Sleep(4500);
            return TRUE;
        default:
            return FALSE;
    }
}
#endif

}  // namespace

void onInterrupt(std::function<void()> handler) {
    const bool first = !interruptHandler();
    interruptHandler() = std::move(handler);
    if (!first) return;
#if !defined(_WIN32)
    if (::pipe(g_interruptPipe) != 0) return;
    for (const int fd : g_interruptPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[64];
        while (::read(g_interruptPipe[0], bytes, sizeof bytes) > 0) {
        }
        deliverInterrupt();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
#else
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

}  // namespace velomere::platform
