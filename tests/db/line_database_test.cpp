// SPDX-License-Identifier: Apache-2.0
// The line's database against a real PostgreSQL server (started for the test
// run by tests/db/pg_server.sh): the schema's set-up, the credentials rule,
// stations sharing one plan, stations killed at each point of a chip, the
// spool while the server cannot be reached, and a station that waits for the
// server and goes on by itself.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "cli_harness.h"
#include "db_harness.h"
#include "production/SyncedLines.h"
#include "sim/StateStore.h"
#include "store/LineStore.h"

using namespace clitest;
using namespace dbtest;

namespace {

// The number a decimal-mode user-code record with prefix "SN" carries.
uint64_t serialOfRecord(const std::vector<uint8_t>& record) {
  // A record too short to hold a number yields 0, so two such records would show up as a duplicate
  // in programmedIn.
  if (record.size() < 5) return 0;
  uint64_t value = 0;
  // The number starts at index 4, high byte first: bytes 01 2C there give 1 * 256 + 44 = 300.
  for (std::size_t i = 4; i < record.size(); ++i) value = value << 8 | record[i];
  return value;
}

// Gives the tests a common station command line and a way to read back what the simulated
// programmers really did. The tests can so hold the database's rows against a second witness that
// the database has no part in.
class Line : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("app.hex", imageText(0x800, 5));
  }

  // Only builds the arguments and runs nothing, so that a test can still put options in front or
  // take some away. The extra options go last, behind the defaults they may repeat.
  std::vector<std::string> station(const std::string& uri, std::vector<std::string> extra,
                                   const std::string& plan = "line", const std::string& start = "1") {
    // The database and spool options must stay the first four entries: the test of a plan without
    // a database erases exactly those.
    std::vector<std::string> args = {"--database", uri,          "--spool",         path("spool.jsonl"),
                                     "--json",     "station",    "app.hex",         "--model",
                                     "QIM-LA-V2J", "--steps",    "erase,user-option,verify", "--key",
                                     "42",         "--serial-format", "SN%06u",     "--serial-start",
                                     start,        "--serial-plan",   plan};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  RunResult init(const std::string& uri) { return run({"--json", "db", "init", uri}); }

  // Collects the serial numbers from the histories of all the given state files into one set, so a
  // number repeated within one programmer or across two fails the test. Failed chips are in the
  // set too; passes counts only the good ones and is added to, not reset, so the caller starts it
  // at 0.
  std::set<uint64_t> programmedIn(const std::vector<std::string>& stateFiles, int& passes) {
    std::set<uint64_t> numbers;
    for (const std::string& file : stateFiles) {
      qim::sim::HeldState held;
      std::string error;
      EXPECT_TRUE(qim::sim::loadStateFile(path(file), held, error)) << error;
      for (const auto& entry : held.history) {
        const uint64_t n = serialOfRecord(entry.userCode);
        EXPECT_TRUE(numbers.insert(n).second) << n << " was programmed twice";
        if (entry.passed) ++passes;
      }
    }
    return numbers;
  }
};

TEST_F(Line, InitCreatesTheSchemaOnceAndANewerOneIsRefused) {
  FreshDatabase db;
  // Without a schema a station is refused before anything is programmed.
  const RunResult early = sim(station(db.uri(), {"--count", "1"}));
  EXPECT_EQ(early.code, 2) << early.err;
  EXPECT_NE(early.err.find("db init"), std::string::npos) << early.err;

  // Schema 0 stands for a database without one. The second init starts from 1 and ends with a
  // single version row, which shows that repeating it is harmless.
  const Json first = parseOne(init(db.uri()));
  EXPECT_EQ(first["schema_from"].number, 0);
  EXPECT_EQ(first["schema"].number, 1);
  const Json again = parseOne(init(db.uri()));
  EXPECT_EQ(again["schema_from"].number, 1);
  Sql sql(db.uri());
  EXPECT_EQ(sql.value("SELECT count(*) FROM qim_schema"), "1");

  // Poses as a database set up by a later program: 99 is above the version 1 that init has just
  // stored.
  sql.rows("UPDATE qim_schema SET version = 99");
  const RunResult newer = init(db.uri());
  // The same newer schema ends db init with 64, but station and report with 2 below.
  EXPECT_EQ(newer.code, 64) << newer.err;
  EXPECT_NE(newer.err.find("newer"), std::string::npos) << newer.err;
  EXPECT_EQ(sql.value("SELECT version FROM qim_schema"), "99") << "a refused upgrade changes nothing";
  for (const std::vector<std::string>& args :
       {station(db.uri(), {"--count", "1"}), std::vector<std::string>{"--database", db.uri(), "report"}}) {
    const RunResult refused = sim(args);
    EXPECT_EQ(refused.code, 2) << args[4];
    EXPECT_NE(refused.err.find("newer than this program's"), std::string::npos) << refused.err;
  }
  // Checked last, so it covers the station refused for lack of a schema as well as the one refused
  // for a newer schema.
  EXPECT_FALSE(std::filesystem::exists(state)) << "no programmer was touched";
}

TEST_F(Line, PasswordOnTheCommandLineIsRefusedBeforeConnecting) {
  // A folder with no server: a tool that tried to connect would say so (2).
  const std::string nowhere = path("no-server");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // The password is tried in each form a connection string allows (user part, query parameter,
  // keyword string) and through report, station and db init, since each command takes its
  // connection string by itself.
  const std::vector<Case> cases = {
      {"URI with a password", {"--database", "postgresql://line:secret@/qim?host=" + nowhere, "report"}},
      {"password parameter", {"--database", "postgresql:///qim?host=" + nowhere + "&password=secret", "report"}},
      {"keyword string", {"--database", "host=" + nowhere + " dbname=qim password=secret", "report"}},
      {"station", station("postgresql://line:secret@/qim?host=" + nowhere, {"--count", "1"})},
      {"db init", {"db", "init", "postgresql://line:secret@/qim?host=" + nowhere}},
  };
  for (const Case& c : cases) {
    const RunResult r = sim(c.args);
    EXPECT_EQ(r.code, 64) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("password file"), std::string::npos) << c.what << "\n" << r.err;
  }
  // The bracket of the host address is never closed, so the string cannot be parsed and is refused
  // with the same code, again without a connection.
  const RunResult malformed = run({"db", "init", "postgresql://[::1"});
  EXPECT_EQ(malformed.code, 64) << malformed.err;
}

TEST_F(Line, PasswordComesFromThePasswordFile) {
  FreshDatabase db;
  const char* saved = std::getenv("PGPASSFILE");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string savedText = saved ? saved : "";
  ::unsetenv("PGPASSWORD");
  // The fields are host, port, database, user and password, and an asterisk matches anything. The
  // mode 0600 is needed because libpq ignores a password file that group or others can access.
  write("pgpass", "*:*:*:qimline:line-secret\n");
  ::chmod(path("pgpass").c_str(), 0600);
  write("wrong", "*:*:*:qimline:not-it\n");
  ::chmod(path("wrong").c_str(), 0600);

  ::setenv("PGPASSFILE", path("wrong").c_str(), 1);
  // The wrong password goes first to prove that the server really asks for one; without this the
  // accepted run would show nothing. The user qimline is also the owner FreshDatabase gives the
  // database.
  const RunResult refused = init(db.uri("qimline"));
  ::setenv("PGPASSFILE", path("pgpass").c_str(), 1);
  const RunResult accepted = init(db.uri("qimline"));
  // Put back before the checks, so later tests in this process see the old environment. A variable
  // that was not set is removed again rather than left empty.
  if (saved) ::setenv("PGPASSFILE", savedText.c_str(), 1);
  else ::unsetenv("PGPASSFILE");

  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("password"), std::string::npos) << refused.err;
  EXPECT_EQ(accepted.code, 0) << accepted.err;
}

TEST_F(Line, TwoStationsShareOnePlanWithoutIssuingANumberTwice) {
  FreshDatabase db;
  ASSERT_EQ(init(db.uri()).code, 0);
  // Two stations at once, two programmers each, one of them with a log too.
  auto withProgrammers = [&](std::vector<std::string> args, const std::string& prefix) {
    // Each programmer gets a state file named after its station, a0.state to b1.state, so the four
    // histories can be read separately afterwards.
    args.insert(args.begin(), {"--simulate=" + prefix + "0.state", "--simulate=" + prefix + "1.state", "--all"});
    return args;
  };
  RunResult a, b;
  // One station runs on a second thread and the other on this one, so both draw numbers from the
  // plan at the same time. The count applies to each programmer: 2 stations * 2 programmers * 6
  // chips = 24 numbers, 12 of them in the first station's log.
  std::thread other([&] { a = run(withProgrammers(station(db.uri(), {"--count", "6", "--log", "a.jsonl"}), "a")); });
  b = run(withProgrammers(station(db.uri(), {"--count", "6"}), "b"));
  // Only after the join may a be read, since the other thread writes it.
  other.join();
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;

  Sql sql(db.uri());
  // Grouping by state must give a single row: any number left reserved or spoiled would add a
  // second one.
  EXPECT_EQ(sql.rows("SELECT state, count(*), min(serial), max(serial) FROM serial_number GROUP BY state"),
            (Rows{{"used", "24", "1", "24"}}));
  // Each number used has exactly one record, passing, and naming it.
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number n JOIN chip_record r ON r.plan = n.plan AND r.serial = n.serial"
                      " AND r.passed AND (r.record->>'serial')::bigint = n.serial AND r.record->>'user_code' = 'SN' || n.serial"),
            "24");
  EXPECT_EQ(sql.value("SELECT count(*) FROM chip_record"), "24");
  int passes = 0;
  // The same 24 numbers as seen by the programmers. Here a number issued to both stations would be
  // caught even if the database held it only once.
  const std::set<uint64_t> programmed = programmedIn({"a0.state", "a1.state", "b0.state", "b1.state"}, passes);
  EXPECT_EQ(programmed.size(), 24u);
  EXPECT_EQ(passes, 24);
  EXPECT_EQ(*programmed.begin(), 1u);
  EXPECT_EQ(*programmed.rbegin(), 24u);
  // The log still gets its station's records.
  EXPECT_EQ(qim::readCheckedLines(path("a.jsonl")).objects.size(), 12u);

  // The report reads the same figures from the database.
  const Json report = parseOne(run({"--json", "--database", db.uri(), "report"}));
  EXPECT_EQ(report["units"].number, 24) << report["units"].number;
  EXPECT_EQ(report["passes"].number, 24);
  const RunResult text = run({"--database", db.uri(), "report", "--html", "line.html"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("units:            24"), std::string::npos) << text.out;
  EXPECT_NE(read("line.html").find("24"), std::string::npos);
}

TEST_F(Line, PlanIsStoredOnFirstUseAndOtherValuesAreRefused) {
  FreshDatabase db;
  ASSERT_EQ(init(db.uri()).code, 0);
  // This run stores the plan with start 1 and the format SN%06u, and uses up two numbers.
  ASSERT_EQ(sim(station(db.uri(), {"--count", "2"})).code, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // Each case departs from the stored plan in one value only. The format case repeats an option
  // that station() has already written, so it relies on the later one being taken.
  const std::vector<Case> cases = {
      {"start", station(db.uri(), {"--count", "1"}, "line", "5")},
      {"step", station(db.uri(), {"--count", "1", "--serial-step", "2"})},
      {"format", station(db.uri(), {"--count", "1", "--serial-format", "SN%05u"})},
  };
  for (const Case& c : cases) {
    const RunResult r = sim(c.args);
    EXPECT_EQ(r.code, 64) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("serial plan line is stored"), std::string::npos) << c.what << "\n" << r.err;
  }
  // A journal is not taken with the database, nor a plan without it.
  EXPECT_EQ(sim(station(db.uri(), {"--count", "1", "--serial-journal", "j"})).code, 64);
  std::vector<std::string> noDatabase = station(db.uri(), {"--count", "1"});
  // Drops the database and spool options with their values, which leaves a plan name and no
  // database to keep it in.
  noDatabase.erase(noDatabase.begin(), noDatabase.begin() + 4);
  EXPECT_EQ(sim(noDatabase).code, 64);
  Sql sql(db.uri());
  // Counts the numbers of all plans, so it has to run before the other plan below reserves its
  // first one.
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number"), "2") << "a refused station reserves nothing";
  // Another plan has numbers of its own.
  const Json other = parseOne(sim(station(db.uri(), {"--count", "1"}, "other", "500")));
  // Start 500 is accepted here although start 5 was refused above, because the stored values
  // belong to one plan name.
  EXPECT_EQ(other["chips"].items.at(0)["serial"].number, 500);
}

// Runs the same test once for each named point at which a station can be killed.
class LineKill : public Line, public ::testing::WithParamInterface<const char*> {};

TEST_P(LineKill, NumberInHandIsSpoiledNeverReissued) {
  FreshDatabase db;
  ASSERT_EQ(init(db.uri()).code, 0);
  const std::string point = GetParam();
  // The kill comes at the second chip, so number 1 is finished and number 2 is the one in
  // question.
  const RunResult cut = sim(station(db.uri(), {"--count", "3", "--sim-kill-at", point + ":2"}));
  // 128 plus the signal number is how a death by SIGKILL is reported. If the station ended in
  // another way, the rest would test nothing.
  ASSERT_EQ(cut.code, 128 + SIGKILL) << cut.err;
  // Killed before the reservation, the station leaves number 2 free, so nothing has to be
  // recovered and the next run may issue it. At the other points number 2 is lost and the next run
  // begins at 3.
  const bool reserved = point != "before-reserve";

  // Recovery runs as a command of its own before the restart, which is why the restart must find
  // nothing interrupted.
  const Json recovered = parseOne(run({"--json", "db", "recover", db.uri()}));
  ASSERT_EQ(recovered["interrupted"].items.size(), reserved ? 1u : 0u);
  if (reserved) EXPECT_EQ(recovered["interrupted"].items[0]["serial"].number, 2);

  const Json restart = parseOne(sim(station(db.uri(), {"--count", "2"})));
  EXPECT_EQ(restart["chips"].items.at(0)["serial"].number, reserved ? 3 : 2);
  EXPECT_TRUE(restart["interrupted"].items.empty()) << "recovered once only";

  Sql sql(db.uri());
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number WHERE state = 'reserved'"), "0");
  if (reserved)
    EXPECT_EQ(sql.rows("SELECT state, reason FROM serial_number WHERE serial = 2"),
              (Rows{{"spoiled", "interrupted"}}));
  // A record exists exactly for the numbers used, whatever the point.
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number n LEFT JOIN chip_record r ON r.serial = n.serial"
                      " WHERE (n.state = 'used') <> (r.id IS NOT NULL AND r.passed)"),
            "0");
  // The number of passes is not checked here, since it depends on the point of the kill; the
  // variable only serves the call.
  int passes = 0;
  const std::set<uint64_t> programmed = programmedIn({"programmer.state"}, passes);
  // Checked in both directions: a used number must have been programmed, and a programmed number
  // must be in the table. The second check accepts any state, because a chip may be finished while
  // its number ends up spoiled, as when the kill comes just before the mark.
  for (const auto& row : sql.rows("SELECT serial FROM serial_number WHERE state = 'used'"))
    EXPECT_TRUE(programmed.count(std::stoull(row[0]))) << row[0] << " used but never programmed";
  for (uint64_t n : programmed)
    EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number WHERE serial = " + std::to_string(n)), "1")
        << n << " programmed without being reserved";
}

// Listed in the order a chip passes them. Only before-reserve lies ahead of the reservation;
// another point of that kind would also need the condition for reserved in the test changed.
INSTANTIATE_TEST_SUITE_P(Points, LineKill,
                         ::testing::Values("before-reserve", "after-reserve", "mid-download", "mid-sequence",
                                           "after-result", "before-mark"));

// What cannot be sent waits in the spool; the next opening sends it, once.
TEST_F(Line, SpoolKeepsMarksAndRecordsUntilTheServerAnswersAndSendsThemOnce) {
  FreshDatabase db;
  ASSERT_EQ(init(db.uri()).code, 0);
  // Reserves a number without running a station, so the test holds number 1 in hand and decides
  // itself when it is marked.
  qim::LineDatabase direct;
  std::string error;
  ASSERT_TRUE(direct.connect(db.uri(), error)) << error;
  ASSERT_TRUE(direct.usePlan("line", {"SN%06u", 1, 1, false}, error)) << error;
  ASSERT_TRUE(direct.startRun("here", error)) << error;
  uint64_t serial = 0;
  ASSERT_TRUE(direct.reserve("line", [](uint64_t) { return std::string(); }, serial, error)) << error;

  qim::ChipRecord record;
  record.timeMs = qim::utcNowMs();
  record.host = "here";
  record.front = "station";
  record.programmer = "sim:0";
  record.passed = true;
  record.serial = serial;
  record.userCode = "SN000001";
  const std::string spool = path("state/spool.jsonl");
  {
    // The block ends this store before the spool is read and before another store opens the same
    // file.
    qim::LineStore down;
    // No server runs in that folder, yet opening succeeds: an unreachable server is reported by
    // unreachable() and not as an error.
    ASSERT_TRUE(down.open(uriFor(path("no-server"), "qim"), spool, error)) << error;
    EXPECT_TRUE(down.unreachable());
    qim::LineDatabase::Mark mark{qim::newRecordId(), "line", serial, true, "", direct.runId(),
                                 qim::chipRecordJson(record).dump()};
    bool deferred = false;
    // Success with deferred set means that the mark is only in the spool and has not reached the
    // database.
    ASSERT_TRUE(down.mark(mark, deferred, error)) << error;
    EXPECT_TRUE(deferred);
    qim::ChipRecord single = record;
    // A record without a serial number goes through addRecord and not through a mark, so both
    // kinds of entry end up in the spool.
    single.serial.reset();
    single.action = qim::ChipAction::Step;
    ASSERT_TRUE(down.addRecord(single, error)) << error;
    // A mark of a number nobody reserved: refused when sent.
    mark.markId = qim::newRecordId();
    // Accepted for now, because only the server knows which numbers are reserved. It is turned
    // down when the spool is sent.
    mark.serial = 99;
    ASSERT_TRUE(down.mark(mark, deferred, error)) << error;
  }
  // Kept as text so that the very same entries, ids included, can be sent a second time. The three
  // are the mark, the single record and the mark of number 99.
  const std::string kept = read("state/spool.jsonl");
  EXPECT_EQ(qim::readCheckedLinesText(kept).objects.size(), 3u);

  Sql sql(db.uri());
  // Still reserved: the deferred mark must not have changed anything on the server.
  EXPECT_EQ(sql.value("SELECT state FROM serial_number WHERE serial = 1"), "reserved");
  // The first round sends the spool; the second gets the same text again and must leave the tables
  // as they are.
  for (int round = 0; round < 2; ++round) {
    qim::LineStore up;
    ASSERT_TRUE(up.open(db.uri(), spool, error)) << error;
    EXPECT_FALSE(up.unreachable());
    EXPECT_TRUE(read("state/spool.jsonl").empty()) << "round " << round;
    EXPECT_EQ(sql.value("SELECT state FROM serial_number WHERE serial = 1"), "used");
    // One record came with the mark of number 1 and the other is the single one; number 99 adds
    // none.
    EXPECT_EQ(sql.value("SELECT count(*) FROM chip_record"), "2") << "round " << round << ": nothing stored twice";
    EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number"), "1");
    // The refused mark is added to the rejected file each time it is sent, so the file holds one
    // entry after the first round and two after the second.
    EXPECT_EQ(qim::readCheckedLines(spool + ".rejected").objects.size(), std::size_t(round + 1));
    // The same entries again, as after a run killed before it emptied the spool.
    write("state/spool.jsonl", kept);
  }
}

// The server goes away while a station runs: the station programs no
// further chip, says so, and goes on by itself once the server is back.
TEST_F(Line, StationWaitsForTheServerAndGoesOn) {
  // A server of its own, because halting the shared one would disturb the other tests.
  const std::string stateFile = path("own-server");
  ASSERT_EQ(std::system((std::string(QIM_PG_SCRIPT) + " start " + stateFile).c_str()), 0);
  // Stops the server even when an ASSERT leaves the test early. It is declared before the station
  // and the connections, so it is destroyed after them and the server outlives its users.
  struct Stop {
    std::string file;
    ~Stop() {
      EXPECT_EQ(std::system((std::string(QIM_PG_SCRIPT) + " stop " + file).c_str()), 0)
          << "the test's server did not stop";
    }
  } stop{stateFile};
  const std::string folder = serverFolder(stateFile);
  const std::string uri = uriFor(folder, "qim");
  ASSERT_EQ(init(uri).code, 0);

  std::vector<std::string> args = station(uri, {"--count", "15"});
  // The latency draws the run out, so that chips are still to be done when the server is halted.
  args.insert(args.begin(), {"--simulate=" + state, "--sim-latency", "2"});
  OperatorRun line(args, dir.string());
  Sql watch(uri);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for three used numbers, so the halt comes in the middle of the run and not before the
  // first chip or after the last.
  while (std::stoi(watch.value("SELECT count(*) FROM serial_number WHERE state = 'used'")) < 3 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls the condition, deadline above
  ASSERT_EQ(std::system((std::string(QIM_PG_SCRIPT) + " halt " + stateFile).c_str()), 0);
  // The server may come back only after this message; resumed earlier, it could return before the
  // station had noticed the outage.
  EXPECT_TRUE(line.waitFor("no further chip is programmed until it answers")) << line.said();
  ASSERT_EQ(std::system((std::string(QIM_PG_SCRIPT) + " resume " + stateFile).c_str()), 0);
  EXPECT_TRUE(line.waitFor("the database answers again")) << line.said();
  const int status = line.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line.said();

  // A new connection, because the one in watch was opened before the halt.
  Sql sql(uri);
  // One row with 15 used numbers means that the outage spoiled none and left none reserved.
  EXPECT_EQ(sql.rows("SELECT state, count(*) FROM serial_number GROUP BY state"), (Rows{{"used", "15"}}));
  EXPECT_EQ(sql.value("SELECT count(*) FROM chip_record WHERE passed"), "15");
  int passes = 0;
  // 15 different numbers and 15 passes show that no chip was programmed a second time after the
  // outage.
  EXPECT_EQ(programmedIn({"programmer.state"}, passes).size(), 15u);
  EXPECT_EQ(passes, 15);
  // Whatever had to wait during the outage has been sent by the end of the run.
  EXPECT_TRUE(read("spool.jsonl").empty());
}

}  // namespace
