// One row of the adb device list.
#pragma once

#include <QList>
#include <QString>

namespace velomere {

struct AdbDevice {
    QString serial;       // USB serial, or host:port for adb over TCP
    QString model;        // the "model:" column as printed, or the serial when there is none
    bool online = false;  // state == "device"
    QString state;        // "device", "offline", "unauthorized", ... or "unknown"

    // Rows are the same device when their serials are equal.
    bool operator==(const AdbDevice &other) const { return serial == other.serial; }
};

using AdbDevices = QList<AdbDevice>;

}  // namespace velomere
