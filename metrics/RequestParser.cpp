#include "metrics/RequestParser.h"

namespace quorvex {

namespace http = boost::beast::http;

RequestParser::RequestParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
    : maxHeaderBytes_(maxHeaderBytes) {
    // Beast's own limits: each stretch of unparsed header (the request line among them), and the
    // body as announced or as it comes in chunks.
    header_limit(static_cast<std::uint32_t>(maxHeaderBytes));
    body_limit(maxBodyBytes);
}

void RequestParser::CountHeader(std::size_t bytes, error_code& ec) {
    headerBytes_ += bytes;
    if (headerBytes_ > maxHeaderBytes_) ec = http::error::header_limit;
}

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target,
                                    int version, error_code& ec) {
    // "METHOD TARGET HTTP/1.1\r\n"
    CountHeader(methodText.size() + target.size() + 12, ec);
    method_ = method;
    target_.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(http::field field, string_view name, string_view value,
                                  error_code& ec) {
    // "Name: value\r\n"
    CountHeader(name.size() + value.size() + 4, ec);
    if (ec || field != http::field::authorization) return;
    // Two sets of credentials: which one a proxy in between checked is anyone's guess.
    if (authorizationSeen_) {
        ec = http::error::bad_field;
        return;
    }
    authorizationSeen_ = true;
    authorization_.assign(value.data(), value.size());
}

}  // namespace quorvex
