// The open connections of one Prometheus endpoint and what their sessions share: the snapshot
// source, the limits, and who may scrape (the TLS context, the credential check). It knows every
// session, so it can make room for a new connection or a new response by closing others
// (ServerLimits says which), and close them all when the server stops. Each session still lives
// only as long as its pending operation, and leaves this list when it is closed or destroyed.
// Touched only on the server's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "metrics/MetricsSnapshot.h"
#include "metrics/ServerLimits.h"
#include "probe/Asio.h"
// clang-format off
#include <boost/asio/ssl/context.hpp>
// clang-format on

namespace quorvex {

class BasicAuth;
class HttpSession;

class ConnectionManager {
public:
    // `tls`: the context of every connection's TLS; none: plain HTTP.
    ConnectionManager(SnapshotSource source, ServerLimits limits,
                      std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    const SnapshotSource& Source() const { return source_; }
    const ServerLimits& Limits() const { return limits_; }
    boost::asio::ssl::context* Tls() const { return tls_.get(); }
    // The check every request's credentials pass; none: no credentials asked for.
    BasicAuth* Auth() const { return auth_; }
    // Set by the server before it accepts the first connection; `auth` outlives every session.
    void RequireCredentials(BasicAuth* auth) { auth_ = auth; }

    // Starts a session for `socket` within limits_.maxConnections, closing the session kept alive
    // longest between requests when all are taken; when none is, the socket closes at once.
    void Admit(boost::asio::ip::tcp::socket socket);
    // Before `writer` writes a response of `bytes`: closes the other sessions whose responses
    // have waited longest, until the responses held fit limits_.maxHeldResponseBytes.
    void MakeRoomForResponse(const HttpSession& writer, std::size_t bytes);
    // Closes every session; each ends as its pending operation completes, cancelled.
    void CloseAll();

    // Orders the sessions' phases: a larger mark began later.
    std::uint64_t NextMark() { return ++marks_; }

    // Called by each session from its constructor and its destructor.
    void Joined(HttpSession* session);
    void Left(HttpSession* session);

private:
    // Takes `session` off the list and closes it.
    void Close(HttpSession* session);

    SnapshotSource source_;
    ServerLimits limits_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    BasicAuth* auth_ = nullptr;
    std::unordered_set<HttpSession*> sessions_;  // open ones; a closed session is no longer here
    std::uint64_t marks_ = 0;                    // the latest mark handed out
};

}  // namespace quorvex
