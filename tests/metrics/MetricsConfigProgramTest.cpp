// The real program with --metrics-config: its endpoint over TLS with basic authentication, a web
// configuration it cannot use ending it with status 2 and one line before anything runs, and the
// order of its start-up as strace records it: the configuration, certificate and key are opened
// only after every capability is given up. Its targets are this machine's loopback addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/HttpClient.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// htpasswd -nbB -C 5 prometheus secret
constexpr const char* kPrometheusHash =
    "$2y$05$eibsrPWtAuobemfTp8BRIe9oR/Qh1EVw2Ye/1bP/MwpPMmzd15rM.";

unsigned short FreeLoopbackPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

class ProgramWithWebConfig : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        std::string why;
        // Get returns null and puts the reason in why when the certificates cannot be had; the
        // test then goes to QV_SKIP_OR_FAIL with that reason, and every later use of certs_ relies
        // on it being set.
        certs_ = test::TestCertificates::Get(&why);
        if (certs_ == nullptr) QV_SKIP_OR_FAIL(why);
        // Loopback targets only; a runtime directory of its own.
        dir_.Write("config.ini", "127.0.0.1\n");
        // The runtime directory is made owner-only (0700) and handed to the program as
        // XDG_RUNTIME_DIR in Start.
        std::filesystem::create_directory(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        // Picked once per test: Start passes it in --metrics and Endpoint connects to it, so both
        // must agree.
        port_ = FreeLoopbackPort();
    }

    // YAML for the TLS block, its keys indented two spaces under tls_server_config, the paths
    // taken from the test certificates.
    std::string Tls() const {
        return "tls_server_config:\n  cert_file: " + certs_->serverCert.string() +
               "\n  key_file: " + certs_->serverKey.string() + "\n";
    }
    std::string Users() const {
        return std::string("basic_auth_users:\n  prometheus: ") + kPrometheusHash + "\n";
    }

    // quorvex --text --metrics 127.0.0.1:PORT --metrics-config FILE `more`..., with `web` in
    // web.yml; under `tracer` (strace and its options) when given.
    std::unique_ptr<test::Child> Start(const std::string& web, std::vector<std::string> tracer = {},
                                       const std::string& file = "web.yml",
                                       const std::vector<std::string>& more = {}) {
        // web.yml is written even when file names another file, so a test can point
        // --metrics-config at a file that does not exist.
        dir_.Write("web.yml", web);
        // The tracer's words come first, so strace, when given, runs the program as its command.
        std::vector<std::string> argv = std::move(tracer);
        for (const std::string& arg :
             {std::string(QUORVEX_BINARY), std::string("--text"), std::string("--metrics"),
              "127.0.0.1:" + std::to_string(port_), std::string("--metrics-config"), file})
            argv.push_back(arg);
        argv.insert(argv.end(), more.begin(), more.end());
        test::Child::Options options;
        options.workingDirectory = dir_.Path();
        // The environment is replaced whole: HOME and XDG_RUNTIME_DIR point into the temporary
        // directory, so nothing of the user's own settings reaches the program.
        options.environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + dir_.Path().string(),
                               "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()};
        for (auto& setting : test::SanitizerEnvironment()) options.environment->push_back(setting);
        return std::make_unique<test::Child>(argv, dir_ / "output.txt", options);
    }
    boost::asio::ip::tcp::endpoint Endpoint() const {
        return {boost::asio::ip::address_v4::loopback(), port_};
    }

    const test::TestCertificates* certs_ = nullptr;
    test::TempDir dir_;
    unsigned short port_ = 0;
};

TEST_F(ProgramWithWebConfig, ServesOverTlsToTheRightCredentialsOnly) {
    auto program = Start(Tls() + Users());
    const test::TlsClientSettings trusting{certs_->authority, {}, {}};
    unsigned status = 0;
    std::string body;
    // Retries for up to 10 s: connection or TLS errors while the program starts count as not yet,
    // and success needs the target's histogram count line to begin with 1, which its first reply
    // makes.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            try {
                test::HttpClient client(Endpoint(), 2s, trusting);
                const auto response = client.Get(
                    "/metrics", {{"Authorization", test::BasicCredentials("prometheus:secret")}});
                // Kept outside the lambda so the failure message below shows the last status and
                // body seen.
                status = response.result_int();
                body = response.body();
                return body.find("quorvex_delay_seconds_count{target=\"127.0.0.1\"} 1") !=
                       std::string::npos;
            } catch (const std::exception&) {
                return false;
            }
        },
        10s))
        << status << "\n"
        << body << program->Output();
    test::HttpClient client(Endpoint(), 2s, trusting);
    // Without an Authorization header and with a wrong password alike the answer is 401.
    EXPECT_EQ(client.Get("/metrics").result_int(), 401u);
    EXPECT_EQ(
        client.Get("/metrics", {{"Authorization", test::BasicCredentials("prometheus:wrong")}})
            .result_int(),
        401u);

    // SIGINT is how this test ends the program; a clean stop is status 0.
    program->Signal(SIGINT);
    ASSERT_TRUE(program->WaitFor(test::kPatience));
    EXPECT_EQ(program->Status(), 0) << program->Output();
}

struct BadCase {
    const char* name;
    // A function rather than text, as the certificate paths are known only once SetUp has found
    // them.
    std::function<std::string(const test::TestCertificates&)> web;
    std::string saying;
};

// gtest prints this name for a row instead of dumping the struct's bytes.
void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }

class ProgramWithBadWebConfig : public ProgramWithWebConfig,
                                public testing::WithParamInterface<BadCase> {};

// Status 2 and one line naming the file and what is wrong with it; nothing served, no table.
TEST_P(ProgramWithBadWebConfig, EndsWithStatus2AndOneLine) {
    const BadCase& row = GetParam();
    auto program = Start(row.web(*certs_));
    ASSERT_TRUE(program->WaitFor(10s));
    EXPECT_EQ(program->Status(), 2);
    const std::string said = program->Output();
    EXPECT_THAT(said, testing::StartsWith("quorvex: --metrics-config web.yml: "));
    EXPECT_THAT(said, testing::HasSubstr(row.saying));
    // Exactly one newline in the whole output: the error line and nothing else.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramWithBadWebConfig,
    testing::ValuesIn(std::vector<BadCase>{
        {"UnknownSetting", [](const auto&) { return std::string("tls_config: {}\n"); },
         "unknown setting 'tls_config'"},
        {"NotABcryptHash",
         [](const auto&) { return std::string("basic_auth_users:\n  prometheus: secret\n"); },
         "is not a bcrypt hash"},
        {"KeyUnderAPassphrase",
         [](const test::TestCertificates& certs) {
             return "tls_server_config:\n  cert_file: " + certs.serverCert.string() +
                    "\n  key_file: " + certs.encryptedKey.string() + "\n";
         },
         "is encrypted"},
        {"CertificateMissing",
         [](const test::TestCertificates& certs) {
             // A relative path, resolved in the working directory, where no missing.crt exists.
             return "tls_server_config:\n  cert_file: missing.crt\n  key_file: " +
                    certs.serverKey.string() + "\n";
         },
         "cannot read"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramWithWebConfig, AMissingConfigurationIsAUsageErrorToo) {
    // An empty web.yml is written, but --metrics-config names missing.yml, which is never created.
    auto program = Start("", {}, "missing.yml");
    ASSERT_TRUE(program->WaitFor(10s));
    EXPECT_EQ(program->Status(), 2);
    EXPECT_EQ(program->Output(),
              "quorvex: --metrics-config missing.yml: cannot read it: No such file or directory\n");
}

// strace shows the order: the last capset (every capability given up) comes before the web
// configuration, the certificate and the key are opened.
TEST_F(ProgramWithWebConfig, ReadsTheConfigurationCertificateAndKeyOnlyWithoutCapabilities) {
    // strace must be at that exact path, as the tracer argument below names it.
    if (::access("/usr/bin/strace", X_OK) != 0)
        QV_SKIP_OR_FAIL("strace is not installed (Debian package strace)");
    const std::string trace = (dir_ / "trace").string();
    // It ends by itself: strace would detach from it on a signal of its own.
    auto program =
        Start(Tls() + Users(), {"/usr/bin/strace", "-f", "-o", trace, "-e", "trace=capset,openat"},
              "web.yml", {"--duration", "3"});
    // Up and serving: everything is read by now.
    const test::TlsClientSettings trusting{certs_->authority, {}, {}};
    // A 401 without credentials means the server is listening with TLS and its users loaded, so
    // the configuration, certificate and key have all been read.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            try {
                return test::HttpClient(Endpoint(), 2s, trusting).Get("/metrics").result_int() ==
                       401;
            } catch (const std::exception&) {
                return false;
            }
        },
        20s))
        << program->Output();
    // The program ends by --duration 3; waiting for it lets strace finish writing the trace before
    // it is read.
    ASSERT_TRUE(program->WaitFor(20s));

    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Index of the last trace line containing part, or -1.
    const auto last = [&](const std::string& part) {
        long at = -1;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) at = static_cast<long>(i);
        return at;
    };
    // Index of the first trace line containing part, or -1.
    const auto first = [&](const std::string& part) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    // The last capset is taken as the one that gives every capability up; its line must show it
    // returned 0.
    const long dropped = last("capset(");
    ASSERT_GE(dropped, 0) << "no capset in the trace";
    EXPECT_THAT(lines[static_cast<std::size_t>(dropped)], testing::HasSubstr("= 0"));
    for (const std::string& file :
         {std::string("web.yml"), certs_->serverCert.string(), certs_->serverKey.string()}) {
        SCOPED_TRACE(file);
        const long opened = first("\"" + file + "\"");
        ASSERT_GE(opened, 0) << "never opened";
        EXPECT_GT(opened, dropped) << lines[static_cast<std::size_t>(opened)];
    }
}

}  // namespace
}  // namespace quorvex
