// SPDX-License-Identifier: Apache-2.0
// Every window fits a floor screen: at 1024x768, and at scale 1.5 on
// 1280x800 (853x533 logical pixels), each window lies inside the screen's
// available area and every one of its controls can be scrolled into view.
// The configuration window opens beside the main window where it fits, and
// stays where the engineer moves it.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "MainWindowFixture.h"
#include "ui/WindowFit.h"

namespace {

// ---- The placement rule -------------------------------------------------------

TEST(ConfigWindowPlacement, BesideTheMainWindowWhereItFitsOtherwiseWhereItFits) {
  const QRect screen1024(0, 0, 1024, 740);  // below a 28 px panel
  const QRect screen853(0, 0, 853, 533);
  const QSize config(651, 655);
  const QSize configSmall(651, 533);
  struct Case {
    const char* name;
    QRect available;
    QRect main;
    QSize second;
    QPoint expectSecond;
    QPoint expectMain;
  };
  const Case cases[] = {
      {"right of the main window", QRect(0, 0, 1920, 1080), QRect(100, 50, 397, 650), config, QPoint(505, 50),
       QPoint(100, 50)},
      {"left when the right side is short", QRect(0, 0, 1920, 1080), QRect(1200, 50, 397, 650), config,
       QPoint(541, 50), QPoint(1200, 50)},
      {"main window moves left so both fit", QRect(0, 0, 1280, 772), QRect(500, 40, 397, 650), config,
       QPoint(629, 40), QPoint(224, 40)},
      {"too wide for both at 1024: over the main window, inside the screen", screen1024, QRect(300, 40, 397, 650),
       config, QPoint(373, 40), QPoint(300, 40)},
      {"too wide for both: over the main window, inside the screen", screen853, QRect(200, 0, 397, 533),
       configSmall, QPoint(202, 0), QPoint(200, 0)},
      {"taller than the room above: moved up", screen1024, QRect(0, 300, 300, 400), config, QPoint(308, 85),
       QPoint(0, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qim::BesidePlacement p = qim::placeBeside(c.main, c.second, c.available, 8);
    EXPECT_EQ(p.second, c.expectSecond);
    EXPECT_EQ(p.main, c.expectMain);
    EXPECT_TRUE(c.available.contains(QRect(p.second, c.second)));
    EXPECT_TRUE(c.available.contains(QRect(p.main, c.main.size())));
  }
}

TEST(FileBoxPath, ALongPathKeepsTheFileNameWhole) {
  const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
  const QString name = QStringLiteral("firmware-2.4.1-production.hex");
  const QString path = QStringLiteral("/srv/production/line2/customers/some-long-customer-name/") + name;
  const int nameWidth = metrics.horizontalAdvance(name);
  struct Case {
    int width;
    bool whole;
  };
  for (const Case c : {Case{metrics.horizontalAdvance(path), true}, Case{nameWidth + 60, false},
                       Case{nameWidth + 2, false}, Case{nameWidth / 2, false}}) {
    SCOPED_TRACE(c.width);
    const QString shown = qim::pathFittingWidth(path, metrics, c.width);
    EXPECT_TRUE(shown.endsWith(name)) << shown.toStdString();
    if (c.whole) {
      EXPECT_EQ(shown, path);
    } else if (shown != name) {
      EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
      EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
      EXPECT_TRUE(path.endsWith(shown.mid(1)));
    }
  }
}

// ---- Whole windows on small screens --------------------------------------------

// Runs in a child process whose offscreen screen is the one under test
// (QIM_SCREEN_CONFIG, QT_SCALE_FACTOR); skipped in the normal run.
class SmallScreenChild : public MainWindowFixture {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QIM_SCREEN_CONFIG")) GTEST_SKIP() << "run by SmallScreens";
    MainWindowFixture::SetUp();
  }
  void TearDown() override {
    if (mainWindow) MainWindowFixture::TearDown();
  }

  // Each control of the window can be brought into its view by scrolling.
  void everyControlReachable(QWidget* window) {
    QCoreApplication::processEvents();
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->objectName().toStdString() << " frame " << window->frameGeometry().width() << "x"
        << window->frameGeometry().height() << " at " << window->frameGeometry().x() << ","
        << window->frameGeometry().y() << " outside " << available.width() << "x" << available.height();
    auto* area = window->findChild<QScrollArea*>(window->objectName() + "Scroll");
    int controls = 0;
    for (QWidget* c : window->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
                           qobject_cast<QLineEdit*>(c) || qobject_cast<QAbstractItemView*>(c);
      if (!control || c->objectName().isEmpty() || c->objectName().startsWith("qt_") || !c->isVisibleTo(window))
        continue;
      ++controls;
      // Scrolled to it, and again once the scroll bars have settled.
      for (int pass = 0; pass < 2; ++pass) {
        if (area) area->ensureWidgetVisible(c, 0, 0);
        QCoreApplication::processEvents();
      }
      const QRect shown(c->mapTo(window, QPoint(0, 0)), c->size());
      const QRect view = area ? QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size())
                              : window->rect();
      const QRect seen = shown.intersected(view);
      const auto where = [&] {
        return c->objectName().toStdString() + " at " + std::to_string(shown.x()) + "," + std::to_string(shown.y()) +
               " " + std::to_string(shown.width()) + "x" + std::to_string(shown.height()) + ", view " +
               std::to_string(view.x()) + "," + std::to_string(view.y()) + " " + std::to_string(view.width()) + "x" +
               std::to_string(view.height());
      };
      // Scrolling reaches every part of the canvas, so the control can be
      // brought whole into the view.
      if (area) {
        const QWidget* canvas = area->widget();
        EXPECT_GE(area->verticalScrollBar()->maximum() + area->viewport()->height(), canvas->height()) << where();
        EXPECT_GE(area->horizontalScrollBar()->maximum() + area->viewport()->width(), canvas->width()) << where();
        EXPECT_TRUE(canvas->rect().contains(QRect(c->mapTo(canvas, QPoint(0, 0)), c->size()))) << where();
      } else {
        EXPECT_GE(seen.width(), std::min(shown.width(), view.width())) << where();
        EXPECT_GE(seen.height(), std::min(shown.height(), view.height())) << where();
      }
    }
    EXPECT_GT(controls, 0);
  }
};

TEST_F(SmallScreenChild, EveryControlOfEveryWindowIsReachable) {
  ASSERT_TRUE(waitForConnected());
  // Every hidden control shows, as the service codes reveal them.
  for (const char* code : {"FULL001", "USER001", "S3CODE1", "CALIB01", "CONFIG1"}) {
    mainWindow->fileBox->setFocus();
    QTest::keyClicks(mainWindow->fileBox, code);
    QTest::keyClick(mainWindow->fileBox, Qt::Key_Return);
  }
  ASSERT_TRUE(mainWindow->writeEepromButton->isVisibleTo(mainWindow.get()));
  everyControlReachable(mainWindow.get());

  mainWindow->onConfigClicked();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(configWindow.get()));
  everyControlReachable(configWindow.get());
  // The two do not overlap where the screen has room for both.
  const QRect available = mainWindow->screen()->availableGeometry();
  if (mainWindow->frameGeometry().width() + 8 + configWindow->frameGeometry().width() <= available.width())
    EXPECT_FALSE(mainWindow->frameGeometry().intersects(configWindow->frameGeometry()));

  for (QWidget* dialog :
       std::initializer_list<QWidget*>{chooser.get(), passwordDialog.get(), calibrationDialog.get()}) {
    dialog->move(available.right() - 20, available.bottom() - 20);  // as if opened beside a window at the edge
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    everyControlReachable(dialog);
    dialog->hide();
  }
}

// Once the engineer moved the configuration window, it stays there, also
// when it is opened again and when the main window is clicked or moved.
TEST_F(SmallScreenChild, AMovedConfigurationWindowStaysWhereItWasPut) {
  mainWindow->onConfigClicked();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(configWindow.get()));
  const QRect available = configWindow->screen()->availableGeometry();
  // Moved sideways: on a screen it fills from top to bottom it can go nowhere else.
  const QPoint put(available.left() + 10, configWindow->frameGeometry().top());
  configWindow->move(put);
  QCoreApplication::processEvents();
  QTest::mouseClick(mainWindow->readChecksumButton, Qt::LeftButton);
  mainWindow->move(mainWindow->pos() + QPoint(5, 5));
  mainWindow->repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(configWindow->frameGeometry().topLeft(), put);
  mainWindow->onConfigClicked();  // closes it
  mainWindow->onConfigClicked();  // opens it again
  QCoreApplication::processEvents();
  EXPECT_EQ(configWindow->frameGeometry().topLeft(), put);
}

// The parent: one child process per screen.
TEST(SmallScreens, EveryWindowFitsAt1024x768AndAtScale15On1280x800) {
  struct Screen {
    const char* name;
    int width, height;
    const char* scale;
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Screen s : {Screen{"1024x768", 1024, 768, "1"}, Screen{"1280x800 at 1.5", 1280, 800, "1.5"}}) {
    SCOPED_TRACE(s.name);
    const QString config = dir.filePath(QString("screen-%1.json").arg(s.width));
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(R"({"screens":[{"name":"floor","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96,"logicalBaseDpi":96}]})")
                .arg(s.width)
                .arg(s.height)
                .toUtf8());
    f.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QIM_SCREEN_CONFIG", config);
    env.insert("QT_SCALE_FACTOR", s.scale);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SmallScreenChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 2 tests")) << out.toStdString();
  }
}

}  // namespace
