// velomere-phone-sim: a simulated Android phone for trying and testing Velomere without one.
// It listens on TCP (loopback unless told otherwise) and speaks the device side of adb's wire
// protocol, so that the real adb client can `adb connect` to it, run shell commands on it and
// push and pull files to and from its storage folder.
//
// Started under the name of one of the phone's commands (through the links it puts into the
// PATH of its shells) it runs that command instead; see applets.h.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "adb_transport.h"
#include "applets.h"
#include "phone_config.h"
#include "services.h"
#include "shell_service.h"

using namespace velomere::phonesim;

namespace {

constexpr const char *kUsage =
    "Usage: velomere-phone-sim --storage DIR [--adb-port PORT] [--listen ADDR]\n"
    "                          [--model MODEL] [--product NAME] [--device NAME]\n"
    "                          [--serialno ID] [--ip ADDR[/PREFIX]] [--package ID]...\n"
    "                          [--fail-transfers] [--unauthorized] [--data-delay-ms MS]\n"
    "                          [--shell-delay-ms MS] [--storage-limit BYTES]\n"
    "                          [--file-system TYPE] [--without-applet NAME]...\n"
    "\n"
    "A simulated Android phone that the adb client can connect to over TCP:\n"
    "  adb connect 127.0.0.1:PORT\n"
    "DIR is its storage, seen as /sdcard and /storage/emulated/0. Shell commands run in a\n"
    "real /bin/sh with the phone's toybox commands (ls, stat, mkdir, mv, rm, ...) first in\n"
    "PATH; getprop, ip and pm answer from the options below.\n"
    "\n"
    "  --storage DIR       the folder that stands for the phone's storage (must exist)\n"
    "  --adb-port PORT     TCP port for adb (default 5555; 0 picks a free one)\n"
    "  --listen ADDR       address to listen on (default 127.0.0.1)\n"
    "  --model MODEL       ro.product.model (default Velomere_Sim)\n"
    "  --product NAME      ro.product.name (default velomere_sim)\n"
    "  --device NAME       ro.product.device (default velomere)\n"
    "  --serialno ID       ro.serialno (default VELOMERESIM0001)\n"
    "  --ip ADDR[/PREFIX]  the Wi-Fi address on wlan0 (default none: Wi-Fi off)\n"
    "  --package ID        an installed package that pm lists (repeatable)\n"
    "  --fail-transfers    refuse every push and pull (and have no tar to copy with)\n"
    "  --unauthorized      never accept the computer's adb key\n"
    "  --data-delay-ms MS  pause after each 64 KiB piece of a push or pull, or of what a\n"
    "                      shell reads or writes (a slow phone)\n"
    "  --shell-delay-ms MS pause before each shell command starts (a busy phone)\n"
    "  --storage-limit BYTES  the storage's size: a push that would fill it past BYTES\n"
    "                      fails with \"No space left on device\" (a full phone); df\n"
    "                      shows the storage of that size\n"
    "  --file-system TYPE  the storage's file system as stat -f names it (for example\n"
    "                      vfat, a FAT32 card); default: the host folder's\n"
    "  --without-applet NAME  a phone without the command NAME (tar, sha256sum, ...): its\n"
    "                      shell answers \"inaccessible or not found\" (repeatable)\n"
    "\n"
    "The first line printed is \"adb HOST:PORT\". It runs until interrupted.\n";

// Ends the process with code 2 and does not remove the applet folder; a caller that has created it
// must call removeAppletDir first.
[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "velomere-phone-sim: %s\n", message.c_str());
    std::exit(2);
}

// The address and port stay text because getaddrinfo takes them that way. They matter only for
// listening, while config is shared with the connections.
struct Options {
    PhoneConfig config;
    std::string listen = "127.0.0.1";
    std::string port = "5555";
};

Options parse(int argc, char **argv) {
    Options options;
    std::string storage;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) fail(name + " needs a value");
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (name == "--storage") {
            storage = value();
        } else if (name == "--adb-port") {
            options.port = value();
        } else if (name == "--listen") {
            options.listen = value();
        } else if (name == "--model") {
            options.config.model = value();
        } else if (name == "--product") {
            options.config.product = value();
        } else if (name == "--device") {
            options.config.device = value();
        } else if (name == "--serialno") {
            options.config.serialno = value();
        } else if (name == "--ip") {
            options.config.ip = value();
        } else if (name == "--package") {
            options.config.packages.push_back(value());
        } else if (name == "--fail-transfers") {
            options.config.failTransfers = true;
        } else if (name == "--unauthorized") {
            options.config.unauthorized = true;
        } else if (name == "--data-delay-ms") {
            options.config.dataDelayMs = std::stoi(value());
        } else if (name == "--shell-delay-ms") {
            options.config.shellDelayMs = std::stoi(value());
        } else if (name == "--without-applet") {
            options.config.missing.push_back(value());
        } else if (name == "--storage-limit") {
            options.config.storageLimit = std::stoll(value());
            if (options.config.storageLimit < 0) fail("--storage-limit needs a size in bytes");
        } else if (name == "--file-system") {
            options.config.fileSystem = value();
        } else {
            fail("unknown option " + name + "\n" + kUsage);
        }
    }
    if (storage.empty()) fail(std::string("--storage DIR is required\n") + kUsage);
    char resolved[PATH_MAX];
    struct stat st {};
    if (!::realpath(storage.c_str(), resolved) || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        fail("storage folder " + storage + " does not exist");
    options.config.storage = resolved;
    if (options.config.storage == "/") fail("the storage folder cannot be /");

    // The banner separates its fields with ";" and "=".
    for (const std::string *field :
         {&options.config.model, &options.config.product, &options.config.device}) {
        if (field->empty() || field->find_first_of(";=") != std::string::npos)
            fail("model, product and device must be non-empty and hold no ';' or '='");
    }
    for (const std::string &field : options.config.packages)
        if (field.find('\n') != std::string::npos) fail("a package id holds a line break");
    if (!options.config.ip.empty()) {
        const std::string address = options.config.ip.substr(0, options.config.ip.find('/'));
        in_addr parsed{};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            fail("--ip needs an IPv4 address, optionally with /PREFIX");
    }
    return options;
}

// Returns the first match in PATH order, or an empty string when there is none. "/usr/bin:/bin"
// tries /usr/bin/toybox and then /bin/toybox.
std::string findInPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// Stays empty until the folder exists, which is how removeAppletDir knows whether there is
// anything to remove.
std::string g_appletDir;

// The links go first because rmdir takes only an empty folder. Failures are ignored, so it also
// works when only some of the links were made.
void removeAppletDir() {
    if (g_appletDir.empty()) return;
    for (const std::string_view name : appletNames())
        ::unlink((g_appletDir + "/" + std::string(name)).c_str());
    ::rmdir(g_appletDir.c_str());
}

// A private folder of links to this program, one per phone command, for the shells' PATH.
std::string makeAppletDir() {
    char self[PATH_MAX];
    // readlink writes no terminating zero; the byte held back here leaves room for the one added
    // below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) fail("cannot find my own executable");
    self[length] = '\0';
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velomere-phone-sim-XXXXXX";
    // mkdtemp replaces the X's inside the string itself and creates the folder for this user
    // alone, so pattern is the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) fail("cannot create a folder in " + pattern);
    // Must be set before the first link is made, so that the cleanup after a failed symlink finds
    // the folder.
    g_appletDir = pattern;
    for (const std::string_view name : appletNames()) {
        // Each link leads to this same executable. The name it is started under, and not the
        // target, selects the command in main().
        if (::symlink(self, (pattern + "/" + std::string(name)).c_str()) != 0) {
            removeAppletDir();
            fail("cannot create the command links in " + pattern);
        }
    }
    return pattern;
}

// Returns the listening socket and sets shown to the address and port a client should use. An
// error ends the program.
int listenOn(const std::string &address, const std::string &port, std::string &shown) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // With the numeric flags nothing is looked up, so a host name such as "localhost" is refused.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        fail("cannot listen on " + address + " port " + port + ": not a numeric address and port");
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR must come before bind; it lets a restarted simulator take its port again while
    // old connections are still winding down.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0)
        fail("cannot listen on " + address + " port " + port + ": " + std::strerror(errno));
    // Read now, because found is freed on the next line.
    const bool v6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    // With port 0 the system picks the port during bind, so the real number has to be asked for.
    // sockaddr_storage has room for either address family.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    const uint16_t number = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    // An IPv6 address gets brackets to keep its colons apart from the port: [::1]:5555.
    shown = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(number);
    return fd;
}

// Accepts connections for the rest of the process's life and never returns. The resolver and the
// connection threads refer to config without copying it, so it must outlive them all.
void serve(int listener, const PhoneConfig &config) {
    const ServiceResolver resolver = [&config](std::string_view destination) {
        return resolveService(destination, config);
    };
    while (true) {
        // SOCK_CLOEXEC keeps a program started later from inheriting the socket, which would hold
        // the connection open after this side closes it.
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            // When descriptors run out, the waiting connection stays in the queue and accept4
            // fails again at once; the pause of a tenth of a second keeps this from becoming a
            // busy loop.
            if (errno == EMFILE || errno == ENFILE) ::usleep(100000);
            continue;
        }
        // Every WRTE waits for an OKAY: small messages must leave at once.
        const int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Each connection gets its own thread, so a slow client does not hold up accepting others.
        // The object must be owned by a shared_ptr because it derives from enable_shared_from_this
        // and its streams share ownership of it.
        std::thread([socket, &config, resolver] {
            std::make_shared<Connection>(socket, config, resolver)->run();
        }).detach();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view invokedAs = argv[0];
    // Only the last part of the path counts: /tmp/x/ls runs the applet "ls". This must come before
    // parse(), which would reject the applet's arguments as unknown options.
    const size_t slash = invokedAs.rfind('/');
    if (const std::optional<int> code = runApplet(
            slash == std::string_view::npos ? invokedAs : invokedAs.substr(slash + 1), argc, argv))
        return *code;

    // Static, so that it is not tied to main's stack while detached threads still refer to its
    // config.
    static Options options = parse(argc, argv);
    options.config.toybox = findInPath("toybox");
    if (options.config.toybox.empty())
        fail("toybox not found in PATH (Debian and Ubuntu: apt install toybox)");

    // Signals that end the simulator are taken by the main thread alone; every other thread
    // inherits the blocked set.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
    // The mask must be set before the first thread starts, since a thread takes over the mask of
    // its creator. With SIGPIPE ignored, writing to a closed connection returns an error instead
    // of ending the simulator.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string shown;
    // Listening comes before the applet folder is made, so a port already in use ends the program
    // with no folder left behind.
    const int listener = listenOn(options.listen, options.port, shown);
    // Completes the config before serve starts; from then on other threads read it without a lock.
    options.config.appletDir = makeAppletDir();

    // The socket is listening already, so a script may connect as soon as it has read this line
    // and learned the port.
    std::printf("adb %s\n", shown.c_str());
    std::printf("Simulated phone %s (serial %s), storage %s as /sdcard\n",
                options.config.model.c_str(), options.config.serialno.c_str(),
                options.config.storage.c_str());
    std::printf("Connect with: adb connect %s\n", shown.c_str());
    // Output to a pipe is held in a buffer, and a script waiting for the first line would not get
    // it without this. The _Exit at the end does not flush either.
    std::fflush(stdout);

    // cref hands over a reference; std::thread would otherwise copy the config.
    std::thread(serve, listener, std::cref(options.config)).detach();
    int received = 0;
    // Blocks until one of the ending signals arrives. Its number is not used, and the exit code is
    // 0 for each of them.
    sigwait(&ending, &received);
    // The shells go before the folder, because their PATH leads to the links in it.
    killAllShells();
    removeAppletDir();
    // Skips the destructors of static objects, which the detached threads may still be using.
    std::_Exit(0);
}
