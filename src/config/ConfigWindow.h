// SPDX-License-Identifier: Apache-2.0
// The configuration window, where an engineer prepares a mass-production
// file: target model, voltage and option settings, the programmer password,
// the user information code and the steps of the programmer's automatic
// sequence. Every control changes ConfigState at once; nothing is sent to the
// programmer from here. The file view, export and merge controls live in this
// window too; their behaviour is wired by the file-view, export and merge code
// through the accessors below.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/ConfigState.h"
#include "files/ImageFormat.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace qim {
struct InstallationSettings;
class MergeImage;
}

class ConfigWindow : public QWidget {
  Q_OBJECT
 public:
  // Takes the default programmer password from the installation settings of
  // this run.
  explicit ConfigWindow(QWidget* parent = nullptr);
  explicit ConfigWindow(const qim::InstallationSettings& settings, QWidget* parent = nullptr);
  ~ConfigWindow() override;

  qim::ConfigState& state() { return state_; }
  const qim::ConfigState& state() const { return state_; }

  // Applies catalogue row `index` (the model box's selection; an index
  // without a row resets the profile side only).
  void applyCatalogueRow(int index);

  // Decodes an option record d3 x 2^24 + d2 x 2^16 + d1 x 2^8 + d0 into the
  // option boxes and the option bytes. Box changes run their handlers; the
  // explicit bit assignments of each step come after them and remain.
  void applyOptionRecord(uint32_t value);

  // ---- Programming options, read by the export ----
  QString passwordText() const;
  QString userCodeText() const;
  bool userCodeHex() const;        // "16进制"
  bool rollingCode() const;        // "滚动"
  bool fileNotEnciphered() const;  // "文件不加密"

  // ---- Controls wired by the file view, export and merge ----
  QPushButton* openButton() const { return openButton_; }
  QLineEdit* filePathEdit() const { return filePathEdit_; }
  QLabel* fileViewLabel() const { return fileViewLabel_; }
  QTableWidget* hexGrid() const { return hexGrid_; }
  QLineEdit* startAddressEdit() const { return startAddressEdit_; }
  QLineEdit* endAddressEdit() const { return endAddressEdit_; }
  QLineEdit* checksumEdit() const { return checksumEdit_; }
  QLineEdit* voltageEdit() const { return voltageEdit_; }
  QLineEdit* romSizeEdit() const { return romSizeEdit_; }
  QPushButton* exportButton() const { return exportButton_; }
  QCheckBox* mergeBox() const { return mergeBox_; }
  QPushButton* mergeButton() const { return mergeButton_; }
  QLineEdit* mergePathEdit() const { return mergePathEdit_; }
  QPushButton* previousPageButton() const { return previousPageButton_; }
  QPushButton* nextPageButton() const { return nextPageButton_; }

  // Empties the file box and the 16 data columns of every grid row below the
  // header; column 0 and the header row keep their text.
  void clearFileView();

  // ---- File view, export and merge (the buttons' handlers) ----
  // Open button: reads a file, draws the file key, fills the grid and the
  // file information.
  void onOpenClicked();
  // Export button: the production file, or the merged image in merge mode.
  void onExportClicked();
  // Merge box changed.
  void onMergeToggled(bool checked);
  // Merge button: lays one more file over the merged image.
  void onMergeClicked();

  // The window's current file as read, line by line, and the lines of the
  // last export (kept after a cancelled or failed save).
  const std::vector<std::string>& openedLines() const { return openedLines_; }
  const std::vector<std::string>& exportLines() const { return exportLines_; }
  const qim::MergeImage& mergeImage() const { return *mergeImage_; }

  // Run when the window closes, first of all: the main window clears its
  // note that this window is open.
  std::function<void()> onClosed;
  // Run at the end of clearFileView.
  std::function<void()> onFileViewCleared;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void connectHandlers();
  void connectFileHandlers();
  // Export with the merge box checked: the merged image as HEX or binary.
  void exportMergedImage();
  void setInitialState();
  void resetOnClose();

  // True while a ReducedProfile row is picked: the guarded handlers then do
  // nothing at all.
  bool guarded() const { return state_.reducedOptionsFlag == 1; }
  void showEndAddress(uint32_t address, bool withSuffix);
  void showRomLayout(const qim::RomLayout& layout);

  // Model, voltage and option handlers.
  void onModelPicked();
  void onVoltagePicked();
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
  void onPc01IoToggled(bool checked);

  // Programming options and auto-programming handlers.
  void onBlankCheckStepToggled(bool checked);
  void onEraseStepToggled(bool checked);
  void onUserOptionStepToggled(bool checked);
  void onVerifyStepToggled(bool checked);
  void onRollingCodeToggled(bool checked);
  void onUserCodeHexToggled(bool checked);

  qim::ConfigState state_;
  std::string defaultPassword_;

  // Top row.
  QLabel* modelLabel_ = nullptr;
  QComboBox* modelBox_ = nullptr;
  QLabel* romSizeLabel_ = nullptr;
  QLineEdit* romSizeEdit_ = nullptr;
  QLabel* voltageLabel_ = nullptr;
  QComboBox* voltageBox_ = nullptr;

  // File view and merge.
  QPushButton* openButton_ = nullptr;
  QLineEdit* filePathEdit_ = nullptr;
  QLabel* fileViewLabel_ = nullptr;
  QTableWidget* hexGrid_ = nullptr;
  QPushButton* previousPageButton_ = nullptr;
  QPushButton* nextPageButton_ = nullptr;
  QCheckBox* mergeBox_ = nullptr;
  QLineEdit* mergePathEdit_ = nullptr;
  QPushButton* mergeButton_ = nullptr;

  // File information.
  QGroupBox* fileInfoGroup_ = nullptr;
  QLabel* fileInfoHeading_ = nullptr;
  QLineEdit* startAddressEdit_ = nullptr;
  QLineEdit* endAddressEdit_ = nullptr;
  QLineEdit* checksumEdit_ = nullptr;
  QLineEdit* voltageEdit_ = nullptr;

  // User options.
  QGroupBox* userOptionGroup_ = nullptr;
  QLabel* userOptionHeading_ = nullptr;
  QCheckBox* readProtectBox_ = nullptr;
  QCheckBox* debugProtectBox_ = nullptr;
  QCheckBox* hardLockBox_ = nullptr;
  QComboBox* hardLockSizeBox_ = nullptr;
  QCheckBox* dataFlashBox_ = nullptr;
  QComboBox* dataFlashSizeBox_ = nullptr;
  QCheckBox* pc01IoBox_ = nullptr;
  QCheckBox* swdDefaultBox_ = nullptr;
  QCheckBox* swdAlternateBox_ = nullptr;
  QCheckBox* subOsc500kBox_ = nullptr;
  QCheckBox* subOsc3mBox_ = nullptr;
  QCheckBox* watchdogOffBox_ = nullptr;
  QCheckBox* pinIoBox_ = nullptr;

  // Programming options.
  QGroupBox* programmingGroup_ = nullptr;
  QLabel* programmingHeading_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  QLineEdit* userCodeEdit_ = nullptr;
  QCheckBox* rollingCodeBox_ = nullptr;
  QCheckBox* userCodeHexBox_ = nullptr;
  QCheckBox* notEncipheredBox_ = nullptr;

  // Auto-programming.
  QFrame* autoProgramPanel_ = nullptr;
  QCheckBox* blankCheckStepBox_ = nullptr;
  QCheckBox* eraseStepBox_ = nullptr;
  QCheckBox* userOptionStepBox_ = nullptr;
  QCheckBox* verifyStepBox_ = nullptr;

  QPushButton* exportButton_ = nullptr;

  // The current file's lines and the export's output, each with whether its
  // last line ended with a line break.
  std::vector<std::string> openedLines_;
  bool openedEndsWithLineBreak_ = true;
  qim::ImageReadOptions openedReadOptions_;  // how the opened image was read (a raw binary's base)
  std::vector<std::string> exportLines_;
  bool exportEndsWithLineBreak_ = true;
  // The merged image of merge mode (64 KiB, so kept off the window object).
  std::unique_ptr<qim::MergeImage> mergeImage_;
};
