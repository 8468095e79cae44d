// SPDX-License-Identifier: Apache-2.0
// The user-option chooser: after a plain image (one without configuration
// record) has been downloaded, the operator picks the target's option
// settings here. They are kept in ChooserOptionWord and sent to the
// programmer when the window closes; there is no OK or Cancel button.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

#include "devices/ChooserOptions.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);
  ~TForm3() override;

  // Applies the chooser's profile of catalogue row `index` (the model box's
  // selection): visible controls, labels, the hard-lock list and bits 10,
  // 14, 15 and 17. No box changes state and no model code is recorded.
  void ApplyChooserRow(int index);

  // Decodes an option record d0 x 2^24 + d1 x 2^16 + d2 x 2^8 + d3 into the
  // chooser's boxes and a fresh ChooserOptionWord. Box changes run their
  // handlers; each step's explicit bit assignments come after them.
  void ApplyChooserOptionRecord(uint32_t value);

  uint32_t chooserOptionWord() const { return qim::chooserOptionWord(choices_); }

  // The option group: an import disables it, a model pick enables it.
  void setOptionGroupEnabled(bool enabled);

  // Called with ChooserOptionWord each time the shown window closes (close
  // box, reject, accept or done). The main window sends CmdSetUserOption
  // with it when a programmer is connected. The word and every control keep
  // their values for the next showing.
  std::function<void(uint32_t)> sendUserOption;

 public slots:
  void done(int result) override;

 private:
  void buildControls();
  void connectHandlers();
  void FormCreate();
  void FormClose();

  void ComboBox3Click();
  void ComboBox1Click();
  void ComboBox2Click();
  void CheckBox1Click(bool checked);
  void CheckBox2Click(bool checked);
  void CheckBox3Click(bool checked);
  void CheckBox4Click(bool checked);
  void CheckBox5Click(bool checked);
  void CheckBox6Click(bool checked);
  void CheckBox7Click(bool checked);
  void CheckBox8Click(bool checked);
  void CheckBox9Click(bool checked);
  void CheckBox10Click(bool checked);
  void CheckBox11Click(bool checked);
  void CheckBox12Click(bool checked);

  // What ChooserOptionWord says; all clear at creation.
  qim::ChooserChoices choices_;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* ComboBox3 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Panel1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox11 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* CheckBox12 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QCheckBox* CheckBox4 = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QCheckBox* CheckBox7 = nullptr;
  QCheckBox* CheckBox8 = nullptr;
  QCheckBox* CheckBox9 = nullptr;
  QCheckBox* CheckBox10 = nullptr;
  QCheckBox* CheckBox5 = nullptr;
  QCheckBox* CheckBox6 = nullptr;
};
