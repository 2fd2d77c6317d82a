// What the simulated phone is: its identity, its storage folder and the switches that make it
// misbehave on purpose for tests.
#pragma once

#include <string>
#include <vector>

namespace velomere::phonesim {

struct PhoneConfig {
    std::string storage;  // canonical host folder seen as "/sdcard" and "/storage/emulated/0"
    std::string model = "Velomere_Sim";
    std::string product = "velomere_sim";
    std::string device = "velomere";
    std::string serialno = "VELOMERESIM0001";
    std::string ip;  // "a.b.c.d/prefix" on wlan0, empty when Wi-Fi is off
    std::vector<std::string> packages;
    bool failTransfers = false;   // refuse every SEND and RECV of the sync service
    bool unauthorized = false;    // never accept the computer's key
    int dataDelayMs = 0;          // pause after each piece of a push or pull (a slow phone)
    int shellDelayMs = 0;         // pause before each shell command starts (a busy phone)
    long long storageLimit = -1;  // bytes the storage holds in all; -1 for no limit
    std::vector<std::string> missing;  // phone commands this phone does not have ("tar")
    std::string fileSystem;       // the storage's file system as `stat -f` names it; "": the host's
    std::string toybox;           // absolute path of the toybox executable
    std::string appletDir;        // folder of links that put the phone's commands first in PATH
};

// The shell commands learn the configuration from these environment variables.
inline constexpr const char *kEnvStorage = "VELOMERE_PHONE_SIM_STORAGE";
inline constexpr const char *kEnvToybox = "VELOMERE_PHONE_SIM_TOYBOX";
inline constexpr const char *kEnvProps = "VELOMERE_PHONE_SIM_PROPS";  // "key=value" lines
inline constexpr const char *kEnvIp = "VELOMERE_PHONE_SIM_IP";
inline constexpr const char *kEnvPackages = "VELOMERE_PHONE_SIM_PACKAGES";  // one id a line
inline constexpr const char *kEnvMissing = "VELOMERE_PHONE_SIM_MISSING";    // one name a line
inline constexpr const char *kEnvStorageLimit = "VELOMERE_PHONE_SIM_STORAGE_LIMIT";  // or ""
inline constexpr const char *kEnvFileSystem = "VELOMERE_PHONE_SIM_FILE_SYSTEM";      // or ""

}  // namespace velomere::phonesim
