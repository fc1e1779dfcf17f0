/*
 * Get makes every certificate and key once per process, under a mutex, and keeps either the result
 * or the first failure message. Later calls return the same without running openssl again. Each
 * step is one openssl command run through the shell in a temporary directory, with its output
 * appended to `log`, which is quoted in the failure message. The steps must run in order:
 * authority before server and client, elsewhere before stranger, server.key before encrypted.key.
 */
#include "tests/support/TestCertificates.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "tests/support/TempDir.h"

namespace quorvex::test {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// Runs `command` in `dir` through the shell; its output goes to `log` there.
bool Run(const std::filesystem::path& dir, const std::string& command) {
    // The cd makes `log` and the bare file names in each command relative to `dir`.
    const std::string line = "cd '" + dir.string() + "' && " + command + " >>log 2>&1";
    return std::system(line.c_str()) == 0;
}

std::string MakeKeyAndCertificate(const std::string& name, const std::string& subject,
                                  const std::string& issuer, const std::string& extensions) {
    std::string command(kOpenssl);
    command += " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    command += " -keyout " + name + ".key -out " + name + ".crt -subj '" + subject + "'";
    // With an issuer, req -x509 signs with the issuer's key instead of signing itself. An empty
    // issuer gives a self-signed authority.
    if (!issuer.empty()) command += " -CA " + issuer + ".crt -CAkey " + issuer + ".key";
    return command + " " + extensions;
}

}  // namespace

const TestCertificates* TestCertificates::Get(std::string* whyNot) {
    static std::mutex mutex;
    // Static, so the files stay until the process exits.
    static std::unique_ptr<TempDir> dir;
    static std::unique_ptr<TestCertificates> made;
    static std::string failure;
    const std::lock_guard lock(mutex);
    // Cached either way: a stored failure is returned again without retrying.
    if (made || !failure.empty()) {
        if (!made) *whyNot = failure;
        return made.get();
    }
    if (::access(kOpenssl, X_OK) != 0) {
        failure = std::string(kOpenssl) + " is not installed (Debian package openssl)";
        *whyNot = failure;
        return nullptr;
    }
    dir = std::make_unique<TempDir>();
    // Marks the server and client certificates as not being authorities.
    const std::string leaf = "-addext basicConstraints=critical,CA:FALSE";
    const std::string steps[] = {
        MakeKeyAndCertificate("authority", "/CN=Quorvex test authority", "", ""),
        MakeKeyAndCertificate("server", "/CN=localhost", "authority",
                              leaf + " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"),
        MakeKeyAndCertificate("client", "/CN=scraper", "authority", leaf),
        MakeKeyAndCertificate("elsewhere", "/CN=Another authority", "", ""),
        MakeKeyAndCertificate("stranger", "/CN=stranger", "elsewhere", leaf),
        std::string(kOpenssl) +
            " genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1"
            " -out other.key",
        std::string(kOpenssl) +
            " pkey -in server.key -aes256 -passout pass:secret -out encrypted.key",
    };
    for (const std::string& step : steps) {
        // Stops at the first failing step. `made` is still null then, so no partial set is ever
        // returned.
        if (!Run(dir->Path(), step)) {
            failure = "openssl failed: " + step + "\n" + dir->Read("log");
            *whyNot = failure;
            return nullptr;
        }
    }
    // Set only after every step has succeeded.
    made = std::make_unique<TestCertificates>();
    const std::filesystem::path& d = dir->Path();
    *made = {d,
             d / "authority.crt",
             d / "server.crt",
             d / "server.key",
             d / "client.crt",
             d / "client.key",
             d / "stranger.crt",
             d / "stranger.key",
             d / "other.key",
             d / "encrypted.key"};
    return made.get();
}

}  // namespace quorvex::test
