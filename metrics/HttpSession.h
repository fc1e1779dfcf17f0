// One client connection of the Prometheus endpoint: reads requests one after the other, answers
// each, and closes the connection when a limit of ServerLimits runs out or the client goes.
//
//   TLS handshake, when the endpoint has TLS (within the request timeout from the connect)
//     -> wait for the first byte (new connection: the rest of that timeout; kept alive: the idle
//        timeout)
//     -> read the rest of the request (request timeout, header and body limits)
//     -> check its credentials, when the endpoint asks for them (BasicAuth)
//     -> write the response (write timeout) -> keep-alive: wait again; else close (with TLS's
//        close_notify, within the write timeout)
//
// Its phase tells the connection manager whom it may close to make room: a connection kept alive
// between requests for a new connection, one writing a response for a new response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "probe/Asio.h"
// clang-format off
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "metrics/ConnectionManager.h"
#include "metrics/RequestParser.h"
#include "metrics/SessionStream.h"

namespace quorvex {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    // Is in `manager`'s list until destroyed; `manager` must outlive it.
    HttpSession(boost::asio::ip::tcp::socket socket, ConnectionManager& manager);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Starts the TLS handshake or the wait for the first request; the session lives as long as
    // its pending operation.
    void Start();
    // Closes the connection: the pending operation completes, cancelled, and the session ends.
    void Close();

    enum class Phase {
        FirstRequest,  // the TLS handshake, or waiting for the first request of the connection
        Reading,       // a request is coming in
        Authorizing,   // its credentials are being checked
        Writing,       // a response is going out
        KeptAlive,     // waiting for the next request after a response
    };
    Phase CurrentPhase() const { return phase_; }
    // When the phase began, as a ConnectionManager mark.
    std::uint64_t PhaseMark() const { return phaseMark_; }
    // The bytes of the response it holds while writing it; 0 in the other phases.
    std::size_t HeldBytes() const;

private:
    using Clock = std::chrono::steady_clock;

    void EnterPhase(Phase phase);
    void OnHandshake(const boost::system::error_code& error, Clock::time_point deadline);
    // Waits for the first byte of the next request until `deadline`.
    void WaitForRequest(Clock::time_point deadline);
    void OnFirstBytes(const boost::system::error_code& error, std::size_t bytes);
    void ReadRequest();
    void OnRequest(const boost::system::error_code& error);
    // Answers the request just read, once its credentials are granted where they are asked for.
    void Authorize();
    // The answer to the request just read: 200 with the exposition for GET /metrics (a query
    // string ignored), 404 for every other path, 405 with Allow: GET for other methods.
    Response Answer() const;
    // 401 with a WWW-Authenticate challenge: no credentials, or not the right ones.
    Response Unauthorized() const;
    // Answers a request that could not be read, then closes the connection.
    void Refuse(boost::beast::http::status status);
    void Send(Response response);
    void OnSent(const boost::system::error_code& error);

    SessionStream stream_;
    boost::beast::flat_buffer buffer_;     // bytes read and not yet parsed (a pipelined request)
    std::optional<RequestParser> parser_;  // of the request being read
    Response response_;  // the response being written; released once the write completes
    ConnectionManager& manager_;
    Phase phase_ = Phase::FirstRequest;
    std::uint64_t phaseMark_ = 0;
};

}  // namespace quorvex
