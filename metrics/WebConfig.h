// Who may scrape the Prometheus endpoint: the web configuration file --metrics-config names, in
// the format Prometheus and its exporters read (the exporter toolkit's web configuration):
//
//   tls_server_config:             # HTTPS instead of HTTP
//     cert_file: server.crt        # PEM, the server's certificate and any intermediate ones
//     key_file: server.key         # PEM, unencrypted
//     min_version: TLS12           # TLS12 (the default) or TLS13
//     max_version: TLS13           # TLS12 or TLS13 (the default)
//     client_auth_type: RequireAndVerifyClientCert  # or VerifyClientCertIfGiven, NoClientCert
//     client_ca_file: clients.crt  # PEM, the authorities client certificates must come from
//   basic_auth_users:              # HTTP basic authentication
//     prometheus: $2y$10$...       # user: bcrypt hash (htpasswd -nbB, Python's bcrypt)
//
// Relative file names are taken from the configuration file's directory. The file is read once,
// whole, with everything it names, and every setting is checked then: what the toolkit has but
// this endpoint does not do (other client authentication types, cipher suites, curves, HTTP/2,
// response headers, TLS 1.0 and 1.1) is refused by name rather than ignored, and so is any key
// the format does not have.
//
//   file -> yaml-cpp -> settings checked -> bcrypt hashes checked (libcrypt) -> certificate, key
//        and client authorities loaded into an OpenSSL context (Asio's ssl::context) -> WebConfig
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "probe/Asio.h"
// clang-format off
#include <boost/asio/ssl/context.hpp>
// clang-format on

namespace quorvex {

// What is wrong with a web configuration file, in one line that names the setting.
class WebConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bcrypt costs taken: each check of a password not seen before takes 2^cost rounds (cost 10:
// about 0.1 s, 12: about 0.4 s on a current core), on a thread of its own but one at a time, so a
// larger cost would let a few wrong passwords hold up the first scrape for long.
inline constexpr int kMinBcryptCost = 4;
inline constexpr int kMaxBcryptCost = 12;

struct WebConfig {
    // User names and the bcrypt hashes of their passwords; empty: no authentication.
    std::map<std::string, std::string> basicAuthUsers;
    // The TLS server context, with certificate, key and client verification in place; none:
    // plain HTTP.
    std::shared_ptr<boost::asio::ssl::context> tls;
};

// Reads and checks the file at `file`; throws WebConfigError saying what is wrong. Reads only
// regular files (a FIFO or a device never blocks it), each at most 1 MiB. `onlyRootsFiles`:
// refuse the file, and every file it names, unless root owns it and nobody else may write it;
// for a process that holds raw sockets it gained from a file capability, which parses no file a
// user could have written.
WebConfig ReadWebConfig(const std::filesystem::path& file, bool onlyRootsFiles = false);

// Whether `hash` is a bcrypt hash this endpoint takes: $2a$, $2b$ or $2y$, a cost from
// kMinBcryptCost to kMaxBcryptCost, 53 characters of salt and digest. Otherwise *why says what is
// wrong with it.
bool IsUsableBcryptHash(const std::string& hash, std::string* why);

}  // namespace quorvex
