// Small blocking I/O helpers on file descriptors, shared by the shell, the sync service and
// the phone's commands.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace velomere::phonesim {

// Writes all of `data`; false when the descriptor fails first.
bool writeAll(int fd, std::string_view data);

// The exit code of a wait status, as a shell reports it: 128 + the signal that ended it.
int exitCodeOf(int status);

// Reads `first` and `second` (-1 for none) as data arrives until both have ended, handing
// each piece to `take` with the index (0 or 1) of its descriptor, and an empty piece when that
// descriptor ends. A terminal that reports an error once its shell is gone has ended too.
// Closes neither.
void readUntilEnd(int first, int second, size_t bufferSize,
                  const std::function<void(int index, std::string_view piece)> &take);

}  // namespace velomere::phonesim
