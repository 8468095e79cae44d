// SPDX-License-Identifier: Apache-2.0
// Importing files in the main window and downloading them into the virtual
// programmer.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <optional>

#include "MainWindowFixture.h"
#include "../import_cases.h"

#include "files/FileCipher.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"
#include "ui/BaseAddressDialog.h"

namespace {

// An image of 16-byte records over [start, end) with a hole, as a list of
// lines and as the 64 KiB the programmer should hold.
struct TestImage {
  std::vector<std::string> lines;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0xFF);
};

TestImage makeImage(uint16_t start, uint16_t end, uint16_t holeStart, uint16_t holeEnd) {
  TestImage img;
  for (uint32_t a = start; a < end; a += 16) {
    if (a >= holeStart && a < holeEnd) continue;
    std::vector<uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[i] = uint8_t((a + i) * 7 + 3);
    for (int i = 0; i < 16; ++i) img.memory[a + i] = data[i];
    img.lines.push_back(qim::dataRecordLine(uint16_t(a), data));
  }
  img.lines.push_back(":00000001FF");
  return img;
}

void writeLines(const QString& path, const std::vector<std::string>& lines) {
  std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
  for (const auto& l : lines) out << l << "\r\n";
}

class Download : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(waitForConnected());
  }
  QString path(const char* name) const { return dir.filePath(name); }
  void import(const QString& file) {
    answerNextFileDialog(file);
    mainWindow->importButton->click();
  }
  bool downloadDone(int count = 1) {
    return waitFor([this, count] { return device->waitIdle(0) && framesWithCode(qim::CmdEndDownload) >= count; }) &&
           waitFor([this] { return mainWindow->fileBox->isVisible(); });
  }
  std::vector<std::string> productionFile(const TestImage& img, uint8_t key, const std::string& password) {
    qim::ExportInput in;
    in.imageLines = img.lines;
    in.configBlock = {};
    in.configBlock[2] = 0x7F;
    in.configBlock[3] = 0xFF;
    in.configBlock[4] = 5;
    const char* model = "Q-LA-V2J";
    for (int i = 0; i < 8; ++i) in.configBlock[5 + i] = uint8_t(model[i]);
    in.configBlock[16] = key;
    in.configBlock[20] = 0x0D;  // blank check, erase, verify
    in.password = password;
    in.userCodeRecord = std::vector<uint8_t>{0x33, 0x00, 0x7B};
    const qim::ExportResult r = qim::buildProductionFile(in);
    EXPECT_TRUE(r.error.empty()) << r.error;
    return r.lines;
  }
  QTemporaryDir dir;
};

TEST_F(Download, PlainImageArrivesByteForByteAndOpensTheChooser) {
  const TestImage img = makeImage(0x0100, 0x2000, 0x0800, 0x0900);
  writeLines(path("plain.hex"), img.lines);
  import(path("plain.hex"));
  ASSERT_TRUE(downloadDone());
  EXPECT_TRUE(device->rejectedDownloads().empty());
  EXPECT_TRUE(device->protocolErrors().empty());
  EXPECT_EQ(device->storedImage(), img.memory);
  EXPECT_EQ(mainWindow->checksumBox->text().toStdString(), qim::hex4(device->imageChecksum()) + "H");
  EXPECT_EQ(mainWindow->transferBar->value(), 100);
  EXPECT_EQ(modalShown, 1) << "the chooser opens once after a plain image";
  EXPECT_EQ(device->keyByte(), qim::kFileKeyPlain);
  // The box shows the path as it fits, the file's name whole; the tooltip the whole path.
  EXPECT_EQ(mainWindow->fileBox->toolTip(), path("plain.hex"));
  EXPECT_TRUE(mainWindow->fileBox->text().endsWith("/plain.hex")) << mainWindow->fileBox->text().toStdString();
  // The chooser sent its word when it closed.
  EXPECT_TRUE(waitFor([this] { return device->userOptionWords().size() == 1; }));
}

TEST_F(Download, FullImageOverTheWholeRange) {
  const TestImage img = makeImage(0x0000, 0xFFF0, 0xFFF0, 0xFFF0);
  writeLines(path("full.hex"), img.lines);
  import(path("full.hex"));
  ASSERT_TRUE(downloadDone());
  EXPECT_EQ(device->storedImage(), img.memory);
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(Download, ProductionFileAsksForThePasswordWrongThenRight) {
  device->setPassword("777777");
  mainWindow->connectButton->click();  // the programmer now reports a password
  ASSERT_TRUE(waitForConnected());
  const TestImage img = makeImage(0x0000, 0x1000, 0x0400, 0x0480);
  writeLines(path("prod.hex"), productionFile(img, 0x5C, "123456"));
  import(path("prod.hex"));
  ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
  EXPECT_EQ(passwordDialog->windowTitle(), "QIM ISP Password");
  passwordDialog->passwordEdit->setText("000000");
  passwordDialog->okButton->click();
  ASSERT_TRUE(waitFor([this] { return passwordDialog->windowTitle() == "QIM ISP Password is erro"; }));
  EXPECT_TRUE(passwordDialog->passwordEdit->text().isEmpty());
  passwordDialog->passwordEdit->setText("777777");
  passwordDialog->okButton->click();
  ASSERT_TRUE(downloadDone());
  EXPECT_FALSE(passwordDialog->isVisible());
  EXPECT_EQ(device->storedImage(), img.memory);
  EXPECT_EQ(device->password(), "123456");
  EXPECT_EQ(device->keyByte(), 0x5C);
  ASSERT_TRUE(device->configBlock().has_value());
  EXPECT_EQ((*device->configBlock())[20], 0x0D);
  EXPECT_EQ(device->userCodeRecord(), (std::vector<uint8_t>{0x33, 0x00, 0x7B}));
  EXPECT_EQ(mainWindow->modelBox->text(), "Q-LA-V2J");
  // Steps come from the file and are locked.
  EXPECT_TRUE(mainWindow->blankCheckStepBox->isChecked());
  EXPECT_TRUE(mainWindow->eraseStepBox->isChecked());
  EXPECT_FALSE(mainWindow->programStepBox->isChecked());
  EXPECT_TRUE(mainWindow->verifyStepBox->isChecked());
  EXPECT_FALSE(mainWindow->blankCheckStepBox->isEnabled());
  EXPECT_FALSE(mainWindow->blankCheckButton->isEnabled());
  EXPECT_EQ(modalShown, 0) << "no chooser after a production file";
  // The password never reached the trace in the clear.
  for (const std::string& line : mainWindow->session().workList()) {
    EXPECT_EQ(line.find(qim::hexLine(reinterpret_cast<const uint8_t*>("123456"), 6)), std::string::npos);
    EXPECT_EQ(line.find(qim::hexLine(reinterpret_cast<const uint8_t*>("777777"), 6)), std::string::npos);
  }
}

TEST_F(Download, MatchingPasswordSkipsTheDialog) {
  device->setPassword("123456");
  mainWindow->connectButton->click();
  ASSERT_TRUE(waitForConnected());
  const TestImage img = makeImage(0x0000, 0x0200, 0, 0);
  writeLines(path("prod.hex"), productionFile(img, 0x21, "123456"));
  import(path("prod.hex"));
  ASSERT_TRUE(downloadDone());
  EXPECT_EQ(framesWithCode(qim::CmdPassword), 0);
  EXPECT_EQ(device->storedImage(), img.memory);
}

TEST_F(Download, TamperedProductionFileIsRefusedAndNothingIsStored) {
  const auto before = device->storedImage();
  const TestImage img = makeImage(0x0000, 0x0400, 0, 0);
  std::vector<std::string> lines = productionFile(img, 0x33, "");
  lines[5][12] = lines[5][12] == 'A' ? 'B' : 'A';  // one digit of a data record
  writeLines(path("tampered.hex"), lines);
  import(path("tampered.hex"));
  ASSERT_TRUE(waitFor([this] { return messages.contains("下载文件数据不对!请确认后再下载!"); }));
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(framesWithCode(qim::CmdStartDownload), 0);
  EXPECT_EQ(device->storedImage(), before);
  EXPECT_TRUE(mainWindow->importButton->isEnabled());
}

TEST_F(Download, TagRecordsWithoutTheDigestAreRefusedBeforeTheDownload) {
  const auto before = device->storedImage();
  const TestImage img = makeImage(0x0000, 0x0100, 0, 0);
  std::vector<std::string> lines = productionFile(img, 0x33, "");
  // An "AMT" first line skips the digest check and does not arm the tag
  // records: the download and the programmer would refuse the user-code
  // record (line 2) and the QIM record after it.
  lines[0] = ":10000022414D5400";
  writeLines(path("amt.hex"), lines);
  const int framesBefore = int(device->received().size());
  import(path("amt.hex"));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages.front().startsWith("文件格式出错!")) << messages.front().toStdString();
  EXPECT_TRUE(messages.front().contains("line 2: a user-code record must stand between")) << messages.front().toStdString();
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(int(device->received().size()), framesBefore) << "nothing was sent";
  EXPECT_EQ(device->storedImage(), before);
}

// Every file of the shared list is refused at the import with the check's
// words, and not one frame goes to the programmer.
TEST_F(Download, FilesTheImportRefusesSendNothing) {
  const auto before = device->storedImage();
  for (const importcases::RefusedImage& c : importcases::refusedImages()) {
    SCOPED_TRACE(c.name);
    messages.clear();
    const QString file = path((c.name + ".hex").c_str());
    {
      std::ofstream out(QFile::encodeName(file).toStdString(), std::ios::binary);
      out << c.text;
    }
    ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
    const int framesBefore = int(device->received().size());
    import(file);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith("文件格式出错!")) << messages.front().toStdString();
    EXPECT_TRUE(messages.front().contains(QString::fromStdString(c.mention))) << messages.front().toStdString();
    ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
    EXPECT_EQ(int(device->received().size()), framesBefore) << "nothing was sent";
    EXPECT_TRUE(mainWindow->importButton->isEnabled());
  }
  EXPECT_EQ(device->storedImage(), before);
}

// Blank lines, an empty last line above all, and a base record that puts
// the image in one 64 KiB segment away from 0 download as the image itself.
TEST_F(Download, BlankLinesAndANonZeroSegmentBaseDownloadTheImage) {
  const TestImage img = makeImage(0x0000, 0x0200, 0, 0);
  std::vector<std::string> lines = img.lines;
  lines.insert(lines.begin() + 5, "");
  lines.insert(lines.begin(), qim::linearBaseRecordLine(0x0800));
  lines.push_back("");
  writeLines(path("based.hex"), lines);
  import(path("based.hex"));
  ASSERT_TRUE(downloadDone());
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  EXPECT_TRUE(device->rejectedDownloads().empty());
  EXPECT_TRUE(device->protocolErrors().empty());
  EXPECT_EQ(device->storedImage(), img.memory);
}

TEST_F(Download, ImportWithoutProgrammerWarnsAndSendsNothing) {
  device->unplug();
  ASSERT_TRUE(waitFor([this] { return !mainWindow->session().connected(); }));
  mainWindow->importButton->click();
  EXPECT_TRUE(messages.contains("没有连接烧录器! \n\n请连接烧录器!"));
  EXPECT_TRUE(dialogRequests.empty()) << "no open dialog without a programmer";
  EXPECT_TRUE(mainWindow->importButton->isEnabled());
}

TEST_F(Download, LineLongerThanSupportedIsRefusedBeforeAnythingChanges) {
  std::vector<std::string> lines = {qim::dataRecordLine(0, std::vector<uint8_t>(45, 0x11)), ":00000001FF"};
  writeLines(path("long.hex"), lines);
  mainWindow->passTotalBox->setText("12");
  import(path("long.hex"));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages.front().startsWith("文件格式出错!"));
  EXPECT_EQ(mainWindow->passTotalBox->text(), "12") << "the run display is not reset";
  EXPECT_EQ(framesWithCode(qim::CmdStartDownload), 0);
}

TEST_F(Download, OptionRecordPresetsTheChooserBeforeItOpens) {
  std::vector<std::string> lines = {qim::dataRecordLine(0x0000, std::vector<uint8_t>(16, 0x00)),
                                    qim::dataRecordLine(0x0100, {0xA2, 0x03, 0x55, 0x55}), ":00000001FF"};
  writeLines(path("opt.hex"), lines);
  uint32_t wordAtOpening = 0;
  onModal = [this, &wordAtOpening](QDialog*) { wordAtOpening = chooser->chooserOptionWord(); };
  import(path("opt.hex"));
  ASSERT_TRUE(downloadDone());
  ASSERT_EQ(modalShown, 1);
  EXPECT_EQ(wordAtOpening, 0x0002F300u) << "bits 8, 9, 12, 13, 14, 15, 17";
  ASSERT_TRUE(waitFor([this] { return !device->userOptionWords().empty(); }));
  EXPECT_EQ(device->userOptionWords().back(), 0x0002F300u);
}

}  // namespace

namespace {

TEST_F(Download, UnplugMidTransferLeavesAUsableWindowAndTheNextImportWorks) {
  device->setLatencyMs(1);
  const TestImage img = makeImage(0x0000, 0x8000, 0, 0);
  writeLines(path("big.hex"), img.lines);
  import(path("big.hex"));
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdDataBlock) > 50; }));
  device->unplug();
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle() == "QIM Writer V2.6 QIM Writer unconnected"; }));
  EXPECT_TRUE(mainWindow->importButton->isEnabled());
  EXPECT_TRUE(mainWindow->fileBox->isVisible()) << "the file box comes back when the link is gone";
  EXPECT_FALSE(device->hasImage() && device->storedImage() == img.memory) << "a broken-off download stores nothing";
  device->setLatencyMs(0);
  device->plug();
  ASSERT_TRUE(waitForConnected());
  import(path("big.hex"));
  ASSERT_TRUE(waitFor([&] { return device->hasImage() && device->storedImage() == img.memory; }));
}

}  // namespace

namespace {

// A production file leaves its password in the programmer; the window knows
// it without a new status record and asks for it on the next download.
TEST_F(Download, PlainImageAfterAProductionFileWithPasswordAsksForThatPassword) {
  const TestImage prod = makeImage(0x0000, 0x0400, 0, 0);
  writeLines(path("prod.hex"), productionFile(prod, 0x5C, "123456"));
  import(path("prod.hex"));
  // The programmer has no password yet: the operator confirms the empty one.
  ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
  passwordDialog->okButton->click();
  ASSERT_TRUE(downloadDone());
  ASSERT_EQ(device->password(), "123456");

  const TestImage plain = makeImage(0x0000, 0x0200, 0, 0);
  writeLines(path("plain.hex"), plain.lines);
  import(path("plain.hex"));
  ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
  passwordDialog->passwordEdit->setText("123456");
  passwordDialog->okButton->click();
  ASSERT_TRUE(downloadDone(2));
  EXPECT_EQ(device->storedImage(), plain.memory);
  EXPECT_NE(mainWindow->statusLine->toPlainText(), "下载文件出错，请重新下载文件!");
}

// A download held up by the password request and then broken off says so,
// and the window does not show the file as if it had been downloaded.
TEST_F(Download, ABrokenOffDownloadSaysSoAndShowsNoSuccess) {
  const TestImage img = makeImage(0x0000, 0x0200, 0, 0);
  writeLines(path("plain.hex"), img.lines);
  struct Case {
    const char* name;
    std::function<void()> breakOff;
    const char* status;
  };
  const Case cases[] = {
      {"connect pressed", [this] { mainWindow->connectButton->click(); }, "下载中断，请重新下载文件!"},
      {"programmer unplugged", [this] { device->unplug(); }, "下载中断，请重新下载文件!"},
      {"password dialog closed", [this] { passwordDialog->close(); }, "未输入密码，下载已取消!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->plug();
    device->setPassword("777777");
    // A programmer plugged in again is connected by its arrival: only then
    // is the click below the one connect left to come, and the import waits
    // until it has been made (a click waits out the operator's command gap).
    ASSERT_TRUE(waitFor([this] { return mainWindow->connectButton->isEnabled() && mainWindow->session().connected(); }));
    const int queries = framesWithCode(qim::CmdQueryStatus);
    mainWindow->connectButton->click();
    ASSERT_TRUE(waitFor([&] {
      return framesWithCode(qim::CmdQueryStatus) > queries && mainWindow->connectButton->isEnabled() &&
             mainWindow->statusLine->toPlainText() == "  QIM Writer connected";
    }));
    const int ends = framesWithCode(qim::CmdEndDownload);
    import(path("plain.hex"));
    ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); }));
    c.breakOff();
    ASSERT_TRUE(waitFor([&] { return mainWindow->statusLine->toPlainText() == c.status; }));
    EXPECT_TRUE(mainWindow->fileBox->isVisible());
    EXPECT_TRUE(mainWindow->fileBox->text().isEmpty()) << "the file was not downloaded";
    EXPECT_EQ(framesWithCode(qim::CmdEndDownload), ends);
    passwordDialog->hide();
  }
}

}  // namespace

namespace {

// A programmer that falls silent mid-download: the window says so after its
// answer time-out, shows the file box again, and the next import works.
TEST_F(Download, AProgrammerSilentMidDownloadIsToldAndTheLinkStaysUsable) {
  mainWindow->session().setDownloadAnswerTimeoutMs(200);
  device->setLatencyMs(1);
  const TestImage img = makeImage(0x0000, 0x4000, 0, 0);
  writeLines(path("big.hex"), img.lines);
  import(path("big.hex"));
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdDataBlock) > 20; }));
  device->dropNextAnswers(1 << 30);
  ASSERT_TRUE(waitFor([this] { return mainWindow->statusLine->toPlainText() == "烧录器没有应答，下载已停止!"; }));
  EXPECT_TRUE(mainWindow->fileBox->isVisible());
  EXPECT_TRUE(mainWindow->fileBox->text().isEmpty()) << "the file was not downloaded";
  EXPECT_TRUE(mainWindow->importButton->isEnabled());

  device->dropNextAnswers(0);
  device->setLatencyMs(0);
  import(path("big.hex"));
  ASSERT_TRUE(waitFor([&] { return device->hasImage() && device->storedImage() == img.memory; }));
}

}  // namespace

// A raw binary says nothing of where it belongs: the window asks for the
// base (told by the file's content, whatever its name), downloads the bytes
// at their offsets in that segment, and sends nothing when the question is
// cancelled. An image in another format is not asked about.
TEST_F(Download, ARawBinaryIsDownloadedAtTheBaseTheOperatorGives) {
  std::vector<uint8_t> data(0x180);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  data[0] = 0x00;  // a vector table's first bytes
  {
    std::ofstream out(QFile::encodeName(path("app.bin")).toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  QStringList asked;
  std::optional<QString> answer;
  qim::setBaseAddressInterceptor([&](const QString& fileName) {
    asked << fileName;
    return answer;
  });

  const int framesBefore = int(device->received().size());
  import(path("app.bin"));  // cancelled
  EXPECT_EQ(asked, QStringList{"app.bin"});
  ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
  EXPECT_EQ(int(device->received().size()), framesBefore) << "nothing was sent";
  EXPECT_TRUE(mainWindow->importButton->isEnabled());

  answer = QStringLiteral("0x08000100");
  import(path("app.bin"));
  ASSERT_TRUE(downloadDone());
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  std::vector<uint8_t> expected(0x10000, 0xFF);
  std::copy(data.begin(), data.end(), expected.begin() + 0x100);
  EXPECT_EQ(device->storedImage(), expected);

  asked.clear();
  writeLines(path("app.hex"), makeImage(0, 0x40, 0, 0).lines);
  import(path("app.hex"));
  ASSERT_TRUE(downloadDone(2));
  EXPECT_TRUE(asked.isEmpty()) << "an Intel HEX image places itself";
  qim::setBaseAddressInterceptor({});
}
