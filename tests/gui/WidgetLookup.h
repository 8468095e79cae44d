// SPDX-License-Identifier: Apache-2.0
// Finding a window's controls by their object names, and choosing an item of
// a drop-down list the way the user does (selection, then `activated`).
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QObject>
#include <QString>

namespace guitest {

template <typename T>
T* child(const QObject* window, const char* name) {
  T* c = window->findChild<T*>(QString::fromLatin1(name));
  if (c == nullptr) ADD_FAILURE() << "no control " << name;
  return c;
}

inline void pick(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  emit box->activated(index);
}

}  // namespace guitest
