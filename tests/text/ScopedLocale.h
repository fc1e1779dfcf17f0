// Sets LC_CTYPE and the locale variables for a test's time, then what they were: the charset the
// terminal view chooses (CharsetOfLocale) follows them.
#pragma once

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>

namespace quorvex::test {

// Copying is deleted, so the saved state is restored exactly once, in the destructor.
class ScopedLocale {
public:
    ScopedLocale(const char* ctype, const std::map<std::string, std::string>& environment)
        : ctype_(std::setlocale(LC_CTYPE, nullptr)) {
        // Every listed variable is unset, so only those given in `environment` are in effect.
        // saved_ keeps only the ones that were set, and the destructor unsets the rest.
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        // Ok() is false when the system has no such locale. LC_CTYPE then stays as it was, and
        // callers should check Ok() before relying on it.
        ok_ = std::setlocale(LC_CTYPE, ctype) != nullptr;
    }
    ~ScopedLocale() {
        for (const char* name : kVariables) {
            const auto saved = saved_.find(name);
            if (saved == saved_.end()) {
                ::unsetenv(name);
            } else {
                ::setenv(name, saved->second.c_str(), 1);
            }
        }
        std::setlocale(LC_CTYPE, ctype_.c_str());
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool Ok() const { return ok_; }

private:
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string ctype_;
    std::map<std::string, std::string> saved_;
    bool ok_ = false;
};

}  // namespace quorvex::test
