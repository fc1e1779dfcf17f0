// A test host: a network namespace of its own, joined to this one (or to a client namespace of
// its own, see Options) by a veth pair, with two IPv4 and two IPv6 addresses on its side and one
// of each on the other; a client may have a link to this namespace too. The kernel's own Echo
// Replies (ICMP and ICMPv6) are switched off inside it, so only a Responder (Responder.h) answers
// there. Names, the IPv4 /29 (taken from 198.18.0.0/15, the range RFC 2544 sets aside for
// benchmarking) and the IPv6 /64 (from fd00::/8, unique local addresses, RFC 4193: fd51, the
// process id, the host's serial) are unique per test process, so tests can run in parallel; the
// namespace and its link are removed when the object goes, also after a failed assertion.
// Namespaces left behind by a crashed test process are removed on the next creation.
//
// The IPv6 addresses are usable as soon as Create returns: they skip duplicate address
// detection (nodad, accept_dad=0), and Create waits until no address of the link is tentative.
// `::1` works on the loopback of every namespace made here (unless the client's IPv6 is off).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvex::test {

class TestHost {
public:
    struct Options {
        // Link the host to a client namespace of its own instead of this one. Sockets opened
        // there (InClient) reach the host and the client's own loopback addresses, and the
        // client's sysctls are the test's to set.
        bool clientNamespace = false;
        // The client's net.ipv4.ping_group_range, which governs ICMPv6 datagram sockets too:
        // every group may open them, or none may (the kernel's default, "1 0").
        bool clientAllowsPingSockets = false;
        // IPv6 addresses on the link. Without them the host's IPv6 addresses below are still
        // reserved for it, but on no interface, so the client has no route to them ("no route"
        // tests). Needs a client namespace: this one may route them elsewhere.
        bool ipv6OnLink = true;
        // The client's IPv6 switched off (net.ipv6.conf.all.disable_ipv6 = 1): no IPv6 address
        // there, not even ::1; the host keeps its own. Needs a client namespace.
        bool clientDisablesIpv6 = false;
        // A second link, from this namespace straight to the client (IPv4 only, a /32 at each
        // end): a server started here, such as a Prometheus, reaches what listens in the client
        // at ClientAddressFromHere(). Needs a client namespace.
        bool clientLinkedHere = false;
    };

    // Returns nullptr and sets *whyNot when the namespaces cannot be made.
    static std::unique_ptr<TestHost> Create(std::string* whyNot);
    static std::unique_ptr<TestHost> Create(std::string* whyNot, const Options& options);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& ClientName() const { return client_; }     // empty without a client
    const std::string& LocalAddress() const { return local_; }    // this side of the link
    const std::string& Address() const { return address_; }       // the host's main address
    const std::string& SecondAddress() const { return second_; }  // another address of the host
    // The same in IPv6, in the RFC 5952 text form (as inet_ntop writes them), in one /64.
    const std::string& LocalAddress6() const { return local6_; }
    const std::string& Address6() const { return address6_; }
    const std::string& SecondAddress6() const { return second6_; }
    // The client's address on the link from this namespace (Options::clientLinkedHere), else
    // empty. Taken from the host's /29, which is this test host's alone.
    const std::string& ClientAddressFromHere() const { return clientFromHere_; }
    // False when made without IPv6 on the link (Options::ipv6OnLink).
    bool Ipv6OnLink() const { return ipv6OnLink_; }
    // Opens the namespace for setns(2); the caller closes the descriptor.
    int OpenNamespace() const;

    // With a client namespace: runs `work` on a thread inside it and returns when it is done;
    // sockets opened by `work` belong to the client's network. False when that thread could not
    // enter the namespace.
    bool InClient(const std::function<void()>& work) const;

private:
    TestHost() = default;
    std::string name_, client_, local_, address_, second_;
    std::string local6_, address6_, second6_;
    std::string clientFromHere_;
    bool ipv6OnLink_ = true;
};

// Runs `work` on a thread that has joined the network namespace `name` (in /var/run/netns).
bool RunInNamespace(const std::string& name, const std::function<void()>& work);

// Runs a shell command quietly; true when it exits with status 0.
bool RunQuietly(const std::string& command);

}  // namespace quorvex::test
