// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli serve as a process: its report is report --json over the
// same records while logs grow, its events come one per record in order,
// its token rule holds, and in Debian's Chromium (headless) the page shows
// the figures of report --json and follows a station's chips as they come,
// with every value from a record shown as text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "dashboard_harness.h"
#include "production/ChipRecord.h"
#include "production/SyncedLines.h"

using namespace clitest;

namespace {

const std::string kFixtureLog = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";

class Serve : public CliTest {
 protected:
  // report --json over the logs, as the tool prints it.
  std::string reportJson(std::vector<std::string> args) {
    args.insert(args.begin(), {"--json", "report"});
    const RunResult r = run(args);
    EXPECT_TRUE(r.code == 0) << r.err;
    return r.out;
  }
  std::string get(const ServeRun& s, const std::string& path, int* status = nullptr) {
    httplib::Client c = s.client();
    httplib::Result r = c.Get(path.c_str());
    if (status) *status = r ? r->status : -1;
    return r ? r->body : "";
  }
  // A chip run on a virtual programmer with its record into `log`.
  void chip(const std::string& log, bool passes) {
    std::vector<std::string> args = {"--log", log, "run", "--steps", "erase,verify"};
    if (!passes) args.insert(args.begin(), "--sim-fault=verify");
    const RunResult r = sim(args);
    EXPECT_EQ(r.code, passes ? 0 : 1) << r.err;
  }
  // Waits until /api/v1/report answers `expected`; the last answer otherwise.
  std::string reportOnceItIs(const ServeRun& s, const std::string& expected, const std::string& query = "") {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string got;
    while (Clock::now() < deadline) {
      got = get(s, "/api/v1/report" + query);
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }
};

std::string centi(int64_t x100) {
  const std::string cents = std::to_string(x100 % 100);
  return std::to_string(x100 / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

// A TCP connection to port on the loopback address; -1 when it fails.
int loopbackConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

TEST_F(Serve, ReportIsReportJsonOverTheSameRecordsWhileLogsGrow) {
  // Two logs: the fixture (damaged lines, a torn last line) and one that
  // grows from empty; the same log by a second name is read once.
  write("a.jsonl", readFile(kFixtureLog));
  write("b.jsonl", "");
  std::filesystem::create_symlink(dir / "a.jsonl", dir / "a-again.jsonl");
  ServeRun s({"serve", "--log", "a.jsonl", "--log", "b.jsonl", "--log", "a-again.jsonl"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  EXPECT_NE(s.child().said().find("a-again.jsonl is the same file as a.jsonl"), std::string::npos) << s.child().said();

  EXPECT_EQ(get(s, "/api/v1/report"), reportJson({"a.jsonl", "b.jsonl"}));
  EXPECT_EQ(get(s, "/api/v1/report?since=2026-12-15T09:00"), reportJson({"a.jsonl", "b.jsonl", "--since", "2026-12-15T09:00"}));

  // Chips go to both logs, the torn line of the first is closed by the
  // next record; each answer must again be report --json.
  chip("b.jsonl", false);
  chip("a.jsonl", true);
  chip("b.jsonl", true);
  const std::string expected = reportJson({"a.jsonl", "b.jsonl"});
  EXPECT_EQ(reportOnceItIs(s, expected), expected);
  const std::string since = reportJson({"a.jsonl", "b.jsonl", "--since", "2026-12-15T11:00"});
  EXPECT_EQ(reportOnceItIs(s, since, "?since=2026-12-15T11:00"), since);

  int status = 0;
  const std::string bad = get(s, "/api/v1/report?since=yesterday", &status);
  EXPECT_EQ(status, 400);
  EXPECT_NE(bad.find("bad since"), std::string::npos) << bad;

  // Without a token it answers only to a loopback host name (no page
  // elsewhere reaches it through a name pointed at 127.0.0.1).
  httplib::Client c = s.client();
  const auto rebound = c.Get("/api/v1/report", {{"Host", "dashboard.example:8080"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  const auto named = c.Get("/api/v1/report", {{"Host", "localhost:9000"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200);

  // It only reads: nothing but GET and HEAD, and a stop signal ends it cleanly.
  const auto post = c.Post("/api/v1/report", "x", "text/plain");
  ASSERT_TRUE(post) << httplib::to_string(post.error());
  EXPECT_EQ(post->status, 405);
  s.child().signal(SIGTERM);
  EXPECT_EQ(s.child().wait(), 0) << s.child().said();
  EXPECT_NE(s.child().said().find("SIGTERM: the dashboard stops"), std::string::npos) << s.child().said();
}

TEST_F(Serve, EventsComeOnePerNewRecordInOrder) {
  write("line.jsonl", readFile(kFixtureLog));
  ServeRun s({"serve", "--log", "line.jsonl"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();

  EventStream events(s);
  ASSERT_TRUE(events.holds(": stream of chip records")) << events.text();
  chip("line.jsonl", true);
  chip("line.jsonl", false);
  chip("line.jsonl", true);
  ASSERT_TRUE(events.holds("id: 3\n")) << events.text();
  events.finish([&] { chip("line.jsonl", true); });
  const std::string stream = events.text();

  // The events are the log's last three records, in the log's order.
  const qim::CheckedLines lines = qim::readCheckedLines(path("line.jsonl"));
  ASSERT_GE(lines.objects.size(), 3u);
  std::vector<std::string> records;
  std::size_t at = 0;
  for (int id = 1; id <= 3; ++id) {
    const std::string head = "id: " + std::to_string(id) + "\nevent: record\ndata: ";
    at = stream.find(head, at);
    ASSERT_NE(at, std::string::npos) << stream;
    at += head.size();
    records.push_back(stream.substr(at, stream.find('\n', at) - at));
  }
  for (int i = 0; i < 3; ++i) {
    const auto record = qim::chipRecordFromJson(lines.objects[lines.objects.size() - 4 + std::size_t(i)]);
    ASSERT_TRUE(record);
    EXPECT_EQ(records[std::size_t(i)], qim::chipRecordJson(*record).dump());
  }
  EXPECT_NE(records[1].find("\"failure\":\"verify\""), std::string::npos) << records[1];
}

TEST_F(Serve, SilentAndStalledClientsHoldUpNoOne) {
  write("line.jsonl", readFile(kFixtureLog));
  ServeRun s({"serve", "--log", "line.jsonl"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  // More clients than a small pool of server threads: half of them ask for
  // the event stream and never read it, half send half a request and wait.
  std::vector<int> idle;
  for (int i = 0; i < 48; ++i) {
    const int fd = loopbackConnection(s.port());
    ASSERT_GE(fd, 0);
    const std::string request = i % 2 ? "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : "GET /api/v1/rep";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    idle.push_back(fd);
  }
  // The others are answered at once, and a stream that reads gets its events.
  const auto before = Clock::now();
  int status = 0;
  EXPECT_EQ(get(s, "/api/v1/report", &status), reportJson({"line.jsonl"}));
  EXPECT_EQ(status, 200);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
  EventStream stream(s);
  ASSERT_TRUE(stream.holds(": stream of chip records"));
  chip("line.jsonl", true);
  chip("line.jsonl", true);
  EXPECT_TRUE(stream.holds("id: 2\n")) << stream.text();
  stream.finish([&] { chip("line.jsonl", true); });
  for (const int fd : idle) ::close(fd);
}

TEST_F(Serve, AnAnswerGivenBeforeTheBodyIsReadArrivesWhole) {
  // The server refuses a POST from its head alone and closes with the body
  // unread; the answer must still reach the client every time.
  write("line.jsonl", readFile(kFixtureLog));
  ServeRun s({"serve", "--log", "line.jsonl"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  // Several clients at once, each on fresh connections (the loss showed in
  // a few percent of them).
  std::atomic<int> refused{0}, lost{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        httplib::Client c = s.client();
        (void)c.Get("/api/v1/live");
        const auto post = c.Post("/api/v1/report", "x", "text/plain");
        if (!post) ++lost;
        else refused += post->status == 405;
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(refused.load(), 1000);
}

TEST_F(Serve, ARequestHeadPastItsBoundEndsOnlyItsConnection) {
  write("line.jsonl", readFile(kFixtureLog));
  ServeRun s({"serve", "--log", "line.jsonl"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  // Header lines without end: the library would keep every one of them.
  const int fd = loopbackConnection(s.port());
  ASSERT_GE(fd, 0);
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::size_t sent = 0;
  bool cutOff = false;
  while (sent < (64u << 20) && !cutOff) {
    const std::string chunk = head + line + line + line + line;
    head.clear();
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) cutOff = true;
    else sent += std::size_t(n);
  }
  ::close(fd);
  EXPECT_TRUE(cutOff) << sent << " bytes of head were taken";
  EXPECT_LT(sent, 4u << 20);  // the guard's bound and the kernel's buffers, no more
  // The others are served as before.
  int status = 0;
  EXPECT_EQ(get(s, "/api/v1/report", &status), reportJson({"line.jsonl"}));
  EXPECT_EQ(status, 200);
}

TEST_F(Serve, OffLoopbackEveryRequestNeedsTheTokenFromASafeFile) {
  write("line.jsonl", readFile(kFixtureLog));
  const std::string token = "7c1d0e5b9a8f4c3e2d1b0a9f8e7d6c5b";
  write("token", token + "\n");
  ASSERT_EQ(::chmod(path("token").c_str(), 0600), 0);

  // Any other address needs the token; the token's file must be private
  // and the token long enough.
  RunResult r = run({"serve", "--log", "line.jsonl", "--listen", "0.0.0.0:0"});
  EXPECT_EQ(r.code, 64) << r.err;
  EXPECT_NE(r.err.find("needs --token-file"), std::string::npos) << r.err;
  write("open-token", token + "\n");
  ASSERT_EQ(::chmod(path("open-token").c_str(), 0644), 0);
  r = run({"serve", "--log", "line.jsonl", "--token-file", "open-token"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("anyone may read"), std::string::npos) << r.err;
  write("short-token", "abc\n");
  ASSERT_EQ(::chmod(path("short-token").c_str(), 0600), 0);
  r = run({"serve", "--log", "line.jsonl", "--token-file", "short-token"});
  EXPECT_EQ(r.code, 64) << r.err;
  r = run({"serve", "--log", "line.jsonl", "--listen", "127.0.0.1:99999"});
  EXPECT_EQ(r.code, 64) << r.err;

  // With a token every request must carry it (here on loopback, where the
  // token holds as well when given).
  ServeRun s({"serve", "--log", "line.jsonl", "--token-file", "token"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  const auto status = [&](const std::string& path, const httplib::Headers& headers) {
    httplib::Client c = s.client();
    if (path == "/api/v1/events") {
      // The stream does not end: its status is taken, then the stream left.
      int streamStatus = -1;
      (void)c.Get(
          path.c_str(), headers,
          [&](const httplib::Response& head) {
            streamStatus = head.status;
            return false;
          },
          [](const char*, std::size_t) { return false; });
      return streamStatus;
    }
    const auto res = c.Get(path.c_str(), headers);
    return res ? res->status : -1;
  };
  const std::string basic = httplib::make_basic_authentication_header("supervisor", token).second;
  const std::string wrongBasic = httplib::make_basic_authentication_header("x", "wrong").second;
  for (const std::string p : {"/", "/api/v1/report", "/api/v1/live", "/api/v1/events"}) {
    EXPECT_EQ(status(p, {}), 401) << p;
    EXPECT_EQ(status(p, {{"Authorization", "Bearer " + token.substr(0, 31)}}), 401) << p;
    EXPECT_EQ(status(p, {{"Authorization", "Bearer " + token + "0"}}), 401) << p;
    EXPECT_EQ(status(p, {{"Authorization", wrongBasic}}), 401) << p;
    EXPECT_EQ(status(p, {{"Authorization", "Bearer " + token}}), 200) << p;
    EXPECT_EQ(status(p, {{"Authorization", basic}}), 200) << p;
  }
  httplib::Client c = s.client();
  const auto refused = c.Get("/");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->has_header("WWW-Authenticate"));
  EXPECT_EQ(refused->body.find("<html"), std::string::npos);
  // The answer with the token is the one without a token elsewhere.
  const auto report = c.Get("/api/v1/report", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->body, reportJson({"line.jsonl"}));
}

// ---------------------------------------------------------------- in the browser

class ServeInBrowser : public Serve {
 protected:
  // The browser's profile is in the test's folder: the browser is closed
  // before the folder is removed.
  void TearDown() override {
    browser.quit();
    Serve::TearDown();
  }
  // The figure shown in element `id`, once the page has drawn its first figures.
  std::string shown(const std::string& id) {
    return browser.text("document.getElementById('" + id + "').textContent");
  }
  Browser browser;
};

TEST_F(ServeInBrowser, PageShowsReportFiguresAndFollowsAStation) {
  write("line.jsonl", readFile(kFixtureLog));
  write("app.hex", imageText(0x800, 5));
  ServeRun s({"serve", "--log", "line.jsonl", "--lang", "en"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  ASSERT_TRUE(browser.start(dir / "profile"));
  ASSERT_TRUE(browser.open(s.url()));

  // The figures shown are report --json's.
  const auto expectReportShown = [&](int64_t units) {
    const Json report = parseOne(run({"--json", "report", "line.jsonl"}));
    ASSERT_EQ(int64_t(report["units"].number), units);
    std::string last;
    ASSERT_TRUE(browser.waitUntil(
        "document.getElementById('report-units').textContent",
        [&](const qim::JsonValue& v) { return v.asString() && *v.asString() == std::to_string(units); }, last))
        << last;
    EXPECT_EQ(shown("report-passes"), std::to_string(int64_t(report["passes"].number)));
    EXPECT_EQ(shown("report-failures"), std::to_string(int64_t(report["failures"].number)));
    EXPECT_EQ(shown("report-yield"), centi(int64_t(report["first_pass_yield_bp"].number)) + " %");
    EXPECT_EQ(shown("report-rate"), centi(int64_t(report["units_per_hour_x100"].number)));
    EXPECT_EQ(shown("report-skipped"), std::to_string(int64_t(report["skipped_lines"].number)));
    const auto rows = browser.eval("document.querySelectorAll('#report-programmers tr').length");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->asInt(), int64_t(report["programmers"].items.size()));
    // One bar pair per hour row of the report.
    const auto bars = browser.eval("document.querySelectorAll('#hours-chart rect.barpass').length");
    ASSERT_TRUE(bars);
    EXPECT_EQ(bars->asInt(), int64_t(report["hours"].items.size()) + 1);  // and the legend's
  };
  expectReportShown(15);
  EXPECT_EQ(browser.text("document.title"), "Line dashboard");
  EXPECT_EQ(shown("status"), "live");

  // A station on virtual programmers: two chips pass, then one fails verify.
  const std::vector<std::string> station = {"station", "app.hex", "--model", "QIM-LA-V2J", "--steps",
                                            "erase,user-option,verify", "--key", "42", "--serial-format",
                                            "SN%06u", "--serial-start", "1", "--serial-journal", "line.journal",
                                            "--log", "line.jsonl"};
  std::vector<std::string> passing = station;
  passing.insert(passing.end(), {"--count", "2"});
  RunResult r = sim(passing);
  ASSERT_EQ(r.code, 0) << r.err;
  expectReportShown(17);
  std::vector<std::string> failing = station;
  failing.insert(failing.begin(), "--sim-fault=verify");
  failing.insert(failing.end(), {"--count", "1"});
  r = sim(failing);
  ASSERT_EQ(r.code, 1) << r.err;
  expectReportShown(18);

  // The failure list starts with the station's failed chip.
  std::string last;
  EXPECT_TRUE(browser.waitUntil(
      "Array.from(document.querySelectorAll('#failures tr:first-child td')).map(td => td.textContent).join('|')",
      [](const qim::JsonValue& v) {
        return v.asString() && v.asString()->find("|sim:0|") != std::string::npos &&
               v.asString()->find("|verify|") != std::string::npos && v.asString()->find("|app.hex") != std::string::npos;
      },
      last))
      << last;
  // The hour and the day shown count the records of the log in that hour and day.
  const std::string hourLabel = shown("hour-label"), dayLabel = shown("day-label");
  const int64_t dayStart = *qim::parseUtcTime(dayLabel.substr(0, 10));
  const int64_t hourStart = dayStart + std::stoll(hourLabel.substr(0, 2)) * 3600000;
  int64_t inHour = 0, inDay = 0;
  for (const qim::JsonValue& object : qim::readCheckedLines(path("line.jsonl")).objects) {
    const auto record = qim::chipRecordFromJson(object);
    if (!record || record->action != qim::ChipAction::Sequence) continue;
    inHour += record->timeMs >= hourStart && record->timeMs < hourStart + 3600000;
    inDay += record->timeMs >= dayStart && record->timeMs < dayStart + 24 * 3600000;
  }
  EXPECT_GE(inDay, 3);
  EXPECT_EQ(shown("hour-units"), std::to_string(inHour));
  EXPECT_EQ(shown("day-units"), std::to_string(inDay));
  EXPECT_TRUE(browser.waitUntil(
      "Array.from(document.querySelectorAll('#programmers tr')).map(tr => tr.textContent).join('|')",
      [](const qim::JsonValue& v) { return v.asString() && v.asString()->find("sim:0") != std::string::npos &&
                                           v.asString()->find("FAIL") != std::string::npos; },
      last))
      << last;

  // The other language, on the open page.
  ASSERT_TRUE(browser.eval("document.getElementById('lang-zh').click() || true"));
  EXPECT_EQ(browser.text("document.title"), "产线看板");
  EXPECT_EQ(browser.text("document.querySelector('#kinds tr td').textContent"), "校验");
}

TEST_F(ServeInBrowser, ValuesFromRecordsShowAsText) {
  // A record whose fields are markup: the page must show them as they are
  // and run none of it.
  qim::ChipRecord record;
  record.timeMs = qim::utcNowMs();
  record.host = "<img src=x onerror=\"window.__pwned='host'\">";
  record.programmer = "</td><script>window.__pwned='programmer'</script>";
  record.model = "<script>window.__pwned='model'</script>";
  record.file.name = "lot&amp;<b>7</b>.qim";
  record.passed = false;
  record.failure = qim::ChipFailure::Verify;
  write("line.jsonl", qim::checkedLine(qim::chipRecordJson(record)) + "\n");
  ServeRun s({"serve", "--log", "line.jsonl", "--lang", "en"}, dir.string());
  ASSERT_GT(s.port(), 0) << s.child().said();
  ASSERT_TRUE(browser.start(dir / "profile"));
  ASSERT_TRUE(browser.open(s.url()));

  std::string last;
  ASSERT_TRUE(browser.waitUntil(
      "Array.from(document.querySelectorAll('#failures tr:first-child td')).map(td => td.textContent)",
      [&](const qim::JsonValue& v) { return v.dump().find("onerror") != std::string::npos; }, last))
      << last;
  const auto cells = browser.eval("Array.from(document.querySelectorAll('#failures tr:first-child td')).map(td => td.textContent)");
  ASSERT_TRUE(cells);
  qim::JsonValue expected = qim::JsonValue::array();
  for (const std::string& text : {std::string(""), record.host, record.programmer, record.model, std::string("verify"),
                                  std::string(""), record.file.name})
    expected.push(text);
  // The time cell varies; every other cell is the record's text as it is.
  qim::JsonValue got = *cells;
  std::string gotText = got.dump();
  gotText = "[\"\"" + gotText.substr(gotText.find(','));
  EXPECT_EQ(gotText, expected.dump());
  EXPECT_EQ(browser.text("String(window.__pwned)"), "undefined");
  EXPECT_EQ(browser.eval("document.scripts.length")->asInt(), 1);
  EXPECT_EQ(browser.eval("document.querySelectorAll('img, b').length")->asInt(), 0);
  // The report's rows too.
  EXPECT_NE(browser.text("document.getElementById('report-programmers').textContent").find(record.host),
            std::string::npos);
}
