// SPDX-License-Identifier: Apache-2.0
// The Space key runs the automatic sequence whatever the operator did before:
// after a click of any main-window button or box, an import and its download,
// a service code, or a dialog closed, one press sends exactly one
// CmdAutoProgram with the steps the boxes show, and nothing else.
#include <QComboBox>
#include <QTemporaryDir>

#include "MainWindowFixture.h"

namespace {

// Drives the real main window against a virtual programmer and judges the Space key by the frames
// that programmer received. The fixture gives the device a stored image and a blank chip, so a
// sequence has something to write. The first test walks a table of operator actions in one window.
// After each action it lets the traffic settle, notes the frame count and the checked boxes,
// presses Space and examines the frames that were added. The second test covers the text boxes,
// where keys must not start anything.
class SpaceKey : public MainWindowFixture {
 protected:
  // The pattern fills addresses 0 to 0x3FF, the last one given along with the image. Because 5 is
  // odd, every 256-byte stretch holds each byte value once: 0x01, 0x06, 0x0B and so on.
  void configureDevice(qim::VirtualProgrammer& d) override {
    std::vector<uint8_t> image(qim::VirtualProgrammer::kMemorySize, 0xFF);
    for (std::size_t i = 0; i < 0x400; ++i) image[i] = uint8_t(i * 5 + 1);
    d.setStoredImage(image, 0x03FF);
    d.insertBlankChip();
  }

  // Waits until every answer the programmer produced has been handled.
  bool settled() {
    // The two counters need not start at the same number, so only their growth since the baseline
    // is compared. With three reports produced and two handled, the wait goes on.
    return waitFor([this] {
      return device->waitIdle(0) &&
             device->nextReportSequence() - baseReports == mainWindow->session().reportsHandled() - baseHandled;
    });
  }
  // Call this only while no report is under way. One produced before the baseline but handled
  // after it would leave the two differences unequal, and settled() would time out.
  void markBaseline() {
    baseReports = device->nextReportSequence();
    baseHandled = mainWindow->session().reportsHandled();
  }

  // The step selection the boxes show, as the frame carries it.
  uint8_t maskShown() const {
    // The bits do not follow the order of the boxes: verify is 0x04 and program is 0x10. Erase and
    // program together give 0x12.
    uint8_t mask = 0;
    if (mainWindow->blankCheckStepBox->isChecked()) mask |= 0x01;
    if (mainWindow->eraseStepBox->isChecked()) mask |= 0x02;
    if (mainWindow->programStepBox->isChecked()) mask |= 0x10;
    if (mainWindow->verifyStepBox->isChecked()) mask |= 0x04;
    return mask;
  }

  // Presses Space as the operator does: to whatever has the focus in the
  // active main window.
  void pressSpace() {
    // The key goes to the window, not to a chosen widget, so the focus left by the previous action
    // decides who gets it.
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow.get()));
    QTest::keyClick(mainWindow->windowHandle(), Qt::Key_Space);
  }

  void revealWithCode(const char* code) {
    QTest::mouseClick(mainWindow->fileBox, Qt::LeftButton);
    QTest::keyClicks(mainWindow->fileBox, code);
    QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
  }

  uint64_t baseReports = 0, baseHandled = 0;
};

// A plain image that the virtual programmer takes.
void writePlainImage(const QString& path) {
  // The file closes when the function returns, so its content is on disk before an import reads
  // it. The first record's checksum is 0x78, since 0x10 plus the bytes 0 to 15 is 0x88.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
}

}  // namespace

TEST_F(SpaceKey, AfterAnyButtonBoxOrDialogSpaceSendsOneAutomaticSequence) {
  QTemporaryDir dir;
  const QString image = dir.filePath("app.hex");
  writePlainImage(image);
  ASSERT_TRUE(waitForConnected());

  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // The order matters: all cases share one window and device, so checked boxes, revealed controls
  // and the password set in the last case carry over.
  const Case cases[] = {
      {"automatic sequence button", [&] { QTest::mouseClick(mainWindow->autoProgramButton, Qt::LeftButton); }},
      {"blank check button", [&] { QTest::mouseClick(mainWindow->blankCheckButton, Qt::LeftButton); }},
      {"erase button", [&] { QTest::mouseClick(mainWindow->eraseButton, Qt::LeftButton); }},
      {"program button", [&] { QTest::mouseClick(mainWindow->programButton, Qt::LeftButton); }},
      {"verify button", [&] { QTest::mouseClick(mainWindow->verifyButton, Qt::LeftButton); }},
      {"checksum button", [&] { QTest::mouseClick(mainWindow->readChecksumButton, Qt::LeftButton); }},
      {"connect button", [&] { QTest::mouseClick(mainWindow->connectButton, Qt::LeftButton); }},
      {"blank check box", [&] { QTest::mouseClick(mainWindow->blankCheckStepBox, Qt::LeftButton); }},
      {"verify box", [&] { QTest::mouseClick(mainWindow->verifyStepBox, Qt::LeftButton); }},
      {"configuration button", [&] { QTest::mouseClick(mainWindow->configButton, Qt::LeftButton); }},
      {"configuration button again", [&] { QTest::mouseClick(mainWindow->configButton, Qt::LeftButton); }},
      {"import cancelled", [&] { QTest::mouseClick(mainWindow->importButton, Qt::LeftButton); }},
      {"import and download with the chooser after it",
       [&] {
         // The answer is queued and the counter read before the click, so a dialog that appears
         // during the click still counts.
         answerNextFileDialog(image);
         const int shown = modalShown;
         QTest::mouseClick(mainWindow->importButton, Qt::LeftButton);
         ASSERT_TRUE(waitFor([&] { return modalShown > shown; }));
         // A plain import leaves no step checked; the operator checks one.
         QTest::mouseClick(mainWindow->programStepBox, Qt::LeftButton);
       }},
      {"service code typed into the file box", [&] { revealWithCode("FULL001"); }},
      {"calibration dialog opened and closed",
       [&] {
         revealWithCode("CALIB01");
         mainWindow->onCalibrationPicked(2);
         ASSERT_TRUE(calibrationDialog->isVisible());
         calibrationDialog->close();
       }},
      {"chooser opened and closed",
       [&] {
         revealWithCode("CONFIG1");
         QTest::mouseClick(mainWindow->chooserBox, Qt::LeftButton);
       }},
      {"password dialog answered",
       [&] {
         device->setPassword("777777");
         QTest::mouseClick(mainWindow->connectButton, Qt::LeftButton);
         ASSERT_TRUE(waitFor([&] { return mainWindow->connectButton->isEnabled(); }));
         answerNextFileDialog(image);
         const int shown = modalShown;
         QTest::mouseClick(mainWindow->importButton, Qt::LeftButton);
         // The click returns while the password dialog is open, which lets the next lines fill it
         // in.
         ASSERT_TRUE(waitFor([&] { return passwordDialog->isVisible(); }));
         passwordDialog->passwordEdit->setText("777777");
         QTest::mouseClick(passwordDialog->okButton, Qt::LeftButton);
         ASSERT_TRUE(waitFor([&] { return modalShown > shown; }));
         QTest::mouseClick(mainWindow->programStepBox, Qt::LeftButton);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    markBaseline();
    // A failed ASSERT inside an action leaves only that lambda; the checks below still run.
    c.act();
    ASSERT_TRUE(settled());
    const auto before = device->received().size();
    const uint8_t mask = maskShown();
    markBaseline();
    pressSpace();
    ASSERT_TRUE(waitFor([&] { return device->received().size() > before; }));
    // The wait above ends at the first new frame. Settling again gives a surplus frame time to
    // arrive, so the exact count below can catch it.
    ASSERT_TRUE(settled());
    const auto frames = device->received();
    ASSERT_EQ(frames.size(), before + 1) << "one frame for one press";
    EXPECT_EQ(frames.back()[3], qim::CmdAutoProgram);
    EXPECT_EQ(frames.back()[8], mask) << "the steps the boxes show";
  }
}

TEST_F(SpaceKey, TypingIntoTheFileBoxKeepsItsSpacesAndTheTotalsTakeNoKeys) {
  ASSERT_TRUE(waitForConnected());
  const auto before = device->received().size();
  QTest::mouseClick(mainWindow->fileBox, Qt::LeftButton);
  mainWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow.get()));
  // Key_A without Shift types a small letter, hence "a b".
  for (Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_B}) QTest::keyClick(mainWindow->windowHandle(), key);
  EXPECT_EQ(mainWindow->fileBox->text(), "a b");
  EXPECT_EQ(device->received().size(), before) << "Space typed into the box sends nothing";

  const QString total = mainWindow->passTotalBox->text();
  QTest::mouseClick(mainWindow->passTotalBox, Qt::LeftButton);
  QTest::keyClicks(mainWindow->passTotalBox, "99");
  EXPECT_EQ(mainWindow->passTotalBox->text(), total);
}
