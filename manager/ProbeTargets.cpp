#include "manager/ProbeTargets.h"

#include "manager/OpenFileLimit.h"

namespace quorvex {

ProbeTargets ReadProbeTargets(const std::filesystem::path& file) {
    ProbeTargets targets;
    targets.listFile = file;
    targets.listOutcome =
        LoadTargetList([&](const std::string& text) { targets.texts.push_back(text); }, file);
    return targets;
}

void OpenProbeSockets(ProbeTargets& targets) {
    if (targets.texts.empty()) return;  // nothing to probe, no socket needed
    RaiseOpenFileLimit(DescriptorsForTargets(targets.texts.size()));
    targets.kind = ChooseIcmpSocketKind();
    std::vector<UniqueFd> sockets;
    sockets.reserve(targets.texts.size());
    for (std::size_t i = 0; i < targets.texts.size(); ++i)
        sockets.push_back(OpenIcmpSocket(targets.kind));
    targets.sockets = std::move(sockets);
}

ProbeTargets OpenProbeTargets(const std::filesystem::path& file) {
    ProbeTargets targets = ReadProbeTargets(file);
    OpenProbeSockets(targets);
    return targets;
}

std::string DescribeListOutcome(const ProbeTargets& targets) {
    const std::string file = targets.listFile.string();
    if (targets.listOutcome.problem)
        return "cannot read the target list " + file + ": " +
               targets.listOutcome.problem.message() + "; no host is watched";
    if (targets.listOutcome.wroteDefault)
        return "no target list was at " + file + "; wrote the default list there";
    return {};
}

}  // namespace quorvex
