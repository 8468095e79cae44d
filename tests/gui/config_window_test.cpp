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

// Drives ConfigWindow through its controls and checks what each action leaves in its ConfigState,
// a 21-byte block with some flags beside it. Picking a model sets the sizes, the profile and the
// visible controls; boxes and lists then change single bits, and an option record sets several at
// once. Closing resets part of this and keeps the rest. The order of actions matters, because a
// model pick clears some bits, because reduced rows silence some handlers and because a handler
// runs only when its box really changes.
constexpr int kRow32 = 0;        // QIM-LA-V2J, SwdProfile, 32 KiB
constexpr int kRow16 = 1;        // QIM-LA-V1J, SwdProfile, 16 KiB
constexpr int kRowHsosc64 = 9;   // QIM-LB-R3K, HsoscProfile, 64 KiB
constexpr int kRowReduced = 24;  // QIM-LG-V2J, ReducedProfile, "PA0.2用作IO"

class ConfigWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages land in a list instead of a box on the screen. The lambda captures this fixture, so
    // TearDown has to take it out again.
    qim::setMessageInterceptor(
        [this](qim::MessageKind, const QString& text) { messages.push_back(text); });
    qim::InstallationSettings settings;
    settings.defaultPassword = "907158";
    form = std::make_unique<ConfigWindow>(settings);
  }
  void TearDown() override {
    // Destroyed while the interceptor is still in place, and before messages, which is declared
    // later and would otherwise be destroyed first.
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
  void pickModel(int row) { pick("modelBox", row); }

  // True for a control that would appear with the window, so tests need not show it.
  bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(form.get()); }

  QStringList items(const char* comboName) {
    QStringList list;
    QComboBox* c = combo(comboName);
    for (int i = 0; i < c->count(); ++i) list << c->itemText(i);
    return list;
  }

  // A reference to the window's own state: later actions show through it, assignments change it,
  // and a snapshot needs a copy.
  qim::ConfigState& st() { return form->state(); }

  std::unique_ptr<ConfigWindow> form;
  std::vector<QString> messages;
};

const char* const kOptionBoxes[] = {"readProtectBox",  "debugProtectBox",  "hardLockBox",  "dataFlashBox",
                                    "watchdogOffBox", "pinIoBox", "swdDefaultBox", "swdAlternateBox",
                                    "subOsc500kBox", "subOsc3mBox", "pc01IoBox"};

TEST_F(ConfigWindowTest, FirstOpening) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("MCU 配置选项"));
  EXPECT_EQ(form->size(), QSize(649, 623));

  QComboBox* model = combo("modelBox");
  EXPECT_EQ(model->currentIndex(), -1);
  EXPECT_EQ(model->placeholderText(), QStringLiteral("Q-LA-V2J"));
  ASSERT_EQ(model->count(), 83);
  EXPECT_EQ(model->itemText(0), QStringLiteral("QIM-LA-V2J"));
  EXPECT_EQ(model->itemText(22), QStringLiteral("QIM-LF-Y3E"));
  EXPECT_EQ(model->itemText(82), QStringLiteral("QIM-LP-Y2E"));

  EXPECT_EQ(edit("romSizeEdit")->text(), QStringLiteral("32K"));
  EXPECT_EQ(edit("endAddressEdit")->text(), QStringLiteral("7FFFH"));
  EXPECT_EQ(edit("voltageEdit")->text(), QStringLiteral("5V"));
  EXPECT_FALSE(edit("romSizeEdit")->isEnabled());
  EXPECT_FALSE(edit("endAddressEdit")->isEnabled());
  EXPECT_FALSE(edit("voltageEdit")->isEnabled());
  EXPECT_EQ(items("voltageBox"), (QStringList{"5V", "3V"}));

  for (const char* name : kOptionBoxes) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(shown(name));
    EXPECT_FALSE(box(name)->isChecked());
  }
  EXPECT_EQ(box("pinIoBox")->text(), QStringLiteral("PA0.0用作IO"));
  EXPECT_EQ(box("swdDefaultBox")->text(), QStringLiteral("SWD默认"));
  EXPECT_EQ(box("swdAlternateBox")->text(), QStringLiteral("SWD为PA0.1/2"));
  EXPECT_FALSE(combo("hardLockSizeBox")->isEnabled());
  EXPECT_FALSE(combo("dataFlashSizeBox")->isEnabled());
  // Written with a small l here; the list rebuilt by a model pick says Hard Lock, and the
  // comparisons are case sensitive.
  EXPECT_EQ(items("hardLockSizeBox"),
            (QStringList{"No Hard lock", "1K", "2K", "4K", "All Hard lock"}));
  EXPECT_EQ(items("dataFlashSizeBox"), (QStringList{"No Data Flash", "1K", "2K", "4K"}));

  // Bytes 2 and 3 are the end address 7FFF, high byte first, byte 4 is the supply of 5 V, and the
  // model code starts at byte 5. It is filled in although no row is selected yet.
  const qim::ConfigBlock want = {0x00, 0x00, 0x7F, 0xFF, 0x05, 'Q', '-', 'L', 'A', '-', 'V',
                                 '2',  'J',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(st().block, want);
  // Still 0 although the size box shows 32K; a model pick stores the real number.
  EXPECT_EQ(st().romSizeK, 0);
  EXPECT_EQ(st().reducedOptionsFlag, 0);
  EXPECT_EQ(st().userCodeMode, 0x33);
  EXPECT_FALSE(st().mergeMode);
  EXPECT_EQ(st().mergeFileCount, 0);

  // Programming options.
  EXPECT_EQ(form->passwordText(), QStringLiteral("907158"));
  EXPECT_EQ(edit("passwordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form->userCodeText().isEmpty());
  EXPECT_FALSE(form->userCodeHex());
  EXPECT_FALSE(form->rollingCode());
  EXPECT_FALSE(form->fileNotEnciphered());
  EXPECT_EQ(box("rollingCodeBox")->text(), QStringLiteral("滚动"));
  EXPECT_EQ(box("userCodeHexBox")->text(), QStringLiteral("16进制"));
  EXPECT_EQ(box("notEncipheredBox")->text(), QStringLiteral("文件不加密"));
  for (const char* name : {"blankCheckStepBox", "eraseStepBox", "userOptionStepBox", "verifyStepBox"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
}

// The file view and merge controls the file code wires up: reachable through
// the accessors, with their captions, start states and the grid's 17 x 28
// cells of 19 px.
TEST_F(ConfigWindowTest, FileViewAndMergeControlsStartReady) {
  EXPECT_EQ(form->openButton()->objectName(), QStringLiteral("openButton"));
  EXPECT_EQ(form->openButton()->text(), QStringLiteral("打开文件"));
  EXPECT_EQ(form->filePathEdit()->objectName(), QStringLiteral("filePathEdit"));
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

  QTableWidget* grid = form->hexGrid();
  EXPECT_EQ(grid->objectName(), QStringLiteral("hexGrid"));
  // One address column and 16 byte columns, which is why closing blanks columns 1 to 16 and spares
  // column 0.
  EXPECT_EQ(grid->columnCount(), 17);
  EXPECT_EQ(grid->rowCount(), 28);
  EXPECT_EQ(grid->columnWidth(5), 19);
  EXPECT_EQ(grid->rowHeight(5), 19);
  EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(ConfigWindowTest, ModelPickStoresTheRowsCode) {
  struct Case {
    int row;
    const char* code;
    const char* rom;
    const char* end;
    uint32_t endAddress;
  };
  // The end address is the size times 1024 less one, so 16K gives 4000 - 1 = 3FFF in hex. The
  // stored code cannot be derived from the list text: row 22 is listed with LF and stores LB.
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
    EXPECT_EQ(edit("romSizeEdit")->text(), QString::fromLatin1(c.rom));
    EXPECT_EQ(edit("endAddressEdit")->text(), QString::fromLatin1(c.end));
    EXPECT_EQ(st().imageEndAddress(), c.endAddress);
  }
}

TEST_F(ConfigWindowTest, ProfilesDecideVisibilityLabelsAndHardLockList) {
  const QStringList full = {"No Hard Lock", "1K", "2K", "4K", "All Hard Lock"};

  pickModel(21);  // SwdProfile here, although the chooser treats it as reduced
  for (const char* name : kOptionBoxes) EXPECT_TRUE(shown(name)) << name;
  EXPECT_EQ(items("hardLockSizeBox"), full);
  // A rebuilt list has no selection until a size is picked.
  EXPECT_EQ(combo("hardLockSizeBox")->currentIndex(), -1);
  EXPECT_EQ(st().reducedOptionsFlag, 0);

  pickModel(kRowHsosc64);
  EXPECT_FALSE(shown("pc01IoBox"));
  EXPECT_TRUE(shown("dataFlashBox"));
  EXPECT_EQ(box("swdAlternateBox")->text(), QStringLiteral("HSOSC=48M"));
  EXPECT_EQ(box("swdDefaultBox")->text(), QStringLiteral("HSOSC=96M"));

  pickModel(kRowReduced);
  for (const char* name : {"dataFlashBox", "dataFlashSizeBox", "swdDefaultBox", "swdAlternateBox", "subOsc500kBox",
                           "subOsc3mBox", "pc01IoBox"}) {
    EXPECT_FALSE(shown(name)) << name;
  }
  EXPECT_EQ(box("pinIoBox")->text(), QStringLiteral("PA0.2用作IO"));
  EXPECT_EQ(items("hardLockSizeBox"), (QStringList{"No Hard Lock", "4K", "All Hard Lock"}));
  EXPECT_EQ(st().reducedOptionsFlag, 1);
  // Bit 7 of the hard lock byte marks a reduced row; no size has been chosen yet, so it stands
  // alone.
  EXPECT_EQ(st().hardLockBits(), 0x80);

  // Back to a SwdProfile row: everything visible again, bit 7 clear.
  pickModel(kRow32);
  for (const char* name : kOptionBoxes) EXPECT_TRUE(shown(name)) << name;
  EXPECT_EQ(box("pinIoBox")->text(), QStringLiteral("PA0.0用作IO"));
  EXPECT_EQ(box("swdDefaultBox")->text(), QStringLiteral("SWD默认"));
  EXPECT_EQ(st().hardLockBits() & 0x80, 0);
  EXPECT_EQ(st().reducedOptionsFlag, 0);

  // The list is rebuilt from empty on every pick.
  pickModel(kRow32);
  EXPECT_EQ(items("hardLockSizeBox"), full);
}

TEST_F(ConfigWindowTest, ModelPickClearsPickedBitsButLeavesBoxesTicked) {
  box("readProtectBox")->setChecked(true);
  box("debugProtectBox")->setChecked(true);
  box("watchdogOffBox")->setChecked(true);
  box("dataFlashBox")->setChecked(true);
  box("subOsc500kBox")->setChecked(true);
  // Together 0x9B. The pick takes away 0x13, the two protection bits and the watchdog bit, and
  // leaves 0x88, data flash and 500 kHz.
  ASSERT_EQ(st().optionBits(), 0x01 | 0x02 | 0x10 | 0x08 | 0x80);
  pickModel(kRow32);
  EXPECT_EQ(st().optionBits(), 0x88);
  EXPECT_TRUE(box("readProtectBox")->isChecked());
  EXPECT_TRUE(box("dataFlashBox")->isChecked());
}

TEST_F(ConfigWindowTest, ReducedPickGivesUpTheAlternateSwdPins) {
  pickModel(kRow32);
  box("swdAlternateBox")->setChecked(true);
  ASSERT_TRUE(st().optionBits() & 0x40);
  ASSERT_FALSE(box("swdDefaultBox")->isChecked());

  pickModel(kRowReduced);
  EXPECT_FALSE(box("swdAlternateBox")->isChecked());
  EXPECT_FALSE(shown("swdAlternateBox"));
  // The pick unticks the alternate box, which ticks this partner and clears 0x40, so the choice
  // does not live on in the bits once its box is hidden.
  EXPECT_TRUE(box("swdDefaultBox")->isChecked());
  EXPECT_EQ(st().optionBits() & 0x40, 0);
}

TEST_F(ConfigWindowTest, EitherOrPairs) {
  pickModel(kRow32);
  // Each step starts from what the one before left, and the order matters: setting a box to the
  // state it already has emits no signal and would test nothing.
  struct Step {
    const char* name;
    bool check;
    const char* first;   // swdDefaultBox or subOsc500kBox
    const char* second;  // swdAlternateBox or subOsc3mBox
    // 0x40 is set with the alternate SWD box and 0x80 with the 500 kHz box, which is the second
    // box of one pair but the first of the other.
    uint8_t bit;
    bool firstChecked, secondChecked, bitSet;
  };
  // In the third step, for example, unticking swdDefaultBox ticks swdAlternateBox and sets 0x40;
  // none of the steps ends with both boxes of its pair alike.
  const Step steps[] = {
      {"swdAlternateBox", true, "swdDefaultBox", "swdAlternateBox", 0x40, false, true, true},
      {"swdAlternateBox", false, "swdDefaultBox", "swdAlternateBox", 0x40, true, false, false},
      {"swdDefaultBox", false, "swdDefaultBox", "swdAlternateBox", 0x40, false, true, true},
      {"swdDefaultBox", true, "swdDefaultBox", "swdAlternateBox", 0x40, true, false, false},
      {"subOsc500kBox", true, "subOsc500kBox", "subOsc3mBox", 0x80, true, false, true},
      {"subOsc3mBox", true, "subOsc500kBox", "subOsc3mBox", 0x80, false, true, false},
      {"subOsc3mBox", false, "subOsc500kBox", "subOsc3mBox", 0x80, true, false, true},
      {"subOsc500kBox", false, "subOsc500kBox", "subOsc3mBox", 0x80, false, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + (s.check ? " ticked" : " unticked"));
    box(s.name)->setChecked(s.check);
    EXPECT_EQ(box(s.first)->isChecked(), s.firstChecked);
    EXPECT_EQ(box(s.second)->isChecked(), s.secondChecked);
    EXPECT_EQ((st().optionBits() & s.bit) != 0, s.bitSet);
  }
}

TEST_F(ConfigWindowTest, GuardedHandlersDoNothingOnReducedRows) {
  pickModel(kRow32);
  // swdDefaultBox and pc01IoBox must be ticked now, so that unticking them on the reduced row is a
  // change and emits a signal.
  box("swdDefaultBox")->setChecked(true);
  box("pc01IoBox")->setChecked(true);
  pickModel(kRowReduced);
  // A copy, taken after the pick, since the pick itself writes to the block.
  const qim::ConfigState before = st();

  box("dataFlashBox")->setChecked(true);
  box("swdDefaultBox")->setChecked(false);
  box("subOsc500kBox")->setChecked(true);
  box("pc01IoBox")->setChecked(false);
  pick("dataFlashSizeBox", 1);

  // On the 32 KiB row such actions change bits and tick partners; here the block must stay the
  // same byte for byte.
  EXPECT_EQ(st().block, before.block);
  EXPECT_FALSE(combo("dataFlashSizeBox")->isEnabled());
  // The partners stay as they were: no handler ran.
  EXPECT_FALSE(box("swdAlternateBox")->isChecked());
  EXPECT_FALSE(box("subOsc3mBox")->isChecked());

  // Unguarded boxes still work.
  box("readProtectBox")->setChecked(true);
  EXPECT_EQ(st().optionBits() & 0x01, 0x01);
  // Ticked first so that unticking is a change; 0x20 then says that this pin is reserved.
  box("pinIoBox")->setChecked(true);
  box("pinIoBox")->setChecked(false);
  EXPECT_EQ(st().optionBits() & 0x20, 0x20);
}

TEST_F(ConfigWindowTest, DataFlashSizesMoveTheEndAddress) {
  struct Case {
    int row;
    int position;
    const char* rom;
    const char* end;
    uint32_t endAddress;
    uint8_t code;
  };
  // On the 64 KiB row data flash comes out of the 64K: 64 - 4 = 60K, ending at EFFF. The 32 KiB
  // row grows to 36K before data flash is taken off: 36 - 1 = 35K, and 35 * 1024 - 1 = 8BFF. List
  // position and size code are the same number.
  const Case cases[] = {
      {kRow32, 1, "35K", "8BFF", 0x8BFF, 1},
      {kRow32, 0, "36K", "8FFF", 0x8FFF, 0},
      {kRowHsosc64, 3, "60K", "EFFF", 0xEFFF, 3},
      {kRow16, 2, "16K", "3FFFH", 0x3FFF, 2},  // 16 KiB: only the code changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    pickModel(c.row);
    box("dataFlashBox")->setChecked(true);
    EXPECT_TRUE(combo("dataFlashSizeBox")->isEnabled());
    pick("dataFlashSizeBox", c.position);
    EXPECT_EQ(edit("romSizeEdit")->text(), QString::fromLatin1(c.rom));
    // These texts lack the H that a model pick appends, except on the 16 KiB row, whose text stays
    // as the pick left it.
    EXPECT_EQ(edit("endAddressEdit")->text(), QString::fromLatin1(c.end));
    EXPECT_EQ(st().imageEndAddress(), c.endAddress);
    EXPECT_EQ(st().dataFlashBits(), c.code);
    box("dataFlashBox")->setChecked(false);
    EXPECT_FALSE(combo("dataFlashSizeBox")->isEnabled());
    EXPECT_EQ(st().dataFlashBits(), c.code);  // the box leaves the size code alone
  }
  // Unticking on the 16 KiB row kept its end address; on 32 KiB it restores 7FFF.
  EXPECT_EQ(st().imageEndAddress(), 0x3FFFu);
  pickModel(kRow32);
  box("dataFlashBox")->setChecked(true);
  pick("dataFlashSizeBox", 1);
  box("dataFlashBox")->setChecked(false);
  EXPECT_EQ(st().imageEndAddress(), 0x7FFFu);
  EXPECT_EQ(edit("romSizeEdit")->text(), QStringLiteral("32K"));
  EXPECT_EQ(edit("endAddressEdit")->text(), QStringLiteral("7FFF"));
}

// With no row picked, the tick sets 0x08 and enables the size list; the size text and the end
// address keep their opening values.
TEST_F(ConfigWindowTest, DataFlashBeforeAnyPick) {
  box("dataFlashBox")->setChecked(true);
  EXPECT_EQ(st().optionBits(), 0x08);
  EXPECT_TRUE(combo("dataFlashSizeBox")->isEnabled());
  EXPECT_EQ(edit("romSizeEdit")->text(), QStringLiteral("32K"));
  EXPECT_EQ(st().imageEndAddress(), 0x7FFFu);
}

TEST_F(ConfigWindowTest, HardLockList) {
  pickModel(kRow32);
  box("hardLockBox")->setChecked(true);
  EXPECT_TRUE(combo("hardLockSizeBox")->isEnabled());
  EXPECT_EQ(st().optionBits() & 0x04, 0x04);
  // Two picks in a row show that the second replaces the first: the byte holds the position times
  // two, here 2 * 2 = 4, and not 2 + 4 = 6.
  pick("hardLockSizeBox", 1);
  pick("hardLockSizeBox", 2);
  EXPECT_EQ(st().hardLockBits(), 0x04);

  pickModel(kRowReduced);
  EXPECT_TRUE(combo("hardLockSizeBox")->isEnabled());  // a pick leaves the enabled state
  pick("hardLockSizeBox", 1);                          // "4K" in the reduced list
  // Position 1 gives 2, joined with the 0x80 that marks the reduced row.
  EXPECT_EQ(st().hardLockBits(), 0x82);
  pick("hardLockSizeBox", 2);
  EXPECT_EQ(st().hardLockBits(), 0x84);

  box("hardLockBox")->setChecked(false);
  EXPECT_FALSE(combo("hardLockSizeBox")->isEnabled());
}

// Two bits work together: 0x20 of the option byte says that a pin is reserved, and 0x20 of the
// supply byte says which one, set for PC0.1 and clear for the PinIoBox pin.
TEST_F(ConfigWindowTest, PinBoxesChooseTheReservedPin) {
  pickModel(kRow32);
  box("pinIoBox")->setChecked(true);
  box("pc01IoBox")->setChecked(true);
  box("pinIoBox")->setChecked(false);
  EXPECT_EQ(st().optionBits() & 0x20, 0x20);
  EXPECT_EQ(st().supplyByte() & 0x20, 0);
  box("pc01IoBox")->setChecked(false);
  EXPECT_EQ(st().optionBits() & 0x20, 0x20);
  EXPECT_EQ(st().supplyByte() & 0x20, 0x20);  // PC0.1 reserved
  // This has an effect only because the box is still unticked: unticking pc01IoBox did not tick
  // it, so the two are no either-or pair.
  box("pinIoBox")->setChecked(true);
  EXPECT_EQ(st().optionBits() & 0x20, 0);
}

TEST_F(ConfigWindowTest, VoltageBox) {
  // Starts with 3V because 5V is the opening state. The low five bits of the supply byte hold the
  // volts; 0x20 in the same byte belongs to the pin choice.
  pick("voltageBox", 1);
  EXPECT_EQ(edit("voltageEdit")->text(), QStringLiteral("3V"));
  EXPECT_EQ(st().supplyByte() & 0x1F, 3);
  pick("voltageBox", 0);
  EXPECT_EQ(edit("voltageEdit")->text(), QStringLiteral("5V"));
  EXPECT_EQ(st().supplyByte() & 0x1F, 5);
}

TEST_F(ConfigWindowTest, OptionRecordOn32KRow) {
  pickModel(kRow32);
  // The window takes d0 from the lowest byte; the chooser's record carries the same four bytes
  // with d0 highest, as 0xA2035555, so the two values cannot be exchanged.
  form->applyOptionRecord(0x555503A2);  // d0..d3 = A2 03 55 55

  EXPECT_TRUE(box("watchdogOffBox")->isChecked());  // watchdog disabled
  EXPECT_EQ(combo("dataFlashSizeBox")->currentIndex(), 3);
  EXPECT_EQ(st().dataFlashBits(), 3);
  EXPECT_EQ(edit("romSizeEdit")->text(), QStringLiteral("32K"));
  // Size code 3 takes 4K off the 36K, which brings the row back to 32K and 7FFF.
  EXPECT_EQ(st().imageEndAddress(), 0x7FFFu);
  EXPECT_TRUE(box("pinIoBox")->isChecked());  // PC0.1 reserved, the PinIoBox pin is IO
  EXPECT_FALSE(box("pc01IoBox")->isChecked());
  EXPECT_TRUE(box("swdAlternateBox")->isChecked());  // SWD on PA0.1/PA0.2
  EXPECT_FALSE(box("swdDefaultBox")->isChecked());
  EXPECT_TRUE(box("subOsc500kBox")->isChecked());  // 500 kHz
  EXPECT_FALSE(box("subOsc3mBox")->isChecked());
  // 0x10 is watchdog off, 0x20 a reserved pin, 0x40 the alternate SWD pins and 0x80 500 kHz; 0x08
  // stays clear despite the size code.
  EXPECT_EQ(st().optionBits(), 0xF0);
  EXPECT_EQ(st().supplyByte(), 0x25);  // 5 V, the reserved pin is PC0.1
}

TEST_F(ConfigWindowTest, OptionRecordWatchdogNeedsBoth55) {
  pickModel(kRow32);
  box("watchdogOffBox")->setChecked(true);
  form->applyOptionRecord(0x54550000);  // d2 = 55, d3 = 54
  EXPECT_FALSE(box("watchdogOffBox")->isChecked());
  EXPECT_EQ(st().optionBits() & 0x10, 0);
  EXPECT_TRUE(box("swdAlternateBox")->isChecked());  // d0 bits 2-3 zero
}

TEST_F(ConfigWindowTest, OptionRecordOnReducedRowSetsBitsExplicitly) {
  pickModel(kRowReduced);
  // Box handlers such as those of the SWD pair are silent on a reduced row, so the record has to
  // write the bits itself. Code 2 gives 36 - 2 = 34K, ending at 87FF.
  form->applyOptionRecord(0x000002F1);  // d0 = F1, d1 = 02
  EXPECT_EQ(st().dataFlashBits(), 2);
  EXPECT_EQ(st().optionBits(), 0x40);  // pins both IO, SWD alternate, 3 MHz
  EXPECT_EQ(st().imageEndAddress(), 0x87FFu);
  EXPECT_EQ(st().supplyByte() & 0x20, 0);
}

TEST_F(ConfigWindowTest, ClosingResetsOptionsAndReopensWithDefaultPairs) {
  pickModel(kRow32);
  box("swdAlternateBox")->setChecked(true);
  box("subOsc500kBox")->setChecked(true);
  box("readProtectBox")->setChecked(true);
  box("eraseStepBox")->setChecked(true);
  box("rollingCodeBox")->setChecked(true);
  box("userCodeHexBox")->setChecked(true);
  box("notEncipheredBox")->setChecked(true);
  edit("userCodeEdit")->setText(QStringLiteral("SN-0042"));
  pick("voltageBox", 1);

  // The file view is cleared, all but the address column.
  st().configLineCount = 2;
  form->filePathEdit()->setText(QStringLiteral("/tmp/image.hex"));
  QTableWidget* grid = form->hexGrid();
  grid->setItem(1, 0, new QTableWidgetItem(QStringLiteral("0000")));
  grid->setItem(1, 1, new QTableWidgetItem(QStringLiteral("AB")));
  grid->setItem(2, 16, new QTableWidgetItem(QStringLiteral("CD")));

  // Starts at a value other than the expected 0x04, so a hook that was not called cannot pass the
  // check.
  uint8_t flagsWhenNotified = 0xFF;
  form->onClosed = [&] { flagsWhenNotified = st().autoProgramFlags(); };
  bool gridHook = false;
  form->onFileViewCleared = [&] { gridHook = true; };

  form->show();
  form->close();

  EXPECT_EQ(flagsWhenNotified, 0x04);  // the note is cleared before anything is reset
  EXPECT_TRUE(gridHook);
  EXPECT_TRUE(box("swdDefaultBox")->isChecked());
  EXPECT_TRUE(box("subOsc3mBox")->isChecked());
  EXPECT_FALSE(box("swdAlternateBox")->isChecked());
  EXPECT_FALSE(box("subOsc500kBox")->isChecked());
  for (const char* name : {"readProtectBox", "blankCheckStepBox", "eraseStepBox", "userOptionStepBox", "verifyStepBox",
                           "rollingCodeBox", "pinIoBox", "pc01IoBox"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
  // No pin box was ticked, so unticking them on closing changes nothing and the zeroed byte stays
  // zero; the next test shows the other case.
  EXPECT_EQ(st().optionBits(), 0x00);
  EXPECT_EQ(st().hardLockBits(), 0x00);
  EXPECT_EQ(st().dataFlashBits(), 0x00);
  EXPECT_EQ(st().autoProgramFlags(), 0x00);
  EXPECT_EQ(st().userCodeMode, 0x33);

  // What closing keeps.
  EXPECT_EQ(qim::modelCodeText(st().modelCode()), "Q-LA-V2J");
  EXPECT_EQ(st().romSizeK, 32);
  EXPECT_EQ(st().supplyByte() & 0x1F, 3);
  EXPECT_EQ(combo("modelBox")->currentIndex(), kRow32);
  EXPECT_EQ(form->passwordText(), QStringLiteral("907158"));
  EXPECT_EQ(form->userCodeText(), QStringLiteral("SN-0042"));
  // The hex and not-enciphered ticks survive, while the rolling tick checked above does not.
  EXPECT_TRUE(form->userCodeHex());
  EXPECT_TRUE(form->fileNotEnciphered());

  EXPECT_TRUE(form->filePathEdit()->text().isEmpty());
  EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("0000"));
  // The items themselves stay in the grid and lose only their text.
  EXPECT_TRUE(grid->item(1, 1)->text().isEmpty());
  EXPECT_TRUE(grid->item(2, 16)->text().isEmpty());
}

TEST_F(ConfigWindowTest, ClosingWithTickedPinBoxLeavesBit5) {
  pickModel(kRow32);
  box("pinIoBox")->setChecked(true);
  form->show();
  form->close();
  // Unticking the PinIoBox runs its handler after the bytes were zeroed.
  EXPECT_EQ(st().optionBits(), 0x20);
}

TEST_F(ConfigWindowTest, ClosingOnReducedRowLeavesNeitherPairBoxChecked) {
  pickModel(kRow32);
  box("swdAlternateBox")->setChecked(true);
  box("subOsc500kBox")->setChecked(true);
  pickModel(kRowReduced);  // unticks swdAlternateBox, which ticks swdDefaultBox
  form->show();
  // Closing unticks the pair boxes, and on a reduced row the guarded handlers tick no partner in
  // return; on the 32 KiB row the same closing leaves the default halves ticked.
  form->close();
  for (const char* name : {"swdDefaultBox", "swdAlternateBox", "subOsc500kBox", "subOsc3mBox"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
  EXPECT_EQ(st().optionBits(), 0x00);
  EXPECT_EQ(st().reducedOptionsFlag, 1);  // the pick survives closing
}

TEST_F(ConfigWindowTest, AutoProgrammingSteps) {
  box("eraseStepBox")->setChecked(true);
  box("userOptionStepBox")->setChecked(true);
  box("verifyStepBox")->setChecked(true);
  // 0x0E is the three steps together; erasing is 0x04, as unticking it at the end leaves 0x0A, and
  // the blank check adds 0x01.
  EXPECT_EQ(st().autoProgramFlags(), 0x0E);
  EXPECT_TRUE(messages.empty());

  box("blankCheckStepBox")->setChecked(true);
  EXPECT_EQ(st().autoProgramFlags(), 0x0F);
  // Ticking the blank check warns; unticking it below leaves the count at one.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("选择空校验之后，编程过的芯片将无法编程!"));

  box("blankCheckStepBox")->setChecked(false);
  EXPECT_EQ(st().autoProgramFlags(), 0x0E);
  EXPECT_EQ(messages.size(), 1u);
  box("eraseStepBox")->setChecked(false);
  EXPECT_EQ(st().autoProgramFlags(), 0x0A);
}

TEST_F(ConfigWindowTest, RollingAndHexBoxes) {
  box("rollingCodeBox")->setChecked(true);
  // 0x22 stands for rolling and 0x33 for not rolling; the hex box does not touch this value.
  EXPECT_EQ(st().userCodeMode, 0x22);
  EXPECT_TRUE(form->rollingCode());
  box("rollingCodeBox")->setChecked(false);
  EXPECT_EQ(st().userCodeMode, 0x33);

  box("userCodeHexBox")->setChecked(true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("该应用只有在固件版本2.10以上,PC软件版本2.4以上才支持!"));
  box("userCodeHexBox")->setChecked(false);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(st().userCodeMode, 0x33);
}

TEST_F(ConfigWindowTest, MissingInstallationPasswordLeavesTheBoxEmpty) {
  // A second window beside the fixture's, because that one was given a password.
  ConfigWindow other{qim::InstallationSettings{}};
  EXPECT_TRUE(other.passwordText().isEmpty());
}

}  // namespace
