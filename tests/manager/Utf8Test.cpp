// The one UTF-8 decoder: every step through texts that are well-formed, ill-formed at every
// place Unicode 15 names (chapter 3, table 3-7), and cut short.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "manager/Utf8.h"

namespace quorvex {

void PrintTo(const Utf8Step& step, std::ostream* out) {
    *out << "{" << step.length << " bytes, ";
    if (step.wellFormed)
        *out << "U+" << std::hex << std::uppercase << static_cast<unsigned long>(step.character)
             << std::dec;
    else
        *out << "ill-formed";
    *out << "}";
}

namespace {

Utf8Step Char(std::size_t length, char32_t character) { return {length, character, true}; }
Utf8Step Ill(std::size_t length) { return {length, 0, false}; }

struct Utf8Case {
    const char* name;
    std::string text;
    std::vector<Utf8Step> steps;  // from the first byte to the last
};

void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }

class Utf8Walk : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Walk, StepsThroughTheWholeText) {
    std::string_view rest = GetParam().text;
    std::vector<Utf8Step> steps;
    while (!rest.empty()) {
        const Utf8Step step = DecodeUtf8(rest);
        ASSERT_GE(step.length, 1u)
            << "no progress at byte " << GetParam().text.size() - rest.size();
        ASSERT_LE(step.length, rest.size());
        steps.push_back(step);
        rest.remove_prefix(step.length);
    }
    EXPECT_EQ(steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Utf8Walk,
    testing::ValuesIn(std::vector<Utf8Case>{
        {"AsciiAndDelete", "A\x7F", {Char(1, 'A'), Char(1, 0x7F)}},
        {"NulIsACharacter", std::string("\0", 1), {Char(1, 0)}},
        // The ends of each length's range.
        {"TwoBytes", "\xC2\x80\xDF\xBF", {Char(2, 0x80), Char(2, 0x7FF)}},
        {"ThreeBytes", "\xE0\xA0\x80\xEF\xBF\xBF", {Char(3, 0x800), Char(3, 0xFFFF)}},
        {"AroundTheSurrogates", "\xED\x9F\xBF\xEE\x80\x80", {Char(3, 0xD7FF), Char(3, 0xE000)}},
        {"FourBytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {Char(4, 0x10000), Char(4, 0x10FFFF)}},
        // Bytes that never start a sequence: each alone.
        {"ContinuationBytesAlone", "\x80\xBF", {Ill(1), Ill(1)}},
        {"OverlongTwoBytes", "\xC0\xAF\xC1\xBF", {Ill(1), Ill(1), Ill(1), Ill(1)}},
        {"LeadBytesF5ToFF", "\xF5\xFF", {Ill(1), Ill(1)}},
        // A second byte out of its lead's range ends the stretch at the lead.
        {"OverlongThreeBytes", "\xE0\x9F\xBF", {Ill(1), Ill(1), Ill(1)}},
        {"Surrogate", "\xED\xA0\x80", {Ill(1), Ill(1), Ill(1)}},
        {"OverlongFourBytes", "\xF0\x8F\xBF\xBF", {Ill(1), Ill(1), Ill(1), Ill(1)}},
        {"AboveU10FFFF", "\xF4\x90\x80\x80", {Ill(1), Ill(1), Ill(1), Ill(1)}},
        // Cut short: the start taken as one stretch.
        {"ThreeBytesCutAtTheEnd", "\xE2\x82", {Ill(2)}},
        {"FourBytesCutBeforeAscii", "\xF0\x9F\x98z", {Ill(3), Char(1, 'z')}},
        {"CutByANewLead", "\xE2\xE2\x82\xAC", {Ill(1), Char(3, 0x20AC)}},
        // Unicode 15, table 3-8: U+FFFD for each maximal subpart.
        {"UnicodeTable3_8",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {Char(1, 'a'), Ill(3), Ill(2), Ill(1), Char(1, 'b'), Ill(1), Char(1, 'c'), Ill(1), Ill(1),
          Char(1, 'd')}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, EmptyTextTakesNoStep) { EXPECT_EQ(DecodeUtf8(""), Utf8Step{}); }

}  // namespace
}  // namespace quorvex
