// SPDX-License-Identifier: Apache-2.0
// Runs the window tests inside one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/Language.h"

int main(int argc, char** argv) {
  // A test of small screens runs its windows on a screen of its own.
  const QByteArray screen = qgetenv("QIM_SCREEN_CONFIG");
  qputenv("QT_QPA_PLATFORM", screen.isEmpty() ? QByteArray("offscreen") : "offscreen:configfile=" + screen);
  QApplication app(argc, argv);
  // The original texts whatever the machine's locale; a test that wants
  // English asks for it (MainWindowFixture::language).
  (void)qim::useLanguage(qim::UiLanguage::Original);  // needs no catalogue: always true
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
