// SPDX-License-Identifier: Apache-2.0
#include "app/WindowPictures.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "app/MainWindow.h"
#include "config/ConfigWindow.h"
#include "config/UserOptionChooser.h"
#include "dialogs/CalibrationDialog.h"
#include "ui/WindowFit.h"
#include "dialogs/PasswordDialog.h"
#include "sim/VirtualProgrammer.h"

namespace qim {

namespace {

constexpr int kDeadlineMs = 20000;

bool waitUntil(const std::function<bool()>& condition) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;
  tick.start(2);  // keeps the loop awake for changes made on the device thread
  while (!condition()) {
    if (elapsed.elapsed() > kDeadlineMs) return condition();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Lets pending layout and paint events run, with no text cursor anywhere:
// a blinking caret would make the pictures differ from run to run.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

bool grabTo(QWidget* window, const QString& file) {
  // At its full size, whatever the screen it was fitted to: the pictures
  // show the whole window, not the scroll bars of a small screen.
  const QSize designed = designedSize(window);
  if (designed.width() < QWIDGETSIZE_MAX && designed.height() < QWIDGETSIZE_MAX) {
    window->setMaximumSize(window->maximumSize().expandedTo(designed));
    window->resize(designed);
  }
  settle();
  return window->grab().toImage().convertToFormat(QImage::Format_RGB32).save(file, "PNG");
}

}  // namespace

QStringList windowPictureNames() {
  return {QStringLiteral("main-window-connected.png"), QStringLiteral("main-window-downloaded.png"),
          QStringLiteral("chooser.png"),               QStringLiteral("configuration-window.png"),
          QStringLiteral("password-dialog.png"),       QStringLiteral("calibration-dialog.png")};
}

QString renderWindowPictures(const PictureWindows& w, VirtualProgrammer& device, const QString& folder) {
  if (!QDir().mkpath(folder)) return QStringLiteral("cannot create ") + folder;
  const QDir dir(folder);
  const QStringList names = windowPictureNames();
  auto shot = [&](QWidget* window, int index) { return grabTo(window, dir.filePath(names[index])); };

  // Connected: the status record has come and nothing is in flight.
  if (!waitUntil([&] {
        return w.main->session().connected() && device.waitIdle(0) && !w.main->passTotalBox->text().isEmpty();
      }))
    return QStringLiteral("the virtual programmer did not connect");
  if (!shot(w.main, 0)) return QStringLiteral("cannot write ") + names[0];

  // A plain image downloaded; the chooser comes up at its end.
  const int optionWords = int(device.userOptionWords().size());
  w.main->importButton->click();
  if (!waitUntil([&] {
        return device.hasImage() && device.waitIdle(0) && w.main->importButton->isEnabled() &&
               w.main->fileBox->isVisible();
      }))
    return QStringLiteral("the download did not finish");
  if (!shot(w.main, 1)) return QStringLiteral("cannot write ") + names[1];
  if (!w.chooser->isVisible()) w.chooser->show();
  const bool chooserSaved = shot(w.chooser, 2);
  w.chooser->close();  // sends its word, as the operator's closing does
  if (!chooserSaved) return QStringLiteral("cannot write ") + names[2];
  waitUntil([&] { return int(device.userOptionWords().size()) > optionWords && device.waitIdle(0); });

  // The configuration window with the same image in its view.
  if (!w.main->configWindowShown()) w.main->onConfigClicked();
  w.configuration->openButton()->click();
  const bool configurationSaved = shot(w.configuration, 3);
  w.main->onConfigClicked();
  if (!configurationSaved) return QStringLiteral("cannot write ") + names[3];

  // The two dialogs as they open; hidden again without closing, so that the
  // password dialog does not report a cancel.
  w.password->openForRequest(w.main->x() + w.main->width() / 2, w.main->y());
  const bool passwordSaved = shot(w.password, 4);
  w.password->hide();
  if (!passwordSaved) return QStringLiteral("cannot write ") + names[4];
  w.calibration->show();
  const bool calibrationSaved = shot(w.calibration, 5);
  w.calibration->hide();
  if (!calibrationSaved) return QStringLiteral("cannot write ") + names[5];
  return QString();
}

}  // namespace qim
