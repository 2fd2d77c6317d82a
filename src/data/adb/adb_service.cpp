#include "data/adb/adb_service.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "core/errors.h"
#include "core/platform.h"
#include "data/adb/push_parts.h"

namespace velomere {

AdbService::AdbService(QString adbPath, bool chosen)
    : m_adbPath(std::move(adbPath)), m_chosen(chosen) {}

std::shared_ptr<AdbService> AdbService::forChoice(const std::optional<QString> &chosenPath) {
    if (chosenPath && !chosenPath->isEmpty())
        return std::make_shared<AdbService>(*chosenPath, true);
    return std::make_shared<AdbService>(findAdb());
}

std::optional<QString> AdbService::adbProblem(const QString &path) {
    QString program = path;
    if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
        program = QStandardPaths::findExecutable(path);
        if (program.isEmpty()) return QStringLiteral("is not on the executable search path");
    }
    const QFileInfo info(program);
    if (!info.exists()) return QStringLiteral("is missing");
    if (info.isDir()) return QStringLiteral("is a folder, not a program");
    if (!info.isExecutable()) return QStringLiteral("is not an executable file");
    return std::nullopt;
}

QString AdbService::homeFromEnvironment() {
    return platform::homeFolder();
}

QString AdbService::findAdb() {
    return findAdb(homeFromEnvironment(), platform::adbExecutableName(),
                   [](const QString &path) { return QFileInfo(path).isFile(); });
}

QString AdbService::findAdb(const QString &home, const QString &executableName,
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
    return executableName;
}

QString AdbService::q(const QString &text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QStringList AdbService::noReplaceMoveArguments(const QString &serial, const QString &from,
                                               const QString &to, bool afterALine) {
    const QString target = q(to);
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
    if (afterALine) {
        // An input that ends without a line (the copy stopped) removes the copy instead; the
        // line then answers kRemovedCode once it is gone.
        const QString part = q(from);
        arguments += QStringLiteral("read line || rm -rf").split(QLatin1Char(' '));
        arguments += part;
        arguments += QStringLiteral("|| exit 1 ; [ -e").split(QLatin1Char(' '));
        arguments += part;
        arguments += QStringLiteral("] || [ -L").split(QLatin1Char(' '));
        arguments += part;
        arguments += QStringLiteral("] || exit %1 ;").arg(kRemovedCode).split(QLatin1Char(' '));
    }
    return arguments + QStringList{QStringLiteral("["),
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
                                   QStringLiteral("17"),
                                   QStringLiteral("||"),
                                   QStringLiteral("mv"),
                                   q(from),
                                   target};
}

QCoro::Task<ProcessResult> AdbService::run(QStringList arguments, int timeoutMs) {
    return runProcess(m_adbPath, std::move(arguments), timeoutMs);
}

QCoro::Task<> AdbService::shell(QString serial, QStringList words, QString label) {
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
    arguments += words;
    const ProcessResult result = co_await run(arguments);
    if (result.exitCode != 0)
        throw AdbException(label + QStringLiteral(" failed: ") + result.errText().trimmed());
}

QCoro::Task<AdbDevices> AdbService::devices() {
    // The failure's text reads the path after the wait: the service stays while it is read.
    const auto keepAlive = weak_from_this().lock();
    const QStringList arguments{QStringLiteral("devices"), QStringLiteral("-l")};
    ProcessResult result;
    try {
        result = co_await run(arguments);
    } catch (const ProcessStartException &error) {
        if (!m_chosen) throw AdbNotFoundException();
        // The user's own choice: name it, and say what is wrong with it.
        const auto problem = adbProblem(m_adbPath);
        throw AdbNotFoundException(
            m_adbPath, problem.value_or(QStringLiteral("could not be started (") + error.reason() +
                                        QLatin1Char(')')));
    }
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("adb devices failed: ") + result.errText());
    co_return adbparse::parseDevices(result.outText());
}

QCoro::Task<std::optional<QString>> AdbService::hardwareId(QString serial) {
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                QStringLiteral("getprop"), QStringLiteral("ro.serialno")};
    try {
        const ProcessResult result = co_await run(arguments, m_queryTimeoutMs);
        const QString id = result.outText().trimmed();
        if (result.exitCode != 0 || id.isEmpty()) co_return std::nullopt;
        pushParts::rememberHardwareId(serial, id);
        co_return id;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<ProcessResult> AdbService::disconnect(QString target) {
    return run({QStringLiteral("disconnect"), target});
}

QCoro::Task<> AdbService::install(QString serial, QString apk) {
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("install"),
                                QStringLiteral("-r"), apk};
    const ProcessResult result = co_await run(arguments);
    if (const auto failure = adbparse::installFailure(result)) throw AdbException(*failure);
}

QStringList AdbService::findWords(const QString &folder, const QString &text) {
    // The name is matched as a glob: its own wildcard characters stand for themselves.
    QString pattern;
    for (const QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') ||
            c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return {QStringLiteral("find"),       q(folder),
            QStringLiteral("-mindepth"),  QStringLiteral("1"),
            QStringLiteral("-iname"),     q(QLatin1Char('*') + pattern + QLatin1Char('*')),
            QStringLiteral("-exec"),      QStringLiteral("stat"),
            QStringLiteral("-c"),         q(QStringLiteral("%s|%Y|%F|%n")),
            QStringLiteral("{}"),         QStringLiteral("+"),
            QStringLiteral("2>/dev/null")};
}

QCoro::Task<FileEntries> AdbService::findBelow(QString serial, QString folder, QString text,
                                               int limit, std::stop_token stop) {
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
    arguments += findWords(folder, text);
    const ProcessResult result = co_await runProcess(m_adbPath, arguments, -1, std::move(stop));
    FileEntries entries = adbparse::parseFindOutput(result.standardOutput);
    // A folder it may not read makes find exit with 1 after the rest; nothing at all with an
    // error is a failure.
    if (entries.isEmpty() && result.exitCode != 0 && !result.errText().trimmed().isEmpty())
        throw AdbException(QStringLiteral("search failed: ") + result.errText().trimmed());
    if (entries.size() > limit) entries.resize(limit);
    co_return entries;
}

}  // namespace velomere
