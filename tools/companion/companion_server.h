// The HTTP side of velomere-companion: the endpoints the Velomere app's Wi-Fi client uses, over
// one folder that stands for the phone's storage, each request guarded by the PIN.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "http_server.h"
#include "phone_storage.h"
#include "pin_gate.h"
#include "tls_identity.h"

namespace velomere::companion {

struct CompanionOptions {
    HttpLimits limits;
    PinPacing pinPacing;
    // Serves HTTPS with it; plain HTTP without.
    std::shared_ptr<const TlsContext> tls;
};

class CompanionServer {
public:
    // Archives of folders are spooled in `spoolDir`. Removes the partial uploads that a server
    // killed mid-upload left in the served folder.
    CompanionServer(const std::filesystem::path &root, std::string pin,
                    std::filesystem::path spoolDir, CompanionOptions options = {});

    // Binds host:port (port 0: a free port) and answers the port, or -1 when it cannot bind.
    int bind(const std::string &host, int port);
    // Serves until stop(); call after bind, on its own thread.
    void serve();
    void stop();

    // The start of the name an upload has until it arrived whole.
    static const std::string &partialPrefix();

private:
    using Endpoint = void (CompanionServer::*)(const HttpRequest &, HttpBody &, HttpResponse &);

    void add(const std::string &method, const std::string &path, Endpoint endpoint);
    void removePartialUploads();

    void ping(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void list(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void download(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void zip(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void upload(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void mkdir(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void move(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void remove(const HttpRequest &request, HttpBody &body, HttpResponse &response);
    void stat(const HttpRequest &request, HttpBody &body, HttpResponse &response);

    PhonePath pathParam(const HttpRequest &request, const char *name) const;

    PhoneStorage m_storage;
    std::filesystem::path m_spoolDir;
    PinGate m_gate;  // used by the I/O thread only
    HttpServer m_server;
};

}  // namespace velomere::companion
