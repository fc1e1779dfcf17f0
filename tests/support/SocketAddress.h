// An IPv4 or IPv6 address and port as the socket calls take them, for tests that talk to test
// hosts through sockets of their own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace quorvex::test {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// `text` in either family, with `port`; a failure of the test when it is no address.
inline SocketAddress MakeAddress(const std::string& text, std::uint16_t port) {
    SocketAddress address;
    auto& in = reinterpret_cast<sockaddr_in&>(address.storage);
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    if (::inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        address.size = sizeof in;
    } else if (::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        address.size = sizeof in6;
    } else {
        ADD_FAILURE() << "not an address: " << text;
    }
    return address;
}

}  // namespace quorvex::test
