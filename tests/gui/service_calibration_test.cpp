// SPDX-License-Identifier: Apache-2.0
// Oscillator calibration from the main window's calibration box and the
// custom calibration dialog, as the virtual programmer receives it.
#include <QComboBox>

#include <QScreen>

#include "MainWindowFixture.h"

namespace {

// Drives the calibration box and the custom dialog through their widgets and checks the frames
// that reach a virtual programmer. SetUp connects and types the service code that reveals the box,
// which starts hidden. The tests then pick an item with choose or enter a frequency with confirm,
// and wait on frame counts because commands given close together go out spaced apart. Presets are
// checked as parameters the device decoded, custom frequencies as whole raw frames.
class Calibration : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(waitForConnected());
    mainWindow->fileBox->setFocus();
    QTest::keyClicks(mainWindow->fileBox, "CALIB01");
    QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
    ASSERT_TRUE(mainWindow->calibrationBox->isVisibleTo(mainWindow.get()));
  }
  void choose(int index) {
    // setCurrentIndex alone does not emit activated, which Qt keeps for a choice made by the user,
    // so the signal is emitted by hand.
    mainWindow->calibrationBox->setCurrentIndex(index);
    emit mainWindow->calibrationBox->activated(index);
  }
  std::size_t calibrationFramesReceived() const {
    std::size_t n = 0;
    for (const auto& f : device->received()) n += f[3] == qim::CmdCalibrateOsc;
    return n;
  }
  qim::VirtualProgrammer::Frame lastCalibrationFrame() const {
    // The local copy keeps both reverse iterators on one list. The newest match wins, and with no
    // match a value-initialised frame comes back.
    const auto all = device->received();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if ((*it)[3] == qim::CmdCalibrateOsc) return *it;
    return {};
  }
  void confirm(const QString& text) {
    calibrationDialog->frequencyEdit->setText(text);
    calibrationDialog->okButton->click();
  }
};

TEST_F(Calibration, BoxHasItsFourItemsAndPresetsSendTheirParameters) {
  const QStringList items{"校正内部8M", "校正内部20M", "自定义校正", "取消校正"};
  ASSERT_EQ(mainWindow->calibrationBox->count(), items.size());
  for (int i = 0; i < items.size(); ++i) EXPECT_EQ(mainWindow->calibrationBox->itemText(i), items[i]);

  // Item 2 is left out because it opens the dialog instead of sending. Items 0, 1 and 3 must
  // arrive in this order with parameters 8, 32 and 170.
  choose(0);
  choose(1);
  choose(3);
  // Chosen in one instant, the later two go out one command gap apart.
  ASSERT_TRUE(waitFor([this] { return calibrationFramesReceived() == 3; }));
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  const auto received = device->calibrationFrames();
  ASSERT_EQ(received.size(), 3u);
  const uint32_t expected[] = {8, 32, 170};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(received[i].custom);
    EXPECT_EQ(received[i].parameter, expected[i]);
  }
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(Calibration, CustomItemOpensTheDialogBesideTheWindowAndSendsNothingUntilConfirmed) {
  const std::size_t before = calibrationFramesReceived();
  choose(2);
  EXPECT_TRUE(calibrationDialog->isVisible());
  EXPECT_FALSE(calibrationDialog->isModal());
  // Beside the window's middle, inside the screen.
  EXPECT_GT(calibrationDialog->x(), mainWindow->frameGeometry().left());
  EXPECT_TRUE(calibrationDialog->screen()->availableGeometry().contains(calibrationDialog->frameGeometry()));
  EXPECT_EQ(calibrationDialog->frequencyEdit->text(), "20000");
  EXPECT_EQ(calibrationFramesReceived(), before);

  calibrationDialog->cancelButton->click();  // "取消"
  EXPECT_FALSE(calibrationDialog->isVisible());
  EXPECT_EQ(calibrationFramesReceived(), before);
}

TEST_F(Calibration, ConfirmedFrequenciesReachTheProgrammerByteForByte) {
  struct Row {
    QString text;
    std::array<uint8_t, 8> bytes;
  };
  // The first two bytes are the frequency, low byte first: 14000 is 0x36B0 and goes out as B0 36.
  const Row rows[] = {
      {"14000", {0xB0, 0x36, 0xE4, 0xC8, 0x2E, 0xC9, 0x0B, 0x00}},
      {"16000", {0x80, 0x3E, 0xC8, 0xAF, 0x00, 0xB0, 0xB2, 0x00}},
      {"20000", {0x20, 0x4E, 0x7C, 0x8C, 0xC4, 0x8C, 0xFF, 0x01}},
      {"200001", {0x20, 0x4E, 0x7C, 0x8C, 0xC4, 0x8C, 0xFF, 0x01}},  // read as 20000
  };
  choose(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    const std::size_t before = calibrationFramesReceived();
    confirm(row.text);
    // Confirmed in quick succession, each goes out after the command gap.
    ASSERT_TRUE(waitFor([&] { return calibrationFramesReceived() == before + 1; }));
    const auto f = lastCalibrationFrame();
    // The whole frame is compared, so a byte not set here must still hold its value-initialised
    // value. The eight table bytes land at indexes 9 to 16.
    qim::VirtualProgrammer::Frame expected{};
    expected[1] = 0x3A;
    expected[2] = 9;
    expected[3] = 88;
    expected[8] = 0x23;
    for (int i = 0; i < 8; ++i) expected[9 + i] = row.bytes[i];
    EXPECT_EQ(f, expected);
    EXPECT_TRUE(calibrationDialog->isVisible()) << "the dialog stays open";
    EXPECT_TRUE(calibrationDialog->okButton->isEnabled());
  }
  EXPECT_TRUE(messages.isEmpty());
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  // Four confirmations must give four frames in total, so a duplicate sent late would show here.
  EXPECT_EQ(device->calibrationFrames().size(), 4u);
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(Calibration, FrequencyOutsideTheRangeIsRejectedAndNothingSent) {
  choose(2);
  const std::size_t before = device->received().size();
  // 13999 and 20001 lie just outside the accepted range of 14000 to 20000. Clearing the messages
  // before each try means exactly one message must come from each text.
  for (const QString& text : {QString("13999"), QString("20001"), QString()}) {
    messages.clear();
    confirm(text);
    EXPECT_EQ(messages, QStringList{"频率值输入出错！"}) << text.toStdString();
    EXPECT_TRUE(calibrationDialog->okButton->isEnabled());
    EXPECT_TRUE(calibrationDialog->isVisible());
  }
  EXPECT_EQ(device->received().size(), before);
}

}  // namespace
