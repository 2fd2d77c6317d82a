// The companion's TLS side: the self-signed certificate it makes once and keeps, and the
// OpenSSL context every encrypted connection is accepted with. Clients cannot check such a
// certificate against an authority; they pin its SHA-256 fingerprint instead, which the beacon
// carries and the companion prints.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

using SSL_CTX = struct ssl_ctx_st;

namespace velomere::companion {

class TlsContext {
public:
    // Loads the key and certificate kept in `folder` ("key.pem", "certificate.pem"), or makes
    // a new pair and keeps it there when there is none. Raises std::runtime_error with the
    // reason when neither works.
    static std::shared_ptr<TlsContext> loadOrCreate(const std::filesystem::path &folder);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    // The SHA-256 of the certificate's DER form, in lower-case hex without separators.
    const std::string &fingerprint() const { return m_fingerprint; }
    // The OpenSSL context every encrypted connection is accepted with.
    SSL_CTX *native() const { return m_context; }

private:
    TlsContext() = default;
    SSL_CTX *m_context = nullptr;
    std::string m_fingerprint;
};

}  // namespace velomere::companion
