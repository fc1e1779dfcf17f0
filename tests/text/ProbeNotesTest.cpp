// What a row says beyond its figures, in the window's tooltip and under the terminal view's
// table: why its requests go nowhere (a name that does not resolve, no route, no IPv6 here, a zone
// that names no interface) and where its name moved, word for word in both languages; and the
// terminal table's lines for them, within the terminal's width and height.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "i18n/ProbeStatus.h"
#include "i18n/Translation.h"
#include "probe/ProbeHistory.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedLanguage.h"
#include "text/TerminalTable.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Address = boost::asio::ip::address;

// 2026-12-13 08:00:00 UTC, and n minutes later.
ProbeClock::WallTime At(int minutes) {
    return ProbeClock::WallTime(std::chrono::seconds(1'797'148'800)) +
           std::chrono::minutes(minutes);
}

ProbeStatistics Probing(const std::string& address, int problem) {
    ProbeStatistics s;
    s.state = ProbeState::Probing;
    s.SetAddress(boost::asio::ip::make_address(address));
    s.problem = problem;
    return s;
}

ProbeStatistics Resolving() {
    ProbeStatistics s;
    s.state = ProbeState::Resolving;
    return s;
}

ProbeStatistics Waiting(int lookupError, int problem) {
    ProbeStatistics s;
    s.state = ProbeState::LookupFailed;
    s.lookupError = lookupError;
    s.problem = problem;
    return s;
}

ProbeHistory::Move Move(int minutes, const char* from, const char* to) {
    return {At(minutes), boost::asio::ip::make_address(from), boost::asio::ip::make_address(to)};
}

struct NoteCase {
    const char* name;
    const char* locale;
    ProbeStatistics statistics;
    std::vector<ProbeHistory::Move> moves;  // oldest first
    std::vector<std::string> lines;         // exactly these, in this order
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class ProbeNotes : public testing::TestWithParam<NoteCase> {
protected:
    ProbeNotes() {
        environment_.Set("TZ", "UTC");
        ::tzset();
    }
    ~ProbeNotes() override { ::tzset(); }

private:
    test::ScopedEnvironment environment_;
};

TEST_P(ProbeNotes, SayWhyARowLosesAndWhereItsNameMoved) {
    const NoteCase& c = GetParam();
    test::ScopedLanguage language(c.locale);
    ProbeHistory history;
    for (const auto& move : c.moves) history.RecordMove(move);
    std::vector<std::string> lines;
    for (const QString& line : ProbeNoteLines(c.statistics, history))
        lines.push_back(line.toStdString());
    EXPECT_EQ(lines, c.lines);
}

const std::vector<ProbeHistory::Move> kFourMoves = {
    Move(0, "fd51::2", "fd51::3"), Move(5, "fd51::3", "fd51::4"), Move(10, "fd51::4", "192.0.2.7"),
    Move(15, "192.0.2.7", "fe80::1%1")};

const NoteCase kNoteCases[] = {
    {"nothing_while_it_probes", "en_US", Probing("2001:db8::1", 0), {}, {}},
    {"nothing_before_it_starts", "en_US", {}, {}, {}},
    {"a_name_being_looked_up", "en_US", Resolving(), {}, {"looking the name up"}},
    {"a_name_that_does_not_resolve",
     "en_US",
     Waiting(EAI_NONAME, 0),
     {},
     {"lookup failed: Name or service not known; trying again every 5 s"}},
    // A literal whose zone names no interface waits like a failed lookup, without a lookup error
    // to tell ("lookup failed: Success" before).
    {"a_zone_that_names_no_interface",
     "en_US",
     Waiting(0, ENODEV),
     {},
     {"no such network interface (the address's zone); trying again every 5 s"}},
    {"no_ipv6_route",
     "en_US",
     Probing("fd51::2", ENETUNREACH),
     {},
     {"no IPv6 route to the address"}},
    {"no_ipv4_route", "en_US", Probing("198.18.0.2", ENETUNREACH), {}, {"network is unreachable"}},
    {"host_unreachable", "en_US", Probing("fd51::2", EHOSTUNREACH), {}, {"no route to host"}},
    {"ipv6_switched_off",
     "en_US",
     Probing("fd51::2", EADDRNOTAVAIL),
     {},
     {"IPv6 is switched off on this system"}},
    {"no_ipv4_source",
     "en_US",
     Probing("198.18.0.2", EADDRNOTAVAIL),
     {},
     {"no local address to send from"}},
    {"no_ipv6_here", "en_US", Probing("::1", EAFNOSUPPORT), {}, {"no IPv6 on this system"}},
    {"another_error_as_the_system_words_it",
     "en_US",
     Probing("198.18.0.2", EMSGSIZE),
     {},
     {"Message too long"}},
    // The newest three moves, newest first, dated in the local time zone; a zone by its name.
    {"the_newest_moves_first",
     "en_US",
     Probing("fe80::1%1", 0),
     kFourMoves,
     {"moved at 2026-12-13 08:15:00: 192.0.2.7 -> fe80::1%lo",
      "moved at 2026-12-13 08:10:00: fd51::4 -> 192.0.2.7",
      "moved at 2026-12-13 08:05:00: fd51::3 -> fd51::4"}},
    {"a_problem_then_a_move",
     "en_US",
     Probing("fd51::3", ENETUNREACH),
     {Move(0, "fd51::2", "fd51::3")},
     {"no IPv6 route to the address", "moved at 2026-12-13 08:00:00: fd51::2 -> fd51::3"}},
    {"chinese_no_ipv6_route",
     "zh_CN",
     Probing("fd51::3", ENETUNREACH),
     {Move(0, "fd51::2", "fd51::3")},
     {"没有到该地址的 IPv6 路由", "于 2026-12-13 08:00:00 变更：fd51::2 -> fd51::3"}},
    {"chinese_unknown_zone",
     "zh_CN",
     Waiting(0, ENODEV),
     {},
     {"没有该网络接口（地址的区域）；每 5 秒重试一次"}},
    {"chinese_ipv6_switched_off",
     "zh_CN",
     Probing("::1", EADDRNOTAVAIL),
     {},
     {"本系统已关闭 IPv6"}},
    {"chinese_no_ipv6_here", "zh_CN", Probing("::1", EAFNOSUPPORT), {}, {"本系统没有 IPv6"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProbeNotes, testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    return lines;
}

// A table of three rows, the second with two notes and the third (a hostile text) with one.
TerminalTable NotedTable(Charset charset = Charset::Utf8) {
    TerminalTable table(ColumnTitles(), {"198.18.0.1", "watched.test", "evil\x1b[2J"}, charset);
    table.SetNotes(1, {"no IPv6 route to the address",
                       "moved at 2026-12-13 08:00:00: fd51::2 -> "
                       "fd51::3"});
    table.SetNotes(2, {"no route to host"});
    return table;
}

TEST(TableNotes, FollowTheRowsInALog) {
    test::ScopedLanguage language("en_US");
    TerminalTable table = NotedTable();
    std::string out;
    table.Render(out, {});
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_TRUE(lines[3].starts_with("evil\\x1B[2J ")) << lines[3];
    EXPECT_EQ(lines[4], "watched.test: no IPv6 route to the address");
    EXPECT_EQ(lines[5], "watched.test: moved at 2026-12-13 08:00:00: fd51::2 -> fd51::3");
    EXPECT_EQ(lines[6], "evil\\x1B[2J: no route to host");

    // A row whose note is gone shows none.
    table.SetNotes(1, {});
    out.clear();
    table.Render(out, {});
    EXPECT_EQ(Lines(out).size(), 5u) << out;
}

TEST(TableNotes, TakeOnlyTheLinesAndColumnsATerminalHas) {
    test::ScopedLanguage language("en_US");
    TerminalTable table = NotedTable(Charset::Ascii);
    std::string out;
    // The header and three rows take 4 of 6 lines: two notes fit, cut to 30 columns.
    table.Render(out, {30, 6, {}, "\n", true});
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[4], "watched.test: no IPv6 route t~");
    EXPECT_EQ(lines[5], "watched.test: moved at 2026-1~");
    for (const auto& line : lines) EXPECT_LE(line.size(), 30u) << line;

    // Rows cut off leave no room for notes.
    out.clear();
    table.Render(out, {80, 3, {}, "\n", true});
    EXPECT_EQ(Lines(out).size(), 3u) << out;
}

}  // namespace
}  // namespace quorvex
