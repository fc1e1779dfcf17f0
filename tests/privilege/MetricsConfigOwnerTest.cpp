// The installed program with the file capability, started by nobody, keeps the raw sockets it
// opened for its whole run: its --metrics-config, and every file that names, is then taken only
// when root owns it and nobody else may write it. A file of the user's ends it with status 2,
// saying so, before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/privilege/InstalledProgram.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

struct OwnerRow {
    const char* name;
    uid_t owner;
    mode_t mode;
    int status;          // of `quorvex --text --duration 1`: 0 when 127.0.0.1 answered
    const char* saying;  // in its output
};

void PrintTo(const OwnerRow& row, std::ostream* out) { *out << row.name; }

class MetricsConfigOwner : public test::InstalledProgram,
                           public testing::WithParamInterface<OwnerRow> {};

TEST_P(MetricsConfigOwner, WithRawSocketsOnlyRootsConfigurationIsRead) {
    const OwnerRow& row = GetParam();
    // An empty configuration asks for nothing: plain HTTP, no password.
    work_.Write("web.yml", "");
    ASSERT_EQ(::chown((work_ / "web.yml").c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(::chmod((work_ / "web.yml").c_str(), row.mode), 0);
    auto view = Start(program_, {},
                      {"--text", "--duration", "1", "--metrics", "127.0.0.1:9105",
                       "--metrics-config", (work_ / "web.yml").string()});
    ASSERT_TRUE(view->WaitFor(30s)) << view->Output();
    EXPECT_EQ(view->Status(), row.status) << view->Output();
    if (row.status == 2)
        EXPECT_THAT(view->Output(), HasSubstr(row.saying));
    else
        EXPECT_THAT(view->Output(), Not(HasSubstr("--metrics-config")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MetricsConfigOwner,
    testing::ValuesIn(std::vector<OwnerRow>{
        {"RootsIsRead", 0, 0644, 0, ""},
        {"TheUsersEndsIt", test::kNobody, 0644, 2, "it is not root's, or others may write to it"},
        {"RootsThatOthersMayWriteEndsIt", 0, 0666, 2, "it is not root's, or others may write"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
