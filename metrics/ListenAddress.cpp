/*
 * Turns a listen-address argument into a TCP endpoint, or into nullopt plus an error sentence. The
 * bracketed IPv6 form is tried first, then HOST:PORT with exactly one colon, and otherwise the
 * whole text is taken as the port on the default loopback host. Every form ends in the same port
 * check.
 */
#include "metrics/ListenAddress.h"

#include <algorithm>

namespace quorvex {

namespace {

using boost::asio::ip::tcp;

constexpr std::string_view kForms = "expected PORT, HOST:PORT or [IPv6]:PORT";

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    // At most five characters, all digits, so the stoul below can neither throw nor overflow; "0"
    // and "65536" pass here but fail the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long value = std::stoul(std::string(text));
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<tcp::endpoint> ParseListenAddress(std::string_view text, std::string* error) {
    const auto fail = [&](const std::string& why) -> std::optional<tcp::endpoint> {
        // Each message starts with the quoted input, e.g. "\"x:80\": ...".
        if (error != nullptr) *error = "\"" + std::string(text) + "\": " + why;
        return std::nullopt;
    };
    if (text.empty()) return fail(std::string("empty; ").append(kForms));

    boost::asio::ip::address host = kDefaultListenHost;
    // With no '[' and no ':', the whole text is the port, e.g. "9100" binds loopback:9100.
    std::string_view port = text;
    boost::system::error_code bad;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return fail("'[' without its ']'");
        // For "[::1]:9100", close is 4, inside is "::1" and rest is ":9100".
        const std::string inside(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty() || rest.front() != ':') return fail("expected :PORT after ']'");
        port = rest.substr(1);
        host = boost::asio::ip::make_address_v6(inside, bad);
        if (bad) return fail("\"" + inside + "\" is not an IPv6 address");
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // Two or more colons without brackets means a bare IPv6 address, which is refused.
        if (text.find(':') != colon)
            return fail("an IPv6 address goes in brackets: [ADDRESS]:PORT");
        const std::string name(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (name.empty()) return fail("no host before ':'; " + std::string(kForms));
        // "localhost" keeps the loopback default and is not looked up.
        if (name != "localhost") {
            host = boost::asio::ip::make_address_v4(name, bad);
            if (bad)
                return fail("\"" + name +
                            "\" is not an IPv4 address (host names other than localhost are not "
                            "looked up)");
        }
    }
    const std::optional<std::uint16_t> number = ParsePort(port);
    if (!number) return fail("the port must be a number from 1 to 65535");
    return tcp::endpoint(host, *number);
}

}  // namespace quorvex
