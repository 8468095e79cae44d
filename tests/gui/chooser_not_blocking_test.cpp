// SPDX-License-Identifier: Apache-2.0
// The user-option chooser that follows the download of a plain image blocks
// nothing: the operator can import the next file while it is up, and it
// sends its word when it closes, never in the middle of a download.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>

#include "MainWindowFixture.h"
#include "files/HexRecord.h"

namespace {

class ChooserAfterDownload : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // The real showing, not the test's stand-in.
    qim::setModalInterceptor({});
    // Should the chooser block after all, it is closed here so that the test
    // fails instead of hanging.
    guard.callOnTimeout([this] {
      if (QApplication::activeModalWidget() == chooser.get()) {
        blocked = true;
        chooser->close();
      }
    });
    guard.start(5);
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(waitForConnected());
  }
  void TearDown() override {
    guard.stop();
    chooser->hide();
    MainWindowFixture::TearDown();
  }
  QString image(const char* name, uint8_t first) {
    const QString path = dir.filePath(name);
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    std::vector<uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[std::size_t(i)] = uint8_t(first + i);
    out << qim::dataRecordLine(0x0000, data) << "\r\n" << qim::kEndRecordLine << "\r\n";
    return path;
  }
  bool downloaded(int count) {
    return waitFor([this, count] { return framesWithCode(qim::CmdEndDownload) == count && device->waitIdle(0); }) &&
           waitFor([this] { return chooser->isVisible() || blocked; });
  }
  // Position of the n-th frame (from 0) with the code in what the device received.
  int frameIndex(uint8_t code, int n) const {
    const auto frames = device->received();
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i][3] == code && n-- == 0) return int(i);
    return -1;
  }

  QTemporaryDir dir;
  QTimer guard;
  bool blocked = false;
};

TEST_F(ChooserAfterDownload, StaysUpWithoutBlockingAndSendsItsWordOnClosing) {
  answerNextFileDialog(image("a.hex", 0x00));
  mainWindow->importButton->click();
  ASSERT_TRUE(downloaded(1));
  EXPECT_FALSE(blocked) << "the chooser was shown modally";
  EXPECT_TRUE(chooser->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(device->userOptionWords().empty()) << "the word goes only when the chooser closes";

  // The main window still takes the operator's clicks: the next import
  // reaches its file dialog (cancelled here) and the chooser stays up.
  mainWindow->importButton->click();
  EXPECT_EQ(dialogRequests.size(), 2u);
  EXPECT_TRUE(chooser->isVisible());

  chooser->close();
  ASSERT_TRUE(waitFor([this] { return device->userOptionWords().size() == 1 && device->waitIdle(0); }));
  EXPECT_EQ(device->userOptionWords().front(), chooser->chooserOptionWord());
  chooser->close();  // closing the hidden window again sends nothing
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(device->userOptionWords().size(), 1u);
}

TEST_F(ChooserAfterDownload, NextImportConfirmsAnOpenChooserBeforeItsDownloadStarts) {
  answerNextFileDialog(image("a.hex", 0x00));
  mainWindow->importButton->click();
  ASSERT_TRUE(downloaded(1));
  ASSERT_TRUE(chooser->isVisible());

  answerNextFileDialog(image("b.hex", 0x40));
  mainWindow->importButton->click();
  ASSERT_TRUE(downloaded(2));
  EXPECT_FALSE(blocked);
  ASSERT_EQ(device->userOptionWords().size(), 1u);
  // The first chooser's word went out before the second download began.
  const int word = frameIndex(qim::CmdSetUserOption, 0);
  ASSERT_GE(word, 0);
  EXPECT_LT(word, frameIndex(qim::CmdStartDownload, 1));
  EXPECT_TRUE(device->rejectedDownloads().empty());
  EXPECT_TRUE(device->protocolErrors().empty());
  EXPECT_EQ(device->storedImage()[0], 0x40) << "the second image arrived whole";

  // The second download's chooser is up again and sends its own word.
  ASSERT_TRUE(chooser->isVisible());
  chooser->close();
  EXPECT_TRUE(waitFor([this] { return device->userOptionWords().size() == 2; }));
}

}  // namespace
