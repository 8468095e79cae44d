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

// The hex grid: 17 columns (address + 16 bytes), 28 rows, 19-pixel cells.
constexpr int kGridColumns = 17;
// 28 rows of 19 pixels need 532 pixels and the grid is 430 high, so the vertical scroll bar is
// part of normal use.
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

  // Draws in two passes: the style paints the item without its text, then the text goes on top
  // with this class's own padding.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The text is copied first and then cleared in the option, or the style would draw it as well,
    // with its margins and elision.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    // The option may carry no widget; the application's style then draws the cell.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty()) return;
    // The view uses one painter for many cells, so the font and pen set here must not carry over
    // to the next one.
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(opt.rect.adjusted(kGridCellPadding, 0, -kGridCellPadding, 0), Qt::AlignCenter, text);
    painter->restore();
  }

  // Measures the text with the same padding that paint() leaves, so a column sized to its contents
  // shows the whole text.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QFontMetrics fm(opt.font);
    return QSize(fm.horizontalAdvance(opt.text) + 2 * kGridCellPadding, fm.height() + 2 * kGridCellPadding);
  }
};

// Items of the hard-lock list before the first model pick (each model
// then gives its own).
const char* const kInitialHardLockItems[] = {"No Hard lock", "1K", "2K", "4K", "All Hard lock"};
// The order matters: applyOptionRecord() uses the record's data flash code as the position in this
// list, so code 2 selects "2K".
const char* const kDataFlashItems[] = {"No Data Flash", "1K", "2K", "4K"};

// A string_view need not end in a null character, so the length is passed along.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Takes the settings of the installation; the other constructor lets the caller supply them.
ConfigWindow::ConfigWindow(QWidget* parent) : ConfigWindow(installationSettings(), parent) {}

// Only the default password is kept from the settings. The window has a minimize and a close
// button but no maximize button, in line with its fixed size.
ConfigWindow::ConfigWindow(const InstallationSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      defaultPassword_(settings.defaultPassword),
      mergeImage_(std::make_unique<MergeImage>()) {
  setObjectName(QStringLiteral("configWindow"));
  setWindowTitle(tr("MCU 配置选项"));
  setFixedSize(kClientWidth, kClientHeight);
  // Closing this window never ends the program; the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  // 微软雅黑 (its stand-in) 12 px unless a control sets its own size.
  qim::fonts::use(this, qim::fonts::yahei(12));

  // The order is fixed: connecting needs the controls to exist, and the initial state writes into
  // them.
  buildControls();
  connectHandlers();
  setInitialState();
  // On a screen smaller than the window it shrinks and scrolls.
  qim::scrollWhenSmall(this);
}

// Defaulted here, where files/Merge.h is included, so that MergeImage is a complete type when
// mergeImage_ is destroyed.
ConfigWindow::~ConfigWindow() = default;

// ---- Controls -----------------------------------------------------------------

void ConfigWindow::buildControls() {
  // Top row: model, ROM size, voltage.
  modelLabel_ = look::label(this, "modelLabel", tr("器件型号"), 4, 7, 73, 19);
  modelBox_ = look::comboBox(this, "modelBox", 72, 1, 138, 29);
  look::setFontPixels(modelBox_, 16);
  modelBox_->setPlaceholderText(qs(kInitialModelText));
  // The items follow the catalogue's order because onModelPicked() hands the list position to
  // catalogueRow() as the row index.
  for (const CatalogueRow& row : catalogueRows()) modelBox_->addItem(qs(row.name));
  // Qt selects the first item added to an empty list. Going back to -1 leaves no model picked and
  // lets the placeholder show.
  modelBox_->setCurrentIndex(-1);
  romSizeLabel_ = look::label(this, "romSizeLabel", tr("ROM大小"), 211, 5, 72, 19);
  romSizeEdit_ = look::edit(this, "romSizeEdit", QStringLiteral("32K"), 285, 1, 56, 29);
  romSizeEdit_->setEnabled(false);
  voltageLabel_ = look::label(this, "voltageLabel", tr("芯片电压"), 343, 6, 64, 19);
  voltageBox_ = look::comboBox(this, "voltageBox", 409, 1, 65, 29);
  // The placeholder shows the 5 V that setCreationDefaults() puts into the state, although no item
  // is selected yet.
  voltageBox_->setPlaceholderText(QStringLiteral("5V"));
  voltageBox_->addItems({QStringLiteral("5V"), QStringLiteral("3V")});
  voltageBox_->setCurrentIndex(-1);

  // File view (left side).
  openButton_ = look::button(this, "openButton", tr("打开文件"), 4, 38, 90, 29);
  filePathEdit_ = look::edit(this, "filePathEdit", QString(), 98, 39, 280, 27);
  filePathEdit_->setReadOnly(true);
  fileViewLabel_ = look::label(this, "fileViewLabel", tr("文件视窗"), 4, 72, 80, 19);
  hexGrid_ = new QTableWidget(kGridRows, kGridColumns, this);
  hexGrid_->setObjectName(QStringLiteral("hexGrid"));
  hexGrid_->setGeometry(4, 92, 374, 430);
  hexGrid_->setFont(qim::fonts::tahoma(kGridFontPixels));
  // The grid doesn't take ownership of a delegate; making the grid its parent is what frees it.
  hexGrid_->setItemDelegate(new HexCellDelegate(hexGrid_));
  // The minimum goes down first, because a style's own minimum section size can be above 19 pixels
  // and would then override the cell size.
  hexGrid_->horizontalHeader()->setMinimumSectionSize(1);
  hexGrid_->verticalHeader()->setMinimumSectionSize(1);
  hexGrid_->horizontalHeader()->setDefaultSectionSize(kGridCellSize);
  hexGrid_->verticalHeader()->setDefaultSectionSize(kGridCellSize);
  for (int c = 0; c < kGridColumns; ++c) hexGrid_->setColumnWidth(c, kGridCellSize);
  for (int r = 0; r < kGridRows; ++r) hexGrid_->setRowHeight(r, kGridCellSize);
  // Row 0 and column 0 are ordinary cells holding the titles and addresses.
  hexGrid_->horizontalHeader()->hide();
  hexGrid_->verticalHeader()->hide();
  // With an address column of 36 pixels and 16 byte columns of 19, the cells take 340 of the
  // grid's 374 pixels, so they fit across.
  hexGrid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hexGrid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  hexGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  previousPageButton_ = look::button(this, "previousPageButton", tr("上一页"), 4, 526, 75, 27);
  previousPageButton_->hide();
  nextPageButton_ = look::button(this, "nextPageButton", tr("下一页"), 84, 526, 75, 27);
  nextPageButton_->hide();

  // Merge (left, bottom).
  mergeBox_ = look::checkBox(this, "mergeBox", tr("合并"), 4, 563, 60, 22);
  mergePathEdit_ = look::edit(this, "mergePathEdit", QString(), 66, 561, 210, 27);
  mergePathEdit_->setReadOnly(true);
  mergeButton_ = look::button(this, "mergeButton", tr("合并文件"), 282, 559, 96, 30);

  // File information.
  fileInfoGroup_ = look::group(this, "fileInfoGroup", 382, 38, 261, 139);
  fileInfoHeading_ = look::heading(fileInfoGroup_, "fileInfoHeading", tr("文件信息"));
  look::label(fileInfoGroup_, "startAddressLabel", tr("起始地址"), 10, 42, 76, 19);
  startAddressEdit_ = look::edit(fileInfoGroup_, "startAddressEdit", QStringLiteral("0000H"), 88, 40, 120, 22);
  startAddressEdit_->setEnabled(false);
  look::label(fileInfoGroup_, "endAddressLabel", tr("终止地址"), 10, 66, 76, 19);
  // 7FFFH is the last address of the 32K shown as the initial ROM size: 32 * 1024 - 1 = 0x7FFF.
  endAddressEdit_ = look::edit(fileInfoGroup_, "endAddressEdit", QStringLiteral("7FFFH"), 88, 64, 120, 22);
  endAddressEdit_->setEnabled(false);
  look::label(fileInfoGroup_, "checksumLabel", tr("校验和"), 10, 90, 76, 19);
  checksumEdit_ = look::edit(fileInfoGroup_, "checksumEdit", QStringLiteral("0000H"), 88, 88, 120, 22);
  checksumEdit_->setEnabled(false);
  look::label(fileInfoGroup_, "chipVoltageLabel", tr("芯片电压"), 10, 114, 76, 19);
  voltageEdit_ = look::edit(fileInfoGroup_, "voltageEdit", QStringLiteral("5V"), 88, 112, 120, 22);
  voltageEdit_->setEnabled(false);

  // User options.
  userOptionGroup_ = look::group(this, "userOptionGroup", 382, 177, 261, 184);
  userOptionHeading_ = look::heading(userOptionGroup_, "userOptionHeading", tr("用户选项"));
  readProtectBox_ = look::checkBox(userOptionGroup_, "readProtectBox", tr("读保护"), 10, 38, 110, 19);
  debugProtectBox_ = look::checkBox(userOptionGroup_, "debugProtectBox", tr("DEBUG保护"), 10, 59, 110, 19);
  hardLockBox_ = look::checkBox(userOptionGroup_, "hardLockBox", tr("Hard Lock"), 10, 80, 110, 19);
  hardLockSizeBox_ = look::comboBox(userOptionGroup_, "hardLockSizeBox", 128, 71, 130, 25);
  look::setFontPixels(hardLockSizeBox_, 12);
  // While nothing is selected the box shows the first item's text, "No Hard lock", as a
  // placeholder.
  hardLockSizeBox_->setPlaceholderText(QString::fromUtf8(kInitialHardLockItems[0]));
  for (const char* item : kInitialHardLockItems) hardLockSizeBox_->addItem(QString::fromUtf8(item));
  hardLockSizeBox_->setCurrentIndex(-1);
  // Only onHardLockToggled() enables this list, so a size can be picked only while the hard lock
  // box is ticked.
  hardLockSizeBox_->setEnabled(false);
  dataFlashBox_ = look::checkBox(userOptionGroup_, "dataFlashBox", tr("DataFlash"), 10, 103, 110, 19);
  dataFlashSizeBox_ = look::comboBox(userOptionGroup_, "dataFlashSizeBox", 128, 99, 130, 25);
  look::setFontPixels(dataFlashSizeBox_, 12);
  dataFlashSizeBox_->setPlaceholderText(QString::fromUtf8(kDataFlashItems[0]));
  for (const char* item : kDataFlashItems) dataFlashSizeBox_->addItem(QString::fromUtf8(item));
  dataFlashSizeBox_->setCurrentIndex(-1);
  // Enabled by onDataFlashToggled(), as the hard lock list is by its own box.
  dataFlashSizeBox_->setEnabled(false);
  pc01IoBox_ = look::checkBox(userOptionGroup_, "pc01IoBox", tr("PC0.1用作IO"), 128, 40, 130, 22);
  look::setFontPixels(pc01IoBox_, 17);
  swdDefaultBox_ = look::checkBox(userOptionGroup_, "swdDefaultBox", tr("SWD默认"), 10, 127, 115, 19);
  swdAlternateBox_ = look::checkBox(userOptionGroup_, "swdAlternateBox", tr("SWD为PA0.1/2"), 127, 127, 130, 19);
  subOsc500kBox_ = look::checkBox(userOptionGroup_, "subOsc500kBox", tr("副晶振500K"), 10, 145, 115, 19);
  subOsc3mBox_ = look::checkBox(userOptionGroup_, "subOsc3mBox", tr("副晶振3M"), 127, 145, 130, 19);
  watchdogOffBox_ = look::checkBox(userOptionGroup_, "watchdogOffBox", tr("禁止WDT"), 10, 164, 115, 19);
  pinIoBox_ = look::checkBox(userOptionGroup_, "pinIoBox", pinIoText(kPinIoLabelPa00), 127, 164, 130, 19);

  // Programming options.
  programmingGroup_ = look::group(this, "programmingGroup", 382, 361, 261, 150);
  programmingHeading_ = look::heading(programmingGroup_, "programmingHeading", tr("编程选项"));
  look::label(programmingGroup_, "passwordLabel", tr("编程器密码"), 8, 34, 86, 19);
  passwordEdit_ = look::edit(programmingGroup_, "passwordEdit", QString(), 96, 32, 156, 24);
  passwordEdit_->setEchoMode(QLineEdit::Password);
  passwordEdit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
  look::label(programmingGroup_, "userCodeLabel", tr("用户信息代码"), 8, 66, 86, 19);
  userCodeEdit_ = look::edit(programmingGroup_, "userCodeEdit", QString(), 96, 64, 156, 24);
  rollingCodeBox_ = look::checkBox(programmingGroup_, "rollingCodeBox", tr("滚动"), 8, 100, 64, 22);
  userCodeHexBox_ = look::checkBox(programmingGroup_, "userCodeHexBox", tr("16进制"), 76, 100, 76, 22);
  notEncipheredBox_ = look::checkBox(programmingGroup_, "notEncipheredBox", tr("文件不加密"), 156, 100, 100, 22);

  // Auto-programming.
  autoProgramPanel_ = new QFrame(this);
  autoProgramPanel_->setObjectName(QStringLiteral("autoProgramPanel"));
  autoProgramPanel_->setGeometry(382, 513, 261, 62);
  autoProgramPanel_->setFrameShape(QFrame::StyledPanel);
  look::label(autoProgramPanel_, "autoProgramLabel", tr("自动编程设定"), 6, 4, 120, 19);
  blankCheckStepBox_ = look::checkBox(autoProgramPanel_, "blankCheckStepBox", tr("空校验"), 6, 32, 64, 22);
  eraseStepBox_ = look::checkBox(autoProgramPanel_, "eraseStepBox", tr("擦除"), 70, 32, 52, 22);
  userOptionStepBox_ = look::checkBox(autoProgramPanel_, "userOptionStepBox", tr("user option"), 122, 32, 88, 22);
  verifyStepBox_ = look::checkBox(autoProgramPanel_, "verifyStepBox", tr("校验"), 208, 32, 52, 22);

  exportButton_ = look::button(this, "exportButton", tr("导出量产文件"), 382, 580, 261, 36);
}

// The two kinds of signal differ on purpose. A list's activated() comes only from the user's pick,
// so setCurrentIndex() in code runs no handler. A box's toggled() comes from every change, so
// setChecked() in code runs the handler too; the paired boxes, applyOptionRecord() and
// resetOnClose() depend on that.
void ConfigWindow::connectHandlers() {
  connect(modelBox_, &QComboBox::activated, this, [this](int) { onModelPicked(); });
  connect(voltageBox_, &QComboBox::activated, this, [this](int) { onVoltagePicked(); });
  connect(hardLockSizeBox_, &QComboBox::activated, this, [this](int) { onHardLockSizePicked(); });
  connect(dataFlashSizeBox_, &QComboBox::activated, this, [this](int) { onDataFlashSizePicked(); });

  // These handlers share one signature, so a table can connect them. A box missing here would
  // still change on screen but leave the state as it was.
  const std::pair<QCheckBox*, void (ConfigWindow::*)(bool)> boxes[] = {
      {readProtectBox_, &ConfigWindow::onReadProtectToggled},
      {debugProtectBox_, &ConfigWindow::onDebugProtectToggled},
      {hardLockBox_, &ConfigWindow::onHardLockToggled},
      {dataFlashBox_, &ConfigWindow::onDataFlashToggled},
      {watchdogOffBox_, &ConfigWindow::onWatchdogOffToggled},
      {pinIoBox_, &ConfigWindow::onPinIoToggled},
      {swdDefaultBox_, &ConfigWindow::onSwdDefaultToggled},
      {swdAlternateBox_, &ConfigWindow::onSwdAlternateToggled},
      {subOsc500kBox_, &ConfigWindow::onSubOsc500kToggled},
      {subOsc3mBox_, &ConfigWindow::onSubOsc3mToggled},
      {pc01IoBox_, &ConfigWindow::onPc01IoToggled},
      {blankCheckStepBox_, &ConfigWindow::onBlankCheckStepToggled},
      {eraseStepBox_, &ConfigWindow::onEraseStepToggled},
      {userOptionStepBox_, &ConfigWindow::onUserOptionStepToggled},
      {verifyStepBox_, &ConfigWindow::onVerifyStepToggled},
      {rollingCodeBox_, &ConfigWindow::onRollingCodeToggled},
      {userCodeHexBox_, &ConfigWindow::onUserCodeHexToggled},
  };
  for (const auto& [box, handler] : boxes) {
    // The member pointer is copied into the lambda because the table is local and gone when the
    // signal arrives. The explicit initializer is needed because C++17 can't capture a structured
    // binding directly.
    connect(box, &QCheckBox::toggled, this, [this, handler = handler](bool checked) {
      (this->*handler)(checked);
    });
  }
  connectFileHandlers();
}

void ConfigWindow::setInitialState() {
  // Heading colour and window background.
  for (QLabel* heading : {userOptionHeading_, fileInfoHeading_, programmingHeading_})
    look::setBackground(heading, look::kSilver);
  look::setBackground(this, look::kWindowBackground);

  // Sets the state only. The texts given in buildControls(), such as 7FFFH and 5V, have to agree
  // with these defaults.
  setCreationDefaults(state_);  // end address 0x7FFF, 5 V, "Q-LA-V2J", fixed user code
  state_.mergeMode = false;
  state_.mergeFileCount = 0;
  // The merge button and path start disabled, matching mergeMode = false.
  mergeButton_->setEnabled(false);
  mergePathEdit_->setEnabled(false);

  // Only a prefill: passwordText() returns whatever the field holds when it is called.
  passwordEdit_->setText(QString::fromStdString(defaultPassword_));
}

// ---- Model pick -------------------------------------------------------------------

void ConfigWindow::applyCatalogueRow(int index) {
  // Everything visible again, the PinIoBox with its common label.
  for (QWidget* w : std::initializer_list<QWidget*>{dataFlashBox_, dataFlashSizeBox_, swdDefaultBox_, swdAlternateBox_,
                                                    subOsc500kBox_, subOsc3mBox_, pc01IoBox_}) {
    // An earlier pick may have hidden some of these. Without this step, a SwdProfile model picked
    // after a ReducedProfile one would have no data flash controls.
    w->setVisible(true);
  }
  pinIoBox_->setText(pinIoText(kPinIoLabelPa00));

  // Has to run before the switch below, where unticking a box counts on the flag being 0.
  beginCatalogueRow(state_);  // flag 0, OptionBits AND 0xC8

  // The list is rebuilt from empty and has no selection afterwards.
  hardLockSizeBox_->clear();
  // The old placeholder goes too, or the box would still read "No Hard lock" as if that had been
  // picked for the new model.
  hardLockSizeBox_->setPlaceholderText(QString());

  const CatalogueRow* row = catalogueRow(index);
  // Without a row, the ROM size, end address and identity stay as they were and the hard lock list
  // stays empty.
  if (row != nullptr) {
    romSizeEdit_->setText(qs(row->romText()));
    showEndAddress(row->endAddress(), true);
    applyCatalogueRowIdentity(state_, *row);

    switch (row->profile) {
      case OptionProfile::SwdProfile:
        pc01IoBox_->setVisible(true);
        swdAlternateBox_->setText(tr("SWD为PA0.1/2"));
        swdDefaultBox_->setText(tr("SWD默认"));
        break;
      case OptionProfile::HsoscProfile:
        pc01IoBox_->setVisible(false);
        // The same two boxes serve another purpose here, but their handlers are unchanged:
        // HSOSC=48M sets kOptSwdAlternate and HSOSC=96M clears it.
        swdAlternateBox_->setText(QStringLiteral("HSOSC=48M"));
        swdDefaultBox_->setText(QStringLiteral("HSOSC=96M"));
        break;
      case OptionProfile::ReducedProfile:
        dataFlashBox_->setVisible(false);
        dataFlashSizeBox_->setVisible(false);
        // The flag is still 0 here, so the pair's handlers run: bit 6 is
        // cleared and "SWD默认" ends checked.
        swdAlternateBox_->setChecked(false);
        // Hiding a box does not untick it, so the SWD pair is put in its final position before it
        // disappears.
        for (QWidget* w : std::initializer_list<QWidget*>{swdAlternateBox_, subOsc500kBox_, subOsc3mBox_,
                                                          pc01IoBox_, swdDefaultBox_}) {
          w->setVisible(false);
        }
        pinIoBox_->setText(pinIoText(row->pinIoLabel));
        break;
    }

    for (std::string_view item : hardLockItems(row->profile)) hardLockSizeBox_->addItem(qs(item));
    // The first addItem() on the emptied list selected item 0; this takes the selection back so
    // that the user has to choose.
    hardLockSizeBox_->setCurrentIndex(-1);
  }

  // Called for a null row as well, and last: setting the flag earlier could stop the handlers that
  // the switch relies on.
  finishCatalogueRow(state_, row);  // flag from the row, HardLockBits bit 7
}

// ---- Option record -------------------------------------------------------------------

void ConfigWindow::applyOptionRecord(uint32_t value) {
  const OptionRecordFields rec = decodeOptionRecordLsbFirst(value);

  // The boxes move as the record says; their handlers run as a click runs
  // them. What remains in ConfigState is then set by the shared rule, which
  // also sets the reserved pin (SupplyByte bit 5) when a box already stood
  // as the record wants and its handler therefore did not run: otherwise a
  // record reserving PC0.1 would leave the file reserving the other pin.
  watchdogOffBox_->setChecked(rec.watchdogDisabled);
  dataFlashSizeBox_->setCurrentIndex(rec.dataFlashCode);  // selection only, its handler does not run
  // A ticked box means the pin is ordinary IO, an unticked one that it is reserved. PinIoReserved
  // therefore unticks pinIoBox_ and ticks pc01IoBox_.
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
  // Both boxes of a pair are set explicitly. Usually the first call already moves the partner
  // through its handler and the second changes nothing, but if the first box already stood right
  // or its handler returned early, the second call is what sets the partner.
  swdAlternateBox_->setChecked(rec.swdAlternate);
  swdDefaultBox_->setChecked(!rec.swdAlternate);
  subOsc500kBox_->setChecked(rec.subOsc500k);
  subOsc3mBox_->setChecked(!rec.subOsc500k);

  applyOptionRecordState(state_, value);
  // Selecting the data flash size above ran no handler, so the ROM size and end address are
  // refreshed here, for 32K models only. A code without a layout leaves both fields alone.
  if (state_.romSizeK == 32) {
    if (const auto layout = dataFlashLayout(32, rec.dataFlashCode)) showRomLayout(*layout);
  }
}

// ---- Display helpers ---------------------------------------------------------------

void ConfigWindow::showEndAddress(uint32_t address, bool withSuffix) {
  endAddressEdit_->setText(QString::fromStdString(endAddressText(address, withSuffix)));
}

// Writes the end address without the suffix, whereas a model pick shows it with one.
void ConfigWindow::showRomLayout(const RomLayout& layout) {
  showEndAddress(layout.endAddress, false);
  romSizeEdit_->setText(qs(layout.romText));
}

// ---- Model, voltage and option handlers -------------------------------------------

void ConfigWindow::onModelPicked() { applyCatalogueRow(modelBox_->currentIndex()); }

// voltageEdit_ in the file information repeats the chosen voltage. If the position yields no text,
// it keeps the previous one.
void ConfigWindow::onVoltagePicked() {
  if (const auto text = applyVoltagePosition(state_, voltageBox_->currentIndex())) {
    voltageEdit_->setText(qs(*text));
  }
}

// The position is passed, not the text, so its meaning depends on the order in which the current
// model's items were added.
void ConfigWindow::onHardLockSizePicked() { applyHardLockPosition(state_, hardLockSizeBox_->currentIndex()); }

void ConfigWindow::onDataFlashSizePicked() {
  // When guarded, the list shows the new pick but neither the state nor the ROM display follows
  // it.
  if (guarded()) return;
  // The state is updated first and decides whether there is a layout to show; without one the ROM
  // size and end address stay.
  if (const auto layout = applyDataFlashSize(state_, dataFlashSizeBox_->currentIndex())) {
    showRomLayout(*layout);
  }
}

void ConfigWindow::onReadProtectToggled(bool checked) { state_.setOptionBit(kOptReadProtect, checked); }

void ConfigWindow::onDebugProtectToggled(bool checked) { state_.setOptionBit(kOptDebugProtect, checked); }

// Unticking disables the size list but leaves its selection, so the earlier size shows again when
// the box is ticked once more.
void ConfigWindow::onHardLockToggled(bool checked) {
  state_.setOptionBit(kOptHardLock, checked);
  hardLockSizeBox_->setEnabled(checked);
}

void ConfigWindow::onDataFlashToggled(bool checked) {
  // Tested before anything else, so that a guarded tick doesn't enable the size list either.
  if (guarded()) return;
  dataFlashSizeBox_->setEnabled(checked);
  if (const auto layout = applyDataFlashBox(state_, checked)) showRomLayout(*layout);
}

void ConfigWindow::onWatchdogOffToggled(bool checked) { state_.setOptionBit(kOptWatchdogDisabled, checked); }

// Has no guarded() test, unlike onPc01IoToggled(). This box stays visible for every profile, while
// PC0.1 is hidden for two of them.
void ConfigWindow::onPinIoToggled(bool checked) { applyPinIoBox(state_, checked); }

void ConfigWindow::onPc01IoToggled(bool checked) {
  if (guarded()) return;
  applyPc01Box(state_, checked);
}

// The two SWD boxes keep each other opposite. Ticking this one clears the bit and unticks the
// other, whose handler clears the bit again and calls setChecked(true) here. That changes nothing
// and sends no signal, so the exchange ends.
void ConfigWindow::onSwdDefaultToggled(bool checked) {
  if (guarded()) return;
  // The bit stands for the alternate position, hence the negation.
  state_.setOptionBit(kOptSwdAlternate, !checked);
  swdAlternateBox_->setChecked(!checked);
}

// Unticking works too: it ticks swdDefaultBox_, so the user can't leave both boxes empty while the
// handlers run.
void ConfigWindow::onSwdAlternateToggled(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSwdAlternate, checked);
  swdDefaultBox_->setChecked(!checked);
}

// Paired with onSubOsc3mToggled() as the SWD boxes are. One bit holds the choice: set for 500K,
// clear for 3M.
void ConfigWindow::onSubOsc500kToggled(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSubOsc500k, checked);
  subOsc3mBox_->setChecked(!checked);
}

void ConfigWindow::onSubOsc3mToggled(bool checked) {
  if (guarded()) return;
  state_.setOptionBit(kOptSubOsc500k, !checked);
  subOsc500kBox_->setChecked(!checked);
}

// ---- Programming options and auto-programming ---------------------------------------

void ConfigWindow::onBlankCheckStepToggled(bool checked) {
  // The flag is stored before the message appears. The message warns that a chip already
  // programmed can't be programmed with this step on; unticking shows nothing.
  state_.setAutoProgramFlag(kAutoBlankCheck, checked);
  if (checked) showMessage(this, tr("选择空校验之后，编程过的芯片将无法编程!"));
}

void ConfigWindow::onEraseStepToggled(bool checked) { state_.setAutoProgramFlag(kAutoErase, checked); }

void ConfigWindow::onUserOptionStepToggled(bool checked) { state_.setAutoProgramFlag(kAutoUserOption, checked); }

void ConfigWindow::onVerifyStepToggled(bool checked) { state_.setAutoProgramFlag(kAutoVerify, checked); }

// The mode is one of two values, so unticking has to write the fixed one back.
void ConfigWindow::onRollingCodeToggled(bool checked) {
  state_.userCodeMode = checked ? kUserCodeRolling : kUserCodeFixed;
}

// Changes no state: it only states the versions the option needs. userCodeHex() reads the box
// itself.
void ConfigWindow::onUserCodeHexToggled(bool checked) {
  if (checked) showMessage(this, tr("该应用只有在固件版本2.10以上,PC软件版本2.4以上才支持!"));
}

// This and the four functions below read the controls at the time of the call, so their results
// are current without a handler.
QString ConfigWindow::passwordText() const { return passwordEdit_->text(); }
QString ConfigWindow::userCodeText() const { return userCodeEdit_->text(); }
bool ConfigWindow::userCodeHex() const { return userCodeHexBox_->isChecked(); }
bool ConfigWindow::rollingCode() const { return rollingCodeBox_->isChecked(); }
bool ConfigWindow::fileNotEnciphered() const { return notEncipheredBox_->isChecked(); }

// ---- Closing ---------------------------------------------------------------------------

void ConfigWindow::clearFileView() {
  filePathEdit_->clear();
  // Every row below the header: a file whose lines hold several records has
  // more rows than lines, and a merge changes ConfigLineCount to another
  // file's count; either way no byte of the last view may stay behind.
  // Painting stays off while a large view is emptied.
  hexGrid_->setUpdatesEnabled(false);
  // Starts at row 1 and column 1 because row 0 holds the titles and column 0 the addresses, which
  // both stay.
  for (int r = 1; r < hexGrid_->rowCount(); ++r) {
    for (int c = 1; c < kGridColumns && c < hexGrid_->columnCount(); ++c) {
      // A cell that was never filled has no item, and item() then returns null.
      if (QTableWidgetItem* item = hexGrid_->item(r, c)) item->setText(QString());
    }
  }
  hexGrid_->setUpdatesEnabled(true);
  // The callback is optional. It runs last, when the cells are already empty and painting is on
  // again.
  if (onFileViewCleared) onFileViewCleared();
}

// onClosed runs before anything is reset, so its receiver still finds the state and the boxes as
// the user left them.
void ConfigWindow::resetOnClose() {
  if (onClosed) onClosed();

  state_.setAutoProgramFlags(0);
  state_.setOptionBits(0);
  state_.setHardLockBits(0);
  state_.setDataFlashBits(0);
  state_.userCodeMode = kUserCodeFixed;

  // Unticking a ticked box runs its handler, as if the engineer had unticked it.
  for (QCheckBox* box : {blankCheckStepBox_, eraseStepBox_, userOptionStepBox_, verifyStepBox_, rollingCodeBox_,
                         readProtectBox_, debugProtectBox_, hardLockBox_, dataFlashBox_, watchdogOffBox_,
                         swdDefaultBox_, subOsc3mBox_, pinIoBox_, swdAlternateBox_, subOsc500kBox_, pc01IoBox_}) {
    // The order of the list decides how the pairs end. Unticking swdDefaultBox_ ticks
    // swdAlternateBox_ and sets the bit; unticking swdAlternateBox_ later ticks the default again
    // and clears it. The oscillator pair likewise ends on 3M. With the alternates first, both bits
    // would end up set. Where guarded() stops the handlers, both boxes of a pair end unticked.
    box->setChecked(false);
  }

  clearFileView();
}

// The reset comes first, so the window is already cleared when it disappears. The event is
// accepted in every case; closing can't be refused here.
void ConfigWindow::closeEvent(QCloseEvent* event) {
  resetOnClose();
  event->accept();
}
