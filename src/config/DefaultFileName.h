// SPDX-License-Identifier: Apache-2.0
// The name that the export and the merge offer in their save dialogs:
// "QIMMCU", then the date as year (4 digits), month and day (2 digits each),
// e.g. QIMMCU20240418. It is built from the date's numbers, not from a
// locale's date text, so a locale that writes the month in letters or
// leaves out leading zeros still gives the full date.
#pragma once

#include <QChar>
#include <QDate>
#include <QString>

namespace qim {

inline QString defaultSaveBaseName(const QDate& date) {
  const QChar zero(u'0');
  return QStringLiteral("QIMMCU") + QStringLiteral("%1%2%3")
                                         .arg(date.year(), 4, 10, zero)
                                         .arg(date.month(), 2, 10, zero)
                                         .arg(date.day(), 2, 10, zero);
}

}  // namespace qim
