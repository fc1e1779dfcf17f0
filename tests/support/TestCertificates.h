// Certificates and keys for TLS tests, made by openssl(1) in a temporary directory the first time
// a test asks: an authority, a server certificate for 127.0.0.1 and localhost and a client
// certificate, both from that authority, a client certificate from an authority nobody trusts,
// and the server key again under a passphrase. EC keys (P-256), so making them takes
// milliseconds. They live until the test process ends.
#pragma once

#include <filesystem>
#include <string>

namespace quorvex::test {

struct TestCertificates {
    std::filesystem::path dir;
    std::filesystem::path authority;                  // the authority's certificate (PEM)
    std::filesystem::path serverCert, serverKey;      // for 127.0.0.1 and localhost
    std::filesystem::path clientCert, clientKey;      // from the authority
    std::filesystem::path strangerCert, strangerKey;  // a client's, from another authority
    std::filesystem::path otherKey;                   // a key of no certificate here
    std::filesystem::path encryptedKey;               // the server key, passphrase "secret"

    // The certificates, made on the first call; nullptr and *whyNot when openssl(1) is missing
    // or fails.
    static const TestCertificates* Get(std::string* whyNot);
};

}  // namespace quorvex::test
