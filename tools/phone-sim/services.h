// The services a phone's adb daemon offers behind OPEN: the shell in its plain and v2 forms,
// exec, the file sync service and the switches between USB and TCP.
#pragma once

#include <optional>
#include <string_view>

#include "adb_transport.h"
#include "phone_config.h"

namespace velomere::phonesim {

std::optional<Service> resolveService(std::string_view destination, const PhoneConfig &config);

}  // namespace velomere::phonesim
