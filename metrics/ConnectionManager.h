// The open connections of one Prometheus endpoint and what their sessions share: the snapshot
// source and the limits. It knows every session so that stopping the server can close them all;
// each session still lives only as long as its pending operation, and leaves this list when it is
// destroyed. Touched only on the server's thread.
#pragma once

#include <cstddef>
#include <unordered_set>

#include "metrics/MetricsSnapshot.h"
#include "metrics/ServerLimits.h"
#include "probe/Asio.h"

namespace quorvex {

class HttpSession;

class ConnectionManager {
public:
    ConnectionManager(SnapshotSource source, ServerLimits limits);
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    const SnapshotSource& Source() const { return source_; }
    const ServerLimits& Limits() const { return limits_; }

    // Starts a session for `socket` within limits_.maxConnections; beyond it the socket closes at
    // once and the client sees the end of the connection.
    void Admit(boost::asio::ip::tcp::socket socket);
    // Closes every session; each ends as its pending operation completes, cancelled.
    void CloseAll();

    // Called by each session from its constructor and its destructor.
    void Joined(HttpSession* session);
    void Left(HttpSession* session);

private:
    SnapshotSource source_;
    ServerLimits limits_;
    std::unordered_set<HttpSession*> sessions_;  // open ones; a closed session is no longer here
};

}  // namespace quorvex
