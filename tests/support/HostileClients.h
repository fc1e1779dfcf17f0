// Clients that misbehave toward an HTTP server on this machine, each bounded in bytes and time:
// what the Prometheus endpoint must survive. They use plain sockets, not Beast, so they can do
// what no well-behaved client would: stop half-way, send garbage, never read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "probe/Asio.h"

namespace quorvex::test {

// A TCP connection over a blocking, close-on-exec socket, closed when destroyed.
class RawConnection {
public:
    // Connects; throws std::system_error when it cannot. With `receiveBuffer` > 0 the socket's
    // receive buffer is set that small first, so a peer writing to it while this side does not
    // read is held up after a few KiB.
    explicit RawConnection(const boost::asio::ip::tcp::endpoint& server, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&&) = delete;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends all of `bytes`; false when the peer closed or `deadline` passed first.
    bool Send(std::string_view bytes, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // What the peer sends until it closes (end of stream or reset) or `deadline` passes.
    std::string ReadUntilClosed(std::chrono::milliseconds deadline);
    // One response: its header and as many bytes of body as its Content-Length says; less when
    // the peer closes or `deadline` passes first.
    std::string ReadResponse(std::chrono::milliseconds deadline);
    // True once the peer has closed the connection (end of stream or reset), waiting at most
    // `wait`; data the peer sent first is left unread.
    bool PeerClosed(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

private:
    int fd_ = -1;
};

// Sends a request line of `bytes` bytes; returns what came back before the server closed.
std::string SendHugeRequestLine(const boost::asio::ip::tcp::endpoint& server, std::size_t bytes);
// Sends `bytes` pseudo-random bytes (line ends, NULs and high bytes among them); returns what
// came back before the server closed.
std::string SendGarbage(const boost::asio::ip::tcp::endpoint& server, std::size_t bytes,
                        unsigned seed);
// Opens `count` connections that send nothing.
std::vector<RawConnection> OpenIdleConnections(const boost::asio::ip::tcp::endpoint& server,
                                               std::size_t count);
// Opens `count` connections that each send one request for /metrics and read its response, so
// each waits kept alive between requests; throws std::system_error when one is not answered.
std::vector<RawConnection> OpenKeptAliveConnections(const boost::asio::ip::tcp::endpoint& server,
                                                    std::size_t count);
// Opens `count` connections that each ask for /metrics `requests` times in a row and never read,
// with a small receive buffer: the server's writes stall once the kernel's buffers are full.
std::vector<RawConnection> OpenStalledReaders(const boost::asio::ip::tcp::endpoint& server,
                                              std::size_t count, std::size_t requests = 1);
// Sends `request` one byte every `interval` until all of it is out or the server closes the
// connection; returns how long the server let that go on.
std::chrono::milliseconds SendSlowly(const boost::asio::ip::tcp::endpoint& server,
                                     std::string_view request, std::chrono::milliseconds interval);

// Rounds of every hostile client above against one server, on a thread of its own, for at most
// `duration` or until destroyed: a 1 MiB request line, 64 KiB of garbage, 500 idle connections
// held for a moment, and a slow sender.
class HostileLoad {
public:
    HostileLoad(const boost::asio::ip::tcp::endpoint& server, std::chrono::milliseconds duration);
    // Stops after the round in progress and joins.
    ~HostileLoad();
    HostileLoad(const HostileLoad&) = delete;
    HostileLoad& operator=(const HostileLoad&) = delete;

    // Waits until the load has run its course.
    void Join();
    // Rounds completed so far, and rounds cut short because a connect failed.
    int Rounds() const { return rounds_; }
    int Failures() const { return failures_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0}, failures_{0};
    std::thread thread_;
};

}  // namespace quorvex::test
