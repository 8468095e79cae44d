// SPDX-License-Identifier: Apache-2.0
// The production station against the virtual programmer, as a process: the
// programmer's state file records every program step with the user code it
// wrote, the serial journal records every number issued, and together they
// prove that a station killed at any point of a chip never programs a number
// twice and never loses one.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "cli_harness.h"
#include "files/HexRecord.h"
#include "files/ImportCheck.h"
#include "files/Md5.h"
#include "production/ChipRecord.h"
#include "production/SyncedLines.h"
#include "sim/StateStore.h"

using namespace clitest;

namespace {

// The number a decimal-mode user-code record with prefix "SN" carries.
uint64_t serialOfRecord(const std::vector<uint8_t>& record) {
  // At least five bytes are needed: two before the prefix, the two letters and one byte of number.
  // An EXPECT notes the failure but lets the function run on, so the return after it is what keeps
  // the indexing below within a short record.
  EXPECT_GE(record.size(), 5u);
  if (record.size() < 5) return 0;
  EXPECT_EQ(record[1], 2);
  EXPECT_EQ(std::string(record.begin() + 2, record.begin() + 4), "SN");
  uint64_t value = 0;
  // The number is stored high byte first, so each new byte pushes the earlier ones up by eight
  // bits: bytes 01 2C give 1 * 256 + 44 = 300.
  for (std::size_t i = 4; i < record.size(); ++i) value = value << 8 | record[i];
  return value;
}

// The journal's lines sorted by kind. A number in `reserved` with no entry in `marks` is one that
// was issued but never settled. `reserved` is a vector so that a number issued twice shows up
// twice.
struct JournalView {
  std::vector<uint64_t> reserved;  // in order
  std::map<uint64_t, std::string> marks;  // "used" or "spoiled <reason>"
  int markLines = 0;
};

// State file and journal live as long as one test, so successive runs within a test continue from
// each other, as a restarted station would. A test that needs a fresh start removes both files
// itself.
class Station : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("app.hex", imageText(0x800, 5));
  }

  // Positions matter to the callers: one test erases the first element to drop --json, another
  // overwrites element 2 to change the image. `extra` goes last so that an option repeated there
  // overrides the default here.
  std::vector<std::string> station(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--json",          "station",         "app.hex",          "--model",
                                     "QIM-LA-V2J",      "--steps",         "erase,user-option,verify",     "--key",
                                     "42",              "--serial-format", "SN%06u",           "--serial-start",
                                     "1",               "--serial-journal", journal};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Reads the programmer's side of the story straight from its state file, independently of what
  // the station reported. Entries come from all runs on that file, so a test with two runs sees
  // both.
  std::vector<qim::sim::ProgramEntry> history() {
    qim::sim::HeldState held;
    std::string error;
    EXPECT_TRUE(qim::sim::loadStateFile(state, held, error)) << error;
    return held.history;
  }

  JournalView readJournal() {
    JournalView view;
    const qim::CheckedLines lines = qim::readCheckedLines(path(journal));
    EXPECT_TRUE(lines.readable) << lines.error;
    for (const qim::JsonValue& line : lines.objects) {
      const std::string event = *line.find("event")->asString();
      // A plan line issues no number, so it is passed over before the serial is read.
      if (event == "plan") continue;
      const uint64_t serial = uint64_t(*line.find("serial")->asInt());
      if (event == "reserve") {
        view.reserved.push_back(serial);
      } else {
        ++view.markLines;
        // The check comes before the assignment because the assignment would overwrite an earlier
        // mark and hide that the number was settled twice.
        EXPECT_EQ(view.marks.count(serial), 0u) << serial << " marked twice";
        view.marks[serial] = event == "used" ? "used" : "spoiled " + *line.find("reason")->asString();
      }
    }
    return view;
  }

  // A bare name, since the station runs inside the test's folder. Code in the test process has to
  // use path(journal) to reach the same file.
  const std::string journal = "line.journal";
};

// TMPDIR points at an empty folder of the test while it lives: a station
// writes nothing there, not even a chip's production file (it carries the
// enciphered password, and a killed station would leave it behind).
class EmptyTmpDir {
 public:
  explicit EmptyTmpDir(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directory(folder_);
    // The old value is copied into a string of its own, because setenv may invalidate the pointer
    // getenv returned. An empty optional means the variable was not set, which differs from set
    // but empty.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  // Puts the environment back even when an ASSERT leaves the test early, so later tests in this
  // process do not inherit a folder that may be gone.
  ~EmptyTmpDir() {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  // A copy would restore TMPDIR when it died, while the first object still counts on its own
  // setting.
  EmptyTmpDir(const EmptyTmpDir&) = delete;
  EmptyTmpDir& operator=(const EmptyTmpDir&) = delete;
  bool stillEmpty() const { return std::filesystem::is_empty(folder_); }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> saved_;
};

// Keeps the order of the chips array, so a comparison with the result checks the sequence of
// numbers as well as their values.
std::vector<uint64_t> serialsOf(const Json& summary) {
  std::vector<uint64_t> out;
  for (const Json& chip : summary["chips"].items) out.push_back(uint64_t(chip["serial"].number));
  return out;
}

TEST_F(Station, ChipsGetNumbersInTurnAndARestartGoesOn) {
  const EmptyTmpDir temporary(dir / "tmp");
  const Json first = simJson(station({"--count", "3"}));
  EXPECT_EQ(first["programmed"].number, 3);
  EXPECT_EQ(serialsOf(first), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(first["chips"].items[1]["user_code"].string, "SN000002");
  EXPECT_EQ(first["next_serial"].number, 4);
  EXPECT_EQ(first["next_user_code"].string, "SN000004");

  // The defaults still ask for --serial-start 1, yet the chip must get 4: the journal's highest
  // number takes precedence over the start option.
  const Json second = simJson(station({"--count", "1", "--serial-step", "1"}));
  EXPECT_EQ(serialsOf(second), std::vector<uint64_t>{4});
  EXPECT_TRUE(second["interrupted"].items.empty());

  std::vector<uint64_t> programmed;
  for (const auto& entry : history()) {
    EXPECT_TRUE(entry.passed);
    programmed.push_back(serialOfRecord(entry.userCode));
  }
  EXPECT_EQ(programmed, (std::vector<uint64_t>{1, 2, 3, 4}));
  JournalView j = readJournal();
  EXPECT_EQ(j.reserved, (std::vector<uint64_t>{1, 2, 3, 4}));
  // operator[] yields an empty string for a number without a mark, so an unsettled number fails
  // the comparison here instead of throwing.
  for (uint64_t n : j.reserved) EXPECT_EQ(j.marks[n], "used");
  EXPECT_TRUE(temporary.stillEmpty()) << "a production file went to disk";
}

// Adds the kill point as a parameter to the same fixture, so each point becomes a test with its
// own folder, journal and state file.
class StationKill : public Station, public ::testing::WithParamInterface<const char*> {};

TEST_P(StationKill, NoNumberIsProgrammedTwiceOrLost) {
  const std::string point = GetParam();
  // The suffix :2 aims the kill at the second chip. Chip 1 is finished by then and number 2 is the
  // one at stake in the checks below.
  std::vector<std::string> killed = station({"--count", "3", "--sim-kill-at", point + ":2", "--log", "line.jsonl"});
  // The killed process leaves no JSON summary to parse, so this goes through run() and must name
  // the state file itself.
  killed.insert(killed.begin(), "--simulate=" + state);
  {
    const EmptyTmpDir temporary(dir / "tmp");
    const RunResult cut = run(killed);
    // Death by signal is reported the way a shell does it, 128 + 9 = 137. This is an ASSERT
    // because the restart proves nothing if the first run was not cut off.
    ASSERT_EQ(cut.code, 128 + SIGKILL) << "the station was to be killed at " << point << "\n" << cut.err;
    EXPECT_TRUE(temporary.stillEmpty()) << "the killed station left a production file behind";
  }

  const Json restart = simJson(station({"--count", "2", "--log", "line.jsonl"}));
  // Before the reservation, number 2 is not yet in the journal, so the restart may issue it: chips
  // 2 and 3. At the other points it has been issued and its fate is unknown, so it is given up and
  // the restart goes on with 3 and 4.
  const bool reservedBeforeKill = point != "before-reserve";
  const std::vector<uint64_t> interrupted = reservedBeforeKill ? std::vector<uint64_t>{2} : std::vector<uint64_t>{};
  std::vector<uint64_t> reported;
  for (const Json& n : restart["interrupted"].items) reported.push_back(uint64_t(n.number));
  EXPECT_EQ(reported, interrupted);
  // Numbers go on after the highest issued.
  EXPECT_EQ(serialsOf(restart), reservedBeforeKill ? (std::vector<uint64_t>{3, 4}) : (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(restart["programmed"].number, 2);

  JournalView j = readJournal();
  std::set<uint64_t> issued(j.reserved.begin(), j.reserved.end());
  // The set drops repeats, so equal sizes mean that no number was reserved twice across the two
  // runs.
  EXPECT_EQ(issued.size(), j.reserved.size()) << "a number was reserved twice";
  for (uint64_t n : j.reserved) EXPECT_TRUE(j.marks.count(n)) << n << " is neither used nor spoiled";
  if (reservedBeforeKill) EXPECT_EQ(j.marks[2], "spoiled interrupted");

  std::set<uint64_t> programmed;
  for (const auto& entry : history()) {
    const uint64_t n = serialOfRecord(entry.userCode);
    EXPECT_TRUE(programmed.insert(n).second) << n << " was programmed twice";
    EXPECT_TRUE(issued.count(n)) << n << " was programmed without being in the journal";
    // Checked in one direction on purpose. A chip can be in the history while its number is
    // spoiled: killed after the result, chip 2 was programmed but its mark is "spoiled
    // interrupted".
    if (j.marks[n] == "used") EXPECT_TRUE(entry.passed);
  }
  for (const auto& [n, mark] : j.marks)
    if (mark == "used") EXPECT_TRUE(programmed.count(n)) << n << " marked used but never programmed";
  // Every record in the log names a number of the journal, and a number
  // marked used has its passing record.
  std::set<uint64_t> loggedPass;
  for (const qim::JsonValue& line : qim::readCheckedLines(path("line.jsonl")).objects) {
    const auto record = qim::chipRecordFromJson(line);
    // Must stop the test on failure, since the lines below dereference both the record and its
    // serial.
    ASSERT_TRUE(record && record->serial);
    EXPECT_TRUE(issued.count(*record->serial)) << *record->serial << " logged without being in the journal";
    if (record->passed) EXPECT_TRUE(loggedPass.insert(*record->serial).second) << *record->serial << " logged twice";
  }
  // Again one way: a kill just before the mark may leave a number spoiled although its chip was
  // programmed, whereas a used number without a passing record would be a gap in the log.
  for (const auto& [n, mark] : j.marks)
    if (mark == "used") EXPECT_TRUE(loggedPass.count(n)) << n << " marked used without its record";
  // Once the host has seen the sequence under way, the state file has
  // recorded it, as a programmer's flash would.
  if (point == "mid-sequence" || point == "after-result" || point == "before-mark")
    EXPECT_TRUE(programmed.count(2)) << "the killed run's chip 2 is missing from the programmer's history";
  else if (point != "before-reserve")
    EXPECT_FALSE(programmed.count(2)) << "chip 2 was cut off before its download ended";
}

INSTANTIATE_TEST_SUITE_P(Points, StationKill,
                         ::testing::Values("before-reserve", "after-reserve", "mid-download", "mid-sequence",
                                           "after-result", "before-mark"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest does not accept a hyphen in a parameter's test name, so
                           // "mid-download" becomes "middownload".
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST_F(Station, NumbersThatDoNotFitStopBeforeAnythingIsProgrammed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The first start is 2^32, one past the largest 32-bit number. The second starts in range, but
  // its third number is 4294967294 + 2 = 4294967296, so the whole run has to be checked in
  // advance. %05X gives five digits, which do not fill whole bytes, and SERIAL%07u makes 6 + 7 =
  // 13 characters.
  const Case cases[] = {
      {"start past 32 bits", {"--serial-format", "%u", "--serial-start", "4294967296", "--count", "1"}},
      {"last past 32 bits", {"--serial-format", "%u", "--serial-start", "4294967294", "--count", "3"}},
      {"odd hex width", {"--serial-format", "%05X", "--user-code-hex", "--count", "1"}},
      {"past twelve characters", {"--serial-format", "SERIAL%07u", "--count", "1"}},
  };
  // Lets the virtual programmer create its state file, so that the loads in the loop have
  // something to read although the station is refused.
  ASSERT_EQ(sim({"status"}).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path(journal));
    std::vector<std::string> args = station({});
    // The case's own options come after the defaults and win.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sim(args);
    EXPECT_EQ(r.code, 64) << r.err;
    EXPECT_NE(r.err.find("does not fit the user code"), std::string::npos) << r.err;
    qim::sim::HeldState held;
    std::string error;
    ASSERT_TRUE(qim::sim::loadStateFile(state, held, error)) << error;
    EXPECT_FALSE(held.hasImage) << "nothing was downloaded";
    EXPECT_TRUE(held.history.empty());
    // The journal may or may not have been created by the time of the refusal; if it was, it must
    // hold no reservation.
    if (std::filesystem::exists(path(journal))) EXPECT_TRUE(readJournal().reserved.empty());
  }
}

TEST_F(Station, BadFormatsAndCodeOptionsAreUsageErrors) {
  // The formats have a wrong conversion, two conversions and none. --user-code and --rolling
  // compete with the serial number for the same user code, a step of 0 would give each chip the
  // same number, and steps without user-option would never write it.
  const std::vector<std::vector<std::string>> cases = {
      {"--serial-format", "SN%s"}, {"--serial-format", "%u-%u"}, {"--serial-format", "SN"},
      {"--user-code", "X"},        {"--rolling"},                {"--serial-step", "0"},
      {"--steps", "erase,verify"},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> args = station({"--count", "1"});
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = sim(args);
    EXPECT_EQ(r.code, 64) << extra[0] << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(state));
  }
  // From a settings file: a file error, as the export's bad settings are.
  write("line.settings", "rolling=yes\n");
  const RunResult r = sim(station({"--count", "1", "--settings", "line.settings"}));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("sets each chip's user code"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(Station, SecondStationOnOneJournalIsRefused) {
  // The first station waits for its operator: its stdin is a pipe that
  // stays open until the second one has been refused; its prompt on stderr
  // says that it holds the journal.
  std::vector<std::string> args = station({});
  args.erase(args.begin());  // no --json
  // The first station gets a state file of its own, so the journal is what the two contend for and
  // the refusal cannot come from a shared programmer.
  args.insert(args.begin(), "--simulate=" + path("first.state"));
  OperatorRun first(args, dir.string());
  // Without this wait the second station could start first, take the journal itself and make the
  // test fail at random.
  ASSERT_TRUE(first.waitFor("Place chip 1")) << "the first station ended early: " << first.said();

  const RunResult second = sim(station({"--count", "1"}));
  const int status = first.finish();  // end of input: the first station stops
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(second.code, 2) << second.err;
  EXPECT_NE(second.err.find("another station"), std::string::npos) << second.err;
  // The first station had prompted for chip 1 but never received Enter, so this also shows that a
  // prompt alone does not reserve a number.
  EXPECT_TRUE(readJournal().reserved.empty());
}

TEST_F(Station, FailingChipIsSpoiledAndTheStationGoesOn) {
  // The fault hits both chips, and the run still reaches the second one: a failed verify costs a
  // number but does not stop the station. The expected exit code is 1.
  const Json failed = simJson(station({"--count", "2", "--sim-fault", "verify", "--log", "line.jsonl"}), 1);
  EXPECT_EQ(failed["programmed"].number, 0);
  std::vector<uint64_t> spoiled;
  for (const Json& n : failed["spoiled"].items) spoiled.push_back(uint64_t(n.number));
  EXPECT_EQ(spoiled, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(failed["chips"].items[0]["reason"].string, "verify");
  JournalView j = readJournal();
  EXPECT_EQ(j.marks[1], "spoiled verify");
  EXPECT_EQ(j.marks[2], "spoiled verify");

  const Json next = simJson(station({"--count", "1", "--log", "line.jsonl"}));
  // Spoiled numbers are not handed out again. They are settled too, so the restart does not list
  // them as interrupted.
  EXPECT_EQ(serialsOf(next), std::vector<uint64_t>{3});
  EXPECT_TRUE(next["interrupted"].items.empty());
  EXPECT_TRUE(next["chips"].items[0]["logged"].boolean);

  // One record per chip, with its serial number and the user code as the
  // record carries it (prefix and number), failed or not.
  std::vector<std::string> records;
  for (const qim::JsonValue& line : qim::readCheckedLines(path("line.jsonl")).objects) {
    const auto record = qim::chipRecordFromJson(line);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->front, "station");
    records.push_back(std::to_string(record->serial.value_or(0)) + " " + record->userCode + " " +
                      (record->passed ? "pass" : qim::chipFailureId(record->failure)));
  }
  // The record holds the number without the format's padding, hence SN1 here where the summary
  // would show SN000001.
  EXPECT_EQ(records, (std::vector<std::string>{"1 SN1 verify", "2 SN2 verify", "3 SN3 pass"}));
}

// One line short of the most the import reads: one-byte records, then the
// end record.
std::string tooLongOnceBuilt() {
  std::string text;
  // The condition leaves room for the end record: with a limit of 10, i runs from 0 to 8, which
  // gives nine data lines and the end record as the tenth.
  for (std::size_t i = 0; i + 1 < qim::kMaxImageLines; ++i)
    text += qim::dataRecordLine(uint16_t(i), {0x11}) + "\r\n";
  return text + qim::kEndRecordLine + "\r\n";
}

TEST_F(Station, ImageThatWouldBeRefusedBurnsNoNumber) {
  // Line 2 is what is wrong, after a good line 1.
  const std::string good = ":0400000001020304F2\r\n";
  const std::string end = ":00000001FF\r\n";
  struct Case {
    const char* name;
    std::string text;  // nothing: the image is not there
    const char* says;
  };
  // Each bad line has one thing wrong. The first should end in DE, as its bytes add up to 22H. The
  // second has that checksum but a G among its digits. The third has a correct checksum, but four
  // bytes from FFFEH reach 10001H.
  const Case cases[] = {
      {"wrong record checksum", good + ":0400040005060708D1\r\n" + end, "bad.hex: line 2"},
      // A digit garbled after the checksum was written.
      {"non-hex digit", good + ":04000400050G0708DE\r\n" + end, "bad.hex: line 2"},
      {"record past FFFFH", good + ":04FFFE0001020304F5\r\n" + end, "bad.hex: line 2"},
      {"missing", "", "cannot read bad.hex"},
      // An image the import takes whose production file has more lines
      // than the import reads: its three records in front push it over.
      {"built file too long", tooLongOnceBuilt(), "bad.hex: the production file built from it would be refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // bad.hex goes as well, because the "missing" case writes none and would otherwise read the
    // image of the case before it.
    for (const std::string& left : {path("bad.hex"), path(journal), state}) std::filesystem::remove(left);
    if (!c.text.empty()) write("bad.hex", c.text);
    std::vector<std::string> args = station({"--count", "1"});
    // Has to come before --trace is inserted at the front, which moves the image from element 2 to
    // element 3.
    args[2] = "bad.hex";
    args.insert(args.begin(), "--trace");
    const RunResult r = sim(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("qimwriter-station"), std::string::npos) << "names the temporary file: " << r.err;
    // --trace shows a sent frame as a line starting with "> ", so the absence of one proves that
    // the programmer was sent nothing.
    EXPECT_EQ(r.err.find("\n> "), std::string::npos) << "a frame was sent: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(path(journal))) << "the journal was opened";
    EXPECT_FALSE(std::filesystem::exists(state)) << "the programmer was opened";
  }
}

TEST_F(Station, RecordsNameTheSourceImageAndTheReportShowsOneRow) {
  write("line.settings", "# line 2\nwatchdog-off = on\n");
  write("pw.txt", "hunter2\n");
  std::vector<std::string> args = station({"--count", "3", "--log", "line.jsonl", "--settings", "line.settings"});
  args.insert(args.begin(), "--password-file=pw.txt");
  const Json summary = simJson(args);
  ASSERT_EQ(summary["programmed"].number, 3);

  const std::string imageMd5 = qim::md5Text(read("app.hex"));
  // Compared as a vector, so the order by name is part of the expectation. The spaces around = in
  // the settings file are gone, and the password is not among the entries.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"key", "42"}, {"model", "QIM-LA-V2J"}, {"steps", "erase,user-option,verify"}, {"watchdog-off", "on"}};
  std::set<std::string> chipFiles;
  for (const qim::JsonValue& line : qim::readCheckedLines(path("line.jsonl")).objects) {
    const auto record = qim::chipRecordFromJson(line);
    ASSERT_TRUE(record && record->source);
    EXPECT_EQ(*line.find("format")->asInt(), 2);
    EXPECT_EQ(record->source->name, "app.hex");
    EXPECT_EQ(record->source->md5, imageMd5);
    EXPECT_EQ(record->source->settings, settings);
    EXPECT_EQ(record->file.kind, qim::HeldFileInfo::Kind::Production);
    // Each chip's file carries a different user code and so has a different digest, while the
    // source digest stays the same. That is why the report can gather the three chips under the
    // image.
    chipFiles.insert(record->file.md5);
  }
  EXPECT_EQ(chipFiles.size(), 3u) << "each chip's production file has its own digest";
  EXPECT_EQ(read("line.jsonl").find("hunter2"), std::string::npos) << "the password reached the log";

  // The station's three chips are one row, next to the older records of
  // the test log, which all still count.
  const std::string oldLog = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";
  const RunResult text = run({"report", "line.jsonl", oldLog});
  ASSERT_EQ(text.code, 0) << text.err;
  // The station's 3 chips and the 15 units of the older log.
  EXPECT_NE(text.out.find("units:            18\n"), std::string::npos) << text.out;
  const std::size_t row = text.out.find("\n  " + imageMd5 + " ");
  ASSERT_NE(row, std::string::npos) << text.out;
  // `row` is the position of the line feed before the row, so the text starts one after it and
  // stops short of the next line feed.
  const std::string rowText = text.out.substr(row + 1, text.out.find('\n', row + 1) - row - 1);
  EXPECT_NE(rowText.find("      3       3         0  100.00 %  built from app.hex  "), std::string::npos) << rowText;
  EXPECT_TRUE(rowText.ends_with("  key=42 model=QIM-LA-V2J steps=erase,user-option,verify watchdog-off=on"))
      << rowText;

  const Json json = parseOne(run({"--json", "report", "line.jsonl", oldLog, "--html", "yield.html"}));
  EXPECT_EQ(json["units"].number, 18);
  const std::vector<Json>& digests = json["digests"].items;
  ASSERT_EQ(digests.size(), 4u) << "the test log's three and the image";
  const auto isSource = [](const Json& d) { return d["source_image"].boolean; };
  // Stops the test unless there is exactly one such digest, since the find_if below is
  // dereferenced without a check.
  ASSERT_EQ(std::count_if(digests.begin(), digests.end(), isSource), 1);
  const Json& station = *std::find_if(digests.begin(), digests.end(), isSource);
  EXPECT_EQ(station["md5"].string, imageMd5);
  EXPECT_EQ(station["units"].number, 3);
  ASSERT_EQ(station["files"].items.size(), 1u);
  EXPECT_EQ(station["files"].items[0].string, "app.hex");
  ASSERT_EQ(station["settings"].items.size(), 1u);
  EXPECT_EQ(station["settings"].items[0]["steps"].string, "erase,user-option,verify");
  EXPECT_EQ(station["settings"].items[0]["key"].string, "42");
  for (const Json& d : digests) {
    if (!isSource(d)) EXPECT_TRUE(d["settings"].items.empty());
  }
  const std::string page = read("yield.html");
  EXPECT_NE(page.find("built from app.hex"), std::string::npos);
  EXPECT_NE(page.find("key=42 model=QIM-LA-V2J steps=erase,user-option,verify watchdog-off=on"), std::string::npos);
}

TEST_F(Station, LogThatCannotBeWrittenStopsBeforeAnythingIsProgrammed) {
  // The folder does not exist and is not created, so opening the log fails while no number has
  // been issued yet.
  const RunResult r = sim(station({"--count", "1", "--log", path("missing/line.jsonl")}));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_FALSE(std::filesystem::exists(state)) << "the programmer was never opened";
  EXPECT_TRUE(readJournal().reserved.empty());
}

TEST_F(Station, LostProgrammerStopsWithTheNumberSpoiled) {
  // Silent from the download on; unplugged as the sequence starts.
  for (const char* fault : {"no-answer", "unplug"}) {
    SCOPED_TRACE(fault);
    // Both files go before each fault; with the first fault's journal left in place, the second
    // run would start at number 2.
    std::filesystem::remove(state);
    std::filesystem::remove(path(journal));
    // Three chips were asked for, but the list ends at chip 1: unlike a failed verify, a lost link
    // stops the run, with exit code 3.
    const Json stopped = simJson(station({"--count", "3", "--sim-fault", fault, "--timeout", "300"}), 3);
    EXPECT_EQ(serialsOf(stopped), std::vector<uint64_t>{1});
    EXPECT_EQ(readJournal().marks[1], "spoiled link");
    EXPECT_TRUE(history().empty());
  }
}

TEST_F(Station, OperatorPlacesEachChipAndEndsWithQ) {
  // Two Enters for two chips, then q at the third prompt. That prompt already names SN000003, yet
  // the journal must end at 2, because q comes before the reservation.
  write("answers", "\n\nq\n");
  std::vector<std::string> args = station({});
  args.insert(args.begin(), "--simulate=" + state);
  const RunResult r = runCli(args, dir.string(), path("answers"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Place chip 1 (SN000001) and press Enter, or q to stop"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Place chip 3 (SN000003)"), std::string::npos) << r.err;
  const Json summary = parseOne(r);
  EXPECT_EQ(serialsOf(summary), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(readJournal().reserved, (std::vector<uint64_t>{1, 2}));
}

}  // namespace

namespace {

// The README's station example, run as written from a folder laid out as
// the repository root (build/qimwriter-cli and tests/data).
TEST_F(CliTest, ReadmeStationExampleRunsAsWritten) {
  runReadmeExample("station");

  // As the README says: SN000001 to SN000005, all used and all logged.
  const qim::CheckedLines lines = qim::readCheckedLines(path("line.journal"));
  std::vector<int64_t> used;
  for (const qim::JsonValue& line : lines.objects)
    if (*line.find("event")->asString() == "used") used.push_back(*line.find("serial")->asInt());
  // Compares the whole list in journal order, so a missing, repeated or spoiled number in the
  // example's run would show.
  EXPECT_EQ(used, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  std::vector<uint64_t> logged;
  for (const qim::JsonValue& line : qim::readCheckedLines(path("line.jsonl")).objects) {
    const auto record = qim::chipRecordFromJson(line);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->front, "station");
    EXPECT_TRUE(record->passed);
    logged.push_back(record->serial.value_or(0));
  }
  EXPECT_EQ(logged, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  // The report over that log wrote its page.
  EXPECT_TRUE(std::filesystem::is_regular_file(path("line-yield.html")));
}

}  // namespace
