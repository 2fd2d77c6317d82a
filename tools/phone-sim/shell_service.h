// The phone's shell: a command line run by /bin/sh in the storage folder, with the phone's
// commands first in PATH, over the plain stream or adb's shell protocol v2.
#pragma once

#include <string>

#include "adb_transport.h"
#include "phone_config.h"

namespace velomere::phonesim {

struct ShellRequest {
    std::string command;      // empty: an interactive shell
    bool protocolV2 = false;  // framed stdin/stdout/stderr/exit packets instead of raw bytes
    bool terminal = false;    // run on a pseudo-terminal
    std::string term;         // TERM for a terminal
};

void runShell(Stream &stream, const ShellRequest &request, const PhoneConfig &config);

// Kills every shell still running, for an orderly end of the simulator.
void killAllShells();

}  // namespace velomere::phonesim
