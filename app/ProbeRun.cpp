#include "app/ProbeRun.h"

#include <cstdio>

#include "metrics/ManagerSnapshot.h"

namespace quorvex {

ProbeRun::ProbeRun(std::optional<boost::asio::ip::tcp::endpoint> metricsEndpoint,
                   std::string metricsAddress)
    : metricsEndpoint_(std::move(metricsEndpoint)), metricsAddress_(std::move(metricsAddress)) {}

ProbeRun::~ProbeRun() = default;

void ProbeRun::OpenSockets(const TargetListLocation& list) {
    targets_ = ReadProbeTargets(list);
    if (const std::string said = DescribeListOutcome(targets_); !said.empty())
        std::fprintf(stderr, "quorvex: %s\n", said.c_str());
    try {
        OpenProbeSockets(targets_);
    } catch (const StartupError& error) {
        failure_.emplace(error);
    }
}

RunStart::Outcome ProbeRun::Start() {
    try {
        if (failure_) throw *failure_;
        if (manager_) throw std::logic_error("ProbeRun: started twice");
        manager_.emplace(std::move(targets_));
        manager_->Start();
        if (metricsEndpoint_) StartMetrics(*metricsEndpoint_);
        if (events_) events_->Follow(*manager_);
        return {&*manager_, std::nullopt};
    } catch (const StartupError& error) {
        if (manager_) manager_->Stop();
        return {nullptr, error};
    }
}

void ProbeRun::StartMetrics(const boost::asio::ip::tcp::endpoint& endpoint) {
    const DelayTimeMgr& manager = *manager_;
    try {
        metrics_.emplace(endpoint, [&manager] { return SnapshotOf(manager); });
    } catch (const boost::system::system_error& error) {
        throw StartupError(StartupError::Cause::MetricsEndpoint, error.code(), metricsAddress_);
    }
}

}  // namespace quorvex
