/*
 * Saves each environment variable's value before its first change so the destructor can restore
 * it, and sets TZ for a scope with tzset() run after each change.
 */
#include "tests/support/ScopedEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace quorvex::test {

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::Remember(const std::string& name) {
    // Only the first touch is saved; a later Set of the same name must not replace the original
    // with a test's value.
    if (std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; }))
        return;
    const char* value = std::getenv(name.c_str());
    // nullopt marks a variable that was absent, so the destructor unsets it instead of setting it
    // empty.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    environment_.emplace().Set("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // Resetting restores TZ before tzset() rereads it; the other order would keep the test's zone.
    environment_.reset();
    ::tzset();
}

}  // namespace quorvex::test
