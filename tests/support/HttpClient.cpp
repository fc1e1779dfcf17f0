#include "tests/support/HttpClient.h"

namespace quorvex::test {

namespace http = boost::beast::http;

HttpClient::HttpClient(const boost::asio::ip::tcp::endpoint& server,
                       std::chrono::milliseconds deadline)
    : stream_(io_),
      host_((server.address().is_v6() ? "[" + server.address().to_string() + "]"
                                      : server.address().to_string()) +
            ":" + std::to_string(server.port())),
      deadline_(deadline) {
    stream_.expires_after(deadline_);
    stream_.async_connect(server,
                          [this](const boost::system::error_code& error) { outcome_ = error; });
    Finish("connect");
}

HttpClient::Response HttpClient::Request(http::verb method, const std::string& target,
                                         const std::string& body) {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, host_);
    request.body() = body;
    request.prepare_payload();
    stream_.expires_after(deadline_);
    http::async_write(
        stream_, request,
        [this](const boost::system::error_code& error, std::size_t) { outcome_ = error; });
    Finish("write");

    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxResponseBytes);
    // A response to HEAD announces a body it does not carry.
    parser.skip(method == http::verb::head);
    stream_.expires_after(deadline_);
    http::async_read(
        stream_, buffer_, parser,
        [this](const boost::system::error_code& error, std::size_t) { outcome_ = error; });
    Finish("read");
    return parser.release();
}

void HttpClient::Finish(const char* what) {
    io_.restart();
    io_.run();
    if (outcome_) throw boost::system::system_error(outcome_, what);
}

}  // namespace quorvex::test
