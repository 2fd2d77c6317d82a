// Everything that differs between Windows, macOS and Linux lives behind these few functions.
#pragma once

#include <QString>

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

// Whether the operating system asks apps for a dark appearance.
bool systemPrefersDark();

// Points the home folder and the per-user config, data and cache folders at `dir` for this
// process and its children, so that preferences and data land there (tests and tools).
void useHomeFolder(const QString &dir);

}  // namespace velomere::platform
