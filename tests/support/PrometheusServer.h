// A real Prometheus server for tests: /usr/bin/prometheus (Debian package prometheus) on a free
// loopback port, scraping the given endpoints once a second (each job with its own scheme, TLS
// settings and credentials) and evaluating rules as often, with its configuration, storage and log
// in a temporary directory. It is stopped when the object goes, and killed by the kernel should the
// test process die first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "probe/Asio.h"
#include "tests/support/TempDir.h"

namespace quorvex::test {

class PrometheusServer {
public:
    static constexpr const char* kProgram = "/usr/bin/prometheus";
    static constexpr auto kScrapeInterval = std::chrono::seconds(1);

    // One scrape job: its name (the job label) and targets, and how it reaches them.
    struct Job {
        std::string name = "quorvex";
        std::vector<boost::asio::ip::tcp::endpoint> targets;
        bool https = false;
        std::filesystem::path authority;  // tls_config: ca_file, when https
        std::filesystem::path cert, key;  // tls_config: cert_file and key_file, when not empty
        std::string username, password;   // basic_auth, when username is not empty
        // The instance label of each target, in the order of `targets`; when empty, Prometheus'
        // own (the target's HOST:PORT).
        std::vector<std::string> instances;
    };

    // Starts it and waits until it says it is ready; nullptr and *whyNot when it cannot be
    // started or is not ready within 30 s. It evaluates the rules of `ruleFiles` once a second.
    static std::unique_ptr<PrometheusServer> Start(
        const std::vector<boost::asio::ip::tcp::endpoint>& scrapeTargets, std::string* whyNot);
    static std::unique_ptr<PrometheusServer> Start(
        const std::vector<Job>& jobs, std::string* whyNot,
        const std::vector<std::filesystem::path>& ruleFiles = {});
    // Asks it to stop (SIGTERM), waits, kills it after 10 s.
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    // One element of an instant query's vector.
    struct Sample {
        std::map<std::string, std::string> labels;  // __name__ and instance among them
        double value = 0;
    };
    // Runs `promql` through the HTTP API (/api/v1/query); throws std::runtime_error unless the
    // answer is a success with a vector.
    std::vector<Sample> Query(const std::string& promql) const;

    // What it wrote to stdout and stderr so far.
    std::string Log() const;
    // How long it took from its start until ready.
    std::chrono::milliseconds StartupTime() const { return startupTime_; }

private:
    PrometheusServer() = default;
    // True once the process has ended (it is then reaped).
    bool Exited();

    TempDir dir_;
    pid_t pid_ = -1;
    boost::asio::ip::tcp::endpoint endpoint_;  // its web and API address
    std::chrono::milliseconds startupTime_{0};
};

}  // namespace quorvex::test
