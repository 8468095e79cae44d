// Runs the window tests inside one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/Language.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The original texts whatever the machine's locale; a test that wants
  // English asks for it (MainWindowFixture::language).
  qim::useLanguage(qim::UiLanguage::Original);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
