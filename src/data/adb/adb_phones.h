// The questions about the phones adb sees, as a whole: the device list, a phone's hardware
// id and API level, whether the companion app is on it (and installing it), and dropping a
// wireless connection.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

#include "core/models/device.h"
#include "core/process.h"
#include "data/adb/adb_runner.h"

namespace velomere {

class AdbPhones : public AdbPart {
public:
    explicit AdbPhones(AdbService &service) : AdbPart(service) {}

    // `adb devices -l`. Raises AdbNotFoundException when adb cannot be started (naming the
    // user's chosen path and what is wrong with it).
    QCoro::Task<AdbDevices> devices();
    // The phone's hardware id (`ro.serialno`), within the time limit of a question; none when
    // it does not say.
    QCoro::Task<std::optional<QString>> hardwareId(QString serial);
    QCoro::Task<ProcessResult> disconnect(QString target);

    // The phone's Android API level (`ro.build.version.sdk`); none when it does not say.
    QCoro::Task<std::optional<int>> sdkLevel(QString serial);
    QCoro::Task<bool> isAppInstalled(QString serial);
    // Installs the app package at the computer path `apk` on the phone (replacing an
    // installed version); raises AdbException with adb's own reason when it refuses.
    QCoro::Task<> install(QString serial, QString apk);
};

}  // namespace velomere
