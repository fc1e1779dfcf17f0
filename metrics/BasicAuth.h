// HTTP basic authentication (RFC 7617) of the Prometheus endpoint against bcrypt hashes.
//
//   Authorization header -> user and password -> granted before? (the server's thread, at once)
//     -> else bcrypt (libcrypt's crypt_r) on a checking thread of its own, one check at a time
//     -> the outcome posted back to the server's thread, where a grant is remembered
//
// A check takes 2^cost rounds of bcrypt (about 0.1 s at cost 10), so it never runs on the
// server's thread: a client that sends wrong passwords delays other first checks at most, never a
// scraper whose credentials were granted before, nor anything else the server does. A grant is
// remembered per user as a keyed digest (HMAC-SHA-256 under a key made at start), not as the
// password. A user not listed gets a check as long as a listed one's, so the time a refusal takes
// does not tell which users exist.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "probe/Asio.h"
// clang-format off
#include <boost/asio/thread_pool.hpp>
// clang-format on

struct crypt_data;

namespace quorvex {

class BasicAuth {
public:
    using Done = std::function<void(bool granted)>;

    // `users`: user names and their bcrypt hashes, at least one. Outcomes are handed over on
    // `server`, which must outlive this object.
    BasicAuth(std::map<std::string, std::string> users, boost::asio::io_context& server);
    // Waits for a check under way; the checks still queued are dropped, unanswered.
    ~BasicAuth();
    BasicAuth(const BasicAuth&) = delete;
    BasicAuth& operator=(const BasicAuth&) = delete;

    // On the server's thread: whether the value of a request's Authorization header (empty when
    // it has none) grants access. Calls `done` at once when it does not name a user and password,
    // or names ones granted before; else later, through `server`.
    void Check(std::string_view authorization, Done done);

    // The user and password of an Authorization header's value, "Basic" and base64 of
    // "user:password" (RFC 7617 2); false when it holds none. The password may hold colons; it
    // may not hold NUL, which crypt(3) would take as its end.
    static bool CredentialsIn(std::string_view authorization, std::string* user,
                              std::string* password);

    using Digest = std::array<unsigned char, 32>;

private:
    Digest DigestOf(const std::string& user, const std::string& password) const;

    const std::map<std::string, std::string> users_;
    boost::asio::io_context& server_;
    Digest key_{};                           // of the digests; random, made at start
    std::map<std::string, Digest> granted_;  // the latest grant per user; the server's thread only
    std::unique_ptr<crypt_data> work_;       // crypt_r's workspace; the checking thread only
    // Declared last: destroyed first, it waits for its thread before the rest goes.
    boost::asio::thread_pool checker_{1};
};

}  // namespace quorvex
