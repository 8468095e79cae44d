// SPDX-License-Identifier: Apache-2.0
// Runs functions on the Qt main thread through its event queue.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include "link/Transport.h"

namespace qim {

class QtMainThreadPoster : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
  }
};

}  // namespace qim
