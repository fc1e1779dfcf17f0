#include "metrics/ConnectionManager.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "metrics/HttpSession.h"

namespace quorvex {

ConnectionManager::ConnectionManager(SnapshotSource source, ServerLimits limits)
    : source_(std::move(source)), limits_(limits) {}

void ConnectionManager::Admit(boost::asio::ip::tcp::socket socket) {
    // Beyond the limit the socket closes as it goes out of scope.
    if (sessions_.size() >= limits_.maxConnections) return;
    try {
        std::make_shared<HttpSession>(std::move(socket), *this)->Start();
    } catch (const std::exception&) {
        // No memory for one more session: that connection closes, and accepting goes on.
    }
}

void ConnectionManager::CloseAll() {
    const std::vector<HttpSession*> open(sessions_.begin(), sessions_.end());
    sessions_.clear();
    for (HttpSession* session : open) session->Close();
}

void ConnectionManager::Joined(HttpSession* session) { sessions_.insert(session); }

void ConnectionManager::Left(HttpSession* session) { sessions_.erase(session); }

}  // namespace quorvex
