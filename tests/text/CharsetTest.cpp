// Which output the locale allows: UTF-8 where the locale (or, without one set up, the
// environment's name for it) says UTF-8, ASCII with escapes everywhere else.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/text/ScopedLocale.h"
#include "text/Charset.h"

namespace quorvex {
namespace {

struct CharsetCase {
    const char* name;
    const char* ctype;  // what setlocale made of the environment
    std::map<std::string, std::string> environment;
    Charset charset;
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class LocaleCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(LocaleCharset, FollowsTheLocaleOrItsName) {
    const CharsetCase& c = GetParam();
    test::ScopedLocale locale(c.ctype, c.environment);
    ASSERT_TRUE(locale.Ok()) << c.ctype;
    EXPECT_EQ(CharsetOfLocale(), c.charset);
}

const CharsetCase kCharsetCases[] = {
    {"utf8_locale", "C.UTF-8", {}, Charset::Utf8},
    {"utf8_locale_whatever_lang_says", "C.UTF-8", {{"LANG", "C"}}, Charset::Utf8},
    // A Chinese user on a server without the zh_CN locale: setlocale falls back to C.
    {"missing_locale_named_utf8", "C", {{"LANG", "zh_CN.UTF-8"}}, Charset::Utf8},
    {"missing_locale_named_utf8_lowercase", "C", {{"LANG", "en_US.utf8"}}, Charset::Utf8},
    {"lc_ctype_before_lang", "C", {{"LC_CTYPE", "de_DE.UTF-8"}, {"LANG", "C"}}, Charset::Utf8},
    {"lc_all_before_everything", "C", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, Charset::Ascii},
    {"plain_c", "C", {}, Charset::Ascii},
    {"posix", "POSIX", {}, Charset::Ascii},
    {"eight_bit_name", "C", {{"LANG", "de_DE.ISO-8859-1"}}, Charset::Ascii},
};

INSTANTIATE_TEST_SUITE_P(Locales, LocaleCharset, testing::ValuesIn(kCharsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
