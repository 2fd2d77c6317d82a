/*
 * Finds the adb program, tells why a path cannot be run, quotes words for the phone's shell and
 * starts adb. Both shell() and toolsVersion() go through run(), which hands back a nonzero exit
 * code as part of the result. shell() turns that code into an exception, while toolsVersion() lets
 * it end as no answer.
 */
#include "data/adb/adb_runner.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "core/errors.h"
#include "core/platform.h"

namespace velomere {

AdbRunner::AdbRunner(QString adbPath, bool chosen)
    : m_adbPath(std::move(adbPath)), m_chosen(chosen) {}

std::optional<QString> AdbRunner::adbProblem(const QString &path) {
    QString program = path;
    if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
        program = QStandardPaths::findExecutable(path);
        if (program.isEmpty()) return QStringLiteral("is not on the executable search path");
    }
    const QFileInfo info(program);
    if (!info.exists()) return QStringLiteral("is missing");
    // Tested before the execute permission, which folders on Unix usually carry too: a folder
    // would otherwise pass as a program.
    if (info.isDir()) return QStringLiteral("is a folder, not a program");
    if (!info.isExecutable()) return QStringLiteral("is not an executable file");
    return std::nullopt;
}

QString AdbRunner::homeFromEnvironment() {
    return platform::homeFolder();
}

QString AdbRunner::findAdb() {
    return findAdb(homeFromEnvironment(), platform::adbExecutableName(),
                   [](const QString &path) { return QFileInfo(path).isFile(); });
}

QString AdbRunner::findAdb(const QString &home, const QString &executableName,
                           const std::function<bool(const QString &)> &fileExists) {
    // The home text is used as it is: the first two candidates mix separators on Windows,
    // which the file system accepts.
    const QString candidates[] = {
        home + QStringLiteral("/Library/Android/sdk/platform-tools/") + executableName,
        home + QStringLiteral("/Android/Sdk/platform-tools/") + executableName,
        home + QStringLiteral("\\AppData\\Local\\Android\\Sdk\\platform-tools\\") + executableName,
    };
    for (const QString &candidate : candidates) {
        if (fileExists(candidate)) return candidate;
    }
    // Without a separator in it, this name makes adbProblem search the executable path instead of
    // testing a file.
    return executableName;
}

QString AdbRunner::q(const QString &text) {
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'. Empty text still yields a word, ''.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QCoro::Task<ProcessResult> AdbRunner::run(QStringList arguments, int timeoutMs) const {
    return runProcess(m_adbPath, std::move(arguments), timeoutMs);
}

QCoro::Task<> AdbRunner::shell(QString serial, QStringList words, QString label) const {
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
    // adb joins these words with spaces and the phone's shell splits them again, so a word with
    // spaces or special characters must come quoted by q().
    arguments += words;
    const ProcessResult result = co_await run(arguments);
    if (result.exitCode != 0)
        throw AdbException(label + QStringLiteral(" failed: ") + result.errText().trimmed());
}

QCoro::Task<std::optional<AdbToolsVersion>> AdbRunner::toolsVersion() const {
    QString said;
    try {
        const QStringList arguments{QStringLiteral("version")};
        const ProcessResult result = co_await run(arguments, m_queryTimeoutMs);
        // On a nonzero exit the text stays empty, as after an exception, and parseVersion finds no
        // version line in it.
        if (result.exitCode == 0) said = result.outText();
    } catch (const std::exception &) {
        // Not runnable, or no answer in time: no release to tell.
    }
    co_return adbparse::parseVersion(said);
}

}  // namespace velomere
