// SPDX-License-Identifier: Apache-2.0
// The windows' fonts, explicit and the same everywhere: named families that
// scripts/setup.sh installs, sizes in pixels, one hinting choice. The offscreen
// tests and a real X server therefore lay every text out alike.
//
// The windows use Tahoma and 微软雅黑 (Microsoft YaHei). Debian has neither;
// it has fonts-wine's Tahoma (made to Tahoma's metrics) and
// fonts-wqy-microhei's WenQuanYi Micro Hei, whose CJK glyphs are square like
// YaHei's. Each font lists the other family as its fallback, so a Chinese
// caption in a Tahoma control takes WenQuanYi's glyphs, as Windows takes
// YaHei's by font linking.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QWidget;

namespace qim::fonts {

// fonts-wine keeps its files outside fontconfig's folders; they are handed
// to Qt directly.
inline const QString kTahomaFamily = QStringLiteral("Tahoma");
inline const QString kTahomaFiles[] = {QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"),
                                       QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf")};
// Stands in for 微软雅黑.
inline const QString kYaHeiFamily = QStringLiteral("WenQuanYi Micro Hei");

// Without the YaHei stand-in, the Chinese glyphs come from one of these
// (the package depends on one of them or the stand-in), never from a font
// that has none and draws empty boxes.
inline const QStringList kCjkFallbacks = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                                          QStringLiteral("Droid Sans Fallback")};

// Makes the families known to Qt (once; needs the application object).
void ensureFamilies();

// Tahoma of the given pixel size, CJK glyphs from the YaHei stand-in.
QFont tahoma(int pixels, bool bold = false);
// 微软雅黑 (its stand-in) of the given pixel size.
QFont yahei(int pixels, bool bold = false);

// Sets the widget's font; its children without a font of their own follow.
void use(QWidget* widget, const QFont& font);

}  // namespace qim::fonts
