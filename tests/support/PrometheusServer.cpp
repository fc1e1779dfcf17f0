/*
 * Runs a real prometheus binary as a child process for tests, with a configuration written into
 * the server's own directory, listening on a free loopback port. Start builds the YAML from the
 * jobs, forks and execs the program with its output sent to a log file, then polls /-/ready until
 * it answers 200, recording how long that took. Query sends PromQL to the HTTP API and turns an
 * instant vector into Samples. Exited reaps the child without blocking, and the destructor stops
 * it, first gently and then by force.
 */
#include "tests/support/PrometheusServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/HttpClient.h"

namespace quorvex::test {

namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReadyTimeout = 30s;
constexpr auto kStopTimeout = 10s;

// A loopback port nobody listens on right now.
unsigned short FreeLoopbackPort() {
    boost::asio::io_context io;
    // Binding port 0 lets the kernel pick an unused port; the acceptor closes on return, leaving
    // that port free for prometheus to bind.
    tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
}

std::string HostPort(const tcp::endpoint& endpoint) {
    const std::string host = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" +
           std::to_string(endpoint.port());
}

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string UrlEncode(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        // Taking each byte as unsigned char keeps isalnum defined for bytes above 0x7F, which are
        // then encoded.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // hex holds the percent sign, two digits and the terminator: "up{job='x'}" becomes
            // up%7Bjob%3D%27x%27%7D.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<PrometheusServer> PrometheusServer::Start(const std::vector<tcp::endpoint>& targets,
                                                          std::string* whyNot) {
    // A single job with its default settings, scraping the given targets.
    Job job;
    job.targets = targets;
    return Start(std::vector<Job>{job}, whyNot);
}

std::unique_ptr<PrometheusServer> PrometheusServer::Start(
    const std::vector<Job>& jobs, std::string* whyNot,
    const std::vector<std::filesystem::path>& ruleFiles) {
    if (::access(kProgram, X_OK) != 0) {
        *whyNot = std::string(kProgram) +
                  " is not installed (Debian package prometheus; scripts/deps.sh test)";
        return nullptr;
    }
    std::unique_ptr<PrometheusServer> server(new PrometheusServer);
    server->endpoint_ = tcp::endpoint(boost::asio::ip::address_v4::loopback(), FreeLoopbackPort());

    // Scraping and rule evaluation every second lets a test see a new value within a couple of
    // seconds.
    std::string yaml =
        "global:\n"
        "  scrape_interval: 1s\n"
        "  scrape_timeout: 1s\n"
        "  evaluation_interval: 1s\n";
    if (!ruleFiles.empty()) yaml += "rule_files:\n";
    for (const std::filesystem::path& file : ruleFiles) yaml += "  - '" + file.string() + "'\n";
    yaml += "scrape_configs:\n";
    for (const Job& job : jobs) {
        yaml += "  - job_name: '" + job.name + "'\n";
        if (job.https) {
            yaml += "    scheme: https\n    tls_config:\n      ca_file: '" +
                    job.authority.string() + "'\n";
            if (!job.cert.empty())
                yaml += "      cert_file: '" + job.cert.string() + "'\n      key_file: '" +
                        job.key.string() + "'\n";
        }
        if (!job.username.empty())
            yaml += "    basic_auth:\n      username: '" + job.username + "'\n      password: '" +
                    job.password + "'\n";
        yaml += "    static_configs:\n";
        // Without instance names all targets share one static config; with them, each target gets
        // its own config and label, and instances.at throws std::out_of_range when there are fewer
        // names than targets.
        if (job.instances.empty()) {
            std::string list;
            for (const tcp::endpoint& target : job.targets) list += "'" + HostPort(target) + "', ";
            yaml += "      - targets: [" + list + "]\n";
        } else {
            for (std::size_t i = 0; i < job.targets.size(); ++i)
                yaml += "      - targets: ['" + HostPort(job.targets[i]) +
                        "']\n        labels: {instance: '" + job.instances.at(i) + "'}\n";
        }
    }
    server->dir_.Write("prometheus.yml", yaml);

    const std::string config = "--config.file=" + (server->dir_ / "prometheus.yml").string();
    const std::string storage = "--storage.tsdb.path=" + (server->dir_ / "data").string();
    const std::string listen = "--web.listen-address=" + HostPort(server->endpoint_);
    const std::string logPath = (server->dir_ / "log").string();
    // argv is built before fork, since the child may only make async-signal-safe calls and so must
    // not allocate.
    std::vector<char*> argv{const_cast<char*>(kProgram), const_cast<char*>(config.c_str()),
                            const_cast<char*>(storage.c_str()), const_cast<char*>(listen.c_str()),
                            nullptr};
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        *whyNot = "cannot create " + logPath;
        return nullptr;
    }
    const auto start = Clock::now();
    server->pid_ = ::fork();
    if (server->pid_ == 0) {
        // Only async-signal-safe calls between fork and exec: other threads may hold locks.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::close_range(3, ~0U, 0);
        ::execv(kProgram, argv.data());
        ::_exit(127);
    }
    ::close(log);
    // Returning nullptr here or below destroys the server, whose destructor stops a child that is
    // still running.
    if (server->pid_ < 0) {
        *whyNot = "fork failed";
        return nullptr;
    }

    while (Clock::now() - start < kReadyTimeout) {
        // A child that has already exited is caught at once instead of waiting out the 30 seconds.
        if (server->Exited()) {
            *whyNot = "prometheus ended before it was ready; its log:\n" + server->Log();
            return nullptr;
        }
        try {
            // A refused or timed-out connection throws system_error, meaning prometheus is not
            // listening yet; polling goes on every 100 ms.
            if (HttpClient(server->endpoint_, 1s).Get("/-/ready").result_int() == 200) {
                // Measured from just before the fork, so it includes process start-up.
                server->startupTime_ =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                return server;
            }
        } catch (const boost::system::system_error&) {
            // Not listening yet.
        }
        std::this_thread::sleep_for(100ms);
    }
    *whyNot = "prometheus was not ready within 30 s; its log:\n" + server->Log();
    return nullptr;
}

PrometheusServer::~PrometheusServer() {
    // pid_ is at most 0 when the fork failed or the child has already been reaped.
    if (pid_ <= 0 || Exited()) return;
    ::kill(pid_, SIGTERM);
    const auto start = Clock::now();
    while (!Exited()) {
        // SIGTERM gets 10 seconds, polled every 20 ms; after that SIGKILL and a blocking waitpid
        // reap the child.
        if (Clock::now() - start > kStopTimeout) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool PrometheusServer::Exited() {
    if (pid_ <= 0) return true;
    // WNOHANG returns 0 while the child runs; a reaped pid or an error marks it gone, and pid_ =
    // -1 keeps it from being waited on twice.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return false;
    pid_ = -1;
    return true;
}

std::vector<PrometheusServer::Sample> PrometheusServer::Query(const std::string& promql) const {
    const auto response = HttpClient(endpoint_).Get("/api/v1/query?query=" + UrlEncode(promql));
    namespace pt = boost::property_tree;
    pt::ptree answer;
    std::istringstream body(response.body());
    try {
        pt::read_json(body, answer);
    } catch (const pt::json_parser_error&) {
        throw std::runtime_error("query " + promql + ": not JSON: " + response.body());
    }
    // A scalar, matrix or string result throws just as a failed query does; only an instant vector
    // becomes samples.
    if (answer.get("status", "") != "success" || answer.get("data.resultType", "") != "vector")
        throw std::runtime_error("query " + promql + ": " + response.body());
    std::vector<Sample> samples;
    for (const auto& [unnamed, element] : answer.get_child("data.result")) {
        Sample sample;
        for (const auto& [name, value] : element.get_child("metric"))
            sample.labels[name] = value.data();
        // "value": [time, "text"]
        const auto& pair = element.get_child("value");
        // The second array element is the value as text, so ["12.5", "3"] gives 3.0.
        sample.value = std::stod(std::next(pair.begin())->second.data());
        samples.push_back(std::move(sample));
    }
    return samples;
}

// Holds everything prometheus wrote to its stdout and stderr.
std::string PrometheusServer::Log() const { return dir_.Read("log"); }

}  // namespace quorvex::test
