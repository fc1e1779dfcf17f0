#include "app/ProbeRun.h"

#include <cstdio>
#include <stdexcept>

#include "manager/Privileges.h"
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

std::string ProbeRun::ReadMetricsConfig(const std::filesystem::path& file) {
    // YAML, PEM and the key are parsed only by a process that holds nothing worth taking over.
    if (HoldsAnyCapability())
        throw std::logic_error(
            "ProbeRun: the metrics configuration is read with a capability held");
    // Raw sockets the file capability opened stay open for the whole run and are worth taking
    // over: a file a user could have written is never parsed beside them, only root's.
    const bool holdsGainedRawSockets = InSecureExecutionMode() &&
                                       targets_.kind == IcmpSocketKind::Raw &&
                                       !targets_.sockets.empty();
    try {
        metricsAccess_ = ReadWebConfig(file, holdsGainedRawSockets);
        return {};
    } catch (const WebConfigError& error) {
        return error.what();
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
        metrics_.emplace(
            endpoint, [&manager] { return SnapshotOf(manager); }, ServerLimits{},
            std::move(metricsAccess_));
    } catch (const boost::system::system_error& error) {
        throw StartupError(StartupError::Cause::MetricsEndpoint, error.code(), metricsAddress_);
    }
}

}  // namespace quorvex
