#include "metrics/MetricsServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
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
    acceptor.bind(listenOn);
    acceptor.listen();
    return acceptor;
}

}  // namespace

MetricsServer::MetricsServer(const tcp::endpoint& listenOn, SnapshotSource source,
                             ServerLimits limits)
    : shared_{std::move(source), limits},
      acceptor_(OpenAcceptor(io_, listenOn)),
      acceptPause_(io_),
      localEndpoint_(acceptor_.local_endpoint()) {
    WaitForConnection();
    thread_ = std::thread([this] { Run(); });
}

MetricsServer::~MetricsServer() {
    io_.stop();
    thread_.join();
}

void MetricsServer::Run() {
    for (;;) {
        try {
            io_.run();
            return;  // stopped by the destructor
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
    if (error) {
        // Only the destructor's stop cancels the wait, and then this handler is dropped, not
        // run; any other failure gets the pause, not a spin.
        PauseAccepting();
        return;
    }
    for (int i = 0; i < kAcceptBurst; ++i) {
        // accept4 makes the new socket close-on-exec from the start; Asio's accept would leave a
        // moment in which another thread's fork and exec could take it along.
        const int descriptor =
            ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            Admit(descriptor);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (OnlyThatConnectionFailed(errno)) continue;
        // EMFILE, ENFILE, ENOBUFS, ENOMEM: the connection stays queued until something is freed.
        PauseAccepting();
        return;
    }
    WaitForConnection();
}

void MetricsServer::Admit(int descriptor) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    socket.assign(localEndpoint_.protocol(), descriptor, error);
    if (error) {
        ::close(descriptor);
        return;
    }
    // Beyond the limit the socket closes as it goes out of scope: the client sees the end at once.
    if (shared_.openSessions >= shared_.limits.maxConnections) return;
    try {
        std::make_shared<HttpSession>(std::move(socket), shared_)->Start();
    } catch (const std::exception&) {
        // No memory for one more session: that connection closes, and accepting goes on.
    }
}

void MetricsServer::PauseAccepting() {
    acceptPause_.expires_after(shared_.limits.acceptPause);
    acceptPause_.async_wait([this](const boost::system::error_code&) {
        // Whatever the timer's outcome, accepting goes on; only the destructor ends it.
        WaitForConnection();
    });
}

}  // namespace quorvex
