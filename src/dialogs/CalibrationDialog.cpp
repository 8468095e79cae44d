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

TForm5::TForm5(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName("Form5");
  setWindowTitle(tr("QIM MCU內振校正"));
  setFixedSize(404, 131);
  // No font is designed: 微软雅黑 (its stand-in) 14 px.
  qim::fonts::use(this, qim::fonts::yahei(14));

  Label1 = new QLabel(tr("内部频率值输入："), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(16, 20, 130, 25);
  Edit1 = new QLineEdit("20000", this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(150, 18, 121, 29);
  Label2 = new QLabel("K", this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(278, 20, 20, 25);
  Label3 = new QLabel(tr("范围: 14M  ~  20M"), this);
  Label3->setObjectName("Label3");
  Label3->setGeometry(150, 52, 200, 21);
  Button1 = new QPushButton(tr("取消"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(60, 86, 97, 33);
  Button2 = new QPushButton(tr("确定"), this);
  Button2->setObjectName("Button2");
  Button2->setGeometry(248, 86, 97, 33);
  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
  // Opened beside the main window, it is kept inside the screen.
  qim::keepInsideScreen(this);
}

void TForm5::Button1Click() { close(); }

void TForm5::Button2Click() {
  Button2->setEnabled(false);
  const std::string text = Edit1->text().toLocal8Bit().toStdString();
  const bool sent = calibrate ? calibrate(text) : false;
  if (!sent) qim::showMessage(this, qim::windowText(qim::texts::kFrequencyOutOfRange));
  Button2->setEnabled(true);
}
