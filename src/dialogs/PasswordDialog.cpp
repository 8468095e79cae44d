// SPDX-License-Identifier: Apache-2.0
#include "dialogs/PasswordDialog.h"

#include <string.h>

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "files/ProcessSafety.h"
#include "ui/Language.h"
#include "ui/WindowFit.h"
#include "ui/WindowFonts.h"
#include "ui/WindowTexts.h"

TForm4::TForm4(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName("Form4");
  setWindowTitle(tr("QIM ISP Password"));
  setFixedSize(346, 85);
  // No font is designed: 微软雅黑 (its stand-in) 14 px.
  qim::fonts::use(this, qim::fonts::yahei(14));

  Label1 = new QLabel(tr("请输入密码："), this);
  Label1->setObjectName("Label1");
  Label1->setFont(qim::fonts::yahei(14, true));
  Label1->setGeometry(16, 12, 120, 21);

  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setEchoMode(QLineEdit::Password);
  Edit1->setGeometry(16, 40, 217, 27);

  Button1 = new QPushButton(tr("确定"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(248, 38, 81, 31);
  connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
  connect(Edit1, &QLineEdit::returnPressed, this, &TForm4::Button1Click);
  // Opened beside the main window, it is kept inside the screen.
  qim::keepInsideScreen(this);
}

void TForm4::openForRequest(int left, int top) {
  setWindowTitle(tr("QIM ISP Password"));
  Edit1->clear();
  Label1->setText(tr("请输入密码："));
  move(left, top);
  show();
  raise();
  activateWindow();
}

void TForm4::passwordWrong() {
  Edit1->clear();
  setWindowTitle(qim::windowText(qim::texts::kPasswordWrongCaption));
}

void TForm4::Button1Click() {
  Button1->setEnabled(false);
  // The password travels in the system's 8-bit form; at most 6 characters.
  QByteArray bytes = Edit1->text().toLocal8Bit();
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  ::explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  if (sendPassword) sendPassword(text);
  // Not kept in memory once sent.
  qim::wipeSecret(text);
  Button1->setEnabled(true);
}

void TForm4::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (cancelled) cancelled();
}
