// SPDX-License-Identifier: Apache-2.0
// Every text fits its control: each visible caption, label, button, check
// box, drop-down list (its shown text and every item), line edit, the rich-edit
// status line, the result panel and every cell of the file view's hex grid, in
// each state of the five windows, measured with the widget's own font and the
// style's knowledge of frames and margins. A text must also not lie under a
// sibling control stacked above it. No screenshot is compared. Every check
// runs with the original texts and with the English ones.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <set>

#include "MainWindowFixture.h"
#include "WidgetLookup.h"
#include "devices/DeviceCatalogue.h"
#include "files/HexRecord.h"
#include "ui/Language.h"
#include "ui/WindowFonts.h"
#include "ui/WindowTexts.h"

namespace {

// The style options of the controls, as the controls paint themselves. The
// members are protected; naming them through a derived class is allowed.
struct PushAccess : QPushButton {
  static void init(const QPushButton* w, QStyleOptionButton* o) { (w->*(&PushAccess::initStyleOption))(o); }
};
struct CheckAccess : QCheckBox {
  static void init(const QCheckBox* w, QStyleOptionButton* o) { (w->*(&CheckAccess::initStyleOption))(o); }
};
struct ComboAccess : QComboBox {
  static void init(const QComboBox* w, QStyleOptionComboBox* o) { (w->*(&ComboAccess::initStyleOption))(o); }
};
struct EditAccess : QLineEdit {
  static void init(const QLineEdit* w, QStyleOptionFrame* o) { (w->*(&EditAccess::initStyleOption))(o); }
};
struct ViewAccess : QAbstractItemView {
  static void init(const QAbstractItemView* w, QStyleOptionViewItem* o) {
    (w->*(&ViewAccess::initViewItemOption))(o);
  }
};

// Width and height of one line of text as the text engine lays it out, with
// the fonts that the fallback brings in for glyphs the first family lacks.
QSize lineSize(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  return QSize(int(std::ceil(line.naturalTextWidth())), int(std::ceil(line.ascent() + line.descent())));
}

// The control's path of object names; the scroll area that lets a window
// shrink on a small screen, and its canvas, are no part of it.
QString where(const QWidget* w) {
  QString path = w->objectName();
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    const QString name = p->objectName();
    if (name.startsWith("qt_") || name.endsWith("Scroll") || name.endsWith("Canvas")) continue;
    path = name + "." + path;
  }
  return path;
}

class FitChecker {
 public:
  explicit FitChecker(QString state) : state_(std::move(state)) {}

  // A text that cannot fit its control's rectangle at any legible size shows
  // in full as the control's tooltip; each such control is named here.
  void allowTooltipFor(const QString& widgetPath) { tooltipAllowed_.insert(widgetPath); }
  // A text that fixed positions put under another control: allowed when
  // the control it names carries the text as its tooltip.
  void allowCover(const QString& coveredPath, const QString& coverName, const QWidget* tipHolder) {
    covers_.push_back({coveredPath, coverName, tipHolder});
  }

  void checkWindow(QWidget* window) {
    checked_ = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(window) || w->objectName().isEmpty()) continue;
      check(w);
    }
    EXPECT_GT(checked_, 0) << "no text checked in " << window->objectName().toStdString();
  }

  const QStringList& problems() const { return problems_; }

 private:
  void fail(const QWidget* w, const QString& text, const QString& what) {
    problems_ << QString("[%1] %2 \"%3\": %4").arg(state_, where(w), text, what);
  }

  // Whether the text fits the room; the text's rectangle (window coordinates)
  // must also not lie under a sibling stacked above the control.
  void fits(const QWidget* w, const QString& text, const QFont& font, const QRect& room, Qt::Alignment align,
            bool tooltipMayHold = true) {
    if (text.isEmpty()) return;
    ++checked_;
    const QSize need = lineSize(font, text);
    if (need.width() > room.width() || need.height() > room.height()) {
      const bool allowed = tooltipMayHold && tooltipAllowed_.count(where(w)) && w->toolTip() == text;
      if (!allowed)
        fail(w, text,
             QString("needs %1x%2, room %3x%4 (font %5 %6px)")
                 .arg(need.width())
                 .arg(need.height())
                 .arg(room.width())
                 .arg(room.height())
                 .arg(QFontInfo(font).family())
                 .arg(QFontInfo(font).pixelSize()));
    }
    const QRect textRect = QStyle::alignedRect(w->layoutDirection(), align, need.boundedTo(room.size()), room);
    notCovered(w, text, textRect);
  }

  void notCovered(const QWidget* w, const QString& text, const QRect& textRect) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return;
    const QRect inParent = textRect.translated(w->pos());
    const QObjectList& siblings = parent->children();
    const int at = int(siblings.indexOf(const_cast<QWidget*>(w)));
    for (int i = at + 1; i < siblings.size(); ++i) {
      auto* s = qobject_cast<QWidget*>(siblings[i]);
      if (!s || !s->isVisibleTo(parent) || s->isWindow()) continue;
      // The status line lies on the connection text: it shows in its place.
      if (w->objectName() == "connectionBox" && s->objectName() == "statusLine") continue;
      if (!s->geometry().intersects(inParent)) continue;
      bool allowed = false;
      for (const Cover& c : covers_)
        allowed |= c.covered == where(w) && c.cover == s->objectName() && c.tipHolder->toolTip() == text;
      if (!allowed) fail(w, text, QString("covered by %1").arg(s->objectName()));
    }
  }

  void check(QWidget* w) {
    QStyle* style = w->style();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton opt;
      PushAccess::init(b, &opt);
      const QString text = opt.text;
      // Frame and margins: the size the style gives an empty button (an
      // empty one has no minimum width).
      QStyleOptionButton empty = opt;
      empty.text.clear();
      empty.icon = QIcon();
      const QSize overhead = style->sizeFromContents(QStyle::CT_PushButton, &empty, QSize(0, 0), b);
      const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
      QRect room = contents;
      room.setWidth(b->width() - overhead.width());
      room.moveCenter(contents.center());
      fits(b, text, b->font(), room, Qt::AlignCenter);
      return;
    }
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton opt;
      CheckAccess::init(c, &opt);
      QRect room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
      room.setTop(0);
      room.setHeight(c->height());
      fits(c, opt.text, c->font(), room, Qt::AlignLeft | Qt::AlignVCenter);
      return;
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox opt;
      ComboAccess::init(c, &opt);
      const QRect field =
          style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).adjusted(1, 0, -1, 0);
      fits(c, opt.currentText, c->font(), field, Qt::AlignLeft | Qt::AlignVCenter);
      // Every item shows in the same field once it is chosen; one that
      // cannot fit carries its full text as tooltip.
      for (int i = 0; i < c->count(); ++i) {
        const QString item = c->itemText(i);
        const QSize need = lineSize(c->font(), item);
        ++checked_;
        if (need.width() <= field.width() && need.height() <= field.height()) continue;
        const bool allowed = tooltipAllowed_.count(where(c)) && c->itemData(i, Qt::ToolTipRole).toString() == item;
        if (!allowed)
          fail(c, item, QString("item needs %1x%2, field %3x%4").arg(need.width()).arg(need.height()).arg(field.width()).arg(field.height()));
      }
      return;
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      QStyleOptionFrame opt;
      EditAccess::init(e, &opt);
      QRect r = style->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
      r.adjust(2, 0, -2, 0);  // QLineEdit's own horizontal margin
      fits(e, e->displayText(), e->font(), r, e->alignment());
      return;
    }
    if (auto* t = qobject_cast<QTextEdit*>(w)) {
      QTextDocument* doc = t->document();
      const QString text = t->toPlainText();
      if (text.isEmpty()) return;
      ++checked_;
      const qreal margin = doc->documentMargin();
      const int roomWidth = t->viewport()->width() - int(2 * margin);
      doc->documentLayout()->documentSize();  // lays the document out
      int lines = 0;
      qreal widest = 0;
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        doc->documentLayout()->blockBoundingRect(b);
        QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
        lines += layout->lineCount();
      }
      if (lines != 1) fail(t, text, QString("laid out on %1 lines").arg(lines));
      if (std::ceil(widest) > roomWidth) fail(t, text, QString("needs width %1, room %2").arg(std::ceil(widest)).arg(roomWidth));
      const int height = int(std::ceil(doc->size().height()));
      if (height > t->viewport()->height())
        fail(t, text, QString("needs height %1, room %2").arg(height).arg(t->viewport()->height()));
      return;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty() || !l->pixmap().isNull()) return;
      QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
      if (l->wordWrap()) {
        ++checked_;
        const QRect need = QFontMetrics(l->font()).boundingRect(room, int(l->alignment()) | Qt::TextWordWrap, l->text());
        if (need.width() > room.width() || need.height() > room.height())
          fail(l, l->text(), QString("wrapped needs %1x%2, room %3x%4").arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height()));
        notCovered(l, l->text(), need.intersected(room));
        return;
      }
      fits(l, l->text(), l->font(), room, l->alignment());
      return;
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
      if (!g->title().isEmpty()) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxLabel;
        const QRect room = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        fits(g, g->title(), g->font(), room, Qt::AlignLeft | Qt::AlignVCenter);
      }
      return;
    }
  }

  struct Cover {
    QString covered, cover;
    const QWidget* tipHolder;
  };
  QString state_;
  QStringList problems_;
  std::vector<Cover> covers_;
  std::set<QString> tooltipAllowed_;
  int checked_ = 0;
};

// A hex image whose records hold every byte value, at the lowest and the
// highest addresses: the widest two- and four-digit texts the grid shows.
QStringList wideHexImage() {
  QStringList lines;
  auto record = [&lines](uint16_t address, const std::vector<uint8_t>& data) {
    lines << QString::fromStdString(qim::dataRecordLine(address, data));
  };
  for (int r = 0; r < 16; ++r) {
    std::vector<uint8_t> data;
    for (int k = 0; k < 16; ++k) data.push_back(uint8_t(r * 16 + k));
    record(uint16_t(r * 16), data);
  }
  record(0xDDD0, std::vector<uint8_t>(16, 0xDD));
  record(0xFFF0, std::vector<uint8_t>(16, 0xBB));
  lines << ":00000001FF";
  return lines;
}

class TextFit : public MainWindowFixture, public ::testing::WithParamInterface<qim::UiLanguage> {
 protected:
  qim::UiLanguage language() const override { return GetParam(); }

  void SetUp() override {
    MainWindowFixture::SetUp();
    for (QWidget* w : std::initializer_list<QWidget*>{configWindow.get(), chooser.get(), passwordDialog.get(),
                                                      calibrationDialog.get()})
      w->show();
  }

  // Checks the windows; with `only`, reports the problems of that control alone.
  void checkAll(const QString& state, const std::vector<QWidget*>& windows, const QWidget* only = nullptr) {
    QCoreApplication::processEvents();
    FitChecker checker(state);
    for (const QString& allowed : tooltipAllowed) checker.allowTooltipFor(allowed);
    // The EEPROM block lies on "成功编程次数" whatever its sizes; the
    // success total then names itself in its tooltip.
    for (const char* cover : {"readEepromButton", "eepromAddressBox", "writeEepromButton", "eepromTypeBox"})
      checker.allowCover("mainWindow.passTotalLabel", cover, mainWindow->passTotalBox);
    for (QWidget* window : windows) checker.checkWindow(window);
    for (const QString& p : checker.problems())
      if (!only || p.contains("." + only->objectName() + " ")) ADD_FAILURE() << p.toStdString();
  }

  // Every item of every visible list of the windows, as the list's shown text.
  void checkEveryListItem(const std::vector<QWidget*>& windows) {
    for (QWidget* window : windows) {
      for (QComboBox* box : window->findChildren<QComboBox*>()) {
        if (!box->isVisibleTo(window)) continue;
        for (int i = 0; i < box->count(); ++i) {
          box->setCurrentIndex(i);
          checkAll(QString("%1 item %2").arg(box->objectName()).arg(i), {window}, box);
        }
      }
    }
  }

  void typeCode(const char* code) {
    mainWindow->fileBox->setFocus();
    QTest::keyClicks(mainWindow->fileBox, code);
    QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
  }

  // Controls whose rectangle cannot hold a text at any legible
  // size: the full text is their tooltip (listed in the change's report).
  std::vector<QString> tooltipAllowed = {
      "mainWindow.s3ModeBox",  // S3 box, 68 px wide: "S3_default" .. "QIM_ISP_Updata"
  };
};

// The measures below hold for the families that scripts/setup.sh installs.
TEST(TextFitFonts, TheWindowFamiliesAreInstalled) {
  EXPECT_EQ(QFontInfo(qim::fonts::tahoma(16, true)).family(), qim::fonts::kTahomaFamily)
      << "fonts-wine's Tahoma is missing: run scripts/setup.sh";
  EXPECT_TRUE(QFontInfo(qim::fonts::tahoma(16, true)).bold());
  EXPECT_EQ(QFontInfo(qim::fonts::yahei(16)).family(), qim::fonts::kYaHeiFamily)
      << "fonts-wqy-microhei is missing: run scripts/setup.sh";
}

TEST_P(TextFit, MainWindowInEveryState) {
  ASSERT_TRUE(waitFor([this] { return mainWindow->statusLine->toPlainText() == qim::texts::kStatusConnected; }));
  checkAll("connected", {mainWindow.get()});

  // Every service code at once: each reveals its own controls, none hides another's.
  for (const char* code : {"FULL001", "USER001", "S3CODE1", "CALIB01", "CONFIG1"}) typeCode(code);
  ASSERT_TRUE(mainWindow->writeEepromButton->isVisibleTo(mainWindow.get()));
  ASSERT_TRUE(mainWindow->s3ModeBox->isVisibleTo(mainWindow.get()));
  ASSERT_TRUE(mainWindow->calibrationBox->isVisibleTo(mainWindow.get()));
  ASSERT_TRUE(mainWindow->chooserBox->isVisibleTo(mainWindow.get()));
  mainWindow->firmwareChecked(qim::FirmwareCheck::Older, '2', '5');  // shows "Update"
  ASSERT_TRUE(mainWindow->firmwareUpdateButton->isVisibleTo(mainWindow.get()));
  checkAll("service codes revealed", {mainWindow.get()});

  // Each choice of the service boxes shows as their text.
  checkEveryListItem({mainWindow.get()});

  struct ResultState {
    const char* name;
    std::function<void()> reach;
  };
  const ResultState results[] = {
      {"sequence started", [this] { mainWindow->sequenceStarted(); }},
      {"sequence passed", [this] { mainWindow->sequenceFinished(true, 123456); }},
      {"sequence failed", [this] { mainWindow->sequenceFinished(false, 65535); }},
      {"protection passed", [this] { mainWindow->protectionFinished(true); }},
      {"protection failed", [this] { mainWindow->protectionFinished(false); }},
      {"user option passed", [this] { mainWindow->userOptionFinished(true); }},
      {"user option failed", [this] { mainWindow->userOptionFinished(false); }},
      {"run reset", [this] { mainWindow->runReset(); }},
      {"chip checksum read", [this] { mainWindow->chipChecksumRead(0xBDBD); }},
      {"storage erased", [this] { mainWindow->storageErased(); }},
      {"download error", [this] { mainWindow->downloadFailed(qim::DownloadFailure::ProgrammerError); }},
      {"download broken off", [this] { mainWindow->downloadFailed(qim::DownloadFailure::BrokenOff); }},
      {"password cancelled", [this] { mainWindow->downloadFailed(qim::DownloadFailure::PasswordCancelled); }},
      {"download unanswered", [this] { mainWindow->downloadFailed(qim::DownloadFailure::NoAnswer); }},
      {"chip run unanswered", [this] { mainWindow->chipRunNoAnswer(); }},
      // A production log that cannot be opened (a path below a device file).
      {"log unwritable", [this] { mainWindow->setProductionLog("/dev/null/qimwriter.jsonl"); }},
      {"no steps",
       [this] {
         mainWindow->blankCheckStepBox->setChecked(false);
         mainWindow->eraseStepBox->setChecked(false);
         mainWindow->programStepBox->setChecked(false);
         mainWindow->verifyStepBox->setChecked(false);
         mainWindow->autoProgramButton->click();
       }},
      // A path far wider than the file box: shortened, the file's name whole.
      {"long path imported",
       [this] {
         mainWindow->fileImported(
             "/srv/production/line2/customers/a-customer-with-a-long-name/"
             "release-2026-12/app-2.4.1-prod.hex");
       }},
  };
  for (const ResultState& r : results) {
    r.reach();
    checkAll(r.name, {mainWindow.get()});
  }
  mainWindow->fileImported(
      "/srv/production/line2/customers/a-customer-with-a-long-name/release-2026-12/app-2.4.1-prod.hex");
  EXPECT_TRUE(mainWindow->fileBox->text().endsWith("/app-2.4.1-prod.hex")) << mainWindow->fileBox->text().toStdString();
  for (const char* text : {qim::texts::kResultStarted, qim::texts::kResultPassed, qim::texts::kResultFailed,
                           qim::texts::kProtectionPassed, qim::texts::kProtectionFailed,
                           qim::texts::kUserOptionPassed, qim::texts::kUserOptionFailed}) {
    bool reached = false;
    for (const ResultState& r : results) {
      r.reach();
      if (mainWindow->resultPanel->text() == qim::windowText(text)) reached = true;
    }
    EXPECT_TRUE(reached) << "result caption not walked: " << text;
  }

  device->unplug();
  ASSERT_TRUE(waitFor([this] { return mainWindow->statusLine->toPlainText() == qim::texts::kStatusUnconnected; }));
  checkAll("unconnected", {mainWindow.get()});
  for (const char* status : {qim::texts::kStatusConnected, qim::texts::kStatusUnconnected, qim::texts::kDownloadError,
                             qim::texts::kDownloadBrokenOff, qim::texts::kDownloadCancelled,
                             qim::texts::kDownloadNoAnswer, qim::texts::kChipRunNoAnswer, qim::texts::kLogUnwritable}) {
    bool walked = false;
    for (const ResultState& r : results) {
      r.reach();
      if (mainWindow->statusLine->toPlainText() == qim::windowText(status)) walked = true;
    }
    if (QString::fromUtf8(status) == qim::texts::kStatusConnected || QString::fromUtf8(status) == qim::texts::kStatusUnconnected)
      walked = true;  // reached above by the link itself
    EXPECT_TRUE(walked) << "status text not walked: " << status;
  }
}

TEST_P(TextFit, ConfigurationWindowChooserAndDialogs) {
  const std::vector<QWidget*> windows{configWindow.get(), chooser.get(), passwordDialog.get(), calibrationDialog.get()};
  checkAll("created", windows);

  // Each option profile's labels, in both windows.
  auto* model = guitest::child<QComboBox>(configWindow.get(), "modelBox");
  auto* chooserModel = guitest::child<QComboBox>(chooser.get(), "modelBox");
  std::set<int> profiles;
  for (int i = 0; i < int(qim::catalogueRows().size()); ++i) {
    const int profile = int(qim::catalogueRows()[i].profile);
    if (!profiles.insert(profile).second && i != 21) continue;
    guitest::pick(model, i);
    guitest::pick(chooserModel, i);
    checkAll(QString("model %1").arg(i), windows);
  }
  // Every item of every list, as the list's shown text.
  checkEveryListItem(windows);
  passwordDialog->passwordWrong();
  checkAll("password wrong", windows);
}

TEST_P(TextFit, HexGridShowsEveryCellInFull) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("wide.hex");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
    f.write(wideHexImage().join("\n").toLatin1() + "\n");
  }
  answerNextFileDialog(file);
  guitest::child<QPushButton>(configWindow.get(), "openButton")->click();
  auto* grid = guitest::child<QTableWidget>(configWindow.get(), "hexGrid");
  ASSERT_TRUE(grid->item(0, 16) && grid->item(18, 0))
      << messages.join("; ").toStdString() << " dialogs " << dialogRequests.size() << " rows " << grid->rowCount();
  ASSERT_EQ(grid->item(0, 16)->text(), "0F");
  ASSERT_EQ(grid->item(18, 0)->text(), "FFF0");
  QCoreApplication::processEvents();

  // The widths stay the grid's own: 36 px for addresses, 19 px per byte.
  EXPECT_EQ(grid->columnWidth(0), 36);
  for (int c = 1; c < grid->columnCount(); ++c) EXPECT_EQ(grid->columnWidth(c), 19) << "column " << c;
  EXPECT_EQ(grid->rowHeight(1), 19);

  QStyleOptionViewItem base;
  ViewAccess::init(grid, &base);
  int cells = 0;
  for (int r = 0; r < grid->rowCount(); ++r) {
    for (int c = 0; c < grid->columnCount(); ++c) {
      QTableWidgetItem* item = grid->item(r, c);
      if (!item || item->text().isEmpty()) continue;
      ++cells;
      const QModelIndex index = grid->model()->index(r, c);
      QStyleOptionViewItem opt = base;
      opt.rect = QRect(0, 0, grid->columnWidth(c), grid->rowHeight(r));
      // What the cell's delegate needs for the text, and the room it has.
      const QSize need = grid->itemDelegateForIndex(index)->sizeHint(opt, index);
      EXPECT_LE(need.width(), grid->columnWidth(c)) << "cell " << r << "," << c << " \"" << item->text().toStdString() << "\"";
      EXPECT_LE(need.height(), grid->rowHeight(r)) << "cell " << r << "," << c;
      // And the plain font measure: the digits alone in the column width.
      const QFont font = item->data(Qt::FontRole).isValid() ? item->font() : grid->font();
      EXPECT_LE(lineSize(font, item->text()).width(), grid->columnWidth(c)) << "cell " << r << "," << c;
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(cells, 16 + 18 + 18 * 16);
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::Values(qim::UiLanguage::Original, qim::UiLanguage::English),
                         [](const ::testing::TestParamInfo<qim::UiLanguage>& info) {
                           return info.param == qim::UiLanguage::English ? "English" : "Original";
                         });

}  // namespace
