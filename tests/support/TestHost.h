// A test host: a network namespace of its own, joined to this one (or to a client namespace of
// its own, see Options) by a veth pair, with two IPv4 addresses on its side. The kernel's own Echo
// Replies are switched off inside it, so only a Responder (Responder.h) answers there. Names and
// the /29 subnet (taken from 198.18.0.0/15, the range RFC 2544 sets aside for benchmarking) are
// unique per test process, so tests can run in parallel; the namespace and its link are removed
// when the object goes, also after a failed assertion. Namespaces left behind by a crashed test
// process are removed on the next creation.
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
        // The client's net.ipv4.ping_group_range: every group may open ICMP datagram sockets,
        // or none may (the kernel's default, "1 0").
        bool clientAllowsPingSockets = false;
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
    // Opens the namespace for setns(2); the caller closes the descriptor.
    int OpenNamespace() const;

    // With a client namespace: runs `work` on a thread inside it and returns when it is done;
    // sockets opened by `work` belong to the client's network. False when that thread could not
    // enter the namespace.
    bool InClient(const std::function<void()>& work) const;

private:
    TestHost() = default;
    std::string name_, client_, local_, address_, second_;
};

// Runs `work` on a thread that has joined the network namespace `name` (in /var/run/netns).
bool RunInNamespace(const std::string& name, const std::function<void()>& work);

// Runs a shell command quietly; true when it exits with status 0.
bool RunQuietly(const std::string& command);

}  // namespace quorvex::test
