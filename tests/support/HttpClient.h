// A small HTTP/1.1 client over Boost.Beast for tests: one connection, any number of requests on
// it one after the other, each step bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "probe/Asio.h"
// clang-format off
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

namespace quorvex::test {

class HttpClient {
public:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    // Larger than any exposition the tests make, and than any query answer they ask for.
    static constexpr std::uint64_t kMaxResponseBytes = 64 << 20;

    // Connects; throws boost::system::system_error when it cannot within `deadline`.
    explicit HttpClient(const boost::asio::ip::tcp::endpoint& server,
                        std::chrono::milliseconds deadline = std::chrono::seconds(5));
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request on this connection and reads its response; throws
    // boost::system::system_error when either fails or takes longer than the deadline.
    Response Request(boost::beast::http::verb method, const std::string& target,
                     const std::string& body = {});
    Response Get(const std::string& target) {
        return Request(boost::beast::http::verb::get, target);
    }

private:
    // Runs the pending operation to its end; throws what it failed with.
    void Finish(const char* what);

    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::string host_;  // the Host header
    std::chrono::milliseconds deadline_;
    boost::system::error_code outcome_;  // of the latest operation
};

}  // namespace quorvex::test
