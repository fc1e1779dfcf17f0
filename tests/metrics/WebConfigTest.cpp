// The web configuration file of --metrics-config: every file a user may get wrong is a clear
// error naming what is wrong, never a hang or a crash, and good files give the users and the TLS
// context they ask for. Certificates and keys are made by openssl(1) for the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "metrics/WebConfig.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace quorvex {
namespace {

using testing::HasSubstr;

// htpasswd -nbB -C 5 prometheus secret
constexpr const char* kHtpasswdHash =
    "$2y$05$eibsrPWtAuobemfTp8BRIe9oR/Qh1EVw2Ye/1bP/MwpPMmzd15rM.";
// Prometheus' documentation's example (Python's bcrypt, cost 12) for the password "test".
constexpr const char* kPythonHash = "$2b$12$hNf2lSsxfm0.i4a.1kVpSOVyBCfIB51VRjgBUyv6kdnyTlgWj81Ay";

// A directory holding the test's certificates and keys under their short names (server.crt,
// server.key, authority.crt, ...), where a configuration names them relative to itself.
class WebConfigTest : public testing::Test {
protected:
    // Gets the test certificates and keys, skipping or failing with the reason when they cannot be
    // had. It then copies every top-level entry of their directory into this test's own dir_, so
    // the chown, chmod, rename, fifo and removal steps of single rows act on copies and never on
    // the files other tests read.
    void SetUp() override {
        std::string why;
        const test::TestCertificates* made = test::TestCertificates::Get(&why);
        if (made == nullptr) QV_SKIP_OR_FAIL(why);
        for (const auto& entry : std::filesystem::directory_iterator(made->dir))
            std::filesystem::copy_file(entry.path(), dir_ / entry.path().filename().string());
    }
    // Writes `text` as web.yml beside the copied certificates, so a relative name such as
    // `cert_file: server.crt` resolves to a copy. Each call overwrites the previous web.yml, and
    // the returned path is what ReadWebConfig is given.
    std::filesystem::path Config(const std::string& text) {
        dir_.Write("web.yml", text);
        return dir_ / "web.yml";
    }

    // Holds the copied certificates and keys, web.yml, and whatever a row's prepare step adds,
    // such as fifo.crt or empty.crt.
    test::TempDir dir_;
};

// One configuration ReadWebConfig must reject. `saying` need only be a substring of the error's
// what(). `prepare`, when set, runs after web.yml is written, so it may remove or replace that
// file or add others the configuration names.
struct BadCase {
    const char* name;
    std::string config;
    std::string saying;  // in the error
    std::function<void(const test::TempDir&)> prepare = nullptr;
};

// gtest prints a parameter through this on failure. Printing only the name keeps a row like
// ConfigLargerThanAMebibyte from dumping its whole 1 MiB configuration into the log.
void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }

class BadWebConfig : public WebConfigTest, public testing::WithParamInterface<BadCase> {};

// Passes only when ReadWebConfig throws a WebConfigError whose message holds `saying`. A normal
// return is reported as "taken". An exception of any other type escapes the try, and gtest counts
// it as a failure of the test.
TEST_P(BadWebConfig, IsAClearError) {
    const BadCase& row = GetParam();
    const std::filesystem::path file = Config(row.config);
    // Must follow Config, because several prepare steps delete or replace the web.yml that Config
    // just wrote.
    if (row.prepare) row.prepare(dir_);
    try {
        ReadWebConfig(file);
        ADD_FAILURE() << "taken";
    } catch (const WebConfigError& error) {
        EXPECT_THAT(error.what(), HasSubstr(row.saying));
    }
}

// A minimal tls_server_config naming the copied server.crt and server.key. `more` must be indented
// two spaces to stay inside that mapping; for example, Tls("  min_version: TLS13\n") adds the
// setting as a third key of tls_server_config.
std::string Tls(const std::string& more = "") {
    return "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + more;
}

// Writes the hash unquoted, so a row whose hash YAML would read otherwise, such as the one opening
// with '{' in HashSha1, passes it already quoted.
std::string User(const std::string& hash) {
    return "basic_auth_users:\n  prometheus: " + hash + "\n";
}

// 53 characters of bcrypt's alphabet after the cost.
constexpr const char* kSaltAndDigest = "eibsrPWtAuobemfTp8BRIe9oR/Qh1EVw2Ye/1bP/MwpPMmzd15rM.";

// Opening a FIFO for reading blocks until something opens it for writing. The rows that use this
// expect "is not a regular file", which shows the file was refused before being opened. The ASSERT
// only leaves this helper, not the calling test.
void MakeFifo(const test::TempDir& dir, const char* name) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
}

// Worked sizes: a bcrypt hash here is the 7 characters "$2y$05$" plus the 53 of kSaltAndDigest, 60
// in all, so HashCut's 59 is one short. DeepNesting is about 100018 bytes, well under the 1048576
// of a mebibyte, so the depth limit is what it meets. ConfigLargerThanAMebibyte is 2 + 1048576 + 1
// = 1048579 bytes, just over. Costs 5 and 12 pass in the good rows, while 3 and 13 are refused
// here.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadWebConfig,
    testing::ValuesIn(std::vector<BadCase>{
        // The file as a whole.
        {"NotYaml", "tls_server_config: [\n", "line 2"},
        {"NotAMapping", "- tls_server_config\n- basic_auth_users\n",
         "the file must be a mapping of settings"},
        {"TwoDocuments", User(kHtpasswdHash) + "---\n" + User(kHtpasswdHash),
         "one YAML document is taken"},
        {"UnknownSetting", "tls_config:\n  cert_file: server.crt\n",
         "line 1: the file: unknown setting 'tls_config'"},
        {"SettingGivenTwice", User(kHtpasswdHash) + User(kHtpasswdHash), "given twice"},
        {"HttpServerConfigRefused", "http_server_config:\n  http2: false\n",
         "http_server_config is not supported here"},
        {"RateLimitRefused", "rate_limit:\n  interval: 1s\n", "rate_limit is not supported here"},
        // Nesting far beyond any configuration: yaml-cpp's depth limit, not a stack overflow.
        {"DeepNesting", "basic_auth_users: " + std::string(100000, '['), "levels deep"},
        {"ConfigLargerThanAMebibyte", "# " + std::string(1 << 20, 'x') + "\n", "larger than 1 MiB"},
        {"ConfigIsADirectory", "", "is not a regular file",
         [](const test::TempDir& dir) {
             // The written web.yml has to go first so its name is free for the directory.
             std::filesystem::remove(dir / "web.yml");
             std::filesystem::create_directory(dir / "web.yml");
         }},
        {"ConfigIsAFifoNobodyWrites", "", "is not a regular file",
         [](const test::TempDir& dir) {
             // mkfifo fails when the name already exists, so the written web.yml is removed first.
             std::filesystem::remove(dir / "web.yml");
             MakeFifo(dir, "web.yml");
         }},
        {"ConfigMissing", "", "cannot read",
         [](const test::TempDir& dir) { std::filesystem::remove(dir / "web.yml"); }},
        // basic_auth_users.
        {"UsersNotAMapping", "basic_auth_users: [prometheus, scraper]\n", "must be a mapping"},
        {"HashInPlainText", User("secret"), "is not a bcrypt hash"},
        {"HashApacheMd5", User("$apr1$3bjsqNQ0$Q8.Ulr0Vv8UzOtN0Tq0xX/"), "is not a bcrypt hash"},
        {"HashSha1", User("'{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ='"), "is not a bcrypt hash"},
        {"HashCut", User(std::string(kHtpasswdHash).substr(0, 59)), "is not a bcrypt hash"},
        {"HashOfTheBuggyOldVariant", User(std::string("$2x$05$") + kSaltAndDigest),
         "is not a bcrypt hash"},
        {"HashCostTooLow", User(std::string("$2y$03$") + kSaltAndDigest), "has cost 3"},
        {"HashCostTooHighToCheckInTime", User(std::string("$2y$13$") + kSaltAndDigest),
         "has cost 13"},
        {"HashNotText", "basic_auth_users:\n  prometheus: [a]\n", "must be a text"},
        {"HashMissing", "basic_auth_users:\n  prometheus:\n", "must be a text"},
        // RFC 7617 2: a user name cannot hold a colon.
        {"UserNameWithAColon", std::string("basic_auth_users:\n  \"a:b\": ") + kHtpasswdHash + "\n",
         "holds a ':'"},
        {"UserGivenTwice",
         std::string("basic_auth_users:\n  prometheus: ") + kHtpasswdHash +
             "\n  prometheus: " + kPythonHash + "\n",
         "given twice"},
        // tls_server_config.
        {"TlsWithoutKey", "tls_server_config:\n  cert_file: server.crt\n",
         "tls_server_config needs cert_file and key_file"},
        {"TlsEmpty", "tls_server_config:\n", "tls_server_config needs cert_file and key_file"},
        {"TlsMisspelledSetting", Tls("  min_verison: TLS13\n"), "unknown setting 'min_verison'"},
        {"CipherSuitesRefused", Tls("  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"),
         "cipher_suites is not supported here"},
        {"ClientAllowedSansRefused", Tls("  client_allowed_sans: [scraper]\n"),
         "client_allowed_sans is not supported here"},
        {"InlineCertificateRefused", "tls_server_config:\n  cert: PEM\n  key_file: server.key\n",
         "cert is not supported here"},
        {"CertFileMissing",
         "tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
         "cert_file: cannot read '"},
        {"CertFileIsADirectory", "tls_server_config:\n  cert_file: .\n  key_file: server.key\n",
         "is not a regular file"},
        {"CertFileIsAFifoNobodyWrites",
         "tls_server_config:\n  cert_file: fifo.crt\n  key_file: server.key\n",
         "is not a regular file", [](const test::TempDir& dir) { MakeFifo(dir, "fifo.crt"); }},
        {"CertFileNotPem", "tls_server_config:\n  cert_file: web.yml\n  key_file: server.key\n",
         "holds no certificate in PEM form"},
        {"CertFileEmpty", "tls_server_config:\n  cert_file: empty.crt\n  key_file: server.key\n",
         "holds no certificate in PEM form",
         [](const test::TempDir& dir) { dir.Write("empty.crt", ""); }},
        {"KeyFileIsACertificate",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: server.crt\n",
         "holds no private key in PEM form"},
        {"KeyOfAnotherCertificate",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: other.key\n",
         "does not belong to the certificate"},
        {"KeyUnderAPassphrase",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: encrypted.key\n",
         "is encrypted; give the key without a passphrase"},
        {"Tls10Refused", Tls("  min_version: TLS10\n"), "TLS 1.0 and 1.1 are not offered"},
        {"VersionUnknown", Tls("  max_version: TLS14\n"), "'TLS14' is none of TLS12, TLS13"},
        {"MinAboveMax", Tls("  min_version: TLS13\n  max_version: TLS12\n"),
         "min_version is above max_version"},
        {"ClientVerificationWithoutAuthorities",
         Tls("  client_auth_type: RequireAndVerifyClientCert\n"), "needs client_ca_file"},
        {"AuthoritiesWithoutClientVerification", Tls("  client_ca_file: authority.crt\n"),
         "client_auth_type asks for no client certificate"},
        {"ClientCertificateUnchecked",
         Tls("  client_auth_type: RequireAnyClientCert\n  client_ca_file: authority.crt\n"),
         "without checking them"},
        {"ClientAuthTypeUnknown",
         Tls("  client_auth_type: Sometimes\n  client_ca_file: authority.crt\n"),
         "'Sometimes' is none of"},
        {"AuthoritiesNotPem",
         Tls("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: server.key\n"),
         "client_ca_file '"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A configuration that must be accepted. `users` lists the names as basicAuthUsers iterates them.
// In HashesOfHtpasswdAndPython that is alphabetical, admin before prometheus, not the file's
// order. `tls` tells whether a TLS context is expected.
struct GoodCase {
    const char* name;
    std::string config;
    std::vector<std::string> users;
    bool tls;
};

void PrintTo(const GoodCase& row, std::ostream* out) { *out << row.name; }

class GoodWebConfig : public WebConfigTest, public testing::WithParamInterface<GoodCase> {};

// Compares only the user names and whether a TLS context exists, not the hashes or the context's
// settings. A throw from ReadWebConfig escapes and fails the test.
TEST_P(GoodWebConfig, GivesItsUsersAndTls) {
    const GoodCase& row = GetParam();
    const WebConfig config = ReadWebConfig(Config(row.config));
    std::vector<std::string> users;
    for (const auto& [user, hash] : config.basicAuthUsers) users.push_back(user);
    EXPECT_EQ(users, row.users);
    EXPECT_EQ(config.tls != nullptr, row.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GoodWebConfig,
    testing::ValuesIn(std::vector<GoodCase>{
        // The format's empty file: plain HTTP, no authentication.
        {"Empty", "", {}, false},
        {"OnlyComments", "# nothing yet\n", {}, false},
        {"HashesOfHtpasswdAndPython",
         std::string("basic_auth_users:\n  prometheus: ") + kHtpasswdHash + "\n  admin: '" +
             kPythonHash + "'\n",
         {"admin", "prometheus"},
         false},
        {"Tls", Tls(), {}, true},
        {"Tls13Only", Tls("  min_version: TLS13\n"), {}, true},
        {"TlsWithClientVerification",
         Tls("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: authority.crt\n"),
         {},
         true},
        {"TlsWithClientVerificationIfGiven",
         Tls("  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: authority.crt\n"),
         {},
         true},
        {"TlsAndUsers", Tls() + User(kHtpasswdHash), {"prometheus"}, true},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A process holding raw sockets from its file capability reads only root's files, that nobody
// else may write: the configuration and every file it names, as they are when opened.
struct OwnerCase {
    // `file` is a name in dir_, or the literal "link to server.key", which the test treats as a
    // case of its own.
    const char* name;
    const char* file;  // given to another user, or another mode, or linked
    // Given with group 0. `mode` is applied too, except in the link case, where the renamed key
    // keeps the 0644 set before.
    uid_t owner;
    mode_t mode;
    // Passed as ReadWebConfig's second argument.
    bool onlyRootsFiles;
    std::string saying;  // in the error; empty: taken
};

void PrintTo(const OwnerCase& row, std::ostream* out) { *out << row.name; }

class WebConfigOwners : public WebConfigTest, public testing::WithParamInterface<OwnerCase> {};

// A uid standing for another user. chown takes it as a number, so no account of that uid is
// needed.
constexpr uid_t kNobody = 65534;

// Only root can give files to uid 0 or to another user, so without root the test skips or fails.
TEST_P(WebConfigOwners, OnlyRootsFilesWhenAsked) {
    if (::geteuid() != 0) QV_SKIP_OR_FAIL("giving files to another user needs root");
    const OwnerCase& row = GetParam();
    const std::filesystem::path config = Config(Tls());
    // Every file starts as root's, mode 0644, a setup the rule accepts, so each row's single
    // change is the only cause of its outcome.
    for (const char* name : {"web.yml", "server.crt", "server.key"}) {
        ASSERT_EQ(::chown((dir_ / name).c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod((dir_ / name).c_str(), 0644), 0);
    }
    // The one row that matches this string moves the key behind a symbolic link instead of
    // changing server.key itself.
    if (std::string(row.file) == "link to server.key") {
        // The key under another name, the link root's, the key itself another user's.
        std::filesystem::rename(dir_ / "server.key", dir_ / "nobodys.key");
        // The real key goes to the row's owner while the link made next is created by root. The
        // expected message names nobodys.key, so the ownership check follows the link to its
        // target.
        ASSERT_EQ(::chown((dir_ / "nobodys.key").c_str(), row.owner, 0), 0);
        std::filesystem::create_symlink(dir_ / "nobodys.key", dir_ / "server.key");
    } else {
        // Group stays 0 in all rows, so only the owner and the mode bits vary. Mode 0640 passes,
        // while 0664 and 0646, writable by group or others, fail.
        ASSERT_EQ(::chown((dir_ / row.file).c_str(), row.owner, 0), 0);
        ASSERT_EQ(::chmod((dir_ / row.file).c_str(), row.mode), 0);
    }
    try {
        const WebConfig read = ReadWebConfig(config, row.onlyRootsFiles);
        // Reached when ReadWebConfig returns, which counts as a failure for a row that expects an
        // error.
        EXPECT_EQ(row.saying, "") << "taken";
        EXPECT_NE(read.tls, nullptr);
    } catch (const WebConfigError& error) {
        // An error for a row that expects acceptance fails here and prints the message.
        EXPECT_NE(row.saying, "") << error.what();
        EXPECT_THAT(error.what(), HasSubstr(row.saying));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WebConfigOwners,
    testing::ValuesIn(std::vector<OwnerCase>{
        {"RootsFilesAreTaken", "web.yml", 0, 0644, true, ""},
        {"RootsFilesReadableByAGroupAreTaken", "server.key", 0, 0640, true, ""},
        {"ConfigOfAnotherUser", "web.yml", kNobody, 0644, true, "it is not root's"},
        {"ConfigOthersMayWrite", "web.yml", 0, 0664, true, "it is not root's, or others may write"},
        {"CertificateOthersMayWrite", "server.crt", 0, 0646, true, "cert_file: '" /* its path */},
        {"KeyOfAnotherUser", "server.key", kNobody, 0600, true, "key_file: '"},
        {"KeyLinkedFromAnotherUsersFile", "link to server.key", kNobody, 0644, true,
         "nobodys.key') is not root's"},
        // Without raw sockets to guard, a user's own files are what they should be.
        {"AnyonesFilesWithoutTheRule", "web.yml", kNobody, 0666, false, ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Relative names are taken from the configuration's directory, not the working directory; an
// absolute name as it is.
TEST_F(WebConfigTest, FileNamesAreRelativeToTheConfigurationsDirectory) {
    // `elsewhere` holds no certificates, so relative names fail there. The same names made
    // absolute into dir_ succeed, which shows relative names are looked up beside the
    // configuration file.
    test::TempDir elsewhere;
    elsewhere.Write("web.yml", Tls());
    EXPECT_THROW(ReadWebConfig(elsewhere / "web.yml"), WebConfigError);
    // Absolute paths into dir_, taken as written wherever the configuration lies.
    elsewhere.Write("web.yml",
                    "tls_server_config:\n  cert_file: " + (dir_ / "server.crt").string() +
                        "\n  key_file: " + (dir_ / "server.key").string() + "\n");
    EXPECT_NE(ReadWebConfig(elsewhere / "web.yml").tls, nullptr);
}

}  // namespace
}  // namespace quorvex
