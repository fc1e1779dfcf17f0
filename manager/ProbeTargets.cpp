#include "manager/ProbeTargets.h"

#include <sys/socket.h>

#include "manager/OpenFileLimit.h"
#include "manager/StartupError.h"
#include "probe/DelayTimeProbe.h"

namespace quorvex {
namespace {

// The kernel offers every ICMP datagram of the host to every raw ICMP socket. One connected to
// its target is passed over at its address; one still unconnected is checked against its ICMP
// filter as well, which costs about as much again. So a raw socket whose target is an IPv4
// literal is connected as soon as it is open, while it waits for its probe to start (still deaf:
// its filters stay closed until the probe opens them). A name is connected by its probe once it
// is looked up; a connect that fails (no route yet) is the probe's to try again.
void ConnectToLiteral(int socket, const std::string& text) {
    const auto address = DelayTimeProbe::LiteralAddress(text);
    if (!address) return;
    const boost::asio::ip::icmp::endpoint target(*address, 0);
    ::connect(socket, target.data(), static_cast<socklen_t>(target.size()));
}

}  // namespace

ProbeTargets ReadProbeTargets(const std::filesystem::path& file) {
    return ReadProbeTargets(TargetListLocation(file));
}

ProbeTargets ReadProbeTargets(const TargetListLocation& list) {
    ProbeTargets targets;
    targets.list = list;
    if (list.file.empty() || list.problem) return targets;
    targets.listOutcome =
        LoadTargetList([&](const std::string& text) { targets.texts.push_back(text); }, list.file);
    // A list read only in part is not the user's list: none of it is watched, and that is said.
    if (targets.listOutcome.problem) targets.texts.clear();
    return targets;
}

void OpenProbeSockets(ProbeTargets& targets) {
    if (targets.texts.empty()) return;  // nothing to probe, no socket needed
    RaiseOpenFileLimit(DescriptorsForTargets(targets.texts.size()));
    try {
        targets.kind = ChooseIcmpSocketKind();
    } catch (const NoIcmpSocket& none) {
        throw StartupError(StartupError::Cause::NoIcmpSocket, none.rawError, "ICMP socket",
                           none.datagramError);
    }
    std::vector<UniqueFd> sockets;
    sockets.reserve(targets.texts.size());
    try {
        for (const std::string& text : targets.texts) {
            sockets.push_back(OpenIcmpSocket(targets.kind));
            if (targets.kind == IcmpSocketKind::Raw) ConnectToLiteral(sockets.back().get(), text);
        }
    } catch (const boost::system::system_error& error) {
        const int code = error.code().value();
        const bool outOfFiles = error.code().category() == boost::system::system_category() &&
                                (code == EMFILE || code == ENFILE);
        throw StartupError(
            outOfFiles ? StartupError::Cause::TooManyTargets : StartupError::Cause::NetworkIo,
            error.code(), "socket(" + std::string(SocketKindName(targets.kind)) + ")");
    }
    targets.sockets = std::move(sockets);
}

ProbeTargets OpenProbeTargets(const std::filesystem::path& file) {
    return OpenProbeTargets(TargetListLocation(file));
}

ProbeTargets OpenProbeTargets(const TargetListLocation& list) {
    ProbeTargets targets = ReadProbeTargets(list);
    OpenProbeSockets(targets);
    return targets;
}

std::string DescribeListOutcome(const ProbeTargets& targets) {
    const std::string file = targets.list.file.string();
    if (targets.list.file.empty())
        return "no place for a target list: neither XDG_CONFIG_HOME nor HOME is an absolute "
               "path; no host is watched (set HOME, or name a list with --config FILE)";
    if (targets.list.problem)
        return "cannot write the default target list " + file + ": " +
               targets.list.problem.message() + "; no host is watched";
    if (targets.listOutcome.problem)
        return "cannot read the target list " + file + ": " +
               targets.listOutcome.problem.message() + "; no host is watched";
    if (targets.list.wroteDefault)
        return "no target list was at " + file + "; wrote the default list there";
    return {};
}

}  // namespace quorvex
