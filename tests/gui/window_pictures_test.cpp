// SPDX-License-Identifier: Apache-2.0
// The README's window pictures: every window is rendered, at its own size,
// against the virtual programmer, from the image the README pictures show.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "MainWindowFixture.h"
#include "app/WindowPictures.h"

namespace {

class WindowPictures : public MainWindowFixture {};

TEST_F(WindowPictures, EachWindowIsRenderedAtItsSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString image = QStringLiteral(QIM_TEST_DATA_DIR "/../../docs/pictures/demo-image.hex");
  answerNextFileDialog(image);  // the main window's import
  answerNextFileDialog(image);  // the configuration window's open
  const QString folder = dir.filePath("pictures");

  const QString problem = qim::renderWindowPictures(
      {mainWindow.get(), configWindow.get(), chooser.get(), passwordDialog.get(), calibrationDialog.get()}, *device,
      folder);
  EXPECT_EQ(dialogRequests.size(), 2u);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

  const QWidget* windows[] = {mainWindow.get(),   mainWindow.get(),     chooser.get(),
                              configWindow.get(), passwordDialog.get(), calibrationDialog.get()};
  const QStringList names = qim::windowPictureNames();
  ASSERT_EQ(names.size(), 6);
  for (int i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].toStdString());
    const QImage picture(QDir(folder).filePath(names[i]));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), windows[i]->size());
  }
  // The download shows in the second picture of the main window.
  EXPECT_NE(QImage(QDir(folder).filePath(names[0])), QImage(QDir(folder).filePath(names[1])));
  // The configuration window was taken with the file in its view; closed
  // again, the window has an empty view.
  EXPECT_NE(QImage(QDir(folder).filePath(names[3])),
            configWindow->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

}  // namespace
