// The HTTP side of velomere-companion: the endpoints the Velomere app's Wi-Fi client uses, over
// one folder that stands for the phone's storage, each request guarded by the PIN.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>

#include "phone_storage.h"

namespace velomere::companion {

class CompanionServer {
public:
    // Archives of folders are spooled in `spoolDir`.
    CompanionServer(const std::filesystem::path &root, std::string pin,
                    std::filesystem::path spoolDir);

    // Binds host:port (port 0: a free port) and answers the port, or -1 when it cannot bind.
    int bind(const std::string &host, int port);
    // Serves until stop(); call after bind, on its own thread.
    void serve();
    void stop();

private:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // Wraps an endpoint: the PIN check, and failures turned into answers.
    Handler guarded(Handler handler);
    bool pinAccepted(const httplib::Request &request);

    void ping(const httplib::Request &request, httplib::Response &response);
    void list(const httplib::Request &request, httplib::Response &response);
    void download(const httplib::Request &request, httplib::Response &response);
    void zip(const httplib::Request &request, httplib::Response &response);
    void upload(const httplib::Request &request, httplib::Response &response,
                const httplib::ContentReader &reader);
    void mkdir(const httplib::Request &request, httplib::Response &response);
    void move(const httplib::Request &request, httplib::Response &response);
    void remove(const httplib::Request &request, httplib::Response &response);
    void stat(const httplib::Request &request, httplib::Response &response);

    PhonePath pathParam(const httplib::Request &request, const char *name) const;

    PhoneStorage m_storage;
    std::string m_pin;
    std::filesystem::path m_spoolDir;
    std::mutex m_wrongPinGate;
    httplib::Server m_server;
};

}  // namespace velomere::companion
