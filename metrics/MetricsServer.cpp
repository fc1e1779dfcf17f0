#include "metrics/MetricsServer.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace quorvex {

namespace {

using boost::asio::ip::tcp;

// Connections taken per wake-up of the listening socket, so that a flood of connects leaves the
// sessions' handlers their turn.
constexpr int kAcceptBurst = 16;

// A failed accept(2) that concerns only the connection it tried to take (the peer gave up, or
// one of the network errors that accept(2) passes on from the new socket): take the next one.
bool OnlyThatConnectionFailed(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:  // refused by a firewall rule
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// The listening socket, opened close-on-exec: a program another thread starts (the desktop's
// viewer for the read-me, say) must not inherit it.
tcp::acceptor OpenAcceptor(boost::asio::io_context& io, const tcp::endpoint& listenOn) {
    const int descriptor = ::socket(listenOn.protocol().family(),
                                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "socket");
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    acceptor.assign(listenOn.protocol(), descriptor, error);
    if (error) {
        ::close(descriptor);
        throw boost::system::system_error(error, "assign");
    }
    // A restart binds again at once, even while the last run's connections sit in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    // [::] takes IPv4 connections too (as ::ffff:a.b.c.d), whatever the system's default
    // (net.ipv6.bindv6only) is.
    if (listenOn.protocol() == tcp::v6()) acceptor.set_option(boost::asio::ip::v6_only(false));
    acceptor.bind(listenOn);
    acceptor.listen();
    return acceptor;
}

}  // namespace

MetricsServer::MetricsServer(const tcp::endpoint& listenOn, SnapshotSource source,
                             ServerLimits limits, WebConfig access)
    : connections_(std::move(source), limits, std::move(access.tls)),
      auth_(access.basicAuthUsers.empty()
                ? nullptr
                : std::make_unique<BasicAuth>(std::move(access.basicAuthUsers), io_)),
      acceptor_(OpenAcceptor(io_, listenOn)),
      acceptPause_(io_),
      localEndpoint_(acceptor_.local_endpoint()) {
    connections_.RequireCredentials(auth_.get());
    WaitForConnection();
    thread_ = std::thread([this] { Run(); });
}

MetricsServer::~MetricsServer() {
    Stop();
    thread_.join();
}

void MetricsServer::Stop() {
    boost::asio::post(io_, [this] { Close(); });
}

void MetricsServer::Close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
    connections_.CloseAll();
}

void MetricsServer::Run() {
    // Named for top -H and /proc/PID/task/*/comm (15 characters at most).
    ::prctl(PR_SET_NAME, "quorvex-metrics");
    for (;;) {
        try {
            io_.run();
            return;  // nothing left to do: stopped
        } catch (...) {
            // A handler threw (out of memory, say): drop it and serve on; the I/O context was
            // not stopped, so the other connections carry on.
        }
    }
}

void MetricsServer::WaitForConnection() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& error) {
        OnConnectionWaiting(error);
    });
}

void MetricsServer::OnConnectionWaiting(const boost::system::error_code& error) {
    // Stopped: the listening socket is closed, and the wait cancelled with it.
    if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
        // The wait itself failed, which epoll does not do for a listening socket; a pause, not
        // a spin, should it ever happen.
        PauseAccepting();
        return;
    }
    for (int i = 0; i < kAcceptBurst; ++i) {
        // accept4 makes the new socket close-on-exec from the start; Asio's accept would leave a
        // moment in which another thread's fork and exec could take it along.
        const int descriptor =
            ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            descriptorShortageReported_ = false;
            Admit(descriptor);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (OnlyThatConnectionFailed(errno)) continue;
        // EMFILE, ENFILE, ENOBUFS, ENOMEM: the connection stays queued until something is freed.
        if (errno == EMFILE || errno == ENFILE) ReportDescriptorShortage(errno);
        PauseAccepting();
        return;
    }
    WaitForConnection();
}

void MetricsServer::ReportDescriptorShortage(int error) {
    // Each retry fails alike until a descriptor is freed: a line for each would flood the log.
    if (descriptorShortageReported_) return;
    descriptorShortageReported_ = true;
    const std::string where =
        (localEndpoint_.address().is_v6() ? "[" + localEndpoint_.address().to_string() + "]"
                                          : localEndpoint_.address().to_string()) +
        ":" + std::to_string(localEndpoint_.port());
    std::fprintf(stderr,
                 "quorvex: the metrics endpoint at %s cannot accept connections: %s; it tries "
                 "again until descriptors are freed\n",
                 where.c_str(), std::generic_category().message(error).c_str());
}

void MetricsServer::Admit(int descriptor) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    socket.assign(localEndpoint_.protocol(), descriptor, error);
    if (error) {
        ::close(descriptor);
        return;
    }
    connections_.Admit(std::move(socket));
}

void MetricsServer::PauseAccepting() {
    acceptPause_.expires_after(connections_.Limits().acceptPause);
    acceptPause_.async_wait([this](const boost::system::error_code& error) { OnPauseOver(error); });
}

void MetricsServer::OnPauseOver(const boost::system::error_code& error) {
    // Cancelled by Stop, or expired just before it closed the listening socket.
    if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    WaitForConnection();
}

}  // namespace quorvex
