/*
 * Wraps write, wait statuses and poll so that callers need not deal with partial writes,
 * interrupted calls or a stream that ends before the other.
 */
#include "posix_io.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velomere::phonesim {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(size_t(written));
    }
    return true;
}

int exitCodeOf(int status) {
    // A shell ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void readUntilEnd(int first, int second, size_t bufferSize,
                  const std::function<void(int index, std::string_view piece)> &take) {
    std::vector<char> buffer(bufferSize);
    // poll skips negative descriptors, so -1 serves both for an absent stream and for one that has
    // ended.
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    int open = (first >= 0) + (second >= 0);
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not only POLLIN: a hang-up can come alone, and only the
            // read tells that the stream ended.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            }
            take(i, std::string_view(buffer.data(), got > 0 ? size_t(got) : 0));
        }
    }
}

}  // namespace velomere::phonesim
