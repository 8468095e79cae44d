// SPDX-License-Identifier: Apache-2.0
// The dashboard over the line's database: its report is report --database
// --json over the same rows, and the rows stations add later come in as
// events and figures.
#include <set>

#include "cli_harness.h"
#include "dashboard_harness.h"
#include "db_harness.h"

using namespace clitest;
using namespace dbtest;

namespace {

// Runs the dashboard server over a database that simulated stations fill, and compares what it
// serves with what the report command prints. Two passing units are stored before the server
// starts; a failing one must then arrive as exactly one event, and a last passing one must show in
// the figures. The order matters: the event stream has to be open before the third unit is stored.
class LineDashboard : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("app.hex", imageText(0x800, 5));
  }
  RunResult station(const std::string& uri, const std::string& count, bool fails) {
    std::vector<std::string> args = {"--simulate=" + state, "--database", uri, "--spool", path("spool.jsonl"),
                                     "station", "app.hex", "--model", "QIM-LA-V2J", "--steps",
                                     "erase,user-option,verify", "--key", "42", "--serial-format", "SN%06u",
                                     "--serial-start", "1", "--serial-plan", "line", "--count", count};
    // Goes to the front, among the options that stand before the station command.
    if (fails) args.insert(args.begin(), "--sim-fault=verify");
    return run(args);
  }
};

}  // namespace

TEST_F(LineDashboard, ReportIsTheDatabaseReportAndNewRowsComeIn) {
  FreshDatabase db;
  ASSERT_EQ(run({"db", "init", db.uri()}).code, 0);
  RunResult r = station(db.uri(), "2", false);
  ASSERT_EQ(r.code, 0) << r.err;

  ServeRun s({"--database", db.uri(), "serve"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  const auto report = [&] { return run({"--json", "--database", db.uri(), "report"}).out; };
  httplib::Client c = s.client();
  auto answer = c.Get("/api/v1/report");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, report());

  EventStream stream(s);
  // Waiting for the stream's opening line makes sure the server is listening before the next row
  // is stored.
  ASSERT_TRUE(stream.holds(": stream of chip records"));

  r = station(db.uri(), "1", true);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(stream.holds("id: 1\nevent: record\ndata: ")) << stream.text();
  EXPECT_TRUE(stream.holds("\"failure\":\"verify\"")) << stream.text();
  EXPECT_EQ(stream.text().find("id: 2\n"), std::string::npos) << "one event per new row: " << stream.text();
  // Stores the fourth unit, so the final report must count 2 + 1 + 1 = 4.
  stream.finish([&] { r = station(db.uri(), "1", false); });

  // The report again: every row, the new ones too.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::string expected = report(), got;
  // The command's report is taken once, after all rows are stored; the served one is polled until
  // it matches or 20 seconds pass.
  while (Clock::now() < deadline && (got = c.Get("/api/v1/report")->body) != expected)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got, expected);
  EXPECT_NE(expected.find("\"units\":4"), std::string::npos) << expected;

  s.child().signal(SIGINT);
  EXPECT_EQ(s.child().wait(), 0) << s.child().said();
}
