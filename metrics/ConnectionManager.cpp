#include "metrics/ConnectionManager.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "metrics/HttpSession.h"

namespace quorvex {

ConnectionManager::ConnectionManager(SnapshotSource source, ServerLimits limits,
                                     std::shared_ptr<boost::asio::ssl::context> tls)
    : source_(std::move(source)), limits_(limits), tls_(std::move(tls)) {}

void ConnectionManager::Admit(boost::asio::ip::tcp::socket socket) {
    if (sessions_.size() >= limits_.maxConnections) {
        // Never one that is reading a request or writing a response: its client is being served.
        HttpSession* idlest = nullptr;
        for (HttpSession* session : sessions_) {
            if (session->CurrentPhase() == HttpSession::Phase::KeptAlive &&
                (idlest == nullptr || session->PhaseMark() < idlest->PhaseMark()))
                idlest = session;
        }
        // No room: the socket closes as it goes out of scope.
        if (idlest == nullptr) return;
        Close(idlest);
    }
    try {
        std::make_shared<HttpSession>(std::move(socket), *this)->Start();
    } catch (const std::exception&) {
        // No memory for one more session: that connection closes, and accepting goes on.
    }
}

void ConnectionManager::MakeRoomForResponse(const HttpSession& writer, std::size_t bytes) {
    std::size_t held = bytes;
    for (const HttpSession* session : sessions_) held += session->HeldBytes();
    while (held > limits_.maxHeldResponseBytes) {
        // The one written longest is the one whose reader is slowest, or has stopped.
        HttpSession* oldest = nullptr;
        for (HttpSession* session : sessions_) {
            if (session != &writer && session->HeldBytes() > 0 &&
                (oldest == nullptr || session->PhaseMark() < oldest->PhaseMark()))
                oldest = session;
        }
        if (oldest == nullptr) return;  // the writer's response alone is beyond the limit
        held -= oldest->HeldBytes();
        Close(oldest);
    }
}

void ConnectionManager::CloseAll() {
    const std::vector<HttpSession*> open(sessions_.begin(), sessions_.end());
    sessions_.clear();
    for (HttpSession* session : open) session->Close();
}

void ConnectionManager::Close(HttpSession* session) {
    sessions_.erase(session);
    session->Close();
}

void ConnectionManager::Joined(HttpSession* session) { sessions_.insert(session); }

void ConnectionManager::Left(HttpSession* session) { sessions_.erase(session); }

}  // namespace quorvex
