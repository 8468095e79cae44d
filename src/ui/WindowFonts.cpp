// SPDX-License-Identifier: Apache-2.0
#include "ui/WindowFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QWidget>

namespace qim::fonts {

void ensureFamilies() {
  static bool done = false;
  if (done) return;
  done = true;
  if (QFontDatabase::families().contains(kTahomaFamily)) return;
  for (const QString& file : kTahomaFiles) {
    if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
  }
}

namespace {

QFont make(const QStringList& families, int pixels, bool bold) {
  ensureFamilies();
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  f.setBold(bold);
  // Vertical hinting only: the advances stay the font's own whatever the
  // desktop's hinting setting, so widths measure the same everywhere.
  f.setHintingPreference(QFont::PreferVerticalHinting);
  return f;
}

}  // namespace

QFont tahoma(int pixels, bool bold) { return make(QStringList{kTahomaFamily, kYaHeiFamily} + kCjkFallbacks, pixels, bold); }

QFont yahei(int pixels, bool bold) { return make(QStringList{kYaHeiFamily, kTahomaFamily} + kCjkFallbacks, pixels, bold); }

void use(QWidget* widget, const QFont& font) { widget->setFont(font); }

}  // namespace qim::fonts
