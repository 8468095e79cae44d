// SPDX-License-Identifier: Apache-2.0
// Runs functions on the Qt main thread through its event queue.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "link/Transport.h"

namespace qim {

class QtMainThreadPoster : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
  }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // A precise timer: a coarse one may fire up to 5 % early.
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fn));
  }
};

}  // namespace qim
