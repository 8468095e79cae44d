// SPDX-License-Identifier: Apache-2.0
// Texts of the option boxes that the configuration window and the chooser
// build from the model catalogue.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <string_view>

namespace qim {

// The label of the box that releases a pin for general IO ("PA0.0用作IO",
// see devices/DeviceCatalogue.h) in the language in use: the pin, then the
// translated "used as IO". A label of another form is shown as it is.
inline QString pinIoText(std::string_view label) {
  constexpr std::string_view kUsedAsIo = "用作IO";
  const QString whole = QString::fromUtf8(label.data(), qsizetype(label.size()));
  if (label.size() <= kUsedAsIo.size() || label.substr(label.size() - kUsedAsIo.size()) != kUsedAsIo) return whole;
  const std::string_view pin = label.substr(0, label.size() - kUsedAsIo.size());
  return QCoreApplication::translate("OptionTexts", "%1用作IO")
      .arg(QString::fromUtf8(pin.data(), qsizetype(pin.size())));
}

}  // namespace qim
