// SPDX-License-Identifier: Apache-2.0
// The main window's production log: a record per sequence, appended before
// the window shows the result, naming the imported file; a log that cannot
// be written is shown and nothing is programmed until it can be.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>

#include "MainWindowFixture.h"
#include "files/Md5.h"
#include "production/ChipRecord.h"
#include "production/SyncedLines.h"
#include "text/HexText.h"
#include "ui/WindowTexts.h"
#include "wire/LinkBuffer.h"

namespace {

std::vector<qim::ChipRecord> recordsOf(const std::string& path) {
  std::vector<qim::ChipRecord> records;
  for (const qim::JsonValue& object : qim::readCheckedLines(path).objects)
    if (auto r = qim::chipRecordFromJson(object)) records.push_back(*r);
  return records;
}

std::string md5Hex(const std::string& bytes) {
  return qim::hexLine(qim::md5(bytes), qim::HexCase::Lower);
}

class WindowProductionLog : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(waitForConnected());
  }
  std::string path(const char* name) const { return QFile::encodeName(dir.filePath(name)).toStdString(); }
  int sequencesSent() const { return framesWithCode(qim::CmdAutoProgram); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(WindowProductionLog, ASequenceIsRecordedWithTheImportedFileBeforeItsResultShows) {
  mainWindow->setProductionLog(QFile::encodeName(dir.path()).toStdString());
  ASSERT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  const std::string log = mainWindow->productionLogPath();
  EXPECT_EQ(log.rfind(path("qimwriter-"), 0), 0u) << log;

  const std::string image = ":04010000DEADBEEFC3\r\n:00000001FF\r\n";
  const std::string imagePath = path("plain.hex");
  std::ofstream(imagePath, std::ios::binary) << image;
  answerNextFileDialog(QString::fromStdString(imagePath));
  mainWindow->importButton->click();
  ASSERT_TRUE(waitFor([this] { return device->waitIdle(0) && framesWithCode(qim::CmdEndDownload) >= 1; }));
  ASSERT_TRUE(waitFor([this] { return mainWindow->fileBox->isVisible(); }));

  mainWindow->programStepBox->setChecked(true);  // a plain import leaves no step checked
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->resultPanel->text() == qim::texts::kResultPassed; }));
  // Read at once: the record was on the disk when the result showed.
  const auto records = recordsOf(log);
  ASSERT_EQ(records.size(), 1u);
  const qim::ChipRecord& r = records[0];
  EXPECT_EQ(r.front, "window");
  EXPECT_EQ(r.file.name, imagePath);
  EXPECT_EQ(r.file.md5, md5Hex(image));
  EXPECT_EQ(r.file.kind, qim::HeldFileInfo::Kind::Plain);
  EXPECT_EQ(r.action, qim::ChipAction::Sequence);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.successTotal, std::optional<uint32_t>(device->successTotal()));
  EXPECT_EQ(r.programmer, "sim:0");

  // A single step makes its own record.
  mainWindow->verifyButton->click();  // verify
  ASSERT_TRUE(waitFor([this, &log] { return recordsOf(log).size() == 2; }));
  EXPECT_EQ(recordsOf(log)[1].action, qim::ChipAction::Step);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(WindowProductionLog, AnUnwritableLogIsShownAndNothingIsProgrammedUntilItCanBeOpened) {
  const std::string log = path("missing/production.jsonl");
  mainWindow->setProductionLog(log);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(qim::texts::kLogUnwritable)));
  EXPECT_TRUE(messages[0].contains(QString::fromStdString(log))) << messages[0].toStdString();
  EXPECT_TRUE(mainWindow->statusLine->toPlainText().contains(QString::fromUtf8(qim::texts::kLogUnwritable)));

  // Button, Space and a single step: each refuses, and says so again.
  mainWindow->autoProgramButton->click();
  mainWindow->setFocus();
  QTest::keyClick(mainWindow.get(), Qt::Key_Space);
  mainWindow->programButton->click();
  EXPECT_EQ(messages.size(), 4);
  EXPECT_TRUE(messages.back().contains(QString::fromUtf8(qim::texts::kLogRetryHint)));
  EXPECT_EQ(mainWindow->statusLine->toPlainText(), QString::fromUtf8(qim::texts::kLogUnwritable))
      << "the status line keeps to its one line";
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(sequencesSent(), 0);
  EXPECT_EQ(framesWithCode(qim::CmdProgram), 0);

  // The folder appears: the next press opens the log and programs.
  ASSERT_TRUE(QDir(dir.path()).mkdir("missing"));
  mainWindow->autoProgramButton->click();
  EXPECT_EQ(messages.size(), 4);
  ASSERT_TRUE(waitFor([this, &log] { return recordsOf(log).size() == 1; }));
  EXPECT_EQ(sequencesSent(), 1);
}

// A programmer that falls silent during a sequence or a single step: after
// the window's time-out the run is in the log as unanswered by the time the
// status line says so, the buttons are usable, and once the programmer
// answers again the next press programs on the same link.
TEST_F(WindowProductionLog, ARunWhoseProgrammerFallsSilentIsLoggedAndTheWindowGoesOn) {
  mainWindow->setProductionLog(QFile::encodeName(dir.path()).toStdString());
  const std::string log = mainWindow->productionLogPath();
  mainWindow->session().setChipRunAnswerTimeoutMs(200);
  struct Case {
    const char* name;
    QPushButton* button;
    qim::ChipAction action;
  };
  const Case cases[] = {
      {"sequence", mainWindow->autoProgramButton, qim::ChipAction::Sequence},
      {"single verify", mainWindow->verifyButton, qim::ChipAction::Step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = recordsOf(log).size();
    device->dropNextAnswers(1 << 30);
    c.button->click();
    ASSERT_TRUE(waitFor([this] { return mainWindow->statusLine->toPlainText() == qim::texts::kChipRunNoAnswer; }));
    // Read at once: the record was on the disk when the status line changed.
    const auto records = recordsOf(log);
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().action, c.action);
    EXPECT_FALSE(records.back().passed);
    EXPECT_EQ(records.back().failure, qim::ChipFailure::NoAnswer);
    for (QPushButton* b : {mainWindow->autoProgramButton, mainWindow->blankCheckButton, mainWindow->eraseButton,
                           mainWindow->programButton, mainWindow->verifyButton})
      EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(mainWindow->session().connected());

    ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
    device->dropNextAnswers(0);
    c.button->click();
    EXPECT_EQ(mainWindow->statusLine->toPlainText().toStdString(), qim::texts::kStatusConnected);
    ASSERT_TRUE(waitFor([&] { return recordsOf(log).size() == before + 2; }));
    EXPECT_TRUE(recordsOf(log).back().passed);
  }
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}
