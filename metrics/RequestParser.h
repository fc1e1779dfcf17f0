// Parses one HTTP request and keeps only what the endpoint answers by: the method, the target,
// the version, the Authorization field and whether the client wants the connection kept. Other
// header fields and the body are read and dropped, so a request costs no memory beyond its
// request line and credentials.
//
// It also bounds the request line and the fields together: Beast 1.74 measures its own header
// limit from wherever parsing stopped last, so whatever the first read parsed came on top.
#pragma once

#include <cstddef>
#include <string>

#include "probe/Asio.h"
// clang-format off
#include <boost/beast/http.hpp>
// clang-format on

namespace quorvex {

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    // More than `maxHeaderBytes` of request line and fields together is http::error::header_limit;
    // more than `maxBodyBytes` of body is http::error::body_limit.
    RequestParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes);

    boost::beast::http::verb Method() const { return method_; }
    const std::string& Target() const { return target_; }
    unsigned Version() const { return version_; }
    // The Authorization field's value; empty without one. A second one is http::error::bad_field.
    const std::string& Authorization() const { return authorization_; }

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::system::error_code;

    // Adds `bytes` to the header's size; sets header_limit when it grows beyond the maximum.
    void CountHeader(std::size_t bytes, error_code& ec);

    void on_request_impl(boost::beast::http::verb method, string_view methodText,
                         string_view target, int version, error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    const std::size_t maxHeaderBytes_;
    std::size_t headerBytes_ = 0;  // request line and fields so far, with their line ends
    boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
    std::string target_;
    unsigned version_ = 11;
    std::string authorization_;
    bool authorizationSeen_ = false;
};

}  // namespace quorvex
