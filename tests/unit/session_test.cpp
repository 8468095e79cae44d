// SPDX-License-Identifier: Apache-2.0
// Response handling and connection logic of the main window's session,
// driven directly with reports (no threads, no window).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>

#include <unistd.h>

#include "files/Md5.h"
#include "link/ProgrammerSession.h"
#include "text/HexText.h"
#include "session_doubles.h"

using namespace qim;

namespace {

using qim::testing::DroppingPoster;
using qim::testing::ManualClock;
using qim::testing::RecordingView;
using qim::testing::ScriptedTransport;

// One report as the programmer sends it: LinkBuffer positions 66.. given.
InputReport report(uint8_t code, std::map<int, uint8_t> bytes = {}) {
  // Value-initialised, so a position the caller leaves out reads as 0: report(RspResend) carries
  // nothing but the first byte and the code.
  InputReport r{};
  r[0] = 0x3B;
  r[2] = code;
  // Tests give positions in the numbering that starts at 66, so position 71 lands in r[5]. A
  // position below 66 would index outside the report.
  for (auto [pos, value] : bytes) r[pos - 66] = value;
  return r;
}

// Each test gets a fresh set of doubles and a session that is not connected yet, so a test calls
// reconnect() or reports an arrival before it expects traffic. No frame is ever answered: the test
// plays the programmer by calling onReport().
class Session : public ::testing::Test {
 protected:
  // The operator's next command, after the gap the programmer needs.
  void nextCommand() { clock.advance(std::chrono::milliseconds(kCommandGapMs)); }

  // Declared first because the poster and the session both refer to it. Members are built in this
  // order and destroyed in reverse, so the session goes before the doubles it uses.
  ManualClock clock;
  ScriptedTransport transport;
  // Shares the session's clock, so a timer set for the command gap falls due exactly when the test
  // advances that clock far enough.
  DroppingPoster poster{clock};
  RecordingView view;
  ProgrammerSession session{transport, poster, view, clock};
};

}  // namespace

// A refusal is reported as PermissionDenied once. Further refusals in a row count as plain
// Unconnected, until a successful open makes the next refusal news again.
TEST_F(Session, PermissionProblemIsExplainedOnce) {
  transport.wire->denied = true;
  session.reconnect();
  session.reconnect();
  // Comparing the whole list, not just its last entry, also catches an extra event between the two
  // attempts.
  EXPECT_EQ(view.links, (std::vector<LinkEvent>{LinkEvent::PermissionDenied, LinkEvent::Unconnected}));
  transport.wire->denied = false;
  session.reconnect();
  EXPECT_EQ(view.links.back(), LinkEvent::Connected);
  // Once a programmer was opened, a new refusal is explained again.
  transport.wire->denied = true;
  session.reconnect();
  EXPECT_EQ(view.links.back(), LinkEvent::PermissionDenied);
}

// The same empty search gives two different events: Unconnected if no link was open before it,
// ProgrammerLost if one was.
TEST_F(Session, LosingTheOpenProgrammerIsToldApartFromFindingNone) {
  transport.wire->present = false;
  session.reconnect();
  EXPECT_EQ(view.links.back(), LinkEvent::Unconnected);
  transport.wire->present = true;
  session.reconnect();
  EXPECT_EQ(view.links.back(), LinkEvent::Connected);
  // This only empties the next enumeration. The open endpoint keeps reading without error, so it
  // is the search in reconnect() that finds the loss.
  transport.wire->present = false;
  session.reconnect();
  EXPECT_EQ(view.links.back(), LinkEvent::ProgrammerLost);
}

TEST_F(Session, ConnectSendsTheStatusRequest) {
  session.reconnect();
  // Must stop the test on failure, since the next line reads sent[0]. Exactly one frame also means
  // that connecting sends nothing besides the request.
  ASSERT_EQ(transport.wire->sent.size(), 1u);
  // Byte 3 of an outgoing frame holds the command code; the tests below identify frames by it.
  EXPECT_EQ(transport.wire->sent[0][3], CmdQueryStatus);
  EXPECT_EQ(view.links, std::vector<LinkEvent>{LinkEvent::Connected});
}

namespace {
using C = DeviceWatcher::Change;
using Notice = DeviceWatcher::Notice;
// Has to equal the path that ScriptedTransport::enumerate() returns, or a removal notice would not
// match the connected programmer.
constexpr const char* kOurPath = "scripted:0";  // the scripted programmer's path
// The second field is built from the path, so notices with different paths stand for different
// devices even though vendor and product ids are the same.
Notice programmer(C change, std::string path = kOurPath) {
  return Notice{change, "sys/" + path, path, kProgrammerVendorId, kProgrammerProductId};
}
// Differs from a programmer by its vendor and product ids, which is what lets the session ignore
// it.
Notice foreign(C change, std::string path = "/dev/hidraw7") {
  return Notice{change, "sys/mouse", path, 0x046D, 0xC077};
}
}  // namespace

// Which device changes touch the link: only the arrival of a programmer while
// none is connected, and the removal of the connected one.
TEST_F(Session, OnlyOurProgrammerMovesTheLink) {
  // The expected searches and events are differences, counted after the optional first connect,
  // not totals since the session was built.
  struct Case {
    const char* name;
    bool connectedBefore;
    std::vector<Notice> notices;
    int searches;  // enumerations caused by the notices
    std::vector<LinkEvent> events;  // link events caused by the notices
    bool connectedAfter;
  };
  // Pairs such as Arrival then TreeChanged must cost a single search: the tree change adds nothing
  // after the arrival was handled. A removal costs none, since the session drops the link from the
  // notice alone; in the unplug and plug case the one search therefore belongs to the arrival.
  const Case cases[] = {
      {"foreign arrival while connected", true, {foreign(C::Arrival), foreign(C::TreeChanged)}, 0, {}, true},
      {"foreign removal while connected", true, {foreign(C::Removal), foreign(C::TreeChanged)}, 0, {}, true},
      {"foreign removal at our node's path, but of a vendor we do not know", true,
       {Notice{C::Removal, "sys/x", "/dev/other", 0, 0}}, 0, {}, true},
      {"foreign arrival while unconnected", false, {foreign(C::Arrival)}, 0, {}, false},
      {"bare tree change while unconnected", false, {programmer(C::TreeChanged)}, 0, {}, false},
      {"second programmer arrives while connected", true, {programmer(C::Arrival, "/dev/hidraw9")}, 0, {}, true},
      {"second programmer removed while connected", true, {programmer(C::Removal, "/dev/hidraw9")}, 0, {}, true},
      {"programmer arrives while unconnected", false, {programmer(C::Arrival), programmer(C::TreeChanged)}, 1,
       {LinkEvent::Connected}, true},
      {"connected programmer removed", true, {programmer(C::Removal), programmer(C::TreeChanged)}, 0,
       {LinkEvent::ProgrammerLost}, false},
      {"removal of our path known only by its node", true, {Notice{C::Removal, "sys/x", kOurPath, 0, 0}}, 0,
       {LinkEvent::ProgrammerLost}, false},
      {"unplug and plug back", true, {programmer(C::Removal), programmer(C::Arrival)}, 1,
       {LinkEvent::ProgrammerLost, LinkEvent::Connected}, true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no link or event carries over from the case before. The
    // fixture's own session stays unconnected throughout this test.
    ScriptedTransport t;
    RecordingView v;
    ProgrammerSession s(t, poster, v);
    if (c.connectedBefore) {
      s.reconnect();
      ASSERT_TRUE(s.connected()) << c.name;
    }
    // These three are taken after the connect above, which itself adds one search, one Connected
    // event and one status request.
    const int searchesBefore = t.wire->searches;
    const std::size_t eventsBefore = v.links.size();
    const std::size_t framesBefore = t.wire->sent.size();
    for (const Notice& n : c.notices) s.onDeviceChange(n);
    EXPECT_EQ(t.wire->searches - searchesBefore, c.searches) << c.name;
    // Looks only at the events added by the notices: with connectedBefore, the list already holds
    // one Connected that is skipped here.
    EXPECT_EQ(std::vector<LinkEvent>(v.links.begin() + long(eventsBefore), v.links.end()), c.events) << c.name;
    EXPECT_EQ(s.connected(), c.connectedAfter) << c.name;
    // A link left alone is not asked for its status again.
    if (c.events.empty()) {
      EXPECT_EQ(t.wire->sent.size(), framesBefore) << c.name;
    }
    // Sessions of earlier cases are destroyed at the end of their pass, and their readers have to
    // be gone with them; otherwise the count would grow from case to case.
    EXPECT_LE(LinkReader::liveCount(), 1) << c.name;
  }
}

// The scripted programmer never answers, so the import stays halfway for as long as the test needs
// and the notices arrive in the middle of a download.
TEST_F(Session, ForeignDeviceDuringADownloadLeavesItRunning) {
  const std::string path = ::testing::TempDir() + "/foreign_during_download.hex";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // One record of 16 bytes at address 0, then the end record. The checksum makes the record sum
    // to zero: 0x10 plus 0 to 15 gives 0x88, and 0x88 + 0x78 = 0x100.
    std::fputs(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", f);
    // Closing flushes the text to disk, which has to happen before importFile() reads the path.
    std::fclose(f);
  }
  session.reconnect();
  std::string detail;
  ASSERT_EQ(session.importFile(path, detail), ProgrammerSession::ImportResult::Started) << detail;
  // Counted once the import has sent its first frames, so any later frame would be one caused by
  // the foreign device.
  const std::size_t frames = transport.wire->sent.size();
  session.onDeviceChange(foreign(C::Arrival));
  session.onDeviceChange(foreign(C::Removal));
  EXPECT_TRUE(session.connected());
  EXPECT_TRUE(view.failures.empty());
  EXPECT_EQ(transport.wire->sent.size(), frames);
  // Unplugging our programmer breaks the download off, after saying it is gone.
  session.onDeviceChange(programmer(C::Removal));
  EXPECT_EQ(view.links.back(), LinkEvent::ProgrammerLost);
  EXPECT_EQ(view.failures, std::vector<DownloadFailure>{DownloadFailure::BrokenOff});
  std::remove(path.c_str());
}

// With a preferred path set, an arrival at another path is dropped before any enumeration, hence
// zero searches, although the device has a programmer's ids.
TEST_F(Session, WithAPreferredPathOnlyThatProgrammerConnectsOnArrival) {
  session.link().setPreferredPath("scripted:0");
  session.onDeviceChange(programmer(C::Arrival, "/dev/hidraw9"));
  EXPECT_EQ(transport.wire->searches, 0);
  session.onDeviceChange(programmer(C::Arrival, "scripted:0"));
  EXPECT_TRUE(session.connected());
}

TEST_F(Session, StepProgressScalesByTheEndAddress) {
  session.reconnect();
  session.transfer().endAddress = 0x7FFF;
  // Positions 72 and 73 hold the address, high byte first: 0x4000 of 0x7FFF is 16384 * 100 /
  // 32767, shown as 50.
  session.onReport(report(RspBlankCheck, {{71, 0}, {72, 0x40}, {73, 0x00}}));
  EXPECT_EQ(view.bars[RowBlankCheck], 50);
  // An end address of 0 gives nothing to divide by; the bar is then expected to be full, whatever
  // address the report carries.
  session.transfer().endAddress = 0;
  session.onReport(report(RspVerify, {{71, 0}, {72, 0x40}, {73, 0x00}}));
  EXPECT_EQ(view.bars[RowVerify], 100);
}

TEST_F(Session, FailedBlankCheckEmptiesTheLaterRows) {
  session.reconnect();
  // Leftovers of an earlier run are planted here, because rows that start out empty could not show
  // that the failure clears them.
  view.marks[RowErase] = {true, false};
  view.bars[RowProgram] = 70;
  view.downloadBar = 30;
  // The 2 at position 71 reports failure, where the progress reports above carry 0 there.
  session.onReport(report(RspBlankCheck, {{71, 2}}));
  EXPECT_EQ(view.marks[RowBlankCheck], std::make_pair(false, true));
  // A finished row shows a full bar whether it passed or failed; only the mark tells the two
  // apart.
  EXPECT_EQ(view.bars[RowBlankCheck], 100);
  for (int row : {RowErase, RowProgram, RowVerify}) {
    EXPECT_EQ(view.marks[row], std::make_pair(false, false)) << row;
    EXPECT_EQ(view.bars[row], 0) << row;
  }
  // The download bar is not one of the step rows, yet it has to go back from 30 to 0 with them.
  EXPECT_EQ(view.downloadBar, 0);
}

TEST_F(Session, AutoResultTotalTakesItsBytesInProtocolOrder) {
  session.reconnect();
  // The total comes as two 16-bit halves, low half first, each with its high byte first: the bytes
  // 1, 2, 3, 4 at 72 to 75 make 0x04030102.
  session.onReport(report(RspAutoResult, {{71, 0}, {72, 1}, {73, 2}, {74, 3}, {75, 4}}));
  EXPECT_EQ(view.sequence, true);
  EXPECT_EQ(view.successTotal, 4u * (1u << 24) + 3u * (1u << 16) + 1u * 256 + 2);
  // A 1 at position 71 sends the total to the failure count. Position 73 is the lowest byte, so 9
  // there, with the others zero, means a total of 9.
  session.onReport(report(RspAutoResult, {{71, 1}, {73, 9}}));
  EXPECT_EQ(view.sequence, false);
  EXPECT_EQ(view.failureTotal, 9u);
}

namespace {
// Builds a status record that tests vary by key byte, password and firmware version. The version
// parts are characters, not numbers: '3' and '7' stand for 3.7.
InputReport statusReport(uint8_t keyByte, std::string password, char minor = '7', uint8_t major = '3') {
  InputReport r{};
  r[0] = 0x3B;
  r[2] = RspStatus;
  // Returns a reference into r, so the fields below can be written at their protocol positions.
  auto at = [&](int pos) -> uint8_t& { return r[pos - 66]; };
  at(72) = 0x7F;
  at(73) = 0xFF;
  at(74) = 0x12;
  at(75) = 0x34;
  at(77) = 0x01;
  at(86) = 7;
  at(90) = 2;
  at(91) = keyByte;
  // Length and characters are both stored with kStatusPasswordOffset added, and the session takes
  // it off again. The cast keeps the sum within one byte.
  at(92) = uint8_t(password.size() + kStatusPasswordOffset);
  for (std::size_t i = 0; i < password.size(); ++i) at(93 + int(i)) = uint8_t(password[i] + kStatusPasswordOffset);
  const char* model = "Q-LB-R3K";
  for (int i = 0; model[i]; ++i) at(115 + i) = uint8_t(model[i]);
  at(126) = 0x41;
  at(128) = major;
  at(129) = uint8_t(minor);
  // Position 67 holds the XOR of positions 68 to 129, so this has to follow the filling of all
  // those fields.
  uint8_t x = 0;
  for (int p = 68; p <= 129; ++p) x ^= at(p);
  at(67) = x;
  return r;
}
}  // namespace

TEST_F(Session, StatusRecordFillsTheWindow) {
  session.reconnect();
  // The end address is read from 72 and 73, the checksum from 74 and 75, and the low bytes of the
  // two totals from 86 and 90.
  session.onReport(statusReport(kFileKeyPlain, ""));
  EXPECT_EQ(view.checksum, 0x1234);
  EXPECT_EQ(view.successTotal, 7u);
  EXPECT_EQ(view.failureTotal, 2u);
  EXPECT_EQ(session.stepMask(), 0x11) << "blank check from the record, program always";
  EXPECT_EQ(view.firmware, std::vector<FirmwareCheck>{FirmwareCheck::Current});
  EXPECT_EQ(view.version, " QIM VEV Udever V3.7");
  // The record does contain a model name; the view takes it over only when holdsProductionFile()
  // is true, which the plain key byte rules out.
  EXPECT_TRUE(view.model.empty()) << "a plain image leaves the model box";
  EXPECT_TRUE(session.stepBoxEnabled(RowErase));
  EXPECT_EQ(view.statusRecords, 1);
  EXPECT_EQ(session.transfer().endAddress, 0x7FFFu);
}

TEST_F(Session, StatusOfAProductionFileLocksTheStepsAndShowsTheModel) {
  session.reconnect();
  // A key byte other than kFileKeyPlain marks a production file, which is what locks the boxes and
  // buttons checked below.
  session.onReport(statusReport(0x42, "123"));
  EXPECT_EQ(view.model, "Q-LB-R3K");
  for (int row = 0; row < kStepRows; ++row) {
    EXPECT_FALSE(session.stepBoxEnabled(row));
    EXPECT_FALSE(view.buttons[row]);
  }
  // The password is kept with the offset already removed, so it can be compared directly with the
  // file's.
  EXPECT_EQ(session.state().programmerPassword.length, 3);
  EXPECT_EQ(session.state().programmerPassword.chars[0], '1');
}

TEST_F(Session, OnlyAnOlderFirmwareIsOfferedTheUpdate) {
  struct Case { uint8_t major; char minor; bool offered; };
  // The major number decides before the minor: 2.9 is older than 3.7 despite its higher minor, and
  // 4.0 is newer despite its lower one.
  const Case cases[] = {{'3', '6', true}, {'3', '7', false}, {'3', '8', false}, {'2', '9', true}, {'4', '0', false}};
  for (const Case& c : cases) {
    ScriptedTransport t;
    RecordingView v;
    ProgrammerSession s(t, poster, v);
    s.reconnect();
    s.onReport(statusReport(kFileKeyPlain, "", c.minor, c.major));
    EXPECT_EQ(v.updateOffered, c.offered) << c.major << c.minor;
    EXPECT_EQ(v.firmware.back() == FirmwareCheck::Older, c.offered) << c.major << c.minor;
  }
}

// When the file's password matches the programmer's, the session answers the request itself with
// CmdProceedDownload; otherwise it opens the dialog and leaves the answer to the operator.
TEST_F(Session, PasswordRequestComparesFileAndProgrammer) {
  struct Case { const char* programmer; const char* file; bool reported; bool dialog; };
  // The cases differ in the last character only, in length only, and not at all. Two empty
  // passwords match, but a length of 255 from the programmer never does, even against an empty
  // file password.
  const Case cases[] = {
      {"123456", "123456", true, false},
      {"123456", "123457", true, true},
      {"12345", "123456", true, true},
      {"", "", true, false},
      {"", "", false, true},  // raw length 255: always ask
  };
  for (const Case& c : cases) {
    ScriptedTransport t;
    RecordingView v;
    ProgrammerSession s(t, poster, v);
    s.reconnect();
    InputReport st = statusReport(kFileKeyPlain, c.programmer);
    // The sum may wrap within the byte; subtracting the offset wraps it back, so the session reads
    // a length of 255.
    if (!c.reported) st[92 - 66] = uint8_t(255 + kStatusPasswordOffset);
    s.onReport(st);
    const std::string file = c.file;
    // Set directly in the session's state, in place of importing a file that has a password.
    s.state().filePassword.length = uint8_t(file.size());
    for (std::size_t i = 0; i < file.size(); ++i) s.state().filePassword.chars[i] = uint8_t(file[i]);
    // The connect has already sent a status request, so the answer is counted from here.
    const std::size_t before = t.wire->sent.size();
    s.onReport(report(RspPasswordRequest));
    EXPECT_EQ(v.passwordDialogOpened, c.dialog ? 1 : 0) << c.programmer << "/" << c.file;
    if (!c.dialog) {
      ASSERT_EQ(t.wire->sent.size(), before + 1);
      EXPECT_EQ(t.wire->sent.back()[3], CmdProceedDownload);
    }
  }
}

// The session keeps no copy of the last frame it sent: a resend transmits the frame buffer as it
// stands at that moment.
TEST_F(Session, ResendAfterAClearedFrameSendsZeros) {
  session.reconnect();
  session.sendPassword("abc");  // its sender clears the frame after writing
  session.onReport(report(RspResend));
  // The status request, the password and the resend make three. With fewer, the frame checked
  // below would not be the resend.
  ASSERT_GE(transport.wire->sent.size(), 3u);
  const auto& last = transport.wire->sent.back();
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0; }));
}

// Byte 4 holds the length and the characters start at byte 5. Longer input is cut, not refused,
// and the length byte gives the cut length.
TEST_F(Session, PasswordFrameCarriesAtMostSixCharacters) {
  session.reconnect();
  session.sendPassword("12345678");
  const auto& f = transport.wire->sent.back();
  EXPECT_EQ(f[3], CmdPassword);
  EXPECT_EQ(f[4], 6);
  EXPECT_EQ(std::string(f.begin() + 5, f.begin() + 11), "123456");
  EXPECT_EQ(f[11], 0);
  session.sendPassword("");
  // The frame before had 6 here, so a 0 proves that an empty password is sent as a frame of its
  // own. The clock has not moved since, so passwords do not wait for the command gap.
  EXPECT_EQ(transport.wire->sent.back()[4], 0);
}

TEST_F(Session, S3ItemsAndNoSelection) {
  session.reconnect();
  // No selection (-1) sends the same parameter as the first item.
  const std::pair<int, uint32_t> cases[] = {{0, 0xA5}, {5, 0x8FFF}, {8, 0xA7}, {-1, 0xA5}};
  for (auto [index, parameter] : cases) {
    // Without the gap the second command would wait on a timer, and sent.back() would still be the
    // frame of the item before.
    nextCommand();
    session.setS3(index);
    const auto& f = transport.wire->sent.back();
    EXPECT_EQ(f[3], CmdSetS3);
    // The parameter lies in bytes 8 to 11, lowest byte first: 0x8FFF goes out as FF 8F 00 00.
    EXPECT_EQ(uint32_t(f[8] | f[9] << 8 | f[10] << 16 | f[11] << 24), parameter) << index;
  }
}

TEST_F(Session, NothingIsSentWithoutALink) {
  transport.wire->present = false;
  session.reconnect();
  // A marker byte that shows whether a refused command still clears or refills the frame buffer.
  session.buffer()[20] = 0x99;
  session.sendCommand(CmdErase, 0);
  EXPECT_TRUE(transport.wire->sent.empty());
  EXPECT_EQ(session.buffer()[3], 0) << "the frame stays as it was";
  EXPECT_EQ(session.buffer()[20], 0x99);
}

namespace {

// A new temporary file holding text; its path.
std::string temporaryImage(const std::string& text) {
  // mkstemp() replaces the X characters in place, so this must be a writable array. The caller
  // gets a copy of the finished name and has to unlink the file.
  char name[] = "/tmp/qim_session_importXXXXXX";
  const int fd = ::mkstemp(name);
  // EXPECT and not ASSERT, because a fatal check returns without a value and so cannot be used in
  // a function that returns one.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  return name;
}

}  // namespace

TEST_F(Session, ImportEmptiesTheWorkListOfEarlierReadBack) {
  session.reconnect();
  // One block of chip data puts one entry in the work list, as an earlier read-back would.
  session.onReport(report(RspChipData, {{67, 0}, {69, 0}, {70, 0}}));
  ASSERT_EQ(session.workList().size(), 1u);
  // The smallest valid image: one byte 0x11 at address 0, where 0x01 + 0x11 + 0xEE = 0x100, and
  // the end record.
  const std::string name = temporaryImage(":0100000011EE\r\n:00000001FF\r\n");
  std::string detail;
  session.prepareImport();
  EXPECT_EQ(session.importFile(name, detail), ProgrammerSession::ImportResult::Started) << detail;
  ::unlink(name.c_str());
  EXPECT_TRUE(session.workList().empty()) << "a later save holds only this download's trace";
}

// What the chips' records say of the file is what the import read and sent:
// the file replaced during the download does not change it, and a refused
// import leaves the last started one's description.
TEST_F(Session, TheImportedFileIsDescribedByTheReadingThatWasSent) {
  session.reconnect();
  const std::string sent = ":0100000011EE\r\n:00000001FF\r\n";
  const std::string name = temporaryImage(sent);
  std::string detail;
  session.prepareImport();
  ASSERT_EQ(session.importFile(name, detail), ProgrammerSession::ImportResult::Started) << detail;
  // Also a valid image, with 0x22 in place of 0x11, so a description made by reading the file
  // again would succeed and show a different MD5.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << ":0100000022DD\r\n:00000001FF\r\n";
  // The MD5 covers the file's text as it stands, line ends included, not the decoded bytes.
  EXPECT_EQ(session.importedImage().md5, hexLine(md5(sent), HexCase::Lower));
  EXPECT_FALSE(session.importedImage().production);

  // The record announces one data byte but ends before it, so the import has to refuse it.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << ":01000000\r\n";
  session.prepareImport();
  EXPECT_NE(session.importFile(name, detail), ProgrammerSession::ImportResult::Started);
  EXPECT_EQ(session.importedImage().md5, hexLine(md5(sent), HexCase::Lower));

  // A reading shared by several programmers is imported as it was read:
  // the file is not read again, whatever it holds by then.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << sent;
  // Taken while the file holds the good text. The broken text written next would make the import
  // fail if it opened the file again.
  const ImageReading reading = readImageForImport(name);
  std::ofstream(name, std::ios::binary | std::ios::trunc) << ":01000000\r\n";
  session.prepareImport();
  ASSERT_EQ(session.importReading(reading, detail), ProgrammerSession::ImportResult::Started) << detail;
  EXPECT_EQ(session.importedImage().md5, hexLine(md5(sent), HexCase::Lower));
  ::unlink(name.c_str());
  // Reading a file that is gone does not throw: the reading carries the error text, and
  // importReading() passes it on through detail.
  const ImageReading gone = readImageForImport(name);
  session.prepareImport();
  EXPECT_EQ(session.importReading(gone, detail), ProgrammerSession::ImportResult::ReadFailed);
  EXPECT_EQ(detail, gone.readError);
  EXPECT_FALSE(detail.empty());
}

// A sequence is refused, with nothing sent and no event, without a link and
// without a step; a production file without automatic steps leaves none.
TEST_F(Session, ASequenceWithoutALinkOrAStepIsRefusedAndSendsNothing) {
  using Start = ProgrammerSession::SequenceStart;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Start expected;
  };
  const Case cases[] = {
      {"no programmer", [&] { transport.wire->present = false; session.reconnect(); }, Start::NotConnected},
      {"no step checked", [&] { session.reconnect(); }, Start::NoSteps},
      {"a production file without automatic steps",
       [&] {
         session.reconnect();
         session.setStepBox(RowProgram, true);
         // What the download of such a file does to the boxes.
         for (int row = 0; row < kStepRows; ++row) session.setStepBox(row, false);
         for (int row = 0; row < kStepRows; ++row) session.setStepBoxEnabled(row, false);
       },
       Start::NoSteps},
      {"one step checked", [&] { session.reconnect(); session.setStepBox(RowVerify, true); }, Start::Started},
  };
  // All cases run on the fixture's one session, so the programmer's presence and the step boxes
  // are set back before each case prepares its own state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.wire->present = true;
    for (int row = 0; row < kStepRows; ++row) session.setStepBox(row, false);
    c.prepare();
    // Counted after prepare(), since its reconnect() sends a status request of its own.
    const std::size_t sent = transport.wire->sent.size();
    const int started = view.sequencesStarted;
    // Only asks whether a sequence could start. Together with the call below, no more than one
    // frame may go out, so this one must send nothing.
    EXPECT_EQ(session.sequenceStart(), c.expected);
    EXPECT_EQ(session.startAutoProgram(), c.expected);
    const bool runs = c.expected == Start::Started;
    EXPECT_EQ(transport.wire->sent.size(), sent + (runs ? 1 : 0));
    EXPECT_EQ(view.sequencesStarted, started + (runs ? 1 : 0));
    EXPECT_EQ(session.chipRunWaiting(), runs);
  }
}

// The status asked for after a download brings the programmer's totals; the
// step boxes keep what the download set and the firmware is not tested again.
TEST_F(Session, TheStatusAfterADownloadBringsTheTotalsOnly) {
  session.reconnect();
  session.onReport(statusReport(kFileKeyPlain, ""));
  for (int row = 0; row < kStepRows; ++row) session.setStepBox(row, false);  // as a plain import leaves them
  const std::size_t firmwareChecks = view.firmware.size();
  const std::size_t sent = transport.wire->sent.size();
  // The request on the wire is an ordinary status request; the session itself remembers to take
  // just the totals from the next record.
  session.queryTotals();
  ASSERT_EQ(transport.wire->sent.size(), sent + 1);
  EXPECT_EQ(transport.wire->sent.back()[3], CmdQueryStatus);
  // Version 2.5, key byte and step settings would each show in the view or the boxes if this
  // record were handled in full.
  InputReport later = statusReport(kFileKeyPlain, "", '5', '2');  // an older firmware would offer the update
  later[86 - 66] = 40;
  later[90 - 66] = 3;
  session.onReport(later);
  EXPECT_EQ(view.successTotal, 40u);
  EXPECT_EQ(view.failureTotal, 3u);
  EXPECT_EQ(session.stepMask(), 0) << "the boxes keep what the import set";
  EXPECT_EQ(view.firmware.size(), firmwareChecks);
  // The next status record is a full one again.
  session.onReport(statusReport(kFileKeyPlain, ""));
  EXPECT_EQ(session.stepMask(), 0x11);
  EXPECT_EQ(view.firmware.size(), firmwareChecks + 1);
}

// Commands the operator starts keep the programmer's gap between them without
// holding the thread up: one that comes sooner waits, in order, for a timer,
// and goes out as soon as the gap has passed, not before.
TEST_F(Session, OperatorCommandsKeepTheirGapOnATimer) {
  using std::chrono::milliseconds;
  session.reconnect();
  session.setStepBox(RowProgram, true);
  // The status request of the connect is already counted. It does not open a gap either: the first
  // command below goes out although the clock has not moved.
  const std::size_t before = transport.wire->sent.size();
  struct Command {
    const char* name;
    std::function<void()> start;
    uint8_t code;
  };
  // The order of this table is the order in which the frames must leave.
  const Command commands[] = {
      {"checksum", [&] { session.readChecksum(); }, CmdReadChecksum},
      {"sequence", [&] { EXPECT_EQ(session.startAutoProgram(), ProgrammerSession::SequenceStart::Started); },
       CmdAutoProgram},
      {"erase step", [&] { session.runSingleStep(RowErase); }, CmdErase},
      {"EEPROM read", [&] { session.readEeprom(); }, CmdReadEeprom},
      {"calibration", [&] { EXPECT_TRUE(session.calibrateCustom("16000")); }, CmdCalibrateOsc},
  };
  // The first goes at once; the others, started in the same instant, wait.
  for (const Command& c : commands) c.start();
  ASSERT_EQ(transport.wire->sent.size(), before + 1);
  EXPECT_EQ(transport.wire->sent.back()[3], CmdReadChecksum);
  EXPECT_TRUE(session.commandWaiting());
  // startAutoProgram() has already returned Started, which here means accepted and queued, not
  // sent.
  EXPECT_FALSE(session.chipRunWaiting()) << "the sequence has not gone out yet";

  // Starts at 1 because the checksum command has gone. Each pass sends exactly one more, since
  // every gap is counted from the sending before it.
  for (std::size_t i = 1; i < std::size(commands); ++i) {
    SCOPED_TRACE(commands[i].name);
    // One millisecond short of the gap, then the last one, to pin the limit from both sides.
    clock.advance(milliseconds(kCommandGapMs - 1));
    poster.runDueTimers();
    EXPECT_EQ(transport.wire->sent.size(), before + i) << "sent before its gap";
    clock.advance(milliseconds(1));
    poster.runDueTimers();
    ASSERT_EQ(transport.wire->sent.size(), before + i + 1);
    EXPECT_EQ(transport.wire->sent.back()[3], commands[i].code);
  }
  EXPECT_FALSE(session.commandWaiting());
  EXPECT_EQ(poster.timersWaiting(), 0u);
  EXPECT_TRUE(session.chipRunWaiting()) << "the erase step waits for its result";

  // After a pause longer than the gap a command goes at once, without a timer.
  clock.advance(milliseconds(kCommandGapMs));
  session.startReadChip();
  EXPECT_EQ(transport.wire->sent.back()[3], CmdReadChip);
  EXPECT_EQ(poster.timersWaiting(), 0u);
}

// A session that ends while a command waits for its gap leaves a timer that
// touches nothing.
TEST(SessionGap, ATimerOutlivingItsSessionDoesNothing) {
  ManualClock clock;
  ScriptedTransport transport;
  DroppingPoster poster{clock};
  RecordingView view;
  {
    // Lives in an inner block so that it ends before the poster, which still holds the timer.
    ProgrammerSession session{transport, poster, view, clock};
    session.reconnect();
    session.readChecksum();
    // The checksum command has just gone out, so this one has to wait and leaves a timer behind.
    session.eraseStorage();
    ASSERT_TRUE(session.commandWaiting());
  }
  const std::size_t sent = transport.wire->sent.size();
  clock.advance(std::chrono::milliseconds(kCommandGapMs));
  // The result 1 shows that the timer was still there and did run; the unchanged frame count below
  // shows that it did nothing.
  EXPECT_EQ(poster.runDueTimers(), 1);
  EXPECT_EQ(transport.wire->sent.size(), sent);
}

// A download whose programmer falls silent is over once the time-out has
// passed since its last answer, and the programmer is told to drop it; an
// answer starts the time-out again, and an open password request (the
// operator's turn, not the programmer's) stops it.
TEST_F(Session, ADownloadIsOverWhenItsProgrammerFallsSilent) {
  using std::chrono::milliseconds;
  char name[] = "/tmp/qim_session_silenceXXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string text = ":0100000011EE\r\n:00000001FF\r\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  struct Case {
    const char* name;
    std::function<void()> midway;  // half a time-out after the start
    bool endsAtTimeOutFromStart;
    bool endsAtTimeOutFromMidway;
  };
  // With T as the time-out, the checks fall at T - 1, T and 3T/2 after the start. An answer at T/2
  // moves the end to 3T/2, which is why the second case is still running at T and over at the last
  // check.
  const Case cases[] = {
      {"no answer at all", [] {}, true, true},
      {"an answer midway", [&] { session.onReport(report(RspDownloadProgress, {{70, 0}, {71, 0}})); }, false, true},
      {"a password request midway",
       [&] {
         session.state().filePassword.length = 1;  // the programmer's password is another
         session.onReport(report(RspPasswordRequest));
         ASSERT_EQ(view.passwordDialogOpened, 1);
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, as the session goes on reporting to this same object; the failures and
    // dialog counts of the case before are gone.
    view = RecordingView{};
    session.reconnect();
    std::string detail;
    session.prepareImport();
    ASSERT_EQ(session.importFile(name, detail), ProgrammerSession::ImportResult::Started) << detail;
    clock.advance(milliseconds(kDownloadAnswerTimeoutMs / 2));
    c.midway();
    clock.advance(milliseconds(kDownloadAnswerTimeoutMs / 2 - 1));
    // Moving the clock triggers nothing by itself: silence is noticed only when this is called.
    session.checkDownloadSilence();
    EXPECT_TRUE(view.failures.empty());
    clock.advance(milliseconds(1));
    session.checkDownloadSilence();
    EXPECT_EQ(!view.failures.empty(), c.endsAtTimeOutFromStart);
    clock.advance(milliseconds(kDownloadAnswerTimeoutMs / 2));
    session.checkDownloadSilence();
    // Called twice on purpose: a download that is already over must not report a second failure,
    // and the list below allows one entry only.
    session.checkDownloadSilence();
    const bool over = c.endsAtTimeOutFromMidway;
    EXPECT_EQ(view.failures, over ? std::vector<DownloadFailure>{DownloadFailure::NoAnswer}
                                  : std::vector<DownloadFailure>{});
    EXPECT_EQ(session.downloadRunning(), !over);
    if (over) {
      EXPECT_EQ(transport.wire->sent.back()[3], CmdAbortDownload);
    }
  }
  ::unlink(name);
}
