// The Prometheus endpoint with a web configuration: TLS and basic authentication over real TCP on
// 127.0.0.1, against curl (a real client), this suite's own HTTP client and misbehaving clients.
// Certificates and keys are made by openssl(1) for the test. The limits of the plain endpoint
// hold over TLS too: a handshake counts against the request timeout, a reader that stops is cut
// off, and clients sending wrong passwords delay no scraper whose credentials were granted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metrics/Exposition.h"
#include "metrics/MetricsServer.h"
#include "metrics/WebConfig.h"
#include "tests/support/Child.h"
#include "tests/support/Endpoint.h"
#include "tests/support/HostileClients.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using test::HttpClient;
using test::kLate;
using test::kPatience;
using test::LargeSnapshot;
using test::OpenDescriptorCount;
using test::RawConnection;
using test::ShortLimits;
using test::Since;
using test::Snapshot;
using test::WaitUntil;
using Clock = std::chrono::steady_clock;

// htpasswd -nbB -C 5 prometheus secret: quick to check.
constexpr const char* kPrometheusHash =
    "$2y$05$eibsrPWtAuobemfTp8BRIe9oR/Qh1EVw2Ye/1bP/MwpPMmzd15rM.";
// htpasswd -nbB -C 10 scraper pass:word: a password with a colon, and a check of about 0.1 s.
constexpr const char* kScraperHash = "$2y$10$U0EzPhoC8plFRF9AQ53Tg..5ed22W9Dpq6IYZDmfIhuTPmesigO/G";
// Prometheus' documentation's example (Python's bcrypt, $2b$, cost 12) for admin's "test": a
// check of about 0.3 s.
constexpr const char* kAdminHash = "$2b$12$hNf2lSsxfm0.i4a.1kVpSOVyBCfIB51VRjgBUyv6kdnyTlgWj81Ay";

std::string Users() {
    return std::string("basic_auth_users:\n  prometheus: ") + kPrometheusHash +
           "\n  scraper: " + kScraperHash + "\n  admin: " + kAdminHash + "\n";
}

// What a row asks for: TLS (with `tlsMore` settings, and client verification of `clientAuth` when
// given), and the users of Users().
struct Access {
    bool tls = true;
    std::string clientAuth;
    std::string tlsMore;
    bool users = true;
};

class SecureServer : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        certs_ = test::TestCertificates::Get(&why);
        if (certs_ == nullptr) QV_SKIP_OR_FAIL(why);
    }

    // tls_server_config with the test's server certificate, and `more` settings of it.
    std::string Tls(const std::string& more = "") const {
        return "tls_server_config:\n  cert_file: " + certs_->serverCert.string() +
               "\n  key_file: " + certs_->serverKey.string() + "\n" + more;
    }
    std::string Config(const Access& access) const {
        std::string config;
        if (access.tls) {
            std::string more = access.tlsMore;
            if (!access.clientAuth.empty())
                more += "  client_auth_type: " + access.clientAuth +
                        "\n  client_ca_file: " + certs_->authority.string() + "\n";
            config += Tls(more);
        }
        return config + (access.users ? Users() : "");
    }

    // Serves `snapshot` as the web configuration `config` asks.
    MetricsServer& Serve(const std::string& config, ServerLimits limits = ShortLimits(),
                         MetricsSnapshot snapshot = Snapshot(3)) {
        dir_.Write("web.yml", config);
        limits_ = limits;
        snapshot_ = snapshot;
        server_ = std::make_unique<MetricsServer>(
            tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0),
            [snapshot] { return snapshot; }, limits, ReadWebConfig(dir_ / "web.yml"));
        return *server_;
    }
    tcp::endpoint Endpoint() const { return server_->LocalEndpoint(); }
    std::string Url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(Endpoint().port()) + "/metrics";
    }
    test::TlsClientSettings Trusting() const { return {certs_->authority, {}, {}}; }

    // A scrape over TLS with `credentials` on a fresh connection gets the exposition.
    void ExpectTlsScrapeAnswered(const std::string& credentials) {
        try {
            HttpClient client(Endpoint(), kPatience, Trusting());
            const auto response =
                client.Get("/metrics", {{"Authorization", test::BasicCredentials(credentials)}});
            EXPECT_EQ(response.result_int(), 200u);
            EXPECT_TRUE(response.body() == WriteExposition(snapshot_)) << "another exposition";
        } catch (const boost::system::system_error& error) {
            ADD_FAILURE() << "scrape failed: " << error.what();
        }
    }

    const test::TestCertificates* certs_ = nullptr;
    test::TempDir dir_;
    ServerLimits limits_;
    MetricsSnapshot snapshot_;
    std::unique_ptr<MetricsServer> server_;
};

// --- curl, a real client ---

struct CurlCase {
    const char* name;
    Access access;
    std::string scheme;
    std::vector<std::string> options;  // curl's; CA, CERT, KEY, STRANGER_CERT, STRANGER_KEY
                                       // stand for the test's files
    std::string status;                // as curl's %{http_code} says; 000: no HTTP answer
};

void PrintTo(const CurlCase& row, std::ostream* out) { *out << row.name; }

class CurlScrape : public SecureServer, public testing::WithParamInterface<CurlCase> {
protected:
    std::string File(const std::string& token) const {
        if (token == "CA") return certs_->authority.string();
        if (token == "CERT") return certs_->clientCert.string();
        if (token == "KEY") return certs_->clientKey.string();
        if (token == "STRANGER_CERT") return certs_->strangerCert.string();
        if (token == "STRANGER_KEY") return certs_->strangerKey.string();
        return token;
    }
};

constexpr const char* kCurl = "/usr/bin/curl";

TEST_P(CurlScrape, GetsTheAnswerOfItsCase) {
    if (::access(kCurl, X_OK) != 0) QV_SKIP_OR_FAIL("curl is not installed (Debian package curl)");
    const CurlCase& row = GetParam();
    Serve(Config(row.access));
    // -q first: no ~/.curlrc; no proxy from the environment.
    std::vector<std::string> argv = {kCurl,           "-q",
                                     "--noproxy",     "*",
                                     "--silent",      "--show-error",
                                     "--max-time",    "20",
                                     "--dump-header", (dir_ / "headers").string(),
                                     "--output",      (dir_ / "body").string(),
                                     "--write-out",   "%{http_code}"};
    for (const std::string& option : row.options) argv.push_back(File(option));
    argv.push_back(Url(row.scheme));
    test::Child curl(argv, dir_ / "curl.out");
    ASSERT_TRUE(curl.WaitFor(30s));
    const std::string said = curl.Output();
    EXPECT_THAT(said, testing::EndsWith(row.status)) << said;
    if (row.status == "000") {
        EXPECT_NE(curl.Status(), 0) << said;
        return;
    }
    EXPECT_EQ(curl.Status(), 0) << said;
    const std::string body = dir_.Read("body");
    if (row.status == "200") {
        EXPECT_TRUE(body == WriteExposition(snapshot_)) << "another exposition";
    } else {
        EXPECT_THAT(dir_.Read("headers"),
                    testing::HasSubstr("WWW-Authenticate: Basic realm=\"Quorvex\""));
        EXPECT_THAT(body, testing::Not(testing::HasSubstr("quorvex_")));
    }
}

const Access kTlsAndUsers{};

INSTANTIATE_TEST_SUITE_P(
    Rows, CurlScrape,
    testing::ValuesIn(std::vector<CurlCase>{
        {"TlsGoodCredentials",
         kTlsAndUsers,
         "https",
         {"--cacert", "CA", "--user", "prometheus:secret"},
         "200"},
        {"TlsWrongPassword",
         kTlsAndUsers,
         "https",
         {"--cacert", "CA", "--user", "prometheus:Secret"},
         "401"},
        {"TlsNoCredentials", kTlsAndUsers, "https", {"--cacert", "CA"}, "401"},
        {"TlsUnknownUser",
         kTlsAndUsers,
         "https",
         {"--cacert", "CA", "--user", "nobody:secret"},
         "401"},
        {"PasswordWithAColon",
         kTlsAndUsers,
         "https",
         {"--cacert", "CA", "--user", "scraper:pass:word"},
         "200"},
        // The hash Prometheus' documentation shows, made by Python's bcrypt.
        {"PythonBcryptHash",
         kTlsAndUsers,
         "https",
         {"--cacert", "CA", "--user", "admin:test"},
         "200"},
        {"PlainHttpToTheTlsEndpoint", kTlsAndUsers, "http", {"--user", "prometheus:secret"}, "000"},
        {"UsersWithoutTlsGoodCredentials",
         {false, "", "", true},
         "http",
         {"--user", "prometheus:secret"},
         "200"},
        {"UsersWithoutTlsWrongPassword",
         {false, "", "", true},
         "http",
         {"--user", "prometheus:secret2"},
         "401"},
        {"TlsWithoutUsers", {true, "", "", false}, "https", {"--cacert", "CA"}, "200"},
        {"ClientCertificateRequiredAndGiven",
         {true, "RequireAndVerifyClientCert", "", false},
         "https",
         {"--cacert", "CA", "--cert", "CERT", "--key", "KEY"},
         "200"},
        {"ClientCertificateRequiredNotGiven",
         {true, "RequireAndVerifyClientCert", "", false},
         "https",
         {"--cacert", "CA"},
         "000"},
        {"ClientCertificateRequiredFromAnotherAuthority",
         {true, "RequireAndVerifyClientCert", "", false},
         "https",
         {"--cacert", "CA", "--cert", "STRANGER_CERT", "--key", "STRANGER_KEY"},
         "000"},
        {"ClientCertificateIfGivenNotGiven",
         {true, "VerifyClientCertIfGiven", "", false},
         "https",
         {"--cacert", "CA"},
         "200"},
        {"ClientCertificateIfGivenFromAnotherAuthority",
         {true, "VerifyClientCertIfGiven", "", false},
         "https",
         {"--cacert", "CA", "--cert", "STRANGER_CERT", "--key", "STRANGER_KEY"},
         "000"},
        {"ClientCertificateAndCredentials",
         {true, "RequireAndVerifyClientCert", "", true},
         "https",
         {"--cacert", "CA", "--cert", "CERT", "--key", "KEY", "--user", "prometheus:secret"},
         "200"},
        {"Tls13OnlyRefusesTls12",
         {true, "", "  min_version: TLS13\n", false},
         "https",
         {"--cacert", "CA", "--tls-max", "1.2"},
         "000"},
        {"Tls13OnlyTakesTls13",
         {true, "", "  min_version: TLS13\n", false},
         "https",
         {"--cacert", "CA", "--tlsv1.3"},
         "200"},
        {"Tls12OnlyRefusesTls13",
         {true, "", "  max_version: TLS12\n", false},
         "https",
         {"--cacert", "CA", "--tlsv1.3"},
         "000"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// --- the Authorization field, over plain HTTP ---

struct AuthorizationCase {
    const char* name;
    HttpClient::Fields fields;
    std::string target;
    unsigned status;
};

void PrintTo(const AuthorizationCase& row, std::ostream* out) { *out << row.name; }

class Authorization : public SecureServer, public testing::WithParamInterface<AuthorizationCase> {};

// Each answer keeps the connection: the next request on it, with good credentials, is served.
TEST_P(Authorization, IsAnsweredAsItsCredentialsDeserve) {
    const AuthorizationCase& row = GetParam();
    Serve(Users());
    HttpClient client(Endpoint(), kPatience);
    const auto response = client.Get(row.target, row.fields);
    EXPECT_EQ(response.result_int(), row.status);
    const auto challenge = response[http::field::www_authenticate];
    if (row.status == 401) {
        EXPECT_EQ(std::string(challenge.data(), challenge.size()),
                  "Basic realm=\"Quorvex\", charset=\"UTF-8\"");
        EXPECT_THAT(response.body(), testing::Not(testing::HasSubstr("quorvex_")));
    }
    if (row.status == 400) return;  // refused, and the connection closed
    EXPECT_TRUE(response.keep_alive());
    EXPECT_EQ(
        client.Get("/metrics", {{"Authorization", test::BasicCredentials("prometheus:secret")}})
            .result_int(),
        200u);
}

std::string Base64Of(const std::string& text) { return test::BasicCredentials(text).substr(6); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Authorization,
    testing::ValuesIn(std::vector<AuthorizationCase>{
        {"None", {}, "/metrics", 401},
        {"Good", {{"Authorization", test::BasicCredentials("prometheus:secret")}}, "/metrics", 200},
        // RFC 7235 2.1: the scheme is case-insensitive; 1*SP before the credentials.
        {"SchemeInLowerCase",
         {{"Authorization", "basic " + Base64Of("prometheus:secret")}},
         "/metrics",
         200},
        {"SeveralSpacesAfterTheScheme",
         {{"Authorization", "Basic   " + Base64Of("prometheus:secret")}},
         "/metrics",
         200},
        {"WrongPassword",
         {{"Authorization", test::BasicCredentials("prometheus:secreT")}},
         "/metrics",
         401},
        {"PasswordLonger",
         {{"Authorization", test::BasicCredentials("prometheus:secret!")}},
         "/metrics",
         401},
        {"PasswordShorter",
         {{"Authorization", test::BasicCredentials("prometheus:secre")}},
         "/metrics",
         401},
        {"EmptyPassword",
         {{"Authorization", test::BasicCredentials("prometheus:")}},
         "/metrics",
         401},
        // crypt(3) reads a password up to its NUL: "secret\0more" must not pass for "secret".
        {"NulInThePassword",
         {{"Authorization", test::BasicCredentials(std::string("prometheus:secret\0more", 22))}},
         "/metrics",
         401},
        {"UserNameCaseMatters",
         {{"Authorization", test::BasicCredentials("Prometheus:secret")}},
         "/metrics",
         401},
        // scraper's password checked against prometheus' hash would not pass either; an unknown
        // user with the password of a listed one must not.
        {"UnknownUserWithAListedPassword",
         {{"Authorization", test::BasicCredentials("nobody:secret")}},
         "/metrics",
         401},
        {"EmptyUser", {{"Authorization", test::BasicCredentials(":secret")}}, "/metrics", 401},
        {"NoColon", {{"Authorization", test::BasicCredentials("prometheus")}}, "/metrics", 401},
        {"OtherScheme",
         {{"Authorization", "Bearer " + Base64Of("prometheus:secret")}},
         "/metrics",
         401},
        {"SchemeAlone", {{"Authorization", "Basic"}}, "/metrics", 401},
        {"NotBase64",
         {{"Authorization", "Basic !!!!" + Base64Of("prometheus:secret")}},
         "/metrics",
         401},
        // "prometheus:secret" is 17 bytes: base64 ends in one =, which RFC 4648 requires.
        {"PaddingLeftOut",
         {{"Authorization", "Basic " + Base64Of("prometheus:secret").substr(0, 23)}},
         "/metrics",
         401},
        {"PaddingInTheMiddle",
         {{"Authorization", "Basic cHJv=WV0aGV1czpzZWNyZXQ="}},
         "/metrics",
         401},
        // Two sets of credentials: which one a proxy checked is anyone's guess.
        {"TwoAuthorizationFields",
         {{"Authorization", test::BasicCredentials("prometheus:secret")},
          {"Authorization", test::BasicCredentials("nobody:x")}},
         "/metrics",
         400},
        // Credentials come before the path: nothing, not even a 404, without them.
        {"OtherPathWithoutCredentials", {}, "/", 401},
        {"OtherPathWithCredentials",
         {{"Authorization", test::BasicCredentials("prometheus:secret")}},
         "/",
         404},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// --- what clients can and cannot do ---

// Eight requests with wrong passwords of the user with the costliest hash: a connection that
// sends them has one check queued at any time, the next one once the last is answered.
std::string WrongAdminPasswords() {
    std::string requests;
    for (int i = 0; i < 8; ++i)
        requests += "GET /metrics HTTP/1.1\r\nAuthorization: " +
                    test::BasicCredentials("admin:wrong" + std::to_string(i)) + "\r\n\r\n";
    return requests;
}

// Credentials granted once are known from then on, without another check: a scraper is answered
// at once while the checking thread works through a flood of wrong passwords.
TEST_F(SecureServer, WrongPasswordsDelayNoScraperWhoseCredentialsWereGranted) {
    Serve(Tls() + Users(), ServerLimits{});
    ExpectTlsScrapeAnswered("scraper:pass:word");  // the check of cost 10, once
    // 32 connections, each with a check of cost 12 queued: about ten seconds of checking ahead
    // of any new check, for more than a minute.
    std::vector<std::unique_ptr<HttpClient>> flood;
    for (int i = 0; i < 32; ++i) {
        flood.push_back(std::make_unique<HttpClient>(Endpoint(), kPatience, Trusting()));
        flood.back()->SendRaw(WrongAdminPasswords());
    }
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        ExpectTlsScrapeAnswered("scraper:pass:word");
        EXPECT_LT(Since(start), kLate) << "waited behind the checks of wrong passwords";
    }
    // A request without credentials needs no check at all.
    HttpClient anonymous(Endpoint(), kPatience, Trusting());
    EXPECT_EQ(anonymous.Get("/metrics").result_int(), 401u);
}

// Stopping does not wait for the checks queued: one under way at most.
TEST_F(SecureServer, DestructionWithChecksQueuedReturnsPromptly) {
    const int descriptors = OpenDescriptorCount();
    Serve(Users(), ServerLimits{});
    {
        // About ten seconds of checks queued.
        std::vector<RawConnection> flood;
        for (int i = 0; i < 32; ++i) {
            flood.emplace_back(Endpoint());
            ASSERT_TRUE(flood.back().Send(WrongAdminPasswords()));
        }
        // The first check has started: a thread of that name is there.
        ASSERT_TRUE(
            WaitUntil([] { return test::ThreadsNamed("quorvex-auth").size() == 1; }, kPatience));
        const auto start = Clock::now();
        server_.reset();
        EXPECT_LT(Since(start), kLate) << "waited for the checks queued";
        for (auto& connection : flood) EXPECT_TRUE(connection.PeerClosed(kPatience));
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_TRUE(test::ThreadsNamed("quorvex-auth").empty());
}

// A misbehaving client of the TLS endpoint: runs against the server and checks what it saw.
struct TlsHostileCase {
    const char* name;
    std::function<void(const tcp::endpoint&, const ServerLimits&, const test::TlsClientSettings&)>
        run;
    MetricsSnapshot snapshot = Snapshot(3);  // served
};

void PrintTo(const TlsHostileCase& row, std::ostream* out) { *out << row.name; }

class TlsUnderHostileClient : public SecureServer,
                              public testing::WithParamInterface<TlsHostileCase> {};

TEST_P(TlsUnderHostileClient, AnswersTheNextScrapeAndFreesItsDescriptors) {
    Serve(Tls() + Users(), ShortLimits(), GetParam().snapshot);
    const int descriptors = OpenDescriptorCount();
    ExpectTlsScrapeAnswered("prometheus:secret");  // granted once: later ones need no check
    GetParam().run(Endpoint(), limits_, Trusting());
    ExpectTlsScrapeAnswered("prometheus:secret");
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors; }, kPatience))
        << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
}

// A TLS record header announcing a ClientHello of 512 bytes, and those bytes.
std::string ClientHelloRecord() {
    return std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01');
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsUnderHostileClient,
    testing::ValuesIn(std::vector<TlsHostileCase>{
        {"SilentConnectionIsCutOffAtTheRequestTimeout",
         [](const tcp::endpoint& server, const ServerLimits& limits, const auto&) {
             RawConnection connection(server);
             const auto start = Clock::now();
             EXPECT_TRUE(connection.PeerClosed(limits.requestTimeout + kLate));
             EXPECT_GE(Since(start), limits.requestTimeout - 50ms);
         }},
        // One byte every 50 ms: the handshake would take 26 s. The request timeout runs from the
        // connect.
        {"SlowHandshakeIsCutOffAtTheRequestTimeout",
         [](const tcp::endpoint& server, const ServerLimits& limits, const auto&) {
             const auto lasted = test::SendSlowly(server, ClientHelloRecord(), 50ms);
             EXPECT_GE(lasted, limits.requestTimeout - 50ms);
             EXPECT_LT(lasted, limits.requestTimeout + kLate);
         }},
        // The handshake and the first request share one deadline from the connect.
        {"SilenceAfterTheHandshakeIsCutOffAtTheSameDeadline",
         [](const tcp::endpoint& server, const ServerLimits& limits,
            const test::TlsClientSettings& trusting) {
             const auto start = Clock::now();
             HttpClient client(server, kPatience, trusting);
             EXPECT_TRUE(client.ServerClosed(limits.requestTimeout + kLate));
             EXPECT_GE(Since(start), limits.requestTimeout - 50ms);
         }},
        {"PlainHttpGetsNoHttpAnswer",
         [](const tcp::endpoint& server, const ServerLimits&, const auto&) {
             RawConnection connection(server);
             ASSERT_TRUE(connection.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
             const std::string answer = connection.ReadUntilClosed(kPatience);
             EXPECT_THAT(answer, testing::Not(testing::HasSubstr("HTTP/1.")));
             EXPECT_THAT(answer, testing::Not(testing::HasSubstr("quorvex_")));
             EXPECT_TRUE(connection.PeerClosed());
         }},
        {"GarbageBytes",
         [](const tcp::endpoint& server, const ServerLimits&, const auto&) {
             for (unsigned seed = 1; seed <= 10; ++seed) {
                 const std::string answer = test::SendGarbage(server, 64 << 10, seed);
                 EXPECT_THAT(answer, testing::Not(testing::HasSubstr("quorvex_")));
             }
         }},
        // Over TLS as over TCP: a response nobody reads is cut off at the write timeout.
        {"ReaderThatNeverReadsIsCutOffAtTheWriteTimeout",
         [](const tcp::endpoint& server, const ServerLimits& limits,
            const test::TlsClientSettings& trusting) {
             HttpClient client(server, kPatience, trusting);
             const int descriptors = OpenDescriptorCount();
             // Answers of about 1 MB each (a whole one must reach a reading client under
             // ThreadSanitizer within the write timeout), more of them than the kernel buffers.
             std::string requests;
             for (int i = 0; i < 40; ++i)
                 requests += "GET /metrics HTTP/1.1\r\nAuthorization: " +
                             test::BasicCredentials("prometheus:secret") + "\r\n\r\n";
             client.SendRaw(requests);
             // The server's side closes, though this side never reads.
             EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors - 1; },
                                   limits.writeTimeout + kLate));
         },
         LargeSnapshot(1 << 20)},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
