// The phone's own commands for the simulated shell. The simulator links each name to itself
// in a private folder at the head of the shell's PATH; started under such a name it runs the
// command: getprop, ip and pm answer from the phone's configuration, and the file commands
// run the real toybox applets on the storage folder, with the phone's paths in their
// arguments and output.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace velomere::phonesim {

const std::vector<std::string_view> &appletNames();

// The exit code of applet `name` run with `argv`; none when `name` is no applet.
std::optional<int> runApplet(std::string_view name, int argc, char **argv);

}  // namespace velomere::phonesim
