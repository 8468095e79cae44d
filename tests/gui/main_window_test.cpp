// SPDX-License-Identifier: Apache-2.0
// The main window end to end against the virtual programmer.
#include <random>

#include <QScreen>

#include "MainWindowFixture.h"

#include "link/ProgrammerLink.h"

namespace {

std::vector<uint8_t> testImage(std::size_t size) {
  std::vector<uint8_t> image(qim::VirtualProgrammer::kMemorySize, 0xFF);
  for (std::size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 13 + 5);
  return image;
}

class MainWindow : public MainWindowFixture {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override {
    d.setTotals(12, 3);
    d.setStoredImage(testImage(0x1000), 0x0FFF);
    d.insertBlankChip();
  }
  bool markShown(QLabel* mark) const { return mark->isVisibleTo(form1.get()); }
};

TEST_F(MainWindow, WithoutProgrammerTheWindowOpensUnconnected) {
  device->unplug();
  form1->Button7->click();
  ASSERT_TRUE(waitFor([this] { return form1->windowTitle() == "QIM Writer V2.6 QIM Writer unconnected"; }));
  EXPECT_EQ(form1->RichEdit1->toPlainText(), "   QIM Writer unconnected");
  EXPECT_FALSE(form1->CheckBox5->isVisibleTo(form1.get()));
  EXPECT_FALSE(form1->Button12->isVisibleTo(form1.get()));
  EXPECT_FALSE(form1->Button7->isEnabled()) << "connect stays disabled until a status record arrives";
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(markShown(form1->passMarks[i]));
    EXPECT_FALSE(markShown(form1->failMarks[i]));
  }
}

TEST_F(MainWindow, ConnectShowsTheStatusRecord) {
  ASSERT_TRUE(waitForConnected());
  EXPECT_EQ(form1->windowTitle(), " QIM VEV Udever V3.7");
  EXPECT_EQ(form1->Edit4->text(), "12");
  EXPECT_EQ(form1->Edit5->text(), "3");
  EXPECT_EQ(form1->Edit3->text().toStdString(), qim::hex4(device->imageChecksum()) + "H");
  // Default step bits of the programmer: erase and verify; program always.
  EXPECT_FALSE(form1->CheckBox1->isChecked());
  EXPECT_TRUE(form1->CheckBox2->isChecked());
  EXPECT_TRUE(form1->CheckBox3->isChecked());
  EXPECT_TRUE(form1->CheckBox4->isChecked());
  EXPECT_EQ(form1->session().stepMask(), 0x16);
  EXPECT_TRUE(form1->Button7->isEnabled());
  EXPECT_FALSE(form1->Button16->isVisibleTo(form1.get()));
}

TEST_F(MainWindow, AutomaticSequenceEndsInSuccessWithTheProgrammersTotal) {
  ASSERT_TRUE(waitForConnected());
  form1->Button2->click();
  EXPECT_EQ(form1->Panel1->text(), "编程开始");
  ASSERT_TRUE(waitFor([this] { return form1->Panel1->text() == "编程成功" && form1->Edit4->text() == "13"; }));
  // The frame carried the step selection.
  const auto frames = device->received();
  auto it = std::find_if(frames.rbegin(), frames.rend(), [](const auto& f) { return f[3] == qim::CmdAutoProgram; });
  ASSERT_NE(it, frames.rend());
  EXPECT_EQ((*it)[8], 0x16);
  for (int row : {qim::RowErase, qim::RowProgram, qim::RowVerify}) {
    EXPECT_TRUE(markShown(form1->passMarks[row])) << row;
    EXPECT_FALSE(markShown(form1->failMarks[row])) << row;
  }
  EXPECT_EQ(form1->ProgressBar4->value(), 100);
  EXPECT_EQ(device->successTotal(), 13u);
}

TEST_F(MainWindow, FailingVerifyShowsFailureAndTheNewFailureTotal) {
  device->setFailingStep(qim::VirtualProgrammer::Step::Verify);
  ASSERT_TRUE(waitForConnected());
  form1->Button2->click();
  ASSERT_TRUE(waitFor([this] { return form1->Panel1->text() == "编程失败"; }));
  EXPECT_EQ(form1->Edit5->text(), "4");
  EXPECT_TRUE(markShown(form1->failMarks[qim::RowVerify]));
  EXPECT_FALSE(markShown(form1->passMarks[qim::RowVerify]));
}

TEST_F(MainWindow, SpaceKeyStartsTheSequenceLikeTheButton) {
  ASSERT_TRUE(waitForConnected());
  form1->setFocus();
  QTest::keyClick(form1.get(), Qt::Key_Space);
  ASSERT_TRUE(waitFor([this] { return form1->Edit4->text() == "13"; }));
  const int before = int(device->received().size());
  QTest::keyClick(form1.get(), Qt::Key_A);
  EXPECT_EQ(int(device->received().size()), before) << "other keys send nothing";
}

TEST_F(MainWindow, SingleStepClearsAllRowsButLeavesTheDownloadBar) {
  ASSERT_TRUE(waitForConnected());
  form1->Button2->click();
  ASSERT_TRUE(waitFor([this] { return form1->Edit4->text() == "13"; }));
  form1->ProgressBar5->setValue(40);
  form1->Button4->click();  // erase alone
  // Checked before any answer can be handled.
  for (int row = 0; row < 4; ++row) {
    EXPECT_FALSE(markShown(form1->passMarks[row])) << row;
    EXPECT_FALSE(markShown(form1->failMarks[row])) << row;
  }
  EXPECT_EQ(form1->ProgressBar2->value(), 0);
  EXPECT_EQ(form1->ProgressBar4->value(), 0);
  EXPECT_EQ(form1->ProgressBar5->value(), 40);
  ASSERT_TRUE(waitFor([this] { return markShown(form1->passMarks[qim::RowErase]); }));
}

TEST_F(MainWindow, BlankCheckCarriesTheStepSelectionOtherStepsZero) {
  ASSERT_TRUE(waitForConnected());
  form1->CheckBox2->setChecked(false);
  form1->CheckBox1->setChecked(true);
  EXPECT_EQ(form1->session().stepMask(), 0x15);
  form1->Button3->click();
  form1->Button5->click();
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

TEST_F(MainWindow, NoChipAndWrongModelShowTheirMessage) {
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
    messages.clear();
    device->setChipPresent(true);
    device->setModelMismatch(false);
    c.fault(*device);
    form1->Button2->click();
    EXPECT_TRUE(waitFor([&] { return messages.contains(c.message); })) << c.message.toStdString();
  }
}

TEST_F(MainWindow, ResendRepeatsTheExactLastFrame) {
  ASSERT_TRUE(waitForConnected());
  device->requestResendOnNextCommand();
  form1->Button13->click();
  ASSERT_TRUE(waitFor([this] {
    const auto r = device->resends();
    return !r.empty() && r.front().repeated.has_value();
  }));
  const auto record = device->resends().front();
  EXPECT_EQ(record.requested[3], qim::CmdReadChecksum);
  EXPECT_EQ(*record.repeated, record.requested);
  ASSERT_TRUE(waitFor([this] { return form1->Edit3->text().endsWith(" H"); }));
}

TEST_F(MainWindow, StatusRecordWithBadCheckByteIsRequestedAgain) {
  device->setVersionMarker(false);
  device->corruptNextStatusRecords(1);
  form1->Button7->click();
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdQueryStatus) >= 3; }));
  // Two records arrived (the first refused by its check byte); each added " X".
  ASSERT_TRUE(waitFor([this] { return form1->windowTitle().endsWith(" X X"); }));
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(MainWindow, UnplugAndReplugReconnectsWithExactlyOneReader) {
  ASSERT_TRUE(waitForConnected());
  const int queriesBefore = framesWithCode(qim::CmdQueryStatus);
  device->unplug();
  ASSERT_TRUE(waitFor([this] { return form1->windowTitle() == "QIM Writer V2.6 QIM Writer unconnected"; }));
  EXPECT_FALSE(form1->session().connected());
  EXPECT_EQ(qim::THidthread::liveCount(), 0);
  device->plug();
  ASSERT_TRUE(waitForConnected());
  EXPECT_TRUE(form1->session().connected());
  EXPECT_EQ(qim::THidthread::liveCount(), 1);
  EXPECT_GT(framesWithCode(qim::CmdQueryStatus), queriesBefore);
  // The link works after the replug.
  form1->Button2->click();
  ASSERT_TRUE(waitFor([this] { return form1->Edit4->text() == "13"; }));
}

TEST_F(MainWindow, RandomReportsNeverBreakTheWindow) {
  ASSERT_TRUE(waitForConnected());
  constexpr int kReports = 10000;
  const uint64_t handledBefore = form1->session().reportsHandled();
  int marked = 0;
  for (int i = 0; i < kReports; ++i) {
    const bool withMarker = i % 3 != 0;
    marked += withMarker;
    device->injectRandomReport(uint32_t(i) * 2654435761u + 1, withMarker);
  }
  // Every report with the marker reaches the handler (the others are
  // dropped by the reader); then the window must still work: a full
  // sequence with its result.
  ASSERT_TRUE(waitFor([&] { return form1->session().reportsHandled() >= handledBefore + marked; }, 120000));
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  device->setChipPresent(true);
  device->setModelMismatch(false);
  device->setFailingStep(qim::VirtualProgrammer::Step::None);
  form1->Button7->click();
  ASSERT_TRUE(waitForConnected());
  const QString before = form1->Edit4->text();
  form1->Button2->click();
  ASSERT_TRUE(waitFor([this, before] { return form1->Panel1->text() == "编程成功" && form1->Edit4->text() != before; }));
  EXPECT_TRUE(form1->isVisible());
}

}  // namespace

namespace {

TEST_F(MainWindow, ConfigButtonTogglesTheConfigurationWindowBesideTheMainWindow) {
  form1->move(40, 30);
  form1->Button1->click();
  ASSERT_TRUE(form2->isVisible());
  // Beside the main window where the screen has room, inside the screen in any case.
  const QRect available = form1->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(form2->frameGeometry()));
  const QRect frame = form1->frameGeometry();
  if (frame.right() + 8 + form2->frameGeometry().width() <= available.right())
    EXPECT_EQ(form2->frameGeometry().left(), frame.left() + frame.width() + 8);
  form1->Button1->click();
  EXPECT_FALSE(form2->isVisible());
  form1->Button1->click();
  EXPECT_TRUE(form2->isVisible());
  form2->close();  // its own close box
  EXPECT_FALSE(form1->configWindowShown());
  form1->Button1->click();
  EXPECT_TRUE(form2->isVisible()) << "one click shows it again";
}

}  // namespace

namespace {

TEST_F(MainWindow, ReconnectWhileAMessageBoxHoldsTheReaderDoesNotDeadlock) {
  ASSERT_TRUE(waitForConnected());
  device->setChipPresent(false);
  bool reconnectedInsideBox = false;
  // The box is shown from inside the response handling, while the reader
  // that delivered the report waits for it; a device change arrives then.
  qim::setMessageInterceptor([&](qim::MessageKind, const QString& text) {
    messages << text;
    if (!reconnectedInsideBox) {
      reconnectedInsideBox = true;
      form1->session().reconnect();
    }
  });
  form1->Button2->click();
  ASSERT_TRUE(waitFor([&] { return reconnectedInsideBox; }));
  EXPECT_EQ(qim::THidthread::liveCount(), 1);
  device->setChipPresent(true);
  ASSERT_TRUE(waitForConnected());
  const QString before = form1->Edit4->text();
  form1->Button2->click();
  ASSERT_TRUE(waitFor([&] { return form1->Edit4->text() != before; }));
}

TEST_F(MainWindow, ProgrammingConfigurationBoxShowsTheChooserWhichSendsItsWordOnClosing) {
  ASSERT_TRUE(waitForConnected());
  form1->CheckBox5->setChecked(true);
  EXPECT_EQ(modalShown, 1);
  ASSERT_TRUE(waitFor([this] { return device->userOptionWords().size() == 1; }));
  // First showing: the ticked "SWD默认", "副晶振3M" and "PA0.0用作IO" leave
  // bits 13, 14, 15 and 17 clear.
  EXPECT_EQ(device->userOptionWords()[0] & 0x0002E000u, 0u);
}

}  // namespace
