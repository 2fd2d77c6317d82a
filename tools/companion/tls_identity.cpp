/*
 * Gives the companion its TLS identity and the OpenSSL context built around it. A key and
 * certificate come either from the two PEM files in the folder or from a fresh pair that is
 * written there, and from then on both cases take the same path: the pair is installed in a new
 * context, checked for a match and hashed into the fingerprint. Failures along the way are thrown
 * as exceptions, while the OpenSSL objects sit in owning pointers that free them on each exit.
 */
#include "tls_identity.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace velomere::companion {

namespace {

const char *const kKeyFile = "key.pem";
const char *const kCertificateFile = "certificate.pem";

// Takes the oldest error of the thread's OpenSSL queue and then empties the queue, so that a
// leftover entry cannot be reported as the reason of a later failure. With an empty queue the text
// ends in "unknown reason".
std::string openSslError(const std::string &what) {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown reason";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + ": " + text;
}

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// A file that cannot be opened gives an empty string here; the PEM parser then fails on it, and
// that is where the error surfaces.
std::string readWhole(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` to `path` by way of a file beside it, so that a crash never leaves half a key.
void writeWhole(const fs::path &path, const std::string &text, bool secret) {
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        // The permissions are narrowed while the file is still empty, before the key text goes in.
        if (secret) {
            std::error_code ignored;
            fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, ignored);
        }
        out << text;
        // Flushing first brings a delayed write error, such as a full disk, into the stream state
        // tested next. The enclosing block closes the file before it is renamed.
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    std::error_code error;
    fs::rename(partial, path, error);
    if (error) throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
}

// Runs a PEM writer against a memory BIO. The bytes belong to the BIO, so they are copied into the
// string before the BIO is freed.
std::string pemOf(int (*write)(BIO *, void *), void *object) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get(), object) != 1) throw std::runtime_error(openSslError("PEM"));
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

// A new P-256 key and a certificate for it that signs itself, valid for twenty years.
std::pair<Key, Certificate> makeIdentity() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error(openSslError("cannot make a key"));
    Certificate certificate(X509_new());
    if (!certificate) throw std::runtime_error(openSslError("cannot make a certificate"));
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;  // a positive number
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Starting a day in the past keeps the certificate valid for a client whose clock runs up to a
    // day behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    // 20 * 365 days are 7300 days, or 630,720,000 seconds; leap days are not counted.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 20L * 365 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("velomere-companion"), -1,
                               -1, 0);
    // The issuer equals the subject, as a self-signed certificate needs. The name still belongs to
    // the certificate and must not be freed here.
    X509_set_issuer_name(certificate.get(), name);
    // The signature covers the fields set above, so signing has to stay the last step.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error(openSslError("cannot sign the certificate"));
    return {std::move(key), std::move(certificate)};
}

// Two digits a byte, high half first: 0xa5 becomes "a5".
std::string hexOf(const unsigned char *bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

}  // namespace

// Makes a new pair when either file is absent, which also changes the fingerprint clients have
// pinned. Files that exist but cannot be parsed raise an error instead of being replaced, so a
// pinned fingerprint does not change silently.
std::shared_ptr<TlsContext> TlsContext::loadOrCreate(const fs::path &folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
    const fs::path keyPath = folder / kKeyFile;
    const fs::path certificatePath = folder / kCertificateFile;
    Key key;
    Certificate certificate;
    if (fs::exists(keyPath, error) && fs::exists(certificatePath, error)) {
        const std::string keyText = readWhole(keyPath);
        const std::string certificateText = readWhole(certificatePath);
        // These BIOs read the strings in place without copying, so both strings must outlive them.
        Bio keyBio(BIO_new_mem_buf(keyText.data(), int(keyText.size())));
        Bio certificateBio(BIO_new_mem_buf(certificateText.data(), int(certificateText.size())));
        key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        certificate.reset(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
        if (!key || !certificate)
            throw std::runtime_error(
                openSslError("cannot read the certificate kept in " + folder.string()));
    } else {
        std::tie(key, certificate) = makeIdentity();
        // No cipher is given, so the key is stored without a passphrase and can be loaded
        // unattended. In an empty folder, a crash between the two writes leaves the key alone, and
        // the next start makes a new pair.
        writeWhole(keyPath,
                   pemOf(
                       [](BIO *bio, void *k) {
                           return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY *>(k), nullptr,
                                                           nullptr, 0, nullptr, nullptr);
                       },
                       key.get()),
                   true);
        writeWhole(
            certificatePath,
            pemOf([](BIO *bio, void *c) { return PEM_write_bio_X509(bio, static_cast<X509 *>(c)); },
                  certificate.get()),
            false);
    }

    // The constructor is private, out of reach of make_shared. Owning the object from here on lets
    // its destructor free the context if a later step throws.
    auto context = std::shared_ptr<TlsContext>(new TlsContext);
    context->m_context = SSL_CTX_new(TLS_server_method());
    if (!context->m_context) throw std::runtime_error(openSslError("cannot start TLS"));
    // The suite list below governs TLS 1.3 only; TLS 1.2 keeps OpenSSL's default ciphers.
    SSL_CTX_set_min_proto_version(context->m_context, TLS1_2_VERSION);
    // AES-128-GCM first: as strong as a local network needs, and the fastest where the
    // processor has AES instructions, which moving files at link speed wants.
    SSL_CTX_set_ciphersuites(context->m_context,
                             "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:"
                             "TLS_AES_256_GCM_SHA384");
    // Without this the client's order would decide, and the order above would count for little.
    SSL_CTX_set_options(context->m_context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A client that closes without a closing alert ends its stream like any other.
    SSL_CTX_set_options(context->m_context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A write may now send only part of the data, and a retry may pass the same bytes at another
    // address. Callers must go by the returned count.
    SSL_CTX_set_mode(context->m_context,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A session reads as much as the socket holds, up to several records, in one call: without
    // this every record costs two reads (its header, then the rest), which halves an upload's
    // speed. What it read ahead waits inside the session, where the server looks for it.
    SSL_CTX_set_read_ahead(context->m_context, 1);
    // A record carries at most 16 KiB, so this holds about fifteen full ones.
    SSL_CTX_set_default_read_buffer_len(context->m_context, 256 * 1024);
    // The context takes its own references, so the local pointers can free theirs on return.
    if (SSL_CTX_use_certificate(context->m_context, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context->m_context, key.get()) != 1 ||
        SSL_CTX_check_private_key(context->m_context) != 1)
        throw std::runtime_error(openSslError("the kept key does not fit its certificate"));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 yields 32 bytes, hence a fingerprint of 64 digits.
    X509_digest(certificate.get(), EVP_sha256(), digest, &length);
    context->m_fingerprint = hexOf(digest, length);
    return context;
}

// OpenSSL counts references, so sessions still open keep the context alive; a null context is
// ignored.
TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

}  // namespace velomere::companion
