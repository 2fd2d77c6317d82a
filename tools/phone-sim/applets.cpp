/*
 * Plays the commands of a phone's shell on the host, with its settings taken from environment
 * variables. A command name is first held against the list of missing commands, then answered by
 * built-in code that prints made-up phone output, or else handed to a real toybox program. For
 * toybox, phone paths among the arguments become host paths on the way in, and the host path is
 * turned back into the phone path on the way out. Results are exit codes, and an empty optional
 * means that the name or request is not handled at that level.
 */
#include "applets.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "phone_config.h"
#include "phone_paths.h"
#include "posix_io.h"

namespace velomere::phonesim {

namespace {

// Toybox applets whose standard output is file content, passed on untouched (their messages
// are still rewritten).
constexpr std::string_view kContentApplets[] = {"cat", "head", "tail", "tar", "tee"};
// Toybox applets that name files in their output or messages.
constexpr std::string_view kPathApplets[] = {
    "chmod",     "cp",    "df",    "du",       "file",     "find", "ln",    "ls",
    "md5sum",    "mkdir", "mv",    "readlink", "realpath", "rm",   "rmdir", "sha1sum",
    "sha256sum", "stat",  "touch", "truncate", "wc",       "[",    "test"};

// An unset variable and an empty one look the same to callers, which take both as "not
// configured".
std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Empty lines are dropped and the last line needs no newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes by length and not as a format, so a percent sign in a value comes out unchanged.
void print(FILE *to, const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

// --- getprop ---

int getprop(int argc, char **argv) {
    std::map<std::string, std::string> properties;
    for (const std::string &line : linesOf(environment(kEnvProps))) {
        // Only the first equals sign splits, so "a=b=c" sets "a" to "b=c". A line without one is
        // skipped, and a repeated key keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Without a name the whole list is printed, sorted by key because the map is ordered.
    if (argc < 2) {
        for (const auto &[key, value] : properties)
            print(stdout, "[" + key + "]: [" + value + "]\n");
        return 0;
    }
    const auto found = properties.find(argv[1]);
    // For an unknown property the second argument serves as the default; without one, an empty
    // line is printed. The exit code is 0 either way.
    print(stdout, (found != properties.end() ? found->second : argc > 2 ? argv[2] : "") + "\n");
    return 0;
}

// --- ip ---

struct WifiAddress {
    std::string address;
    // Stays in force when the configured text has no slash.
    int prefix = 24;
    std::string network;
    std::string broadcast;
};

// Gives nothing when no address is set or the part before the slash is not valid IPv4; callers
// take that as Wi-Fi being down. Otherwise the network and broadcast addresses are worked out from
// the prefix.
std::optional<WifiAddress> wifiAddress() {
    const std::string text = environment(kEnvIp);
    if (text.empty()) return std::nullopt;
    WifiAddress wifi;
    const size_t slash = text.find('/');
    wifi.address = text.substr(0, slash);
    if (slash != std::string::npos) wifi.prefix = std::atoi(text.c_str() + slash + 1);
    in_addr parsed{};
    if (::inet_pton(AF_INET, wifi.address.c_str(), &parsed) != 1) return std::nullopt;
    // A prefix of 24 shifts by 8 and gives 0xffffff00. Zero is handled apart because shifting a
    // 32-bit value by 32 is undefined, and a prefix above 32 counts as 32.
    const uint32_t mask = wifi.prefix <= 0 ? 0 : ~uint32_t(0) << (32 - std::min(wifi.prefix, 32));
    // The mask is in host byte order, so the address is converted before the arithmetic and
    // converted back for printing.
    const uint32_t host = ntohl(parsed.s_addr);
    char buffer[INET_ADDRSTRLEN];
    in_addr out{htonl(host & mask)};
    // Copied into a string at once, since the buffer is used again for the broadcast address.
    wifi.network = ::inet_ntop(AF_INET, &out, buffer, sizeof buffer);
    out.s_addr = htonl((host & mask) | ~mask);
    wifi.broadcast = ::inet_ntop(AF_INET, &out, buffer, sizeof buffer);
    return wifi;
}

// Options are taken out wherever they stand, and the remaining words are read by position: the
// object first, then what to show of it.
int ip(int argc, char **argv) {
    std::vector<std::string> words;
    bool inetOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-4") {
            inetOnly = true;
        } else if ((word == "-f" || word == "-family") && i + 1 < argc) {
            inetOnly = std::string(argv[++i]) == "inet";
        } else {
            words.push_back(word);
        }
    }
    const std::optional<WifiAddress> wifi = wifiAddress();
    const std::string object = words.empty() ? "" : words[0];
    if (object == "route" || object == "r" || object == "ro") {
        // With Wi-Fi down the table is empty, which is still a success.
        if (wifi)
            print(stdout, wifi->network + "/" + std::to_string(wifi->prefix) +
                              " dev wlan0 proto kernel scope link src " + wifi->address + " \n");
        return 0;
    }
    if (object != "addr" && object != "address" && object != "a") {
        print(stderr, "Object \"" + object + "\" is unknown, try \"ip help\".\n");
        return 255;
    }
    // The keywords are skipped and the last other word is the device, so "addr show dev wlan0" and
    // "addr wlan0" both pick wlan0. With no such word both interfaces are shown.
    std::string device;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "show" || word == "list" || word == "s" || word == "l" || word == "dev")
            continue;
        device = word;
    }
    // Tested before anything is printed, so an unknown device leaves standard output empty.
    if (!device.empty() && device != "lo" && device != "wlan0") {
        print(stderr, "Device \"" + device + "\" does not exist.\n");
        return 1;
    }
    if (device.empty() || device == "lo")
        print(stdout,
              "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group "
              "default qlen 1000\n"
              "    inet 127.0.0.1/8 scope host lo\n"
              "       valid_lft forever preferred_lft forever\n");
    if (device.empty() || device == "wlan0") {
        // Like ip, a family filter leaves out an interface without an address of that family.
        if (wifi)
            print(stdout,
                  "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state "
                  "UP group default qlen 3000\n    inet " +
                      wifi->address + "/" + std::to_string(wifi->prefix) + " brd " +
                      wifi->broadcast +
                      " scope global wlan0\n"
                      "       valid_lft forever preferred_lft forever\n");
        else if (!inetOnly)
            print(stdout,
                  "30: wlan0: <BROADCAST,MULTICAST> mtu 1500 qdisc mq state DOWN group "
                  "default qlen 3000\n");
    }
    return 0;
}

// --- pm ---

int pm(int argc, char **argv) {
    if (argc < 3 || std::string(argv[1]) != "list" || std::string(argv[2]) != "packages") {
        print(stderr, "pm: only \"pm list packages [--user USER] [FILTER]\" is simulated\n");
        return 1;
    }
    // Left empty it matches every package, because an empty string is found in any text.
    std::string filter;
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        // The option's value is skipped too; otherwise the 0 of "--user 0" would be taken as the
        // filter.
        if (word == "--user" || word == "--uid") {
            ++i;
        } else if (word.empty() || word[0] != '-') {
            filter = word;
        }
    }
    for (const std::string &id : linesOf(environment(kEnvPackages)))
        if (id.find(filter) != std::string::npos) print(stdout, "package:" + id + "\n");
    return 0;
}

// --- toybox file applets ---

// Passes the child's output on, with the storage folder's host path shown as the phone path.
void forwardRewritten(int out, int err, const std::string &root, const std::string &phone) {
    // One rewriter for each stream, so that text from one never mixes with the other's.
    TextRewriter rewriters[2] = {{root, phone}, {root, phone}};
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    // Both pipes are handed over in one call, since reading one to its end before the other could
    // leave the child stuck on a full pipe. An empty piece makes that stream's rewriter finish.
    readUntilEnd(out, err, 65536, [&](int index, std::string_view piece) {
        writeAll(targets[index],
                 piece.empty() ? rewriters[index].finish() : rewriters[index].feed(piece));
    });
}

// The bytes of the files in the storage, as the push's room is told.
unsigned long long storageUsed(const std::string &root) {
    unsigned long long used = 0;
    std::error_code error;
    // The error-code forms do not throw: a folder that cannot be opened counts as 0, and a failure
    // midway ends the walk with the sum so far.
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) used += it->file_size(ignored);
    }
    return used;
}

// `df` of a storage with a size of its own (--storage-limit): toybox's table for the one
// volume, as a phone shows its storage.
std::optional<int> limitedDf(int argc, char **argv) {
    const std::string limitText = environment(kEnvStorageLimit);
    if (limitText.empty()) return std::nullopt;
    // An operand outside the phone's storage hands the whole request back to the real df. Options
    // are accepted without changing the table.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!word.empty() && word[0] != '-' && !storagePrefixOf(word)) return std::nullopt;
    }
    const unsigned long long limit = std::stoull(limitText);
    const unsigned long long used = std::min(storageUsed(environment(kEnvStorage)), limit);
    // Used space rounds up to whole blocks and so does the percentage. With a limit of 1,048,576
    // bytes and 1,500 used, there are 1024 blocks, 2 used, 1022 available and 1%.
    const unsigned long long blocks = limit / 1024, usedBlocks = (used + 1023) / 1024;
    // Rounding can put the used blocks one above the total when the limit is no multiple of 1024;
    // the test keeps the unsigned subtraction from wrapping.
    const unsigned long long available = blocks > usedBlocks ? blocks - usedBlocks : 0;
    const unsigned long long percent = blocks ? (usedBlocks * 100 + blocks - 1) / blocks : 0;
    char line[256];
    std::snprintf(line, sizeof line, "%-14s %9llu %8llu %9llu %3llu%% %s\n", "/dev/fuse", blocks,
                  usedBlocks, available, percent, "/storage/emulated");
    print(stdout, "Filesystem     1K-blocks     Used Available Use% Mounted on\n");
    print(stdout, line);
    return 0;
}

// Runs the real toybox on translated arguments. Without a phone path among them this process is
// replaced by toybox and does not return; with one, toybox runs as a child so that its output can
// be rewritten.
int toybox(std::string_view name, int argc, char **argv) {
    if (name == "df") {
        if (const std::optional<int> answered = limitedDf(argc, argv)) return *answered;
    }
    const std::string root = environment(kEnvStorage);
    const std::string program = environment(kEnvToybox);
    if (root.empty() || program.empty()) {
        print(stderr, std::string(name) + ": not started by the simulated phone\n");
        return 127;
    }
    // The shell has split the command line already; only whole words that are phone paths
    // change, so quoting and every other word stay exactly as given.
    std::vector<std::string> words = {std::string(name)};
    // Holds the first prefix met, and being set also means that output needs rewriting. If the
    // arguments use several prefixes, the output shows this one for all of them.
    std::optional<std::string> phonePrefix;
    // A file system of its own (--file-system): `stat -f` names it where it would name the
    // host folder's.
    const std::string fileSystem = environment(kEnvFileSystem);
    bool ofFileSystem = false;
    // Looked for ahead of the main loop because "-f" may come after the format it affects.
    for (int i = 1; i < argc && name == "stat"; ++i)
        ofFileSystem = ofFileSystem || std::string_view(argv[i]) == "-f";
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (ofFileSystem && !fileSystem.empty() && i > 1 && std::string_view(argv[i - 1]) == "-c") {
            std::string format(word);
            // The search goes on behind the inserted name, so a name that itself contains "%T"
            // cannot make the loop run forever.
            for (size_t at = format.find("%T"); at != std::string::npos;
                 at = format.find("%T", at + fileSystem.size()))
                format.replace(at, 2, fileSystem);
            words.push_back(format);
            continue;
        }
        const std::optional<std::string_view> prefix = storagePrefixOf(word);
        if (!prefix) {
            words.emplace_back(word);
            continue;
        }
        if (!phonePrefix) phonePrefix = std::string(*prefix);
        // Only the prefix is exchanged: what follows it in the word is appended to the host folder
        // unchanged.
        words.push_back(root + std::string(word.substr(prefix->size())));
    }
    // Built only once the words are complete, as a growing vector would move the strings and leave
    // these pointers dangling. execv needs the closing null.
    std::vector<char *> pointers;
    for (std::string &word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    if (!phonePrefix) {
        ::execv(program.c_str(), pointers.data());
        // Reached only when execv fails, because on success it does not return.
        print(stderr, std::string(name) + ": " + program + ": " + std::strerror(errno) + "\n");
        return 127;
    }

    // These applets keep the inherited standard output, so file bytes that happen to contain the
    // host path are not altered. Their messages still go through the pipe.
    const bool content = std::find(std::begin(kContentApplets), std::end(kContentApplets), name) !=
                         std::end(kContentApplets);
    int out[2] = {-1, -1}, err[2];
    if ((!content && ::pipe(out) != 0) || ::pipe(err) != 0) return 127;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!content) ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // The test skips the -1 entries of an unused pipe and spares the standard descriptors.
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd > STDERR_FILENO) ::close(fd);
        ::execv(program.c_str(), pointers.data());
        // Unlike exit, this neither flushes stdio buffers copied from the parent nor runs its exit
        // handlers.
        _exit(127);
    }
    // The parent's write ends must go, or the pipes would never report their end and the
    // forwarding below would not finish.
    if (!content) ::close(out[1]);
    ::close(err[1]);
    // Drained before waiting: a child blocked on a full pipe would never exit.
    forwardRewritten(out[0], err[0], root, *phonePrefix);
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exitCodeOf(status);
}

}  // namespace

// The list is built on the first call and kept. Its views point at string literals, so they stay
// valid for the whole run.
const std::vector<std::string_view> &appletNames() {
    static const std::vector<std::string_view> names = [] {
        // Appended one by one: GCC 12 at -O2 takes a range insert here for an overflow.
        std::vector<std::string_view> all{"getprop", "ip", "pm"};
        all.reserve(all.size() + std::size(kContentApplets) + std::size(kPathApplets));
        for (const std::string_view name : kContentApplets) all.push_back(name);
        for (const std::string_view name : kPathApplets) all.push_back(name);
        return all;
    }();
    return names;
}

// The missing list comes first, so it can hide built-in commands as well as toybox ones. A name
// that is neither missing nor known gives an empty result, leaving the decision to the caller.
std::optional<int> runApplet(std::string_view name, int argc, char **argv) {
    // A command the phone lacks is not found, as its shell says it (the computer's own program
    // of that name, later in PATH, stays out of reach).
    for (const std::string &missing : linesOf(environment(kEnvMissing))) {
        if (missing != name) continue;
        print(stderr, "/system/bin/sh: " + std::string(name) + ": inaccessible or not found\n");
        return 127;
    }
    if (name == "getprop") return getprop(argc, argv);
    if (name == "ip") return ip(argc, argv);
    if (name == "pm") return pm(argc, argv);
    const auto &names = appletNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    return toybox(name, argc, argv);
}

}  // namespace velomere::phonesim
