// Answers Echo Requests inside a TestHost from user space, following a script per test
// (EchoScript.h): ICMP Echo Requests to the host's two IPv4 addresses, and ICMPv6 ones (type 128)
// to its two IPv6 addresses when it has them on its link. An answer leaves from the address the
// request went to, or from the second address of its family (Answer::fromSecondAddress). Requests
// are stamped with the kernel's arrival time.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EchoScript.h"
#include "tests/support/TestHost.h"

namespace quorvex::test {

class Responder {
public:
    Responder(const TestHost& host, Script script);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Empty when the responder runs; else why it could not start.
    const std::string& Error() const { return error_; }
    std::vector<SeenRequest> Requests() const;
    // Waits until at least n requests were seen; false on timeout.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Endpoint;  // a raw socket bound to one of the host's addresses
    static Endpoint OpenEndpoint(sa_family_t family, const std::string& address);
    void Run(const std::vector<Endpoint>& endpoints);

    const TestHost& host_;
    Script script_;
    std::string error_;
    mutable std::mutex mutex_;
    mutable std::condition_variable seen_;
    std::vector<SeenRequest> requests_;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace quorvex::test
