// SPDX-License-Identifier: Apache-2.0
// The window's virtual programmer kept in a state file: the window and the
// command-line tool take turns on one virtual programmer, and a save that
// fails is told once and loses nothing.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "MainWindowFixture.h"
#include "app/SimulatorStateFile.h"

namespace {

std::string readAll(const QString& path) {
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StateFileWindow : public MainWindowFixture {
 protected:
  void configureDevice(qim::VirtualProgrammer&) override {
    keeper = std::make_unique<qim::SimulatorStateFile>(device, QFile::encodeName(statePath()).toStdString(), poster);
    std::string error;
    ASSERT_TRUE(keeper->load(error)) << error;
  }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    beforeWindows();
    MainWindowFixture::SetUp();
    keeper->watch(mainWindow.get());
  }
  void TearDown() override {
    keeper.reset();
    MainWindowFixture::TearDown();
  }
  virtual void beforeWindows() {}
  virtual QString statePath() const { return dir.filePath("programmer.state"); }

  QString image(const char* name) {
    const QString path = dir.filePath(name);
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    out << ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
           ":10001000101112131415161718191A1B1C1D1E1F68\r\n:00000001FF\r\n";
    return path;
  }
  void downloadAndRun() {
    answerNextFileDialog(image("plain.hex"));
    mainWindow->importButton->click();
    ASSERT_TRUE(waitFor([this] { return device->hasImage() && device->userOptionWords().size() == 1; }));
    const uint32_t before = device->successTotal();
    mainWindow->programStepBox->setChecked(true);  // a plain import leaves no step checked
    mainWindow->autoProgramButton->click();
    ASSERT_TRUE(waitFor([this, before] {
      return device->successTotal() == before + 1 && mainWindow->passTotalBox->text() == QString::number(before + 1);
    }));
  }

#ifdef QIM_CLI_PATH
  // The tool's JSON answer, or an empty object when it failed.
  QJsonObject tool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(QIM_CLI_PATH), QStringList{"--simulate=" + statePath(), "--json"} + arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
      ADD_FAILURE() << "qimwriter-cli " << arguments.join(' ').toStdString() << ": "
                    << process.readAllStandardError().toStdString();
      return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
  }
#endif

  QTemporaryDir dir;
  std::unique_ptr<qim::SimulatorStateFile> keeper;
};

TEST_F(StateFileWindow, EachChangeIsSavedAndAStatusQueryIsNot) {
  ASSERT_TRUE(waitForConnected());
  ASSERT_TRUE(waitFor([this] { return device->waitIdle(0) && !keeper->savePending(); }));
  EXPECT_EQ(keeper->successfulSaves(), 0) << "connecting changes nothing the programmer keeps";
  EXPECT_FALSE(QFile::exists(statePath()));

  downloadAndRun();
  // Saved while the window runs, not only at its end.
  ASSERT_TRUE(waitFor([this] { return readAll(statePath()).find("\nsuccess-total=1\n") != std::string::npos; }));
  qim::VirtualProgrammer reloaded;
  std::string error;
  ASSERT_TRUE(reloaded.loadState(QFile::encodeName(statePath()).toStdString(), error)) << error;
  EXPECT_EQ(reloaded.storedImage(), device->storedImage());
  EXPECT_EQ(reloaded.imageChecksum(), device->imageChecksum());
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

#ifdef QIM_CLI_PATH
TEST_F(StateFileWindow, TheToolMeetsTheImageAndTotalsTheWindowLeft) {
  ASSERT_TRUE(waitForConnected());
  downloadAndRun();
  ASSERT_TRUE(waitFor([this] { return readAll(statePath()).find("\nsuccess-total=1\n") != std::string::npos; }));

  // Not at the same time: while the window holds the file the tool is refused.
  QProcess busy;
  busy.start(QStringLiteral(QIM_CLI_PATH), QStringList{"--simulate=" + statePath(), "status"});
  ASSERT_TRUE(busy.waitForFinished(60000));
  EXPECT_EQ(busy.exitCode(), 3);
  EXPECT_TRUE(busy.readAllStandardError().contains("busy"));

  keeper.reset();  // the window lets go of the file
  const QJsonObject status = tool({"status"});
  EXPECT_EQ(status.value("checksum").toString() + "H", mainWindow->checksumBox->text());
  EXPECT_EQ(status.value("checksum").toString().toStdString(), qim::hex4(device->imageChecksum()));
  EXPECT_EQ(QString::number(status.value("success_total").toInt()), mainWindow->passTotalBox->text());
  EXPECT_EQ(status.value("success_total").toInt(), 1);
  EXPECT_EQ(status.value("failure_total").toInt(), 0);
}

// The tool downloads and runs first; the window then starts on its file.
class StateFileFromTheTool : public StateFileWindow {
 protected:
  void beforeWindows() override {
    const QString hex = image("tool.hex");
    downloaded = tool({"download", hex});
    tool({"run"});
    tool({"run"});
    afterTool = tool({"status"});
  }
  QJsonObject downloaded, afterTool;
};

TEST_F(StateFileFromTheTool, WindowStartsWithWhatTheToolLeft) {
  ASSERT_EQ(afterTool.value("success_total").toInt(), 2);
  ASSERT_TRUE(waitForConnected());
  EXPECT_TRUE(device->hasImage());
  EXPECT_EQ(qim::hex4(device->imageChecksum()), downloaded.value("checksum").toString().toStdString());
  EXPECT_EQ(mainWindow->passTotalBox->text(), "2") << "the totals of the status record";
  EXPECT_EQ(mainWindow->failTotalBox->text(), "0");

  // The window goes on from there, and the tool sees it.
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->passTotalBox->text() == "3"; }));
  ASSERT_TRUE(waitFor([this] { return readAll(statePath()).find("\nsuccess-total=3\n") != std::string::npos; }));
  keeper.reset();  // the window lets go of the file
  EXPECT_EQ(tool({"status"}).value("success_total").toInt(), 3);
}
#endif

// The state file's folder is missing until the test makes it.
class StateFileUnwritable : public StateFileWindow {
 protected:
  QString statePath() const override { return dir.filePath("later/programmer.state"); }
};

TEST_F(StateFileUnwritable, FailedSaveIsToldOnceAndTheNextSaveKeepsEverything) {
  ASSERT_TRUE(waitForConnected());
  downloadAndRun();  // two changes: the download and the run
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages.front().contains(statePath())) << messages.front().toStdString();

  // Another change, another failed save: still the one message.
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return device->successTotal() == 2 && device->waitIdle(0) && !keeper->savePending(); }));
  EXPECT_EQ(messages.size(), 1);
  EXPECT_EQ(keeper->successfulSaves(), 0);
  EXPECT_FALSE(QFile::exists(statePath()));

  // Once the file can be written, the next change saves all of it.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("later")));
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return device->successTotal() == 3 && device->waitIdle(0) && !keeper->savePending(); }));
  EXPECT_EQ(keeper->successfulSaves(), 1);
  qim::VirtualProgrammer reloaded;
  std::string error;
  ASSERT_TRUE(reloaded.loadState(QFile::encodeName(statePath()).toStdString(), error)) << error;
  EXPECT_EQ(reloaded.successTotal(), 3u);
  EXPECT_TRUE(reloaded.hasImage());
  EXPECT_EQ(reloaded.imageChecksum(), device->imageChecksum());
  EXPECT_EQ(messages.size(), 1);
}

TEST(SimulatorStateFile, FileThatIsNoStateFileIsNeitherLoadedNorTouched) {
  QTemporaryDir dir;
  const std::string path = QFile::encodeName(dir.filePath("notes.txt")).toStdString();
  const std::string text = "shopping list\nmilk\n";
  std::ofstream(path, std::ios::binary) << text;
  qim::QtMainThreadPoster poster;
  auto device = std::make_shared<qim::VirtualProgrammer>();
  device->setTotals(5, 6);
  qim::SimulatorStateFile keeper(device, path, poster);
  std::string error;
  EXPECT_FALSE(keeper.load(error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(device->successTotal(), 5u);
  EXPECT_EQ(readAll(QString::fromStdString(path)), text);
}

}  // namespace
