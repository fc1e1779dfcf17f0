// The table as lines, at the widths a terminal may have, in both languages and charsets: column 0
// elided to fit, the figure columns whole and aligned under their titles, the strip of the newest
// exchanges and the last minute's loss for scripted histories, every line within the width.
#include <gtest/gtest.h>

#include <QLocale>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "i18n/Translation.h"
#include "probe/ProbeHistory.h"
#include "tests/support/Figures.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/text/DisplayCells.h"
#include "tests/text/LineWords.h"
#include "text/PreciseFigures.h"
#include "text/TerminalTable.h"

namespace quorvex {
namespace {

using test::Recorded;

using Cells = std::vector<std::string>;

using namespace std::chrono_literals;

// Statistics for row i: sub-millisecond, short and long figures, none yet, all lost.
ProbeStatistics FiguresOfRow(std::size_t i) {
    switch (i % 5) {
        case 0:
            return Recorded(3, 60'600, 20'000, 21'000, 19'000, 0);
        case 1:
            return Recorded(3, 14'000'000, 4'999'000, 4'999'000, 4'000'000, 1);
        case 2:
            return {};
        case 3:
            return Recorded(0, 0, 0, 0, ProbeStatistics::kNoDelayYetUs, 7);
        default:
            return Recorded(2, 624, 312, 320, 304, 0);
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

// The display column where each of a row's `count` figures starts, found from the line's end.
std::vector<std::size_t> FigureStarts(const std::string& line, std::size_t count = 5) {
    std::vector<std::size_t> starts;
    for (std::size_t offset : test::FigureOffsets(line, count))
        starts.push_back(test::DisplayCells(line.substr(0, offset)).size());
    return starts;
}

// The display column where `text` starts in `line`, or nothing.
std::optional<std::size_t> StartOf(const std::string& line, const std::string& text) {
    const std::size_t at = line.find(text);
    if (at == std::string::npos) return std::nullopt;
    return test::DisplayCells(line.substr(0, at)).size();
}

struct LayoutCase {
    std::string name;
    int width;
    const char* locale;
    std::vector<std::string> targets;
    bool someElided;
    std::size_t figures;  // figure columns shown: 6 with the last minute's, and the strip then
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TableLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TableLayout, ElidesColumnZeroAndKeepsTheFiguresWholeAndAligned) {
    const LayoutCase& c = GetParam();
    test::ScopedLanguage language(c.locale);
    std::vector<std::string> titles;
    for (const QString& title : ColumnTitles()) titles.push_back(title.toStdString());
    for (const QString& title : TerminalTable::OwnTitles()) titles.push_back(title.toStdString());
    TerminalTable table(ColumnTitles(), c.targets, Charset::Utf8);
    for (std::size_t row = 0; row < c.targets.size(); ++row)
        table.SetFigures(row, FiguresOfRow(row));
    std::string out;
    table.Render(out, {c.width, 0, {}, "\n", true});

    const std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 1 + c.targets.size());
    const std::size_t figures = c.figures;
    const bool strip = figures == 6;
    const std::vector<std::size_t> starts = FigureStarts(lines[1], figures);
    ASSERT_EQ(starts.size(), figures) << lines[1];
    bool elided = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i]);
        const Cells cells = test::DisplayCells(lines[i]);
        EXPECT_LE(static_cast<int>(cells.size()), c.width);
        EXPECT_NE(cells.back(), " ") << "trailing space";
        if (i == 0) {
            // Each title starts where its figures do, whole or (short of room) elided; the
            // strip's title comes last when the strip fits.
            const std::size_t end = strip ? *StartOf(lines[0], titles.back()) : cells.size();
            for (std::size_t k = 0; k < figures; ++k) {
                ASSERT_LT(starts[k], cells.size());
                EXPECT_EQ(cells[starts[k] - 1], " ");
                const std::string& title = titles[k + 1];
                const std::string shown =
                    TrimRight(Join(cells, starts[k], k + 1 < figures ? starts[k + 1] : end));
                EXPECT_TRUE(shown == title ||
                            (shown.ends_with("\xE2\x80\xA6") &&
                             title.starts_with(shown.substr(0, shown.size() - 3))))
                    << shown << " for " << title;
            }
            EXPECT_EQ(lines[0].ends_with(titles.back()), strip);
            continue;
        }
        const std::size_t row = i - 1;
        EXPECT_EQ(FigureStarts(lines[i], figures), starts);
        const auto expected = PreciseFigures(FiguresOfRow(row));
        for (std::size_t k = 0; k < figures; ++k) {
            EXPECT_EQ(
                TrimRight(Join(cells, starts[k], k + 1 < figures ? starts[k + 1] : cells.size())),
                k < 5 ? expected[k] : "-");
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
                // At 40 columns the four delays and the gaps before them take 36 columns, the
                // loss 5 more: it is left out. At 80 the figures, the last minute's and their
                // gaps take 53 (55 in Chinese), leaving room for column 0 and the strip's fewest
                // marks. The long targets never fit.
                cases.push_back({"w" + std::to_string(width) + "_" + locale +
                                     (longTargets ? "_long" : "_short"),
                                 width, locale, longTargets ? kLongTargets : kShortTargets,
                                 longTargets || width == 40, width == 40 ? 4u : 6u});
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
// shows them: "IP或域名" takes 8 columns, "丢包率" 6, "1分钟" 5.
TEST_F(TableFixture, ChineseTitlesTakeTwoColumnsPerCharacter) {
    const std::string header = SplitLines(Render({"198.18.0.1"}, {}, "zh_CN"))[0];
    EXPECT_EQ(header,
              "IP\xE6\x88\x96\xE5\x9F\x9F\xE5\x90\x8D  "  // IP或域名 (8) up to 10 (the target)
              "  \xE5\xB9\xB3\xE5\x9D\x87\xE5\xBB\xB6\xE8\xBF\x9F"  // 平均延迟
              "  \xE5\xBD\x93\xE5\x89\x8D\xE5\xBB\xB6\xE8\xBF\x9F"  // 当前延迟
              "  \xE6\x9C\x80\xE5\xA4\xA7\xE5\xBB\xB6\xE8\xBF\x9F"  // 最大延迟
              "  \xE6\x9C\x80\xE5\xB0\x8F\xE5\xBB\xB6\xE8\xBF\x9F"  // 最小延迟
              "  \xE4\xB8\xA2\xE5\x8C\x85\xE7\x8E\x87"              // 丢包率
              "  1\xE5\x88\x86\xE9\x92\x9F"                         // 1分钟
              "  \xE6\x9C\x80\xE8\xBF\x91");                        // 最近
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
    ASSERT_EQ(FigureStarts(lines[1], 6).size(), 6u) << lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(FigureStarts(lines[i], 6), FigureStarts(lines[1], 6));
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
    // No figure yet: "-" four times, then "0%"; the target is elided to "…" or "1…".
    const std::vector<test::Word> words = test::Words(SplitLines(out)[1]);
    const std::size_t figures =
        static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](const test::Word& w) {
            return w.text == "-" || w.text == "0%";
        }));
    EXPECT_EQ(figures, c.columns - 1);
}

// Four delay columns of 8 ("0.999 ms"), loss 4 ("100%"), one space before each: 41 columns.
constexpr int kFigureColumns = 4 * (1 + 8) + 1 + 4;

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
              "Host  Average   Current   Highest   Lowest    Loss  1 min  Recent\n");
}

// One exchange of a scripted history, the marks it should get, and the time to the next one.
struct Step {
    std::optional<std::uint32_t> delayUs;  // none: lost
    const char* utf8;
    const char* ascii;
    std::chrono::milliseconds next = 500ms;  // the pause after a reply, the rhythm at its fastest
};

// A cycle of steps, `times` over.
struct Repeat {
    std::vector<Step> cycle;
    int times;
};

struct StripCase {
    const char* name;
    std::vector<Repeat> script;
    bool down;               // the probe says the target is down
    const char* lastMinute;  // the loss of the minute up to the newest exchange
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

const Step kLan = {300, "\xE2\x96\x82", "_"};                  // ▂ 0.3 ms
const Step kLoopback = {40, "\xE2\x96\x81", "_"};              // ▁ 0.04 ms
const Step kLanSpike = {2500, "\xE2\x96\x84", "."};            // ▄ 2.5 ms
const Step kRegion = {20'000, "\xE2\x96\x85", "-"};            // ▅ 20 ms
const Step kContinent = {30'000, "\xE2\x96\x86", "=", 1s};     // ▆ 30 ms
const Step kFarAway = {250'000, "\xE2\x96\x87", "^", 1s};      // ▇ 250 ms
const Step kSatellite = {1'200'000, "\xE2\x96\x88", "^", 2s};  // █ 1.2 s
const Step kLost = {std::nullopt, "\xC3\x97", "x"};  // × (a loss every 500 ms: a scripted pace)
const Step kTimedOut = {std::nullopt, "\xC3\x97", "x", 5s};  // × after the 5 s reply timeout

const StripCase kStripCases[] = {
    {"lan_all_answered", {{{kLan}, 200}}, false, "0%"},
    {"loopback_with_a_lan_spike",
     {{{kLoopback, kLoopback, kLoopback, kLanSpike}, 50}},
     false,
     "0%"},
    {"lan_and_wan_mixed", {{{kLan, kContinent, kFarAway, kSatellite}, 20}}, false, "0%"},
    // 120 exchanges in the minute up to the newest, every fourth lost.
    {"every_fourth_lost", {{{kRegion, kRegion, kRegion, kLost}, 60}}, false, "25%"},
    // 50 s of answers, then 10 timeouts: the minute holds 29 answers and the 10 losses.
    {"outage", {{{kLan}, 100}, {{kTimedOut}, 10}}, true, "25%"},
    {"fewer_exchanges_than_the_strip", {{{kLan}, 3}}, false, "0%"},
    {"name_does_not_resolve", {{{kTimedOut}, 1}}, true, "100%"},
    {"nothing_yet", {}, false, "-"},
};

struct StripWidth {
    int width;         // 0: a log
    int marks;         // the strip's width; 0: no strip
    bool lastMinute;   // the last minute's column is shown
    bool targetWhole;  // "192.0.2.1" is not elided
};

// The figure columns take 8 (four delays), 4 (loss) and 5 ("1 min"), two spaces before each:
// 53 columns besides the target's 9.
const StripWidth kStripWidths[] = {
    {0, TerminalTable::kLogStripMarks, true, true},
    {200, TerminalTable::kWidestStrip, true, true},
    {80, 80 - 53 - 9 - 2, true, true},                    // the strip takes what is left
    {74, TerminalTable::kFewestStripMarks, true, true},   // its fewest
    {73, TerminalTable::kFewestStripMarks, true, false},  // column 0 gives way to them
    {72, 0, true, true},                                  // fewer: the strip goes first
    {60, 0, false, true},                                 // then the last minute's column
};

class StripRows : public testing::TestWithParam<std::tuple<StripCase, Charset>> {};

TEST_P(StripRows, ShowTheNewestExchangesAndTheLastMinutesLossAtEachWidth) {
    const auto& [c, charset] = GetParam();
    test::ScopedLanguage language("en_US");
    ProbeHistory history;
    auto at = ProbeHistory::TimePoint(1000min);
    ProbeHistory::TimePoint newestAt = at;
    std::string marks;  // every exchange's mark, oldest first
    for (const Repeat& run : c.script) {
        for (int i = 0; i < run.times; ++i) {
            for (const Step& step : run.cycle) {
                history.RecordExchange(at, step.delayUs);
                marks += charset == Charset::Utf8 ? step.utf8 : step.ascii;
                newestAt = at;
                at += step.next;
            }
        }
    }
    const Cells markCells = test::DisplayCells(marks);
    ProbeStatistics statistics;
    statistics.down = c.down;
    const std::string target = "192.0.2.1";
    TerminalTable table(ColumnTitles(), {target}, charset);
    const auto [lastMinuteTitle, stripTitle] = TerminalTable::OwnTitles();

    for (const StripWidth& w : kStripWidths) {
        SCOPED_TRACE("width " + std::to_string(w.width));
        std::vector<ProbeHistory::Exchange> newest(table.StripMarksAt(w.width));
        const std::size_t got = history.NewestExchanges(newest);
        table.SetFigures(0, statistics, history.RecentFigures(newestAt, 1min),
                         std::span(newest).first(got));
        std::string out;
        table.Render(out, {w.width, 0, {}, "\n", true});
        const std::vector<std::string> lines = SplitLines(out);
        ASSERT_EQ(lines.size(), 2u);
        const std::string& header = lines[0];
        const std::string& row = lines[1];
        SCOPED_TRACE(header + "\n" + row);
        const Cells cells = test::DisplayCells(row);
        if (w.width > 0) {
            EXPECT_LE(static_cast<int>(cells.size()), w.width);
        }
        EXPECT_EQ(row.starts_with(target + " "), w.targetWhole);
        if (charset == Charset::Ascii) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(),
                                    [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
        }

        // The last minute's loss, under its title.
        const auto lastMinuteAt = StartOf(header, lastMinuteTitle.toStdString());
        ASSERT_EQ(lastMinuteAt.has_value(), w.lastMinute);
        if (w.lastMinute) {
            std::string shown;
            for (std::size_t k = *lastMinuteAt; k < cells.size() && cells[k] != " "; ++k)
                shown += cells[k];
            EXPECT_EQ(shown, c.lastMinute);
        }

        // The strip under its title, as wide as the layout gives it, ending at its right edge:
        // the newest marks that fit, and the down marker after them.
        const auto stripAt = StartOf(header, stripTitle.toStdString());
        ASSERT_EQ(stripAt.has_value(), w.marks > 0);
        if (w.marks == 0) {
            for (std::string_view mark : {"\xE2\x96", "\xC3\x97", "!", "_", "x"})
                EXPECT_EQ(row.find(mark), std::string::npos) << mark;
            continue;
        }
        const bool empty = markCells.empty() && !c.down;
        if (empty) {
            EXPECT_LE(cells.size(), *stripAt) << "a strip of nothing";
            continue;
        }
        ASSERT_EQ(cells.size(), *stripAt + static_cast<std::size_t>(w.marks));
        const std::size_t room = static_cast<std::size_t>(w.marks) - (c.down ? 1 : 0);
        const std::size_t shown = std::min(room, markCells.size());
        std::string expected(room - shown, ' ');
        for (std::size_t k = markCells.size() - shown; k < markCells.size(); ++k)
            expected += markCells[k];
        if (c.down) expected += "!";
        EXPECT_EQ(Join(cells, *stripAt, cells.size()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, StripRows,
                         testing::Combine(testing::ValuesIn(kStripCases),
                                          testing::Values(Charset::Utf8, Charset::Ascii)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Charset::Utf8 ? "_utf8" : "_ascii");
                         });

}  // namespace
}  // namespace quorvex
