// SPDX-License-Identifier: Apache-2.0
// The user-option chooser: creation, model pick, handlers, option record and
// the word it hands over on closing.
#include <gtest/gtest.h>

#include "WidgetLookup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>

#include <memory>
#include <vector>

#include "ui/MessageBox.h"
#include "config/UserOptionChooser.h"
#include "devices/ConfigState.h"

namespace {

// Drives UserOptionChooser through its controls and compares the 32-bit option word, the partner
// boxes and the labels with what is expected. The controls' handlers build the word bit by bit, or
// an option record replaces it, and closing a shown chooser passes it to sendUserOption, which the
// fixture points at its sent list. Each test has a fresh form, so expected words count up from
// zero. Handlers run on a change of state, so a test that wants one to run must really flip the
// box.
constexpr int kRowHsosc = 9;
constexpr int kRowReduced = 24;
constexpr uint32_t kPinAndPairBits = (1u << 13) | (1u << 14) | (1u << 15) | (1u << 17);

class Chooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the form exists, so a message raised while it is being built is swallowed
    // as well.
    qim::setMessageInterceptor([](qim::MessageKind, const QString&) {});
    form = std::make_unique<UserOptionChooser>();
    form->sendUserOption = [this](uint32_t word) { sent.push_back(word); };
  }
  void TearDown() override {
    // The form's sender captures this fixture and appends to sent, which is declared after form
    // and would be destroyed before it; ending the form here avoids depending on the member order.
    form.reset();
    qim::setMessageInterceptor({});
  }

  template <typename T>
  T* child(const char* name) {
    // An unknown name is reported as a test failure and yields null; callers dereference the
    // result, so names must match the form's object names.
    return guitest::child<T>(form.get(), name);
  }
  QCheckBox* box(const char* name) { return child<QCheckBox>(name); }
  QComboBox* combo(const char* name) { return child<QComboBox>(name); }
  void pick(const char* comboName, int index) { guitest::pick(combo(comboName), index); }
  // isVisibleTo asks whether the control would show if the form did, so it works on a form that
  // was never shown.
  bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(form.get()); }
  uint32_t word() const { return form->chooserOptionWord(); }

  std::unique_ptr<UserOptionChooser> form;
  std::vector<uint32_t> sent;
};

TEST_F(Chooser, Creation) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("User Option选择"));
  EXPECT_EQ(form->size(), QSize(232, 282));
  QComboBox* model = combo("modelBox");
  ASSERT_EQ(model->count(), 83);
  EXPECT_EQ(model->currentIndex(), -1);
  EXPECT_EQ(model->placeholderText(), QStringLiteral("QIM-LA-V2J"));
  EXPECT_EQ(model->itemText(15), QStringLiteral("QIM-LD-W3K"));
  EXPECT_EQ(model->itemText(20), QStringLiteral("QIM-LD-R2K"));
  // This list names row 22 QIM-LB-Y3E, while the configuration window lists the same row as
  // QIM-LF-Y3E.
  EXPECT_EQ(model->itemText(22), QStringLiteral("QIM-LB-Y3E"));
  EXPECT_EQ(model->itemText(21), QStringLiteral("QIM-LE-Y2G"));

  EXPECT_FALSE(combo("hardLockSizeBox")->isEnabled());
  EXPECT_FALSE(combo("dataFlashSizeBox")->isEnabled());
  EXPECT_TRUE(box("swdDefaultBox")->isChecked());
  EXPECT_TRUE(box("subOsc3mBox")->isChecked());
  EXPECT_TRUE(box("pinIoBox")->isChecked());
  EXPECT_TRUE(box("dataFlashBox")->isChecked());
  EXPECT_FALSE(box("swdAlternateBox")->isChecked());
  EXPECT_FALSE(box("subOsc500kBox")->isChecked());
  // Four boxes start ticked, yet the word is zero: the initial ticks are not written into it.
  EXPECT_EQ(word(), 0u);
}

TEST_F(Chooser, FirstShowingAndClosingSendsTheWordOnce) {
  form->show();
  form->close();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0] & kPinAndPairBits, 0u);

  // Every way of closing a shown chooser sends; closing it again while hidden does not.
  form->show();
  form->reject();
  form->show();
  form->accept();
  form->show();
  form->done(7);
  EXPECT_EQ(sent.size(), 4u);
  form->close();
  form->reject();
  EXPECT_EQ(sent.size(), 4u);
}

TEST_F(Chooser, ClosingKeepsTheWordAndControls) {
  box("supply5vBox")->setChecked(true);
  box("subOsc500kBox")->setChecked(true);
  form->show();
  form->close();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (1u << 16) | (1u << 15));
  EXPECT_EQ(word(), sent[0]);
  EXPECT_TRUE(box("subOsc500kBox")->isChecked());
}

TEST_F(Chooser, ClosingWithoutASenderKeepsTheWord) {
  form->sendUserOption = nullptr;
  box("readProtectBox")->setChecked(true);
  form->show();
  form->close();
  EXPECT_EQ(word(), 1u);
}

TEST_F(Chooser, OptionRecord) {
  box("readProtectBox")->setChecked(true);   // starts from zero: bit 0 goes
  form->applyChooserOptionRecord(0xA2035555);  // d0..d3 = A2 03 55 55
  // Code 3 in d1 gives bits 8 and 9, the two 55 bytes give bit 12, the reserved PC0.1 pin gives 13
  // and 17, the alternate SWD pins 14 and 500 kHz 15.
  EXPECT_EQ(word(), (1u << 8) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) |
                        (1u << 17));
  EXPECT_TRUE(box("watchdogOffBox")->isChecked());
  EXPECT_EQ(combo("dataFlashSizeBox")->currentIndex(), 3);
  EXPECT_TRUE(combo("dataFlashSizeBox")->isEnabled());
  EXPECT_TRUE(box("pinIoBox")->isChecked());
  EXPECT_FALSE(box("pc01IoBox")->isChecked());
  EXPECT_TRUE(box("swdAlternateBox")->isChecked());
  EXPECT_FALSE(box("swdDefaultBox")->isChecked());
  EXPECT_TRUE(box("subOsc500kBox")->isChecked());
  EXPECT_FALSE(box("subOsc3mBox")->isChecked());
  EXPECT_TRUE(box("readProtectBox")->isChecked());  // the protection boxes are not changed

  // d2 = 55, d3 = 54: watchdog enabled; d0 = 5C: PinIoBox pin reserved,
  // default SWD pins, 3 MHz; size code 0 leaves the size box's enabled state.
  form->applyChooserOptionRecord(0x5C005554);
  // Only bit 13 is left: a pin is reserved, and with bit 17 clear it is the PinIoBox pin.
  EXPECT_EQ(word(), 1u << 13);
  EXPECT_FALSE(box("watchdogOffBox")->isChecked());
  EXPECT_FALSE(box("pinIoBox")->isChecked());
  EXPECT_TRUE(box("pc01IoBox")->isChecked());
  EXPECT_TRUE(box("swdDefaultBox")->isChecked());
  EXPECT_TRUE(box("subOsc3mBox")->isChecked());
  EXPECT_TRUE(combo("dataFlashSizeBox")->isEnabled());
  EXPECT_EQ(combo("dataFlashSizeBox")->currentIndex(), 0);
}

// Bit 14 follows the alternate SWD box and bit 15 the 500 kHz box; their partners have no bit of
// their own and only mirror them.
TEST_F(Chooser, EitherOrPairs) {
  box("swdAlternateBox")->setChecked(true);
  EXPECT_FALSE(box("swdDefaultBox")->isChecked());
  EXPECT_EQ(word(), 1u << 14);
  box("swdAlternateBox")->setChecked(false);
  EXPECT_TRUE(box("swdDefaultBox")->isChecked());
  EXPECT_EQ(word(), 0u);
  box("subOsc3mBox")->setChecked(false);
  EXPECT_TRUE(box("subOsc500kBox")->isChecked());
  EXPECT_EQ(word(), 1u << 15);
  box("subOsc500kBox")->setChecked(false);
  EXPECT_TRUE(box("subOsc3mBox")->isChecked());
  EXPECT_EQ(word(), 0u);
}

TEST_F(Chooser, Row21IsReducedHere) {
  pick("modelBox", 21);
  for (const char* name : {"dataFlashBox", "dataFlashSizeBox", "pc01IoBox", "swdDefaultBox", "swdAlternateBox",
                           "subOsc500kBox", "subOsc3mBox"}) {
    EXPECT_FALSE(shown(name)) << name;
  }
  EXPECT_EQ(box("pinIoBox")->text(), QStringLiteral("PA0.5用作IO"));
  EXPECT_EQ(word() & qim::kWordReducedProfile, qim::kWordReducedProfile);
  // The list shrinks from five entries to three, so the same position means a different size in
  // each profile, and the handler has to know the profile to map it.
  ASSERT_EQ(combo("hardLockSizeBox")->count(), 3);
  EXPECT_EQ(combo("hardLockSizeBox")->itemText(1), QStringLiteral("4K"));

  // Reduced hard-lock mapping: "4K" is 0x80, "All Hard Lock" 0x1000.
  box("hardLockBox")->setChecked(true);
  pick("hardLockSizeBox", 1);
  EXPECT_EQ(word() & qim::kWordHardLockSizeMask, 0x80u);
  pick("hardLockSizeBox", 2);
  EXPECT_EQ(word() & qim::kWordHardLockSizeMask, 0x1000u);

  // Another profile shows everything again and clears bit 10.
  pick("modelBox", 0);
  EXPECT_TRUE(shown("dataFlashBox"));
  EXPECT_TRUE(shown("pc01IoBox"));
  EXPECT_EQ(box("pinIoBox")->text(), QStringLiteral("PA0.0用作IO"));
  EXPECT_EQ(word() & qim::kWordReducedProfile, 0u);
  EXPECT_EQ(combo("hardLockSizeBox")->count(), 5);
}

TEST_F(Chooser, ReducedPickClearsHiddenBits) {
  box("swdAlternateBox")->setChecked(true);
  box("subOsc500kBox")->setChecked(true);
  // Ticking first makes the following untick a real change, whatever the box's start state.
  box("pc01IoBox")->setChecked(true);
  box("pc01IoBox")->setChecked(false);  // bits 13 and 17
  box("supply5vBox")->setChecked(true);
  ASSERT_EQ(word(), (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17));
  pick("modelBox", kRowReduced);
  // Bits 14, 15 and 17 go with their hidden controls; 13 stays because pinIoBox is still shown, 16
  // stays with the supply, and 10 marks the reduced profile.
  EXPECT_EQ(word(), (1u << 10) | (1u << 13) | (1u << 16));
  EXPECT_EQ(box("pinIoBox")->text(), QStringLiteral("PA0.2用作IO"));
}

TEST_F(Chooser, HsoscRowHidesPc01ButKeepsBit17) {
  box("pc01IoBox")->setChecked(true);
  box("pc01IoBox")->setChecked(false);
  ASSERT_EQ(word() & (1u << 17), 1u << 17);
  pick("modelBox", kRowHsosc);
  EXPECT_FALSE(shown("pc01IoBox"));
  // Unlike a reduced row, this profile hides the box without giving up its bit.
  EXPECT_EQ(word() & (1u << 17), 1u << 17);
  EXPECT_EQ(box("swdAlternateBox")->text(), QStringLiteral("HSOSC=48M"));
  EXPECT_EQ(box("swdDefaultBox")->text(), QStringLiteral("HSOSC=96M"));
}

TEST_F(Chooser, SupplyBitSurvivesOtherControls) {
  box("supply5vBox")->setChecked(true);
  box("hardLockBox")->setChecked(true);
  pick("hardLockSizeBox", 4);
  box("dataFlashBox")->setChecked(false);
  box("dataFlashBox")->setChecked(true);
  pick("dataFlashSizeBox", 2);
  box("pinIoBox")->setChecked(false);
  box("pinIoBox")->setChecked(true);
  EXPECT_EQ(word() & qim::kWordSupply5V, qim::kWordSupply5V);
  const uint32_t before = word();
  box("supply5vBox")->setChecked(false);
  EXPECT_EQ(word(), before & ~qim::kWordSupply5V);
}

TEST_F(Chooser, DataFlashBox) {
  box("dataFlashBox")->setChecked(false);
  EXPECT_FALSE(combo("dataFlashSizeBox")->isEnabled());
  EXPECT_EQ(combo("dataFlashSizeBox")->currentIndex(), 0);
  box("dataFlashBox")->setChecked(true);
  EXPECT_TRUE(combo("dataFlashSizeBox")->isEnabled());
  pick("dataFlashSizeBox", 3);
  // 0x308 is bit 3 for the box plus size code 3 in bits 8 and 9 (3 << 8 = 0x300).
  EXPECT_EQ(word() & 0x308u, 0x308u);
  box("dataFlashBox")->setChecked(false);
  // Unticking drops the size code along with the box's own bit; the configuration window keeps its
  // size code in the same situation.
  EXPECT_EQ(word() & 0x308u, 0u);
  // Every click of the box also sets bit 12, as the programmer has always received it.
  EXPECT_EQ(word() & 0x1000u, 0x1000u);
  EXPECT_FALSE(box("watchdogOffBox")->isChecked());
}

TEST_F(Chooser, OptionGroupFollowsImportAndPick) {
  auto* group = child<QGroupBox>("optionGroup");
  // A model pick turns the group on again, so disabling it lasts only until the next pick.
  form->setOptionGroupEnabled(false);
  EXPECT_FALSE(group->isEnabled());
  pick("modelBox", 0);
  EXPECT_TRUE(group->isEnabled());
}

}  // namespace
