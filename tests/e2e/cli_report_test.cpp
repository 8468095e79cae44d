// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli report: the yield report of the production log fixture
// (tests/data/production/yield-log.jsonl, counted by hand in yield-log.py
// beside it) as text, JSON and HTML page, and what it does with bad input.
#include "cli_harness.h"
#include "production/ChipRecord.h"
#include "production/SyncedLines.h"

using namespace clitest;

namespace {

// The fixture is read in place, and the figures in the tests below are tied to its content: a
// changed line there means new numbers here.
const std::string kLog = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, and a char above 127 may be negative, hence the
  // detour through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Turns a JSON array into a vector that can be compared in one step. The type of the items is not
// checked.
std::vector<double> numbers(const Json& array) {
  std::vector<double> out;
  for (const Json& item : array.items) out.push_back(item.number);
  return out;
}

}  // namespace

TEST_F(CliTest, ReportTextShowsTheFixturesFigures) {
  const RunResult r = run({"report", kLog});
  ASSERT_EQ(r.code, 0) << r.err;
  // Spaces and line ends belong to the match, so the column widths are fixed as well. The yields
  // follow from the counts: 7 of 15 is 46.67 %, 3 of 8 is 37.50 % and 4 of 7 is 57.14 %.
  for (const char* line : {
           "units:            15\n",
           "passes:           7\n",
           "failures:         8\n",
           "first-pass yield: 46.67 %\n",
           "units per hour:   5.00 (15 units in 3 clock hours with units)\n",
           "single steps:     2 (1 passed, 1 failed; not units)\n",
           "  blank_check  1\n",
           "  2026-12-15T10:00Z      0       0         0\n",
           "  station-1  /dev/hidraw0      8       3         5  37.50 %\n",
           "  station-2  /dev/hidraw0      7       4         3  57.14 %\n",
           "  unknown                               1       0         1   0.00 %  app.hex\n",
           "yield-log.jsonl: damaged line(s) 7, 21; not a record: line(s) 10\n",
       })
    EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\n" << r.out;
  // Damaged lines are a note on the error stream and not an error: the report is still made and
  // ends with 0.
  EXPECT_TRUE(contains(r.err, "note: " + kLog + ": skipped damaged line(s) 7, 21")) << r.err;
}

TEST_F(CliTest, ReportJsonHoldsEveryFigure) {
  const RunResult r = run({"--json", "report", kLog});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json out = parseOne(r);
  EXPECT_EQ(out["result"].string, "pass");
  EXPECT_EQ(out["units"].number, 15);
  EXPECT_EQ(out["passes"].number, 7);
  EXPECT_EQ(out["failures"].number, 8);
  // Hundredths of a percent as a whole number: 7 / 15 is 0.46667, rounded to 4667. The rate below
  // works alike, 15 units in 3 hours giving 500.
  EXPECT_EQ(out["first_pass_yield_bp"].number, 4667);
  EXPECT_EQ(out["units_per_hour_x100"].number, 500);
  EXPECT_EQ(out["active_hours"].number, 3);
  EXPECT_EQ(out["single_steps"]["count"].number, 2);
  EXPECT_EQ(out["since"].type, Json::Type::Null);

  const Json& kinds = out["failures_by_kind"];
  ASSERT_EQ(kinds.members.size(), 9u);
  // Eight kinds with one failure each add up to the 8 failures above. The kind other is listed
  // although its count is 0.
  for (const auto& [kind, n] : kinds.members) EXPECT_EQ(n.number, kind == "other" ? 0 : 1) << kind;

  const Json& hours = out["hours"];
  // One entry more than active_hours: the hour without units stays in the list as an entry with 0,
  // so the hours have no gap.
  ASSERT_EQ(hours.items.size(), 4u);
  EXPECT_EQ(hours.items[0]["start"].string, "2026-12-15T08:00:00.000Z");
  EXPECT_EQ(hours.items[0]["units"].number, 5);
  EXPECT_EQ(hours.items[2]["units"].number, 0);
  EXPECT_EQ(hours.items[3]["failures"].number, 3);

  const Json& programmers = out["programmers"];
  ASSERT_EQ(programmers.items.size(), 2u);
  EXPECT_EQ(programmers.items[1]["host"].string, "station-2");
  EXPECT_EQ(programmers.items[1]["programmer"].string, "/dev/hidraw0");
  EXPECT_EQ(programmers.items[1]["units"].number, 7);
  EXPECT_EQ(programmers.items[1]["yield_bp"].number, 5714);

  const Json& digests = out["digests"];
  ASSERT_EQ(digests.items.size(), 3u);
  EXPECT_EQ(digests.items[1]["md5"].string, "fedcba9876543210fedcba9876543210");
  // JSON passes the name on unchanged; making it harmless is left to the HTML page, tested below.
  EXPECT_EQ(digests.items[1]["files"].items.at(1).string, "<img src=x onerror=alert(1)>.hex");
  EXPECT_EQ(digests.items[2]["md5"].type, Json::Type::Null);
  EXPECT_EQ(digests.items[2]["failures"].number, 1);

  const Json& log = out["logs"].items.at(0);
  EXPECT_EQ(numbers(log["damaged_lines"]), (std::vector<double>{7, 21}));
  EXPECT_EQ(numbers(log["refused_lines"]), std::vector<double>{10});
  // Two damaged lines and one refused line.
  EXPECT_EQ(out["skipped_lines"].number, 3);

  const RunResult since = run({"--json", "report", kLog, "--since", "2026-12-15T09:00Z"});
  ASSERT_EQ(since.code, 0) << since.err;
  const Json cut = parseOne(since);
  EXPECT_EQ(cut["since"].string, "2026-12-15T09:00:00.000Z");
  // The five units of the 08:00 hour drop out, 15 - 5 = 10. left_out_by_since is 6 because it does
  // not count units alone.
  EXPECT_EQ(cut["units"].number, 10);
  EXPECT_EQ(cut["left_out_by_since"].number, 6);
}

TEST_F(CliTest, ReportPageIsSelfContainedAndEscapesLogText) {
  const RunResult r = run({"report", kLog, "--html", "report.html"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string page = read("report.html");
  // rfind with position 0 can match only at the very start, so nothing may stand before the
  // doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_TRUE(contains(page, "</html>"));
  EXPECT_TRUE(contains(page, "<svg")) << "units per hour and failures by kind are drawn";
  // Searched in lower case, since HTML ignores case in tags and attributes.
  EXPECT_FALSE(contains(lower(page), "<script"));
  EXPECT_FALSE(contains(lower(page), "http")) << "nothing is fetched from anywhere";
  EXPECT_FALSE(contains(lower(page), "src=\""));
  EXPECT_FALSE(contains(lower(page), "href="));
  EXPECT_FALSE(contains(lower(page), "url("));
  // The escaped form must be present as well: the absence of the raw tag alone would also hold if
  // the name had been dropped.
  EXPECT_TRUE(contains(page, "&lt;img src=x onerror=alert(1)&gt;.hex"));
  EXPECT_FALSE(contains(page, "<img"));
  EXPECT_TRUE(contains(page, "46.67 %"));

  // A page for no units at all still opens and says so.
  const RunResult empty = run({"report", kLog, "--since", "2030-01-01", "--html", "empty.html"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  const std::string emptyPage = read("empty.html");
  EXPECT_TRUE(contains(emptyPage, "No units")) << emptyPage;
  EXPECT_TRUE(contains(emptyPage, "</html>"));
  EXPECT_TRUE(contains(empty.out, "no units in the log(s)")) << empty.out;
}

TEST_F(CliTest, ReportShowsHostileLogTextAsText) {
  qim::ChipRecord rec;
  rec.timeMs = *qim::parseUtcTime("2026-12-15T09:00Z");
  // An escape character and a bell, the start and end of a sequence that sets a terminal's title.
  // Each hex escape stops by itself, as neither ] nor < is a hex digit.
  rec.host = "st\x1b]0;owned\x07<b>";
  rec.programmer = "/dev/\"hid\" & 'raw'";
  rec.model = "<svg onload=alert(2)>";
  rec.file.md5 = "<i>not a digest</i>";
  rec.passed = true;
  // The line gets its check the regular way, so the report accepts the record and the odd text
  // reaches the output instead of being skipped as damage.
  write("odd.jsonl", qim::checkedLine(qim::chipRecordJson(rec)) + "\n");

  const RunResult r = run({"report", "odd.jsonl", "--html", "odd.html"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "\x1b")) << "no terminal control sequence reaches the terminal";
  // Each control character becomes a question mark. The <b> stays, as it means nothing to a
  // terminal.
  EXPECT_TRUE(contains(r.out, "st?]0;owned?<b>")) << r.out;
  const std::string page = read("odd.html");
  // On the page control characters become the replacement character U+FFFD, and the markup is
  // escaped.
  EXPECT_TRUE(contains(page, "st&#xFFFD;]0;owned&#xFFFD;&lt;b&gt;")) << page;
  EXPECT_TRUE(contains(page, "/dev/&quot;hid&quot; &amp; &#39;raw&#39;"));
  EXPECT_TRUE(contains(page, "&lt;svg onload=alert(2)&gt;"));
  EXPECT_FALSE(contains(page, "<svg onload"));
  EXPECT_TRUE(contains(page, "&lt;i&gt;not a digest&lt;/i&gt;"));
}

TEST_F(CliTest, ReportCountsALogGivenTwiceOnce) {
  write("log.jsonl", readFile(kLog));
  // Two spellings of one path, so comparing the arguments as text would not be enough and would
  // count 30 units.
  const RunResult r = run({"--json", "report", "log.jsonl", "./log.jsonl"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(parseOne(r)["units"].number, 15);
  EXPECT_TRUE(contains(r.err, "./log.jsonl is the same file as log.jsonl")) << r.err;
}

TEST_F(CliTest, ReportInputErrorsEndWithTheirExitCodes) {
  // A copy in the test's directory, because one case below names the log itself as the output
  // page.
  write("log.jsonl", readFile(kLog));
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* mention;
  };
  // 64 marks a mistake on the command line and 2 a file that cannot be read or written. The text
  // in mention shows that the message names the culprit.
  const Case cases[] = {
      {"no log", {"report"}, 64, "needs LOG"},
      {"bad since", {"report", "log.jsonl", "--since", "yesterday"}, 64, "--since 'yesterday'"},
      {"impossible date", {"report", "log.jsonl", "--since", "2026-02-30"}, 64, "--since"},
      {"missing log", {"report", "log.jsonl", "missing.jsonl", "--html", "page.html"}, 2, "missing.jsonl"},
      {"folder as log", {"report", "folder"}, 2, "folder"},
      {"page over the log", {"report", "log.jsonl", "--html", "./log.jsonl"}, 64, "would overwrite the log log.jsonl"},
      {"page not writable", {"report", "log.jsonl", "--html", "no-such-folder/page.html"}, 2, "no-such-folder/page.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // With --json in front the errors arrive as an object too, which parseOne needs.
    args.insert(args.begin(), "--json");
    const RunResult r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    const Json out = parseOne(r);
    EXPECT_EQ(out["result"].string, "error");
    EXPECT_TRUE(contains(out["error"].string, c.mention)) << out["error"].string;
  }
  // The case with the missing log asked for this page and also named a readable log: one bad input
  // is enough to prevent the whole report.
  EXPECT_FALSE(std::filesystem::exists(dir / "page.html")) << "no page for a report that could not be made";
  EXPECT_EQ(read("log.jsonl"), readFile(kLog)) << "the log is never written";
}
