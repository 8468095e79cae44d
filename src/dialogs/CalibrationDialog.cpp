// SPDX-License-Identifier: Apache-2.0
#include "dialogs/CalibrationDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/Language.h"
#include "ui/MessageBox.h"
#include "ui/WindowFit.h"
#include "ui/WindowFonts.h"
#include "ui/WindowTexts.h"

// Shows one frequency field and hands its text to the calibrate callback, which does the range
// check and the sending. The owner must set that callback, since an unset one is treated like a
// refused frequency. A successful send leaves the window open for another try, and only the cancel
// handler here closes it.
CalibrationDialog::CalibrationDialog(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName("calibrationDialog");
  setWindowTitle(tr("QIM MCU內振校正"));
  setFixedSize(404, 131);
  // 微软雅黑 (its stand-in) 14 px throughout.
  qim::fonts::use(this, qim::fonts::yahei(14));

  frequencyLabel = new QLabel(tr("内部频率值输入："), this);
  frequencyLabel->setObjectName("frequencyLabel");
  frequencyLabel->setGeometry(16, 20, 130, 25);
  frequencyEdit = new QLineEdit("20000", this);
  frequencyEdit->setObjectName("frequencyEdit");
  frequencyEdit->setGeometry(150, 18, 121, 29);
  unitLabel = new QLabel("K", this);
  unitLabel->setObjectName("unitLabel");
  unitLabel->setGeometry(278, 20, 20, 25);
  rangeLabel = new QLabel(tr("范围: 14M  ~  20M"), this);
  rangeLabel->setObjectName("rangeLabel");
  rangeLabel->setGeometry(150, 52, 200, 21);
  cancelButton = new QPushButton(tr("取消"), this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setGeometry(60, 86, 97, 33);
  okButton = new QPushButton(tr("确定"), this);
  okButton->setObjectName("okButton");
  okButton->setGeometry(248, 86, 97, 33);
  connect(cancelButton, &QPushButton::clicked, this, &CalibrationDialog::onCancelClicked);
  connect(okButton, &QPushButton::clicked, this, &CalibrationDialog::onOkClicked);
  // Opened beside the main window, it is kept inside the screen.
  qim::keepInsideScreen(this);
}

void CalibrationDialog::onCancelClicked() { close(); }

void CalibrationDialog::onOkClicked() {
  // Disabled until the callback has returned and a refusal has been reported, so a click cannot
  // start a second send in between.
  okButton->setEnabled(false);
  // The text goes out as typed, with no trimming or number conversion here.
  const std::string text = frequencyEdit->text().toLocal8Bit().toStdString();
  // Calling an empty std::function would throw, so it is tested first.
  const bool sent = calibrate ? calibrate(text) : false;
  if (!sent) qim::showMessage(this, qim::windowText(qim::texts::kFrequencyOutOfRange));
  okButton->setEnabled(true);
}
