/*
 * Sets up the namespaces a benchmark's manager runs in and carries work into them: Create builds
 * the TestHost and the client's IPv6 local route, then Run executes code inside the client,
 * Command prefixes a program so it starts there, and KindMismatch compares the socket kind the
 * manager picked with the one the client was made for.
 */
#include "bench/ClientNetwork.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace quorvex::bench {

std::optional<IcmpSocketKind> ParseSocketKind(const std::string& name) {
    for (const IcmpSocketKind kind : {IcmpSocketKind::Datagram, IcmpSocketKind::Raw})
        if (name == SocketKindName(kind)) return kind;
    return std::nullopt;
}

std::unique_ptr<ClientNetwork> ClientNetwork::CreateOrSay(IcmpSocketKind kind,
                                                          const char* program) {
    std::string why;
    auto client = Create(kind, &why);
    if (!client) std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return client;
}

std::unique_ptr<ClientNetwork> ClientNetwork::Create(IcmpSocketKind kind, std::string* whyNot) {
    auto host = test::TestHost::Create(
        whyNot,
        {.clientNamespace = true, .clientAllowsPingSockets = kind == IcmpSocketKind::Datagram});
    if (!host) return nullptr;
    // A local route makes every address of the prefix the client's own, without one address
    // each, as 127.0.0.0/8 is.
    if (!test::RunQuietly("ip -n " + host->ClientName() + " -6 route add local " +
                          kLoopbackPrefix6 + " dev lo")) {
        *whyNot = std::string("cannot route ") + kLoopbackPrefix6 + " to the client's loopback";
        // The host is released with its unique_ptr on this return.
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ClientNetwork>(new ClientNetwork(kind, std::move(host)));
}

void ClientNetwork::Run(const std::function<void()>& work) const {
    std::exception_ptr thrown;
    // The work runs on another thread, so its exception is caught there and rethrown on the
    // caller's thread once InClient has returned.
    const bool entered = host_->InClient([&] {
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    if (!entered)
        throw std::runtime_error("cannot enter the client namespace " + host_->ClientName());
    if (thrown) std::rethrow_exception(thrown);
}

std::string ClientNetwork::KindMismatch(IcmpSocketKind chosen) const {
    if (chosen == kind_) return {};
    return "the manager chose " + std::string(SocketKindName(chosen)) +
           " sockets in a client namespace set up for " + std::string(SocketKindName(kind_)) +
           " ones";
}

std::vector<std::string> ClientNetwork::Command(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", host_->ClientName()});
    return argv;
}

}  // namespace quorvex::bench
