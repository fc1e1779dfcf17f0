// The real program against namespace test hosts: the terminal view (`quorvex --text`), its exit
// status in each case, its table in a pseudo-terminal and in a log (precise delays and the strip
// in the locale's charset), its metrics endpoint, and the libraries it maps (no GUI, no X); and
// the window's endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/HttpClient.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"
#include "tests/text/DisplayCells.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A port nothing listens on right now, for the endpoint to take.
unsigned short FreeLoopbackPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Scrapes the endpoint on `port` until its text holds `wanted`; false after `timeout`, with
// *text the last scrape.
bool ScrapeUntil(unsigned short port, const std::string& wanted, std::chrono::seconds timeout,
                 std::string* text) {
    return test::WaitUntil(
        [&] {
            try {
                test::HttpClient client({boost::asio::ip::address_v4::loopback(), port}, 1s);
                *text = client.Get("/metrics").body();
            } catch (const std::exception&) {
                return false;
            }
            return text->find(wanted) != std::string::npos;
        },
        timeout);
}

// The environment of the programs started here: a small one of their own.
std::vector<std::string> Environment(const test::TempDir& home,
                                     std::vector<std::string> more = {}) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                            "HOME=" + home.Path().string()};
    for (auto& setting : test::SanitizerEnvironment()) environment.push_back(std::move(setting));
    for (auto& setting : more) environment.push_back(std::move(setting));
    return environment;
}

class RealProgram : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        std::string why;
        host_ = test::TestHost::Create(&why);
        if (!host_) QV_SKIP_OR_FAIL(why);
        responder_ = std::make_unique<test::Responder>(*host_, test::AnswerAfter(20ms));
        ASSERT_EQ(responder_->Error(), "");
    }

    // Runs `quorvex` with `args` in a directory whose config.ini holds `list`; through `script`
    // when `terminal`, so its output is a pseudo-terminal.
    std::unique_ptr<test::Child> Start(const std::string& list, std::vector<std::string> args,
                                       bool terminal = false) {
        dir_.Write("config.ini", list);
        std::vector<std::string> argv = {QUORVEX_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        if (terminal) {
            std::string command;
            for (const auto& arg : argv) command += "'" + arg + "' ";
            // -e: script ends with the program's status; the window size is the pty's.
            argv = {"script", "-qefc", "stty cols 100 rows 30; exec " + command, "/dev/null"};
        }
        test::Child::Options options;
        options.workingDirectory = dir_.Path();
        options.environment = Environment(dir_);
        return std::make_unique<test::Child>(argv, dir_ / "output.txt", options);
    }

    std::unique_ptr<test::TestHost> host_;
    std::unique_ptr<test::Responder> responder_;
    test::TempDir dir_;
};

struct StatusCase {
    const char* name;
    std::function<std::string(const test::TestHost&)> list;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> saying;  // in the output
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class RealProgramStatus : public RealProgram, public testing::WithParamInterface<StatusCase> {};

TEST_P(RealProgramStatus, EndsWithTheStatusOfItsCase) {
    const StatusCase& c = GetParam();
    auto program = Start(c.list(*host_), c.args);
    ASSERT_TRUE(program->WaitFor(10s)) << program->Output();
    EXPECT_EQ(program->Status(), c.status) << program->Output();
    for (const auto& text : c.saying)
        EXPECT_NE(program->Output().find(text), std::string::npos) << text << "\n"
                                                                   << program->Output();
}

const StatusCase kStatusCases[] = {
    {"every_target_answers",
     [](const test::TestHost& h) { return h.Address() + "\n127.0.0.1\n"; },
     {"--text", "--duration", "2"},
     0,
     {"Host", "127.0.0.1  "}},
    // An address on the test host's link where nothing lives: no reply, ever.
    {"one_target_never_answers",
     [](const test::TestHost& h) {
         return h.Address() + "\n" + h.Address().substr(0, h.Address().rfind('.')) + ".6\n";
     },
     {"--text", "--duration", "2"},
     1,
     {"Host"}},
    {"usage_error",
     [](const test::TestHost& h) { return h.Address() + "\n"; },
     {"--text", "--duration", "0"},
     2,
     {"--duration", "Try 'quorvex --help'"}},
    // A list that cannot be read is said, with the file and why; the table is empty, and an
    // empty list has no target that never answered.
    {"list_that_cannot_be_read",
     [](const test::TestHost&) { return std::string(); },
     {"--text", "--duration", "1", "--config", "/"},
     0,
     {"cannot read the target list /: not a regular file"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealProgramStatus, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputCase {
    const char* name;
    const char* script;  // for sh -c, "$0" the program; prints "status N" with its exit status
    const char* said;    // the program's line on stderr; nullptr: none
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RealProgramOutput : public RealProgram, public testing::WithParamInterface<OutputCase> {};

// An output that fails ends the view with EX_IOERR (74); the reason is said on stderr, except for
// a reader that left on purpose.
TEST_P(RealProgramOutput, FailingEndsWithStatus74) {
    const OutputCase& c = GetParam();
    dir_.Write("config.ini", host_->Address() + "\n");
    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(dir_, {"XDG_RUNTIME_DIR=" + runtime.Path().string()});
    test::Child program({"sh", "-c", c.script, QUORVEX_BINARY}, dir_ / "output.txt", options);
    ASSERT_TRUE(program.WaitFor(20s)) << program.Output();
    const std::string expected =
        (c.said ? std::string("Quorvex cannot write its table to ") + c.said + "\n" : "") +
        "status 74\n";
    EXPECT_EQ(program.Output(), expected);
}

const OutputCase kOutputCases[] = {
    {"device_full", R"("$0" --text --duration 5 >/dev/full; echo "status $?")",
     "standard output (/dev/full): No space left on device."},
    // `quorvex --text | head -1`: head leaves after the first table, the next write fails.
    {"reader_left", R"({ "$0" --text --duration 5; echo "status $?" >&2; } | head -c 1 >/dev/null)",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealProgramOutput, testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The service: no view and nothing on stdout, one line on stderr as the test host goes down (its
// requests 2 to 5 go unanswered) and one as it comes back; SIGTERM ends it in order. A second
// service with a list of its own runs beside it: there is no single-instance rule.
TEST_F(RealProgram, TheServiceLogsEachOutageAndEndsOnSigterm) {
    responder_.reset();
    responder_ = std::make_unique<test::Responder>(
        *host_, [](const test::SeenRequest& request, std::size_t) {
            const bool silent = request.sequenceNumber >= 2 && request.sequenceNumber <= 5;
            return silent ? std::vector<test::Answer>{}
                          : std::vector<test::Answer>{test::Answer{.delay = 5ms}};
        });
    ASSERT_EQ(responder_->Error(), "");
    dir_.Write("config.ini", host_->Address() + "\n");
    dir_.Write("other.ini", "127.0.0.1\n");
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(dir_);
    // stdout to output.txt, stderr to a file of its own; exec: the child is the program.
    const auto service = [&](const std::string& list, const std::string& log) {
        return std::make_unique<test::Child>(
            std::vector<std::string>{"sh", "-c", "exec \"$0\" --service --config \"$1\" 2>\"$2\"",
                                     QUORVEX_BINARY, list, (dir_ / log).string()},
            dir_ / ("stdout-" + log), options);
    };
    auto first = service("config.ini", "first.log");
    auto second = service("other.ini", "second.log");
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return dir_.Read("first.log").find(" up ") != std::string::npos || first->WaitFor(0ms);
        },
        60s))
        << dir_.Read("first.log");
    EXPECT_FALSE(second->WaitFor(0ms)) << "the second service ended: " << dir_.Read("second.log");
    for (auto* child : {first.get(), second.get()}) {
        child->Signal(SIGTERM);
        ASSERT_TRUE(child->WaitFor(10s));
        EXPECT_EQ(child->Status(), 0);
    }
    EXPECT_EQ(dir_.Read("stdout-first.log"), "");
    EXPECT_EQ(dir_.Read("stdout-second.log"), "");
    EXPECT_EQ(dir_.Read("second.log"), "");
    const std::string log = dir_.Read("first.log");
    EXPECT_THAT(
        log, testing::MatchesRegex("[^ ]+ down " + host_->Address() + " \\(" + host_->Address() +
                                   "\\): 3 requests lost; no reply\n"
                                   "[^ ]+ up [^\n]*: back after 4 requests lost in [0-9.]+ s\n"));
}

// An events file that cannot be opened is a usage error at start, in both views.
TEST_F(RealProgram, AnEventsFileThatCannotBeOpenedIsAUsageError) {
    dir_.Write("config.ini", host_->Address() + "\n");
    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(
        dir_, {"XDG_RUNTIME_DIR=" + runtime.Path().string(), "QT_QPA_PLATFORM=offscreen"});
    const std::string missing = (dir_ / "no/such/events.jsonl").string();
    for (const std::vector<std::string>& view : {std::vector<std::string>{"--text"}, {}}) {
        SCOPED_TRACE(view.empty() ? "window" : "terminal view");
        std::vector<std::string> argv = {QUORVEX_BINARY};
        argv.insert(argv.end(), view.begin(), view.end());
        argv.insert(argv.end(), {"--events", missing});
        test::Child program(argv, dir_ / "output.txt", options);
        ASSERT_TRUE(program.WaitFor(20s)) << program.Output();
        EXPECT_EQ(program.Status(), 2);
        EXPECT_EQ(program.Output(), "quorvex: --events: cannot open " + missing +
                                        ": No such file or directory\nTry 'quorvex --help'.\n");
    }
}

// Started without a standard output, the program must not let its first ICMP socket take that
// descriptor: the terminal view would send its tables as datagrams. It writes into /dev/null.
TEST_F(RealProgram, AClosedStandardOutputBecomesNoSocket) {
    dir_.Write("config.ini", host_->Address() + "\n");
    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(dir_, {"XDG_RUNTIME_DIR=" + runtime.Path().string()});
    // Once the view catches SIGTERM (bit 15 of SigCgt), the sockets are open and descriptor 1 is
    // what it writes its tables to.
    const char* script = R"("$0" --text --duration 60 >&- & p=$!
        until [ $(( 0x$(sed -n 's/^SigCgt:\t//p' /proc/$p/status) & 0x4000 )) -ne 0 ]; do
            sleep 0.05
        done
        readlink /proc/$p/fd/1; kill $p; wait $p; echo "status $?")";
    test::Child program({"sh", "-c", script, QUORVEX_BINARY}, dir_ / "output.txt", options);
    ASSERT_TRUE(program.WaitFor(20s)) << program.Output();
    // Its status is its probes' (0 or 1, by whether the host answered before the signal), never
    // 74, the view's output failing.
    EXPECT_THAT(program.Output(), testing::MatchesRegex("/dev/null\nstatus [01]\n"));
}

// Output into a pipe whose reader takes nothing (`quorvex --text --duration 2 | sleep 30` once
// the pipe is full): the program still ends after its duration and the short wait for room for
// the final table, with the status of its probes.
TEST_F(RealProgram, AReaderThatTakesNothingHoldsTheDurationUpNoLonger) {
    dir_.Write("config.ini", host_->Address() + "\n");
    const std::filesystem::path fifo = dir_ / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const char byte = 'x';
    while (::write(filler, &byte, 1) == 1) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the pipe is not full";
    ::close(filler);

    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(dir_, {"XDG_RUNTIME_DIR=" + runtime.Path().string()});
    const auto start = std::chrono::steady_clock::now();
    test::Child program({QUORVEX_BINARY, "--text", "--duration", "2"}, fifo, options);
    const bool ended = program.WaitFor(30s);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(reader);
    ASSERT_TRUE(ended) << "still running after 30 s";
    EXPECT_EQ(program.Status(), 0);
    EXPECT_GE(took, 2s);
    // Half a second of waiting for room, not longer, and the start of the program.
    EXPECT_LT(took, 2s + 500ms + test::kLate);
}

// Where the real program takes its list from, in a working directory without a config.ini: a
// list named on the command line must exist, the default list is written only in the user's
// config directory, and when that cannot be, one line on stderr says why. The program runs in
// a network namespace of its own with nothing in it, so that a list of public hosts, should one
// be written, reaches none of them.
struct ListCase {
    const char* name;
    std::vector<std::string> args;
    // Settings beyond PATH and LANG, given the scratch directory (work/ is the working
    // directory).
    std::function<std::vector<std::string>(const std::filesystem::path&)> environment;
    bool asNobody;  // as the user nobody: root passes every permission check
    int status;
    std::function<std::string(const std::filesystem::path&)> saying;  // one line of the output
    std::vector<std::string> notThere;  // in the scratch directory, afterwards
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ProgramList : public testing::TestWithParam<ListCase> {};

TEST_P(ProgramList, IsFoundOrSaidWhyNot) {
    QV_REQUIRE_NETWORK_PRIVILEGES();  // a network namespace, and the user nobody
    const ListCase& c = GetParam();
    test::TempDir scratch;
    std::filesystem::permissions(scratch.Path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(scratch / "work");
    std::filesystem::create_directories(scratch / "locked");
    std::filesystem::permissions(scratch / "work", std::filesystem::perms(0777));
    std::filesystem::permissions(scratch / "locked", std::filesystem::perms(0555));
    std::vector<std::string> argv = {"unshare", "--net", "--"};
    if (c.asNobody)
        argv.insert(argv.end(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    argv.push_back(QUORVEX_BINARY);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C.UTF-8"};
    for (auto& setting : test::SanitizerEnvironment()) environment.push_back(std::move(setting));
    for (auto& setting : c.environment(scratch.Path())) environment.push_back(std::move(setting));
    test::Child::Options options;
    options.workingDirectory = scratch / "work";
    options.environment = environment;
    test::Child program(argv, scratch / "output.txt", options);
    ASSERT_TRUE(program.WaitFor(10s)) << program.Output();
    EXPECT_EQ(program.Status(), c.status) << program.Output();
    const std::string line = c.saying(scratch.Path()) + "\n";
    const std::string output = program.Output();
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
    EXPECT_EQ(output.find(line), output.rfind(line)) << "said twice: " << output;
    for (const std::string& name : c.notThere)
        EXPECT_EQ(std::filesystem::symlink_status(scratch / name).type(),
                  std::filesystem::file_type::not_found)
            << name;
}

const ListCase kListCases[] = {
    {"mistyped_config",
     {"--text", "--duration", "1", "--config", "typo.ini"},
     [](const std::filesystem::path& s) {
         return std::vector<std::string>{"HOME=" + (s / "home").string()};
     },
     false,
     2,
     [](const std::filesystem::path&) {
         return "quorvex: option '--config': there is no file 'typo.ini' (a list named there is "
                "read, never created)\nTry 'quorvex --help'.";
     },
     {"work/typo.ini", "home"}},
    // Run as root, which holds capabilities: the passwd entry is not looked up.
    {"no_home",
     {"--text", "--duration", "1"},
     [](const std::filesystem::path&) { return std::vector<std::string>{}; },
     false,
     0,
     [](const std::filesystem::path&) {
         return "quorvex: no place for a target list: neither XDG_CONFIG_HOME nor HOME is an "
                "absolute path; no host is watched (set HOME, or name a list with --config FILE)";
     },
     {"work/.config", "work/config.ini"}},
    {"default_list_cannot_be_written",
     {"--text", "--duration", "1"},
     [](const std::filesystem::path& s) {
         return std::vector<std::string>{"XDG_CONFIG_HOME=" + (s / "locked").string()};
     },
     true,
     0,
     [](const std::filesystem::path& s) {
         return "quorvex: cannot write the default target list " +
                (s / "locked/quorvex/config.ini").string() +
                ": Permission denied; no host is watched";
     },
     {"locked/quorvex", "work/.config", "work/config.ini"}},
    // A regular file whose first read fails (nothing is mapped at address 0).
    {"list_that_fails_to_read",
     {"--text", "--duration", "1", "--config", "/proc/self/mem"},
     [](const std::filesystem::path& s) {
         return std::vector<std::string>{"HOME=" + (s / "home").string()};
     },
     false,
     0,
     [](const std::filesystem::path&) {
         return "quorvex: cannot read the target list /proc/self/mem: Input/output error; no host "
                "is watched";
     },
     {"home", "work/config.ini"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramList, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In a pseudo-terminal: the table is drawn on the alternate screen and redrawn, and the final
// table stays on the normal screen with the test host's figures.
TEST_F(RealProgram, DrawsInPlaceOnATerminalAndLeavesTheFinalTable) {
    auto program = Start(host_->Address() + "\n", {"--text", "--duration", "2.5"}, true);
    ASSERT_TRUE(program->WaitFor(15s)) << program->Output();
    EXPECT_EQ(program->Status(), 0) << program->Output();
    const std::string output = program->Output();
    const auto left = output.rfind("\x1b[?1049l");  // leaves the alternate screen
    ASSERT_NE(output.find("\x1b[?1049h"), std::string::npos) << output;
    ASSERT_NE(left, std::string::npos) << output;
    const std::string final = output.substr(left);
    std::istringstream lines(final.substr(final.find("Host")));
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    std::istringstream cells(row);
    std::string target, average, ms;
    cells >> target >> average >> ms;
    EXPECT_EQ(target, host_->Address());
    EXPECT_GE(std::stoi(average), 20 - 15) << row;
    EXPECT_LE(std::stoi(average), 20 + 15) << row;
    EXPECT_NE(row.find("0%"), std::string::npos) << row;
}

struct LogCase {
    const char* name;
    const char* lang;
    std::vector<std::string> marks;  // of a reply, by height
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class RealProgramLog : public RealProgram, public testing::WithParamInterface<LogCase> {};

// Into a file: this machine's delays below a millisecond to the microsecond, the test host's
// 20 ms, and under the last table's "Recent" every row's latest requests, in the locale's
// charset, the strips ending in one column.
TEST_P(RealProgramLog, ShowsMicrosecondsAndTheStripInTheLocalesCharset) {
    const LogCase& c = GetParam();
    dir_.Write("config.ini", host_->Address() + "\n127.0.0.1\n");
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(dir_);
    std::replace(options.environment->begin(), options.environment->end(),
                 std::string("LANG=C.UTF-8"), std::string("LANG=") + c.lang);
    test::Child program({QUORVEX_BINARY, "--text", "--duration", "3"}, dir_ / "output.txt",
                        options);
    ASSERT_TRUE(program.WaitFor(15s)) << program.Output();
    EXPECT_EQ(program.Status(), 0) << program.Output();
    const std::string output = program.Output();
    const std::size_t header = output.rfind("Host ");
    ASSERT_NE(header, std::string::npos) << output;
    std::istringstream table(output.substr(header));
    std::vector<std::string> lines;
    for (std::string line; std::getline(table, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << output;
    const std::size_t stripAt = test::DisplayCells(lines[0]).size() - std::string("Recent").size();
    EXPECT_TRUE(lines[0].ends_with("Recent")) << lines[0];

    for (const std::string& row : {lines[1], lines[2]}) {
        SCOPED_TRACE(row);
        std::istringstream words(row);
        std::string target, delay, ms;
        words >> target >> delay >> ms;
        EXPECT_EQ(ms, "ms");
        if (target == "127.0.0.1") {
            EXPECT_TRUE(delay.starts_with("0.") && delay.size() == 5) << delay;
        } else {
            EXPECT_EQ(target, host_->Address());
            EXPECT_GE(std::stod(delay), 20 - 15);
            EXPECT_LE(std::stod(delay), 20 + 15);
        }
        const std::vector<std::string> cells = test::DisplayCells(row);
        EXPECT_EQ(cells.size(), test::DisplayCells(lines[1]).size()) << "the strips' right edge";
        std::size_t marks = 0;
        for (std::size_t k = stripAt; k < cells.size(); ++k) {
            if (cells[k] == " ") continue;
            ++marks;
            EXPECT_NE(std::find(c.marks.begin(), c.marks.end(), cells[k]), c.marks.end())
                << cells[k];
        }
        EXPECT_GE(marks, 2u);
    }
    if (c.marks[0].size() == 1) {
        EXPECT_TRUE(std::all_of(output.begin(), output.end(),
                                [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    }
}

const LogCase kLogCases[] = {
    {"utf8",
     "C.UTF-8",
     {"\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83", "\xE2\x96\x84", "\xE2\x96\x85",
      "\xE2\x96\x86", "\xE2\x96\x87", "\xE2\x96\x88"}},
    {"c_locale", "C", {"_", ".", "-", "=", "^"}},
};

INSTANTIATE_TEST_SUITE_P(Locales, RealProgramLog, testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The terminal view maps no GUI library: it runs where none is installed. Its endpoint serves
// the same figures meanwhile, and SIGINT ends it at once with the final table.
TEST_F(RealProgram, MapsNoGuiLibraryServesMetricsAndEndsOnSigint) {
    const unsigned short port = FreeLoopbackPort();
    auto program = Start(host_->Address() + "\n",
                         {"--text", "--metrics", "127.0.0.1:" + std::to_string(port)});
    std::string metrics;
    ASSERT_TRUE(ScrapeUntil(port, "quorvex_replies_total{target=\"" + host_->Address() + "\"} 2",
                            10s, &metrics))
        << metrics;

    std::ifstream maps("/proc/" + std::to_string(program->Pid()) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    ASSERT_NE(mapped.find("libQt6Core"), std::string::npos);
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libwayland",
                                "libGL", "libEGL", "quorvex-gui"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library;

    const auto interrupted = std::chrono::steady_clock::now();
    program->Signal(SIGINT);
    ASSERT_TRUE(program->WaitFor(test::kPatience));
    // Not held up by the probes' 5 s reply timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, test::kLate);
    EXPECT_EQ(program->Status(), 0) << program->Output();
    EXPECT_NE(program->Output().rfind(host_->Address()), std::string::npos);
}

// The window serves the same endpoint.
TEST_F(RealProgram, TheWindowServesMetricsToo) {
    const unsigned short port = FreeLoopbackPort();
    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    dir_.Write("config.ini", host_->Address() + "\n");
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(
        dir_, {"XDG_RUNTIME_DIR=" + runtime.Path().string(), "QT_QPA_PLATFORM=offscreen"});
    test::Child window({QUORVEX_BINARY, "--metrics", "localhost:" + std::to_string(port)},
                       dir_ / "output.txt", options);
    std::string metrics;
    EXPECT_TRUE(ScrapeUntil(port, "quorvex_replies_total{target=\"" + host_->Address() + "\"} 1",
                            10s, &metrics))
        << metrics << window.Output();
    window.Signal(SIGTERM);
    ASSERT_TRUE(window.WaitFor(test::kPatience));
    EXPECT_EQ(window.Status(), 0) << window.Output();
}

// Qt reads the window's options from what the program hands it, never from a value of
// Quorvex's own: here the list is a file named "-platform", which Qt would take as its option,
// and the argument after it as the platform to load.
TEST_F(RealProgram, TheWindowHandsQtOnlyQtsOptions) {
    const unsigned short port = FreeLoopbackPort();
    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    dir_.Write("-platform", host_->Address() + "\n");
    test::Child::Options options;
    options.workingDirectory = dir_.Path();
    options.environment = Environment(
        dir_, {"XDG_RUNTIME_DIR=" + runtime.Path().string(), "QT_QPA_PLATFORM=offscreen"});
    test::Child window(
        {QUORVEX_BINARY, "--config", "-platform", "--metrics", "127.0.0.1:" + std::to_string(port)},
        dir_ / "output.txt", options);
    std::string metrics;
    EXPECT_TRUE(ScrapeUntil(port, "quorvex_replies_total{target=\"" + host_->Address() + "\"} 1",
                            10s, &metrics))
        << metrics << window.Output();
    window.Signal(SIGTERM);
    ASSERT_TRUE(window.WaitFor(test::kPatience));
    EXPECT_EQ(window.Status(), 0) << window.Output();
}

}  // namespace
}  // namespace quorvex
