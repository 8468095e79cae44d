// SPDX-License-Identifier: Apache-2.0
// Downloads into the virtual programmer: plain images, production files,
// tag-record order, the password gate and the firmware update.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "files/FirmwareImage.h"
#include "sim_harness.h"

namespace qim::simtest {
namespace {

std::vector<uint8_t> bytesFrom(uint8_t seed, std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 31 + i * 13);
  return v;
}

// Each byte is enciphered by itself with the same key, so the length stays the same and pieces can
// be enciphered apart and joined, as downloadProductionFile() does with p1 and p2.
std::vector<uint8_t> enciphered(const std::vector<uint8_t>& plain, uint8_t key) {
  std::vector<uint8_t> v;
  for (uint8_t b : plain) v.push_back(FileCipher::encipher(b, key));
  return v;
}

QimSpec productionSpec(uint8_t key, const std::string& password) {
  QimSpec spec;
  spec.key = key;
  spec.password = password;
  spec.reserved = {0xAA, 0x55};
  // Byte 16 stays 0 here. qimPayload() puts the key into its own copy of the spec, so a caller
  // that compares the stored block must set byte 16 itself. Bytes 5 to 14 hold the model name.
  const uint8_t block[21] = {0, 0, 0x01, 0x07, 0x05, 'Q', 'I', 'M', '-', 'L', 'A', '-', 'V', '2', 'J', 0,
                             0 /* key */, 0x12, 0x34, 0x56, 0x09 /* blank + verify */};
  std::copy(std::begin(block), std::end(block), spec.config.begin());
  return spec;
}

// A whole production-file download of two enciphered frames; returns the
// image the programmer should hold afterwards.
std::vector<uint8_t> downloadProductionFile(SimHarness& h, const QimSpec& spec, bool unlockWith = false,
                                            const std::string& typed = {}) {
  // The password request comes whether or not a password is held. unlockWith, not an empty typed,
  // decides whether a password frame is sent.
  h.sendStart();
  h.expect(RspPasswordRequest);
  if (unlockWith) {
    h.sendPassword(typed);
    h.expect(RspPasswordAccepted);
  }
  h.sendProceed();
  h.expect(RspDownloadProgress);
  // The order matters: digest, then user code, then QIM record; SimTagOrder below has orders that
  // are refused. Records are not image data, so progress stays 0.
  h.sendRecord(CmdDigestRecord, std::vector<uint8_t>(16, 0xD5));
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 0);
  h.sendRecord(CmdUserCodeRecord, {0xB3, 0x00, 0xA1, 0xB2});
  h.expect(RspDownloadProgress);
  h.sendRecord(CmdConfigRecord, qimPayload(spec));
  h.expect(RspDownloadProgress);

  const auto p1 = bytesFrom(1, 16), p2 = bytesFrom(2, 16), p3 = bytesFrom(3, 8);
  // One frame: p1 at 0x0000, four fill bytes, p2 at 0x0014.
  std::vector<uint8_t> frame = enciphered(p1, spec.key);
  // The fill bytes must decipher to 0xFF, so 0x10 to 0x13 end up looking like a gap. They were
  // sent, though, and count in the progress: 16 + 4 + 16 = 36, then 44 after the last 8 bytes.
  for (int i = 0; i < 4; ++i) frame.push_back(FileCipher::fillByte(spec.key));
  const auto e2 = enciphered(p2, spec.key);
  frame.insert(frame.end(), e2.begin(), e2.end());
  h.sendData(0x0000, frame);
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 36);
  h.sendData(0x0100, enciphered(p3, spec.key));
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 44);
  // The last 8 bytes lie at 0x0100 to 0x0107. The answer to this frame is not read here; the
  // caller must expect it before any other report.
  h.sendEnd(0x0107, spec.key);

  std::vector<uint8_t> image(VirtualProgrammer::kMemorySize, 0xFF);
  std::copy(p1.begin(), p1.end(), image.begin());
  std::copy(p2.begin(), p2.end(), image.begin() + 0x14);
  std::copy(p3.begin(), p3.end(), image.begin() + 0x100);
  return image;
}

// ---- Plain image ---------------------------------------------------------

TEST(SimDownload, PlainImageLeavesExactBytesWithFfGaps) {
  SimHarness h;
  // The old image is zeros across 0x2000 bytes, so a byte it left behind in a gap would read 0
  // instead of 0xFF.
  h.vp.setStoredImage(std::vector<uint8_t>(0x2000, 0x00), 0x1FFF);  // an older image is replaced
  const auto a = bytesFrom(4, 10), b = bytesFrom(5, 6), c = bytesFrom(6, 59);

  h.openDownload();
  h.sendData(0x0000, a);
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 10);
  h.sendData(0x0020, b);
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 16);
  // 59 bytes from 0x0100 end at 0x013A, the address given in the end frame. Progress counts the
  // bytes alone: 10 + 6 + 59 = 75.
  h.sendData(0x0100, c);
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 75);
  h.sendEnd(0x013A, kFileKeyPlain);
  const Report done = h.expect(RspDownloadDone);

  std::vector<uint8_t> expected(VirtualProgrammer::kMemorySize, 0xFF);
  std::copy(a.begin(), a.end(), expected.begin());
  std::copy(b.begin(), b.end(), expected.begin() + 0x20);
  std::copy(c.begin(), c.end(), expected.begin() + 0x100);
  EXPECT_EQ(h.vp.storedImage(), expected);
  EXPECT_EQ(wordAt(done, 72), sum16(expected, 0x013A));
  EXPECT_EQ(wordAt(done, 76), 0x013B) << "one past the last address written";
  // On success the status position carries the cache key instead of a result.
  EXPECT_EQ(at(done, kRspStatusPos), h.vp.cacheKey());
  EXPECT_NE(h.vp.cacheKey(), 0);
  EXPECT_EQ(h.vp.keyByte(), kFileKeyPlain);
  EXPECT_FALSE(h.vp.configBlock().has_value());

  h.sendGeneric(CmdQueryStatus, 0);
  const Report s = h.expect(RspStatus);
  EXPECT_EQ(wordAt(s, status::kEndAddress), 0x013B);
  EXPECT_EQ(wordAt(s, status::kChecksum), sum16(expected, 0x013A));
  EXPECT_TRUE(h.vp.protocolErrors().empty());
}

TEST(SimDownload, LaterBlockAtLowerAddressOverwrites) {
  SimHarness h;
  h.openDownload();
  h.sendData(0x0010, {1, 2, 3, 4});
  h.expect(RspDownloadProgress);
  // The block covers 0x08 to 0x11 and replaces the 1 and 2 at 0x10 and 0x11; the 3 at 0x12 and the
  // 0xFF at 0x07 mark its borders. The end address stays 0x0013, from the first block, although
  // the block sent last ends lower.
  h.sendData(0x0008, std::vector<uint8_t>(10, 0xEE));  // goes back below the previous end
  h.expect(RspDownloadProgress);
  h.sendEnd(0x0013, kFileKeyPlain);
  EXPECT_EQ(wordAt(h.expect(RspDownloadDone), 76), 0x0014);
  const auto image = h.vp.storedImage();
  EXPECT_EQ(image[0x11], 0xEE);
  EXPECT_EQ(image[0x12], 3);
  EXPECT_EQ(image[0x07], 0xFF);
}

TEST(SimDownload, AbortDiscardsThePendingDownload) {
  SimHarness h;
  h.openDownload();
  h.sendData(0x0000, {1, 2, 3});
  h.expect(RspDownloadProgress);
  // Neither the abort nor the end frame after it is answered. The end is recorded as a protocol
  // error instead, because no download is open any more.
  h.sendGeneric(CmdAbortDownload, 0);
  EXPECT_TRUE(h.quiet());
  h.sendEnd(0x0002, kFileKeyPlain);
  EXPECT_TRUE(h.quiet());
  EXPECT_FALSE(h.vp.hasImage());
  ASSERT_EQ(h.vp.protocolErrors().size(), 1u);
}

// ---- Production file -------------------------------------------------------

TEST(SimDownload, ProductionFileIsStoredDeciphered) {
  SimHarness h;
  const QimSpec spec = productionSpec(0x5D, "4321");
  const auto expected = downloadProductionFile(h, spec);
  const Report done = h.expect(RspDownloadDone);
  EXPECT_EQ(wordAt(done, 76), 0x0108);
  // The checksum is taken over the deciphered bytes, although the frames carried enciphered ones.
  EXPECT_EQ(wordAt(done, 72), sum16(expected, 0x0107));

  EXPECT_EQ(h.vp.storedImage(), expected);
  ASSERT_TRUE(h.vp.configBlock().has_value());
  std::array<uint8_t, 21> block = spec.config;
  block[16] = spec.key;
  EXPECT_EQ(*h.vp.configBlock(), block);
  EXPECT_EQ(h.vp.password(), "4321");
  EXPECT_EQ(h.vp.keyByte(), 0x5D);
  EXPECT_EQ(h.vp.userCodeRecord(), (std::vector<uint8_t>{0xB3, 0x00, 0xA1, 0xB2}));

  h.sendGeneric(CmdQueryStatus, 0);
  const Report s = h.expect(RspStatus);
  EXPECT_EQ(at(s, status::kKeyByte), 0x5D);
  EXPECT_EQ(at(s, status::kStepBits), 0x05) << "blank and verify of AutoProgramFlags 0x09";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[status::kModel - 66]), 10), "QIM-LA-V2J");
  // The password length and characters are sent with an offset added. The subtraction is done in
  // int, so the cast brings the result back to 8 bits if the sum had wrapped. Character 3 of
  // "4321" is '1'.
  EXPECT_EQ(uint8_t(at(s, status::kPasswordLength) - kStatusPasswordOffset), 4);
  EXPECT_EQ(uint8_t(at(s, status::kPasswordChars + 3) - kStatusPasswordOffset), '1');
  EXPECT_TRUE(h.vp.protocolErrors().empty());
}

TEST(SimDownload, PlainProductionFileNeedsNoDigestAndIsNotDeciphered) {
  SimHarness h;
  QimSpec spec = productionSpec(0x31, "");
  h.openDownload(0xA5, 0x5B);  // "AMC" marker
  // The record comes without a digest, which this start marker allows. qimPayload() enciphers the
  // config block even here, so the 0x09 checked at the end shows that the record is deciphered
  // while the image bytes are stored as sent.
  h.sendRecord(CmdConfigRecord, qimPayload(spec));
  h.expect(RspDownloadProgress);
  h.sendData(0x0000, {0x10, 0x20, 0x30});
  h.expect(RspDownloadProgress);
  h.sendEnd(0x0002, 0x31);
  h.expect(RspDownloadDone);
  const auto image = h.vp.storedImage();
  EXPECT_EQ(image[0], 0x10);
  EXPECT_EQ(image[2], 0x30);
  EXPECT_EQ(h.vp.keyByte(), 0x31);
  ASSERT_TRUE(h.vp.configBlock().has_value());
  EXPECT_EQ((*h.vp.configBlock())[20], 0x09);
}

// Records sent in order; the last one is refused.
struct TagOrderCase {
  const char* name;
  // Sent at positions 25 and 26 of the start frame, where they change the record rules: with 0 and
  // 0 a digest must precede the QIM record, with the 0xA5 and 0x5B of the test above it need not.
  uint8_t marker25, marker26;
  std::vector<uint8_t> records;
};

class SimTagOrder : public ::testing::TestWithParam<TagOrderCase> {};

TEST_P(SimTagOrder, OutOfOrderRecordRefusesTheFileAndKeepsTheOldImage) {
  SimHarness h;
  const std::vector<uint8_t> old(0x40, 0x42);
  h.vp.setStoredImage(old, 0x3F);
  const uint16_t oldChecksum = h.vp.imageChecksum();
  const QimSpec spec = productionSpec(0x44, "");

  h.openDownload(GetParam().marker25, GetParam().marker26);
  const auto& records = GetParam().records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    switch (records[i]) {
      case CmdDigestRecord: h.sendRecord(CmdDigestRecord, std::vector<uint8_t>(16, 1)); break;
      case CmdUserCodeRecord: h.sendRecord(CmdUserCodeRecord, {0x33, 0x00, 0x05}); break;
      case CmdConfigRecord: h.sendRecord(CmdConfigRecord, qimPayload(spec)); break;
    }
    const bool last = i + 1 == records.size();
    const Report r = h.expect(last ? RspDownloadError : RspDownloadProgress);
    if (last) {
      EXPECT_EQ(at(r, kRspStatusPos), 1);
    }
  }
  // Frames of the refused download are not taken; its end is refused again.
  h.sendData(0x0000, enciphered({1, 2}, 0x44));
  EXPECT_TRUE(h.quiet());
  h.sendEnd(0x0001, 0x44);
  EXPECT_EQ(at(h.expect(RspDownloadError), kRspStatusPos), 1);

  // The file counts as one rejected download although the error was reported twice.
  EXPECT_EQ(h.vp.rejectedDownloads().size(), 1u);
  EXPECT_EQ(h.vp.imageEndAddress(), 0x3F);
  EXPECT_EQ(h.vp.imageChecksum(), oldChecksum);
  EXPECT_EQ(h.vp.keyByte(), kFileKeyPlain);
  EXPECT_FALSE(h.vp.configBlock().has_value());
}

// In each case the records before the last one are in a valid order. QimInAmtFile sends a lone QIM
// record, as the plain production file above does with success; the start marker makes the
// difference.
INSTANTIATE_TEST_SUITE_P(
    Files, SimTagOrder,
    ::testing::Values(TagOrderCase{"QimBeforeDigest", 0, 0, {CmdConfigRecord}},
                      TagOrderCase{"SecondQim", 0, 0, {CmdDigestRecord, CmdConfigRecord, CmdConfigRecord}},
                      TagOrderCase{"UserCodeBeforeDigest", 0, 0, {CmdUserCodeRecord}},
                      TagOrderCase{"UserCodeAfterQim", 0, 0, {CmdDigestRecord, CmdConfigRecord, CmdUserCodeRecord}},
                      TagOrderCase{"SecondDigest", 0, 0, {CmdDigestRecord, CmdDigestRecord}},
                      TagOrderCase{"QimInAmtFile", 0xA7, 0x59, {CmdConfigRecord}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndRefusal {
  const char* name;
  // Must read the progress answers it causes and leave the error unread, since the test takes the
  // next report as the refusal.
  std::function<void(SimHarness&)> body;  // after the download was opened
};

class SimEndRefusal : public ::testing::TestWithParam<EndRefusal> {};

TEST_P(SimEndRefusal, FileIsRefusedAtItsEndAndNothingIsStored) {
  SimHarness h;
  h.openDownload();
  GetParam().body(h);
  EXPECT_EQ(at(h.expect(RspDownloadError), kRspStatusPos), 1);
  EXPECT_FALSE(h.vp.hasImage());
  EXPECT_EQ(h.vp.rejectedDownloads().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimEndRefusal,
    ::testing::Values(EndRefusal{"KeyByteDiffersFromQimRecord",
                                 [](SimHarness& h) {
                                   h.sendRecord(CmdDigestRecord, std::vector<uint8_t>(16, 1));
                                   h.expect(RspDownloadProgress);
                                   h.sendRecord(CmdConfigRecord, qimPayload(productionSpec(0x44, "")));
                                   h.expect(RspDownloadProgress);
                                   // One byte at address 0 makes the end address 0 correct, so the
                                   // refusal comes from the key byte: 0x44 in the record,
                                   // kFileKeyPlain in the end frame.
                                   h.sendData(0, {1});
                                   h.expect(RspDownloadProgress);
                                   h.sendEnd(0, kFileKeyPlain);
                                 }},
                      EndRefusal{"DigestWithoutQimRecord",
                                 [](SimHarness& h) {
                                   h.sendRecord(CmdDigestRecord, std::vector<uint8_t>(16, 1));
                                   h.expect(RspDownloadProgress);
                                   h.sendData(0, {1});
                                   h.expect(RspDownloadProgress);
                                   h.sendEnd(0, kFileKeyPlain);
                                 }},
                      EndRefusal{"NoImageData", [](SimHarness& h) { h.sendEnd(0, kFileKeyPlain); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Password ----------------------------------------------------------------

TEST(SimPassword, WrongThenRightUnlocksADownloadWithANewPassword) {
  // A wrong try does not end the download, so the right password can follow without another start
  // frame. "123" has the right beginning but is too short.
  SimHarness h;
  h.vp.setPassword("1234");
  h.sendStart();
  h.expect(RspPasswordRequest);
  h.sendPassword("1111");
  h.expect(RspPasswordWrong);
  h.sendPassword("123");
  h.expect(RspPasswordWrong);
  h.sendPassword("1234");
  h.expect(RspPasswordAccepted);
  h.sendProceed();
  h.expect(RspDownloadProgress);
  h.sendData(0x0000, {9, 8, 7});
  h.expect(RspDownloadProgress);
  h.sendEnd(0x0002, kFileKeyPlain);
  h.expect(RspDownloadDone);
  EXPECT_EQ(h.vp.password(), "") << "a plain image carries no password";

  // A production file with a new password after unlocking.
  SimHarness p;
  // Needs its own programmer, as the first one holds no password after the plain image. The file's
  // password differs from the held one and is taken because "1234" was typed first;
  // SimPasswordLocked shows the refusal without it.
  p.vp.setPassword("1234");
  downloadProductionFile(p, productionSpec(0x5D, "9999"), true, "1234");
  p.expect(RspDownloadDone);
  EXPECT_EQ(p.vp.password(), "9999");
}

TEST(SimPassword, WithoutStoredPasswordAnyPasswordIsAccepted) {
  SimHarness h;
  h.sendStart();
  h.expect(RspPasswordRequest);
  h.sendPassword("whatev");
  h.expect(RspPasswordAccepted);
}

struct LockedCase {
  const char* name;
  // Must leave its last answer, done or error, unread for the test.
  std::function<void(SimHarness&)> download;  // from the start frame, without CmdPassword
  bool accepted;
};

class SimPasswordLocked : public ::testing::TestWithParam<LockedCase> {};

TEST_P(SimPasswordLocked, HeldPasswordProtectsTheStoredFile) {
  SimHarness h;
  h.vp.setPassword("1234");
  h.vp.setStoredImage(std::vector<uint8_t>(0x10, 0x66), 0x0F);
  GetParam().download(h);
  if (GetParam().accepted) {
    h.expect(RspDownloadDone);
  } else {
    // Refused at the QIM record or at the end.
    EXPECT_EQ(at(h.expect(RspDownloadError), kRspStatusPos), 1);
    EXPECT_TRUE(h.quiet());
    EXPECT_EQ(h.vp.password(), "1234");
    EXPECT_EQ(h.vp.storedImage()[0], 0x66);
  }
}

// Sends no password frame: a QIM record whose password equals the held one is enough to be
// accepted.
void lockedProduction(SimHarness& h, const std::string& password) {
  const QimSpec spec = productionSpec(0x5D, password);
  h.openDownload();
  h.sendRecord(CmdDigestRecord, std::vector<uint8_t>(16, 0xD5));
  h.expect(RspDownloadProgress);
  h.sendRecord(CmdConfigRecord, qimPayload(spec));
  // The error for the QIM record must stay queued for the test, so nothing is read before
  // returning. "1234" has to match the password set in HeldPasswordProtectsTheStoredFile.
  if (password != "1234") return;  // refused here
  h.expect(RspDownloadProgress);
  h.sendData(0, enciphered({1}, 0x5D));
  h.expect(RspDownloadProgress);
  h.sendEnd(0, 0x5D);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, SimPasswordLocked,
    ::testing::Values(LockedCase{"FileWithOtherPassword", [](SimHarness& h) { lockedProduction(h, "9999"); }, false},
                      LockedCase{"FileWithSamePassword", [](SimHarness& h) { lockedProduction(h, "1234"); }, true},
                      LockedCase{"PlainImage",
                                 [](SimHarness& h) {
                                   // A plain image has no record that could carry the password, so
                                   // its data is still taken and the refusal comes at the end
                                   // frame.
                                   h.openDownload();
                                   h.sendData(0, {1});
                                   h.expect(RspDownloadProgress);
                                   h.sendEnd(0, kFileKeyPlain);
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Firmware update ---------------------------------------------------------

std::vector<uint8_t> firmwareImage(char major, char minor) {
  std::vector<uint8_t> img(kFirmwareImageSize);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 151 + 7);
  std::memset(img.data(), 0, 16);
  std::memcpy(img.data(), kFirmwareMagic, sizeof kFirmwareMagic);
  img[kFirmwareVersionPos] = uint8_t(major);
  img[kFirmwareVersionPos + 1] = uint8_t(minor);
  const uint32_t sum = firmwareImageSum(img.data(), kFirmwareChecksumPos);
  for (int i = 0; i < 4; ++i) img[kFirmwareChecksumPos + i] = uint8_t(sum >> (8 * i));
  return img;
}

// Events can arrive on the programmer's own thread while the test waits, so events_ is touched
// only with m_ held. A recorder must be destroyed before its programmer, which declaring it after
// the harness ensures.
class PlugRecorder {
 public:
  explicit PlugRecorder(VirtualProgrammer& vp) : vp_(vp) {
    // The other members are constructed before this body runs, so an event that comes at once
    // finds the mutex and the list ready.
    id_ = vp_.addPlugListener([this](bool plugged) {
      std::lock_guard<std::mutex> lock(m_);
      events_.push_back(plugged);
      cv_.notify_all();
    });
  }
  // Unregisters before the members go away, as the listener captures this.
  ~PlugRecorder() { vp_.removePlugListener(id_); }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_);
    // The condition is tested before waiting, so earlier events count too. False means the
    // deadline passed with fewer than count events.
    return cv_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return events_.size() >= count; });
  }
  std::vector<bool> events() {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }

 private:
  VirtualProgrammer& vp_;
  int id_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<bool> events_;
};

// Start frame and data frames of a firmware update; the end frame is left to the caller.
void sendFirmware(SimHarness& h, const std::vector<uint8_t>& img, std::size_t upTo) {
  h.lb.clearCommandFrame();
  // Unlike in sendStart(), the second word carries the image size and positions 10 and 11 are set.
  // The answer is then progress 0 instead of a password request, and no proceed frame is needed.
  h.lb.buildTwoWordFrame(CmdStartDownload, 0, uint16_t(kFirmwareImageSize));
  h.lb[10] = 0xBB;
  h.lb[11] = 0xCC;
  h.send();
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 0);
  for (std::size_t off = 0; off < upTo;) {
    // 59 bytes fill one data frame and the last frame takes the rest. Addresses and progress are
    // 16-bit words, so the check below needs images smaller than 65536 bytes.
    const std::size_t n = std::min<std::size_t>(59, upTo - off);
    h.sendData(uint16_t(off), std::vector<uint8_t>(img.begin() + off, img.begin() + off + n));
    off += n;
    const uint16_t taken = wordAt(h.expect(RspDownloadProgress), 70);
    if (taken != off) {
      ADD_FAILURE() << "progress " << taken << " after " << off << " bytes";
      return;
    }
  }
  // Stays in h.lb until the caller's h.send(); another send method in between would overwrite it.
  // The word at 6 is the full image size, not the last address, even when upTo stops short.
  h.lb[1] = kCommandMarker;
  h.lb[3] = CmdEndDownload;
  h.lb.setWord(4, 0);
  h.lb.setWord(6, uint16_t(kFirmwareImageSize));
  h.lb[8] = 0;
}

TEST(SimFirmwareUpdate, NewVersionIsReportedAfterReplug) {
  SimHarness h;
  PlugRecorder plugs(h.vp);
  const auto img = firmwareImage('3', '8');
  sendFirmware(h, img, img.size());
  h.send();  // end frame
  // Success shows as an unplug followed by a replug, so the test waits for both events and then
  // for idle before it asks for the status.
  ASSERT_TRUE(plugs.waitFor(2));
  EXPECT_EQ(plugs.events(), (std::vector<bool>{false, true}));
  ASSERT_TRUE(h.vp.waitIdle(kDeadlineMs));
  EXPECT_TRUE(h.vp.plugged());

  h.sendGeneric(CmdQueryStatus, 0);
  const Report s = h.expect(RspStatus);
  EXPECT_EQ(at(s, status::kVersionMajor), '3');
  EXPECT_EQ(at(s, status::kVersionMinor), '8');
  EXPECT_TRUE(h.vp.protocolErrors().empty());
}

struct BadFirmware {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
  std::size_t sent;  // bytes sent before the end frame
  const char* reason;
};

class SimFirmwareRefused : public ::testing::TestWithParam<BadFirmware> {};

TEST_P(SimFirmwareRefused, VersionStaysAndNoReplug) {
  SimHarness h;
  PlugRecorder plugs(h.vp);
  auto img = firmwareImage('3', '8');
  GetParam().spoil(img);
  sendFirmware(h, img, GetParam().sent);
  h.send();
  EXPECT_EQ(at(h.expect(RspDownloadError), kRspStatusPos), 1);
  // Waiting for idle first keeps the check for plug events from running too early.
  EXPECT_TRUE(h.quiet());
  EXPECT_TRUE(plugs.events().empty());
  EXPECT_EQ(h.vp.firmwareMinor(), '7');
  ASSERT_EQ(h.vp.rejectedDownloads().size(), 1u);
  EXPECT_NE(h.vp.rejectedDownloads()[0].find(GetParam().reason), std::string::npos);
}

// One flipped bit breaks the sum while the length is right. The second image is intact but sent 4
// bytes short, while its end frame still names the full size. The reason must occur in the
// recorded rejection text.
INSTANTIATE_TEST_SUITE_P(
    Images, SimFirmwareRefused,
    ::testing::Values(BadFirmware{"WrongChecksum", [](std::vector<uint8_t>& i) { i[1000] ^= 0x01; },
                                  kFirmwareImageSize, "checksum"},
                      BadFirmware{"Incomplete", [](std::vector<uint8_t>&) {}, kFirmwareImageSize - 4, "incomplete"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qim::simtest
