// SPDX-License-Identifier: Apache-2.0
// The programmer password dialog: the operator types the password of the
// production file that the programmer holds; the dialog packs it into one
// frame. The programmer's answer decides whether it closes.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class PasswordDialog : public QWidget {
  Q_OBJECT
 public:
  explicit PasswordDialog(QWidget* parent = nullptr);

  // Sends the password frame (set by the main window).
  std::function<void(const std::string&)> sendPassword;
  // The dialog closed; the session ignores it once the password was taken.
  std::function<void()> cancelled;

  // The programmer asked for the password.
  void openForRequest(int left, int top);
  // The programmer refused the last try.
  void passwordWrong();

  QLabel* promptLabel;
  QLineEdit* passwordEdit;
  QPushButton* okButton;

 public slots:
  void onOkClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;
};
