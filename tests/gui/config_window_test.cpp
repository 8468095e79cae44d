// SPDX-License-Identifier: Apache-2.0
// The configuration window's device and option panel, programming options,
// auto-programming panel and closing.
#include <gtest/gtest.h>

#include "WidgetLookup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <memory>
#include <string>
#include <vector>

#include "settings/InstallationSettings.h"
#include "ui/MessageBox.h"
#include "config/ConfigWindow.h"

namespace {

constexpr int kRow32 = 0;        // QIM-LA-V2J, SwdProfile, 32 KiB
constexpr int kRow16 = 1;        // QIM-LA-V1J, SwdProfile, 16 KiB
constexpr int kRowHsosc64 = 9;   // QIM-LB-R3K, HsoscProfile, 64 KiB
constexpr int kRowReduced = 24;  // QIM-LG-V2J, ReducedProfile, "PA0.2用作IO"

class ConfigWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    qim::setMessageInterceptor(
        [this](qim::MessageKind, const QString& text) { messages.push_back(text); });
    qim::InstallationSettings settings;
    settings.defaultPassword = "907158";
    form = std::make_unique<TForm2>(settings);
  }
  void TearDown() override {
    form.reset();
    qim::setMessageInterceptor({});
  }

  template <typename T>
  T* child(const char* name) {
    return guitest::child<T>(form.get(), name);
  }
  QCheckBox* box(const char* name) { return child<QCheckBox>(name); }
  QComboBox* combo(const char* name) { return child<QComboBox>(name); }
  QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }

  // A pick as the user makes it: the selection changes, then `activated`.
  void pick(const char* comboName, int index) { guitest::pick(combo(comboName), index); }
  void pickModel(int row) { pick("ComboBox4", row); }

  bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(form.get()); }

  QStringList items(const char* comboName) {
    QStringList list;
    QComboBox* c = combo(comboName);
    for (int i = 0; i < c->count(); ++i) list << c->itemText(i);
    return list;
  }

  qim::ConfigState& st() { return form->state(); }

  std::unique_ptr<TForm2> form;
  std::vector<QString> messages;
};

const char* const kOptionBoxes[] = {"CheckBox1",  "CheckBox2",  "CheckBox3",  "CheckBox4",
                                    "CheckBox11", "CheckBox12", "CheckBox13", "CheckBox14",
                                    "CheckBox15", "CheckBox16", "CheckBox17"};

TEST_F(ConfigWindow, FirstOpening) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("MCU 配置选项"));
  EXPECT_EQ(form->size(), QSize(649, 623));

  QComboBox* model = combo("ComboBox4");
  EXPECT_EQ(model->currentIndex(), -1);
  EXPECT_EQ(model->placeholderText(), QStringLiteral("Q-LA-V2J"));
  ASSERT_EQ(model->count(), 83);
  EXPECT_EQ(model->itemText(0), QStringLiteral("QIM-LA-V2J"));
  EXPECT_EQ(model->itemText(22), QStringLiteral("QIM-LF-Y3E"));
  EXPECT_EQ(model->itemText(82), QStringLiteral("QIM-LP-Y2E"));

  EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("32K"));
  EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("7FFFH"));
  EXPECT_EQ(edit("Edit7")->text(), QStringLiteral("5V"));
  EXPECT_FALSE(edit("Edit2")->isEnabled());
  EXPECT_FALSE(edit("Edit5")->isEnabled());
  EXPECT_FALSE(edit("Edit7")->isEnabled());
  EXPECT_EQ(items("ComboBox3"), (QStringList{"5V", "3V"}));

  for (const char* name : kOptionBoxes) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(shown(name));
    EXPECT_FALSE(box(name)->isChecked());
  }
  EXPECT_EQ(box("CheckBox12")->text(), QStringLiteral("PA0.0用作IO"));
  EXPECT_EQ(box("CheckBox13")->text(), QStringLiteral("SWD默认"));
  EXPECT_EQ(box("CheckBox14")->text(), QStringLiteral("SWD为PA0.1/2"));
  EXPECT_FALSE(combo("ComboBox1")->isEnabled());
  EXPECT_FALSE(combo("ComboBox2")->isEnabled());
  EXPECT_EQ(items("ComboBox1"),
            (QStringList{"No Hard lock", "1K", "2K", "4K", "All Hard lock"}));
  EXPECT_EQ(items("ComboBox2"), (QStringList{"No Data Flash", "1K", "2K", "4K"}));

  const qim::ConfigBlock want = {0x00, 0x00, 0x7F, 0xFF, 0x05, 'Q', '-', 'L', 'A', '-', 'V',
                                 '2',  'J',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(st().block, want);
  EXPECT_EQ(st().romSizeK, 0);
  EXPECT_EQ(st().reducedOptionsFlag, 0);
  EXPECT_EQ(st().userCodeMode, 0x33);
  EXPECT_FALSE(st().mergeMode);
  EXPECT_EQ(st().mergeFileCount, 0);

  // Programming options.
  EXPECT_EQ(form->passwordText(), QStringLiteral("907158"));
  EXPECT_EQ(edit("Edit9")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form->userCodeText().isEmpty());
  EXPECT_FALSE(form->userCodeHex());
  EXPECT_FALSE(form->rollingCode());
  EXPECT_FALSE(form->fileNotEnciphered());
  EXPECT_EQ(box("CheckBox10")->text(), QStringLiteral("滚动"));
  EXPECT_EQ(box("CheckBox19")->text(), QStringLiteral("16进制"));
  EXPECT_EQ(box("CheckBox18")->text(), QStringLiteral("文件不加密"));
  for (const char* name : {"CheckBox5", "CheckBox6", "CheckBox7", "CheckBox8"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
}

TEST_F(ConfigWindow, FileViewAndMergeControlsExistAsDesigned) {
  EXPECT_EQ(form->openButton()->objectName(), QStringLiteral("BitBtn1"));
  EXPECT_EQ(form->openButton()->text(), QStringLiteral("打开文件"));
  EXPECT_EQ(form->filePathEdit()->objectName(), QStringLiteral("Edit3"));
  EXPECT_EQ(form->startAddressEdit()->text(), QStringLiteral("0000H"));
  EXPECT_EQ(form->checksumEdit()->text(), QStringLiteral("0000H"));
  EXPECT_EQ(form->exportButton()->text(), QStringLiteral("导出量产文件"));
  EXPECT_EQ(form->mergeBox()->text(), QStringLiteral("合并"));
  EXPECT_EQ(form->mergeButton()->text(), QStringLiteral("合并文件"));
  EXPECT_FALSE(form->mergeButton()->isEnabled());
  EXPECT_FALSE(form->mergePathEdit()->isEnabled());
  EXPECT_TRUE(form->openButton()->isEnabled());
  EXPECT_FALSE(form->previousPageButton()->isVisibleTo(form.get()));
  EXPECT_FALSE(form->nextPageButton()->isVisibleTo(form.get()));

  QTableWidget* grid = form->dataGrid();
  EXPECT_EQ(grid->objectName(), QStringLiteral("StringGrid1"));
  EXPECT_EQ(grid->columnCount(), 17);
  EXPECT_EQ(grid->rowCount(), 28);
  EXPECT_EQ(grid->columnWidth(5), 19);
  EXPECT_EQ(grid->rowHeight(5), 19);
  EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(ConfigWindow, ModelPickStoresTheRowsCode) {
  struct Case {
    int row;
    const char* code;
    const char* rom;
    const char* end;
    uint32_t endAddress;
  };
  const Case cases[] = {
      {2, "Q-LA-Y2E", "32K", "7FFFH", 0x7FFF},   // same code as row 4
      {22, "Q-LB-Y3E", "64K", "FFFFH", 0xFFFF},  // listed as QIM-LF-Y3E
      {15, "Q-LD-W3K", "64K", "FFFFH", 0xFFFF},
      {kRow16, "Q-LA-V1J", "16K", "3FFFH", 0x3FFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    pickModel(c.row);
    EXPECT_EQ(qim::modelCodeText(st().modelCode()), c.code);
    EXPECT_EQ(edit("Edit2")->text(), QString::fromLatin1(c.rom));
    EXPECT_EQ(edit("Edit5")->text(), QString::fromLatin1(c.end));
    EXPECT_EQ(st().imageEndAddress(), c.endAddress);
  }
}

TEST_F(ConfigWindow, ProfilesDecideVisibilityLabelsAndHardLockList) {
  const QStringList full = {"No Hard Lock", "1K", "2K", "4K", "All Hard Lock"};

  pickModel(21);  // SwdProfile here, although the chooser treats it as reduced
  for (const char* name : kOptionBoxes) EXPECT_TRUE(shown(name)) << name;
  EXPECT_EQ(items("ComboBox1"), full);
  EXPECT_EQ(combo("ComboBox1")->currentIndex(), -1);
  EXPECT_EQ(st().reducedOptionsFlag, 0);

  pickModel(kRowHsosc64);
  EXPECT_FALSE(shown("CheckBox17"));
  EXPECT_TRUE(shown("CheckBox4"));
  EXPECT_EQ(box("CheckBox14")->text(), QStringLiteral("HSOSC=48M"));
  EXPECT_EQ(box("CheckBox13")->text(), QStringLiteral("HSOSC=96M"));

  pickModel(kRowReduced);
  for (const char* name : {"CheckBox4", "ComboBox2", "CheckBox13", "CheckBox14", "CheckBox15",
                           "CheckBox16", "CheckBox17"}) {
    EXPECT_FALSE(shown(name)) << name;
  }
  EXPECT_EQ(box("CheckBox12")->text(), QStringLiteral("PA0.2用作IO"));
  EXPECT_EQ(items("ComboBox1"), (QStringList{"No Hard Lock", "4K", "All Hard Lock"}));
  EXPECT_EQ(st().reducedOptionsFlag, 1);
  EXPECT_EQ(st().hardLockBits(), 0x80);

  // Back to a SwdProfile row: everything visible again, bit 7 clear.
  pickModel(kRow32);
  for (const char* name : kOptionBoxes) EXPECT_TRUE(shown(name)) << name;
  EXPECT_EQ(box("CheckBox12")->text(), QStringLiteral("PA0.0用作IO"));
  EXPECT_EQ(box("CheckBox13")->text(), QStringLiteral("SWD默认"));
  EXPECT_EQ(st().hardLockBits() & 0x80, 0);
  EXPECT_EQ(st().reducedOptionsFlag, 0);

  // The list is rebuilt from empty on every pick.
  pickModel(kRow32);
  EXPECT_EQ(items("ComboBox1"), full);
}

TEST_F(ConfigWindow, ModelPickClearsPickedBitsButLeavesBoxesTicked) {
  box("CheckBox1")->setChecked(true);
  box("CheckBox2")->setChecked(true);
  box("CheckBox11")->setChecked(true);
  box("CheckBox4")->setChecked(true);
  box("CheckBox15")->setChecked(true);
  ASSERT_EQ(st().optionBits(), 0x01 | 0x02 | 0x10 | 0x08 | 0x80);
  pickModel(kRow32);
  EXPECT_EQ(st().optionBits(), 0x88);
  EXPECT_TRUE(box("CheckBox1")->isChecked());
  EXPECT_TRUE(box("CheckBox4")->isChecked());
}

TEST_F(ConfigWindow, ReducedPickGivesUpTheAlternateSwdPins) {
  pickModel(kRow32);
  box("CheckBox14")->setChecked(true);
  ASSERT_TRUE(st().optionBits() & 0x40);
  ASSERT_FALSE(box("CheckBox13")->isChecked());

  pickModel(kRowReduced);
  EXPECT_FALSE(box("CheckBox14")->isChecked());
  EXPECT_FALSE(shown("CheckBox14"));
  EXPECT_TRUE(box("CheckBox13")->isChecked());
  EXPECT_EQ(st().optionBits() & 0x40, 0);
}

TEST_F(ConfigWindow, EitherOrPairs) {
  pickModel(kRow32);
  struct Step {
    const char* name;
    bool check;
    const char* first;   // CheckBox13 or CheckBox15
    const char* second;  // CheckBox14 or CheckBox16
    uint8_t bit;
    bool firstChecked, secondChecked, bitSet;
  };
  const Step steps[] = {
      {"CheckBox14", true, "CheckBox13", "CheckBox14", 0x40, false, true, true},
      {"CheckBox14", false, "CheckBox13", "CheckBox14", 0x40, true, false, false},
      {"CheckBox13", false, "CheckBox13", "CheckBox14", 0x40, false, true, true},
      {"CheckBox13", true, "CheckBox13", "CheckBox14", 0x40, true, false, false},
      {"CheckBox15", true, "CheckBox15", "CheckBox16", 0x80, true, false, true},
      {"CheckBox16", true, "CheckBox15", "CheckBox16", 0x80, false, true, false},
      {"CheckBox16", false, "CheckBox15", "CheckBox16", 0x80, true, false, true},
      {"CheckBox15", false, "CheckBox15", "CheckBox16", 0x80, false, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + (s.check ? " ticked" : " unticked"));
    box(s.name)->setChecked(s.check);
    EXPECT_EQ(box(s.first)->isChecked(), s.firstChecked);
    EXPECT_EQ(box(s.second)->isChecked(), s.secondChecked);
    EXPECT_EQ((st().optionBits() & s.bit) != 0, s.bitSet);
  }
}

TEST_F(ConfigWindow, GuardedHandlersDoNothingOnReducedRows) {
  pickModel(kRow32);
  box("CheckBox13")->setChecked(true);
  box("CheckBox17")->setChecked(true);
  pickModel(kRowReduced);
  const qim::ConfigState before = st();

  box("CheckBox4")->setChecked(true);
  box("CheckBox13")->setChecked(false);
  box("CheckBox15")->setChecked(true);
  box("CheckBox17")->setChecked(false);
  pick("ComboBox2", 1);

  EXPECT_EQ(st().block, before.block);
  EXPECT_FALSE(combo("ComboBox2")->isEnabled());
  // The partners stay as they were: no handler ran.
  EXPECT_FALSE(box("CheckBox14")->isChecked());
  EXPECT_FALSE(box("CheckBox16")->isChecked());

  // Unguarded boxes still work.
  box("CheckBox1")->setChecked(true);
  EXPECT_EQ(st().optionBits() & 0x01, 0x01);
  box("CheckBox12")->setChecked(true);
  box("CheckBox12")->setChecked(false);
  EXPECT_EQ(st().optionBits() & 0x20, 0x20);
}

TEST_F(ConfigWindow, DataFlashSizesMoveTheEndAddress) {
  struct Case {
    int row;
    int position;
    const char* rom;
    const char* end;
    uint32_t endAddress;
    uint8_t code;
  };
  const Case cases[] = {
      {kRow32, 1, "35K", "8BFF", 0x8BFF, 1},
      {kRow32, 0, "36K", "8FFF", 0x8FFF, 0},
      {kRowHsosc64, 3, "60K", "EFFF", 0xEFFF, 3},
      {kRow16, 2, "16K", "3FFFH", 0x3FFF, 2},  // 16 KiB: only the code changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    pickModel(c.row);
    box("CheckBox4")->setChecked(true);
    EXPECT_TRUE(combo("ComboBox2")->isEnabled());
    pick("ComboBox2", c.position);
    EXPECT_EQ(edit("Edit2")->text(), QString::fromLatin1(c.rom));
    EXPECT_EQ(edit("Edit5")->text(), QString::fromLatin1(c.end));
    EXPECT_EQ(st().imageEndAddress(), c.endAddress);
    EXPECT_EQ(st().dataFlashBits(), c.code);
    box("CheckBox4")->setChecked(false);
    EXPECT_FALSE(combo("ComboBox2")->isEnabled());
    EXPECT_EQ(st().dataFlashBits(), c.code);  // the box leaves the size code alone
  }
  // Unticking on the 16 KiB row kept its end address; on 32 KiB it restores 7FFF.
  EXPECT_EQ(st().imageEndAddress(), 0x3FFFu);
  pickModel(kRow32);
  box("CheckBox4")->setChecked(true);
  pick("ComboBox2", 1);
  box("CheckBox4")->setChecked(false);
  EXPECT_EQ(st().imageEndAddress(), 0x7FFFu);
  EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("32K"));
  EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("7FFF"));
}

TEST_F(ConfigWindow, DataFlashBeforeAnyPick) {
  box("CheckBox4")->setChecked(true);
  EXPECT_EQ(st().optionBits(), 0x08);
  EXPECT_TRUE(combo("ComboBox2")->isEnabled());
  EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("32K"));
  EXPECT_EQ(st().imageEndAddress(), 0x7FFFu);
}

TEST_F(ConfigWindow, HardLockList) {
  pickModel(kRow32);
  box("CheckBox3")->setChecked(true);
  EXPECT_TRUE(combo("ComboBox1")->isEnabled());
  EXPECT_EQ(st().optionBits() & 0x04, 0x04);
  pick("ComboBox1", 1);
  pick("ComboBox1", 2);
  EXPECT_EQ(st().hardLockBits(), 0x04);

  pickModel(kRowReduced);
  EXPECT_TRUE(combo("ComboBox1")->isEnabled());  // a pick leaves the enabled state
  pick("ComboBox1", 1);                          // "4K" in the reduced list
  EXPECT_EQ(st().hardLockBits(), 0x82);
  pick("ComboBox1", 2);
  EXPECT_EQ(st().hardLockBits(), 0x84);

  box("CheckBox3")->setChecked(false);
  EXPECT_FALSE(combo("ComboBox1")->isEnabled());
}

TEST_F(ConfigWindow, PinBoxesChooseTheReservedPin) {
  pickModel(kRow32);
  box("CheckBox12")->setChecked(true);
  box("CheckBox17")->setChecked(true);
  box("CheckBox12")->setChecked(false);
  EXPECT_EQ(st().optionBits() & 0x20, 0x20);
  EXPECT_EQ(st().supplyByte() & 0x20, 0);
  box("CheckBox17")->setChecked(false);
  EXPECT_EQ(st().optionBits() & 0x20, 0x20);
  EXPECT_EQ(st().supplyByte() & 0x20, 0x20);  // PC0.1 reserved
  box("CheckBox12")->setChecked(true);
  EXPECT_EQ(st().optionBits() & 0x20, 0);
}

TEST_F(ConfigWindow, VoltageBox) {
  pick("ComboBox3", 1);
  EXPECT_EQ(edit("Edit7")->text(), QStringLiteral("3V"));
  EXPECT_EQ(st().supplyByte() & 0x1F, 3);
  pick("ComboBox3", 0);
  EXPECT_EQ(edit("Edit7")->text(), QStringLiteral("5V"));
  EXPECT_EQ(st().supplyByte() & 0x1F, 5);
}

TEST_F(ConfigWindow, OptionRecordOn32KRow) {
  pickModel(kRow32);
  form->ApplyOptionRecord(0x555503A2);  // d0..d3 = A2 03 55 55

  EXPECT_TRUE(box("CheckBox11")->isChecked());  // watchdog disabled
  EXPECT_EQ(combo("ComboBox2")->currentIndex(), 3);
  EXPECT_EQ(st().dataFlashBits(), 3);
  EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("32K"));
  EXPECT_EQ(st().imageEndAddress(), 0x7FFFu);
  EXPECT_TRUE(box("CheckBox12")->isChecked());  // PC0.1 reserved, the PinIoBox pin is IO
  EXPECT_FALSE(box("CheckBox17")->isChecked());
  EXPECT_TRUE(box("CheckBox14")->isChecked());  // SWD on PA0.1/PA0.2
  EXPECT_FALSE(box("CheckBox13")->isChecked());
  EXPECT_TRUE(box("CheckBox15")->isChecked());  // 500 kHz
  EXPECT_FALSE(box("CheckBox16")->isChecked());
  EXPECT_EQ(st().optionBits(), 0xF0);
  EXPECT_EQ(st().supplyByte(), 0x25);  // 5 V, the reserved pin is PC0.1
}

TEST_F(ConfigWindow, OptionRecordWatchdogNeedsBoth55) {
  pickModel(kRow32);
  box("CheckBox11")->setChecked(true);
  form->ApplyOptionRecord(0x54550000);  // d2 = 55, d3 = 54
  EXPECT_FALSE(box("CheckBox11")->isChecked());
  EXPECT_EQ(st().optionBits() & 0x10, 0);
  EXPECT_TRUE(box("CheckBox14")->isChecked());  // d0 bits 2-3 zero
}

TEST_F(ConfigWindow, OptionRecordOnReducedRowSetsBitsExplicitly) {
  pickModel(kRowReduced);
  form->ApplyOptionRecord(0x000002F1);  // d0 = F1, d1 = 02
  EXPECT_EQ(st().dataFlashBits(), 2);
  EXPECT_EQ(st().optionBits(), 0x40);  // pins both IO, SWD alternate, 3 MHz
  EXPECT_EQ(st().imageEndAddress(), 0x87FFu);
  EXPECT_EQ(st().supplyByte() & 0x20, 0);
}

TEST_F(ConfigWindow, ClosingResetsOptionsAndReopensWithDefaultPairs) {
  pickModel(kRow32);
  box("CheckBox14")->setChecked(true);
  box("CheckBox15")->setChecked(true);
  box("CheckBox1")->setChecked(true);
  box("CheckBox6")->setChecked(true);
  box("CheckBox10")->setChecked(true);
  box("CheckBox19")->setChecked(true);
  box("CheckBox18")->setChecked(true);
  edit("Edit1")->setText(QStringLiteral("SN-0042"));
  pick("ComboBox3", 1);

  // The file view is cleared, all but the address column.
  st().configLineCount = 2;
  form->filePathEdit()->setText(QStringLiteral("/tmp/image.hex"));
  QTableWidget* grid = form->dataGrid();
  grid->setItem(1, 0, new QTableWidgetItem(QStringLiteral("0000")));
  grid->setItem(1, 1, new QTableWidgetItem(QStringLiteral("AB")));
  grid->setItem(2, 16, new QTableWidgetItem(QStringLiteral("CD")));

  uint8_t flagsWhenNotified = 0xFF;
  form->onClosed = [&] { flagsWhenNotified = st().autoProgramFlags(); };
  bool gridHook = false;
  form->onFileViewCleared = [&] { gridHook = true; };

  form->show();
  form->close();

  EXPECT_EQ(flagsWhenNotified, 0x04);  // the note is cleared before anything is reset
  EXPECT_TRUE(gridHook);
  EXPECT_TRUE(box("CheckBox13")->isChecked());
  EXPECT_TRUE(box("CheckBox16")->isChecked());
  EXPECT_FALSE(box("CheckBox14")->isChecked());
  EXPECT_FALSE(box("CheckBox15")->isChecked());
  for (const char* name : {"CheckBox1", "CheckBox5", "CheckBox6", "CheckBox7", "CheckBox8",
                           "CheckBox10", "CheckBox12", "CheckBox17"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
  EXPECT_EQ(st().optionBits(), 0x00);
  EXPECT_EQ(st().hardLockBits(), 0x00);
  EXPECT_EQ(st().dataFlashBits(), 0x00);
  EXPECT_EQ(st().autoProgramFlags(), 0x00);
  EXPECT_EQ(st().userCodeMode, 0x33);

  // What closing keeps.
  EXPECT_EQ(qim::modelCodeText(st().modelCode()), "Q-LA-V2J");
  EXPECT_EQ(st().romSizeK, 32);
  EXPECT_EQ(st().supplyByte() & 0x1F, 3);
  EXPECT_EQ(combo("ComboBox4")->currentIndex(), kRow32);
  EXPECT_EQ(form->passwordText(), QStringLiteral("907158"));
  EXPECT_EQ(form->userCodeText(), QStringLiteral("SN-0042"));
  EXPECT_TRUE(form->userCodeHex());
  EXPECT_TRUE(form->fileNotEnciphered());

  EXPECT_TRUE(form->filePathEdit()->text().isEmpty());
  EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("0000"));
  EXPECT_TRUE(grid->item(1, 1)->text().isEmpty());
  EXPECT_TRUE(grid->item(2, 16)->text().isEmpty());
}

TEST_F(ConfigWindow, ClosingWithTickedPinBoxLeavesBit5) {
  pickModel(kRow32);
  box("CheckBox12")->setChecked(true);
  form->show();
  form->close();
  // Unticking the PinIoBox runs its handler after the bytes were zeroed.
  EXPECT_EQ(st().optionBits(), 0x20);
}

TEST_F(ConfigWindow, ClosingOnReducedRowLeavesNeitherPairBoxChecked) {
  pickModel(kRow32);
  box("CheckBox14")->setChecked(true);
  box("CheckBox15")->setChecked(true);
  pickModel(kRowReduced);  // unticks CheckBox14, which ticks CheckBox13
  form->show();
  form->close();
  for (const char* name : {"CheckBox13", "CheckBox14", "CheckBox15", "CheckBox16"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
  EXPECT_EQ(st().optionBits(), 0x00);
  EXPECT_EQ(st().reducedOptionsFlag, 1);  // the pick survives closing
}

TEST_F(ConfigWindow, AutoProgrammingSteps) {
  box("CheckBox6")->setChecked(true);
  box("CheckBox7")->setChecked(true);
  box("CheckBox8")->setChecked(true);
  EXPECT_EQ(st().autoProgramFlags(), 0x0E);
  EXPECT_TRUE(messages.empty());

  box("CheckBox5")->setChecked(true);
  EXPECT_EQ(st().autoProgramFlags(), 0x0F);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("选择空校验之后，编程过的芯片将无法编程!"));

  box("CheckBox5")->setChecked(false);
  EXPECT_EQ(st().autoProgramFlags(), 0x0E);
  EXPECT_EQ(messages.size(), 1u);
  box("CheckBox6")->setChecked(false);
  EXPECT_EQ(st().autoProgramFlags(), 0x0A);
}

TEST_F(ConfigWindow, RollingAndHexBoxes) {
  box("CheckBox10")->setChecked(true);
  EXPECT_EQ(st().userCodeMode, 0x22);
  EXPECT_TRUE(form->rollingCode());
  box("CheckBox10")->setChecked(false);
  EXPECT_EQ(st().userCodeMode, 0x33);

  box("CheckBox19")->setChecked(true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("该应用只有在固件版本2.10以上,PC软件版本2.4以上才支持!"));
  box("CheckBox19")->setChecked(false);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(st().userCodeMode, 0x33);
}

TEST_F(ConfigWindow, MissingInstallationPasswordLeavesTheBoxEmpty) {
  TForm2 other{qim::InstallationSettings{}};
  EXPECT_TRUE(other.passwordText().isEmpty());
}

}  // namespace
