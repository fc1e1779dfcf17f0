#include "metrics/HttpSession.h"

#include <exception>
#include <string_view>
#include <utility>

#include "metrics/BasicAuth.h"
#include "metrics/Exposition.h"

namespace quorvex {

namespace {

namespace http = boost::beast::http;

// Enough for any request line a scraper sends; the rest of a longer request is read on.
constexpr std::size_t kFirstRead = 1024;
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Boost 1.74's Beast takes its own string_view, not the standard one.
boost::beast::string_view Beast(std::string_view text) { return {text.data(), text.size()}; }

bool IsHttpParseError(const boost::system::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_method).category();
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, ConnectionManager& manager)
    : stream_(std::move(socket), manager.Tls()),
      buffer_(manager.Limits().maxHeaderBytes + manager.Limits().maxBodyBytes + kFirstRead),
      manager_(manager) {
    manager_.Joined(this);
}

HttpSession::~HttpSession() { manager_.Left(this); }

void HttpSession::Start() {
    EnterPhase(Phase::FirstRequest);
    // The handshake and the first request's first byte share the request timeout, from the
    // connect on: a client that handshakes slowly holds its connection no longer than a silent
    // one.
    const Clock::time_point deadline = Clock::now() + manager_.Limits().requestTimeout;
    if (!stream_.IsTls()) {
        WaitForRequest(deadline);
        return;
    }
    stream_.Tcp().expires_at(deadline);
    stream_.Tls().async_handshake(
        boost::asio::ssl::stream_base::server,
        [self = shared_from_this(), deadline](const boost::system::error_code& error) {
            self->OnHandshake(error, deadline);
        });
}

void HttpSession::Close() { stream_.Tcp().close(); }

std::size_t HttpSession::HeldBytes() const {
    return phase_ == Phase::Writing ? response_.body().capacity() : 0;
}

void HttpSession::EnterPhase(Phase phase) {
    phase_ = phase;
    phaseMark_ = manager_.NextMark();
}

void HttpSession::OnHandshake(const boost::system::error_code& error, Clock::time_point deadline) {
    // Plain HTTP or anything else but TLS, a certificate refused, the deadline, the client gone:
    // the session ends and its socket closes with it.
    if (error) return;
    WaitForRequest(deadline);
}

void HttpSession::WaitForRequest(Clock::time_point deadline) {
    if (buffer_.size() > 0) {
        // The client sent its next request before the previous answer went out.
        ReadRequest();
        return;
    }
    stream_.Tcp().expires_at(deadline);
    stream_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
            self->OnFirstBytes(error, bytes);
        });
}

void HttpSession::OnFirstBytes(const boost::system::error_code& error, std::size_t bytes) {
    // A timeout, the client's close or a reset: the session ends and its socket closes with it.
    if (error) return;
    buffer_.commit(bytes);
    ReadRequest();
}

void HttpSession::ReadRequest() {
    EnterPhase(Phase::Reading);
    parser_.emplace(manager_.Limits().maxHeaderBytes, manager_.Limits().maxBodyBytes);
    stream_.Tcp().expires_after(manager_.Limits().requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const boost::system::error_code& error,
                                                 std::size_t) { self->OnRequest(error); });
}

void HttpSession::OnRequest(const boost::system::error_code& error) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        Refuse(http::status::request_header_fields_too_large);
    } else if (error == http::error::body_limit) {
        Refuse(http::status::payload_too_large);
    } else if (error == http::error::partial_message || error == http::error::end_of_stream) {
        // The client closed in the middle of its request: nobody is left to answer.
    } else if (IsHttpParseError(error)) {
        Refuse(http::status::bad_request);
    } else if (!error) {
        Authorize();
    }
    // Any other error (the request timeout, a reset) ends the session.
}

void HttpSession::Authorize() {
    BasicAuth* const auth = manager_.Auth();
    if (auth == nullptr) {
        Send(Answer());
        return;
    }
    EnterPhase(Phase::Authorizing);
    auth->Check(parser_->Authorization(), [self = shared_from_this()](bool granted) {
        self->Send(granted ? self->Answer() : self->Unauthorized());
    });
}

HttpSession::Response HttpSession::Answer() const {
    Response response;
    const RequestParser& request = *parser_;
    response.version(request.Version());
    response.keep_alive(request.keep_alive());
    const std::string_view target = request.Target();
    if (target.substr(0, target.find('?')) != "/metrics") {
        response.result(http::status::not_found);
        response.set(http::field::content_type, kPlainText);
        response.body() = "Only /metrics is served here.\n";
    } else if (request.Method() != http::verb::get) {
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET");
        response.set(http::field::content_type, kPlainText);
        response.body() = "Only GET is allowed.\n";
    } else {
        try {
            response.body() = WriteExposition(manager_.Source()());
            response.result(http::status::ok);
            response.set(http::field::content_type, Beast(kExpositionContentType));
        } catch (const std::exception&) {
            response.result(http::status::internal_server_error);
            response.set(http::field::content_type, kPlainText);
            response.body() = "The figures could not be read.\n";
        }
    }
    response.prepare_payload();
    // A response to HEAD carries the Content-Length of its body but not the body (RFC 9110 9.3.2).
    if (request.Method() == http::verb::head) response.body().clear();
    return response;
}

HttpSession::Response HttpSession::Unauthorized() const {
    Response response(http::status::unauthorized, parser_->Version());
    response.keep_alive(parser_->keep_alive());
    // RFC 7617 2 and 2.1: the realm, and the encoding credentials are taken in.
    response.set(http::field::www_authenticate, "Basic realm=\"Quorvex\", charset=\"UTF-8\"");
    response.set(http::field::content_type, kPlainText);
    response.body() = "Unauthorized.\n";
    response.prepare_payload();
    if (parser_->Method() == http::verb::head) response.body().clear();
    return response;
}

void HttpSession::Refuse(http::status status) {
    Response response(status, 11);
    response.set(http::field::content_type, kPlainText);
    const boost::beast::string_view reason = http::obsolete_reason(status);
    response.body() = std::string(reason.data(), reason.size()) + "\n";
    response.keep_alive(false);
    response.prepare_payload();
    Send(std::move(response));
}

void HttpSession::Send(Response response) {
    // Closed by the connection manager after the request came in: nobody to write to, and no
    // room to make.
    if (!stream_.Tcp().socket().is_open()) return;
    // The exposition is written into room for its longest possible text; while it waits to be
    // written it holds its own size, which is what the limit counts.
    response.body().shrink_to_fit();
    manager_.MakeRoomForResponse(*this, response.body().capacity());
    response_ = std::move(response);
    EnterPhase(Phase::Writing);
    stream_.Tcp().expires_after(manager_.Limits().writeTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](const boost::system::error_code& error,
                                                  std::size_t) { self->OnSent(error); });
}

void HttpSession::OnSent(const boost::system::error_code& error) {
    // The write timeout, a client that went away, or closed to make room: nothing more to say.
    if (error) return;
    // A connection kept alive holds no response between requests. Taken out rather than assigned
    // over: assigning an empty response keeps the body's allocation.
    const bool keepAlive = std::exchange(response_, {}).keep_alive();
    if (!keepAlive) {
        // The response is out; the client sees the end of it, and the socket closes with the
        // session. TLS says so with its close_notify first.
        if (stream_.IsTls()) {
            stream_.Tcp().expires_after(manager_.Limits().writeTimeout);
            stream_.Tls().async_shutdown(
                [self = shared_from_this()](const boost::system::error_code&) {});
            return;
        }
        boost::system::error_code ignored;
        stream_.Tcp().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    EnterPhase(Phase::KeptAlive);
    WaitForRequest(Clock::now() + manager_.Limits().idleTimeout);
}

}  // namespace quorvex
