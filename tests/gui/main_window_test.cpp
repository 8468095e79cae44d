// SPDX-License-Identifier: Apache-2.0
// The main window end to end against the virtual programmer.
#include <random>

#include <QScreen>

#include "MainWindowFixture.h"

#include "link/ProgrammerLink.h"

namespace {

// Builds an image of the full memory size whose first size bytes follow i * 13 + 5 cut to 8 bits,
// the rest staying 0xFF like erased memory: byte 0 is 5, byte 1 is 18, byte 20 is 265 - 256 = 9.
// As 13 is odd, 256 bytes in a row hold 256 different values, so a shifted byte shows. The index
// is unchecked, so size must not exceed kMemorySize.
std::vector<uint8_t> testImage(std::size_t size) {
  std::vector<uint8_t> image(qim::VirtualProgrammer::kMemorySize, 0xFF);
  for (std::size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 13 + 5);
  return image;
}

// Gives the tests a device with known totals, a known stored image and a blank chip. Expected
// texts such as "13" and "4" are counted from these starting values, so changing them here breaks
// tests further down.
class MainWindowTest : public MainWindowFixture {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override {
    d.setTotals(12, 3);
    // 0x0FFF is the index of the last patterned byte, 0x1000 - 1.
    d.setStoredImage(testImage(0x1000), 0x0FFF);
    d.insertBlankChip();
  }
  // isVisibleTo asks whether the mark would show if the window did, so the answer depends on the
  // mark's own hidden state and not on whether the window is on screen.
  bool markShown(QLabel* mark) const { return mark->isVisibleTo(mainWindow.get()); }
};

TEST_F(MainWindowTest, WithoutProgrammerTheWindowOpensUnconnected) {
  device->unplug();
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle() == "QIM Writer V2.6 QIM Writer unconnected"; }));
  EXPECT_EQ(mainWindow->statusLine->toPlainText(), "   QIM Writer unconnected");
  EXPECT_FALSE(mainWindow->chooserBox->isVisibleTo(mainWindow.get()));
  EXPECT_FALSE(mainWindow->eraseStorageButton->isVisibleTo(mainWindow.get()));
  EXPECT_FALSE(mainWindow->connectButton->isEnabled()) << "connect stays disabled until a status record arrives";
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(markShown(mainWindow->passMarks[i]));
    EXPECT_FALSE(markShown(mainWindow->failMarks[i]));
  }
}

TEST_F(MainWindowTest, ConnectShowsTheStatusRecord) {
  ASSERT_TRUE(waitForConnected());
  EXPECT_EQ(mainWindow->windowTitle(), " QIM VEV Udever V3.7");
  EXPECT_EQ(mainWindow->passTotalBox->text(), "12");
  EXPECT_EQ(mainWindow->failTotalBox->text(), "3");
  // No space before the "H" here. The answer to a checksum read ends in " H" instead, which is how
  // the resend test tells the two apart.
  EXPECT_EQ(mainWindow->checksumBox->text().toStdString(), qim::hex4(device->imageChecksum()) + "H");
  // Default step bits of the programmer: erase and verify; program always.
  EXPECT_FALSE(mainWindow->blankCheckStepBox->isChecked());
  EXPECT_TRUE(mainWindow->eraseStepBox->isChecked());
  EXPECT_TRUE(mainWindow->programStepBox->isChecked());
  EXPECT_TRUE(mainWindow->verifyStepBox->isChecked());
  // 0x16 is binary 10110: bit 1 is erase, bits 2 and 4 belong to program and verify, and bit 0,
  // blank check, is clear.
  EXPECT_EQ(mainWindow->session().stepMask(), 0x16);
  EXPECT_TRUE(mainWindow->connectButton->isEnabled());
  EXPECT_FALSE(mainWindow->firmwareUpdateButton->isVisibleTo(mainWindow.get()));
}

TEST_F(MainWindowTest, AutomaticSequenceEndsInSuccessWithTheProgrammersTotal) {
  ASSERT_TRUE(waitForConnected());
  mainWindow->autoProgramButton->click();
  // Read without a wait, so the click itself must set this caption before any answer is handled.
  EXPECT_EQ(mainWindow->resultPanel->text(), "编程开始");
  // Waits for caption and total together, so that the checks below cannot run between the two
  // updates.
  ASSERT_TRUE(waitFor(
      [this] { return mainWindow->resultPanel->text() == "编程成功" && mainWindow->passTotalBox->text() == "13"; }));
  // The frame carried the step selection.
  const auto frames = device->received();
  // Searches from the newest frame backwards. Byte 3 of a frame holds the command code and byte 8
  // the step selection.
  auto it = std::find_if(frames.rbegin(), frames.rend(), [](const auto& f) { return f[3] == qim::CmdAutoProgram; });
  ASSERT_NE(it, frames.rend());
  EXPECT_EQ((*it)[8], 0x16);
  // The blank check row is left out because its bit is not in 0x16.
  for (int row : {qim::RowErase, qim::RowProgram, qim::RowVerify}) {
    EXPECT_TRUE(markShown(mainWindow->passMarks[row])) << row;
    EXPECT_FALSE(markShown(mainWindow->failMarks[row])) << row;
  }
  EXPECT_EQ(mainWindow->verifyBar->value(), 100);
  EXPECT_EQ(device->successTotal(), 13u);
}

TEST_F(MainWindowTest, FailingVerifyShowsFailureAndTheNewFailureTotal) {
  device->setFailingStep(qim::VirtualProgrammer::Step::Verify);
  ASSERT_TRUE(waitForConnected());
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->resultPanel->text() == "编程失败"; }));
  // Read without a further wait: the new total must already be shown when the failure caption is
  // seen.
  EXPECT_EQ(mainWindow->failTotalBox->text(), "4");
  EXPECT_TRUE(markShown(mainWindow->failMarks[qim::RowVerify]));
  EXPECT_FALSE(markShown(mainWindow->passMarks[qim::RowVerify]));
}

TEST_F(MainWindowTest, SpaceKeyStartsTheSequenceLikeTheButton) {
  ASSERT_TRUE(waitForConnected());
  mainWindow->setFocus();
  QTest::keyClick(mainWindow.get(), Qt::Key_Space);
  ASSERT_TRUE(waitFor([this] { return mainWindow->passTotalBox->text() == "13"; }));
  // Counted only after the new total has shown, so the frames of the finished sequence are not
  // blamed on the A key.
  const int before = int(device->received().size());
  QTest::keyClick(mainWindow.get(), Qt::Key_A);
  EXPECT_EQ(int(device->received().size()), before) << "other keys send nothing";
}

TEST_F(MainWindowTest, SingleStepClearsAllRowsButLeavesTheDownloadBar) {
  ASSERT_TRUE(waitForConnected());
  // A full run first, so that there are pass marks and filled bars to clear; on a fresh window the
  // checks below would hold even if the click cleared nothing.
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->passTotalBox->text() == "13"; }));
  // 40 is neither empty nor full, so both a reset and a completed transfer would show as a change.
  mainWindow->transferBar->setValue(40);
  mainWindow->eraseButton->click();  // erase alone
  // Checked before any answer can be handled.
  for (int row = 0; row < 4; ++row) {
    EXPECT_FALSE(markShown(mainWindow->passMarks[row])) << row;
    EXPECT_FALSE(markShown(mainWindow->failMarks[row])) << row;
  }
  EXPECT_EQ(mainWindow->eraseBar->value(), 0);
  EXPECT_EQ(mainWindow->verifyBar->value(), 0);
  EXPECT_EQ(mainWindow->transferBar->value(), 40);
  ASSERT_TRUE(waitFor([this] { return markShown(mainWindow->passMarks[qim::RowErase]); }));
}

TEST_F(MainWindowTest, BlankCheckCarriesTheStepSelectionOtherStepsZero) {
  ASSERT_TRUE(waitForConnected());
  mainWindow->eraseStepBox->setChecked(false);
  mainWindow->blankCheckStepBox->setChecked(true);
  // From 0x16, dropping erase (0x02) and adding blank check (0x01) gives 0x15.
  EXPECT_EQ(mainWindow->session().stepMask(), 0x15);
  mainWindow->blankCheckButton->click();
  // Clicked without waiting for the blank check to be answered; both commands must still reach the
  // device, once each.
  mainWindow->programButton->click();
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdProgram) == 1 && framesWithCode(qim::CmdBlankCheck) == 1; }));
  for (const auto& f : device->received()) {
    if (f[3] == qim::CmdBlankCheck) {
      EXPECT_EQ(f[8], 0x15);
    }
    if (f[3] == qim::CmdProgram) {
      EXPECT_EQ(f[8], 0);
    }
  }
}

TEST_F(MainWindowTest, NoChipAndWrongModelShowTheirMessage) {
  struct Case {
    std::function<void(qim::VirtualProgrammer&)> fault;
    QString message;
  };
  const Case cases[] = {
      {[](qim::VirtualProgrammer& d) { d.setChipPresent(false); }, "没有检测到芯片，请放入芯片!"},
      {[](qim::VirtualProgrammer& d) { d.setModelMismatch(true); }, "芯片与烧录型号不同"},
  };
  ASSERT_TRUE(waitForConnected());
  for (const Case& c : cases) {
    // Emptied for each case, so that the message of the case before cannot satisfy the wait.
    messages.clear();
    // Both faults are undone before one is set, so a case meets its own fault alone.
    device->setChipPresent(true);
    device->setModelMismatch(false);
    c.fault(*device);
    mainWindow->autoProgramButton->click();
    EXPECT_TRUE(waitFor([&] { return messages.contains(c.message); })) << c.message.toStdString();
  }
}

TEST_F(MainWindowTest, ResendRepeatsTheExactLastFrame) {
  ASSERT_TRUE(waitForConnected());
  // Armed after the connection is up, so that the command to be repeated is the checksum read and
  // not a status query.
  device->requestResendOnNextCommand();
  mainWindow->readChecksumButton->click();
  // A resend is recorded before its repeat has arrived, so a non-empty list is not enough: the
  // repeated frame must be filled in before it is read below.
  ASSERT_TRUE(waitFor([this] {
    const auto r = device->resends();
    return !r.empty() && r.front().repeated.has_value();
  }));
  const auto record = device->resends().front();
  EXPECT_EQ(record.requested[3], qim::CmdReadChecksum);
  EXPECT_EQ(*record.repeated, record.requested);
  ASSERT_TRUE(waitFor([this] { return mainWindow->checksumBox->text().endsWith(" H"); }));
}

TEST_F(MainWindowTest, StatusRecordWithBadCheckByteIsRequestedAgain) {
  device->setVersionMarker(false);
  device->corruptNextStatusRecords(1);
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdQueryStatus) >= 3; }));
  // Two records arrived (the first refused by its check byte); each added " X".
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle().endsWith(" X X"); }));
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(MainWindowTest, UnplugAndReplugReconnectsWithExactlyOneReader) {
  ASSERT_TRUE(waitForConnected());
  const int queriesBefore = framesWithCode(qim::CmdQueryStatus);
  device->unplug();
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle() == "QIM Writer V2.6 QIM Writer unconnected"; }));
  EXPECT_FALSE(mainWindow->session().connected());
  // No reader may outlive its link. One left over here would make the count 2 after the replug.
  EXPECT_EQ(qim::LinkReader::liveCount(), 0);
  device->plug();
  ASSERT_TRUE(waitForConnected());
  EXPECT_TRUE(mainWindow->session().connected());
  EXPECT_EQ(qim::LinkReader::liveCount(), 1);
  EXPECT_GT(framesWithCode(qim::CmdQueryStatus), queriesBefore);
  // The link works after the replug.
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->passTotalBox->text() == "13"; }));
}

TEST_F(MainWindowTest, RandomReportsNeverBreakTheWindow) {
  ASSERT_TRUE(waitForConnected());
  constexpr int kReports = 10000;
  const uint64_t handledBefore = mainWindow->session().reportsHandled();
  int marked = 0;
  for (int i = 0; i < kReports; ++i) {
    // Two reports in three carry the marker: i = 0, 3, 6 and so on go without, which makes 6666
    // marked of 10000.
    const bool withMarker = i % 3 != 0;
    marked += withMarker;
    // The seed depends on i alone, so each run sends the same reports. The product wraps at 32
    // bits, and as the multiplier is odd, different i give different seeds.
    device->injectRandomReport(uint32_t(i) * 2654435761u + 1, withMarker);
  }
  // Every report with the marker reaches the handler (the others are
  // dropped by the reader); then the window must still work: a full
  // sequence with its result.
  ASSERT_TRUE(waitFor([&] { return mainWindow->session().reportsHandled() >= handledBefore + marked; }, 120000));
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  device->setChipPresent(true);
  device->setModelMismatch(false);
  device->setFailingStep(qim::VirtualProgrammer::Step::None);
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitForConnected());
  // Taken from the window instead of expecting "13", since random reports may have altered the
  // totals. The wait below only asks for a change.
  const QString before = mainWindow->passTotalBox->text();
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this, before] {
    return mainWindow->resultPanel->text() == "编程成功" && mainWindow->passTotalBox->text() != before;
  }));
  EXPECT_TRUE(mainWindow->isVisible());
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ConfigButtonTogglesTheConfigurationWindowBesideTheMainWindow) {
  mainWindow->move(40, 30);
  mainWindow->configButton->click();
  ASSERT_TRUE(configWindow->isVisible());
  // Beside the main window where the screen has room, inside the screen in any case.
  const QRect available = mainWindow->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(configWindow->frameGeometry()));
  const QRect frame = mainWindow->frameGeometry();
  // right() is left + width - 1. With a frame at 40 that is 600 wide and a configuration window of
  // 400, the check is 639 + 8 + 400 = 1047, exactly the right edge of a window placed at 648. On a
  // narrower screen only the containment above is required.
  if (frame.right() + 8 + configWindow->frameGeometry().width() <= available.right())
    EXPECT_EQ(configWindow->frameGeometry().left(), frame.left() + frame.width() + 8);
  mainWindow->configButton->click();
  EXPECT_FALSE(configWindow->isVisible());
  mainWindow->configButton->click();
  EXPECT_TRUE(configWindow->isVisible());
  configWindow->close();  // its own close box
  // Closing by its own box must also reach the main window's record of what is shown, or the next
  // click would try to hide a window that is already gone.
  EXPECT_FALSE(mainWindow->configWindowShown());
  mainWindow->configButton->click();
  EXPECT_TRUE(configWindow->isVisible()) << "one click shows it again";
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ReconnectWhileAMessageBoxHoldsTheReaderDoesNotDeadlock) {
  ASSERT_TRUE(waitForConnected());
  device->setChipPresent(false);
  bool reconnectedInsideBox = false;
  // The box is shown from inside the response handling, while the reader
  // that delivered the report waits for it; a device change arrives then.
  qim::setMessageInterceptor([&](qim::MessageKind, const QString& text) {
    messages << text;
    // Reconnects in the first box only; later boxes are just recorded, so the handler does not
    // start one reconnect after another.
    if (!reconnectedInsideBox) {
      reconnectedInsideBox = true;
      mainWindow->session().reconnect();
    }
  });
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([&] { return reconnectedInsideBox; }));
  // The old reader must have ended although it was waiting on the box, leaving the new one alone.
  EXPECT_EQ(qim::LinkReader::liveCount(), 1);
  device->setChipPresent(true);
  ASSERT_TRUE(waitForConnected());
  const QString before = mainWindow->passTotalBox->text();
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([&] { return mainWindow->passTotalBox->text() != before; }));
}

TEST_F(MainWindowTest, ProgrammingConfigurationBoxShowsTheChooserWhichSendsItsWordOnClosing) {
  ASSERT_TRUE(waitForConnected());
  mainWindow->chooserBox->setChecked(true);
  // Checked straight after the tick, so the chooser must be shown and closed within setChecked.
  EXPECT_EQ(modalShown, 1);
  ASSERT_TRUE(waitFor([this] { return device->userOptionWords().size() == 1; }));
  // First showing: the ticked "SWD默认", "副晶振3M" and "PA0.0用作IO" leave
  // bits 13, 14, 15 and 17 clear.
  EXPECT_EQ(device->userOptionWords()[0] & 0x0002E000u, 0u);
}

}  // namespace
