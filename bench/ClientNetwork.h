// Where the benchmarks run a probe manager: the client namespace of a TestHost, whose
// net.ipv4.ping_group_range makes the program's own choice (OpenProbeTargets, which tries
// datagram sockets first) come out as the kind asked for: open to every group for datagram
// sockets, closed for raw ones. The targets are the client's own loopback addresses
// (127.0.0.0/8, which its kernel answers; in IPv6 kLoopbackPrefix6, routed to its loopback as
// local so its kernel answers every address in it) and the test host behind its link. This
// machine's own sysctls stay as they are, and the probes meet no ICMP traffic of other processes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe/IcmpSocket.h"
#include "tests/support/TestHost.h"

namespace quorvex::bench {

// "datagram" or "raw", as --kind takes it.
std::optional<IcmpSocketKind> ParseSocketKind(const std::string& name);

class ClientNetwork {
public:
    // The IPv6 prefix the client takes as its own on its loopback (RFC 4193 unique local; the
    // test hosts' links are in fd51::/16).
    static constexpr const char* kLoopbackPrefix6 = "fd52::/32";

    // Returns nullptr and sets *whyNot when the namespaces cannot be made.
    static std::unique_ptr<ClientNetwork> Create(IcmpSocketKind kind, std::string* whyNot);
    // The same, saying why not on stderr as "<program>: ..." instead.
    static std::unique_ptr<ClientNetwork> CreateOrSay(IcmpSocketKind kind, const char* program);

    IcmpSocketKind Kind() const { return kind_; }
    const test::TestHost& Host() const { return *host_; }

    // Runs `work` on a thread inside the client and returns when it is done, rethrowing what it
    // threw. Sockets opened there belong to the client; threads started there live there too.
    // Throws std::runtime_error when no thread can enter the client.
    void Run(const std::function<void()>& work) const;
    // Empty when `chosen` is the kind this client was made for; else what went wrong.
    std::string KindMismatch(IcmpSocketKind chosen) const;
    // `argv` as a command that runs inside the client (ip netns exec keeps the process: the
    // child's pid is the program's own).
    std::vector<std::string> Command(std::vector<std::string> argv) const;

private:
    ClientNetwork(IcmpSocketKind kind, std::unique_ptr<test::TestHost> host)
        : kind_(kind), host_(std::move(host)) {}

    IcmpSocketKind kind_;
    std::unique_ptr<test::TestHost> host_;
};

}  // namespace quorvex::bench
