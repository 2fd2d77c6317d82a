// Reading a discovery beacon, apart from the listening: a pure function of the datagram.
#include <nlohmann/json.hpp>

#include "core/certificate_pin.h"
#include "data/wireless/discovery.h"

namespace velomere {

std::optional<DiscoveredDevice> DiscoveryListener::parseBeacon(const QByteArray &payload,
                                                               const QString &senderAddress) {
    // nlohmann keeps the written form of numbers apart (7321 is an integer, 7321.0 is not)
    // and rejects malformed UTF-8.
    const auto beacon = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (beacon.is_discarded() || !beacon.is_object()) return std::nullopt;
    const auto magic = beacon.find("magic");
    if (magic == beacon.end() || !magic->is_string() || magic->get<std::string>() != "VELOMERE")
        return std::nullopt;
    const auto name = beacon.find("name");
    if (name != beacon.end() && !name->is_string() && !name->is_null()) return std::nullopt;
    const auto port = beacon.find("port");
    if (port == beacon.end() || !port->is_number_integer()) return std::nullopt;
    // A port that cannot be connected to is no use to anyone.
    const auto value = port->get<std::int64_t>();
    if (value < 1 || value > 65535) return std::nullopt;
    DiscoveredDevice device;
    const auto tls = beacon.find("tls");
    if (tls != beacon.end() && tls->is_boolean() && tls->get<bool>()) {
        const auto fingerprint = beacon.find("fingerprint");
        if (fingerprint == beacon.end() || !fingerprint->is_string()) return std::nullopt;
        device.fingerprint =
            normalizedFingerprint(QString::fromStdString(fingerprint->get<std::string>()));
        if (device.fingerprint.isEmpty()) return std::nullopt;
    }
    device.name = name != beacon.end() && name->is_string()
                      ? QString::fromStdString(name->get<std::string>())
                      : senderAddress;
    device.address = senderAddress;
    device.port = int(value);
    return device;
}

}  // namespace velomere
