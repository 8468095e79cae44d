// SPDX-License-Identifier: Apache-2.0
// The configuration window's export of the mass-production file.
#include "export_fixture.h"

#include <sys/stat.h>

#include <QRegularExpression>

#include <filesystem>

#include "files/FileCipher.h"
#include "files/ProductionFile.h"

namespace exporttest {
namespace {

constexpr int kRow32 = 0;        // QIM-LA-V2J, SwdProfile, 32 KiB
constexpr int kRowReduced = 24;  // QIM-LG-V2J, ReducedProfile

uint8_t pattern(uint32_t a) { return uint8_t(a * 13 + 5); }

// A source image with a blank line between its records.
std::vector<std::string> sourceImage() {
  std::vector<std::string> lines = hexImage(0x0000, 0x0200, pattern);
  lines.insert(lines.begin() + 3, "");
  lines.push_back(":00000001FF");
  return lines;
}

std::vector<std::string> recordLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (qim::isRecordLine(l)) out.push_back(l);
  return out;
}

// A body line read back to its plain form.
std::string decipherLine(const std::string& line, uint8_t key) {
  if (!qim::isDataRecordType(qim::readRecordHeader(line).type)) return line;
  std::string out = line.substr(0, 9);
  for (std::size_t pos = 9; pos + 1 < line.size(); pos += 2) {
    out += qim::hex2(qim::FileCipher::decipher(qim::hexByteAt(line, pos), key));
  }
  return out;
}

std::size_t qimLineIndex(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (qim::recordHasTag(lines[i], qim::kTagQim)) return i;
  return lines.size();
}

qim::QimRecord qimOf(const std::vector<std::string>& lines) {
  const std::size_t i = qimLineIndex(lines);
  if (i == lines.size()) {
    ADD_FAILURE() << "no QIM record";
    return {};
  }
  std::string error;
  const auto record = qim::parseQimPayload(qim::tagPayload(lines[i]), &error);
  if (!record) ADD_FAILURE() << error;
  return record.value_or(qim::QimRecord{});
}

class Export : public ConfigFiles {
 protected:
  std::string openSource() {
    source = sourceImage();
    const std::string file = writeImage("source.hex", source);
    open(file);
    return file;
  }
  void setPassword(const QString& text) { child<QLineEdit>("passwordEdit")->setText(text); }
  void setUserCode(const QString& text) { child<QLineEdit>("userCodeEdit")->setText(text); }
  QCheckBox* box(const char* name) { return child<QCheckBox>(name); }

  std::vector<std::string> source;
};

TEST_F(Export, WritesDigestUserCodeQimRecordAndEncipheredBody) {
  pickModel(kRowReduced);
  box("eraseStepBox")->setChecked(true);
  box("verifyStepBox")->setChecked(true);
  openSource();
  setPassword(QStringLiteral("12345678"));
  setUserCode(QStringLiteral("SN-0042"));
  messages.clear();

  const std::string out = path("production");  // typed without extension
  const mode_t umask = ::umask(022);
  exportTo(out);
  ::umask(umask);

  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  ASSERT_EQ(dialogs.size(), 2u);  // open, save
  const SeenDialog& save = dialogs[1];
  EXPECT_TRUE(save.request.save);
  EXPECT_EQ(save.request.filter, QStringLiteral("*.hex;;*.*"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^QIMMCU[0-9]+\\.hex$")).match(save.request.suggestedName).hasMatch())
      << save.request.suggestedName.toStdString();
  EXPECT_FALSE(save.exportButtonEnabled);
  EXPECT_TRUE(form->exportButton()->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(out + ".hex"));
  // It carries the password: owner-only, whatever the umask.
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::vector<std::string> lines = savedLines(out);
  EXPECT_EQ(lines, form->exportLines());
  ASSERT_GE(lines.size(), 4u);

  // Line 1: the digest of lines 2..N as the system's md5sum computes it.
  ASSERT_EQ(lines[0].size(), 47u);
  EXPECT_EQ(lines[0].substr(0, 15), ":10000022414D44");
  int status = -1;
  std::string sum = qim::filestest::runCommand("tail -n +2 '" + out + "' | md5sum", status);
  ASSERT_EQ(status, 0);
  ASSERT_GE(sum.size(), 32u);
  sum = QString::fromStdString(sum.substr(0, 32)).toUpper().toStdString();
  EXPECT_EQ(lines[0].substr(15), sum);

  // Line 2: the user code "SN-0042", fixed: 33 03 'S' 'N' '-' 42.
  EXPECT_EQ(lines[1], ":06000022415344" "3303534E2D2A");

  // Line 3: the QIM record with the first 6 password characters and the
  // configuration block as the window holds it, reduced-profile bit set.
  ASSERT_EQ(qimLineIndex(lines), 2u);
  const qim::QimRecord qim = qimOf(lines);
  EXPECT_EQ(qim.password, "123456");
  EXPECT_EQ(qim.configBlock, st().block);
  EXPECT_EQ(st().supplyByte() & qim::kSupplyReducedProfile, qim::kSupplyReducedProfile);
  EXPECT_EQ(qim.configBlock[qim::kAutoProgramFlagsPos], qim::kAutoErase | qim::kAutoVerify);
  EXPECT_EQ(qim.key, st().fileKey());

  // The body: every record line of the source, once, enciphered with the key.
  const std::vector<std::string> records = recordLines(source);
  ASSERT_EQ(lines.size(), 3 + records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(decipherLine(lines[3 + i], qim.key), records[i]) << i;
    if (qim::readRecordHeader(records[i]).type == 0x00) {
      EXPECT_NE(lines[3 + i], records[i]) << i;
    }
  }
}

TEST_F(Export, SupplyBitSevenFollowsTheReducedProfileFlag) {
  box("userOptionStepBox")->setChecked(true);  // one automatic step: the export writes no file without
  openSource();
  struct Case {
    int row;
    uint8_t bit;
  };
  const Case cases[] = {{kRowReduced, qim::kSupplyReducedProfile}, {kRow32, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    pickModel(c.row);
    const std::string out = path("bit7-" + std::to_string(n++) + ".hex");
    exportTo(out);
    EXPECT_EQ(st().supplyByte() & qim::kSupplyReducedProfile, c.bit);
    EXPECT_EQ(qimOf(savedLines(out)).configBlock[qim::kSupplyBytePos] & qim::kSupplyReducedProfile, c.bit);
  }
}

TEST_F(Export, SameImageExportsIdenticallyAndReopeningDrawsANewKey) {
  box("userOptionStepBox")->setChecked(true);  // one automatic step: the export writes no file without
  const std::string file = openSource();
  setUserCode(QString());  // empty, decimal: no user-code record
  exportTo(path("a.hex"));
  exportTo(path("b.hex"));
  const std::string a = readFile(path("a.hex"));
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, readFile(path("b.hex")));

  const std::vector<std::string> first = savedLines(path("a.hex"));
  EXPECT_EQ(qimLineIndex(first), 1u);  // the QIM record on line 2

  // Reopening draws a new key (drawn again should the clock repeat one).
  const uint8_t oldKey = st().fileKey();
  for (int attempt = 0; attempt < 20 && st().fileKey() == oldKey; ++attempt) open(file);
  ASSERT_NE(st().fileKey(), oldKey);
  exportTo(path("c.hex"));
  const std::vector<std::string> third = savedLines(path("c.hex"));
  ASSERT_EQ(third.size(), first.size());
  EXPECT_NE(third[2], first[2]);
  EXPECT_NE(third[0], first[0]);
  EXPECT_EQ(qimOf(third).key, st().fileKey());
  EXPECT_EQ(decipherLine(third[2], st().fileKey()), decipherLine(first[2], oldKey));
}

TEST_F(Export, NotEncipheredCarriesTheSourceLinesAndThePlainMarker) {
  box("userOptionStepBox")->setChecked(true);  // one automatic step: the export writes no file without
  openSource();
  setPassword(QStringLiteral("123456"));
  box("notEncipheredBox")->setChecked(true);
  const std::string out = path("plain.hex");
  exportTo(out);

  const std::vector<std::string> lines = savedLines(out);
  ASSERT_EQ(lines.size(), 2 + source.size());
  const QRegularExpression marker(QStringLiteral("^:10000022414D43([0-9]+)$"));
  const auto match = marker.match(QString::fromStdString(lines[0]));
  ASSERT_TRUE(match.hasMatch()) << lines[0];
  EXPECT_LE(match.captured(1).toUInt(), 65535u);
  const qim::QimRecord qim = qimOf(lines);
  EXPECT_EQ(qim.passwordLength, 0);
  EXPECT_EQ(qim.configBlock, st().block);
  // The source file unchanged, its blank line included.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), source);
}

TEST_F(Export, UserCodeIsTakenFromTheBoxesAndOddHexStopsTheExport) {
  box("userOptionStepBox")->setChecked(true);  // one automatic step: the export writes no file without
  pickModel(kRowReduced);
  openSource();
  box("rollingCodeBox")->setChecked(true);  // rolling
  box("userCodeHexBox")->setChecked(true);  // hexadecimal (shows a notice)
  st().setSupplyByte(qim::kSupplyVolts5);

  // Odd: refused before the save dialog, nothing written, button back on.
  setUserCode(QStringLiteral("ABC"));
  messages.clear();
  dialogs.clear();
  const std::string out = path("odd.hex");
  answer(out);
  form->exportButton()->click();
  EXPECT_EQ(messages, QStringList{QStringLiteral("用户信息代码出错!")});
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(form->exportButton()->isEnabled());
  EXPECT_EQ(st().supplyByte() & qim::kSupplyReducedProfile, qim::kSupplyReducedProfile);

  // Even: rolling 0x22, hex bit 7, reduced bit 6.
  setUserCode(QStringLiteral("a1B2"));
  messages.clear();
  form->exportButton()->click();  // the queued answer is used now
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  const std::vector<std::string> lines = savedLines(out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], ":04000022415344" "E200A1B2");
}

TEST_F(Export, WithoutOpenedFileAsksForOne) {
  form->exportButton()->click();
  EXPECT_EQ(messages, QStringList{QStringLiteral("请打开文件!")});
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(form->exportButton()->isEnabled());
}

// A text without records is not an image: it is refused at opening, as
// the import refuses it, so there is nothing to export.
TEST_F(Export, TextWithoutRecordLinesIsNotOpened) {
  open(writeImage("text.txt", {"no records here", ""}));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("line 1 is not a record line")) << messages[0].toStdString();
  EXPECT_FALSE(st().configFileOpened);
  messages.clear();
  dialogs.clear();
  form->exportButton()->click();
  EXPECT_EQ(messages, QStringList{QStringLiteral("请打开文件!")});
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(form->exportLines().empty());
}

TEST_F(Export, FailedOrCancelledSaveKeepsTheLinesForAnotherTry) {
  box("userOptionStepBox")->setChecked(true);  // one automatic step: the export writes no file without
  openSource();
  writeFile(path("plainfile"), "x");

  // A folder that is a file: nothing can be created in it.
  messages.clear();
  exportTo(path("plainfile/out.hex"));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("保存文件错误!\n"))) << messages[0].toStdString();
  EXPECT_GT(messages[0].size(), QStringLiteral("保存文件错误!\n").size());
  const std::vector<std::string> built = form->exportLines();
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(form->exportButton()->isEnabled());

  // Cancelled: nothing saved, the lines stay.
  form->exportButton()->click();
  EXPECT_EQ(form->exportLines(), built);

  messages.clear();
  exportTo(path("good.hex"));
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(savedLines(path("good.hex")), built);
}

TEST_F(Export, ExportAfterClosingTheWindowUsesTheLastImage) {
  openSource();
  form->show();
  form->close();
  form->show();
  box("userOptionStepBox")->setChecked(true);  // closing unticked the steps; the export writes no file without one
  exportTo(path("after-close.hex"));
  const std::vector<std::string> lines = savedLines(path("after-close.hex"));
  const std::vector<std::string> records = recordLines(source);
  ASSERT_GE(lines.size(), records.size());
  const std::size_t body = lines.size() - records.size();
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(decipherLine(lines[body + i], st().fileKey()), records[i]);
}

}  // namespace
}  // namespace exporttest

namespace exporttest {
namespace {

// Without an automatic step (the boxes start unchecked) the export writes
// nothing and says why: on a programmer the file could only count passes.
TEST_F(Export, WithoutAutomaticStepsNoFileIsWritten) {
  openSource();
  for (const char* name : {"blankCheckStepBox", "eraseStepBox", "userOptionStepBox", "verifyStepBox"})
    ASSERT_FALSE(box(name)->isChecked());
  ASSERT_EQ(st().autoProgramFlags(), 0);
  const std::size_t dialogsBefore = dialogs.size();
  messages.clear();
  exportTo(path("out.hex"));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.front(), QStringLiteral("没有选择自动编程步骤，无法导出!"));
  EXPECT_EQ(dialogs.size(), dialogsBefore) << "no save dialog for a file that will not be written";
  EXPECT_FALSE(std::filesystem::exists(path("out.hex")));
  EXPECT_TRUE(form->exportButton()->isEnabled());

  answers.clear();
  box("verifyStepBox")->setChecked(true);
  exportTo(path("out.hex"));
  EXPECT_TRUE(std::filesystem::exists(path("out.hex"))) << messages.join("|").toStdString();
}

}  // namespace
}  // namespace exporttest
