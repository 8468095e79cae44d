// SPDX-License-Identifier: Apache-2.0
// The save dialogs' default names (the full date whatever the locale writes)
// and the folder every file dialog opens in (the one chosen last, shared by
// all windows).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <fstream>

#include "MainWindowFixture.h"
#include "config/DefaultFileName.h"
#include "export_fixture.h"

namespace {

// Today as the C library gives it, year-month-day in digits.
std::string todayDigits() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

TEST(DefaultSaveName, FullDateInDigitsWhateverItsForm) {
  struct Case {
    QDate date;
    const char* name;
  };
  const Case cases[] = {
      {QDate(2024, 4, 18), "QIMMCU20240418"},
      {QDate(2026, 5, 1), "QIMMCU20260501"},  // one-digit month and day keep their zeros
      {QDate(2025, 12, 31), "QIMMCU20251231"},
      {QDate(2030, 1, 9), "QIMMCU20300109"},
  };
  for (const Case& c : cases) EXPECT_EQ(qim::defaultSaveBaseName(c.date).toStdString(), c.name);
}

class SaveNames : public exporttest::ConfigFiles {};

// The window's names carry today's full date, whichever locale the test runs
// under (a locale writing the month in letters once lost it).
TEST_F(SaveNames, ExportAndMergeOfferTodaysFullDate) {
  const std::string before = todayDigits();
  open(writeImage("image.hex", exporttest::hexImage(0x0000, 0x0040, [](uint32_t a) { return uint8_t(a); })));
  child<QCheckBox>("userOptionStepBox")->setChecked(true);  // one automatic step
  exportTo(path("out.hex"));
  child<QCheckBox>("mergeBox")->setChecked(true);  // merge mode
  exportTo(path("merged"));
  const std::string after = todayDigits();

  ASSERT_EQ(dialogs.size(), 3u);  // open, export, merged export
  const std::string exported = dialogs[1].request.suggestedName.toStdString();
  const std::string merged = dialogs[2].request.suggestedName.toStdString();
  EXPECT_TRUE(exported == "QIMMCU" + before + ".hex" || exported == "QIMMCU" + after + ".hex") << exported;
  EXPECT_TRUE(merged == "QIMMCU" + before || merged == "QIMMCU" + after) << merged;
}

class DialogFolders : public MainWindowFixture {
 protected:
  QString file(const QString& folder, const QString& name) {
    QDir().mkpath(root.filePath(folder));
    const QString path = root.filePath(folder + "/" + name);
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    out << ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";
    return path;
  }
  QString folder(const QString& name) const { return QFileInfo(root.filePath(name)).absoluteFilePath(); }
  QTemporaryDir root;
};

TEST_F(DialogFolders, EveryDialogOpensWhereTheLastFileWasChosenInAnyWindow) {
  ASSERT_TRUE(waitForConnected());
  const QString imported = file("lab", "image.hex");
  const QString viewed = file("views", "view.hex");

  answerNextFileDialog(imported);
  mainWindow->importButton->click();  // main window: import
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdEndDownload) == 1 && device->waitIdle(0); }));

  answerNextFileDialog(viewed);
  configWindow->openButton()->click();  // configuration window: open
  answerNextFileDialog(root.filePath("out/production.hex"));
  QDir().mkpath(root.filePath("out"));
  guitest::child<QCheckBox>(configWindow.get(), "userOptionStepBox")->setChecked(true);  // one automatic step
  configWindow->exportButton()->click();  // configuration window: save

  mainWindow->importButton->click();  // main window again, cancelled
  configWindow->openButton()->click();  // and the configuration window, cancelled

  ASSERT_EQ(dialogRequests.size(), 5u);
  EXPECT_EQ(dialogRequests[1].folder, folder("lab")) << "the configuration window follows the main window";
  EXPECT_EQ(dialogRequests[2].folder, folder("views")) << "a save dialog follows an open dialog";
  EXPECT_EQ(dialogRequests[3].folder, folder("out")) << "the main window follows the configuration window";
  EXPECT_EQ(dialogRequests[4].folder, folder("out")) << "a cancelled dialog changes nothing";
  EXPECT_EQ(qim::lastFileDialogFolder(), folder("out"));
}

}  // namespace
