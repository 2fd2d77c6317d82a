// The questions about the phones adb sees: the device list, a phone's hardware id and API
// level, and the companion app on it.
#include "data/adb/adb_phones.h"

#include <QRegularExpression>

#include "core/build_config.h"
#include "core/errors.h"
#include "data/adb/adb_parse.h"
#include "data/adb/adb_service.h"
#include "data/adb/push_parts.h"

namespace velomere {

QCoro::Task<AdbDevices> AdbPhones::devices() {
    // The failure's text reads the path after the wait: the service stays while it is read.
    const auto keepAlive = hold();
    const QStringList arguments{QStringLiteral("devices"), QStringLiteral("-l")};
    ProcessResult result;
    try {
        result = co_await runner().run(arguments);
    } catch (const ProcessStartException &error) {
        if (!runner().isChosen()) throw AdbNotFoundException();
        // The user's own choice: name it, and say what is wrong with it.
        const auto problem = AdbRunner::adbProblem(runner().adbPath());
        throw AdbNotFoundException(runner().adbPath(),
                                   problem.value_or(QStringLiteral("could not be started (") +
                                                    error.reason() + QLatin1Char(')')));
    }
    if (result.exitCode != 0)
        throw AdbException(QStringLiteral("adb devices failed: ") + result.errText());
    co_return adbparse::parseDevices(result.outText());
}

QCoro::Task<std::optional<QString>> AdbPhones::hardwareId(QString serial) {
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                QStringLiteral("getprop"), QStringLiteral("ro.serialno")};
    try {
        const ProcessResult result = co_await runner().run(arguments, runner().queryTimeoutMs());
        const QString id = result.outText().trimmed();
        if (result.exitCode != 0 || id.isEmpty()) co_return std::nullopt;
        pushParts::rememberHardwareId(serial, id);
        co_return id;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<ProcessResult> AdbPhones::disconnect(QString target) {
    return runner().run({QStringLiteral("disconnect"), target});
}

QCoro::Task<> AdbPhones::install(QString serial, QString apk) {
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("install"),
                                QStringLiteral("-r"), apk};
    const ProcessResult result = co_await runner().run(arguments);
    if (const auto failure = adbparse::installFailure(result)) throw AdbException(*failure);
}

QCoro::Task<std::optional<int>> AdbPhones::sdkLevel(QString serial) {
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                QStringLiteral("getprop"), QStringLiteral("ro.build.version.sdk")};
    try {
        const ProcessResult result = co_await runner().run(arguments, runner().queryTimeoutMs());
        bool isNumber = false;
        const int level = result.outText().trimmed().toInt(&isNumber);
        if (result.exitCode == 0 && isNumber) co_return level;
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AdbPhones::isAppInstalled(QString serial) {
    const QString appId = QStringLiteral(VELOMERE_COMPANION_APP_ID);
    const QStringList arguments{QStringLiteral("-s"),
                                serial,
                                QStringLiteral("shell"),
                                QStringLiteral("pm"),
                                QStringLiteral("list"),
                                QStringLiteral("packages"),
                                QStringLiteral("--user"),
                                QStringLiteral("0"),
                                appId};
    try {
        const ProcessResult result = co_await runner().run(arguments, runner().queryTimeoutMs());
        // pm filters by substring, so a longer id that begins with ours is listed too; only a
        // whole line names our app.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        const QString wanted = QStringLiteral("package:") + appId;
        for (const QString &line : result.outText().split(lineBreak)) {
            if (line.trimmed() == wanted) co_return true;
        }
    } catch (...) {
    }
    co_return false;
}

}  // namespace velomere
