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

class CalibrationDialog : public QWidget {
  Q_OBJECT
 public:
  explicit CalibrationDialog(QWidget* parent = nullptr);

  // Computes and sends the custom frame; false when the frequency is out of
  // range (set by the main window).
  std::function<bool(const std::string&)> calibrate;

  QLabel* frequencyLabel;
  QLineEdit* frequencyEdit;
  QLabel* unitLabel;
  QLabel* rangeLabel;
  QPushButton* cancelButton;
  QPushButton* okButton;

 public slots:
  void onCancelClicked();
  void onOkClicked();
};
