/*
 * Runs each Beast asynchronous operation to its end in turn on a private io_context: every step
 * starts one operation whose handler stores its error in outcome_, and Finish runs the context
 * until it has nothing left and throws that error. The connection, plain or TLS, is chosen once in
 * the constructor; Request, SendRaw and ServerClosed pick the stream that was made, and each step
 * sets a fresh deadline on the underlying TCP stream.
 */
#include "tests/support/HttpClient.h"

#include <openssl/evp.h>

namespace quorvex::test {

namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;

HttpClient::HttpClient(const boost::asio::ip::tcp::endpoint& server,
                       std::chrono::milliseconds deadline,
                       const std::optional<TlsClientSettings>& tls)
    : host_((server.address().is_v6() ? "[" + server.address().to_string() + "]"
                                      : server.address().to_string()) +
            ":" + std::to_string(server.port())),
      deadline_(deadline) {
    boost::beast::tcp_stream* tcp = nullptr;
    if (tls) {
        context_.emplace(ssl::context::tls_client);
        context_->load_verify_file(tls->authority.string());
        if (!tls->cert.empty()) {
            context_->use_certificate_chain_file(tls->cert.string());
            context_->use_private_key_file(tls->key.string(), ssl::context::pem);
        }
        tls_.emplace(io_, *context_);
        tls_->set_verify_mode(ssl::verify_peer);
        // The certificate is checked against the server's IP address as text, since the client
        // connects by address.
        tls_->set_verify_callback(ssl::host_name_verification(server.address().to_string()));
        tcp = &tls_->next_layer();
    } else {
        tcp = &plain_.emplace(io_);
    }
    // A deadline that passes cancels the operation, which then ends with a timeout error that
    // Finish throws.
    tcp->expires_after(deadline_);
    tcp->async_connect(server,
                       [this](const boost::system::error_code& error) { outcome_ = error; });
    Finish("connect");
    if (tls_) {
        tcp->expires_after(deadline_);
        tls_->async_handshake(ssl::stream_base::client,
                              [this](const boost::system::error_code& error) { outcome_ = error; });
        Finish("handshake");
    }
}

HttpClient::Response HttpClient::Request(http::verb method, const std::string& target,
                                         const std::string& body, const Fields& fields) {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, host_);
    // insert adds a field even when one of that name is already there, so a test can send
    // duplicate fields.
    for (const auto& [name, value] : fields) request.insert(name, value);
    request.body() = body;
    request.prepare_payload();
    return tls_ ? Exchange(*tls_, request) : Exchange(*plain_, request);
}

template <class Stream>
HttpClient::Response HttpClient::Exchange(Stream& stream,
                                          http::request<http::string_body>& request) {
    boost::beast::get_lowest_layer(stream).expires_after(deadline_);
    http::async_write(stream, request, [this](const boost::system::error_code& error, std::size_t) {
        outcome_ = error;
    });
    Finish("write");

    // buffer_ is a member, so bytes read past one response stay for the next Request on this
    // connection.
    http::response_parser<http::string_body> parser;
    // A larger body makes the read fail, and Finish throws.
    parser.body_limit(kMaxResponseBytes);
    // A response to HEAD announces a body it does not carry.
    parser.skip(request.method() == http::verb::head);
    boost::beast::get_lowest_layer(stream).expires_after(deadline_);
    http::async_read(
        stream, buffer_, parser,
        [this](const boost::system::error_code& error, std::size_t) { outcome_ = error; });
    Finish("read");
    return parser.release();
}

void HttpClient::SendRaw(const std::string& bytes) {
    const auto write = [&](auto& stream) {
        boost::beast::get_lowest_layer(stream).expires_after(deadline_);
        boost::asio::async_write(
            stream, boost::asio::buffer(bytes),
            [this](const boost::system::error_code& error, std::size_t) { outcome_ = error; });
    };
    if (tls_)
        write(*tls_);
    else
        write(*plain_);
    Finish("write");
}

bool HttpClient::ServerClosed(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char chunk[4096];
    for (;;) {
        const auto read = [&](auto& stream) {
            // The deadline is absolute and set anew on each read, so all the reads together share
            // the one wait.
            boost::beast::get_lowest_layer(stream).expires_at(until);
            stream.async_read_some(
                boost::asio::buffer(chunk),
                [this](const boost::system::error_code& error, std::size_t) { outcome_ = error; });
        };
        if (tls_)
            read(*tls_);
        else
            read(*plain_);
        // run returned once the previous operation was done; restart is needed before it runs
        // again.
        io_.restart();
        io_.run();
        if (!outcome_) continue;  // data: read on
        // Any error other than a timeout, such as end of stream or a reset, means the server
        // closed.
        return outcome_ != boost::beast::error::timeout;
    }
}

void HttpClient::Finish(const char* what) {
    io_.restart();
    io_.run();
    if (outcome_) throw boost::system::system_error(outcome_, what);
}

std::string BasicCredentials(const std::string& userAndPassword) {
    // Room for 4 output bytes per 3 input bytes rounded up, plus the NUL that EVP_EncodeBlock
    // writes: "user:pw" (7 bytes) gives 13, the encoding is 12, and the resize drops the NUL.
    std::string encoded(4 * ((userAndPassword.size() + 2) / 3) + 1, '\0');
    const int length =
        ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(userAndPassword.data()),
                          static_cast<int>(userAndPassword.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

}  // namespace quorvex::test
