// Environment variables changed for one test and restored afterwards, so the tests of one
// executable can run in one process in any order.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::test {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();  // every variable touched gets back the value it had before the first
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The time zone set to `zone` (a POSIX TZ value) for one test's local times, then the one before.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironment> environment_;  // TZ as it was, back before tzset()
};

}  // namespace quorvex::test
