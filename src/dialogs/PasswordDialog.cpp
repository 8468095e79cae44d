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

// Asks for the programmer password and passes it to the sendPassword callback, by the button or
// the Enter key. openForRequest() starts a fresh request, and passwordWrong() readies the same
// window for another try. Sending does not close the window: that is left to the owner, and a
// close() from there also runs closeEvent() and so the cancelled callback.
PasswordDialog::PasswordDialog(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName("passwordDialog");
  setWindowTitle(tr("QIM ISP Password"));
  setFixedSize(346, 85);
  // 微软雅黑 (its stand-in) 14 px throughout.
  qim::fonts::use(this, qim::fonts::yahei(14));

  promptLabel = new QLabel(tr("请输入密码："), this);
  promptLabel->setObjectName("promptLabel");
  promptLabel->setFont(qim::fonts::yahei(14, true));
  promptLabel->setGeometry(16, 12, 120, 21);

  passwordEdit = new QLineEdit(this);
  passwordEdit->setObjectName("passwordEdit");
  passwordEdit->setEchoMode(QLineEdit::Password);
  passwordEdit->setGeometry(16, 40, 217, 27);

  okButton = new QPushButton(tr("确定"), this);
  okButton->setObjectName("okButton");
  okButton->setGeometry(248, 38, 81, 31);
  connect(okButton, &QPushButton::clicked, this, &PasswordDialog::onOkClicked);
  connect(passwordEdit, &QLineEdit::returnPressed, this, &PasswordDialog::onOkClicked);
  // Opened beside the main window, it is kept inside the screen.
  qim::keepInsideScreen(this);
}

void PasswordDialog::openForRequest(int left, int top) {
  // The window is reused, so the caption that passwordWrong() may have left is put back.
  setWindowTitle(tr("QIM ISP Password"));
  passwordEdit->clear();
  promptLabel->setText(tr("请输入密码："));
  move(left, top);
  show();
  // show() does nothing for a window already visible, so it is also brought to the front and given
  // the focus.
  raise();
  activateWindow();
}

void PasswordDialog::passwordWrong() {
  passwordEdit->clear();
  setWindowTitle(qim::windowText(qim::texts::kPasswordWrongCaption));
}

void PasswordDialog::onOkClicked() {
  okButton->setEnabled(false);
  // The password travels in the system's 8-bit form; at most 6 characters.
  QByteArray bytes = passwordEdit->text().toLocal8Bit();
  // A second copy, so that the byte array can be overwritten at once. explicit_bzero is used
  // because a plain memset on a buffer about to die may be optimised away.
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  ::explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  // The callback gets a reference to text that is wiped right after it returns, so it must copy
  // whatever it needs later.
  if (sendPassword) sendPassword(text);
  // Not kept in memory once sent.
  qim::wipeSecret(text);
  okButton->setEnabled(true);
}

void PasswordDialog::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (cancelled) cancelled();
}
