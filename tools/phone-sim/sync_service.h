// adb's file sync service ("sync:"), which push, pull and ls use: STAT, STA2, LST2, LIST,
// LIS2, SEND, RECV and QUIT, on the storage folder only.
#pragma once

#include "adb_transport.h"
#include "phone_config.h"

namespace velomere::phonesim {

void runSync(Stream &stream, const PhoneConfig &config);

}  // namespace velomere::phonesim
