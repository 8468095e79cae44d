// SPDX-License-Identifier: Apache-2.0
#include "config/ConfigWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "settings/InstallationSettings.h"
#include "ui/Language.h"
#include "ui/MessageBox.h"
#include "ui/WindowFit.h"
#include "ui/WindowFonts.h"
#include "config/OptionTexts.h"
#include "config/WindowLook.h"
#include "devices/DeviceCatalogue.h"
#include "files/Merge.h"

using namespace qim;

namespace {

// Window size in client pixels.
constexpr int kClientWidth = 649;
constexpr int kClientHeight = 623;

// Hex grid design: 17 columns (address + 16 bytes), 28 rows, 19-pixel cells.
constexpr int kGridColumns = 17;
constexpr int kGridRows = 28;
constexpr int kGridCellSize = 19;
// The grid's digits: two in a 19-pixel column, four in the 36-pixel address
// column, with one pixel left on either side.
constexpr int kGridFontPixels = 12;
constexpr int kGridCellPadding = 1;

// A cell of the hex grid: its text centred with a one-pixel padding instead
// of the style's item margins, and never elided. Background, selection and
// focus are the style's.
class HexCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty()) return;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(opt.rect.adjusted(kGridCellPadding, 0, -kGridCellPadding, 0), Qt::AlignCenter, text);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QFontMetrics fm(opt.font);
    return QSize(fm.horizontalAdvance(opt.text) + 2 * kGridCellPadding, fm.height() + 2 * kGridCellPadding);
  }
};

// Items of the hard-lock list as designed, before the first model pick.
const char* const kDesignedHardLockItems[] = {"No Hard lock", "1K", "2K", "4K", "All Hard lock"};
const char* const kDataFlashItems[] = {"No Data Flash", "1K", "2K", "4K"};

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TForm2::TForm2(QWidget* parent) : TForm2(installationSettings(), parent) {}

TForm2::TForm2(const InstallationSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      defaultPassword_(settings.defaultPassword),
      mergeImage_(std::make_unique<MergeImage>()) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(tr("MCU 配置选项"));
  setFixedSize(kClientWidth, kClientHeight);
  // Closing this window never ends the program; the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  // 微软雅黑 (its stand-in) 12 px where the design names no size.
  qim::fonts::use(this, qim::fonts::yahei(12));

  buildControls();
  connectHandlers();
  FormCreate();
  // On a screen smaller than the design the window shrinks and scrolls.
  qim::scrollWhenSmall(this);
}

TForm2::~TForm2() = default;

// ---- Controls -----------------------------------------------------------------

void TForm2::buildControls() {
  // Top row: model, ROM size, voltage.
  Label1 = look::label(this, "Label1", tr("器件型号"), 4, 7, 73, 19);
  ComboBox4 = look::comboBox(this, "ComboBox4", 72, 1, 138, 29);
  look::setFontPixels(ComboBox4, 16);
  ComboBox4->setPlaceholderText(qs(kInitialModelText));
  for (const CatalogueRow& row : catalogueRows()) ComboBox4->addItem(qs(row.name));
  ComboBox4->setCurrentIndex(-1);
  Label2 = look::label(this, "Label2", tr("ROM大小"), 211, 5, 72, 19);
  Edit2 = look::edit(this, "Edit2", QStringLiteral("32K"), 285, 1, 56, 29);
  Edit2->setEnabled(false);
  Label3 = look::label(this, "Label3", tr("芯片电压"), 343, 6, 64, 19);
  ComboBox3 = look::comboBox(this, "ComboBox3", 409, 1, 65, 29);
  ComboBox3->setPlaceholderText(QStringLiteral("5V"));
  ComboBox3->addItems({QStringLiteral("5V"), QStringLiteral("3V")});
  ComboBox3->setCurrentIndex(-1);

  // File view (left side).
  BitBtn1 = look::button(this, "BitBtn1", tr("打开文件"), 4, 38, 90, 29);
  Edit3 = look::edit(this, "Edit3", QString(), 98, 39, 280, 27);
  Edit3->setReadOnly(true);
  Label5 = look::label(this, "Label5", tr("文件视窗"), 4, 72, 80, 19);
  StringGrid1 = new QTableWidget(kGridRows, kGridColumns, this);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setGeometry(4, 92, 374, 430);
  StringGrid1->setFont(qim::fonts::tahoma(kGridFontPixels));
  StringGrid1->setItemDelegate(new HexCellDelegate(StringGrid1));
  StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  StringGrid1->horizontalHeader()->setDefaultSectionSize(kGridCellSize);
  StringGrid1->verticalHeader()->setDefaultSectionSize(kGridCellSize);
  for (int c = 0; c < kGridColumns; ++c) StringGrid1->setColumnWidth(c, kGridCellSize);
  for (int r = 0; r < kGridRows; ++r) StringGrid1->setRowHeight(r, kGridCellSize);
  // Row 0 and column 0 are ordinary cells holding the titles and addresses.
  StringGrid1->horizontalHeader()->hide();
  StringGrid1->verticalHeader()->hide();
  StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Button3 = look::button(this, "Button3", tr("上一页"), 4, 526, 75, 27);
  Button3->hide();
  Button4 = look::button(this, "Button4", tr("下一页"), 84, 526, 75, 27);
  Button4->hide();

  // Merge (left, bottom).
  CheckBox20 = look::checkBox(this, "CheckBox20", tr("合并"), 4, 563, 60, 22);
  Edit11 = look::edit(this, "Edit11", QString(), 66, 561, 210, 27);
  Edit11->setReadOnly(true);
  Button5 = look::button(this, "Button5", tr("合并文件"), 282, 559, 96, 30);

  // File information.
  GroupBox1 = look::group(this, "GroupBox1", 382, 38, 261, 139);
  Panel2 = look::heading(GroupBox1, "Panel2", tr("文件信息"));
  look::label(GroupBox1, "Label4", tr("起始地址"), 10, 42, 76, 19);
  Edit4 = look::edit(GroupBox1, "Edit4", QStringLiteral("0000H"), 88, 40, 120, 22);
  Edit4->setEnabled(false);
  look::label(GroupBox1, "Label6", tr("终止地址"), 10, 66, 76, 19);
  Edit5 = look::edit(GroupBox1, "Edit5", QStringLiteral("7FFFH"), 88, 64, 120, 22);
  Edit5->setEnabled(false);
  look::label(GroupBox1, "Label7", tr("校验和"), 10, 90, 76, 19);
  Edit6 = look::edit(GroupBox1, "Edit6", QStringLiteral("0000H"), 88, 88, 120, 22);
  Edit6->setEnabled(false);
  look::label(GroupBox1, "Label8", tr("芯片电压"), 10, 114, 76, 19);
  Edit7 = look::edit(GroupBox1, "Edit7", QStringLiteral("5V"), 88, 112, 120, 22);
  Edit7->setEnabled(false);

  // User options.
  GroupBox2 = look::group(this, "GroupBox2", 382, 177, 261, 184);
  Panel1 = look::heading(GroupBox2, "Panel1", tr("用户选项"));
  CheckBox1 = look::checkBox(GroupBox2, "CheckBox1", tr("读保护"), 10, 38, 110, 19);
  CheckBox2 = look::checkBox(GroupBox2, "CheckBox2", tr("DEBUG保护"), 10, 59, 110, 19);
  CheckBox3 = look::checkBox(GroupBox2, "CheckBox3", tr("Hard Lock"), 10, 80, 110, 19);
  ComboBox1 = look::comboBox(GroupBox2, "ComboBox1", 128, 71, 130, 25);
  look::setFontPixels(ComboBox1, 12);
  ComboBox1->setPlaceholderText(QString::fromUtf8(kDesignedHardLockItems[0]));
  for (const char* item : kDesignedHardLockItems) ComboBox1->addItem(QString::fromUtf8(item));
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEnabled(false);
  CheckBox4 = look::checkBox(GroupBox2, "CheckBox4", tr("DataFlash"), 10, 103, 110, 19);
  ComboBox2 = look::comboBox(GroupBox2, "ComboBox2", 128, 99, 130, 25);
  look::setFontPixels(ComboBox2, 12);
  ComboBox2->setPlaceholderText(QString::fromUtf8(kDataFlashItems[0]));
  for (const char* item : kDataFlashItems) ComboBox2->addItem(QString::fromUtf8(item));
  ComboBox2->setCurrentIndex(-1);
  ComboBox2->setEnabled(false);
  CheckBox17 = look::checkBox(GroupBox2, "CheckBox17", tr("PC0.1用作IO"), 128, 40, 130, 22);
  look::setFontPixels(CheckBox17, 17);
  CheckBox13 = look::checkBox(GroupBox2, "CheckBox13", tr("SWD默认"), 10, 127, 115, 19);
  CheckBox14 = look::checkBox(GroupBox2, "CheckBox14", tr("SWD为PA0.1/2"), 127, 127, 130, 19);
  CheckBox15 = look::checkBox(GroupBox2, "CheckBox15", tr("副晶振500K"), 10, 145, 115, 19);
  CheckBox16 = look::checkBox(GroupBox2, "CheckBox16", tr("副晶振3M"), 127, 145, 130, 19);
  CheckBox11 = look::checkBox(GroupBox2, "CheckBox11", tr("禁止WDT"), 10, 164, 115, 19);
  CheckBox12 = look::checkBox(GroupBox2, "CheckBox12", pinIoText(kPinIoLabelPa00), 127, 164, 130, 19);

  // Programming options.
  GroupBox3 = look::group(this, "GroupBox3", 382, 361, 261, 150);
  Panel3 = look::heading(GroupBox3, "Panel3", tr("编程选项"));
  look::label(GroupBox3, "Label9", tr("编程器密码"), 8, 34, 86, 19);
  Edit9 = look::edit(GroupBox3, "Edit9", QString(), 96, 32, 156, 24);
  Edit9->setEchoMode(QLineEdit::Password);
  Edit9->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
  look::label(GroupBox3, "Label10", tr("用户信息代码"), 8, 66, 86, 19);
  Edit1 = look::edit(GroupBox3, "Edit1", QString(), 96, 64, 156, 24);
  CheckBox10 = look::checkBox(GroupBox3, "CheckBox10", tr("滚动"), 8, 100, 64, 22);
  CheckBox19 = look::checkBox(GroupBox3, "CheckBox19", tr("16进制"), 76, 100, 76, 22);
  CheckBox18 = look::checkBox(GroupBox3, "CheckBox18", tr("文件不加密"), 156, 100, 100, 22);

  // Auto-programming.
  Panel4 = new QFrame(this);
  Panel4->setObjectName(QStringLiteral("Panel4"));
  Panel4->setGeometry(382, 513, 261, 62);
  Panel4->setFrameShape(QFrame::StyledPanel);
  look::label(Panel4, "Label11", tr("自动编程设定"), 6, 4, 120, 19);
  CheckBox5 = look::checkBox(Panel4, "CheckBox5", tr("空校验"), 6, 32, 64, 22);
  CheckBox6 = look::checkBox(Panel4, "CheckBox6", tr("擦除"), 70, 32, 52, 22);
  CheckBox7 = look::checkBox(Panel4, "CheckBox7", tr("user option"), 122, 32, 88, 22);
  CheckBox8 = look::checkBox(Panel4, "CheckBox8", tr("校验"), 208, 32, 52, 22);

  Button2 = look::button(this, "Button2", tr("导出量产文件"), 382, 580, 261, 36);
}

void TForm2::connectHandlers() {
  connect(ComboBox4, &QComboBox::activated, this, [this](int) { ComboBox4Click(); });
  connect(ComboBox3, &QComboBox::activated, this, [this](int) { ComboBox3Click(); });
  connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Click(); });
  connect(ComboBox2, &QComboBox::activated, this, [this](int) { ComboBox2Click(); });

  const std::pair<QCheckBox*, void (TForm2::*)(bool)> boxes[] = {
      {CheckBox1, &TForm2::CheckBox1Click},   {CheckBox2, &TForm2::CheckBox2Click},
      {CheckBox3, &TForm2::CheckBox3Click},   {CheckBox4, &TForm2::CheckBox4Click},
      {CheckBox11, &TForm2::CheckBox11Click}, {CheckBox12, &TForm2::CheckBox12Click},
      {CheckBox13, &TForm2::CheckBox13Click}, {CheckBox14, &TForm2::CheckBox14Click},
      {CheckBox15, &TForm2::CheckBox15Click}, {CheckBox16, &TForm2::CheckBox16Click},
      {CheckBox17, &TForm2::CheckBox17Click}, {CheckBox5, &TForm2::CheckBox5Click},
      {CheckBox6, &TForm2::CheckBox6Click},   {CheckBox7, &TForm2::CheckBox7Click},
      {CheckBox8, &TForm2::CheckBox8Click},   {CheckBox10, &TForm2::CheckBox10Click},
      {CheckBox19, &TForm2::CheckBox19Click},
  };
  for (const auto& [box, handler] : boxes) {
    connect(box, &QCheckBox::toggled, this, [this, handler = handler](bool checked) {
      (this->*handler)(checked);
    });
  }
  connectFileHandlers();
}

void TForm2::FormCreate() {
  // Heading colour and window background.
  for (QLabel* heading : {Panel1, Panel2, Panel3}) look::setBackground(heading, look::kSilver);
  look::setBackground(this, look::kWindowBackground);

  setCreationDefaults(state_);  // end address 0x7FFF, 5 V, "Q-LA-V2J", fixed user code
  state_.mergeMode = false;
  state_.mergeFileCount = 0;
  Button5->setEnabled(false);
  Edit11->setEnabled(false);

  Edit9->setText(QString::fromStdString(defaultPassword_));
}

// ---- Model pick -------------------------------------------------------------------

void TForm2::ApplyCatalogueRow(int index) {
  // Everything visible again, the PinIoBox with its common label.
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox4, ComboBox2, CheckBox13, CheckBox14,
                                                    CheckBox15, CheckBox16, CheckBox17}) {
    w->setVisible(true);
  }
  CheckBox12->setText(pinIoText(kPinIoLabelPa00));

  beginCatalogueRow(state_);  // flag 0, OptionBits AND 0xC8

  // The list is rebuilt from empty and has no selection afterwards.
  ComboBox1->clear();
  ComboBox1->setPlaceholderText(QString());

  const CatalogueRow* row = catalogueRow(index);
  if (row != nullptr) {
    Edit2->setText(qs(row->romText()));
    showEndAddress(row->endAddress(), true);
    applyCatalogueRowIdentity(state_, *row);

    switch (row->profile) {
      case OptionProfile::SwdProfile:
        CheckBox17->setVisible(true);
        CheckBox14->setText(tr("SWD为PA0.1/2"));
        CheckBox13->setText(tr("SWD默认"));
        break;
      case OptionProfile::HsoscProfile:
        CheckBox17->setVisible(false);
        CheckBox14->setText(QStringLiteral("HSOSC=48M"));
        CheckBox13->setText(QStringLiteral("HSOSC=96M"));
        break;
      case OptionProfile::ReducedProfile:
        CheckBox4->setVisible(false);
        ComboBox2->setVisible(false);
        // The flag is still 0 here, so the pair's handlers run: bit 6 is
        // cleared and "SWD默认" ends checked.
        CheckBox14->setChecked(false);
        for (QWidget* w : std::initializer_list<QWidget*>{CheckBox14, CheckBox15, CheckBox16,
                                                          CheckBox17, CheckBox13}) {
          w->setVisible(false);
        }
        CheckBox12->setText(pinIoText(row->pinIoLabel));
        break;
    }

    for (std::string_view item : hardLockItems(row->profile)) ComboBox1->addItem(qs(item));
    ComboBox1->setCurrentIndex(-1);
  }

  finishCatalogueRow(state_, row);  // flag from the row, HardLockBits bit 7
}

// ---- Option record -------------------------------------------------------------------

void TForm2::ApplyOptionRecord(uint32_t value) {
  const OptionRecordFields rec = decodeOptionRecordLsbFirst(value);

  // The boxes move as the record says; their handlers run as a click runs
  // them. What remains in ConfigState is then set by the shared rule, which
  // also sets the reserved pin (SupplyByte bit 5) when a box already stood
  // as the record wants and its handler therefore did not run: otherwise a
  // record reserving PC0.1 would leave the file reserving the other pin.
  CheckBox11->setChecked(rec.watchdogDisabled);
  ComboBox2->setCurrentIndex(rec.dataFlashCode);  // selection only, its handler does not run
  switch (rec.pins) {
    case PinNibble::PinIoReserved:
      CheckBox12->setChecked(false);
      CheckBox17->setChecked(true);
      break;
    case PinNibble::Pc01Reserved:
      CheckBox12->setChecked(true);
      CheckBox17->setChecked(false);
      break;
    case PinNibble::BothIo:
      CheckBox12->setChecked(true);
      CheckBox17->setChecked(true);
      break;
  }
  CheckBox14->setChecked(rec.swdAlternate);
  CheckBox13->setChecked(!rec.swdAlternate);
  CheckBox15->setChecked(rec.subOsc500k);
  CheckBox16->setChecked(!rec.subOsc500k);

  applyOptionRecordState(state_, value);
  if (state_.romSizeK == 32) {
    if (const auto layout = dataFlashLayout(32, rec.dataFlashCode)) showRomLayout(*layout);
  }
}

// ---- Display helpers ---------------------------------------------------------------

void TForm2::showEndAddress(uint32_t address, bool withSuffix) {
  Edit5->setText(QString::fromStdString(endAddressText(address, withSuffix)));
}

void TForm2::showRomLayout(const RomLayout& layout) {
  showEndAddress(layout.endAddress, false);
  Edit2->setText(qs(layout.romText));
}

// ---- Model, voltage and option handlers -------------------------------------------

void TForm2::ComboBox4Click() { ApplyCatalogueRow(ComboBox4->currentIndex()); }

void TForm2::ComboBox3Click() {
  if (const auto text = applyVoltagePosition(state_, ComboBox3->currentIndex())) {
    Edit7->setText(qs(*text));
  }
}

void TForm2::ComboBox1Click() { applyHardLockPosition(state_, ComboBox1->currentIndex()); }

void TForm2::ComboBox2Click() {
  if (guarded()) return;
  if (const auto layout = applyDataFlashSize(state_, ComboBox2->currentIndex())) {
    showRomLayout(*layout);
  }
}

void TForm2::CheckBox1Click(bool checked) { state_.setOptionBit(kOptReadProtect, checked); }

void TForm2::CheckBox2Click(bool checked) { state_.setOptionBit(kOptDebugProtect, checked); }

void TForm2::CheckBox3Click(bool checked) {
  state_.setOptionBit(kOptHardLock, checked);
  ComboBox1->setEnabled(checked);
}

void TForm2::CheckBox4Click(bool checked) {
  if (guarded()) return;
  ComboBox2->setEnabled(checked);
  if (const auto layout = applyDataFlashBox(state_, checked)) showRomLayout(*layout);
}

void TForm2::CheckBox11Click(bool checked) { state_.setOptionBit(kOptWatchdogDisabled, checked); }

void TForm2::CheckBox12Click(bool checked) { applyPinIoBox(state_, checked); }

void TForm2::CheckBox17Click(bool checked) {
  if (guarded()) return;
  applyPc01Box(state_, checked);
}

void TForm2::CheckBox13Click(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSwdAlternate, !checked);
  CheckBox14->setChecked(!checked);
}

void TForm2::CheckBox14Click(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSwdAlternate, checked);
  CheckBox13->setChecked(!checked);
}

void TForm2::CheckBox15Click(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSubOsc500k, checked);
  CheckBox16->setChecked(!checked);
}

void TForm2::CheckBox16Click(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSubOsc500k, !checked);
  CheckBox15->setChecked(!checked);
}

// ---- Programming options and auto-programming ---------------------------------------

void TForm2::CheckBox5Click(bool checked) {
  state_.setAutoProgramFlag(kAutoBlankCheck, checked);
  if (checked) showMessage(this, tr("选择空校验之后，编程过的芯片将无法编程!"));
}

void TForm2::CheckBox6Click(bool checked) { state_.setAutoProgramFlag(kAutoErase, checked); }

void TForm2::CheckBox7Click(bool checked) { state_.setAutoProgramFlag(kAutoUserOption, checked); }

void TForm2::CheckBox8Click(bool checked) { state_.setAutoProgramFlag(kAutoVerify, checked); }

void TForm2::CheckBox10Click(bool checked) {
  state_.userCodeMode = checked ? kUserCodeRolling : kUserCodeFixed;
}

void TForm2::CheckBox19Click(bool checked) {
  if (checked) showMessage(this, tr("该应用只有在固件版本2.10以上,PC软件版本2.4以上才支持!"));
}

QString TForm2::passwordText() const { return Edit9->text(); }
QString TForm2::userCodeText() const { return Edit1->text(); }
bool TForm2::userCodeHex() const { return CheckBox19->isChecked(); }
bool TForm2::rollingCode() const { return CheckBox10->isChecked(); }
bool TForm2::fileNotEnciphered() const { return CheckBox18->isChecked(); }

// ---- Closing ---------------------------------------------------------------------------

void TForm2::clearFileView() {
  Edit3->clear();
  // Every row below the header: a file whose lines hold several records has
  // more rows than lines, and a merge changes ConfigLineCount to another
  // file's count; either way no byte of the last view may stay behind.
  // Painting stays off while a large view is emptied.
  StringGrid1->setUpdatesEnabled(false);
  for (int r = 1; r < StringGrid1->rowCount(); ++r) {
    for (int c = 1; c < kGridColumns && c < StringGrid1->columnCount(); ++c) {
      if (QTableWidgetItem* item = StringGrid1->item(r, c)) item->setText(QString());
    }
  }
  StringGrid1->setUpdatesEnabled(true);
  if (onFileViewCleared) onFileViewCleared();
}

void TForm2::FormClose() {
  if (onClosed) onClosed();

  state_.setAutoProgramFlags(0);
  state_.setOptionBits(0);
  state_.setHardLockBits(0);
  state_.setDataFlashBits(0);
  state_.userCodeMode = kUserCodeFixed;

  // Unticking a ticked box runs its handler, as if the engineer had unticked it.
  for (QCheckBox* box : {CheckBox5, CheckBox6, CheckBox7, CheckBox8, CheckBox10, CheckBox1,
                         CheckBox2, CheckBox3, CheckBox4, CheckBox11, CheckBox13, CheckBox16,
                         CheckBox12, CheckBox14, CheckBox15, CheckBox17}) {
    box->setChecked(false);
  }

  clearFileView();
}

void TForm2::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}
