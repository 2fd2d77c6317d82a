// A phone as the device picker offers it, reached over adb or through the companion app,
// with a stable id that survives a switch from USB to Wi-Fi.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velomere {

enum class RemoteKind { Adb, Wifi };

struct RemoteDevice {
    QString id;     // "adb:" + hardware serial (or adb serial), or "wifi:" + companion host
    QString label;  // model + " · USB" / " · USB (+Wi-Fi)" / " · Wi-Fi", or the companion's
    RemoteKind kind = RemoteKind::Adb;
    bool authorized = false;
    std::optional<QString> serial;  // adb serial of the representative connection
    bool hasCompanionApp = false;

    // Reached over the network: the companion, or adb over TCP (a serial with a colon).
    bool overWifi() const {
        return kind == RemoteKind::Wifi || (serial && serial->contains(QLatin1Char(':')));
    }
    // The part of the label before the first " · ": the phone's name in messages.
    QString name() const { return label.section(QStringLiteral(" \u00B7 "), 0, 0); }

    // Equal when id, serial, label, kind and authorized are; hasCompanionApp takes no part.
    bool operator==(const RemoteDevice &other) const {
        return id == other.id && serial == other.serial && label == other.label &&
               kind == other.kind && authorized == other.authorized;
    }
};

inline size_t qHash(const RemoteDevice &device, size_t seed = 0) {
    return qHashMulti(seed, device.id, device.serial.value_or(QString()), device.label,
                      int(device.kind), device.authorized);
}

using RemoteDevices = QList<RemoteDevice>;

}  // namespace velomere
