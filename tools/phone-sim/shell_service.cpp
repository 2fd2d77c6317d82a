#include "shell_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "posix_io.h"

namespace velomere::phonesim {

namespace {

// The packet kinds of adb's shell protocol v2: one id byte and a 32-bit little-endian length.
constexpr char kIdStdin = 0;
constexpr char kIdStdout = 1;
constexpr char kIdStderr = 2;
constexpr char kIdExit = 3;
constexpr char kIdCloseStdin = 4;
constexpr char kIdWindowSize = 5;
constexpr size_t kHeaderSize = 5;

std::mutex g_shellsMutex;
std::set<pid_t> g_shells;

// A running shell and what both service threads need to know about it.
struct Child {
    pid_t pid = -1;
    int input = -1;   // its standard input (the terminal when it has one)
    int output = -1;  // its standard output (the terminal when it has one)
    int errors = -1;  // its standard error, when kept apart
    int terminal = -1;
    std::mutex mutex;
    bool reaped = false;

    // Ends the shell and everything it started, unless it already ended: a process that
    // has been reaped may have passed its number on. The shell itself is named too, as it
    // may not have made its own group yet.
    void kill() {
        std::lock_guard lock(mutex);
        if (reaped) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
};

std::string propertyLines(const PhoneConfig &config) {
    const std::pair<const char *, std::string> properties[] = {
        {"ro.boot.serialno", config.serialno}, {"ro.build.version.release", "14"},
        {"ro.build.version.sdk", "34"},        {"ro.product.brand", "Velomere"},
        {"ro.product.device", config.device},  {"ro.product.manufacturer", "Velomere"},
        {"ro.product.model", config.model},    {"ro.product.name", config.product},
        {"ro.serialno", config.serialno},
    };
    std::string lines;
    for (const auto &[key, value] : properties) lines += std::string(key) + "=" + value + "\n";
    return lines;
}

std::vector<std::string> environmentOf(const ShellRequest &request, const PhoneConfig &config) {
    std::string packages;
    for (const std::string &id : config.packages) packages += id + "\n";
    std::string missing;
    for (const std::string &name : config.missing) missing += name + "\n";
    // A phone that refuses every copy has no tar to copy with either.
    if (config.failTransfers) missing += "tar\n";
    std::vector<std::string> environment = {
        "PATH=" + config.appletDir + ":/usr/local/bin:/usr/bin:/bin",
        "HOME=/",
        // A phone's toybox writes names as their UTF-8 bytes; in the C locale the computer's
        // toybox would turn them into other bytes.
        "LC_ALL=C.UTF-8",
        std::string(kEnvStorage) + "=" + config.storage,
        std::string(kEnvToybox) + "=" + config.toybox,
        std::string(kEnvProps) + "=" + propertyLines(config),
        std::string(kEnvIp) + "=" + config.ip,
        std::string(kEnvPackages) + "=" + packages,
        std::string(kEnvMissing) + "=" + missing,
        std::string(kEnvStorageLimit) + "=" +
            (config.storageLimit >= 0 ? std::to_string(config.storageLimit) : std::string()),
        std::string(kEnvFileSystem) + "=" + config.fileSystem,
    };
    if (const char *tmp = std::getenv("TMPDIR"))
        environment.push_back(std::string("TMPDIR=") + tmp);
    if (request.terminal)
        environment.push_back("TERM=" +
                              (request.term.empty() ? std::string("dumb") : request.term));
    return environment;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool openTerminal(int &master, int &slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        ::close(master);
        return false;
    }
    return true;
}

// Starts /bin/sh for the request. Every descriptor is opened close-on-exec, so a shell
// started at the same time on another thread cannot keep this one's pipes open.
bool spawn(Child &child, const ShellRequest &request, const PhoneConfig &config) {
    std::vector<std::string> arguments = {"sh"};
    // /bin/sh answers `[` and `test` itself, against the computer's paths; the aliases send
    // them to the phone's applets, which see the storage. An alias applies from the next line
    // on, so the command follows on a line of its own.
    if (!request.command.empty())
        arguments.insert(arguments.end(),
                         {"-c", "alias [='" + config.appletDir + "/[' test='" + config.appletDir +
                                    "/test'\n" + request.command});
    std::vector<std::string> environment = environmentOf(request, config);
    std::vector<char *> argv = pointersTo(arguments);
    std::vector<char *> envp = pointersTo(environment);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int slave = -1;
    if (request.terminal) {
        if (!openTerminal(child.terminal, slave)) return false;
    } else if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
               (request.protocolV2 && ::pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }

    const pid_t simulator = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. A phone that goes away takes its
        // shells with it: one killed outright must not leave them running on its storage.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != simulator) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &standard, nullptr);
        if (request.terminal) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
        } else {
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(request.protocolV2 ? err[1] : out[1], 2);
        }
        if (chdir(config.storage.c_str()) != 0) _exit(127);
        execve("/bin/sh", argv.data(), envp.data());
        _exit(127);
    }
    if (request.terminal) {
        ::close(slave);
        child.input = child.output = child.terminal;
    } else {
        ::close(in[0]);
        ::close(out[1]);
        if (err[1] >= 0) ::close(err[1]);
        child.input = in[1];
        child.output = out[0];
        child.errors = err[0];
    }
    if (pid < 0) {
        for (int fd : {child.input, child.output, child.errors})
            if (fd >= 0 && fd != child.terminal) ::close(fd);
        if (child.terminal >= 0) ::close(child.terminal);
        return false;
    }
    // Also here, so that a kill right away reaches the whole group. Not for a terminal: its
    // shell must still be able to become a session leader, which a group leader cannot.
    if (!request.terminal) ::setpgid(pid, pid);
    child.pid = pid;
    std::lock_guard lock(g_shellsMutex);
    g_shells.insert(pid);
    return true;
}

std::string frame(char id, std::string_view data) {
    std::string packet(kHeaderSize, '\0');
    packet[0] = id;
    for (int i = 0; i < 4; ++i) packet[1 + i] = static_cast<char>(data.size() >> (8 * i));
    packet += data;
    return packet;
}

// A slow phone's pace for what its shells read and write: a pause after each 64 KiB, as its
// sync service makes them.
class Pace {
public:
    explicit Pace(int delayMs) : m_delayMs(delayMs) {}
    void passed(size_t bytes) {
        if (m_delayMs <= 0) return;
        m_bytes += bytes;
        for (; m_bytes >= kPiece; m_bytes -= kPiece)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
    }

    static constexpr size_t kPiece = 64 * 1024;

private:
    int m_delayMs;
    size_t m_bytes = 0;
};

// Forwards the shell's output until it closes, then sends its exit code (v2) and closes the
// stream. A peer that went away makes the output go nowhere until the killed shell ends.
void pumpOutput(Stream &stream, Child &child, bool protocolV2, int delayMs) {
    const char ids[2] = {kIdStdout, kIdStderr};
    bool delivering = true;
    Pace pace(delayMs);
    readUntilEnd(child.output, child.errors, stream.maxPayload() - (protocolV2 ? kHeaderSize : 0),
                 [&](int index, std::string_view piece) {
                     if (!piece.empty() && delivering)
                         delivering = stream.write(protocolV2 ? frame(ids[index], piece) : piece);
                     pace.passed(piece.size());
                 });
    if (child.output != child.terminal) ::close(child.output);
    if (child.errors >= 0) ::close(child.errors);

    siginfo_t info{};
    while (::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard lock(child.mutex);
        ::waitpid(child.pid, &status, 0);
        child.reaped = true;
    }
    {
        std::lock_guard lock(g_shellsMutex);
        g_shells.erase(child.pid);
    }
    const int code = exitCodeOf(status);
    if (protocolV2 && delivering) stream.write(frame(kIdExit, std::string(1, char(code))));
    stream.close();
}

// Reads shell protocol v2 packets from the peer and applies them to the shell.
class InputPackets {
public:
    explicit InputPackets(Child &child) : m_child(child) {}

    void feed(std::string_view data) {
        m_pending += data;
        size_t at = 0;
        while (m_pending.size() - at >= kHeaderSize) {
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= uint32_t(static_cast<unsigned char>(m_pending[at + 1 + i])) << (8 * i);
            if (m_pending.size() - at - kHeaderSize < length) break;
            apply(m_pending[at], std::string_view(m_pending).substr(at + kHeaderSize, length));
            at += kHeaderSize + length;
        }
        m_pending.erase(0, at);
    }

    void closeInput() {
        if (m_child.input < 0) return;
        // A terminal stays open for output; it learns about the end of input like a
        // keyboard tells it, with the end-of-file character.
        if (m_child.terminal >= 0)
            writeAll(m_child.terminal, "\x04");
        else
            ::close(m_child.input);
        m_child.input = -1;
    }

private:
    void apply(char id, std::string_view data) {
        if (id == kIdStdin && m_child.input >= 0) {
            if (!writeAll(m_child.input, data)) closeInput();
        } else if (id == kIdCloseStdin) {
            closeInput();
        } else if (id == kIdWindowSize && m_child.terminal >= 0) {
            winsize size{};
            const std::string text(data);
            if (std::sscanf(text.c_str(), "%hux%hu,%hux%hu", &size.ws_row, &size.ws_col,
                            &size.ws_xpixel, &size.ws_ypixel) == 4)
                ::ioctl(m_child.terminal, TIOCSWINSZ, &size);
        }
    }

    Child &m_child;
    std::string m_pending;
};

}  // namespace

void runShell(Stream &stream, const ShellRequest &request, const PhoneConfig &config) {
    // What arrives for the shell meanwhile waits in the stream, as it does on a busy phone.
    if (config.shellDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config.shellDelayMs));
    auto child = std::make_shared<Child>();
    if (!spawn(*child, request, config)) {
        const std::string message = std::string("sh: cannot start: ") + std::strerror(errno) + "\n";
        stream.write(request.protocolV2
                         ? frame(kIdStderr, message) + frame(kIdExit, std::string(1, char(126)))
                         : message);
        return;
    }
    stream.setOnPeerClosed([child] { child->kill(); });
    std::thread pump(pumpOutput, std::ref(stream), std::ref(*child), request.protocolV2,
                     config.dataDelayMs);

    InputPackets packets(*child);
    Pace pace(config.dataDelayMs);
    while (std::optional<std::string> data = stream.read()) {
        // In slices of the pace's size, so that a slow phone takes a large message slowly
        // rather than all at once after a long pause.
        for (size_t at = 0; at < data->size(); at += Pace::kPiece) {
            const std::string_view slice = std::string_view(*data).substr(at, Pace::kPiece);
            if (request.protocolV2)
                packets.feed(slice);
            else if (child->input >= 0 && !writeAll(child->input, slice))
                packets.closeInput();
            pace.passed(slice.size());
        }
    }
    pump.join();
    if (child->input >= 0 && child->input != child->terminal) ::close(child->input);
    if (child->terminal >= 0) ::close(child->terminal);
}

void killAllShells() {
    std::lock_guard lock(g_shellsMutex);
    for (const pid_t pid : g_shells) ::kill(-pid, SIGKILL);
}

}  // namespace velomere::phonesim
