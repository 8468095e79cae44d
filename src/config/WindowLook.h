// SPDX-License-Identifier: Apache-2.0
// Small helpers that create the configuration window's and the chooser's
// controls with their object names, positions and look.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace qim::look {

// Heading panels.
inline const QColor kSilver{0xC0, 0xC0, 0xC0};
// Window background, RGB 240, 240, 240.
inline const QColor kWindowBackground{0xF0, 0xF0, 0xF0};
// Height of a heading panel at the top of a group.
constexpr int kHeadingHeight = 22;

// Fonts: ui/WindowFonts.h names the families; this sets a control's size.
inline void setFontPixels(QWidget* w, int pixels) {
  QFont f = w->font();
  f.setPixelSize(pixels);
  w->setFont(f);
}

inline void setBackground(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

template <typename T>
T* place(T* w, const char* name, int x, int y, int width, int height) {
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(x, y, width, height);
  return w;
}

inline QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                     int h) {
  return place(new QLabel(text, parent), name, x, y, w, h);
}

inline QLineEdit* edit(QWidget* parent, const char* name, const QString& text, int x, int y,
                       int w, int h) {
  auto* e = place(new QLineEdit(text, parent), name, x, y, w, h);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));  // button-face colour
  e->setPalette(p);
  return e;
}

inline QComboBox* comboBox(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* c = place(new QComboBox(parent), name, x, y, w, h);
  QPalette p = c->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  c->setPalette(p);
  return c;
}

inline QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, int x, int y,
                           int w, int h) {
  return place(new QCheckBox(text, parent), name, x, y, w, h);
}

inline QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y,
                           int w, int h) {
  return place(new QPushButton(text, parent), name, x, y, w, h);
}

inline QGroupBox* group(QWidget* parent, const char* name, int x, int y, int w, int h) {
  return place(new QGroupBox(parent), name, x, y, w, h);
}

// A heading panel across the top of a group.
inline QLabel* heading(QWidget* group, const char* name, const QString& text) {
  auto* l = label(group, name, text, 0, 0, group->width(), kHeadingHeight);
  l->setAlignment(Qt::AlignCenter);
  l->setFrameShape(QFrame::Panel);
  l->setFrameShadow(QFrame::Raised);
  return l;
}

}  // namespace qim::look
