// Target texts as the terminal receives them: nothing a terminal could take as a command, no
// byte that is not UTF-8, and every character's width measured as the terminal measures it.
#include <gtest/gtest.h>

#include <string>

#include "tests/text/DisplayCells.h"
#include "text/SafeText.h"

namespace quorvex {
namespace {

using test::kEllipsis;

// One input text, the charset it is made safe for, the escaped bytes expected and the number of
// terminal columns those bytes take.
struct SafeCase {
    const char* name;
    std::string raw;
    Charset charset;
    std::string shown;  // the safe bytes
    int width;
};

// Lets gtest show a failing parameter by its case name instead of dumping the struct.
void PrintTo(const SafeCase& c, std::ostream* os) { *os << c.name; }

class SafeTextCase : public testing::TestWithParam<SafeCase> {};

TEST_P(SafeTextCase, ShowsTheTextWithEveryHazardEscapedAndMeasuresIt) {
    const SafeCase& c = GetParam();
    const SafeText safe = MakeSafeText(c.raw, c.charset);
    EXPECT_EQ(safe.bytes, c.shown);
    EXPECT_EQ(safe.width, c.width);
    // The reported width must also match the test's own cell-by-cell measure of the escaped bytes,
    // so a layout built on safe.width lines up as the terminal draws it.
    EXPECT_EQ(safe.width, test::DisplayWidth(safe.bytes));
}

// What no terminal may receive from a target text: C0 controls and DEL, C1 controls (U+0080 to
// U+009F, bytes C2 80 to C2 9F), or bytes that are not UTF-8.
TEST_P(SafeTextCase, LeavesNothingATerminalCouldObey) {
    const SafeText safe = MakeSafeText(GetParam().raw, GetParam().charset);
    for (std::size_t i = 0; i < safe.bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(safe.bytes[i]);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte at " << i;
        if (GetParam().charset == Charset::Ascii) {
            EXPECT_LT(byte, 0x80) << "at " << i;
        }
        if (byte == 0xC2 && i + 1 < safe.bytes.size()) {
            EXPECT_GT(static_cast<unsigned char>(safe.bytes[i + 1]), 0x9F) << "C1 at " << i;
        }
    }
    for (const std::string& cell : test::DisplayCells(safe.bytes)) EXPECT_NE(cell, "<?>");
}

// Two 3-byte UTF-8 characters, each two columns wide: 6 bytes and 4 columns.
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文

const SafeCase kSafeCases[] = {
    {"plain_address", "198.18.0.1", Charset::Utf8, "198.18.0.1", 10},
    {"chinese_is_two_columns_each", kChinese, Charset::Utf8, kChinese, 4},
    {"chinese_in_ascii_escaped", kChinese, Charset::Ascii, "\\u{4E2D}\\u{6587}", 16},
    {"fullwidth_letter", "\xEF\xBC\xA1", Charset::Utf8, "\xEF\xBC\xA1", 2},
    {"combining_accent_takes_no_column", "e\xCC\x81x", Charset::Utf8, "e\xCC\x81x", 2},
    {"clear_screen", "\x1b[2J\x1b[H", Charset::Utf8, "\\x1B[2J\\x1B[H", 13},
    {"cursor_up_and_colour", "a\x1b[1A\x1b[31mred", Charset::Utf8, "a\\x1B[1A\\x1B[31mred", 19},
    {"title_change_osc", "\x1b]0;owned\x07", Charset::Utf8, "\\x1B]0;owned\\x07", 16},
    {"newline_and_carriage_return", "a\nb\rc", Charset::Utf8, "a\\x0Ab\\x0Dc", 11},
    {"tab_and_delete", "\t\x7F", Charset::Utf8, "\\x09\\x7F", 8},
    {"backspace", "abc\b\b\bxyz", Charset::Utf8, "abc\\x08\\x08\\x08xyz", 18},
    {"backslash_doubled", "a\\x1B", Charset::Utf8, "a\\\\x1B", 6},
    {"c1_csi_as_utf8",
     "\xC2\x9B"
     "2J",
     Charset::Utf8, "\\u{009B}2J", 10},
    {"c1_csi_as_a_lone_byte",
     "\x9B"
     "2J",
     Charset::Utf8, "\\x9B2J", 6},
    {"invalid_byte_ff", "h\xFFst", Charset::Utf8, "h\\xFFst", 7},
    {"overlong_slash", "\xC0\xAF", Charset::Utf8, "\\xC0\\xAF", 8},
    {"utf16_surrogate", "\xED\xA0\x80", Charset::Utf8, "\\xED\\xA0\\x80", 12},
    {"truncated_sequence_at_end", "x\xE4\xB8", Charset::Utf8, "x\\xE4\\xB8", 9},
    {"above_u10ffff", "\xF4\x90\x80\x80", Charset::Utf8, "\\xF4\\x90\\x80\\x80", 16},
    {"right_to_left_override",
     "abc\xE2\x80\xAE"
     "def",
     Charset::Utf8, "abc\\u{202E}def", 14},
    {"zero_width_joiner",
     "a\xE2\x80\x8D"
     "b",
     Charset::Utf8, "a\\u{200D}b", 10},
    {"line_separator",
     "a\xE2\x80\xA8"
     "b",
     Charset::Utf8, "a\\u{2028}b", 10},
    {"private_use", "\xEE\x80\x80", Charset::Utf8, "\\u{E000}", 8},
    {"private_use_plane_15", "\xF3\xB0\x80\x80", Charset::Utf8, "\\u{0F0000}", 10},
    {"nul_inside", std::string("a\0b", 3), Charset::Utf8, "a\\x00b", 6},
    {"empty", "", Charset::Utf8, "", 0},
};

// The case name becomes the test name, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, SafeTextCase, testing::ValuesIn(kSafeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    std::string text;  // already safe
    int columns;
    std::string shown;  // with the padding
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitTextCase : public testing::TestWithParam<FitCase> {};

TEST_P(FitTextCase, FillsTheColumnExactly) {
    const FitCase& c = GetParam();
    const SafeText text = MakeSafeText(c.text, Charset::Utf8);
    std::string out;
    // FitText decides how much of the text fits in the columns, and AppendFitted writes that part,
    // with the ellipsis and the padding. For example, "abcdefg" at 6 columns gives five letters
    // plus a one-column ellipsis.
    AppendFitted(out, text, FitText(text, c.columns), Charset::Utf8);
    EXPECT_EQ(out, c.shown);
    // A negative column count is expected to give an empty result, hence the max with 0.
    EXPECT_EQ(test::DisplayWidth(out), std::max(c.columns, 0));
}

// The second Chinese case, traced: at 4 columns, 中 takes 2 and 文 would need the next 2, leaving no
// column for the ellipsis. So the output is 中, then …, then one space. At 5 columns, 中文 (4) and …
// (1) fit exactly.
const FitCase kFitCases[] = {
    {"fits_and_is_padded", "abc", 6, "abc   "},
    {"fits_exactly", "abcdef", 6, "abcdef"},
    {"one_too_long", "abcdefg", 6, "abcde" + kEllipsis},
    {"ellipsis_alone", "abc", 1, kEllipsis},
    {"no_room", "abc", 0, ""},
    {"wide_character_that_would_straddle_the_cut_leaves_a_gap", kChinese + kChinese, 4,
     "\xE4\xB8\xAD" + kEllipsis + " "},
    {"wide_characters_to_the_ellipsis", kChinese + kChinese, 5, kChinese + kEllipsis},
    {"combining_mark_stays_with_its_letter",
     "e\xCC\x81"
     "abc",
     3,
     "e\xCC\x81"
     "a" +
         kEllipsis},
};

INSTANTIATE_TEST_SUITE_P(Columns, FitTextCase, testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
