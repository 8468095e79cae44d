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

class UserOptionChooser : public QDialog {
  Q_OBJECT
 public:
  explicit UserOptionChooser(QWidget* parent = nullptr);
  ~UserOptionChooser() override;

  // Applies the chooser's profile of catalogue row `index` (the model box's
  // selection): visible controls, labels, the hard-lock list and bits 10,
  // 14, 15 and 17. No box changes state and no model code is recorded.
  void applyChooserRow(int index);

  // Decodes an option record d0 x 2^24 + d1 x 2^16 + d2 x 2^8 + d3 into the
  // chooser's boxes and a fresh ChooserOptionWord. Box changes run their
  // handlers; each step's explicit bit assignments come after them.
  void applyChooserOptionRecord(uint32_t value);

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
  void setInitialState();
  void sendChosenWord();

  void onModelPicked();
  void onHardLockSizePicked();
  void onDataFlashSizePicked();
  void onReadProtectToggled(bool checked);
  void onDebugProtectToggled(bool checked);
  void onHardLockToggled(bool checked);
  void onDataFlashToggled(bool checked);
  void onWatchdogOffToggled(bool checked);
  void onPinIoToggled(bool checked);
  void onSwdDefaultToggled(bool checked);
  void onSwdAlternateToggled(bool checked);
  void onSubOsc500kToggled(bool checked);
  void onSubOsc3mToggled(bool checked);
  void onSupply5vToggled(bool checked);
  void onPc01IoToggled(bool checked);

  // What ChooserOptionWord says; all clear at creation.
  qim::ChooserChoices choices_;

  QLabel* plainFileNotice_ = nullptr;
  QLabel* modelLabel_ = nullptr;
  QComboBox* modelBox_ = nullptr;
  QGroupBox* optionGroup_ = nullptr;
  QLabel* optionHeading_ = nullptr;
  QCheckBox* readProtectBox_ = nullptr;
  QCheckBox* supply5vBox_ = nullptr;
  QCheckBox* debugProtectBox_ = nullptr;
  QCheckBox* pc01IoBox_ = nullptr;
  QCheckBox* hardLockBox_ = nullptr;
  QComboBox* hardLockSizeBox_ = nullptr;
  QCheckBox* dataFlashBox_ = nullptr;
  QComboBox* dataFlashSizeBox_ = nullptr;
  QCheckBox* swdDefaultBox_ = nullptr;
  QCheckBox* swdAlternateBox_ = nullptr;
  QCheckBox* subOsc500kBox_ = nullptr;
  QCheckBox* subOsc3mBox_ = nullptr;
  QCheckBox* watchdogOffBox_ = nullptr;
  QCheckBox* pinIoBox_ = nullptr;
};
