// A small HTTP/1.1 client over Boost.Beast for tests: one connection, plain or TLS, any number of
// requests on it one after the other, each step bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "probe/Asio.h"
// clang-format off
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
// clang-format on

namespace quorvex::test {

// What a TLS client trusts and shows.
struct TlsClientSettings {
    std::filesystem::path authority;  // the server's certificate must come from it (PEM)
    std::filesystem::path cert, key;  // the client's own certificate and key, when not empty
};

class HttpClient {
public:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Larger than any exposition the tests make, and than any query answer they ask for.
    static constexpr std::uint64_t kMaxResponseBytes = 64 << 20;

    // Connects, and with `tls` makes the TLS handshake, checking the server's certificate for
    // the server's address; throws boost::system::system_error when it cannot within `deadline`.
    explicit HttpClient(const boost::asio::ip::tcp::endpoint& server,
                        std::chrono::milliseconds deadline = std::chrono::seconds(5),
                        const std::optional<TlsClientSettings>& tls = std::nullopt);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request with `fields` on this connection and reads its response; throws
    // boost::system::system_error when either fails or takes longer than the deadline.
    Response Request(boost::beast::http::verb method, const std::string& target,
                     const std::string& body = {}, const Fields& fields = {});
    Response Get(const std::string& target, const Fields& fields = {}) {
        return Request(boost::beast::http::verb::get, target, {}, fields);
    }

    // Sends `bytes` as they are (over TLS when the connection has it) and reads nothing.
    void SendRaw(const std::string& bytes);
    // True once the server has closed the connection, waiting at most `wait`; what it sent
    // before is read and dropped. When `wait` runs out, this side closes it.
    bool ServerClosed(std::chrono::milliseconds wait);

private:
    template <class Stream>
    Response Exchange(Stream& stream,
                      boost::beast::http::request<boost::beast::http::string_body>& request);
    // Runs the pending operation to its end; throws what it failed with.
    void Finish(const char* what);

    boost::asio::io_context io_;
    std::optional<boost::asio::ssl::context> context_;
    std::optional<boost::beast::tcp_stream> plain_;
    std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
    boost::beast::flat_buffer buffer_;
    std::string host_;  // the Host header
    std::chrono::milliseconds deadline_;
    boost::system::error_code outcome_;  // of the latest operation
};

// "user:password" in the form of an Authorization field's value (RFC 7617): Basic and base64.
std::string BasicCredentials(const std::string& userAndPassword);

}  // namespace quorvex::test
