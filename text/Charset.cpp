/*
 * Picks the terminal view's charset from the codeset of the current LC_CTYPE locale, or, when that
 * is C or POSIX, from the locale name the environment asks for.
 */
#include "text/Charset.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quorvex {

namespace {

// A case-insensitive search anywhere in the name, so "en_US.utf8" and "zh_CN.UTF-8" both count; an
// empty name gives false.
bool SaysUtf8(std::string_view name) {
    for (std::string_view spelling : {"UTF-8", "UTF8"}) {
        // The loop bound keeps each comparison inside `name`, which need not end in a NUL.
        for (std::size_t at = 0; at + spelling.size() <= name.size(); ++at) {
            if (::strncasecmp(name.data() + at, spelling.data(), spelling.size()) == 0) return true;
        }
    }
    return false;
}

// The locale the environment asks for, by POSIX's order of precedence.
std::string_view EnvironmentLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

}  // namespace

Charset CharsetOfLocale() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const bool noLocale =
        current == nullptr || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0;
    // With no environment locale either, the empty name gives ASCII.
    if (noLocale) return SaysUtf8(EnvironmentLocale()) ? Charset::Utf8 : Charset::Ascii;
    return SaysUtf8(::nl_langinfo(CODESET)) ? Charset::Utf8 : Charset::Ascii;
}

}  // namespace quorvex
