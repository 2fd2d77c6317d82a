#include "services.h"

#include <charconv>
#include <string>

#include "shell_service.h"
#include "sync_service.h"

namespace velomere::phonesim {

namespace {

Service answerAndClose(std::string text) {
    return [text = std::move(text)](Stream &stream) { stream.write(text); };
}

// "shell,v2,TERM=xterm,raw:CMD": the words between "shell" and ":" choose the protocol and
// whether the command gets a terminal; without a choice only an interactive shell gets one.
ShellRequest parseShell(std::string_view destination) {
    ShellRequest request;
    const size_t colon = destination.find(':');
    std::string_view options = destination.substr(0, colon);
    if (colon != std::string_view::npos)
        request.command = std::string(destination.substr(colon + 1));
    bool raw = false;
    bool pty = false;
    while (!options.empty()) {
        const size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
        if (option == "v2") request.protocolV2 = true;
        if (option == "raw") raw = true;
        if (option == "pty") pty = true;
        if (option.substr(0, 5) == "TERM=") request.term = std::string(option.substr(5));
    }
    request.terminal = pty || (!raw && request.command.empty());
    return request;
}

}  // namespace

std::optional<Service> resolveService(std::string_view destination, const PhoneConfig &config) {
    if (destination.substr(0, 6) == "shell:" || destination.substr(0, 6) == "shell,") {
        ShellRequest request = parseShell(destination);
        return [request = std::move(request), &config](Stream &stream) {
            runShell(stream, request, config);
        };
    }
    if (destination.substr(0, 5) == "exec:") {
        ShellRequest request;
        request.command = std::string(destination.substr(5));
        return [request = std::move(request), &config](Stream &stream) {
            runShell(stream, request, config);
        };
    }
    if (destination == "sync:") return [&config](Stream &stream) { runSync(stream, config); };
    if (destination.substr(0, 6) == "tcpip:") {
        // A real phone restarts its daemon on the port; this one already listens where it
        // was told to, so it only gives the answer.
        const std::string_view text = destination.substr(6);
        int port = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535)
            return answerAndClose("invalid port " + std::string(text) + "\n");
        return answerAndClose("restarting in TCP mode port: " + std::to_string(port) + "\n");
    }
    if (destination == "usb:") return answerAndClose("restarting in USB mode\n");
    return std::nullopt;
}

}  // namespace velomere::phonesim
