// SPDX-License-Identifier: Apache-2.0
#include "app/Qim_mcu_pc.h"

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
#include "config/Qim_mcu_confige.h"
#include "config/Qim_mcu_option.h"
#include "dialogs/Qim_mcu_oscadj.h"
#include "dialogs/Qim_mcu_password.h"
#include "files/AtomicSave.h"
#include "link/Calibration.h"
#include "link/HidTransport.h"
#include "link/SessionEventsFanout.h"
#include "production/ChipRecorder.h"
#include "production/ProductionLog.h"
#include "production/SyncedLines.h"
#include "text/Version.h"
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

TForm1::TForm1(qim::Transport& transport, qim::MainThreadPoster& poster, ServiceCodes codes, QWidget* parent)
    : QWidget(parent), codes_(std::move(codes)) {
  buildControls();
  events_ = std::make_unique<qim::SessionEventsFanout>();
  session_ = std::make_unique<qim::ProgrammerSession>(transport, poster, *events_);
  recorder_ = std::make_unique<qim::ChipRecorder>(*session_, "window");
  recorder_->onRecord = [this](const qim::ChipRecord& record) { appendRecord(record); };
  log_ = std::make_unique<qim::SyncedAppender>();
  events_->add(recorder_.get());
  events_->add(this);
  FormCreate();
}

TForm1::~TForm1() {
  if (session_) session_->closeLink();
}

// Positions and sizes are the window design's (left, top, width, height).
void TForm1::buildControls() {
  setObjectName("Form1");
  setWindowTitle(QString("VEV Udever V") + qim::kVersion);
  setFixedSize(395, 622);
  // Fonts in pixels, as designed: the window's Tahoma 16 px bold, the labels'
  // 微软雅黑 16 px; where a designed rectangle cannot hold its text at the
  // designed size the size is the largest that fits (see each control).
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

  Image1 = label("Image1", QString(), 20, 5, 265, 49);
  Image1->setPixmap(bannerPicture());
  Label1 = label("Label1", tr("导入文件", "caption of the file box"), 319, 104, 68, 22);
  Label2 = label("Label2", tr("器件型号"), 8, 155, 66, 19);
  Label3 = label("Label3", tr("校验码"), 223, 155, 65, 19);
  Label5 = label("Label5", tr("成功编程次数"), 198, 494, 96, 21);
  Label6 = label("Label6", tr("失败编程次数"), 198, 535, 102, 19);
  const int passTops[4] = {267, 312, 355, 404};
  const int failLefts[4] = {369, 368, 368, 368};
  const int failTops[4] = {267, 313, 356, 403};
  for (int i = 0; i < 4; ++i) {
    passMarks[i] = label(("Image" + std::to_string(2 + i)).c_str(), QString(), 367, passTops[i], 26, 22);
    passMarks[i]->setPixmap(markPicture(true));
    failMarks[i] = label(("Image" + std::to_string(6 + i)).c_str(), QString(), failLefts[i], failTops[i], 26, 22);
    failMarks[i]->setPixmap(markPicture(false));
  }
  ProgressBar5 = bar("ProgressBar5", 79, 97, 234, 27);
  ProgressBar5->hide();  // lies under the file box until a download shows it
  Edit1 = edit("Edit1", 79, 98, 234, 27);
  Button1 = button("Button1", tr("配置"), 312, 8, 75, 41);
  BitBtn1 = button("BitBtn1", tr("导入文件", "button"), 8, 100, 65, 27);
  BitBtn1->setFont(fonts::tahoma(13, true));
  Edit2 = edit("Edit2", 79, 152, 121, 27);
  Edit2->setEnabled(false);
  Edit3 = edit("Edit3", 300, 152, 89, 27);
  Edit3->setEnabled(false);
  CheckBox1 = box("CheckBox1", QString(), 8, 267, 17, 17);
  Button3 = button("Button3", tr("空检验"), 31, 262, 92, 27);
  ProgressBar1 = bar("ProgressBar1", 140, 265, 221, 24);
  Button4 = button("Button4", tr("擦除"), 31, 309, 92, 25);
  CheckBox2 = box("CheckBox2", QString(), 8, 313, 17, 17);
  ProgressBar2 = bar("ProgressBar2", 140, 309, 221, 25);
  Button5 = button("Button5", tr("编程"), 31, 355, 92, 25);
  CheckBox3 = box("CheckBox3", QString(), 8, 359, 17, 17);
  ProgressBar3 = bar("ProgressBar3", 140, 355, 221, 25);
  ProgressBar4 = bar("ProgressBar4", 140, 400, 221, 25);
  Button6 = button("Button6", tr("校验"), 31, 401, 92, 25);
  CheckBox4 = box("CheckBox4", QString(), 8, 404, 17, 17);
  for (int i = 0; i < 4; ++i) {
    passMarks[i]->raise();
    failMarks[i]->raise();
  }
  Edit4 = edit("Edit4", 300, 493, 87, 27);
  Edit4->setText("0");
  Edit5 = edit("Edit5", 300, 533, 84, 27);
  Edit5->setText("0");
  // The totals are the programmer's: displays that keys cannot change.
  for (QLineEdit* total : {Edit4, Edit5}) {
    total->setReadOnly(true);
    total->setFocusPolicy(Qt::NoFocus);
  }
  Button2 = button("Button2", tr("自动编程"), 140, 200, 173, 41);
  Panel1 = label("Panel1", qim::windowText(qim::texts::kResultPassed), 140, 431, 173, 41);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setAutoFillBackground(true);
  // Designed 20 px; "User option编程成功" needs 186 px there and the panel
  // holds 173: 18 px is the largest size at which every caption fits.
  Panel1->setFont(fonts::yahei(18, true));
  Button7 = button("Button7", tr("连接"), 8, 60, 65, 27);
  Edit8 = edit("Edit8", 79, 60, 234, 27);
  Edit8->setEnabled(false);
  Edit8->setFont(fonts::tahoma(14, true));
  Button8 = button("Button8", tr("save"), 89, 185, 45, 71);
  Button9 = button("Button9", tr("Read chip"), 8, 223, 75, 33);
  RichEdit1 = new QTextEdit(this);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setGeometry(79, 60, 234, 27);
  RichEdit1->setReadOnly(true);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RichEdit1->setFocusPolicy(Qt::NoFocus);
  // One line, never wrapped. Designed 16 px; "下载文件出错，请重新下载文件!"
  // needs 230 px there and the line holds 226 inside its frame and margins:
  // 15 px, with a 3 px margin that the 27 px height still holds.
  RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  RichEdit1->document()->setDocumentMargin(3);
  RichEdit1->setFont(fonts::tahoma(15, true));
  Button10 = button("Button10", tr("Read cach"), 8, 185, 75, 33);
  for (QPushButton* b : {Button8, Button9, Button10}) b->setFont(fonts::tahoma(13, true));
  CheckBox5 = box("CheckBox5", tr("编程配置"), 31, 561, 97, 17);
  CheckBox5->setFont(fonts::tahoma(14, true));
  Button11 = button("Button11", tr("UserOption"), 31, 470, 93, 25);
  // No size designed; the window's 16 px needs 91 px, the button holds 85.
  Button11->setFont(fonts::tahoma(13, true));
  Button12 = button("Button12", tr("擦除存储"), 32, 501, 92, 25);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->setGeometry(319, 59, 68, 25);
  ComboBox1->setFont(fonts::tahoma(12, true));
  ComboBox1->addItems({"S3_default", "S3_4K", "S3_8K", "S3_16K", "S3_32K", "S3_48K", "S3_64K", "QIM", "QIM_ISP_Updata"});
  ComboBox1->setCurrentIndex(-1);
  ComboBox2 = new QComboBox(this);
  ComboBox2->setObjectName("ComboBox2");
  // Designed 81 px wide, which holds none of its items: widened into the
  // free room left of "失败编程次数" so that every item shows whole.
  ComboBox2->setGeometry(31, 533, 160, 22);
  // No size designed; at the window's 16 px the 22 px box cannot hold a line.
  ComboBox2->setFont(fonts::tahoma(12, true));
  ComboBox2->addItems({tr("校正内部8M"), tr("校正内部20M"), tr("自定义校正"), tr("取消校正")});
  ComboBox2->setPlaceholderText(tr("內振校正"));
  ComboBox2->setCurrentIndex(-1);
  Button13 = button("Button13", tr("读校验码"), 31, 440, 92, 25);
  // The EEPROM block: designed positions, sizes chosen so that the four
  // controls close up into one block that ends left of the success total.
  // The designed positions put it over "成功编程次数" (Label5) whatever the
  // sizes; while it is shown the total box names itself in its tooltip.
  Button14 = button("Button14", tr("读EEPROM"), 133, 478, 90, 26);
  ComboBox3 = new QComboBox(this);
  ComboBox3->setObjectName("ComboBox3");
  ComboBox3->setGeometry(134, 504, 89, 25);
  ComboBox3->addItems({"0xA0", "0XA1", "0XA2", "0XA3", "0XA4", "0XA5", "0XA6", "0XA7"});
  ComboBox3->setPlaceholderText(tr("EEP地址"));
  ComboBox3->setCurrentIndex(-1);
  Button15 = button("Button15", tr("写EEPROM"), 223, 478, 77, 25);
  ComboBox4 = new QComboBox(this);
  ComboBox4->setObjectName("ComboBox4");
  ComboBox4->setGeometry(223, 503, 77, 25);
  ComboBox4->addItems({"24C02", "24C04"});
  ComboBox4->setPlaceholderText(tr("型号"));
  ComboBox4->setCurrentIndex(-1);
  Button16 = button("Button16", tr("Update"), 302, 127, 87, 25);
  for (QWidget* w : std::initializer_list<QWidget*>{Button14, ComboBox3, Button15, ComboBox4})
    w->setFont(fonts::tahoma(12, true));
  Edit4->setToolTip(Label5->text());
  Edit5->setToolTip(Label6->text());
  // The S3 box is too narrow for its items at any legible size: the opened
  // list is as wide as its items, and the chosen item shows in full as the
  // box's tooltip.
  for (QComboBox* c : {ComboBox1}) {
    for (int i = 0; i < c->count(); ++i) c->setItemData(i, c->itemText(i), Qt::ToolTipRole);
    connect(c, &QComboBox::currentTextChanged, c, [c](const QString& text) { c->setToolTip(text); });
  }

  for (QPushButton* b : {Button8, Button9, Button10, Button11, Button14, Button15, Button16}) b->hide();
  for (QComboBox* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4}) c->hide();

  // The file box takes the focus only when clicked (to type a service code),
  // never because the focus moved on from a button that disabled itself.
  Edit1->setFocusPolicy(Qt::ClickFocus);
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

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
  connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
  connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
  connect(Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
  connect(Button15, &QPushButton::clicked, this, &TForm1::Button15Click);
  connect(Button16, &QPushButton::clicked, this, &TForm1::Button16Click);
  connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Click);
  connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Click);
  connect(ComboBox3, &QComboBox::activated, this, &TForm1::ComboBox3Click);
  connect(ComboBox4, &QComboBox::activated, this, &TForm1::ComboBox4Click);
  connect(CheckBox5, &QCheckBox::toggled, this, &TForm1::CheckBox5Click);
  connect(Edit1, &QLineEdit::returnPressed, this, &TForm1::Edit1KeyPress);
  // A service code is typed into the file box: while typing it stays masked.
  connect(Edit1, &QLineEdit::textEdited, this, [this] { Edit1->setEchoMode(QLineEdit::Password); });
  for (int row = 0; row < qim::kStepRows; ++row) {
    connect(stepBox(row), &QCheckBox::toggled, this, [this, row](bool checked) { session_->setStepBox(row, checked); });
  }
  // On a screen smaller than the design the window shrinks and scrolls.
  qim::scrollWhenSmall(this);
  // Tab goes top to bottom, left to right; 自动编程 holds the focus at start,
  // shown as keyboard focus so that the operator sees where Space and Enter go.
  qim::orderTabsByPosition(this);
  Button2->setFocus();
}

bool TForm1::event(QEvent* event) {
  // The first activation shows where the keys go: 自动编程 with its
  // keyboard-focus frame (the window system's activation clears the mark
  // that a focus set before it would carry).
  if (event->type() == QEvent::WindowActivate && !startFocusShown_) {
    startFocusShown_ = true;
    if (!QApplication::focusWidget() || QApplication::focusWidget() == Button2) {
      setAttribute(Qt::WA_KeyboardFocusChange);
      Button2->setFocus(Qt::ActiveWindowFocusReason);
      Button2->update();
    }
  }
  return QWidget::event(event);
}

void TForm1::FormCreate() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(colour::Window));
  setPalette(pal);
  setAutoFillBackground(true);
  Edit4->setStyleSheet("QLineEdit { background: #73A717; color: white; }");
  Edit5->setStyleSheet("QLineEdit { background: #C94230; color: white; }");
  showNoResult();
  for (int i = 0; i < 4; ++i) {
    passMarks[i]->hide();
    failMarks[i]->hide();
  }
  CheckBox5->hide();
  Button12->hide();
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

void TForm1::setForms(TForm2* form2, TForm3* form3, TForm4* form4, TForm5* form5) {
  form2_ = form2;
  form3_ = form3;
  form4_ = form4;
  form5_ = form5;
  if (form2_) {
    form2_->onClosed = [this] { configWindowFlag_ = 0; };
    form2_->installEventFilter(this);
  }
  if (form3_) form3_->sendUserOption = [this](uint32_t word) { session_->sendUserOption(word); };
  if (form4_) {
    form4_->sendPassword = [this](const std::string& text) { session_->sendPassword(text); };
    form4_->cancelled = [this] { session_->cancelPassword(); };
  }
  if (form5_) form5_->calibrate = [this](const std::string& text) { return session_->calibrateCustom(text); };
}

void TForm1::watchDevices(qim::DeviceWatcher& watcher) {
  watcher.setCallback([this](const qim::DeviceWatcher::Notice& notice) { session_->onDeviceChange(notice); });
}

void TForm1::watchHidDevices(qim::HidDeviceWatcher& watcher) {
  watchDevices(watcher);
  if (watcher.fd() < 0) return;
  udevNotifier_ = new QSocketNotifier(watcher.fd(), QSocketNotifier::Read, this);
  connect(udevNotifier_, &QSocketNotifier::activated, this, [&watcher] { watcher.processPending(); });
}

// -------------------------------------------------------- SessionEvents

QCheckBox* TForm1::stepBox(int row) const {
  switch (row) {
    case qim::RowBlankCheck: return CheckBox1;
    case qim::RowErase: return CheckBox2;
    case qim::RowProgram: return CheckBox3;
    default: return CheckBox4;
  }
}
QPushButton* TForm1::stepButton(int row) const {
  switch (row) {
    case qim::RowBlankCheck: return Button3;
    case qim::RowErase: return Button4;
    case qim::RowProgram: return Button5;
    default: return Button6;
  }
}
QProgressBar* TForm1::stepBar(int row) const {
  switch (row) {
    case qim::RowBlankCheck: return ProgressBar1;
    case qim::RowErase: return ProgressBar2;
    case qim::RowProgram: return ProgressBar3;
    default: return ProgressBar4;
  }
}

void TForm1::showResult(const char* text, uint32_t colour) {
  Panel1->setText(qim::windowText(text));
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, toQColor(colour));
  pal.setColor(QPalette::WindowText, Qt::white);
  Panel1->setPalette(pal);
}

void TForm1::showNoResult() {
  Panel1->setText(QString());
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, toQColor(colour::Neutral));
  Panel1->setPalette(pal);
}

void TForm1::showStatusLine(const char* text, uint32_t colour) {
  RichEdit1->clear();
  RichEdit1->setTextColor(toQColor(colour));
  RichEdit1->append(qim::windowText(text));
}

void TForm1::showLinkStatus() {
  if (session_->connected())
    showStatusLine(qim::texts::kStatusConnected, colour::Green);
  else
    showStatusLine(qim::texts::kStatusUnconnected, colour::Red);
}

void TForm1::showFileBox(const QString& text) {
  Edit1->setEchoMode(QLineEdit::Normal);
  Edit1->setText(text);
  Edit1->setToolTip(QString());
}

void TForm1::showFilePath(const QString& path) {
  // The room inside the frame and the line edit's own margins.
  const int frame = Edit1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Edit1);
  const QMargins margins = Edit1->textMargins();
  // One pixel more each side: text layout and font metrics may round apart.
  const int room = Edit1->width() - 2 * frame - margins.left() - margins.right() - 2 * (kLineEditSideMargin + 1);
  showFileBox(qim::pathFittingWidth(path, Edit1->fontMetrics(), room));
  Edit1->setCursorPosition(0);
  Edit1->setToolTip(path);
}

void TForm1::showFileBoxAgain() {
  Edit1->setVisible(true);
  ProgressBar5->setVisible(false);
}

void TForm1::linkChanged(qim::LinkEvent event) {
  if (event == qim::LinkEvent::Connected) {
    setWindowTitle(qim::texts::kCaptionConnected);
    Edit8->setText(qim::texts::kStatusConnected);
    showStatusLine(qim::texts::kStatusConnected, colour::Green);
    return;
  }
  setWindowTitle(qim::texts::kCaptionUnconnected);
  showStatusLine(qim::texts::kStatusUnconnected, colour::Red);
  // Without a programmer no result stands.
  showNoResult();
  // A transfer that was running has lost its programmer.
  showFileBoxAgain();
  if (event == qim::LinkEvent::PermissionDenied) qim::showMessage(this, QString::fromStdString(qim::texts::permissionHint()));
  if (event == qim::LinkEvent::Busy) qim::showMessage(this, QString::fromStdString(qim::texts::kProgrammerBusyHint));
}

void TForm1::statusReceived(const qim::StatusSummary& status) {
  Edit3->setText(QString::fromStdString(qim::hex4(status.checksum)) + "H");
  Edit4->setText(QString::number(status.successTotal));
  Edit5->setText(QString::number(status.failureTotal));
  if (status.holdsProductionFile()) Edit2->setText(QString::fromLocal8Bit(status.model.data(), int(status.model.size())));
  Button7->setEnabled(true);
}

void TForm1::firmwareChecked(qim::FirmwareCheck check, uint8_t majorChar, uint8_t minorChar) {
  switch (check) {
    case qim::FirmwareCheck::Older:
      qim::showMessage(this, qim::texts::kUpdateOffered);
      Button16->setVisible(true);
      break;
    case qim::FirmwareCheck::Current:
      setWindowTitle(fromStd(qim::firmwareVersionText(majorChar, minorChar)));
      Button16->setVisible(false);
      break;
    case qim::FirmwareCheck::NotReported:
      setWindowTitle(windowTitle() + qim::texts::kCaptionNoVersion);
      Button16->setVisible(false);
      break;
  }
}

void TForm1::stepSelectionChanged(int row, bool checked, bool enabled) {
  QCheckBox* b = stepBox(row);
  QSignalBlocker block(b);  // the session already follows the new state
  b->setChecked(checked);
  b->setEnabled(enabled);
}

void TForm1::stepButtonsEnabled(bool enabled) {
  for (int row = 0; row < qim::kStepRows; ++row) stepButton(row)->setEnabled(enabled);
}

void TForm1::stepProgress(int row, int percent) { stepBar(row)->setValue(percent); }

void TForm1::stepFinished(int row, bool passed) {
  passMarks[row]->setVisible(passed);
  failMarks[row]->setVisible(!passed);
  stepBar(row)->setValue(qim::kBarMaximum);
}

void TForm1::stepRowsCleared(int firstRow) {
  for (int row = firstRow; row < qim::kStepRows; ++row) {
    stepBar(row)->setValue(0);
    passMarks[row]->setVisible(false);
    failMarks[row]->setVisible(false);
  }
}

void TForm1::sequenceStarted() { showResult(qim::texts::kResultStarted, colour::Teal); }

void TForm1::sequenceFinished(bool passed, uint32_t total) {
  if (passed) {
    showResult(qim::texts::kResultPassed, colour::Green);
    Edit4->setText(QString::number(total));
  } else {
    showResult(qim::texts::kResultFailed, colour::Red);
    Edit5->setText(QString::number(total));
  }
}

void TForm1::protectionFinished(bool passed) {
  if (passed)
    showResult(qim::texts::kProtectionPassed, colour::Green);
  else
    showResult(qim::texts::kProtectionFailed, colour::Red);
}

void TForm1::userOptionFinished(bool passed) {
  if (passed)
    showResult(qim::texts::kUserOptionPassed, colour::Green);
  else
    showResult(qim::texts::kUserOptionFailed, colour::Red);
}

void TForm1::wrongModel() { qim::showMessage(this, qim::windowText(qim::texts::kWrongModel)); }
void TForm1::noChip() { qim::showMessage(this, qim::windowText(qim::texts::kNoChip)); }

// As after no chip or a wrong model, the result panel and the totals stay as
// they are; the rows keep how far the run got. The buttons were usable all
// along (a press sends at once), so the next press starts a new run.
void TForm1::chipRunNoAnswer() {
  showStatusLine(qim::texts::kChipRunNoAnswer, colour::Red);
  showNoResult();
}

void TForm1::chipChecksumRead(uint16_t checksum) {
  // The checksum read shows a blank before the H.
  Edit3->setText(QString::fromStdString(qim::hex4(checksum)) + " H");
}

void TForm1::storageErased() { showFileBox(qim::windowText(qim::texts::kStorageErased)); }

// An import or firmware update starts: no result stands, and the last
// run's status gives way. The totals stay the programmer's: they are read
// again from its status once the download is done.
void TForm1::runReset() {
  showNoResult();
  showLinkStatus();
}

void TForm1::fileImported(const std::string& path) { showFilePath(fromStd(path)); }

void TForm1::chooserOptionsLocked() {
  if (form3_) form3_->setOptionGroupEnabled(false);
}

void TForm1::transferShown() {
  Edit1->setVisible(false);
  ProgressBar5->setVisible(true);
  ProgressBar5->raise();
}

void TForm1::transferProgress(int percent) { ProgressBar5->setValue(percent); }

void TForm1::fileModel(const std::string& model) {
  Edit2->setText(QString::fromLocal8Bit(model.data(), int(model.size())));
}

void TForm1::chooserOptionRecord(uint32_t value) {
  if (form3_) form3_->ApplyChooserOptionRecord(value);
}

void TForm1::downloadFinished(const qim::DownloadDone& done) {
  if (pendingImport_) {
    recorder_->setImportedFile(*pendingImport_);
    pendingImport_.reset();
  }
  Edit3->setText(QString::fromStdString(qim::hex4(done.checksum)) + "H");
  showFileBoxAgain();
  showLinkStatus();
  // The totals shown are the programmer's, as its status reports them now.
  session_->queryTotals();
  // A plain image carried no option settings: the operator chooses them.
  // The chooser does not block: the main window (the next import with its
  // file dialog) stays usable while it is up; it sends its word when it
  // closes.
  if (done.plainImage && form3_) {
    if (!form3_->isVisible()) form3_->move(frameGeometry().left() + frameGeometry().width() / 2, form3_->y());
    qim::showWithoutBlocking(form3_);
  }
}

void TForm1::downloadFailed(qim::DownloadFailure failure) {
  pendingImport_.reset();
  // The file did not reach the programmer: its name leaves the file box, so
  // that nothing looks as if it had been downloaded, and no result stands.
  showFileBoxAgain();
  showFileBox(QString());
  showNoResult();
  // A password asked for this download has no download left to unlock.
  if (form4_ && form4_->isVisible()) form4_->close();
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

void TForm1::passwordRequested() {
  if (form4_) form4_->openForRequest(frameGeometry().left() + frameGeometry().width() / 2, y());
}
void TForm1::passwordAccepted() {
  if (form4_) form4_->close();
}
void TForm1::passwordRejected() {
  if (form4_) form4_->passwordWrong();
}

void TForm1::firmwareUpdateStarted() { BitBtn1->setEnabled(false); }

void TForm1::firmwareUpdateEnded() {
  BitBtn1->setEnabled(true);
  Button16->setEnabled(true);
  showFileBoxAgain();
}

void TForm1::readLineArrived(const qim::ReadLine&) {}

// Read-backs move the program row's bar.
void TForm1::readProgress(int percent) { ProgressBar3->setValue(percent); }

void TForm1::cacheReadEnded() { Button10->setEnabled(true); }

// --------------------------------------------------------- window events

void TForm1::placeConfigWindow() {
  if (!form2_ || configWindowMoved_) return;
  QScreen* screen = this->screen();
  if (!screen) return;
  // The frame around the configuration window is known once it was shown;
  // before, it is taken to be the main window's.
  const QMargins ownFrame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                          frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
  const QSize frameSize = form2_->isVisible() ? form2_->frameGeometry().size()
                                              : form2_->size().grownBy(ownFrame);
  const qim::BesidePlacement place =
      qim::placeBeside(frameGeometry(), frameSize, screen->availableGeometry(), kConfigWindowGap);
  if (place.main != frameGeometry().topLeft()) move(place.main);
  configWindowPlacedAt_ = place.second;
  form2_->move(place.second);
}

void TForm1::spaceKeySeen(const QKeyEvent& key) {
  if (key.type() == QEvent::KeyRelease)
    space_.released(key.timestamp());
  else
    space_.pressIsNew(key.timestamp(), key.isAutoRepeat());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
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
  if (watched == form2_ && event->type() == QEvent::Move && form2_->isVisible() && configWindowPlacedAt_ &&
      (form2_->frameGeometry().topLeft() - *configWindowPlacedAt_).manhattanLength() > kConfigWindowMoveSlack)
    configWindowMoved_ = true;
  return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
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
void TForm1::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    if (!event->isAutoRepeat() && space_.lastPressIsNew()) startSequence();
    return;
  }
  QWidget::keyPressEvent(event);
}

// -------------------------------------------------------------- handlers

void TForm1::Button1Click() {
  if (!form2_) return;
  if (configWindowFlag_ == 1) {
    form2_->close();
    configWindowFlag_ = 0;
  } else {
    placeConfigWindow();
    form2_->show();
    configWindowFlag_ = 1;
  }
}

void TForm1::Button2Click() {
  Button2->setEnabled(false);
  startSequence();
  Button2->setEnabled(true);
}

void TForm1::startSequence() {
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

void TForm1::singleStep(QPushButton* button, int row) {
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

void TForm1::setProductionLog(const std::string& setting) {
  log_->close();
  logPath_ = setting.empty() ? std::string() : qim::productionLogPath(setting, qim::localHostName());
  if (logPath_.empty()) return;
  std::string error;
  if (!log_->open(logPath_, error)) showLogProblem(error);
}

bool TForm1::productionLogReady(bool* reopened) {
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

void TForm1::showLogProblem(const std::string& reason) {
  // The status line holds one line: the caption. The reason (a path and a
  // system message) and the hint go into the message box.
  showStatusLine(qim::texts::kLogUnwritable, colour::Red);
  qim::showMessage(this, qim::windowText(qim::texts::kLogUnwritable) + "\n" + fromStd(reason) + "\n" +
                             qim::windowText(qim::texts::kLogRetryHint));
}

void TForm1::appendRecord(const qim::ChipRecord& record) {
  if (!log_->isOpen()) return;
  std::string error;
  if (log_->append(qim::chipRecordJson(record), error)) return;
  // This chip's record is lost: say so before the result shows, and program
  // nothing more until the log can be opened again.
  log_->close();
  showLogProblem(error);
}

void TForm1::Button3Click() { singleStep(Button3, qim::RowBlankCheck); }
void TForm1::Button4Click() { singleStep(Button4, qim::RowErase); }
void TForm1::Button5Click() { singleStep(Button5, qim::RowProgram); }
void TForm1::Button6Click() { singleStep(Button6, qim::RowVerify); }

void TForm1::Button7Click() {
  Button7->setEnabled(false);
  session_->connectClicked();
}

void TForm1::BitBtn1Click() {
  BitBtn1->setEnabled(false);
  ProgressBar5->setValue(0);
  if (!session_->connected()) {
    qim::showWarning(this, qim::windowText(kNotConnectedWarning));
    BitBtn1->setEnabled(true);
    return;
  }
  session_->prepareImport();
  const auto answer = qim::chooseFile(this, qim::FileDialogRequest{});
  if (!answer) {
    BitBtn1->setEnabled(true);
    return;
  }
  // A chooser still open from the last download is confirmed now, as
  // closing it by hand would: its word reaches the programmer before the
  // next download starts, not in the middle of it.
  if (form3_ && form3_->isVisible()) form3_->close();
  std::string detail;
  const std::string path = QFile::encodeName(answer->path).toStdString();
  const auto result = session_->importFile(path, detail);
  // A refused file leaves no result standing, as a failed download does.
  if (result != qim::ProgrammerSession::ImportResult::Started) showNoResult();
  switch (result) {
    case qim::ProgrammerSession::ImportResult::Started:
      pendingImport_ = std::make_unique<qim::ImportedFile>(qim::describeImportedFile(path));
      break;
    case qim::ProgrammerSession::ImportResult::NotConnected:
      qim::showWarning(this, qim::windowText(kNotConnectedWarning));
      break;
    case qim::ProgrammerSession::ImportResult::DigestMismatch:
      BitBtn1->setEnabled(true);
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
  BitBtn1->setEnabled(true);
}

void TForm1::Button8Click() {
  qim::FileDialogRequest request;
  request.save = true;
  request.filter = "*.hex;;*.*";
  const auto answer = qim::chooseFile(this, request);
  if (!answer) return;
  std::string error;
  if (!qim::saveLinesAtomically(QFile::encodeName(answer->path).toStdString(), session_->workList(), error))
    qim::showMessage(this, tr("保存文件错误! %1").arg(fromStd(error)));
}

void TForm1::Button9Click() {
  session_->startReadChip();
}

void TForm1::Button10Click() {
  Button10->setEnabled(false);
  // Without a programmer no block will come to end the read: the button
  // would otherwise stay disabled for the rest of the run.
  if (!session_->startCacheRead()) Button10->setEnabled(true);
}

void TForm1::Button11Click() {
  Button11->setEnabled(false);
  session_->writeUserOption();
  Button11->setEnabled(true);
}

void TForm1::Button12Click() {
  session_->eraseStorage();
}

void TForm1::Button13Click() {
  session_->readChecksum();
}

void TForm1::Button14Click() {
  Button14->setEnabled(false);
  session_->readEeprom();
  Button14->setEnabled(true);
}

void TForm1::Button15Click() {
  session_->writeEeprom();
}

void TForm1::Button16Click() {
  Button16->setEnabled(false);
  ProgressBar5->setValue(0);
  if (!session_->connected()) {
    qim::showWarning(this, qim::windowText(kNotConnectedWarning));
    Button16->setEnabled(true);
    return;
  }
  session_->startFirmwareUpdate();
}

void TForm1::ComboBox1Click(int index) {
  session_->setS3(index);
}

void TForm1::ComboBox2Click(int index) {
  switch (index) {
    case 0: session_->calibratePreset(qim::kCalibratePreset8M); break;
    case 1: session_->calibratePreset(qim::kCalibratePreset20M); break;
    case 2:
      if (form5_) {
        form5_->move(frameGeometry().left() + frameGeometry().width() / 2, form5_->y());
        form5_->show();
        form5_->raise();
      }
      break;
    case 3: session_->calibratePreset(qim::kCalibrateCancel); break;
    default: break;
  }
}

void TForm1::ComboBox3Click(int index) {
  session_->setEepromAddressIndex(index);
}

void TForm1::ComboBox4Click(int index) { session_->setEepromTypeIndex(index); }

void TForm1::CheckBox5Click(bool checked) {
  if (!form3_) return;
  if (checked)
    qim::runModal(form3_);
  else
    form3_->hide();
}

void TForm1::hideServiceButtons() {
  for (QPushButton* b : {Button8, Button9, Button10, Button11, Button12}) b->hide();
}

void TForm1::Edit1KeyPress() {
  const std::string text = Edit1->text().toLocal8Bit().toStdString();
  // The code is entered: Space runs the automatic sequence again.
  Edit1->clearFocus();
  // Nothing of what was typed stays on screen. setText, unlike clear(),
  // also drops the undo history, so the code cannot be brought back.
  if (Edit1->echoMode() == QLineEdit::Password) {
    Edit1->setText(QString());
    Edit1->setEchoMode(QLineEdit::Normal);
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
    for (QWidget* w : std::initializer_list<QWidget*>{Button8, Button9, Button10, Button11, Button12, Button14,
                                                      ComboBox3, ComboBox4, Button15})
      w->show();
    Button4->setEnabled(true);
  } else if (match == std::size_t(qim::ServiceCodeName::UserOption)) {
    Button11->show();
  } else if (match == std::size_t(qim::ServiceCodeName::S3)) {
    ComboBox1->show();
  } else if (match == std::size_t(qim::ServiceCodeName::Calibration)) {
    ComboBox2->show();
  } else if (match == std::size_t(qim::ServiceCodeName::Configuration)) {
    CheckBox5->show();
  } else {
    hideServiceButtons();
    ComboBox1->hide();
    ComboBox2->hide();
  }
}
