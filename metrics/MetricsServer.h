// The Prometheus endpoint: serves GET /metrics over HTTP/1.1 on a thread and I/O context of its
// own.
//
//   probes (worker thread) --lock-free reads--> SnapshotSource (this server's thread, per scrape)
//     -> WriteExposition -> HttpSession -> the client
//
// Nothing a client does runs on the probes' worker thread, so a slow, idle, flooding or garbage-
// sending client can delay other scrapes at most, never a probe. ServerLimits bounds what each
// client and all of them together may take.
#pragma once

#include <thread>

#include "metrics/HttpSession.h"
#include "metrics/MetricsSnapshot.h"
#include "metrics/ServerLimits.h"
#include "probe/Asio.h"

namespace quorvex {

class MetricsServer {
public:
    // Binds and listens on `listenOn` (port 0: a free port), then serves on its own thread.
    // Throws boost::system::system_error when it cannot bind or listen.
    MetricsServer(const boost::asio::ip::tcp::endpoint& listenOn, SnapshotSource source,
                  ServerLimits limits = {});
    // Stops serving, joins the thread and closes every connection.
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Where it listens; with port 0 asked for, the port it got.
    boost::asio::ip::tcp::endpoint LocalEndpoint() const { return localEndpoint_; }

private:
    void Run();
    void WaitForConnection();
    void OnConnectionWaiting(const boost::system::error_code& error);
    // Wraps an accepted descriptor and starts its session, or closes it when the limit is full.
    void Admit(int descriptor);
    void PauseAccepting();

    // Declared before the I/O context: sessions still queued in it when it is destroyed count
    // themselves out of here.
    SessionShared shared_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptPause_;  // the wait after accept ran out of resources
    boost::asio::ip::tcp::endpoint localEndpoint_;
    std::thread thread_;  // runs io_; started last, once everything it uses exists
};

}  // namespace quorvex
