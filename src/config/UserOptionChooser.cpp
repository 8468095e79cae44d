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

constexpr int kClientWidth = 232;
constexpr int kClientHeight = 282;

const char* const kHardLockItems[] = {"No Hard Lock", "1K", "2K", "4K", "All Hard Lock"};
const char* const kDataFlashItems[] = {"No Data Flash", "1K", "2K", "4K"};

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(tr("User Option选择"));
  setFixedSize(kClientWidth, kClientHeight);
  setAttribute(Qt::WA_QuitOnClose, false);
  // 微软雅黑 (its stand-in); each control's designed size is set below.
  qim::fonts::use(this, qim::fonts::yahei(12));

  buildControls();
  connectHandlers();
  FormCreate();
  // Opened beside the main window, it is kept inside the screen.
  qim::keepInsideScreen(this);
}

TForm3::~TForm3() = default;

void TForm3::buildControls() {
  Label1 = look::label(this, "Label1", tr("文件没加密，无配置，请选择配置!"), 8, 8, 218, 17);
  Label1->setFont(qim::fonts::tahoma(14));
  QPalette red = Label1->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  Label1->setPalette(red);

  Label2 = look::label(this, "Label2", tr("Device"), 7, 31, 68, 24);
  look::setFontPixels(Label2, 17);
  ComboBox3 = look::comboBox(this, "ComboBox3", 78, 32, 145, 25);
  look::setFontPixels(ComboBox3, 12);
  ComboBox3->setPlaceholderText(QStringLiteral("QIM-LA-V2J"));
  for (const CatalogueRow& row : catalogueRows()) ComboBox3->addItem(qs(row.chooserName));
  ComboBox3->setCurrentIndex(-1);

  GroupBox1 = look::group(this, "GroupBox1", 1, 64, 234, 219);
  Panel1 = look::heading(GroupBox1, "Panel1", tr("User option"));
  look::setFontPixels(Panel1, 16);

  auto box = [this](const char* name, const QString& text, int x, int y) {
    QCheckBox* b = look::checkBox(GroupBox1, name, text, x, y, 104, 21);
    look::setFontPixels(b, 14);
    return b;
  };
  CheckBox1 = box("CheckBox1", tr("读保护"), 7, 44);
  CheckBox11 = box("CheckBox11", QStringLiteral("VDD=5V"), 110, 44);
  CheckBox11->setFont(qim::fonts::tahoma(14));
  CheckBox2 = box("CheckBox2", tr("Debug保护"), 7, 65);
  CheckBox12 = box("CheckBox12", tr("PC0.1用作IO"), 110, 65);
  CheckBox3 = box("CheckBox3", tr("HardLock"), 7, 91);
  ComboBox1 = look::comboBox(GroupBox1, "ComboBox1", 104, 89, 118, 25);
  look::setFontPixels(ComboBox1, 12);
  ComboBox1->setPlaceholderText(QString::fromUtf8(kHardLockItems[0]));
  for (const char* item : kHardLockItems) ComboBox1->addItem(QString::fromUtf8(item));
  ComboBox1->setCurrentIndex(-1);
  CheckBox4 = box("CheckBox4", tr("DataFlash"), 7, 122);
  // Shown ticked by design; the word's data-flash bits start at 0 all the same.
  CheckBox4->setChecked(true);
  ComboBox2 = look::comboBox(GroupBox1, "ComboBox2", 104, 121, 118, 25);
  look::setFontPixels(ComboBox2, 12);
  ComboBox2->setPlaceholderText(QStringLiteral("4K"));
  for (const char* item : kDataFlashItems) ComboBox2->addItem(QString::fromUtf8(item));
  ComboBox2->setCurrentIndex(-1);
  CheckBox7 = box("CheckBox7", tr("SWD默认"), 7, 149);
  CheckBox8 = box("CheckBox8", tr("SWD为PA0.1/2"), 110, 149);
  CheckBox8->resize(120, CheckBox8->height());
  // "Sub-osc 500k" needs more than the designed 104 px: its row's right box
  // moves right by the difference, which its own text leaves free.
  CheckBox9 = box("CheckBox9", tr("副晶振500K"), 7, 172);
  CheckBox9->resize(112, CheckBox9->height());
  CheckBox10 = box("CheckBox10", tr("副晶振3M"), 120, 172);
  CheckBox5 = box("CheckBox5", tr("禁止WDT"), 7, 196);
  CheckBox6 = box("CheckBox6", pinIoText(kPinIoLabelPa00), 110, 196);
  CheckBox6->resize(120, CheckBox6->height());
}

void TForm3::connectHandlers() {
  connect(ComboBox3, &QComboBox::activated, this, [this](int) { ComboBox3Click(); });
  connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Click(); });
  connect(ComboBox2, &QComboBox::activated, this, [this](int) { ComboBox2Click(); });

  const std::pair<QCheckBox*, void (TForm3::*)(bool)> boxes[] = {
      {CheckBox1, &TForm3::CheckBox1Click},   {CheckBox2, &TForm3::CheckBox2Click},
      {CheckBox3, &TForm3::CheckBox3Click},   {CheckBox4, &TForm3::CheckBox4Click},
      {CheckBox5, &TForm3::CheckBox5Click},   {CheckBox6, &TForm3::CheckBox6Click},
      {CheckBox7, &TForm3::CheckBox7Click},   {CheckBox8, &TForm3::CheckBox8Click},
      {CheckBox9, &TForm3::CheckBox9Click},   {CheckBox10, &TForm3::CheckBox10Click},
      {CheckBox11, &TForm3::CheckBox11Click}, {CheckBox12, &TForm3::CheckBox12Click},
  };
  for (const auto& [box, handler] : boxes) {
    connect(box, &QCheckBox::toggled, this, [this, handler = handler](bool checked) {
      (this->*handler)(checked);
    });
  }
}

void TForm3::FormCreate() {
  ComboBox1->setEnabled(false);
  ComboBox2->setEnabled(false);
  // Their handlers run and clear bits 14, 15, 13 and 17: the word stays 0.
  CheckBox7->setChecked(true);
  CheckBox10->setChecked(true);
  CheckBox6->setChecked(true);
}

void TForm3::setOptionGroupEnabled(bool enabled) { GroupBox1->setEnabled(enabled); }

// ---- Model pick ------------------------------------------------------------------

void TForm3::ApplyChooserRow(int index) {
  GroupBox1->setEnabled(true);
  ComboBox1->clear();
  ComboBox1->setPlaceholderText(QString());

  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox4, ComboBox2, CheckBox12, CheckBox7,
                                                    CheckBox8, CheckBox9, CheckBox10}) {
    w->setVisible(true);
  }
  CheckBox6->setText(pinIoText(kPinIoLabelPa00));

  const CatalogueRow* row = catalogueRow(index);
  chooseChooserRow(choices_, row);
  if (row != nullptr) {
    switch (row->chooserProfile) {
      case OptionProfile::SwdProfile:
        CheckBox12->setVisible(true);
        CheckBox8->setText(tr("SWD为PA0.1/2"));
        CheckBox7->setText(tr("SWD默认"));
        break;
      case OptionProfile::HsoscProfile:
        CheckBox12->setVisible(false);
        CheckBox8->setText(QStringLiteral("HSOSC=48M"));
        CheckBox7->setText(QStringLiteral("HSOSC=96M"));
        break;
      case OptionProfile::ReducedProfile:
        CheckBox4->setVisible(false);
        ComboBox2->setVisible(false);
        CheckBox12->setVisible(false);
        CheckBox6->setText(pinIoText(row->chooserPinIoLabel));
        CheckBox7->setVisible(false);
        CheckBox8->setVisible(false);
        CheckBox9->setVisible(false);
        CheckBox10->setVisible(false);
        break;
    }
  }

  for (std::string_view item :
       hardLockItems(choices_.reducedProfile ? OptionProfile::ReducedProfile : OptionProfile::SwdProfile)) {
    ComboBox1->addItem(qs(item));
  }
  ComboBox1->setCurrentIndex(-1);
}

// ---- Option record -------------------------------------------------------------------

void TForm3::ApplyChooserOptionRecord(uint32_t value) {
  const OptionRecordFields rec = decodeOptionRecordMsbFirst(value);

  // The boxes move as the record says, their handlers running as a click
  // runs them; the word then holds what the record gives and nothing else.
  CheckBox5->setChecked(rec.watchdogDisabled);
  ComboBox2->setCurrentIndex(rec.dataFlashCode);  // selection only, its handler does not run
  if (rec.dataFlashCode != 0) ComboBox2->setEnabled(true);
  switch (rec.pins) {
    case PinNibble::PinIoReserved:
      CheckBox6->setChecked(false);
      CheckBox12->setChecked(true);
      break;
    case PinNibble::Pc01Reserved:
      CheckBox6->setChecked(true);
      CheckBox12->setChecked(false);
      break;
    case PinNibble::BothIo:
      CheckBox6->setChecked(true);
      CheckBox12->setChecked(true);
      break;
  }
  CheckBox8->setChecked(rec.swdAlternate);
  CheckBox7->setChecked(!rec.swdAlternate);
  CheckBox9->setChecked(rec.subOsc500k);
  CheckBox10->setChecked(!rec.subOsc500k);

  choices_ = chooserChoicesOfRecord(value);
}

// ---- Handlers ---------------------------------------------------------------------------

void TForm3::ComboBox3Click() { ApplyChooserRow(ComboBox3->currentIndex()); }

void TForm3::ComboBox1Click() { chooseHardLockPosition(choices_, ComboBox1->currentIndex()); }

void TForm3::ComboBox2Click() { chooseDataFlashPosition(choices_, ComboBox2->currentIndex()); }

void TForm3::CheckBox1Click(bool checked) { choices_.readProtect = checked; }

void TForm3::CheckBox2Click(bool checked) { choices_.debugProtect = checked; }

void TForm3::CheckBox3Click(bool checked) {
  choices_.hardLock = checked;
  ComboBox1->setEnabled(checked);
}

void TForm3::CheckBox4Click(bool checked) {
  chooseDataFlashBox(choices_, checked);
  ComboBox2->setCurrentIndex(0);  // selection only, its handler does not run
  ComboBox2->setEnabled(checked);
}

void TForm3::CheckBox5Click(bool checked) { chooseWatchdogBox(choices_, checked); }

void TForm3::CheckBox6Click(bool checked) { choosePinIoBox(choices_, checked); }

void TForm3::CheckBox7Click(bool checked) {
  choices_.swdAlternate = !checked;
  CheckBox8->setChecked(!checked);
}

void TForm3::CheckBox8Click(bool checked) {
  choices_.swdAlternate = checked;
  CheckBox7->setChecked(!checked);
}

void TForm3::CheckBox9Click(bool checked) {
  choices_.subOsc500k = checked;
  CheckBox10->setChecked(!checked);
}

void TForm3::CheckBox10Click(bool checked) {
  choices_.subOsc500k = !checked;
  CheckBox9->setChecked(!checked);
}

void TForm3::CheckBox11Click(bool checked) { choices_.supply5V = checked; }

void TForm3::CheckBox12Click(bool checked) { choosePc01Box(choices_, checked); }

// ---- Closing -------------------------------------------------------------------------------

void TForm3::done(int result) {
  // Only the closing of a shown window is a confirmation; a second done()
  // on the hidden window sends nothing again.
  const bool wasShown = isVisible();
  QDialog::done(result);
  if (wasShown) FormClose();
}

void TForm3::FormClose() {
  if (sendUserOption) sendUserOption(chooserOptionWord());
}
