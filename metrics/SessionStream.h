// The byte stream of one client connection: plain TCP, or TLS over it when the endpoint has a TLS
// context. Both sit on a Beast tcp_stream, whose timer bounds every read and write, the TLS
// handshake's included. It is an asynchronous read and write stream as Beast's HTTP functions
// take it, so the session reads and writes HTTP the same way over either.
#pragma once

#include <optional>
#include <utility>

#include "probe/Asio.h"
// clang-format off
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
// clang-format on

namespace quorvex {

class SessionStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    // TLS over `socket` when `tls` is given (the context must outlive the stream).
    SessionStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls) {
        if (tls != nullptr)
            tls_.emplace(boost::beast::tcp_stream(std::move(socket)), *tls);
        else
            plain_.emplace(std::move(socket));
    }

    bool IsTls() const { return tls_.has_value(); }
    // The TCP layer: its socket and its timer.
    boost::beast::tcp_stream& Tcp() { return tls_ ? tls_->next_layer() : *plain_; }
    boost::beast::ssl_stream<boost::beast::tcp_stream>& Tls() { return *tls_; }

    executor_type get_executor() { return Tcp().get_executor(); }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        if (tls_)
            tls_->async_read_some(buffers, std::forward<Handler>(handler));
        else
            plain_->async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        if (tls_)
            tls_->async_write_some(buffers, std::forward<Handler>(handler));
        else
            plain_->async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    std::optional<boost::beast::tcp_stream> plain_;
    std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
};

}  // namespace quorvex
