// The table as lines, at the widths a terminal may have, in both languages: column 0 elided to
// fit, the five figure columns whole and aligned under their titles, every line within the width.
#include <gtest/gtest.h>

#include <QLocale>

#include <string>
#include <vector>

#include "i18n/Translation.h"
#include "manager/ProbeRow.h"
#include "tests/support/Figures.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/text/DisplayCells.h"
#include "tests/text/LineWords.h"
#include "text/TerminalTable.h"

namespace quorvex {
namespace {

using Cells = std::vector<std::string>;

// Statistics for row i: short and long figures, none yet, all lost.
ProbeStatistics FiguresOfRow(std::size_t i) {
    switch (i % 4) {
        case 0:
            return test::Figures(60, 3, 20, 21, 19, 0);
        case 1:
            return test::Figures(14000, 3, 4999, 4999, 4000, 1);
        case 2:
            return {};
        default:
            return test::Figures(0, 0, 0, 0, ProbeStatistics::kNoDelayYet, 7);
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string Join(const Cells& cells, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < cells.size(); ++i) text += cells[i];
    return text;
}

std::string TrimRight(std::string text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

// The display column where each of a row's five figures starts, found from the line's end.
std::vector<std::size_t> FigureStarts(const std::string& line) {
    std::vector<std::size_t> starts;
    for (std::size_t offset : test::FigureOffsets(line))
        starts.push_back(test::DisplayCells(line.substr(0, offset)).size());
    return starts;
}

struct LayoutCase {
    std::string name;
    int width;
    const char* locale;
    std::vector<std::string> targets;
    bool someElided;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TableLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TableLayout, ElidesColumnZeroAndKeepsTheFiguresWholeAndAligned) {
    const LayoutCase& c = GetParam();
    test::ScopedLanguage language(c.locale);
    const auto titles = ColumnTitles();
    TerminalTable table(titles, c.targets, Charset::Utf8);
    for (std::size_t row = 0; row < c.targets.size(); ++row)
        table.SetFigures(row, FiguresOfRow(row));
    std::string out;
    table.Render(out, {c.width, 0, {}, "\n", true});

    const std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 1 + c.targets.size());
    const std::vector<std::size_t> starts = FigureStarts(lines[1]);
    ASSERT_EQ(starts.size(), 5u) << lines[1];
    bool elided = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i]);
        const Cells cells = test::DisplayCells(lines[i]);
        EXPECT_LE(static_cast<int>(cells.size()), c.width);
        EXPECT_NE(cells.back(), " ") << "trailing space";
        if (i == 0) {
            // Each title starts where its figures do, whole or (short of room) elided.
            for (std::size_t k = 0; k < 5; ++k) {
                ASSERT_LT(starts[k], cells.size());
                EXPECT_EQ(cells[starts[k] - 1], " ");
                const std::string title = titles[k + 1].toStdString();
                const std::string shown =
                    TrimRight(Join(cells, starts[k], k + 1 < 5 ? starts[k + 1] : cells.size()));
                EXPECT_TRUE(shown == title ||
                            (shown.ends_with("\xE2\x80\xA6") &&
                             title.starts_with(shown.substr(0, shown.size() - 3))))
                    << shown << " for " << title;
            }
            continue;
        }
        const std::size_t row = i - 1;
        EXPECT_EQ(FigureStarts(lines[i]), starts);
        const auto expected = FormatStatistics(FiguresOfRow(row));
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(TrimRight(Join(cells, starts[k], k + 1 < 5 ? starts[k + 1] : cells.size())),
                      expected[k]);
        }
        // Column 0: the whole target, or as much as fits and an ellipsis.
        const std::string target = TrimRight(Join(cells, 0, starts[0]));
        if (target != c.targets[row]) {
            elided = true;
            ASSERT_TRUE(target.ends_with("\xE2\x80\xA6")) << target;
            EXPECT_TRUE(c.targets[row].starts_with(target.substr(0, target.size() - 3)));
            EXPECT_GE(test::DisplayWidth(c.targets[row]), static_cast<int>(starts[0]) - 1);
        }
    }
    EXPECT_EQ(elided, c.someElided);
}

const std::vector<std::string> kShortTargets = {"198.18.0.1", "127.0.0.1", "a.example",
                                                "10.0.0.254"};
const std::vector<std::string> kLongTargets = {
    "198.18.0.1",
    "a-rather-long-host-name.of-some-department.example.com",
    std::string(150, 'x') + ".example.net",
    "\xE4\xB8\xAD\xE6\x96\x87\xE7\xBD\x91\xE7\xBB\x9C.example.cn",  // 中文网络, wide characters
    "mid-length.example.org",
};

std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    for (int width : {80, 40, 200}) {
        for (const char* locale : {"en_US", "zh_CN"}) {
            for (bool longTargets : {false, true}) {
                // At 40 columns the figures leave column 0 three; the long targets never fit.
                cases.push_back({"w" + std::to_string(width) + "_" + locale +
                                     (longTargets ? "_long" : "_short"),
                                 width, locale, longTargets ? kLongTargets : kShortTargets,
                                 longTargets || width == 40});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Widths, TableLayout, testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.name; });

class TableFixture : public testing::Test {
protected:
    std::string Render(const std::vector<std::string>& targets, const TerminalTable::Shape& shape,
                       const char* locale = "en_US") {
        test::ScopedLanguage language(locale);
        TerminalTable table(ColumnTitles(), targets, Charset::Utf8);
        std::string out;
        table.Render(out, shape);
        return out;
    }
};

// The Chinese titles are two columns per character, so the table lines them up as the terminal
// shows them: "IP或域名" takes 8 columns, "丢包率" 6.
TEST_F(TableFixture, ChineseTitlesTakeTwoColumnsPerCharacter) {
    const std::string header = SplitLines(Render({"198.18.0.1"}, {}, "zh_CN"))[0];
    EXPECT_EQ(header,
              "IP\xE6\x88\x96\xE5\x9F\x9F\xE5\x90\x8D  "  // IP或域名 (8) up to 10 (the target)
              "  \xE5\xB9\xB3\xE5\x9D\x87\xE5\xBB\xB6\xE8\xBF\x9F"  // 平均延迟
              "  \xE5\xBD\x93\xE5\x89\x8D\xE5\xBB\xB6\xE8\xBF\x9F"  // 当前延迟
              "  \xE6\x9C\x80\xE5\xA4\xA7\xE5\xBB\xB6\xE8\xBF\x9F"  // 最大延迟
              "  \xE6\x9C\x80\xE5\xB0\x8F\xE5\xBB\xB6\xE8\xBF\x9F"  // 最小延迟
              "  \xE4\xB8\xA2\xE5\x8C\x85\xE7\x8E\x87");            // 丢包率
}

// Hostile target texts reach the lines escaped, and the escapes count in the layout.
TEST_F(TableFixture, HostileTargetsAreShownEscapedAndTheFiguresStayAligned) {
    const std::vector<std::string> targets = {"\x1b[2J\x1b[H", "line\nfeed", "h\xFFst",
                                              "\xE2\x80\xAE"
                                              "evil",
                                              "ok"};
    const std::string out = Render(targets, {80, 0, {}, "\n", true});
    const std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(lines[1].starts_with("\\x1B[2J\\x1B[H "));
    EXPECT_TRUE(lines[2].starts_with("line\\x0Afeed "));
    EXPECT_TRUE(lines[3].starts_with("h\\xFFst "));
    EXPECT_TRUE(lines[4].starts_with("\\u{202E}evil "));
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(FigureStarts(lines[i]), FigureStarts(lines[1]));
}

struct NarrowCase {
    const char* name;
    int width;
    std::size_t columns;  // whole columns shown
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class NarrowTable : public TableFixture, public testing::WithParamInterface<NarrowCase> {};

// Below what the five figures need, whole columns go from the right; no line is cut mid-figure.
TEST_P(NarrowTable, LeavesOutWholeColumnsFromTheRight) {
    const NarrowCase& c = GetParam();
    const std::string out = Render({"198.18.0.1"}, {c.width, 0, {}, "\n", true});
    for (const std::string& line : SplitLines(out)) {
        SCOPED_TRACE(line);
        EXPECT_LE(test::DisplayWidth(line), c.width);
    }
    // No figure yet: "0 ms" four times, then "0%".
    const std::vector<test::Word> words = test::Words(SplitLines(out)[1]);
    const std::size_t figures =
        static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](const test::Word& w) {
            return w.text == "ms" || w.text == "0%";
        }));
    EXPECT_EQ(figures, c.columns - 1);
}

// Four delay columns of 7 ("5000 ms"), loss 4 ("100%"), one space before each: 37 columns.
constexpr int kFigureColumns = 4 * (1 + 7) + 1 + 4;

const NarrowCase kNarrowCases[] = {
    {"everything_with_one_column_for_the_target", 1 + kFigureColumns, 6},
    {"loss_goes_first", kFigureColumns, 5},
    {"only_the_target", 3, 1},
};

INSTANTIATE_TEST_SUITE_P(Widths, NarrowTable, testing::ValuesIn(kNarrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal shorter than the table shows the rows that fit and counts the others.
TEST_F(TableFixture, RowsBeyondTheHeightAreCounted) {
    const std::vector<std::string> targets(10, "198.18.0.1");
    const std::string out = Render(targets, {80, 5, "<", ">", false});
    EXPECT_EQ(std::count(out.begin(), out.end(), '<'), 5);
    EXPECT_EQ(std::count(out.begin(), out.end(), '>'), 4);  // none after the last line
    EXPECT_TRUE(out.ends_with("<\xE2\x80\xA6 +7"));
}

TEST_F(TableFixture, AnEmptyListIsTheHeaderAlone) {
    EXPECT_EQ(Render({}, {80, 0, {}, "\n", true}),
              "Host  Average  Current  Highest  Lowest   Loss\n");
}

}  // namespace
}  // namespace quorvex
