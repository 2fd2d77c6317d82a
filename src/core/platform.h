// Everything that differs between Windows, macOS and Linux lives behind these few functions.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QSettings;

namespace velomere::platform {

enum class Os { Windows, MacOs, Linux };

// The platform this build runs on.
constexpr Os current() {
#if defined(Q_OS_WIN) || defined(_WIN32)
    return Os::Windows;
#elif defined(Q_OS_MACOS) || defined(__APPLE__)
    return Os::MacOs;
#else
    return Os::Linux;
#endif
}

// Whether the computer's file names ignore letter case ("A.jpg" and "a.jpg" are one file), as
// they do by default on Windows and macOS.
constexpr bool fileNamesIgnoreCase(Os os = current()) {
    return os != Os::Linux;
}

// File name of the adb executable: "adb.exe" on Windows, "adb" elsewhere.
QString adbExecutableName(Os os = current());

// The word naming the platform in the platform-tools archive: "windows", "linux" or "darwin".
QString platformToolsWord(Os os = current());

// Gives the file or folder at `path` the modification time `msecsSinceEpoch` (milliseconds
// since 1970-01-01 UTC), kept to the millisecond; the access time is left as it is. The one way
// the app sets an item's time: on Windows a folder needs a handle opened for its attributes
// (what the C runtime's utime cannot do), elsewhere utimensat. Returns the system's reason when
// it refuses, none on success.
std::optional<QString> setModificationTime(const QString &path, qint64 msecsSinceEpoch);
// The same for a path of the system's own form (a name that is no text, say).
std::optional<QString> setModificationTime(const std::filesystem::path &path,
                                           qint64 msecsSinceEpoch);

// Puts standard output and standard error in binary mode, so that "\n" reaches a pipe or file
// as written (the Windows C runtime turns it into "\r\n" in its default text mode); nothing
// to do elsewhere. Call at start-up, before anything is printed.
void useBinaryStandardStreams();

// Whether the operating system asks apps for a dark appearance, where it says so in a place of
// its own (Windows: the registry, which Qt 6.4 does not read); none where the toolkit's
// palette follows the system's appearance.
std::optional<bool> systemPrefersDark();

// The user's home folder, the one rule for every part of the app: HOME, else USERPROFILE (an
// empty variable counts as unset), else what the system says (Qt's home path), with the
// platform's separators.
QString homeFolder();

// Where the app keeps its preferences and its data. By default the system's own places for
// "Velomere": the preferences are the registry key (Windows) or Velomere.conf in the user's
// config folder, the data folder is Qt's AppDataLocation. A run may be given a profile folder
// of its own instead, in the environment variable VELOMERE_PROFILE (the one way to do so on
// every platform: on Windows neither HOME nor the XDG variables move the registry or
// %APPDATA%); the preferences are then "settings.ini" in it, the data folder its "data" and
// the QML engine's cache its "cache". The test rig and the screenshot tool set it, and every
// program they start inherits it.
std::optional<QString> profileFolder();
// The preference store: the profile's ini file or the system's own (not yet read).
std::unique_ptr<QSettings> openPreferences();
// The per-user data folder's path (not created): the profile's "data", or AppDataLocation.
QString dataFolder();
// The per-user cache folder's path (not created), for what can be fetched again: the
// profile's "cache", or CacheLocation.
QString cacheFolder();

// Where downloads from a phone land by default (not created): the system's Downloads folder,
// else "Downloads" in the home folder. On Windows that folder is a known folder no variable
// moves, so a run with a profile folder of its own (tests, tools) takes "Downloads" in its
// home folder there instead.
QString downloadsFolder();

// Points the home folder, the per-user config, data and cache folders (HOME, the XDG
// variables, APPDATA and LOCALAPPDATA) and the profile folder at `dir`, for this process and
// every program it starts, so that preferences and data land there (tests and tools).
void useUserFolders(const QString &dir);

// Makes `process`, when started, the leader of a process group of its own, so that stopping it
// can end whatever it started as well. On Windows the child also starts (suspended, then
// resumed) in a job object of its own that holds whatever it starts; the job is let go when
// the child ends by itself.
void giveOwnProcessGroup(QProcess &process);
// Ends a running process at once, together with its process group or job where it has one.
// On POSIX a daemon that left the group (adb's server does) is not touched; on Windows a
// daemon the stopped child had just started is in its job and ends too.
void killProcessTree(qint64 pid);
void killProcessTree(QProcess &process);

// Whether a process with the id `pid` runs (one of another user counts too).
bool processRunning(qint64 pid);

// How many bytes the running process `pid` has read so far through its read calls (files,
// pipes and sockets alike): what a copying tool has taken from the file it sends. None where
// the system does not tell (the process is gone, or another user's, or no such counter).
std::optional<qint64> processBytesRead(qint64 pid);
// Likewise the bytes it has written through its write calls: what a copying tool has put into
// the files it receives.
std::optional<qint64> processBytesWritten(qint64 pid);

// Calls `handler` from the event loop each time the program is interrupted or told to end,
// instead of ending the process, so that work can stop cleanly first: on POSIX systems SIGINT
// (Ctrl+C), SIGTERM and SIGHUP (its terminal gone); on Windows the console's Ctrl+C and
// Ctrl+Break, and its close, log-off and shutdown events, for which the process is kept alive
// while the handler's work runs (the system ends it after a few seconds at most).
void onInterrupt(std::function<void()> handler);

}  // namespace velomere::platform
