// The program's run from its privileged step on: the target list read and one socket per target
// opened while a capability may still be held; the metrics endpoint's web configuration read once
// none is; then, when the view starts the run, the probe manager over those sockets and the
// metrics endpoint beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manager/EventLog.h"
#include "manager/ProbeTargets.h"
#include "manager/RunStart.h"
#include "metrics/MetricsServer.h"
#include "probe/Asio.h"

namespace quorvex {

class ProbeRun final : public RunStart {
public:
    // `metricsEndpoint`: where to serve metrics, if anywhere; `metricsAddress`: --metrics as the
    // user wrote it, for messages.
    explicit ProbeRun(std::optional<boost::asio::ip::tcp::endpoint> metricsEndpoint = {},
                      std::string metricsAddress = {});
    ~ProbeRun() override;

    // The privileged step: reads the list `list` located and opens one socket per target, saying
    // on stderr what a user should know of the list. A failure to open is kept for Start.
    void OpenSockets(const TargetListLocation& list);

    // After every capability is given up (it throws std::logic_error before): reads the web
    // configuration `file` (--metrics-config) and what it names, for the metrics endpoint. When
    // the run holds raw sockets the file capability opened, it takes only files of root's that
    // nobody else may write. Empty when it can be used, else what is wrong with it.
    std::string ReadMetricsConfig(const std::filesystem::path& file);

    // Writes the run's events into `log` once it starts.
    void LogEvents(std::unique_ptr<EventLog> log) { events_ = std::move(log); }

    // Builds and starts the manager, then the metrics endpoint and the events file; once.
    Outcome Start() override;

private:
    void StartMetrics(const boost::asio::ip::tcp::endpoint& endpoint);

    const std::optional<boost::asio::ip::tcp::endpoint> metricsEndpoint_;
    const std::string metricsAddress_;
    WebConfig metricsAccess_;  // who may scrape; by default anyone, over plain HTTP
    ProbeTargets targets_;
    std::optional<StartupError> failure_;  // of OpenSockets
    // The endpoint and the events file read the manager, so they go first.
    std::optional<DelayTimeMgr> manager_;
    std::optional<MetricsServer> metrics_;
    std::unique_ptr<EventLog> events_;
};

}  // namespace quorvex
