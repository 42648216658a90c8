/*
 * Builds a throwaway certificate on disk and serves HTTPS with it on a loopback port.
 * TestCertificate writes the two PEM files, and FakeHTTPSOrigin loads them by path when
 * constructed, so the certificate must come first. Routes go on the public server, then start()
 * brings it up on a background thread, and origin() gives the base URL from the port bound there.
 */
#pragma once
// A fake update origin: cpp-httplib over TLS on 127.0.0.1 with a self-signed certificate made by
// the test (its own trust anchor, passed to the transport as its CA file).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <string>
#include <thread>

namespace tavrix::test {

// A self-signed certificate for 127.0.0.1 that is its own trust anchor.
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
    explicit TestCertificate(const std::filesystem::path& folder) : cert(folder / "cert.pem"), key(folder / "key.pem") {
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x509 = X509_new();
        // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions
        // added below.
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        // Valid from an hour ago to a day ahead, so a slightly slow clock still accepts it.
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
        // Clients match an IP address against the subject alternative name. Both extensions must
        // be added before signing, because the signature covers them.
        for (auto [nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x509, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(x509, pkey, EVP_sha256());
        FILE* c = std::fopen(cert.c_str(), "w");
        PEM_write_X509(c, x509);
        std::fclose(c);
        FILE* k = std::fopen(key.c_str(), "w");
        PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(k);
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }
};

class FakeHTTPSOrigin {
  public:
    explicit FakeHTTPSOrigin(const TestCertificate& certificate)
        : server(certificate.cert.c_str(), certificate.key.c_str()) {}
    ~FakeHTTPSOrigin() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Binding first fixes the port before the thread exists. The wait then keeps a test from
    // connecting before the server runs.
    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    [[nodiscard]] std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    httplib::SSLServer server;

  private:
    int port_ = 0;
    std::thread thread_;
};

} // namespace tavrix::test
