/*
 * Test clients that misbehave toward a server on purpose, built on plain non-blocking send and
 * recv calls over a socket left blocking, each bounded by a deadline checked through poll.
 * RawConnection owns one descriptor; every reader and writer turns its duration into an absolute
 * deadline once and recomputes the poll timeout from it on each pass, so retries never stretch the
 * total wait. The free functions open RawConnections and drive one misbehaviour each, and
 * HostileLoad repeats them in rounds on its own thread, counting completed and failed rounds in
 * atomics the test can read while it runs.
 */
#include "tests/support/HostileClients.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "tests/support/Wait.h"

namespace quorvex::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whole milliseconds to the deadline, rounded down and never negative, so a deadline 0.9 ms away
// or already past gives 0 and poll returns at once.
int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false when it passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    // poll also reports POLLHUP and POLLERR without asking, so a closed or failed socket counts as
    // ready here, and the caller's send or recv then sees the end or the error.
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, MillisLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        // An interrupted poll is retried with the time left; any other failure is reported as the
        // deadline having passed.
        if (errno != EINTR) return false;
    }
}

}  // namespace

RawConnection::RawConnection(const boost::asio::ip::tcp::endpoint& server, int receiveBuffer) {
    fd_ = ::socket(server.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // Before connecting: the window announced in the handshake follows from it.
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (::connect(fd_, server.data(), static_cast<socklen_t>(server.size())) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "connect");
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object is left with -1 so its destructor closes nothing; vectors of connections
// rely on this move.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool RawConnection::Send(std::string_view bytes, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE for the whole
        // test process, and MSG_DONTWAIT keeps the blocking socket from outliving the deadline.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // A partial send only drops what went out, and the loop sends the rest.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd_, POLLOUT, until)) return false;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return false;  // EPIPE, ECONNRESET: the server closed
        }
    }
    return true;
}

std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    std::string received;
    char chunk[16384];
    while (WaitFor(fd_, POLLIN, until)) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
    }
    return received;
}

std::string RawConnection::ReadResponse(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    std::string received;
    std::size_t complete = std::string::npos;  // the response's length, once the header is in
    char chunk[16384];
    // complete stays npos, larger than any size, until the header has arrived, so reading goes on
    // until then.
    while (received.size() < complete && WaitFor(fd_, POLLIN, until)) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
        const std::size_t headerEnd = received.find("\r\n\r\n");
        if (complete == std::string::npos && headerEnd != std::string::npos) {
            // Without a Content-Length before the header's end the body counts as 0. With the
            // blank line at index 100 and "Content-Length: 50", complete is 100 + 4 + 50 = 154;
            // one chunk may carry bytes past it, and they are returned too.
            const std::size_t field = received.find("Content-Length: ");
            const std::size_t body =
                field < headerEnd ? std::strtoul(received.c_str() + field + 16, nullptr, 10) : 0;
            complete = headerEnd + 4 + body;
        }
    }
    return received;
}

bool RawConnection::PeerClosed(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    do {
        // Only POLLRDHUP is asked for, so data waiting to be read does not wake poll and stays
        // unread.
        pollfd entry{fd_, POLLRDHUP, 0};
        if (::poll(&entry, 1, MillisLeft(until)) > 0 &&
            (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return true;
    } while (Clock::now() < until);
    return false;
}

std::string SendHugeRequestLine(const boost::asio::ip::tcp::endpoint& server, std::size_t bytes) {
    RawConnection connection(server);
    std::string request = "GET /metrics?";
    // "GET /metrics?" is 13 bytes and " HTTP/1.1\r\n" is 11, so for 1 << 20 bytes the padding is
    // 1048552 and the line is exactly 1048576 bytes; below 25 no padding is added.
    request.append(bytes > request.size() + 11 ? bytes - request.size() - 11 : 0, 'a');
    request += " HTTP/1.1\r\n";
    connection.Send(request + "\r\n");
    return connection.ReadUntilClosed(kPatience);
}

std::string SendGarbage(const boost::asio::ip::tcp::endpoint& server, std::size_t bytes,
                        unsigned seed) {
    std::mt19937 random(seed);
    // Bytes a parser must stop at: line ends, spaces, colons, NULs, and anything at all.
    constexpr char kSpecial[] = {'\r', '\n', ' ', ':', '\0', '\x7f', '\xff'};
    std::string garbage(bytes, '\0');
    for (char& byte : garbage) {
        const auto draw = random();
        // About one byte in four is drawn from kSpecial, chosen by bits above the lowest eight;
        // the rest take bits 8 to 15 of the same draw, so each seed always gives the same bytes.
        byte = draw % 4 == 0 ? kSpecial[(draw >> 8) % sizeof kSpecial]
                             : static_cast<char>((draw >> 8) & 0xFF);
    }
    RawConnection connection(server);
    connection.Send(garbage);
    return connection.ReadUntilClosed(kPatience);
}

std::vector<RawConnection> OpenIdleConnections(const boost::asio::ip::tcp::endpoint& server,
                                               std::size_t count) {
    std::vector<RawConnection> connections;
    connections.reserve(count);
    for (std::size_t i = 0; i < count; ++i) connections.emplace_back(server);
    return connections;
}

std::vector<RawConnection> OpenKeptAliveConnections(const boost::asio::ip::tcp::endpoint& server,
                                                    std::size_t count) {
    std::vector<RawConnection> connections = OpenIdleConnections(server, count);
    for (RawConnection& connection : connections) {
        // rfind with position 0 tests only whether the response starts with the status line.
        if (!connection.Send("GET /metrics HTTP/1.1\r\n\r\n") ||
            connection.ReadResponse(kPatience).rfind("HTTP/1.1 200 OK\r\n", 0) != 0)
            throw std::system_error(ECONNRESET, std::generic_category(), "kept-alive request");
    }
    return connections;
}

std::vector<RawConnection> OpenStalledReaders(const boost::asio::ip::tcp::endpoint& server,
                                              std::size_t count, std::size_t requests) {
    std::string asks;
    for (std::size_t i = 0; i < requests; ++i) asks += "GET /metrics HTTP/1.1\r\n\r\n";
    std::vector<RawConnection> connections;
    connections.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // All requests go out back to back in one Send, and nothing is read, so the 4096-byte
        // receive buffer fills and the server's writes stall.
        connections.emplace_back(server, 4096);
        connections.back().Send(asks);
    }
    return connections;
}

std::chrono::milliseconds SendSlowly(const boost::asio::ip::tcp::endpoint& server,
                                     std::string_view request, std::chrono::milliseconds interval) {
    RawConnection connection(server);
    const auto start = Clock::now();
    for (char byte : request) {
        // PeerClosed waits out the whole interval when the server keeps the connection open, so it
        // also paces the bytes one per interval.
        if (!connection.Send(std::string_view(&byte, 1), interval) ||
            connection.PeerClosed(interval))
            break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

HostileLoad::HostileLoad(const boost::asio::ip::tcp::endpoint& server,
                         std::chrono::milliseconds duration)
    : thread_([this, server, duration] {
          const auto end = Clock::now() + duration;
          for (unsigned round = 0; !stop_ && Clock::now() < end; ++round) {
              try {
                  SendHugeRequestLine(server, 1 << 20);
                  // The round number seeds the garbage, so each round sends different bytes, and
                  // each run sends the same ones.
                  SendGarbage(server, 64 << 10, round);
                  {
                      // The 500 connections close at the end of this block, after 200 ms.
                      const auto idle = OpenIdleConnections(server, 500);
                      std::this_thread::sleep_for(200ms);
                  }
                  // 39 bytes of a request, one every 20 ms: under a second.
                  SendSlowly(server, "GET /metrics HTTP/1.1\r\nX-Slow: 1234567", 20ms);
                  ++rounds_;
              } catch (const std::system_error&) {
                  ++failures_;  // a connect refused; the test looks at the count
              }
          }
      }) {}

HostileLoad::~HostileLoad() {
    // stop_ is checked only between rounds, so the destructor waits for the round in progress.
    stop_ = true;
    Join();
}

void HostileLoad::Join() {
    // Joining only a joinable thread lets Join be called before the destructor calls it again.
    if (thread_.joinable()) thread_.join();
}

}  // namespace quorvex::test
