// SPDX-License-Identifier: Apache-2.0
// The configuration window's merge of several images into one HEX or binary
// file.
#include "export_fixture.h"

#include <QRegularExpression>

#include <filesystem>

#include "files/Merge.h"

namespace exporttest {
namespace {

// Adding 1 flips bit 0 and XOR with 0x5A leaves it alone, so the two patterns differ at every
// address and a byte taken from the wrong image shows up. Both wrap at 8 bits: first(0x00FF) is
// 0x00.
uint8_t first(uint32_t a) { return uint8_t(a + 1); }
uint8_t second(uint32_t a) { return uint8_t(a ^ 0x5A); }

class Merge : public ConfigFiles {
 protected:
  // The end address is exclusive: 0x0000 to 0x0040 gives four 16-byte records and then the end
  // record.
  std::string image(const std::string& name, uint32_t from, uint32_t to, uint8_t (*f)(uint32_t)) {
    std::vector<std::string> lines = hexImage(from, to, f);
    lines.push_back(":00000001FF");
    return writeImage(name, lines);
  }
  std::vector<uint8_t> binaryOf(const std::string& file) {
    const std::string bytes = readFile(file);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
};

TEST_F(Merge, MergeBoxSwitchesTheControlsAndTheExportCaption) {
  // setChecked signals only a real change, so this step depends on the box starting unticked.
  form->mergeBox()->setChecked(true);
  EXPECT_TRUE(st().mergeMode);
  EXPECT_TRUE(form->mergeButton()->isEnabled());
  EXPECT_TRUE(form->mergePathEdit()->isEnabled());
  EXPECT_FALSE(form->openButton()->isEnabled());
  EXPECT_FALSE(form->filePathEdit()->isEnabled());
  EXPECT_EQ(form->exportButton()->text(), QStringLiteral("输出合并文件"));

  form->mergeBox()->setChecked(false);
  EXPECT_FALSE(st().mergeMode);
  EXPECT_FALSE(form->mergeButton()->isEnabled());
  EXPECT_FALSE(form->mergePathEdit()->isEnabled());
  EXPECT_TRUE(form->openButton()->isEnabled());
  EXPECT_TRUE(form->filePathEdit()->isEnabled());
  EXPECT_EQ(form->exportButton()->text(), QStringLiteral("导出量产文件"));
}

TEST_F(Merge, TwoFilesGiveHexAndBinaryOutputs) {
  const std::string a = image("boot.hex", 0x0000, 0x1000, first);
  const std::string b = image("app.hex", 0x2000, 0x2800, second);
  form->mergeBox()->setChecked(true);
  merge(a);
  merge(b);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  EXPECT_EQ(st().mergeFileCount, 2);
  EXPECT_EQ(form->mergePathEdit()->text().toStdString(), b);

  // The expected image ends with the last merged byte, not at a chip size. The hole from 0x1000 to
  // 0x1FFF, which neither file covers, stays 0xFF.
  std::vector<uint8_t> expected(0x2800, 0xFF);
  for (uint32_t k = 0x0000; k < 0x1000; ++k) expected[k] = first(k);
  for (uint32_t k = 0x2000; k < 0x2800; ++k) expected[k] = second(k);

  struct Case {
    std::string typed;
    int filterIndex;
    std::string saved;
  };
  const Case cases[] = {
      {path("merged"), 2, path("merged.bin")},
      {path("merged"), 1, path("merged.hex")},
      {path("all.hex"), 3, path("all.hex.hex")},  // the suffix is always appended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    // The two merges above have already recorded their open dialogs. Clearing them makes
    // dialogs[0] the save dialog of this export.
    dialogs.clear();
    exportTo(c.typed, c.filterIndex);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].request.save);
    EXPECT_EQ(dialogs[0].request.filter, QStringLiteral("*.hex;;*.bin;;*.*"));
    // Unlike the production export, the suggested name has no extension, because the chosen filter
    // decides the suffix.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^QIMMCU[0-9]+$")).match(dialogs[0].request.suggestedName).hasMatch())
        << dialogs[0].request.suggestedName.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    // The name as typed must not appear as a file: "all.hex" is saved only as "all.hex.hex".
    EXPECT_FALSE(std::filesystem::exists(c.typed));

    // Only index 2 gives raw bytes; both "*.hex" and "*.*" give HEX text.
    if (c.filterIndex == 2) {
      EXPECT_EQ(binaryOf(c.saved), expected);
      continue;
    }
    // 16-byte records from 0x0000 to 0x27F0, checksums valid, then the end record.
    std::vector<std::string> lines;
    // The hole is written out as records of 0xFF, not skipped, so 0x2800 bytes make 640 data
    // records. The size is a multiple of 16, so the last slice ends exactly at the end of the
    // vector.
    for (uint32_t address = 0; address < expected.size(); address += 16) {
      lines.push_back(qim::dataRecordLine(uint16_t(address), std::vector<uint8_t>(expected.begin() + address,
                                                                       expected.begin() + address + 16)));
    }
    lines.push_back(":00000001FF");
    EXPECT_EQ(savedLines(c.saved), lines);
  }
}

// Merging replaces the current path and lines, but not what was set up by opening a file: the key,
// the grid and the file path box still belong to the viewed image.
TEST_F(Merge, MergedFileBecomesTheCurrentFileWithoutKeyOrGridChange) {
  const std::string viewed = image("viewed.hex", 0x0000, 0x0040, first);
  open(viewed);
  const uint8_t key = st().fileKey();
  const QString firstCell = cell(1, 1);

  const std::string b = image("app.hex", 0x2000, 0x2030, second);
  form->mergeBox()->setChecked(true);
  merge(b);
  EXPECT_EQ(st().configFilePath, b);
  // 0x30 bytes make three data records, and the end record is the fourth line.
  EXPECT_EQ(st().configLineCount, 4u);
  EXPECT_EQ(form->openedLines().size(), 4u);
  // These nine characters are the colon, length 0x10, address 0x2000 and type 00.
  EXPECT_EQ(form->openedLines()[0].substr(0, 9), ":10200000");
  EXPECT_EQ(st().fileKey(), key);
  EXPECT_TRUE(st().configFileOpened);
  EXPECT_EQ(cell(1, 1), firstCell);
  EXPECT_EQ(form->filePathEdit()->text().toStdString(), viewed);
}

// Unlike a refused open, which keeps the previous file, a failed merge still moves the current
// path to the missing file and empties the lines. Only the merged bytes and the file count are
// kept.
TEST_F(Merge, MissingFileIsReportedAndLeavesTheMergedImage) {
  form->mergeBox()->setChecked(true);
  merge(image("a.hex", 0x0000, 0x0100, first));
  const std::vector<uint8_t> before = form->mergeImage().binary();

  const std::string missing = path("missing.hex");
  merge(missing);
  EXPECT_EQ(messages, QStringList{QStringLiteral("文件长度不对!")});
  EXPECT_EQ(st().configFilePath, missing);
  EXPECT_TRUE(form->openedLines().empty());
  EXPECT_EQ(form->mergePathEdit()->text().toStdString(), missing);
  EXPECT_EQ(form->mergeImage().binary(), before);
  EXPECT_EQ(st().mergeFileCount, 1);
}

TEST_F(Merge, ChangingTheMergeBoxStartsANewMerge) {
  form->mergeBox()->setChecked(true);
  // This image is larger than the next one and starts lower, so anything left over from it would
  // lengthen the later output or replace its 0xFF filling.
  merge(image("big.hex", 0x0000, 0x2000, first));
  form->mergeBox()->setChecked(false);
  // The count drops as soon as the box is unticked, not at the next merge.
  EXPECT_EQ(st().mergeFileCount, 0);
  form->mergeBox()->setChecked(true);
  merge(image("small.hex", 0x0100, 0x0200, second));
  EXPECT_EQ(st().mergeFileCount, 1);

  exportTo(path("new"), 2);
  std::vector<uint8_t> expected(0x0200, 0xFF);
  for (uint32_t k = 0x0100; k < 0x0200; ++k) expected[k] = second(k);
  EXPECT_EQ(binaryOf(path("new.bin")), expected);
}

TEST_F(Merge, UnwritableOutputIsReported) {
  // A regular file used as a folder makes creation fail whatever the user's permissions, so the
  // test also works when run as root.
  writeFile(path("plainfile"), "x");
  form->mergeBox()->setChecked(true);
  merge(image("a.hex", 0x0000, 0x0100, first));
  // The binary and the HEX output are tried in turn, and each must report its own failure exactly
  // once.
  for (int filterIndex : {2, 1}) {
    SCOPED_TRACE(filterIndex);
    messages.clear();
    exportTo(path("plainfile/out"), filterIndex);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("保存文件错误!"))) << messages[0].toStdString();
  }
}

// Merge mode needs neither an opened file nor an automatic step, both of which the production
// export insists on. With no bytes merged there is no 0xFF filling either.
TEST_F(Merge, NothingMergedGivesAnEmptyBinaryAndOnlyTheEndRecord) {
  form->mergeBox()->setChecked(true);
  // Both exports use the same typed name; the suffix keeps the two files apart.
  exportTo(path("empty"), 2);
  exportTo(path("empty"), 1);
  EXPECT_TRUE(std::filesystem::exists(path("empty.bin")));
  EXPECT_TRUE(readFile(path("empty.bin")).empty());
  EXPECT_EQ(readFile(path("empty.hex")), ":00000001FF\r\n");
}

}  // namespace
}  // namespace exporttest
