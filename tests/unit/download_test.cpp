// SPDX-License-Identifier: Apache-2.0
// The download step: how records become frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "link/Download.h"
#include "files/FileCipher.h"
#include "files/HexRecord.h"
#include "files/Md5.h"
#include "files/ProductionFile.h"

using namespace qim;

namespace {

// Values count up from first and wrap after 0xFF, so a long block repeats every 256 bytes.
std::vector<uint8_t> bytes(std::size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

// A copy of one 65-byte command frame. Byte 2 holds the data count, byte 3 the command code, bytes
// 4 and 5 the address with the high byte first, and the data starts at byte 6. That leaves 65 - 6
// = 59 bytes of data at most, the figure the tests below rely on.
struct Frame {
  std::array<uint8_t, 65> bytes;
  uint8_t code() const { return bytes[3]; }
  uint16_t address() const { return uint16_t(bytes[4] << 8 | bytes[5]); }
  uint8_t count() const { return bytes[2]; }
};

// Takes the place of the programmer link: the stepper fills the shared LinkBuffer and then calls
// back here, and each callback just records what happened. The buffer is held by reference, so it
// has to outlive this object.
class RecordingHost : public DownloadHost {
 public:
  explicit RecordingHost(LinkBuffer& b) : buffer(b) {}
  void writeCommandFrame() override {
    Frame f;
    // The frame is copied out at once, since the next step builds its own frame in the same
    // buffer.
    std::copy(buffer.commandFrame(), buffer.commandFrame() + 65, f.bytes.begin());
    frames.push_back(f);
  }
  void traceCommandFrame() override { trace.push_back(hexLine(buffer.commandFrame(), 65)); }
  void sendAbortDownload() override { ++aborts; }
  void downloadFormatError() override { ++formatErrors; }
  void downloadRefused() override { ++refusals; }
  void downloadAllSent() override {}
  void fileModel(const std::string& m) override { model = m; }
  void setStepsFromFile(uint8_t flags) override { stepFlags = flags; }
  void chooserOptionRecord(uint32_t v) override { optionRecords.push_back(v); }

  LinkBuffer& buffer;
  std::vector<Frame> frames;
  std::vector<std::string> trace;
  int aborts = 0, formatErrors = 0, refusals = 0;
  std::string model;
  // The flags arrive as an unsigned byte, so -1 can only mean that setStepsFromFile was not
  // called.
  int stepFlags = -1;
  std::vector<uint32_t> optionRecords;
};

// Runs a download the way the programmer drives it: one step per
// acknowledgement, until the end command, a refusal or a format error.
struct DownloadRun {
  // The host keeps a reference to buffer, so buffer must be declared before host in the members
  // below; they are initialised in declaration order. A copied run would still point at the buffer
  // of the original.
  explicit DownloadRun(std::vector<std::string> file, uint8_t key = kFileKeyPlain, TagState tagState = TagState::Closed)
      : lines(std::move(file)), host(buffer) {
    state.lineCount = lines.size();
    link.fileKey = key;
    link.tagState = tagState;
    // Index 1 leaves the first line out of the digest, because that line carries the digest record
    // itself. Tests that put a digest there must compute it over the same lines.
    const Md5Digest d = md5(joinCrLf(lines, 1, true));
    for (int i = 0; i < 16; ++i) link.fileDigest[i] = d[i];
  }
  void run(int maxSteps = 5000) {
    DownloadStepper stepper(buffer, state, link, lines, host);
    for (int i = 0; i < maxSteps; ++i) {
      // The count taken before the step lets the check below prove that it sent one frame, neither
      // none nor two.
      const std::size_t before = host.frames.size();
      stepper.downloadStep();
      // A refusal or format error ends the run before the frame count is checked, since such a
      // step need not send a frame.
      if (host.refusals || host.formatErrors) return;
      // A failed ASSERT in this helper leaves run() only; the calling test carries on with its own
      // checks.
      ASSERT_EQ(host.frames.size(), before + 1) << "every step sends exactly one frame";
      if (host.frames.back().code() == CmdEndDownload) return;
    }
    // Reached when maxSteps steps have passed without an end command, so a stepper that never
    // finishes fails instead of hanging.
    FAIL() << "download did not end";
  }
  std::vector<Frame> dataFrames() const {
    std::vector<Frame> out;
    for (const Frame& f : host.frames)
      if (f.code() == CmdDataBlock) out.push_back(f);
    return out;
  }
  // What the programmer would hold: frames laid into 64 KiB.
  std::map<uint32_t, uint8_t> image() const {
    // Addresses are widened to 32 bits, so a frame that runs past 0xFFFF would show up as extra
    // keys and not wrap to 0. Where frames overlap, the later one wins, as the bytes are stored in
    // sending order.
    std::map<uint32_t, uint8_t> m;
    for (const Frame& f : dataFrames())
      for (int i = 0; i < f.count(); ++i) m[f.address() + i] = f.bytes[6 + i];
    return m;
  }
  // Needs at least one recorded frame, and gives the end command only if run() reached it; after a
  // refusal the last frame can be another one.
  const Frame& endFrame() const { return host.frames.back(); }

  std::vector<std::string> lines;
  LinkBuffer buffer;
  TransferState state;
  LinkState link;
  RecordingHost host;
};

}  // namespace

TEST(Download, ContiguousRecordsFillEveryFrameAndSplitTheFourthRecord) {
  // Every byte equals its own address. Three records fill 48 bytes, so the fourth gives 11 to the
  // first frame and its other 5 start the next one at 0x003B.
  std::vector<std::string> file;
  for (int i = 0; i < 16; ++i) file.push_back(dataRecordLine(uint16_t(i * 16), bytes(16, uint8_t(i * 16))));
  file.push_back(":00000001FF");
  DownloadRun d(file);
  d.run();
  const auto frames = d.dataFrames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].address(), 0x0000);
  EXPECT_EQ(frames[0].count(), 59);
  EXPECT_EQ(frames[1].address(), 0x003B);
  // The last frame is left out because it holds the rest: 256 - 4 * 59 = 20 bytes.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].count(), 59) << "frame " << i;
  const auto image = d.image();
  ASSERT_EQ(image.size(), 256u);
  for (uint32_t a = 0; a < 256; ++a) ASSERT_EQ(image.at(a), uint8_t(a)) << a;
  // With the end-of-file record the end command carries the last address written.
  EXPECT_EQ(d.endFrame().bytes[6] << 8 | d.endFrame().bytes[7], 0x00FF);
  // Byte 8 of the end command carries the file key, which is the plain value when the file has no
  // QIM record.
  EXPECT_EQ(d.endFrame().bytes[8], kFileKeyPlain);
}

TEST(Download, SmallGapIsFilledLargeGapClosesTheFrame) {
  // The first gap, 0x0010 to 0x001F, fits in the open frame. The second runs from 0x0028 to
  // 0x0200, 472 bytes, far more than the 19 still free, so the frame is sent and a new one opens.
  DownloadRun d({dataRecordLine(0x0000, bytes(16, 0)), dataRecordLine(0x0020, bytes(8, 0x40)),
                 dataRecordLine(0x0200, bytes(4, 0x80)), ":00000001FF"});
  d.run();
  const auto frames = d.dataFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].address(), 0x0000);
  // The filled bytes count as data: 16 + 16 + 8 = 40.
  EXPECT_EQ(frames[0].count(), 16 + 16 + 8) << "gap of 16 filled and counted";
  for (int i = 16; i < 32; ++i) EXPECT_EQ(frames[0].bytes[6 + i], 0xFF);
  EXPECT_EQ(frames[1].address(), 0x0200);
  EXPECT_EQ(frames[1].count(), 4);
}

TEST(Download, ImageStartingAt0800IsNotFilledFromZero) {
  // Filling applies between records, not before the first one, so the frame opens at the address
  // of that record.
  DownloadRun d({dataRecordLine(0x0800, bytes(16, 1)), ":00000001FF"});
  d.run();
  ASSERT_EQ(d.dataFrames().size(), 1u);
  EXPECT_EQ(d.dataFrames()[0].address(), 0x0800);
  EXPECT_EQ(d.dataFrames()[0].count(), 16);
}

TEST(Download, AddressGoingBackStartsANewFrameAtTheLowerAddress) {
  // A record below the current address cannot be reached by filling, so the open frame must be
  // sent as it stands.
  DownloadRun d({dataRecordLine(0x0100 + 0x40, bytes(16, 1)), dataRecordLine(0x0010, bytes(16, 0x20)), ":00000001FF"});
  d.run();
  const auto frames = d.dataFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].address(), 0x0140);
  EXPECT_EQ(frames[1].address(), 0x0010);
  EXPECT_EQ(d.image().at(0x0010), 0x20);
}

TEST(Download, LastFrameFilledExactlyWithoutEndRecordKeepsOnePastTheEnd) {
  // 59 bytes: one 43-byte and one 16-byte record fill the frame exactly.
  DownloadRun d({dataRecordLine(0x0000, bytes(43, 0)), dataRecordLine(0x002B, bytes(16, 43))});
  d.run();
  ASSERT_EQ(d.dataFrames().size(), 1u);
  EXPECT_EQ(d.endFrame().code(), CmdEndDownload);
  // The last byte lies at 0x003A, and without an end-of-file record the end command carries the
  // next address, 0x003B. With that record it carries the last address itself, as in the
  // contiguous test.
  EXPECT_EQ(d.endFrame().bytes[6] << 8 | d.endFrame().bytes[7], 0x003B);
}

// Editors leave blank lines, an empty last line above all: the download
// passes over them wherever they stand in a step; any other line that is
// not a record still stops it.
TEST(Download, BlankLinesArePassedOverAndOtherLinesStop) {
  // The blank lines stand between records, before the end record and after it. They must not close
  // the open frame either, so 16 + 16 = 32 bytes share one.
  DownloadRun blank({dataRecordLine(0x0000, bytes(16, 0)), "", dataRecordLine(0x0010, bytes(16, 16)), " \t", ":00000001FF", ""});
  blank.run();
  EXPECT_EQ(blank.host.formatErrors, 0);
  ASSERT_EQ(blank.dataFrames().size(), 1u);
  EXPECT_EQ(blank.dataFrames()[0].bytes[2], 32) << "both records in one frame";
  EXPECT_EQ(blank.endFrame().code(), CmdEndDownload);

  DownloadRun comment({dataRecordLine(0x0000, bytes(16, 0)), "; comment", ":00000001FF"});
  comment.run();
  EXPECT_EQ(comment.host.formatErrors, 1);
  // The end command would tell the programmer that the download is complete, so it must not follow
  // a format error.
  for (const Frame& f : comment.host.frames) EXPECT_NE(f.code(), CmdEndDownload);
}

TEST(Download, OptionRecordAt0100GoesToTheChooserFirstByteMostSignificant) {
  DownloadRun d({dataRecordLine(0x0100, {0xA2, 0x03, 0x55, 0x55}), ":00000001FF"});
  d.run();
  // Guards the index below, which would be undefined on an empty vector.
  ASSERT_FALSE(d.host.optionRecords.empty());
  EXPECT_EQ(d.host.optionRecords[0], 0xA2035555u);
}

TEST(Download, EveryTracedFrameIs130HexDigits) {
  DownloadRun d({dataRecordLine(0x0000, bytes(16, 0)), ":00000001FF"});
  d.run();
  // The run sends two frames, the data block and the end command, but just the data block is
  // traced.
  ASSERT_EQ(d.host.trace.size(), 1u);
  // 65 bytes at two digits each make 130. In the prefix checked below, the third byte 0x10 is the
  // count of 16 and the fourth is the command code.
  EXPECT_EQ(d.host.trace[0].size(), 130u);
  EXPECT_EQ(d.host.trace[0].substr(0, 8), "003A1020");
}

// --- Production files: tag records and the enciphered fill byte.

namespace {
// Exactly three characters of tag are read, so it must have at least that many.
std::string tagLine(const char* tag, const std::vector<uint8_t>& payload) {
  const uint8_t name[3] = {uint8_t(tag[0]), uint8_t(tag[1]), uint8_t(tag[2])};
  return tagRecordLine(name, payload);
}
// A QIM payload: no password, no reserved bytes, a block with key byte 16 and
// the given automatic-programming flags, enciphered.
std::vector<uint8_t> qimPayload(uint8_t key, uint8_t flags, const char* model = "Q-LA-V2J") {
  // The block has the layout of the configuration block: the end address is 0x000000FF, the supply
  // byte 5, and the model fills bytes 5 to 15, padded with zeros or cut at 11 characters.
  std::array<uint8_t, 21> block{};
  block[3] = 0xFF;
  block[4] = 5;
  for (int i = 0; i < 11; ++i) block[5 + i] = i < int(std::strlen(model)) ? uint8_t(model[i]) : 0;
  block[16] = key;
  block[20] = flags;
  std::vector<uint8_t> p = {0, 0};
  // The key byte goes in unenciphered, because a reader needs it before it can decipher the other
  // twenty. With the two leading zeros the payload is 23 bytes.
  for (int i = 0; i < 21; ++i) p.push_back(i == 16 ? key : FileCipher::encipher(block[i], key));
  return p;
}
}  // namespace

TEST(Download, ProductionFileSendsDigestThenQimAndFillsGapsEnciphered) {
  const uint8_t key = 0x37;
  // The first line starts empty and is filled in once the digest is known. The digest skips that
  // line, so filling it does not change the result.
  std::vector<std::string> file = {"", tagLine("QIM", qimPayload(key, 0x0D)),
                                   dataRecordLine(0x0000, {FileCipher::encipher(1, key)}),
                                   dataRecordLine(0x0004, {FileCipher::encipher(2, key)}), ":00000001FF"};
  // Line 1 carries the digest of lines 2..N.
  const Md5Digest digest = md5(joinCrLf(file, 1, true));
  file[0] = tagLine("AMD", std::vector<uint8_t>(digest.begin(), digest.end()));
  DownloadRun d(file);
  d.run();
  ASSERT_EQ(d.host.refusals, 0);
  ASSERT_GE(d.host.frames.size(), 4u);
  EXPECT_EQ(d.host.frames[0].code(), CmdDigestRecord);
  EXPECT_EQ(d.host.frames[0].count(), 16);
  EXPECT_EQ(d.host.frames[1].code(), CmdConfigRecord);
  // The run started with the plain key, so this value must have come from the QIM record.
  EXPECT_EQ(d.link.fileKey, key);
  EXPECT_EQ(d.host.model, "Q-LA-V2J");
  EXPECT_EQ(d.host.stepFlags, 0x0D);
  const Frame data = d.dataFrames().at(0);
  // One byte at 0x0000, three filled bytes and one byte at 0x0004 make 5.
  EXPECT_EQ(data.count(), 5);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(data.bytes[6 + i], FileCipher::fillByte(key));
  // The fill has to be enciphered like the data around it: a reader deciphers the whole frame, and
  // a raw 0xFF would come out as some other value.
  EXPECT_EQ(FileCipher::decipher(data.bytes[7], key), 0xFF);
  EXPECT_EQ(d.endFrame().bytes[8], key);
}

TEST(Download, TagOrderRefusals) {
  const uint8_t key = 9;
  const std::string qim = tagLine("QIM", qimPayload(key, 0));
  const std::string asd = tagLine("ASD", {0x33, 0x00, 0x7B});
  const std::string data = dataRecordLine(0, {1});
  struct Case { const char* name; std::vector<std::string> body; bool amc; int expectedRefusals; };
  const Case cases[] = {
      {"QIM before digest", {qim, "DIGEST", data}, false, 1},
      {"second QIM record", {"DIGEST", qim, qim, data}, false, 1},
      {"user code without digest", {asd, qim, data}, false, 1},
      {"AMC file sends user code and QIM without digest", {"AMC", asd, qim, data}, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> file = c.body;
    for (auto& line : file)
      if (line == "AMC") line = ":10000022414D4312345";
    // The digest line covers the lines after the first.
    const std::size_t digestAt = std::find(file.begin(), file.end(), "DIGEST") - file.begin();
    // A body without a digest line leaves digestAt equal to the file size, which is no valid
    // index.
    if (digestAt < file.size()) {
      file[digestAt] = "";
      const Md5Digest dg = md5(joinCrLf(file, 1, true));
      file[digestAt] = tagLine("AMD", std::vector<uint8_t>(dg.begin(), dg.end()));
    }
    // An AMC file starts with the tag state Armed, which lets its tag records through without a
    // digest; the others start Closed and need the digest first.
    DownloadRun d(file, kFileKeyPlain, c.amc ? TagState::Armed : TagState::Closed);
    d.run();
    // The run stops at the first step that refuses, so one wrong tag gives a count of 1, and each
    // refusal comes with one abort.
    EXPECT_EQ(d.host.refusals, c.expectedRefusals) << c.name;
    EXPECT_EQ(d.host.aborts, c.expectedRefusals) << c.name;
  }
}

TEST(Download, DigestRecordThatDoesNotMatchIsRefused) {
  // Sixteen bytes of 0xAB have the length of a real digest, so the refusal rests on the comparison
  // with the digest of the remaining lines and not on the size.
  std::vector<std::string> file = {tagLine("AMD", std::vector<uint8_t>(16, 0xAB)), dataRecordLine(0, {1})};
  DownloadRun d(file);
  d.run();
  EXPECT_EQ(d.host.refusals, 1);
  EXPECT_EQ(d.link.tagState, TagState::Closed);
}

TEST(Download, PlainBodyProductionFileFillsGapsWithPlainFF) {
  const uint8_t key = 0x37;
  std::vector<std::string> file = {":10000022414D4312345", tagLine("QIM", qimPayload(key, 0)),
                                   dataRecordLine(0x0000, {1}), dataRecordLine(0x0004, {2}), ":00000001FF"};
  DownloadRun d(file, kFileKeyPlain, TagState::Armed);
  // This must be set before run(), as it decides how gaps are filled. The QIM record still brings
  // key 0x37, but the body is not enciphered, so the three gap bytes are raw 0xFF and not the
  // enciphered fill byte.
  d.state.plainBody = true;
  d.run();
  ASSERT_EQ(d.host.refusals, 0);
  const Frame data = d.dataFrames().at(0);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(data.bytes[6 + i], 0xFF);
}
