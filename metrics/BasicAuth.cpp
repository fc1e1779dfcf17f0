/*
 * Checks HTTP basic credentials for the metrics endpoint. Check parses the header with
 * CredentialsIn and answers at once when the user's HMAC digest matches a grant in granted_.
 * Otherwise it posts a bcrypt comparison to the single checker_ thread, whose outcome is posted
 * back onto server_, where a grant is recorded and done runs. So granted_ is touched only on the
 * server's thread and work_ only on the checking thread. Passwords are held in Wiped, which
 * cleanses the bytes when moved from or destroyed.
 */
#include "metrics/BasicAuth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quorvex {

namespace {

// Wipes a password from memory when it goes.
struct Wiped {
    std::string text;
    Wiped(std::string t) : text(std::move(t)) {}
    // The source is wiped after the move, so a password captured into a posted job leaves no copy
    // behind.
    Wiped(Wiped&& other) noexcept : text(std::move(other.text)) { other.Wipe(); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    Wiped& operator=(Wiped&&) = delete;
    ~Wiped() { Wipe(); }
    void Wipe() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
        text.clear();
    }
};

// Whether `password` hashes to `hash` under bcrypt; on the checking thread, with its own
// crypt_r workspace.
bool PasswordMatches(const std::string& password, const std::string& hash, crypt_data& work) {
    // crypt_r starts from a zeroed workspace on every call.
    std::memset(&work, 0, sizeof work);
    const char* result = ::crypt_r(password.c_str(), hash.c_str(), &work);
    // libcrypt returns a string that starts with '*' when it cannot hash with these settings.
    const bool matches = result != nullptr && result[0] != '*' &&
                         std::strlen(result) == hash.size() &&
                         CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
    // The workspace held the password's hashing state, so it is cleansed before returning.
    OPENSSL_cleanse(&work, sizeof work);
    return matches;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users, boost::asio::io_context& server)
    : users_(std::move(users)), server_(server), work_(std::make_unique<crypt_data>()) {
    if (users_.empty()) throw std::invalid_argument("BasicAuth: no user");
    if (::RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1)
        throw std::runtime_error("BasicAuth: no random key");
    // Named for top -H and /proc/PID/task/*/comm; the first job on the thread.
    boost::asio::post(checker_, [] { ::prctl(PR_SET_NAME, "quorvex-auth"); });
}

BasicAuth::~BasicAuth() {
    checker_.stop();
    checker_.join();
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool BasicAuth::CredentialsIn(std::string_view authorization, std::string* user,
                              std::string* password) {
    // RFC 7235 2.1: the scheme is case-insensitive, then one or more spaces, then the token68.
    const std::size_t space = authorization.find(' ');
    if (space == std::string_view::npos ||
        !EqualsIgnoringCase(authorization.substr(0, space), "Basic"))
        return false;
    std::string_view token = authorization.substr(space);
    // Skips the remaining spaces after the scheme; "Basic " alone leaves an empty token and is
    // refused.
    token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
    // Only padded base64 is taken: a token of 4n characters.
    if (token.empty() || token.size() % 4 != 0) return false;
    const auto invalid = [](char c) {
        return !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');
    };
    if (std::any_of(token.begin(), token.end(), invalid)) return false;
    std::size_t padding = 0;
    while (padding < 2 && token[token.size() - 1 - padding] == '=') ++padding;
    // An '=' anywhere but the last one or two places is refused: "YQ==" passes with padding 2,
    // "Y=Q=" fails.
    if (token.substr(0, token.size() - padding).find('=') != std::string_view::npos) return false;

    // EVP_DecodeBlock writes 3 bytes per 4 characters and counts padding as zero bytes, so the
    // length is trimmed by padding below: "YQ==" decodes to 3 bytes, of which 1 is kept.
    Wiped decoded(std::string(token.size() / 4 * 3, '\0'));
    const int length = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.text.data()),
                                         reinterpret_cast<const unsigned char*>(token.data()),
                                         static_cast<int>(token.size()));
    if (length < 0 || static_cast<std::size_t>(length) < padding) return false;
    const std::string_view text(decoded.text.data(), static_cast<std::size_t>(length) - padding);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    // A NUL in the password would end it early for crypt_r, so such a header holds no credentials.
    if (text.find('\0', colon) != std::string_view::npos) return false;
    *user = std::string(text.substr(0, colon));
    *password = std::string(text.substr(colon + 1));
    return true;
}

BasicAuth::Digest BasicAuth::DigestOf(const std::string& user, const std::string& password) const {
    // The NUL between the two keeps pairs apart: user "ab" with "c" and user "a" with "bc" give
    // different messages.
    Wiped message(user + '\0' + password);
    Digest digest{};
    unsigned int length = 0;
    ::HMAC(::EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(message.text.data()), message.text.size(),
           digest.data(), &length);
    return digest;
}

void BasicAuth::Check(std::string_view authorization, Done done) {
    std::string user;
    Wiped password("");
    if (!CredentialsIn(authorization, &user, &password.text)) {
        done(false);
        return;
    }
    const Digest digest = DigestOf(user, password.text);
    // A matching grant answers on the server's thread at once, with a constant-time compare; a
    // changed password gives another digest and goes to bcrypt.
    if (const auto grant = granted_.find(user);
        grant != granted_.end() &&
        CRYPTO_memcmp(grant->second.data(), digest.data(), digest.size()) == 0) {
        done(true);
        return;
    }
    const auto listed = users_.find(user);
    const bool known = listed != users_.end();
    // An unknown user's password is checked against a listed hash too, and refused whatever
    // comes of it: the refusal takes as long as a wrong password does.
    const std::string& hash = known ? listed->second : users_.begin()->second;
    // hash is captured by reference. That holds because users_ is const and the destructor joins
    // checker_ before users_ is destroyed.
    boost::asio::post(checker_, [this, &hash, known, user = std::move(user), digest,
                                 password = std::move(password), done = std::move(done)]() mutable {
        try {
            // bcrypt runs before known is looked at, so an unknown user costs as much time as a
            // wrong password.
            const bool granted = PasswordMatches(password.text, hash, *work_) && known;
            password.Wipe();
            boost::asio::post(
                server_, [this, granted, user = std::move(user), digest, done = std::move(done)] {
                    // Only the latest grant per user is kept; a newer password's digest replaces
                    // the older one.
                    if (granted) granted_[user] = digest;
                    done(granted);
                });
        } catch (...) {
            // No memory to hand the outcome over: the request goes unanswered, and its
            // connection closes as `done` goes.
        }
    });
}

}  // namespace quorvex
