// SPDX-License-Identifier: Apache-2.0
// The main window's service mode end to end: service codes typed into the
// file box, the chip, EEPROM and cache read-back with the save button, and
// the EEPROM commands.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <set>

#include "MainWindowFixture.h"
#include "files/HexRecord.h"

namespace {

// Types service codes into the file box, then presses the controls they reveal and compares what
// the window collects and saves with device memory the tests prepared. ServiceMode supplies the
// typing and the view of visible controls and received frames; its subclasses change the codes or
// fill the device. Reads run asynchronously: a click sends a request, the answers grow the
// session's work list, and the save button writes that list to a file. Expected lines are built
// here from the same memory, so a test must wait for the read to finish before comparing.
const char* const kFull = "FULL001";
const char* const kUserOption = "USER001";
const char* const kS3 = "S3CODE1";
const char* const kCalibration = "CALIB01";
const char* const kConfiguration = "CONFIG1";

std::vector<uint8_t> pattern(std::size_t size, unsigned factor, unsigned offset) {
  std::vector<uint8_t> bytes(size);
  // The cast wraps modulo 256, so factor 7 and offset 3 give 03, 0A, 11 and so on. The odd factors
  // used here repeat no value within 256 bytes, so a misplaced block shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * factor + offset);
  return bytes;
}

// The read-back line of 16 bytes at an address, written out independently of
// the program: the bytes after the address are a type byte 00 and the data,
// and the last byte is their plain 8-bit sum.
std::string readBackLine(uint16_t address, const std::vector<uint8_t>& memory) {
  // The memory must hold at least 16 bytes from the address. Address 0x0010 gives the start
  // ":10001000".
  std::string line = ":10" + qim::hex4(address) + "00";
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i) {
    line += qim::hex2(memory[address + i]);
    sum += memory[address + i];
  }
  // Only the data bytes are summed, while an Intel HEX record negates a sum that also covers
  // count, address and type. With factor 7 and offset 3 the first 16 bytes add up to 888, or
  // 0x378, so the line ends in 78.
  return line + qim::hex2(uint8_t(sum));
}

std::string readFile(const QString& path) {
  // Opened without the Text flag, so CR LF pairs reach the comparison unchanged. A failed open
  // returns a marker that no expected content equals.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return f.readAll().toStdString();
}

std::string joinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets its CR LF too, as the saved files must have it.
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Base of the tests here: a connected window, a temporary folder for files, and helpers that tell
// which service controls are revealed.
class ServiceMode : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(waitForConnected());
  }

  // isVisibleTo asks whether the widget would show if the main window did, so the result does not
  // depend on the window itself being on screen.
  bool shown(QWidget* w) const { return w->isVisibleTo(mainWindow.get()); }

  // Types the text into the file box as an operator does and presses Enter.
  void enter(const QString& text) {
    mainWindow->fileBox->setFocus();
    // The keys are added to whatever the box holds, so this relies on Enter having emptied it
    // before. Empty text sends the Enter key alone.
    QTest::keyClicks(mainWindow->fileBox, text);
    QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
  }

  // The controls a service code can reveal, by name.
  std::vector<QWidget*> serviceControls() const {
    // Both the hiding and the exact comparisons go through this list. A new service control has to
    // be added here, or the tests will not notice when a code reveals it.
    return {mainWindow->saveReadBackButton,    mainWindow->readChipButton,     mainWindow->readCacheButton,
            mainWindow->writeUserOptionButton, mainWindow->eraseStorageButton, mainWindow->readEepromButton,
            mainWindow->writeEepromButton,     mainWindow->s3ModeBox,          mainWindow->calibrationBox,
            mainWindow->eepromAddressBox,      mainWindow->eepromTypeBox,      mainWindow->chooserBox};
  }
  std::set<QString> shownServiceControls() const {
    // Controls are told apart by object name, so two that shared a name would count as one.
    std::set<QString> names;
    for (QWidget* w : serviceControls())
      if (shown(w)) names.insert(w->objectName());
    return names;
  }
  void hideAllServiceControls() {
    // Codes add to what is already visible, so a test that wants the effect of one code alone has
    // to start from here.
    for (QWidget* w : serviceControls()) w->hide();
  }

  // The frames the programmer received with the code, in order.
  std::vector<qim::VirtualProgrammer::Frame> frames(uint8_t code) const {
    std::vector<qim::VirtualProgrammer::Frame> out;
    for (const auto& f : device->received())
      if (f[3] == code) out.push_back(f);
    return out;
  }

  QTemporaryDir dir;
};

// ---------------------------------------------------------------- codes

TEST_F(ServiceMode, EachServiceCodeRevealsExactlyItsControls) {
  struct Case {
    const char* code;
    std::set<QString> revealed;
    bool enablesErase;
  };
  const Case cases[] = {
      {kFull,
       {"saveReadBackButton", "readChipButton", "readCacheButton", "writeUserOptionButton", "eraseStorageButton",
        "readEepromButton", "eepromAddressBox", "eepromTypeBox", "writeEepromButton"},
       true},
      {kUserOption, {"writeUserOptionButton"}, false},
      {kS3, {"s3ModeBox"}, false},
      {kCalibration, {"calibrationBox"}, false},
      {kConfiguration, {"chooserBox"}, false},
  };
  EXPECT_TRUE(shownServiceControls().empty()) << "all service controls start hidden";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    hideAllServiceControls();
    // Disabled before each code, so an enabled button afterwards can only come from that code.
    mainWindow->eraseButton->setEnabled(false);
    enter(c.code);
    EXPECT_EQ(shownServiceControls(), c.revealed);
    EXPECT_EQ(mainWindow->eraseButton->isEnabled(), c.enablesErase);
  }
}

TEST_F(ServiceMode, WrongCodeHidesButtonsAndBoxesButNotEepromOrConfiguration) {
  enter(kFull);
  enter(kS3);
  enter(kCalibration);
  enter(kConfiguration);
  // The full code reveals nine controls and the other three one each, which makes all twelve. The
  // wrong code below must then take away seven of them.
  ASSERT_EQ(shownServiceControls().size(), serviceControls().size());
  // Seven characters like the real codes, so it is handled as a wrong code and not as text of the
  // wrong length.
  enter("FULL002");
  EXPECT_EQ(shownServiceControls(), (std::set<QString>{"readEepromButton", "writeEepromButton", "eepromAddressBox",
                                                       "eepromTypeBox", "chooserBox"}));
  EXPECT_TRUE(mainWindow->eraseButton->isEnabled()) << "no text disables erase again";
}

TEST_F(ServiceMode, EmptyOrWrongLengthTextHidesOnlyTheFiveButtons) {
  // Zero, six and eight characters, on both sides of the codes' length of seven. Unlike a wrong
  // code of the right length, these leave the S3 and calibration boxes visible.
  for (const QString& text : {QString(), QString("FULL00"), QString("FULL0011")}) {
    SCOPED_TRACE(text.toStdString());
    hideAllServiceControls();
    enter(kFull);
    enter(kS3);
    enter(kCalibration);
    enter(text);
    EXPECT_EQ(shownServiceControls(), (std::set<QString>{"readEepromButton", "writeEepromButton", "s3ModeBox",
                                                         "calibrationBox", "eepromAddressBox", "eepromTypeBox"}));
  }
  // A text that only begins with a code reveals nothing.
  hideAllServiceControls();
  enter("S3CODE12");
  enter("CALIB0");
  EXPECT_TRUE(shownServiceControls().empty());
}

TEST_F(ServiceMode, TypedCodeIsMaskedAndGoneAfterEnter) {
  mainWindow->fileBox->setFocus();
  QTest::keyClicks(mainWindow->fileBox, kFull);
  EXPECT_EQ(mainWindow->fileBox->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(mainWindow->fileBox->displayText().contains("FULL"));
  QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
  // Proves the code was accepted, so the empty box below is the result of a successful unlock. The
  // second half repeats the check for a refused code.
  ASSERT_TRUE(shown(mainWindow->readChipButton));
  EXPECT_TRUE(mainWindow->fileBox->text().isEmpty());
  EXPECT_EQ(mainWindow->fileBox->echoMode(), QLineEdit::Normal);
  // Undo must not bring the code back in plain sight.
  QTest::keyClick(mainWindow->fileBox, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(mainWindow->fileBox->text().isEmpty());
  EXPECT_FALSE(mainWindow->fileBox->isUndoAvailable());

  // A wrong code is just as gone.
  QTest::keyClicks(mainWindow->fileBox, "SECRET7");
  QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
  EXPECT_TRUE(mainWindow->fileBox->text().isEmpty());
  QTest::keyClick(mainWindow->fileBox, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(mainWindow->fileBox->text().isEmpty());
}

class ServiceModeWithoutFullCode : public ServiceMode {
 protected:
  ServiceCodes serviceCodes() const override {
    // The first and last entries stay empty, so this window has neither a full nor a configuration
    // code, while the other three work as usual.
    return {{}, storedCode(kUserOption), storedCode(kS3), storedCode(kCalibration), {}};
  }
};

TEST_F(ServiceModeWithoutFullCode, MissingCodeUnlocksNothing) {
  enter(kFull);  // the code other installations use
  // Seven blanks have the length of a code and must not match an entry that is missing.
  enter(QString(7, QChar(' ')));
  EXPECT_TRUE(shownServiceControls().empty());
  // No text disables this button, so it is switched off first to show that the full code does not
  // enable it either.
  mainWindow->eraseButton->setEnabled(false);
  enter("FULL001");
  EXPECT_FALSE(mainWindow->eraseButton->isEnabled());
  enter(kUserOption);
  EXPECT_EQ(shownServiceControls(), std::set<QString>{"writeUserOptionButton"});
}

// ---------------------------------------------------------------- reads

class ServiceReads : public ServiceMode {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override {
    // Memory beyond the first 0x100 bytes stays at 0xFF. The end address 0x00FF is the last byte
    // included, so a chip read yields 0x100 / 16 = 16 lines.
    target = std::vector<uint8_t>(qim::VirtualProgrammer::kMemorySize, 0xFF);
    const auto body = pattern(0x100, 7, 3);
    std::copy(body.begin(), body.end(), target.begin());
    d.setTargetMemory(target);
    d.setStoredImage(target, 0x00FF);  // the programmer's work range: 0..0xFF
    // 512 bytes fill both 256-byte halves that the larger EEPROM type reads.
    eeprom = pattern(512, 11, 0x40);
    d.setEeprom(eeprom);
  }
  void SetUp() override {
    ServiceMode::SetUp();
    enter(kFull);
  }
  std::vector<std::string> expectedLines(const std::vector<uint8_t>& memory, std::size_t size) const {
    std::vector<std::string> lines;
    // The size must be a multiple of 16, as each line takes a full 16 bytes: 0x100 gives 16 lines
    // from 0000 to 00F0, and 512 gives 32.
    for (std::size_t a = 0; a < size; a += 16) lines.push_back(readBackLine(uint16_t(a), memory));
    return lines;
  }
  bool readComplete(std::size_t lines) {
    // waitIdle(0) only polls, leaving the waiting to waitFor. Surplus lines also end the wait, and
    // the comparison of the full list then catches them.
    return waitFor([&] { return device->waitIdle(0) && mainWindow->session().workList().size() >= lines; });
  }

  std::vector<uint8_t> target, eeprom;
};

TEST_F(ServiceReads, ReadChipCollectsTheLinesAndSaveWritesThemWithCrLf) {
  // A value between the ends, so the 100 expected later must have been set by the read.
  mainWindow->programBar->setValue(50);
  mainWindow->readChipButton->click();
  // Checked without waiting, so the request has to reach the programmer within the click itself.
  ASSERT_EQ(frames(qim::CmdReadChip).size(), 1u);
  EXPECT_EQ(frames(qim::CmdReadChip)[0][8], 0) << "parameter 0";
  ASSERT_TRUE(readComplete(16));
  const auto expected = expectedLines(target, 0x100);
  EXPECT_EQ(mainWindow->session().workList(), expected);
  EXPECT_EQ(mainWindow->programBar->value(), 100);

  const QString file = dir.filePath("chip.hex");
  // The answer is queued before the click because the dialog opens while the click is being
  // handled.
  answerNextFileDialog(file);
  mainWindow->saveReadBackButton->click();
  ASSERT_EQ(dialogRequests.size(), 1u);
  EXPECT_TRUE(dialogRequests[0].save);
  EXPECT_EQ(dialogRequests[0].filter, "*.hex;;*.*");
  EXPECT_EQ(readFile(file), joinCrLf(expected));
  EXPECT_TRUE(messages.isEmpty());

  // A second read starts from an empty list.
  mainWindow->readChipButton->click();
  ASSERT_TRUE(readComplete(16));
  EXPECT_EQ(mainWindow->session().workList(), expected);
}

TEST_F(ServiceReads, SaveThatCannotWriteShowsAMessageAndCancelWritesNothing) {
  mainWindow->readChipButton->click();
  ASSERT_TRUE(readComplete(16));
  // The folder is never created, so the file cannot be opened for writing.
  answerNextFileDialog(dir.filePath("missing-folder/chip.hex"));
  mainWindow->saveReadBackButton->click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("保存文件错误!")) << messages[0].toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("missing-folder/chip.hex")));

  messages.clear();
  mainWindow->saveReadBackButton->click();  // dialog cancelled
  EXPECT_TRUE(messages.isEmpty());
  // Covers both attempts: neither the failed save nor the cancelled one left a file in the folder.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ServiceReads, EepromReadAndWriteCarryTypeAndDeviceAddress) {
  // The boxes pass on their choice through activated, so emitting it with an index stands for a
  // pick by the user.
  emit mainWindow->eepromAddressBox->activated(3);  // "0XA3"
  emit mainWindow->eepromTypeBox->activated(1);  // "24C04"
  mainWindow->readEepromButton->click();
  EXPECT_TRUE(mainWindow->readEepromButton->isEnabled());
  const auto reads = frames(qim::CmdReadEeprom);
  ASSERT_EQ(reads.size(), 1u);
  // The parameter goes out low byte first: device address 0xA3, then size factor 2, together
  // 0x2A3. The write below must carry the same value. Factor 2 means 2 * 256 = 512 bytes, or 32
  // lines.
  EXPECT_EQ(reads[0][8], 0xA3);
  EXPECT_EQ(reads[0][9], 0x02);
  EXPECT_EQ(reads[0][10], 0);
  EXPECT_EQ(reads[0][11], 0);
  ASSERT_TRUE(readComplete(32));
  EXPECT_EQ(mainWindow->session().workList(), expectedLines(eeprom, 512));

  mainWindow->writeEepromButton->click();
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(device->eepromWriteParameters(), std::vector<uint32_t>{0x2A3});

  // "24C02" and a click without selection both give factor 1 and 0xA0.
  emit mainWindow->eepromTypeBox->activated(0);
  emit mainWindow->eepromAddressBox->activated(-1);
  mainWindow->readEepromButton->click();
  // Right after the write, the read goes out after the command gap.
  ASSERT_TRUE(waitFor([this] { return frames(qim::CmdReadEeprom).size() == 2; }));
  // The second request is awaited first, because until it arrives an idle device and the lines of
  // the earlier read could already satisfy this wait.
  ASSERT_TRUE(readComplete(16));
  EXPECT_EQ(frames(qim::CmdReadEeprom).back()[8], 0xA0);
  EXPECT_EQ(frames(qim::CmdReadEeprom).back()[9], 0x01);
  EXPECT_EQ(mainWindow->session().workList(), expectedLines(eeprom, 256));
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(ServiceReads, EepromReadBeforeTheAddressBoxSendsAddressZero) {
  mainWindow->readEepromButton->click();
  const auto reads = frames(qim::CmdReadEeprom);
  ASSERT_EQ(reads.size(), 1u);
  // Without any activated signal the address is still 0, whereas an activation with index -1
  // selects 0xA0. The size factor is 1 in both cases.
  EXPECT_EQ(reads[0][8], 0x00);
  EXPECT_EQ(reads[0][9], 0x01);
  // The programmer refuses device address 0; the window stays usable.
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_TRUE(mainWindow->readEepromButton->isEnabled());
}

TEST_F(ServiceReads, WithoutProgrammerTheReadButtonsStayUsable) {
  device->unplug();
  // The session notices the unplugging only after a while. The frame count is taken after that, so
  // it must not change with any of the clicks.
  ASSERT_TRUE(waitFor([this] { return !mainWindow->session().connected(); }));
  const std::size_t before = device->received().size();
  for (QPushButton* b : {mainWindow->readChipButton, mainWindow->readCacheButton, mainWindow->readEepromButton,
                         mainWindow->writeEepromButton}) {
    b->click();
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  }
  EXPECT_EQ(device->received().size(), before);
  EXPECT_TRUE(messages.isEmpty());
}

// ---------------------------------------------------------------- cache

class CacheRead : public ServiceMode {
 protected:
  void SetUp() override {
    ServiceMode::SetUp();
    enter(kFull);
  }
};

TEST_F(CacheRead, ReadsTheDownloadedImageBlockByBlockUpToItsEndAddress) {
  // A plain image of 0x30 bytes: the programmer reports its end address 0x30
  // (one past the last byte), which becomes the transfer address; three 16-byte
  // blocks reach it exactly and the last byte is read back.
  const auto image = pattern(0x30, 5, 9);
  std::vector<std::string> lines;
  for (uint16_t a = 0; a < image.size(); a += 16) {
    // Takes 16 bytes, or fewer for a last record that is not full. The 0x30 bytes used here give
    // three full records at 0x00, 0x10 and 0x20.
    const std::size_t n = std::min<std::size_t>(16, image.size() - a);
    lines.push_back(qim::dataRecordLine(a, std::vector<uint8_t>(image.begin() + a, image.begin() + a + n)));
  }
  lines.push_back(":00000001FF");
  const QString hex = dir.filePath("image.hex");
  {
    std::ofstream out(QFile::encodeName(hex).toStdString(), std::ios::binary);
    out << joinCrLf(lines);
  }
  answerNextFileDialog(hex);
  mainWindow->importButton->click();
  ASSERT_TRUE(waitFor([this] { return modalShown == 1 && device->waitIdle(0); })) << "download of the image";
  // The device keeps the address of the last byte, 0x2F, while the requests checked below carry
  // the one after it, 0x30.
  ASSERT_EQ(device->imageEndAddress(), 0x2F);
  const uint8_t key = device->cacheKey();
  // With a key of zero, the comparison with byte 8 of each request could not tell the key from a
  // byte left unset.
  ASSERT_NE(key, 0);

  // The button stays disabled while blocks are outstanding; checked at every
  // turn of the event loop.
  bool enabledTooEarly = false;
  // The delay spreads the answers over several turns of the event loop, so the disabled state
  // lasts long enough to be observed.
  device->setLatencyMs(5);
  mainWindow->readCacheButton->click();
  EXPECT_FALSE(mainWindow->readCacheButton->isEnabled());
  ASSERT_TRUE(waitFor([&] {
    const bool done = mainWindow->session().workList().size() == 3;
    // Records an enabled button seen before the third line has arrived. The wait itself ends only
    // when all lines are there and the button is usable again.
    if (!done && mainWindow->readCacheButton->isEnabled()) enabledTooEarly = true;
    return done && mainWindow->readCacheButton->isEnabled();
  }));
  EXPECT_FALSE(enabledTooEarly);

  const auto requests = frames(qim::CmdReadCache);
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t k = 0; k < requests.size(); ++k) {
    const auto& f = requests[k];
    EXPECT_EQ(f[2], 4);
    // Addresses travel high byte first, unlike the EEPROM parameter. The third request starts at
    // 0x20, and 0x20 + 16 reaches the end 0x30, so no fourth one follows.
    EXPECT_EQ(f[4] << 8 | f[5], int(k * 16)) << k;
    EXPECT_EQ(f[6] << 8 | f[7], 0x30) << k;
    EXPECT_EQ(f[8], key) << k;
  }
  // Covers the whole 16-bit address range, so readBackLine can index it directly. Only the first
  // 0x30 bytes, taken from the image, enter the expected lines.
  std::vector<uint8_t> memory(0x10000, 0xFF);
  std::copy(image.begin(), image.end(), memory.begin());
  std::vector<std::string> want;
  for (uint16_t a : {0x00, 0x10, 0x20}) want.push_back(readBackLine(a, memory));
  EXPECT_EQ(mainWindow->session().workList(), want);

  const QString file = dir.filePath("cache.hex");
  answerNextFileDialog(file);
  mainWindow->saveReadBackButton->click();
  EXPECT_EQ(readFile(file), joinCrLf(want));
  EXPECT_TRUE(device->protocolErrors().empty());
}

}  // namespace
