#include "manager/ProbeTargets.h"

#include <sys/socket.h>

#include <optional>
#include <string>

#include "manager/OpenFileLimit.h"
#include "manager/StartupError.h"
#include "probe/DelayTimeProbe.h"

namespace quorvex {
namespace {

// The kernel offers every ICMP datagram of the host to every raw ICMP socket of its family. One
// connected to its target is passed over at its address; one still unconnected is checked
// against its ICMP filter as well, which costs about as much again. So a raw socket whose target
// is a literal is connected as soon as it is open, while it waits for its probe to start (still
// deaf: its filters stay closed until the probe opens them). A name is connected by its probe
// once it is looked up; a connect that fails (no route yet) is the probe's to try again.
void ConnectTo(int socket, const boost::asio::ip::address& address) {
    const boost::asio::ip::icmp::endpoint target(address, 0);
    ::connect(socket, target.data(), static_cast<socklen_t>(target.size()));
}

// Whether `error` says this system has no IPv6 at all: then IPv6 targets are lost with that
// reason, and everything else goes on.
bool NoIpv6(const boost::system::system_error& error) {
    return error.code() == boost::system::errc::address_family_not_supported ||
           error.code() == boost::system::errc::protocol_not_supported;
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
    std::vector<std::optional<DelayTimeProbe::Literal>> literals;
    std::size_t count = 0;
    for (const std::string& text : targets.texts) {
        literals.push_back(DelayTimeProbe::LiteralAddress(text));
        count += literals.back() ? 1 : 2;
    }
    const std::size_t needed = DescriptorsForSockets(count);
    if (const std::size_t limit = RaiseOpenFileLimit(needed); limit < needed)
        throw StartupError(
            StartupError::Cause::TooManyTargets, {EMFILE, boost::system::system_category()},
            std::to_string(targets.texts.size()) + " targets need " + std::to_string(needed) +
                " open files, the limit is " + std::to_string(limit));
    try {
        targets.kind = ChooseIcmpSocketKind();
    } catch (const NoIcmpSocket& none) {
        throw StartupError(StartupError::Cause::NoIcmpSocket, none.rawError, "ICMP socket",
                           none.datagramError);
    }
    std::vector<ProbeTargets::Sockets> sockets(targets.texts.size());
    bool ipv6 = true;  // until a socket says the system has none
    try {
        for (std::size_t i = 0; i < targets.texts.size(); ++i) {
            const auto& literal = literals[i];
            if (!literal || literal->address.is_v4()) {
                sockets[i].v4 = OpenIcmpSocket(targets.kind, IpFamily::V4);
                if (literal && targets.kind == IcmpSocketKind::Raw)
                    ConnectTo(sockets[i].v4.get(), literal->address);
            }
            if ((!literal || literal->address.is_v6()) && ipv6) {
                try {
                    sockets[i].v6 = OpenIcmpSocket(targets.kind, IpFamily::V6);
                } catch (const boost::system::system_error& error) {
                    if (!NoIpv6(error)) throw;
                    ipv6 = false;
                }
                if (literal && sockets[i].v6 && targets.kind == IcmpSocketKind::Raw &&
                    literal->problem == 0)
                    ConnectTo(sockets[i].v6.get(), literal->address);
            }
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
