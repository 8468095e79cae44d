// SPDX-License-Identifier: Apache-2.0
// The main window tells only what happened: the result panel shows a result
// only after a sequence, no result after anything that broke off, was
// refused or lost its programmer; each new import, download or sequence
// replaces the status line's last text; a sequence without a step is
// refused; a held Space key starts one sequence; the totals after an import
// are the programmer's; closing mid-download asks; the keyboard starts on
// 自动编程 and goes top to bottom.
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "MainWindowFixture.h"
#include "files/HexRecord.h"
#include "ui/HeldKey.h"
#include "ui/WindowTexts.h"

namespace {

const QString kPassed = QStringLiteral("编程成功");
const QString kFailed = QStringLiteral("编程失败");
const QString kConnected = QString::fromUtf8(qim::texts::kStatusConnected);

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// 512 bytes in 16-byte records: long enough that a download is still
// running when the test breaks into it at the password request.
QByteArray plainImage() {
  QByteArray out;
  for (int a = 0; a < 0x200; a += 16) {
    std::vector<uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[std::size_t(i)] = uint8_t((a + i) * 7 + 3);
    out += QByteArray::fromStdString(qim::dataRecordLine(uint16_t(a), data)) + "\r\n";
  }
  return out + ":00000001FF\r\n";
}

class ResultPanel : public MainWindowFixture {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override {
    d.setTotals(32, 2);
    d.insertBlankChip();
  }
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    writeFile(path("plain.hex"), plainImage());
  }
  QString path(const char* name) const { return dir.filePath(name); }
  QString status() const { return mainWindow->statusLine->toPlainText(); }
  QString panel() const { return mainWindow->resultPanel->text(); }

  void import(const QString& file) {
    answerNextFileDialog(file);
    mainWindow->importButton->click();
  }
  bool downloaded() {
    return waitFor(
        [this] { return framesWithCode(qim::CmdEndDownload) > endsBefore && mainWindow->fileBox->isVisible(); });
  }
  // A sequence that passed, with a step checked: the panel shows green
  // "编程成功", which every case below must take away.
  void passOneSequence() {
    ASSERT_TRUE(waitFor([this] { return mainWindow->connectButton->isEnabled() && status() == kConnected; }));
    mainWindow->programStepBox->setChecked(true);
    const int sent = framesWithCode(qim::CmdAutoProgram);
    mainWindow->autoProgramButton->click();
    ASSERT_TRUE(waitFor([&] { return framesWithCode(qim::CmdAutoProgram) > sent && panel() == kPassed; }))
        << panel().toStdString();
  }

  QTemporaryDir dir;
  int endsBefore = 0;
};

TEST_F(ResultPanel, NoResultShowsAtStartOrWithoutProgrammer) {
  EXPECT_TRUE(panel().isEmpty()) << panel().toStdString();
  ASSERT_TRUE(waitForConnected());
  EXPECT_TRUE(panel().isEmpty()) << panel().toStdString();
  EXPECT_EQ(mainWindow->passTotalBox->text(), "32");
  EXPECT_EQ(mainWindow->failTotalBox->text(), "2");
}

// Each interruption after a passed sequence: the panel has no caption, the
// status line says what happened, the password dialog is closed and the
// file box does not show the file as downloaded.
TEST_F(ResultPanel, EveryInterruptionLeavesNoResultAndSaysWhatHappened) {
  writeFile(path("long-line.hex"), QByteArray(":") + QByteArray(120, '0') + "\r\n:00000001FF\r\n");
  writeFile(path("text.hex"), "This is a text file,\r\nnot an image.\r\n");
  struct Case {
    const char* name;
    bool withPassword;                // the programmer asks for a password first
    const char* file;                 // imported after the sequence (nullptr: none)
    std::function<void()> interrupt;  // while the password is asked (or after the import)
    QString status;                   // the status line afterwards
  };
  const Case cases[] = {
      {"password cancelled", true, "plain.hex", [this] { passwordDialog->close(); }, "未输入密码，下载已取消!"},
      {"连接 mid-download", true, "plain.hex", [this] { mainWindow->connectButton->click(); }, "下载中断，请重新下载文件!"},
      {"unplugged mid-download", true, "plain.hex", [this] { device->unplug(); }, "下载中断，请重新下载文件!"},
      {"file refused at import", false, "long-line.hex", [] {}, "文件格式出错!"},
      {"not an Intel HEX file", false, "text.hex", [] {}, QString()},
      {"no programmer", false, nullptr, [this] { device->unplug(); },
       QString::fromUtf8(qim::texts::kStatusUnconnected)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->plug();
    device->setPassword(c.withPassword ? "777777" : "");
    ASSERT_TRUE(waitFor([this] { return mainWindow->connectButton->isEnabled(); }));
    mainWindow->connectButton->click();  // the programmer reports its password now
    passOneSequence();
    messages.clear();
    endsBefore = framesWithCode(qim::CmdEndDownload);
    if (c.file) import(path(c.file));
    if (c.withPassword) ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
    c.interrupt();
    if (c.status.isEmpty()) {
      // Whether the import or the programmer refuses it, the status line says so; no result stands.
      ASSERT_TRUE(waitFor([this] { return status() != kConnected; }));
    } else {
      ASSERT_TRUE(waitFor([&] { return status() == c.status; })) << status().toStdString();
    }
    EXPECT_TRUE(panel().isEmpty()) << panel().toStdString();
    EXPECT_FALSE(passwordDialog->isVisible()) << "the password dialog of a finished download stays open";
    if (c.file) EXPECT_NE(mainWindow->fileBox->toolTip(), path(c.file)) << "the file box shows the file as downloaded";
    // The text file goes to the programmer, which refuses it, until the
    // import's own check refuses it first.
    if (QString(c.name) != "not an Intel HEX file") EXPECT_EQ(framesWithCode(qim::CmdEndDownload), endsBefore);
  }
}

// A stale error gives way: the download after a cancelled one, and the
// sequence after it, show only their own outcome; the totals after the
// import are the programmer's, both of them.
TEST_F(ResultPanel, ANewDownloadAndSequenceReplaceTheLastStatusAndShowTheProgrammersTotals) {
  ASSERT_TRUE(waitForConnected());
  device->setPassword("777777");
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->connectButton->isEnabled() && status() == kConnected; }));
  endsBefore = framesWithCode(qim::CmdEndDownload);
  import(path("plain.hex"));
  ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
  passwordDialog->close();
  ASSERT_TRUE(waitFor([this] { return status() == "未输入密码，下载已取消!"; }));

  device->setPassword("");
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->connectButton->isEnabled() && status() == kConnected; }));
  device->setTotals(40, 3);  // what the programmer counts by now
  import(path("plain.hex"));
  ASSERT_TRUE(downloaded());
  ASSERT_TRUE(waitFor([this] {
    return mainWindow->passTotalBox->text() == "40" && mainWindow->failTotalBox->text() == "3";
  })) << mainWindow->passTotalBox->text().toStdString()
      << "/" << mainWindow->failTotalBox->text().toStdString();
  EXPECT_EQ(status(), kConnected);
  EXPECT_TRUE(panel().isEmpty()) << "an import is no result: " << panel().toStdString();
  // The plain image's chooser follows the download; its box was answered by the test.
  EXPECT_EQ(mainWindow->fileBox->toolTip(), path("plain.hex"));

  mainWindow->programStepBox->setChecked(true);
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return panel() == kPassed; }));
  EXPECT_EQ(mainWindow->passTotalBox->text(), "41");
  EXPECT_EQ(mainWindow->failTotalBox->text(), "3");
  device->setFailingStep(qim::VirtualProgrammer::Step::Program);
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return panel() == kFailed; }));
  EXPECT_EQ(mainWindow->passTotalBox->text(), "41");
  EXPECT_EQ(mainWindow->failTotalBox->text(), "4");
}

// After a plain import no step is checked: the button and Space are refused
// with a message, nothing is sent and no result shows.
TEST_F(ResultPanel, ASequenceWithoutAStepIsRefused) {
  ASSERT_TRUE(waitForConnected());
  endsBefore = framesWithCode(qim::CmdEndDownload);
  import(path("plain.hex"));
  ASSERT_TRUE(downloaded());
  for (QCheckBox* box :
       {mainWindow->blankCheckStepBox, mainWindow->eraseStepBox, mainWindow->programStepBox, mainWindow->verifyStepBox})
    ASSERT_FALSE(box->isChecked()) << box->objectName().toStdString();
  const int before = framesWithCode(qim::CmdAutoProgram);
  const uint32_t passes = device->successTotal();
  for (const char* how : {"button", "Space"}) {
    SCOPED_TRACE(how);
    messages.clear();
    if (QString(how) == "button") {
      mainWindow->autoProgramButton->click();
    } else {
      mainWindow->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow.get()));
      QTest::keyClick(mainWindow->windowHandle(), Qt::Key_Space);
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), QString::fromUtf8(qim::texts::kNoSteps));
    EXPECT_EQ(status(), QString::fromUtf8(qim::texts::kNoSteps));
    EXPECT_TRUE(panel().isEmpty()) << panel().toStdString();
  }
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(framesWithCode(qim::CmdAutoProgram), before);
  EXPECT_EQ(device->successTotal(), passes);
}

// A held key as an X server repeats it: after the repeat delay, release and
// press pairs of one time, the first of them not marked as repeats.
TEST(HeldKey, OnePressHoweverLongItIsHeld) {
  qim::HeldKey key;
  int newPresses = 0;
  ulong time = 1000;
  const auto press = [&](ulong at, bool marked) {
    // The shortcut check and the widgets see the same press.
    const bool isNew = key.pressIsNew(at, marked);
    EXPECT_EQ(key.pressIsNew(at, marked), isNew);
    newPresses += isNew ? 1 : 0;
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    press(time += 400, false);
    time += 500;
    for (int i = 0; i < 40; ++i) {
      time += 33;
      key.released(time);
      press(time, i >= 2);
    }
    key.released(time += 15);
    EXPECT_EQ(newPresses, round);
  }
  // A click between a release and a press of one time: a new press.
  key.released(time += 50);
  key.otherInput();
  press(time, false);
  EXPECT_EQ(newPresses, 4);
  // Quick presses of a person each count, even marked presses never do.
  key.released(time += 60);
  press(time += 60, false);
  key.released(time += 40);
  press(time += 45, false);
  press(time += 33, true);
  EXPECT_EQ(newPresses, 6);
}

// Holding Space in the window: repeats as the window system marks them
// start nothing more, with the focus on 自动编程 and on a step box alike.
TEST_F(ResultPanel, AHeldSpaceKeyStartsOneSequence) {
  ASSERT_TRUE(waitForConnected());
  mainWindow->programStepBox->setChecked(true);
  mainWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow.get()));
  QWindow* window = mainWindow->windowHandle();
  const auto key = [window](QEvent::Type type, bool repeat) {
    qt_handleKeyEvent(window, type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
  };
  for (int held = 1; held <= 2; ++held) {
    SCOPED_TRACE(held == 1 ? "focus on 自动编程" : "focus on a step box");
    if (held == 2) {
      mainWindow->eraseStepBox->setFocus();
      // The key is up for a while between two presses of a person; the
      // window system's clock has moved on since the last release.
      QTest::qWait(20);
    }
    const int before = framesWithCode(qim::CmdAutoProgram);
    const uint32_t passes = device->successTotal();
    key(QEvent::KeyPress, false);
    for (int i = 0; i < 30; ++i) {
      key(QEvent::KeyRelease, true);
      key(QEvent::KeyPress, true);
      QCoreApplication::processEvents();
    }
    key(QEvent::KeyRelease, false);
    ASSERT_TRUE(waitFor([&] { return device->successTotal() > passes; }));
    ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(framesWithCode(qim::CmdAutoProgram), before + 1);
    EXPECT_EQ(device->successTotal(), passes + 1);
    EXPECT_TRUE(mainWindow->eraseStepBox->isChecked()) << "Space never toggles a focused box";
  }
}

// Closing the window while a download waits for its password asks first;
// No keeps the window and the download; with nothing running it closes at once.
TEST_F(ResultPanel, ClosingDuringADownloadAsks) {
  QStringList questions;
  bool answer = false;
  qim::setQuestionInterceptor([&](const QString& text) {
    questions << text;
    return answer;
  });
  ASSERT_TRUE(waitForConnected());
  device->setPassword("777777");
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->connectButton->isEnabled() && status() == kConnected; }));
  import(path("plain.hex"));
  ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
  EXPECT_FALSE(mainWindow->close());
  ASSERT_EQ(questions.size(), 1);
  EXPECT_EQ(questions.front(), QString::fromUtf8(qim::texts::kCloseWhileBusy));
  EXPECT_TRUE(mainWindow->isVisible());
  EXPECT_TRUE(mainWindow->session().downloadRunning());

  passwordDialog->close();  // the download is cancelled: nothing runs any more
  ASSERT_TRUE(waitFor([this] { return !mainWindow->session().downloadRunning(); }));
  EXPECT_TRUE(mainWindow->close());
  EXPECT_EQ(questions.size(), 1);
  qim::setQuestionInterceptor({});
}

// The keyboard starts on 自动编程, shown as keyboard focus; Tab goes down
// the step rows, box before button, and wraps to the top.
TEST_F(ResultPanel, FocusStartsOnTheSequenceButtonAndTabGoesTopToBottom) {
  mainWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow.get()));
  EXPECT_EQ(QApplication::focusWidget(), mainWindow->autoProgramButton);
  EXPECT_TRUE(mainWindow->testAttribute(Qt::WA_KeyboardFocusChange));
  ASSERT_TRUE(waitForConnected());
  // Focus moves with the chain (the buttons are enabled once connected).
  std::vector<QWidget*> order{mainWindow->autoProgramButton};
  for (int i = 0; i < 14; ++i) {
    QWidget* next = order.back()->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(mainWindow.get()) || !next->isEnabled())
      next = next->nextInFocusChain();
    order.push_back(next);
  }
  const std::vector<QWidget*> expected{
      mainWindow->autoProgramButton,  mainWindow->blankCheckStepBox, mainWindow->blankCheckButton,
      mainWindow->eraseStepBox,       mainWindow->eraseButton,       mainWindow->programStepBox,
      mainWindow->programButton,      mainWindow->verifyStepBox,     mainWindow->verifyButton,
      mainWindow->readChecksumButton, mainWindow->configButton,      mainWindow->connectButton,
      mainWindow->importButton,       mainWindow->autoProgramButton};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(order[i], expected[i]) << "position " << i << ": " << order[i]->objectName().toStdString() << " instead of "
                                     << expected[i]->objectName().toStdString();
}

}  // namespace
