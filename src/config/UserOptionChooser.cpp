// SPDX-License-Identifier: Apache-2.0
#include "config/UserOptionChooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "config/OptionTexts.h"
#include "config/WindowLook.h"
#include "ui/WindowFit.h"
#include "ui/WindowFonts.h"
#include "devices/ChooserOptions.h"
#include "devices/DeviceCatalogue.h"

using namespace qim;

namespace {

// Every control is placed at fixed pixel coordinates with no layout behind it, so moving or
// widening one means checking these two numbers as well. They limit the window area without its
// frame.
constexpr int kClientWidth = 232;
constexpr int kClientHeight = 282;

// The entries stand in the order of the full table in chooserHardLockSize, which turns a list
// position into a size. This list serves until the first model pick; applyChooserRow then fills
// the box from hardLockItems.
const char* const kHardLockItems[] = {"No Hard Lock", "1K", "2K", "4K", "All Hard Lock"};
// The position in this list is the data-flash size code itself: "2K" is position 2 and is stored
// as code 2. Reordering the entries would change what is sent.
const char* const kDataFlashItems[] = {"No Data Flash", "1K", "2K", "4K"};

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The order of the three set-up calls matters. buildControls ticks the DataFlash box while no
// handler is connected, so choices_ does not notice. setInitialState comes after connectHandlers
// because it relies on the handlers to bring the paired boxes and choices_ into step.
UserOptionChooser::UserOptionChooser(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("userOptionChooser"));
  setWindowTitle(tr("User Option选择"));
  setFixedSize(kClientWidth, kClientHeight);
  // Closing this window must not count as closing the application's last window, which would end
  // the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  // 微软雅黑 (its stand-in); each control's pixel size is set below.
  qim::fonts::use(this, qim::fonts::yahei(12));

  buildControls();
  connectHandlers();
  setInitialState();
  // Opened beside the main window, it is kept inside the screen.
  qim::keepInsideScreen(this);
}

UserOptionChooser::~UserOptionChooser() = default;

// Creates the controls as children of the dialog or of the option group, so Qt deletes them with
// their parent. Positions inside the group count from the group's corner, not the window's.
// Nothing here writes to choices_.
void UserOptionChooser::buildControls() {
  plainFileNotice_ = look::label(this, "plainFileNotice", tr("文件没加密，无配置，请选择配置!"), 8, 8, 218, 17);
  plainFileNotice_->setFont(qim::fonts::tahoma(14));
  QPalette red = plainFileNotice_->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  plainFileNotice_->setPalette(red);

  modelLabel_ = look::label(this, "modelLabel", tr("Device"), 7, 31, 68, 24);
  look::setFontPixels(modelLabel_, 17);
  modelBox_ = look::comboBox(this, "modelBox", 78, 32, 145, 25);
  look::setFontPixels(modelBox_, 12);
  modelBox_->setPlaceholderText(QStringLiteral("QIM-LA-V2J"));
  // The position in the box is later handed to catalogueRow as the row index, so there must be one
  // item per row, in catalogue order, with none skipped or sorted.
  for (const CatalogueRow& row : catalogueRows()) modelBox_->addItem(qs(row.chooserName));
  // With no current item the box shows its placeholder, and no row is applied until the operator
  // picks one.
  modelBox_->setCurrentIndex(-1);

  optionGroup_ = look::group(this, "optionGroup", 1, 64, 234, 219);
  optionHeading_ = look::heading(optionGroup_, "optionHeading", tr("User option"));
  look::setFontPixels(optionHeading_, 16);

  // Makes a check box of the common size, 104 x 21, inside the option group. Boxes with longer
  // texts are widened afterwards by their own resize call.
  auto box = [this](const char* name, const QString& text, int x, int y) {
    QCheckBox* b = look::checkBox(optionGroup_, name, text, x, y, 104, 21);
    look::setFontPixels(b, 14);
    return b;
  };
  readProtectBox_ = box("readProtectBox", tr("读保护"), 7, 44);
  supply5vBox_ = box("supply5vBox", QStringLiteral("VDD=5V"), 110, 44);
  // This replaces the font that the helper has just set, so it has to follow the box call.
  supply5vBox_->setFont(qim::fonts::tahoma(14));
  debugProtectBox_ = box("debugProtectBox", tr("Debug保护"), 7, 65);
  pc01IoBox_ = box("pc01IoBox", tr("PC0.1用作IO"), 110, 65);
  hardLockBox_ = box("hardLockBox", tr("HardLock"), 7, 91);
  hardLockSizeBox_ = look::comboBox(optionGroup_, "hardLockSizeBox", 104, 89, 118, 25);
  look::setFontPixels(hardLockSizeBox_, 12);
  hardLockSizeBox_->setPlaceholderText(QString::fromUtf8(kHardLockItems[0]));
  for (const char* item : kHardLockItems) hardLockSizeBox_->addItem(QString::fromUtf8(item));
  hardLockSizeBox_->setCurrentIndex(-1);
  dataFlashBox_ = box("dataFlashBox", tr("DataFlash"), 7, 122);
  // Shown ticked from the start; the word's data-flash bits start at 0 all the same.
  dataFlashBox_->setChecked(true);
  dataFlashSizeBox_ = look::comboBox(optionGroup_, "dataFlashSizeBox", 104, 121, 118, 25);
  look::setFontPixels(dataFlashSizeBox_, 12);
  dataFlashSizeBox_->setPlaceholderText(QStringLiteral("4K"));
  for (const char* item : kDataFlashItems) dataFlashSizeBox_->addItem(QString::fromUtf8(item));
  dataFlashSizeBox_->setCurrentIndex(-1);
  swdDefaultBox_ = box("swdDefaultBox", tr("SWD默认"), 7, 149);
  swdAlternateBox_ = box("swdAlternateBox", tr("SWD为PA0.1/2"), 110, 149);
  // At x 110 a width of 120 ends at 230, still inside the group's 234 pixels.
  swdAlternateBox_->resize(120, swdAlternateBox_->height());
  // "Sub-osc 500k" needs more than the row's 104 px: its row's right box
  // moves right by the difference, which its own text leaves free.
  subOsc500kBox_ = box("subOsc500kBox", tr("副晶振500K"), 7, 172);
  subOsc500kBox_->resize(112, subOsc500kBox_->height());
  subOsc3mBox_ = box("subOsc3mBox", tr("副晶振3M"), 120, 172);
  watchdogOffBox_ = box("watchdogOffBox", tr("禁止WDT"), 7, 196);
  pinIoBox_ = box("pinIoBox", pinIoText(kPinIoLabelPa00), 110, 196);
  pinIoBox_->resize(120, pinIoBox_->height());
}

// The two kinds of signal behave differently, and other methods depend on it. A combo box's
// activated comes only from a user's pick, so setCurrentIndex in the code leaves choices_ alone. A
// check box's toggled comes with each change of state, so setChecked in the code runs the handler
// too, but not when the box already has that state.
void UserOptionChooser::connectHandlers() {
  connect(modelBox_, &QComboBox::activated, this, [this](int) { onModelPicked(); });
  connect(hardLockSizeBox_, &QComboBox::activated, this, [this](int) { onHardLockSizePicked(); });
  connect(dataFlashSizeBox_, &QComboBox::activated, this, [this](int) { onDataFlashSizePicked(); });

  // A new check box that should affect the word needs a line here; without one its clicks change
  // only the screen.
  const std::pair<QCheckBox*, void (UserOptionChooser::*)(bool)> boxes[] = {
      {readProtectBox_, &UserOptionChooser::onReadProtectToggled},
      {debugProtectBox_, &UserOptionChooser::onDebugProtectToggled},
      {hardLockBox_, &UserOptionChooser::onHardLockToggled},
      {dataFlashBox_, &UserOptionChooser::onDataFlashToggled},
      {watchdogOffBox_, &UserOptionChooser::onWatchdogOffToggled},
      {pinIoBox_, &UserOptionChooser::onPinIoToggled},
      {swdDefaultBox_, &UserOptionChooser::onSwdDefaultToggled},
      {swdAlternateBox_, &UserOptionChooser::onSwdAlternateToggled},
      {subOsc500kBox_, &UserOptionChooser::onSubOsc500kToggled},
      {subOsc3mBox_, &UserOptionChooser::onSubOsc3mToggled},
      {supply5vBox_, &UserOptionChooser::onSupply5vToggled},
      {pc01IoBox_, &UserOptionChooser::onPc01IoToggled},
  };
  for (const auto& [box, handler] : boxes) {
    // The lambda keeps its own copy of the member pointer, since the table is a local array that
    // is gone when a signal arrives.
    connect(box, &QCheckBox::toggled, this, [this, handler = handler](bool checked) {
      (this->*handler)(checked);
    });
  }
}

// Runs once, after the handlers are connected. Both size lists start disabled; the handlers of
// their check boxes enable them on a tick.
void UserOptionChooser::setInitialState() {
  hardLockSizeBox_->setEnabled(false);
  dataFlashSizeBox_->setEnabled(false);
  // Their handlers run and clear bits 14, 15, 13 and 17: the word stays 0.
  swdDefaultBox_->setChecked(true);
  subOsc3mBox_->setChecked(true);
  pinIoBox_->setChecked(true);
}

// Disabling the group greys out the boxes inside it but changes neither their ticks nor choices_.
// The model box lies outside the group and stays usable, so a pick can enable the group again.
void UserOptionChooser::setOptionGroupEnabled(bool enabled) { optionGroup_->setEnabled(enabled); }

// ---- Model pick ------------------------------------------------------------------

void UserOptionChooser::applyChooserRow(int index) {
  optionGroup_->setEnabled(true);
  // The entries depend on the profile, so the list is emptied and filled again below. Only the
  // selection on screen is lost: the size already in choices_ stays until the operator picks
  // another.
  hardLockSizeBox_->clear();
  hardLockSizeBox_->setPlaceholderText(QString());

  // An earlier ReducedProfile row may have hidden these controls. All are shown first, so the
  // cases below only have to hide what their own profile lacks.
  for (QWidget* w : std::initializer_list<QWidget*>{dataFlashBox_, dataFlashSizeBox_, pc01IoBox_, swdDefaultBox_,
                                                    swdAlternateBox_, subOsc500kBox_, subOsc3mBox_}) {
    w->setVisible(true);
  }
  pinIoBox_->setText(pinIoText(kPinIoLabelPa00));

  const CatalogueRow* row = catalogueRow(index);
  // This must come before the hard-lock list is filled, because the choice of list reads the
  // reducedProfile value set here.
  chooseChooserRow(choices_, row);
  // An index without a row leaves the controls visible and gets the full hard-lock list.
  if (row != nullptr) {
    switch (row->chooserProfile) {
      case OptionProfile::SwdProfile:
        pc01IoBox_->setVisible(true);
        // Both texts are set again here because an earlier HsoscProfile row may have replaced
        // them.
        swdAlternateBox_->setText(tr("SWD为PA0.1/2"));
        swdDefaultBox_->setText(tr("SWD默认"));
        break;
      case OptionProfile::HsoscProfile:
        pc01IoBox_->setVisible(false);
        // The same two boxes and the same bit 14 serve another setting here: ticking "HSOSC=48M"
        // sets the bit, ticking "HSOSC=96M" clears it.
        swdAlternateBox_->setText(QStringLiteral("HSOSC=48M"));
        swdDefaultBox_->setText(QStringLiteral("HSOSC=96M"));
        break;
      case OptionProfile::ReducedProfile:
        // Hiding a box does not untick it and runs no handler. The bits that have to go with the
        // hidden boxes were cleared by chooseChooserRow above.
        dataFlashBox_->setVisible(false);
        dataFlashSizeBox_->setVisible(false);
        pc01IoBox_->setVisible(false);
        pinIoBox_->setText(pinIoText(row->chooserPinIoLabel));
        swdDefaultBox_->setVisible(false);
        swdAlternateBox_->setVisible(false);
        subOsc500kBox_->setVisible(false);
        subOsc3mBox_->setVisible(false);
        break;
    }
  }

  // SwdProfile stands for both profiles that are not reduced. The list shown and the flag must
  // agree, as chooserHardLockSize reads position 1 as 4K with the reduced flag and as 1K without
  // it.
  for (std::string_view item :
       hardLockItems(choices_.reducedProfile ? OptionProfile::ReducedProfile : OptionProfile::SwdProfile)) {
    hardLockSizeBox_->addItem(qs(item));
  }
  hardLockSizeBox_->setCurrentIndex(-1);
}

// ---- Option record -------------------------------------------------------------------

void UserOptionChooser::applyChooserOptionRecord(uint32_t value) {
  const OptionRecordFields rec = decodeOptionRecordMsbFirst(value);

  // The boxes move as the record says, their handlers running as a click
  // runs them; the word then holds what the record gives and nothing else.
  watchdogOffBox_->setChecked(rec.watchdogDisabled);
  dataFlashSizeBox_->setCurrentIndex(rec.dataFlashCode);  // selection only, its handler does not run
  // A code of 0 leaves the list as it was, enabled or not; the record never disables it.
  if (rec.dataFlashCode != 0) dataFlashSizeBox_->setEnabled(true);
  switch (rec.pins) {
    case PinNibble::PinIoReserved:
      pinIoBox_->setChecked(false);
      pc01IoBox_->setChecked(true);
      break;
    case PinNibble::Pc01Reserved:
      pinIoBox_->setChecked(true);
      pc01IoBox_->setChecked(false);
      break;
    case PinNibble::BothIo:
      pinIoBox_->setChecked(true);
      pc01IoBox_->setChecked(true);
      break;
  }
  // Changing one box of a pair already flips the other through its handler. Setting both makes the
  // result independent of which one was out of step.
  swdAlternateBox_->setChecked(rec.swdAlternate);
  swdDefaultBox_->setChecked(!rec.swdAlternate);
  subOsc500kBox_->setChecked(rec.subOsc500k);
  subOsc3mBox_->setChecked(!rec.subOsc500k);

  // This has to stay last, because the handlers leave side effects. For PinIoReserved, ticking the
  // PC0.1 box after unticking the pin box clears pinReserved again, although the record asks for
  // it. Replacing all choices puts that right and also drops earlier protection, hard-lock and
  // supply choices.
  choices_ = chooserChoicesOfRecord(value);
}

// ---- Handlers ---------------------------------------------------------------------------

void UserOptionChooser::onModelPicked() { applyChooserRow(modelBox_->currentIndex()); }

void UserOptionChooser::onHardLockSizePicked() { chooseHardLockPosition(choices_, hardLockSizeBox_->currentIndex()); }

void UserOptionChooser::onDataFlashSizePicked() {
  chooseDataFlashPosition(choices_, dataFlashSizeBox_->currentIndex());
}

void UserOptionChooser::onReadProtectToggled(bool checked) { choices_.readProtect = checked; }

void UserOptionChooser::onDebugProtectToggled(bool checked) { choices_.debugProtect = checked; }

// Unticking only disables the size list. The size picked earlier stays in choices_ and is still
// packed into the word.
void UserOptionChooser::onHardLockToggled(bool checked) {
  choices_.hardLock = checked;
  hardLockSizeBox_->setEnabled(checked);
}

// Either change puts the list back on "No Data Flash", and the list is usable while the box is
// ticked.
void UserOptionChooser::onDataFlashToggled(bool checked) {
  chooseDataFlashBox(choices_, checked);
  dataFlashSizeBox_->setCurrentIndex(0);  // selection only, its handler does not run
  dataFlashSizeBox_->setEnabled(checked);
}

void UserOptionChooser::onWatchdogOffToggled(bool checked) { chooseWatchdogBox(choices_, checked); }

void UserOptionChooser::onPinIoToggled(bool checked) { choosePinIoBox(choices_, checked); }

// The two SWD boxes act as a pair of which one is ticked. Ticking this one unticks the other,
// whose handler stores the same value and calls setChecked here again; the state is already right,
// so no further signal comes and the exchange ends.
void UserOptionChooser::onSwdDefaultToggled(bool checked) {
  choices_.swdAlternate = !checked;
  swdAlternateBox_->setChecked(!checked);
}

void UserOptionChooser::onSwdAlternateToggled(bool checked) {
  choices_.swdAlternate = checked;
  swdDefaultBox_->setChecked(!checked);
}

// Works as a pair with the 3M box in the same way as the SWD boxes; both handlers write the one
// field subOsc500k, the 3M box inverted.
void UserOptionChooser::onSubOsc500kToggled(bool checked) {
  choices_.subOsc500k = checked;
  subOsc3mBox_->setChecked(!checked);
}

void UserOptionChooser::onSubOsc3mToggled(bool checked) {
  choices_.subOsc500k = !checked;
  subOsc500kBox_->setChecked(!checked);
}

void UserOptionChooser::onSupply5vToggled(bool checked) { choices_.supply5V = checked; }

// This box and the pin box both write pinReserved, so the one changed last decides bit 13.
void UserOptionChooser::onPc01IoToggled(bool checked) { choosePc01Box(choices_, checked); }

// ---- Closing -------------------------------------------------------------------------------

void UserOptionChooser::done(int result) {
  // Only the closing of a shown window is a confirmation; a second done()
  // on the hidden window sends nothing again.
  const bool wasShown = isVisible();
  // This call hides the window, which is why the visibility is read before it.
  QDialog::done(result);
  if (wasShown) sendChosenWord();
}

void UserOptionChooser::sendChosenWord() {
  // The callback may be unset, and calling an empty std::function would throw.
  if (sendUserOption) sendUserOption(chooserOptionWord());
}
