// SPDX-License-Identifier: Apache-2.0
// The custom oscillator calibration dialog: the operator enters the target
// frequency in kHz and the program sends the values the programmer needs.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TForm5 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm5(QWidget* parent = nullptr);

  // Computes and sends the custom frame; false when the frequency is out of
  // range (set by the main window).
  std::function<bool(const std::string&)> calibrate;

  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* Button1;
  QPushButton* Button2;

 public slots:
  void Button1Click();
  void Button2Click();
};
