#include "manager/ProbeTargets.h"

#include "manager/OpenFileLimit.h"
#include "manager/TargetList.h"

namespace quorvex {

ProbeTargets OpenProbeTargets(const std::filesystem::path& file) {
    ProbeTargets targets;
    LoadTargetList([&](const std::string& text) { targets.texts.push_back(text); }, file);
    if (targets.texts.empty()) return targets;  // nothing to probe, no socket needed

    RaiseOpenFileLimit(DescriptorsForTargets(targets.texts.size()));
    targets.kind = ChooseIcmpSocketKind();
    targets.sockets.reserve(targets.texts.size());
    for (std::size_t i = 0; i < targets.texts.size(); ++i)
        targets.sockets.push_back(OpenIcmpSocket(targets.kind));
    return targets;
}

}  // namespace quorvex
