// The Prometheus endpoint: serves GET /metrics over HTTP/1.1 on a thread and I/O context of its
// own.
//
//   accept -> ConnectionManager (the connection limit) -> HttpSession, one per connection
//     (TLS and credentials as the WebConfig asks: SessionStream, BasicAuth)
//   probes (worker thread) --lock-free reads--> SnapshotSource (this server's thread, per scrape)
//     -> WriteExposition -> HttpSession -> the client
//
// Nothing a client does runs on the probes' worker thread, so a slow, idle, flooding or garbage-
// sending client can delay other scrapes at most, never a probe. ServerLimits bounds what each
// client and all of them together may take. Stopping closes the listening socket and every
// connection; every handler then sees its operation cancelled and ends, and the thread with them.
#pragma once

#include <memory>
#include <thread>

#include "metrics/BasicAuth.h"
#include "metrics/ConnectionManager.h"
#include "metrics/MetricsSnapshot.h"
#include "metrics/ServerLimits.h"
#include "metrics/WebConfig.h"
#include "probe/Asio.h"

namespace quorvex {

class MetricsServer {
public:
    // Binds and listens on `listenOn` (port 0: a free port; the IPv6 address :: takes IPv4
    // connections too), then serves on its own thread, over TLS and to the users `access` names
    // when it names any (by default: plain HTTP to anyone who connects).
    // Throws boost::system::system_error when it cannot bind or listen.
    MetricsServer(const boost::asio::ip::tcp::endpoint& listenOn, SnapshotSource source,
                  ServerLimits limits = {}, WebConfig access = {});
    // Stops serving and waits until the server's thread has ended.
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Where it listens; with port 0 asked for, the port it got.
    boost::asio::ip::tcp::endpoint LocalEndpoint() const { return localEndpoint_; }

    // Stops serving: closes the listening socket and every connection. Returns at once; the
    // server's thread ends by itself once their cancelled operations have completed.
    void Stop();

private:
    void Run();
    void WaitForConnection();
    void OnConnectionWaiting(const boost::system::error_code& error);
    // Wraps an accepted descriptor and hands it to the connection manager.
    void Admit(int descriptor);
    void PauseAccepting();
    void OnPauseOver(const boost::system::error_code& error);
    // One line on stderr when accept(2) fails for want of descriptors (`error`: EMFILE or
    // ENFILE), the first time after the last successful accept.
    void ReportDescriptorShortage(int error);
    // On the server's thread: Stop's work.
    void Close();

    // Declared before the I/O context: sessions still queued in it when it is destroyed leave
    // the manager's list.
    ConnectionManager connections_;
    boost::asio::io_context io_;
    // Declared after the I/O context, into which its checks complete: it goes first, waiting for
    // a check under way.
    std::unique_ptr<BasicAuth> auth_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptPause_;  // the wait after accept ran out of resources
    boost::asio::ip::tcp::endpoint localEndpoint_;
    bool descriptorShortageReported_ = false;  // since the last successful accept
    std::thread thread_;  // runs io_; started last, once everything it uses exists
};

}  // namespace quorvex
