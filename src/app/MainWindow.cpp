// SPDX-License-Identifier: Apache-2.0
#include "app/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>


#include "ui/WindowTexts.h"
#include "config/ConfigWindow.h"
#include "config/UserOptionChooser.h"
#include "dialogs/CalibrationDialog.h"
#include "dialogs/PasswordDialog.h"
#include "files/AtomicSave.h"
#include "link/Calibration.h"
#include "link/HidTransport.h"
#include "link/SessionEventsFanout.h"
#include "production/ChipRecorder.h"
#include "production/ProductionLog.h"
#include "production/SyncedLines.h"
#include "text/Version.h"
#include "ui/BaseAddressDialog.h"
#include "ui/FileDialogs.h"
#include "ui/Language.h"
#include "ui/MessageBox.h"
#include "ui/WindowFit.h"
#include "ui/WindowFonts.h"
#include "wire/LinkBuffer.h"

namespace {

namespace colour = qim::texts::colour;

// How often the window asks the session whether a download, a sequence or a
// single step fell silent.
constexpr int kSilenceCheckMs = 250;
using qim::texts::kNotConnectedWarning;
// QLineEdit's own space on each side of its text, inside the frame.
constexpr int kLineEditSideMargin = 2;

QColor toQColor(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

// The pass and fail marks: a green tick and a red cross, drawn at start.
QPixmap markPicture(bool pass) {
  QPixmap pixmap(26, 22);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(pass ? QColor(0x10, 0xA0, 0x30) : QColor(0xE0, 0x20, 0x20), 4, Qt::SolidLine, Qt::RoundCap,
           Qt::RoundJoin);
  p.setPen(pen);
  if (pass) {
    QPainterPath path;
    path.moveTo(5, 11);
    path.lineTo(10, 17);
    path.lineTo(21, 4);
    p.drawPath(path);
  } else {
    p.drawLine(6, 4, 20, 18);
    p.drawLine(20, 4, 6, 18);
  }
  return pixmap;
}

QPixmap bannerPicture() {
  QPixmap pixmap(265, 49);
  pixmap.fill(QColor(0xF0, 0xF0, 0xF0));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x10, 0x50, 0x90));
  QFont f = p.font();
  f.setPixelSize(30);
  f.setBold(true);
  p.setFont(f);
  p.drawText(pixmap.rect().adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "QIM Writer");
  return pixmap;
}

}  // namespace

MainWindow::MainWindow(qim::Transport& transport, qim::MainThreadPoster& poster, ServiceCodes codes, QWidget* parent)
    : QWidget(parent), codes_(std::move(codes)) {
  buildControls();
  events_ = std::make_unique<qim::SessionEventsFanout>();
  session_ = std::make_unique<qim::ProgrammerSession>(transport, poster, *events_);
  recorder_ = std::make_unique<qim::ChipRecorder>(*session_, "window");
  recorder_->onRecord = [this](const qim::ChipRecord& record) { appendRecord(record); };
  log_ = std::make_unique<qim::SyncedAppender>();
  events_->add(recorder_.get());
  events_->add(this);
  setInitialState();
}

MainWindow::~MainWindow() {
  if (session_) session_->closeLink();
}

// Fixed positions and sizes (left, top, width, height) in a window of fixed
// size, so that every text is measured against a known rectangle.
void MainWindow::buildControls() {
  setObjectName("mainWindow");
  setWindowTitle(QString("VEV Udever V") + qim::texts::kCaptionVersion);
  setFixedSize(395, 622);
  // Fonts in pixels: the window's Tahoma 16 px bold, the labels' 微软雅黑
  // 16 px; where a control's rectangle cannot hold its text at that size
  // the size is the largest that fits (see each control).
  namespace fonts = qim::fonts;
  setFont(fonts::tahoma(16, true));

  auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    l->setFont(qim::fonts::yahei(16));
    return l;
  };
  auto button = [this](const char* name, const QString& text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
  };
  auto edit = [this](const char* name, int x, int y, int w, int h) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setGeometry(x, y, w, h);
    return e;
  };
  auto bar = [this](const char* name, int x, int y, int w, int h) {
    auto* b = new QProgressBar(this);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    b->setRange(0, qim::kBarMaximum);
    b->setValue(0);
    b->setTextVisible(false);
    return b;
  };
  auto box = [this](const char* name, const QString& text, int x, int y, int w, int h) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(name);
    c->setGeometry(x, y, w, h);
    return c;
  };

  bannerImage = label("bannerImage", QString(), 20, 5, 265, 49);
  bannerImage->setPixmap(bannerPicture());
  fileBoxLabel = label("fileBoxLabel", tr("导入文件", "caption of the file box"), 319, 104, 68, 22);
  modelLabel = label("modelLabel", tr("器件型号"), 8, 155, 66, 19);
  checksumLabel = label("checksumLabel", tr("校验码"), 223, 155, 65, 19);
  passTotalLabel = label("passTotalLabel", tr("成功编程次数"), 198, 494, 96, 21);
  failTotalLabel = label("failTotalLabel", tr("失败编程次数"), 198, 535, 102, 19);
  const int passTops[4] = {267, 312, 355, 404};
  const int failLefts[4] = {369, 368, 368, 368};
  const int failTops[4] = {267, 313, 356, 403};
  for (int i = 0; i < 4; ++i) {
    passMarks[i] = label(("passMark" + std::to_string(i)).c_str(), QString(), 367, passTops[i], 26, 22);
    passMarks[i]->setPixmap(markPicture(true));
    failMarks[i] = label(("failMark" + std::to_string(i)).c_str(), QString(), failLefts[i], failTops[i], 26, 22);
    failMarks[i]->setPixmap(markPicture(false));
  }
  transferBar = bar("transferBar", 79, 97, 234, 27);
  transferBar->hide();  // lies under the file box until a download shows it
  fileBox = edit("fileBox", 79, 98, 234, 27);
  configButton = button("configButton", tr("配置"), 312, 8, 75, 41);
  importButton = button("importButton", tr("导入文件", "button"), 8, 100, 65, 27);
  importButton->setFont(fonts::tahoma(13, true));
  modelBox = edit("modelBox", 79, 152, 121, 27);
  modelBox->setEnabled(false);
  checksumBox = edit("checksumBox", 300, 152, 89, 27);
  checksumBox->setEnabled(false);
  blankCheckStepBox = box("blankCheckStepBox", QString(), 8, 267, 17, 17);
  blankCheckButton = button("blankCheckButton", tr("空检验"), 31, 262, 92, 27);
  blankCheckBar = bar("blankCheckBar", 140, 265, 221, 24);
  eraseButton = button("eraseButton", tr("擦除"), 31, 309, 92, 25);
  eraseStepBox = box("eraseStepBox", QString(), 8, 313, 17, 17);
  eraseBar = bar("eraseBar", 140, 309, 221, 25);
  programButton = button("programButton", tr("编程"), 31, 355, 92, 25);
  programStepBox = box("programStepBox", QString(), 8, 359, 17, 17);
  programBar = bar("programBar", 140, 355, 221, 25);
  verifyBar = bar("verifyBar", 140, 400, 221, 25);
  verifyButton = button("verifyButton", tr("校验"), 31, 401, 92, 25);
  verifyStepBox = box("verifyStepBox", QString(), 8, 404, 17, 17);
  for (int i = 0; i < 4; ++i) {
    passMarks[i]->raise();
    failMarks[i]->raise();
  }
  passTotalBox = edit("passTotalBox", 300, 493, 87, 27);
  passTotalBox->setText("0");
  failTotalBox = edit("failTotalBox", 300, 533, 84, 27);
  failTotalBox->setText("0");
  // The totals are the programmer's: displays that keys cannot change.
  for (QLineEdit* total : {passTotalBox, failTotalBox}) {
    total->setReadOnly(true);
    total->setFocusPolicy(Qt::NoFocus);
  }
  autoProgramButton = button("autoProgramButton", tr("自动编程"), 140, 200, 173, 41);
  resultPanel = label("resultPanel", qim::windowText(qim::texts::kResultPassed), 140, 431, 173, 41);
  resultPanel->setAlignment(Qt::AlignCenter);
  resultPanel->setAutoFillBackground(true);
  // "User option编程成功" needs 186 px at 20 px and the panel holds 173:
  // 18 px is the largest size at which every caption fits.
  resultPanel->setFont(fonts::yahei(18, true));
  connectButton = button("connectButton", tr("连接"), 8, 60, 65, 27);
  connectionBox = edit("connectionBox", 79, 60, 234, 27);
  connectionBox->setEnabled(false);
  connectionBox->setFont(fonts::tahoma(14, true));
  saveReadBackButton = button("saveReadBackButton", tr("save"), 89, 185, 45, 71);
  readChipButton = button("readChipButton", tr("Read chip"), 8, 223, 75, 33);
  statusLine = new QTextEdit(this);
  statusLine->setObjectName("statusLine");
  statusLine->setGeometry(79, 60, 234, 27);
  statusLine->setReadOnly(true);
  statusLine->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  statusLine->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  statusLine->setFocusPolicy(Qt::NoFocus);
  // One line, never wrapped. "下载文件出错，请重新下载文件!" needs 230 px at
  // 16 px and the line holds 226 inside its frame and margins: 15 px, with
  // a 3 px margin that the 27 px height still holds.
  statusLine->setLineWrapMode(QTextEdit::NoWrap);
  statusLine->document()->setDocumentMargin(3);
  statusLine->setFont(fonts::tahoma(15, true));
  readCacheButton = button("readCacheButton", tr("Read cach"), 8, 185, 75, 33);
  for (QPushButton* b : {saveReadBackButton, readChipButton, readCacheButton}) b->setFont(fonts::tahoma(13, true));
  chooserBox = box("chooserBox", tr("编程配置"), 31, 561, 97, 17);
  chooserBox->setFont(fonts::tahoma(14, true));
  writeUserOptionButton = button("writeUserOptionButton", tr("UserOption"), 31, 470, 93, 25);
  // At the window's 16 px the caption needs 91 px; the button holds 85.
  writeUserOptionButton->setFont(fonts::tahoma(13, true));
  eraseStorageButton = button("eraseStorageButton", tr("擦除存储"), 32, 501, 92, 25);
  s3ModeBox = new QComboBox(this);
  s3ModeBox->setObjectName("s3ModeBox");
  s3ModeBox->setGeometry(319, 59, 68, 25);
  s3ModeBox->setFont(fonts::tahoma(12, true));
  s3ModeBox->addItems(
      {"S3_default", "S3_4K", "S3_8K", "S3_16K", "S3_32K", "S3_48K", "S3_64K", "QIM", "QIM_ISP_Updata"});
  s3ModeBox->setCurrentIndex(-1);
  calibrationBox = new QComboBox(this);
  calibrationBox->setObjectName("calibrationBox");
  // 81 px, the width of the buttons above, holds none of its items: the box
  // is widened into the free room left of "失败编程次数" so that every item
  // shows whole.
  calibrationBox->setGeometry(31, 533, 160, 22);
  // At the window's 16 px the 22 px box cannot hold a line.
  calibrationBox->setFont(fonts::tahoma(12, true));
  calibrationBox->addItems({tr("校正内部8M"), tr("校正内部20M"), tr("自定义校正"), tr("取消校正")});
  calibrationBox->setPlaceholderText(tr("內振校正"));
  calibrationBox->setCurrentIndex(-1);
  readChecksumButton = button("readChecksumButton", tr("读校验码"), 31, 440, 92, 25);
  // The EEPROM block: sizes chosen so that the four controls close up into
  // one block that ends left of the success total. Where it sits it covers
  // "成功编程次数" (passTotalLabel) whatever the sizes; while it is shown the
  // total box names itself in its tooltip.
  readEepromButton = button("readEepromButton", tr("读EEPROM"), 133, 478, 90, 26);
  eepromAddressBox = new QComboBox(this);
  eepromAddressBox->setObjectName("eepromAddressBox");
  eepromAddressBox->setGeometry(134, 504, 89, 25);
  eepromAddressBox->addItems({"0xA0", "0XA1", "0XA2", "0XA3", "0XA4", "0XA5", "0XA6", "0XA7"});
  eepromAddressBox->setPlaceholderText(tr("EEP地址"));
  eepromAddressBox->setCurrentIndex(-1);
  writeEepromButton = button("writeEepromButton", tr("写EEPROM"), 223, 478, 77, 25);
  eepromTypeBox = new QComboBox(this);
  eepromTypeBox->setObjectName("eepromTypeBox");
  eepromTypeBox->setGeometry(223, 503, 77, 25);
  eepromTypeBox->addItems({"24C02", "24C04"});
  eepromTypeBox->setPlaceholderText(tr("型号"));
  eepromTypeBox->setCurrentIndex(-1);
  firmwareUpdateButton = button("firmwareUpdateButton", tr("Update"), 302, 127, 87, 25);
  for (QWidget* w :
       std::initializer_list<QWidget*>{readEepromButton, eepromAddressBox, writeEepromButton, eepromTypeBox})
    w->setFont(fonts::tahoma(12, true));
  passTotalBox->setToolTip(passTotalLabel->text());
  failTotalBox->setToolTip(failTotalLabel->text());
  // The S3 box is too narrow for its items at any legible size: the opened
  // list is as wide as its items, and the chosen item shows in full as the
  // box's tooltip.
  for (QComboBox* c : {s3ModeBox}) {
    for (int i = 0; i < c->count(); ++i) c->setItemData(i, c->itemText(i), Qt::ToolTipRole);
    connect(c, &QComboBox::currentTextChanged, c, [c](const QString& text) { c->setToolTip(text); });
  }

  for (QPushButton* b : {saveReadBackButton, readChipButton, readCacheButton, writeUserOptionButton, readEepromButton,
                         writeEepromButton, firmwareUpdateButton})
    b->hide();
  for (QComboBox* c : {s3ModeBox, calibrationBox, eepromAddressBox, eepromTypeBox}) c->hide();

  // The file box takes the focus only when clicked (to type a service code),
  // never because the focus moved on from a button that disabled itself.
  fileBox->setFocusPolicy(Qt::ClickFocus);
  // Space runs the automatic sequence wherever the focus is in this window
  // (a focused button or box would otherwise take it as a click), except
  // while typing into the file box, which keeps its own Space. One press,
  // one sequence: holding the key does not repeat it.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  space->setContext(Qt::WindowShortcut);
  space->setAutoRepeat(false);
  connect(space, &QShortcut::activated, this, [this] {
    if (space_.lastPressIsNew()) startSequence();
  });
  // Every Space event of this window passes spaceKeySeen first.
  qApp->installEventFilter(this);

  connect(configButton, &QPushButton::clicked, this, &MainWindow::onConfigClicked);
  connect(autoProgramButton, &QPushButton::clicked, this, &MainWindow::onAutoProgramClicked);
  connect(blankCheckButton, &QPushButton::clicked, this, &MainWindow::onBlankCheckClicked);
  connect(eraseButton, &QPushButton::clicked, this, &MainWindow::onEraseClicked);
  connect(programButton, &QPushButton::clicked, this, &MainWindow::onProgramClicked);
  connect(verifyButton, &QPushButton::clicked, this, &MainWindow::onVerifyClicked);
  connect(connectButton, &QPushButton::clicked, this, &MainWindow::onConnectClicked);
  connect(importButton, &QPushButton::clicked, this, &MainWindow::onImportClicked);
  connect(saveReadBackButton, &QPushButton::clicked, this, &MainWindow::onSaveReadBackClicked);
  connect(readChipButton, &QPushButton::clicked, this, &MainWindow::onReadChipClicked);
  connect(readCacheButton, &QPushButton::clicked, this, &MainWindow::onReadCacheClicked);
  connect(writeUserOptionButton, &QPushButton::clicked, this, &MainWindow::onWriteUserOptionClicked);
  connect(eraseStorageButton, &QPushButton::clicked, this, &MainWindow::onEraseStorageClicked);
  connect(readChecksumButton, &QPushButton::clicked, this, &MainWindow::onReadChecksumClicked);
  connect(readEepromButton, &QPushButton::clicked, this, &MainWindow::onReadEepromClicked);
  connect(writeEepromButton, &QPushButton::clicked, this, &MainWindow::onWriteEepromClicked);
  connect(firmwareUpdateButton, &QPushButton::clicked, this, &MainWindow::onFirmwareUpdateClicked);
  connect(s3ModeBox, &QComboBox::activated, this, &MainWindow::onS3ModePicked);
  connect(calibrationBox, &QComboBox::activated, this, &MainWindow::onCalibrationPicked);
  connect(eepromAddressBox, &QComboBox::activated, this, &MainWindow::onEepromAddressPicked);
  connect(eepromTypeBox, &QComboBox::activated, this, &MainWindow::onEepromTypePicked);
  connect(chooserBox, &QCheckBox::toggled, this, &MainWindow::onChooserBoxToggled);
  connect(fileBox, &QLineEdit::returnPressed, this, &MainWindow::onFileBoxEntered);
  // A service code is typed into the file box: while typing it stays masked.
  connect(fileBox, &QLineEdit::textEdited, this, [this] { fileBox->setEchoMode(QLineEdit::Password); });
  for (int row = 0; row < qim::kStepRows; ++row) {
    connect(stepBox(row), &QCheckBox::toggled, this, [this, row](bool checked) { session_->setStepBox(row, checked); });
  }
  // On a screen smaller than the window it shrinks and scrolls.
  qim::scrollWhenSmall(this);
  // Tab goes top to bottom, left to right; 自动编程 holds the focus at start,
  // shown as keyboard focus so that the operator sees where Space and Enter go.
  qim::orderTabsByPosition(this);
  autoProgramButton->setFocus();
}

bool MainWindow::event(QEvent* event) {
  // The first activation shows where the keys go: 自动编程 with its
  // keyboard-focus frame (the window system's activation clears the mark
  // that a focus set before it would carry).
  if (event->type() == QEvent::WindowActivate && !startFocusShown_) {
    startFocusShown_ = true;
    if (!QApplication::focusWidget() || QApplication::focusWidget() == autoProgramButton) {
      setAttribute(Qt::WA_KeyboardFocusChange);
      autoProgramButton->setFocus(Qt::ActiveWindowFocusReason);
      autoProgramButton->update();
    }
  }
  return QWidget::event(event);
}

void MainWindow::setInitialState() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(colour::Window));
  setPalette(pal);
  setAutoFillBackground(true);
  passTotalBox->setStyleSheet("QLineEdit { background: #73A717; color: white; }");
  failTotalBox->setStyleSheet("QLineEdit { background: #C94230; color: white; }");
  showNoResult();
  for (int i = 0; i < 4; ++i) {
    passMarks[i]->hide();
    failMarks[i]->hide();
  }
  chooserBox->hide();
  eraseStorageButton->hide();
  // A download, sequence or single step whose programmer falls silent is
  // ended and told.
  auto* silence = new QTimer(this);
  connect(silence, &QTimer::timeout, this, [this] {
    session_->checkDownloadSilence();
    session_->checkChipRunSilence();
  });
  silence->start(kSilenceCheckMs);
  session_->reconnect();
}

void MainWindow::setOtherWindows(ConfigWindow* configWindow, UserOptionChooser* chooser,
                                 PasswordDialog* passwordDialog, CalibrationDialog* calibrationDialog) {
  configWindow_ = configWindow;
  chooser_ = chooser;
  passwordDialog_ = passwordDialog;
  calibrationDialog_ = calibrationDialog;
  if (configWindow_) {
    configWindow_->onClosed = [this] { configWindowOpen_ = false; };
    configWindow_->installEventFilter(this);
  }
  if (chooser_) chooser_->sendUserOption = [this](uint32_t word) { session_->sendUserOption(word); };
  if (passwordDialog_) {
    passwordDialog_->sendPassword = [this](const std::string& text) { session_->sendPassword(text); };
    passwordDialog_->cancelled = [this] { session_->cancelPassword(); };
  }
  if (calibrationDialog_)
    calibrationDialog_->calibrate = [this](const std::string& text) { return session_->calibrateCustom(text); };
}

void MainWindow::watchDevices(qim::DeviceWatcher& watcher) {
  watcher.setCallback([this](const qim::DeviceWatcher::Notice& notice) { session_->onDeviceChange(notice); });
}

void MainWindow::watchHidDevices(qim::HidDeviceWatcher& watcher) {
  watchDevices(watcher);
  if (watcher.fd() < 0) return;
  udevNotifier_ = new QSocketNotifier(watcher.fd(), QSocketNotifier::Read, this);
  connect(udevNotifier_, &QSocketNotifier::activated, this, [&watcher] { watcher.processPending(); });
}

// -------------------------------------------------------- SessionEvents

QCheckBox* MainWindow::stepBox(int row) const {
  switch (row) {
    case qim::RowBlankCheck: return blankCheckStepBox;
    case qim::RowErase: return eraseStepBox;
    case qim::RowProgram: return programStepBox;
    default: return verifyStepBox;
  }
}
QPushButton* MainWindow::stepButton(int row) const {
  switch (row) {
    case qim::RowBlankCheck: return blankCheckButton;
    case qim::RowErase: return eraseButton;
    case qim::RowProgram: return programButton;
    default: return verifyButton;
  }
}
QProgressBar* MainWindow::stepBar(int row) const {
  switch (row) {
    case qim::RowBlankCheck: return blankCheckBar;
    case qim::RowErase: return eraseBar;
    case qim::RowProgram: return programBar;
    default: return verifyBar;
  }
}

void MainWindow::showResult(const char* text, uint32_t colour) {
  resultPanel->setText(qim::windowText(text));
  QPalette pal = resultPanel->palette();
  pal.setColor(QPalette::Window, toQColor(colour));
  pal.setColor(QPalette::WindowText, Qt::white);
  resultPanel->setPalette(pal);
}

void MainWindow::showNoResult() {
  resultPanel->setText(QString());
  QPalette pal = resultPanel->palette();
  pal.setColor(QPalette::Window, toQColor(colour::Neutral));
  resultPanel->setPalette(pal);
}

void MainWindow::showStatusLine(const char* text, uint32_t colour) {
  statusLine->clear();
  statusLine->setTextColor(toQColor(colour));
  statusLine->append(qim::windowText(text));
}

void MainWindow::showLinkStatus() {
  if (session_->connected())
    showStatusLine(qim::texts::kStatusConnected, colour::Green);
  else
    showStatusLine(qim::texts::kStatusUnconnected, colour::Red);
}

void MainWindow::showFileBox(const QString& text) {
  fileBox->setEchoMode(QLineEdit::Normal);
  fileBox->setText(text);
  fileBox->setToolTip(QString());
}

void MainWindow::showFilePath(const QString& path) {
  // The room inside the frame and the line edit's own margins.
  const int frame = fileBox->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, fileBox);
  const QMargins margins = fileBox->textMargins();
  // One pixel more each side: text layout and font metrics may round apart.
  const int room = fileBox->width() - 2 * frame - margins.left() - margins.right() - 2 * (kLineEditSideMargin + 1);
  showFileBox(qim::pathFittingWidth(path, fileBox->fontMetrics(), room));
  fileBox->setCursorPosition(0);
  fileBox->setToolTip(path);
}

void MainWindow::showFileBoxAgain() {
  fileBox->setVisible(true);
  transferBar->setVisible(false);
}

void MainWindow::linkChanged(qim::LinkEvent event) {
  if (event == qim::LinkEvent::Connected) {
    setWindowTitle(qim::texts::kCaptionConnected);
    connectionBox->setText(qim::texts::kStatusConnected);
    showStatusLine(qim::texts::kStatusConnected, colour::Green);
    return;
  }
  setWindowTitle(qim::texts::kCaptionUnconnected);
  showStatusLine(qim::texts::kStatusUnconnected, colour::Red);
  // Without a programmer no result stands.
  showNoResult();
  // A transfer that was running has lost its programmer.
  showFileBoxAgain();
  if (event == qim::LinkEvent::PermissionDenied)
    qim::showMessage(this, QString::fromStdString(qim::texts::permissionHint()));
  if (event == qim::LinkEvent::Busy) qim::showMessage(this, QString::fromStdString(qim::texts::kProgrammerBusyHint));
}

void MainWindow::statusReceived(const qim::StatusSummary& status) {
  checksumBox->setText(QString::fromStdString(qim::hex4(status.checksum)) + "H");
  passTotalBox->setText(QString::number(status.successTotal));
  failTotalBox->setText(QString::number(status.failureTotal));
  if (status.holdsProductionFile())
    modelBox->setText(QString::fromLocal8Bit(status.model.data(), int(status.model.size())));
  connectButton->setEnabled(true);
}

void MainWindow::firmwareChecked(qim::FirmwareCheck check, uint8_t majorChar, uint8_t minorChar) {
  switch (check) {
    case qim::FirmwareCheck::Older:
      qim::showMessage(this, qim::texts::kUpdateOffered);
      firmwareUpdateButton->setVisible(true);
      break;
    case qim::FirmwareCheck::Current:
      setWindowTitle(fromStd(qim::firmwareVersionText(majorChar, minorChar)));
      firmwareUpdateButton->setVisible(false);
      break;
    case qim::FirmwareCheck::NotReported:
      setWindowTitle(windowTitle() + qim::texts::kCaptionNoVersion);
      firmwareUpdateButton->setVisible(false);
      break;
  }
}

void MainWindow::stepSelectionChanged(int row, bool checked, bool enabled) {
  QCheckBox* b = stepBox(row);
  QSignalBlocker block(b);  // the session already follows the new state
  b->setChecked(checked);
  b->setEnabled(enabled);
}

void MainWindow::stepButtonsEnabled(bool enabled) {
  for (int row = 0; row < qim::kStepRows; ++row) stepButton(row)->setEnabled(enabled);
}

void MainWindow::stepProgress(int row, int percent) { stepBar(row)->setValue(percent); }

void MainWindow::stepFinished(int row, bool passed) {
  passMarks[row]->setVisible(passed);
  failMarks[row]->setVisible(!passed);
  stepBar(row)->setValue(qim::kBarMaximum);
}

void MainWindow::stepRowsCleared(int firstRow) {
  for (int row = firstRow; row < qim::kStepRows; ++row) {
    stepBar(row)->setValue(0);
    passMarks[row]->setVisible(false);
    failMarks[row]->setVisible(false);
  }
}

void MainWindow::sequenceStarted() { showResult(qim::texts::kResultStarted, colour::Teal); }

void MainWindow::sequenceFinished(bool passed, uint32_t total) {
  if (passed) {
    showResult(qim::texts::kResultPassed, colour::Green);
    passTotalBox->setText(QString::number(total));
  } else {
    showResult(qim::texts::kResultFailed, colour::Red);
    failTotalBox->setText(QString::number(total));
  }
}

void MainWindow::protectionFinished(bool passed) {
  if (passed)
    showResult(qim::texts::kProtectionPassed, colour::Green);
  else
    showResult(qim::texts::kProtectionFailed, colour::Red);
}

void MainWindow::userOptionFinished(bool passed) {
  if (passed)
    showResult(qim::texts::kUserOptionPassed, colour::Green);
  else
    showResult(qim::texts::kUserOptionFailed, colour::Red);
}

void MainWindow::wrongModel() { qim::showMessage(this, qim::windowText(qim::texts::kWrongModel)); }
void MainWindow::noChip() { qim::showMessage(this, qim::windowText(qim::texts::kNoChip)); }

// As after no chip or a wrong model, the result panel and the totals stay as
// they are; the rows keep how far the run got. The buttons were usable all
// along (a press sends at once), so the next press starts a new run.
void MainWindow::chipRunNoAnswer() {
  showStatusLine(qim::texts::kChipRunNoAnswer, colour::Red);
  showNoResult();
}

void MainWindow::chipChecksumRead(uint16_t checksum) {
  // The checksum read shows a blank before the H.
  checksumBox->setText(QString::fromStdString(qim::hex4(checksum)) + " H");
}

void MainWindow::storageErased() { showFileBox(qim::windowText(qim::texts::kStorageErased)); }

// An import or firmware update starts: no result stands, and the last
// run's status gives way. The totals stay the programmer's: they are read
// again from its status once the download is done.
void MainWindow::runReset() {
  showNoResult();
  showLinkStatus();
}

void MainWindow::fileImported(const std::string& path) { showFilePath(fromStd(path)); }

void MainWindow::chooserOptionsLocked() {
  if (chooser_) chooser_->setOptionGroupEnabled(false);
}

void MainWindow::transferShown() {
  fileBox->setVisible(false);
  transferBar->setVisible(true);
  transferBar->raise();
}

void MainWindow::transferProgress(int percent) { transferBar->setValue(percent); }

void MainWindow::fileModel(const std::string& model) {
  modelBox->setText(QString::fromLocal8Bit(model.data(), int(model.size())));
}

void MainWindow::chooserOptionRecord(uint32_t value) {
  if (chooser_) chooser_->applyChooserOptionRecord(value);
}

void MainWindow::downloadFinished(const qim::DownloadDone& done) {
  if (pendingImport_) {
    recorder_->setImportedFile(*pendingImport_);
    pendingImport_.reset();
  }
  checksumBox->setText(QString::fromStdString(qim::hex4(done.checksum)) + "H");
  showFileBoxAgain();
  showLinkStatus();
  // The totals shown are the programmer's, as its status reports them now.
  session_->queryTotals();
  // A plain image carried no option settings: the operator chooses them.
  // The chooser does not block: the main window (the next import with its
  // file dialog) stays usable while it is up; it sends its word when it
  // closes.
  if (done.plainImage && chooser_) {
    if (!chooser_->isVisible()) chooser_->move(frameGeometry().left() + frameGeometry().width() / 2, chooser_->y());
    qim::showWithoutBlocking(chooser_);
  }
}

void MainWindow::downloadFailed(qim::DownloadFailure failure) {
  pendingImport_.reset();
  // The file did not reach the programmer: its name leaves the file box, so
  // that nothing looks as if it had been downloaded, and no result stands.
  showFileBoxAgain();
  showFileBox(QString());
  showNoResult();
  // A password asked for this download has no download left to unlock.
  if (passwordDialog_ && passwordDialog_->isVisible()) passwordDialog_->close();
  switch (failure) {
    case qim::DownloadFailure::Refused:
      showStatusLine(qim::texts::kFileRefused, colour::Red);
      qim::showMessage(this, qim::windowText(qim::texts::kFileRefused));
      break;
    case qim::DownloadFailure::FormatError:
      showStatusLine(qim::texts::kFileFormat, colour::Red);
      qim::showMessage(this, qim::windowText(qim::texts::kFileFormat));
      break;
    case qim::DownloadFailure::ProgrammerError:
      showStatusLine(qim::texts::kDownloadError, colour::Red);
      break;
    case qim::DownloadFailure::BrokenOff:
      showStatusLine(qim::texts::kDownloadBrokenOff, colour::Red);
      break;
    case qim::DownloadFailure::PasswordCancelled:
      showStatusLine(qim::texts::kDownloadCancelled, colour::Red);
      break;
    case qim::DownloadFailure::NoAnswer:
      showStatusLine(qim::texts::kDownloadNoAnswer, colour::Red);
      break;
  }
}

void MainWindow::passwordRequested() {
  if (passwordDialog_) passwordDialog_->openForRequest(frameGeometry().left() + frameGeometry().width() / 2, y());
}
void MainWindow::passwordAccepted() {
  if (passwordDialog_) passwordDialog_->close();
}
void MainWindow::passwordRejected() {
  if (passwordDialog_) passwordDialog_->passwordWrong();
}

void MainWindow::firmwareUpdateStarted() { importButton->setEnabled(false); }

void MainWindow::firmwareUpdateEnded() {
  importButton->setEnabled(true);
  firmwareUpdateButton->setEnabled(true);
  showFileBoxAgain();
}

void MainWindow::readLineArrived(const qim::ReadLine&) {}

// Read-backs move the program row's bar.
void MainWindow::readProgress(int percent) { programBar->setValue(percent); }

void MainWindow::cacheReadEnded() { readCacheButton->setEnabled(true); }

// --------------------------------------------------------- window events

void MainWindow::placeConfigWindow() {
  if (!configWindow_ || configWindowMoved_) return;
  QScreen* screen = this->screen();
  if (!screen) return;
  // The frame around the configuration window is known once it was shown;
  // before, it is taken to be the main window's.
  const QMargins ownFrame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                          frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
  const QSize frameSize = configWindow_->isVisible() ? configWindow_->frameGeometry().size()
                                              : configWindow_->size().grownBy(ownFrame);
  const qim::BesidePlacement place =
      qim::placeBeside(frameGeometry(), frameSize, screen->availableGeometry(), kConfigWindowGap);
  if (place.main != frameGeometry().topLeft()) move(place.main);
  configWindowPlacedAt_ = place.second;
  configWindow_->move(place.second);
}

void MainWindow::spaceKeySeen(const QKeyEvent& key) {
  if (key.type() == QEvent::KeyRelease)
    space_.released(key.timestamp());
  else
    space_.pressIsNew(key.timestamp(), key.isAutoRepeat());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool ours = watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this;
  if (ours && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
      spaceKeySeen(*static_cast<QKeyEvent*>(event));
    else
      space_.otherInput();
  } else if (ours && type == QEvent::MouseButtonPress) {
    space_.otherInput();
  }
  // The engineer moved the configuration window away from where it was
  // put: it stays where it is from now on.
  if (watched == configWindow_ && event->type() == QEvent::Move && configWindow_->isVisible() &&
      configWindowPlacedAt_ &&
      (configWindow_->frameGeometry().topLeft() - *configWindowPlacedAt_).manhattanLength() > kConfigWindowMoveSlack)
    configWindowMoved_ = true;
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A download or a run on the chip would be cut off: the operator decides.
  const bool busy = session_->downloadRunning() || session_->chipRunWaiting() || session_->updateRunning();
  if (busy && !qim::askYesNo(this, qim::windowText(qim::texts::kCloseWhileBusy))) {
    event->ignore();
    return;
  }
  // Stop the reader and close the handles before the windows go.
  session_->closeLink();
  event->accept();
  QApplication::quit();
}

// Space reaches the form itself when no shortcut took it (the window not
// active, as for keys sent to it directly). A held key's repeats never start
// another sequence.
void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    if (!event->isAutoRepeat() && space_.lastPressIsNew()) startSequence();
    return;
  }
  QWidget::keyPressEvent(event);
}

// -------------------------------------------------------------- handlers

void MainWindow::onConfigClicked() {
  if (!configWindow_) return;
  if (configWindowOpen_) {
    configWindow_->close();
    configWindowOpen_ = false;
  } else {
    placeConfigWindow();
    configWindow_->show();
    configWindowOpen_ = true;
  }
}

void MainWindow::onAutoProgramClicked() {
  autoProgramButton->setEnabled(false);
  startSequence();
  autoProgramButton->setEnabled(true);
}

void MainWindow::startSequence() {
  using Start = qim::ProgrammerSession::SequenceStart;
  // Refused before anything is recorded or sent.
  switch (session_->sequenceStart()) {
    case Start::NotConnected:
      qim::showWarning(this, qim::windowText(kNotConnectedWarning));
      return;
    case Start::NoSteps:
      showStatusLine(qim::texts::kNoSteps, colour::Red);
      showNoResult();
      qim::showMessage(this, qim::windowText(qim::texts::kNoSteps));
      return;
    case Start::Started:
      break;
  }
  bool logReopened = false;
  if (!productionLogReady(&logReopened)) return;
  if (log_->isOpen()) recorder_->beginSequence();
  // The new run's status replaces the last one's (but not the news that the log works again).
  if (!logReopened) showLinkStatus();
  session_->startAutoProgram();
}

void MainWindow::singleStep(QPushButton* button, int row) {
  bool logReopened = false;
  if (!productionLogReady(&logReopened)) return;
  button->setEnabled(false);
  // A record only for what reaches a chip: without a programmer nothing is sent.
  if (log_->isOpen() && session_->connected()) recorder_->beginStep(row);
  if (!logReopened && session_->connected()) showLinkStatus();
  session_->runSingleStep(row);
  button->setEnabled(true);
}

// -------------------------------------------------------------- production log

void MainWindow::setProductionLog(const std::string& setting) {
  log_->close();
  logPath_ = setting.empty() ? std::string() : qim::productionLogPath(setting, qim::localHostName());
  if (logPath_.empty()) return;
  std::string error;
  if (!log_->open(logPath_, error)) showLogProblem(error);
}

bool MainWindow::productionLogReady(bool* reopened) {
  if (logPath_.empty() || log_->isOpen()) return true;
  std::string error;
  if (!log_->open(logPath_, error)) {
    showLogProblem(error);
    return false;
  }
  showStatusLine(qim::texts::kLogReady, colour::Green);
  if (reopened) *reopened = true;
  return true;
}

void MainWindow::showLogProblem(const std::string& reason) {
  // The status line holds one line: the caption. The reason (a path and a
  // system message) and the hint go into the message box.
  showStatusLine(qim::texts::kLogUnwritable, colour::Red);
  qim::showMessage(this, qim::windowText(qim::texts::kLogUnwritable) + "\n" + fromStd(reason) + "\n" +
                             qim::windowText(qim::texts::kLogRetryHint));
}

void MainWindow::appendRecord(const qim::ChipRecord& record) {
  if (!log_->isOpen()) return;
  std::string error;
  if (log_->append(qim::chipRecordJson(record), error)) return;
  // This chip's record is lost: say so before the result shows, and program
  // nothing more until the log can be opened again.
  log_->close();
  showLogProblem(error);
}

void MainWindow::onBlankCheckClicked() { singleStep(blankCheckButton, qim::RowBlankCheck); }
void MainWindow::onEraseClicked() { singleStep(eraseButton, qim::RowErase); }
void MainWindow::onProgramClicked() { singleStep(programButton, qim::RowProgram); }
void MainWindow::onVerifyClicked() { singleStep(verifyButton, qim::RowVerify); }

void MainWindow::onConnectClicked() {
  connectButton->setEnabled(false);
  session_->connectClicked();
}

void MainWindow::onImportClicked() {
  importButton->setEnabled(false);
  transferBar->setValue(0);
  if (!session_->connected()) {
    qim::showWarning(this, qim::windowText(kNotConnectedWarning));
    importButton->setEnabled(true);
    return;
  }
  session_->prepareImport();
  const auto answer = qim::chooseFile(this, qim::FileDialogRequest{});
  if (!answer) {
    importButton->setEnabled(true);
    return;
  }
  // A chooser still open from the last download is confirmed now, as
  // closing it by hand would: its word reaches the programmer before the
  // next download starts, not in the middle of it.
  if (chooser_ && chooser_->isVisible()) chooser_->close();
  std::string detail;
  const std::string path = QFile::encodeName(answer->path).toStdString();
  // A raw binary says nothing of where it belongs: the operator tells.
  const std::optional<qim::ImageReadOptions> readOptions = qim::imageReadOptionsFor(this, path);
  if (!readOptions) {
    importButton->setEnabled(true);
    return;
  }
  const auto result = session_->importFile(path, detail, *readOptions);
  // A refused file leaves no result standing, as a failed download does.
  if (result != qim::ProgrammerSession::ImportResult::Started) showNoResult();
  switch (result) {
    case qim::ProgrammerSession::ImportResult::Started:
      pendingImport_ = std::make_unique<qim::ImportedFile>(qim::importedFileOf(path, session_->importedImage()));
      break;
    case qim::ProgrammerSession::ImportResult::NotConnected:
      qim::showWarning(this, qim::windowText(kNotConnectedWarning));
      break;
    case qim::ProgrammerSession::ImportResult::DigestMismatch:
      importButton->setEnabled(true);
      showStatusLine(qim::texts::kDigestMismatch, colour::Red);
      qim::showMessage(this, qim::windowText(qim::texts::kDigestMismatch));
      break;
    case qim::ProgrammerSession::ImportResult::ReadFailed:
      showStatusLine(qim::texts::kFileUnreadable, colour::Red);
      qim::showMessage(this, tr("文件无法读取: %1").arg(fromStd(detail)));
      break;
    case qim::ProgrammerSession::ImportResult::UnsupportedLine:
      // The status line says what kind of refusal it is; the box names the line.
      showStatusLine(qim::texts::kFileFormat, colour::Red);
      qim::showMessage(this, tr("文件格式出错! %1").arg(fromStd(detail)));
      break;
  }
  importButton->setEnabled(true);
}

void MainWindow::onSaveReadBackClicked() {
  qim::FileDialogRequest request;
  request.save = true;
  request.filter = "*.hex;;*.*";
  const auto answer = qim::chooseFile(this, request);
  if (!answer) return;
  std::string error;
  if (!qim::saveLinesAtomically(QFile::encodeName(answer->path).toStdString(), session_->workList(), error))
    qim::showMessage(this, tr("保存文件错误! %1").arg(fromStd(error)));
}

void MainWindow::onReadChipClicked() {
  session_->startReadChip();
}

void MainWindow::onReadCacheClicked() {
  readCacheButton->setEnabled(false);
  // Without a programmer no block will come to end the read: the button
  // would otherwise stay disabled for the rest of the run.
  if (!session_->startCacheRead()) readCacheButton->setEnabled(true);
}

void MainWindow::onWriteUserOptionClicked() {
  writeUserOptionButton->setEnabled(false);
  session_->writeUserOption();
  writeUserOptionButton->setEnabled(true);
}

void MainWindow::onEraseStorageClicked() {
  session_->eraseStorage();
}

void MainWindow::onReadChecksumClicked() {
  session_->readChecksum();
}

void MainWindow::onReadEepromClicked() {
  readEepromButton->setEnabled(false);
  session_->readEeprom();
  readEepromButton->setEnabled(true);
}

void MainWindow::onWriteEepromClicked() {
  session_->writeEeprom();
}

void MainWindow::onFirmwareUpdateClicked() {
  firmwareUpdateButton->setEnabled(false);
  transferBar->setValue(0);
  if (!session_->connected()) {
    qim::showWarning(this, qim::windowText(kNotConnectedWarning));
    firmwareUpdateButton->setEnabled(true);
    return;
  }
  session_->startFirmwareUpdate();
}

void MainWindow::onS3ModePicked(int index) {
  session_->setS3(index);
}

void MainWindow::onCalibrationPicked(int index) {
  switch (index) {
    case 0: session_->calibratePreset(qim::kCalibratePreset8M); break;
    case 1: session_->calibratePreset(qim::kCalibratePreset20M); break;
    case 2:
      if (calibrationDialog_) {
        calibrationDialog_->move(frameGeometry().left() + frameGeometry().width() / 2, calibrationDialog_->y());
        calibrationDialog_->show();
        calibrationDialog_->raise();
      }
      break;
    case 3: session_->calibratePreset(qim::kCalibrateCancel); break;
    default: break;
  }
}

void MainWindow::onEepromAddressPicked(int index) {
  session_->setEepromAddressIndex(index);
}

void MainWindow::onEepromTypePicked(int index) { session_->setEepromTypeIndex(index); }

void MainWindow::onChooserBoxToggled(bool checked) {
  if (!chooser_) return;
  if (checked)
    qim::runModal(chooser_);
  else
    chooser_->hide();
}

void MainWindow::hideServiceButtons() {
  for (QPushButton* b :
       {saveReadBackButton, readChipButton, readCacheButton, writeUserOptionButton, eraseStorageButton})
    b->hide();
}

void MainWindow::onFileBoxEntered() {
  const std::string text = fileBox->text().toLocal8Bit().toStdString();
  // The code is entered: Space runs the automatic sequence again.
  fileBox->clearFocus();
  // Nothing of what was typed stays on screen. setText, unlike clear(),
  // also drops the undo history, so the code cannot be brought back.
  if (fileBox->echoMode() == QLineEdit::Password) {
    fileBox->setText(QString());
    fileBox->setEchoMode(QLineEdit::Normal);
  }
  if (text.size() != qim::kServiceCodeLength) {
    hideServiceButtons();
    return;
  }
  // The typed text is hashed with each code's salt; the first code in this
  // order that it matches counts.
  const std::optional<std::size_t> match =
      qim::firstMatchingServiceCode({&codes_.full, &codes_.userOption, &codes_.s3, &codes_.calibration,
                                     &codes_.configuration},
                                    text);
  if (match == std::size_t(qim::ServiceCodeName::Full)) {
    for (QWidget* w : std::initializer_list<QWidget*>{saveReadBackButton, readChipButton, readCacheButton,
                                                      writeUserOptionButton, eraseStorageButton, readEepromButton,
                                                      eepromAddressBox, eepromTypeBox, writeEepromButton})
      w->show();
    eraseButton->setEnabled(true);
  } else if (match == std::size_t(qim::ServiceCodeName::UserOption)) {
    writeUserOptionButton->show();
  } else if (match == std::size_t(qim::ServiceCodeName::S3)) {
    s3ModeBox->show();
  } else if (match == std::size_t(qim::ServiceCodeName::Calibration)) {
    calibrationBox->show();
  } else if (match == std::size_t(qim::ServiceCodeName::Configuration)) {
    chooserBox->show();
  } else {
    hideServiceButtons();
    s3ModeBox->hide();
    calibrationBox->hide();
  }
}
