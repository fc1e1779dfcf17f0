// Where the Prometheus endpoint listens, as given on the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "probe/Asio.h"

namespace quorvex {

// The address the endpoint binds when only a port is given: loopback, so nothing beyond this
// machine can scrape it unless the user says so.
inline const boost::asio::ip::address_v4 kDefaultListenHost =
    boost::asio::ip::address_v4::loopback();

// "PORT", "HOST:PORT" (HOST an IPv4 address or "localhost") or "[IPv6]:PORT", PORT from 1 to
// 65535. Host names other than localhost are refused rather than looked up. On failure returns
// nullopt and, when `error` is given, a sentence that names the fault.
std::optional<boost::asio::ip::tcp::endpoint> ParseListenAddress(std::string_view text,
                                                                 std::string* error);

}  // namespace quorvex
