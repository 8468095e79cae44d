// SPDX-License-Identifier: Apache-2.0
// The configuration window's file view: opening an image into the hex grid,
// end address, checksum, the option record, refused files and closing.
#include "export_fixture.h"
#include "../image_writers.h"
#include "../import_cases.h"
#include "ui/BaseAddressDialog.h"
#include "text/HexText.h"

#include <QElapsedTimer>
#include <QHeaderView>

namespace exporttest {
namespace {

constexpr int kRow32 = 0;  // QIM-LA-V2J, SwdProfile, 32 KiB

uint8_t pattern(uint32_t a) { return uint8_t(a * 7 + (a >> 8)); }

// The checksum as the window must show it, computed from the bytes: 0xFF
// for every address below `from`, then the data.
QString expectedChecksum(uint32_t from, uint32_t to) {
  uint32_t sum = 0xFFu * from;
  for (uint32_t a = from; a < to; ++a) sum += pattern(a);
  return QString::fromStdString(qim::hex4(uint16_t(sum))) + "H";
}

TEST_F(ConfigFiles, OpeningShowsGridEndAddressAndChecksum) {
  struct Case {
    const char* name;
    uint32_t from, to;
    const char* end;
  };
  const Case cases[] = {
      {"at0100.hex", 0x0100, 0x0200, "01FFH"},  // the gap 0x0000-0x00FF counts as 0xFF bytes
      {"32k.hex", 0x0000, 0x8000, "7FFFH"},
      {"short.hex", 0x0000, 0x0015, "0014H"},  // last record holds 5 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = hexImage(c.from, c.to, pattern);
    lines.insert(lines.begin() + 1, "");  // a blank line adds no row and nothing to the sum
    lines.push_back(":00000001FF");
    const std::string file = writeImage(c.name, lines);
    open(file);

    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(form->filePathEdit()->text().toStdString(), file);
    EXPECT_EQ(st().configFilePath, file);
    EXPECT_EQ(st().configLineCount, lines.size());
    EXPECT_TRUE(st().configFileOpened);
    EXPECT_EQ(form->openedLines(), lines);
    EXPECT_EQ(form->endAddressEdit()->text(), QString::fromLatin1(c.end));
    EXPECT_EQ(st().imageEndAddress(), c.to - 1);
    EXPECT_EQ(form->checksumEdit()->text(), expectedChecksum(c.from, c.to));

    QTableWidget* grid = form->hexGrid();
    const int records = int((c.to - c.from + 15) / 16);
    EXPECT_EQ(grid->rowCount(), int(lines.size()));
    EXPECT_EQ(grid->columnWidth(0), 36);
    EXPECT_EQ(grid->columnWidth(1), 19);
    EXPECT_EQ(cell(0, 0), QString());
    EXPECT_EQ(cell(0, 1), QStringLiteral("00"));
    EXPECT_EQ(cell(0, 11), QStringLiteral("0A"));
    EXPECT_EQ(cell(0, 16), QStringLiteral("0F"));
    EXPECT_EQ(cell(1, 0), QString::fromStdString(qim::hex4(uint16_t(c.from))));
    EXPECT_EQ(cell(1, 2), QString::fromStdString(qim::hex2(pattern(c.from + 1))));
    const uint32_t lastAddress = c.from + 16 * uint32_t(records - 1);
    EXPECT_EQ(cell(records, 0), QString::fromStdString(qim::hex4(uint16_t(lastAddress))));
    const int lastBytes = int(c.to - lastAddress);
    EXPECT_FALSE(cell(records, lastBytes).isEmpty());
    if (lastBytes < 16) {
      EXPECT_TRUE(cell(records, lastBytes + 1).isEmpty());
    }
    EXPECT_TRUE(cell(records + 1, 0).isEmpty());  // the end record has no row
  }
}

// The download sends one record per line, so a second record on a line
// would be lost: the file is refused as the import refuses it.
TEST_F(ConfigFiles, SeveralRecordsOnOneLineAreRefused) {
  const std::string a = qim::dataRecordLine(0x0000, {0x11, 0x22});
  const std::string b = qim::dataRecordLine(0x0010, {0x33});
  open(writeImage("two.hex", {a + b, ":00000001FF"}));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("line 1 holds ':' after its record's checksum")) << messages[0].toStdString();
  EXPECT_FALSE(st().configFileOpened);
}

// Every file of the shared list is refused at opening with the import's
// words, and the window keeps the file it had.
TEST_F(ConfigFiles, FilesTheImportRefusesAreNotOpened) {
  std::vector<std::string> good = hexImage(0x0000, 0x0040, pattern);
  good.push_back(":00000001FF");
  const std::string goodFile = writeImage("good.hex", good);
  open(goodFile);
  const QString sumBefore = form->checksumEdit()->text();
  for (const importcases::RefusedImage& c : importcases::refusedImages()) {
    SCOPED_TRACE(c.name);
    messages.clear();
    writeFile(path(c.name + ".hex"), c.text);
    open(path(c.name + ".hex"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("文件格式出错!"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(c.mention))) << messages[0].toStdString();
    EXPECT_EQ(st().configFilePath, goodFile);
    EXPECT_EQ(form->openedLines(), good);
    EXPECT_EQ(form->checksumEdit()->text(), sumBefore);
  }
}

// An image placed at a non-zero base in one 64 KiB segment opens as the
// same image at base 0.
TEST_F(ConfigFiles, OneSegmentAtANonZeroBaseOpensAtItsOffsets) {
  std::vector<std::string> lines = hexImage(0x0000, 0x0040, pattern);
  lines.push_back(":00000001FF");
  open(writeImage("base0.hex", lines));
  const QString sum = form->checksumEdit()->text(), end = form->endAddressEdit()->text();
  lines.insert(lines.begin(), qim::linearBaseRecordLine(0x0800));
  open(writeImage("base-0800.hex", lines));
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  EXPECT_EQ(form->checksumEdit()->text(), sum);
  EXPECT_EQ(form->endAddressEdit()->text(), end);
  EXPECT_EQ(st().configFilePath, path("base-0800.hex"));
}

// The same image as an ELF executable, S-records and a raw binary (whose
// base the window asks for) opens as its Intel HEX does: same lines, end
// address and checksum.
TEST_F(ConfigFiles, EveryImageFormatOpensAsItsIntelHex) {
  using namespace imagewriters;
  const std::vector<uint8_t> data = imagewriters::pattern(0x90, 4);
  const std::vector<Piece> flash = {{0x08000000, data}};
  writeFile(path("app.hex"), linkerHexFile(flash));
  open(path("app.hex"));
  const std::vector<std::string> lines = form->openedLines();
  const QString sum = form->checksumEdit()->text(), end = form->endAddressEdit()->text();
  QStringList asked;
  qim::setBaseAddressInterceptor([&](const QString& fileName) {
    asked << fileName;
    return std::optional<QString>(QStringLiteral("0x08000000"));
  });
  writeFile(path("app.elf"), elfFile({{1, 0x08000000, 0, data}}));
  writeFile(path("app.srec"), sRecordFile(flash));
  writeFile(path("app.img"), std::string(data.begin(), data.end()));
  for (const char* name : {"app.elf", "app.srec", "app.img"}) {
    SCOPED_TRACE(name);
    open(path(name));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(st().configFilePath, path(name));
    EXPECT_EQ(form->openedLines(), lines);
    EXPECT_EQ(form->checksumEdit()->text(), sum);
    EXPECT_EQ(form->endAddressEdit()->text(), end);
  }
  EXPECT_EQ(asked, QStringList{"app.img"}) << "only the raw binary is asked about";
  qim::setBaseAddressInterceptor({});
}

TEST_F(ConfigFiles, OptionRecordAt0100PresetsTheOptionBoxes) {
  pickModel(kRow32);
  // d0 = 0xA2: PC0.1 reserved, SWD on PA0.1/2, sub-oscillator 500 kHz;
  // d1 = 0x02: data flash size 2; d2 = d3 = 0x55: watchdog disabled. Read
  // with d0 as the most significant byte instead, d0 = 0x55 would reserve
  // the other pin and leave SWD at its default.
  std::vector<std::string> lines = hexImage(0x0000, 0x0100, pattern);
  lines.push_back(qim::dataRecordLine(0x0100, {0xA2, 0x02, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF}));
  lines.push_back(":00000001FF");
  open(writeImage("options.hex", lines));

  EXPECT_TRUE(child<QCheckBox>("watchdogOffBox")->isChecked());
  EXPECT_TRUE(child<QCheckBox>("swdAlternateBox")->isChecked());
  EXPECT_FALSE(child<QCheckBox>("swdDefaultBox")->isChecked());
  EXPECT_TRUE(child<QCheckBox>("subOsc500kBox")->isChecked());
  EXPECT_FALSE(child<QCheckBox>("subOsc3mBox")->isChecked());
  EXPECT_TRUE(child<QCheckBox>("pinIoBox")->isChecked());
  EXPECT_FALSE(child<QCheckBox>("pc01IoBox")->isChecked());
  EXPECT_EQ(child<QComboBox>("dataFlashSizeBox")->currentIndex(), 2);
  EXPECT_EQ(st().dataFlashBits(), 2);
  const uint8_t expected = qim::kOptWatchdogDisabled | qim::kOptPinReserve | qim::kOptSwdAlternate | qim::kOptSubOsc500k;
  EXPECT_EQ(st().optionBits() & expected, expected);
  EXPECT_EQ(st().supplyByte() & qim::kSupplyReservedIsPc01, qim::kSupplyReservedIsPc01);
  // The file's end wins over the data-flash layout the decoder showed.
  EXPECT_EQ(form->endAddressEdit()->text(), QStringLiteral("0107H"));
  EXPECT_EQ(st().imageEndAddress(), 0x0107u);
}

TEST_F(ConfigFiles, RefusedFileChangesNothing) {
  std::vector<std::string> good = hexImage(0x0000, 0x0040, pattern);
  good.push_back(":00000001FF");
  const std::string goodFile = writeImage("good.hex", good);
  open(goodFile);
  const qim::ConfigState before = st();
  const QString endBefore = form->endAddressEdit()->text();
  const QString sumBefore = form->checksumEdit()->text();

  const std::vector<uint8_t> seventeen(17, 0xAB);
  struct Case {
    const char* what;
    std::string file;
    const char* messageHas;
  };
  const Case cases[] = {
      {"record with 17 data bytes",
       writeImage("wide.hex", {qim::dataRecordLine(0x0000, {1, 2}), qim::dataRecordLine(0x0010, seventeen), ":00000001FF"}), "16"},
      {"missing file", path("missing.hex"), "文件读取错误!"},
      {"directory", dir.path(), "文件读取错误!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    open(c.file);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString::fromUtf8(c.messageHas))) << messages[0].toStdString();
    EXPECT_EQ(st().configFilePath, goodFile);
    EXPECT_EQ(st().configLineCount, before.configLineCount);
    EXPECT_EQ(st().block, before.block);  // the key too
    EXPECT_EQ(form->openedLines(), good);
    EXPECT_EQ(form->filePathEdit()->text().toStdString(), goodFile);
    EXPECT_EQ(form->endAddressEdit()->text(), endBefore);
    EXPECT_EQ(form->checksumEdit()->text(), sumBefore);
    EXPECT_EQ(cell(1, 2), QString::fromStdString(qim::hex2(pattern(1))));
  }
}

TEST_F(ConfigFiles, CancelledOpenChangesNothing) {
  form->openButton()->click();  // no answer queued: cancelled
  EXPECT_FALSE(st().configFileOpened);
  EXPECT_EQ(st().fileKey(), 0);
  EXPECT_EQ(form->endAddressEdit()->text(), QStringLiteral("7FFFH"));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].request.save);
  EXPECT_TRUE(dialogs[0].request.filter.isEmpty());
}

TEST_F(ConfigFiles, ClosingClearsTheDataColumnsAndPathButKeepsAddresses) {
  std::vector<std::string> lines = hexImage(0x0000, 0x0060, pattern);
  lines.push_back(":00000001FF");
  open(writeImage("close.hex", lines));
  const uint8_t key = st().fileKey();
  ASSERT_EQ(cell(6, 0), QStringLiteral("0050"));

  form->show();
  form->close();

  EXPECT_TRUE(form->filePathEdit()->text().isEmpty());
  for (int r = 1; r <= 6; ++r) {
    EXPECT_FALSE(cell(r, 0).isEmpty()) << r;
    for (int c = 1; c <= 16; ++c) EXPECT_TRUE(cell(r, c).isEmpty()) << r << "," << c;
  }
  EXPECT_EQ(cell(0, 1), QStringLiteral("00"));
  // What the export needs stays.
  EXPECT_TRUE(st().configFileOpened);
  EXPECT_EQ(st().fileKey(), key);
  EXPECT_EQ(form->openedLines(), lines);
}

TEST_F(ConfigFiles, Full64KImageOpensInOnePass) {
  std::vector<std::string> lines = hexImage(0x0000, 0x10000, pattern);
  lines.push_back(":00000001FF");
  const std::string file = writeImage("64k.hex", lines);
  form->show();
  QElapsedTimer timer;
  timer.start();
  open(file);
  const qint64 ms = timer.elapsed();
  EXPECT_EQ(form->hexGrid()->rowCount(), 4097);
  EXPECT_EQ(cell(4096, 0), QStringLiteral("FFF0"));
  EXPECT_EQ(form->endAddressEdit()->text(), QStringLiteral("FFFFH"));
  EXPECT_EQ(form->checksumEdit()->text(), expectedChecksum(0, 0x10000));
  EXPECT_TRUE(form->hexGrid()->updatesEnabled());
  // Generous: a cell-by-cell fill with repaints takes many times this.
  EXPECT_LT(ms, 10000) << "opening a 64 KiB image took " << ms << " ms";

  timer.restart();
  form->close();
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_TRUE(cell(4096, 16).isEmpty());
  EXPECT_EQ(cell(4096, 0), QStringLiteral("FFF0"));
}

}  // namespace
}  // namespace exporttest
