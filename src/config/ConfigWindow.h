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

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  // Takes the default programmer password from the installation settings of
  // this run.
  explicit TForm2(QWidget* parent = nullptr);
  explicit TForm2(const qim::InstallationSettings& settings, QWidget* parent = nullptr);
  ~TForm2() override;

  qim::ConfigState& state() { return state_; }
  const qim::ConfigState& state() const { return state_; }

  // Applies catalogue row `index` (the model box's selection; an index
  // without a row resets the profile side only).
  void ApplyCatalogueRow(int index);

  // Decodes an option record d3 x 2^24 + d2 x 2^16 + d1 x 2^8 + d0 into the
  // option boxes and the option bytes. Box changes run their handlers; the
  // explicit bit assignments of each step come after them and remain.
  void ApplyOptionRecord(uint32_t value);

  // ---- Programming options, read by the export ----
  QString passwordText() const;
  QString userCodeText() const;
  bool userCodeHex() const;        // "16进制"
  bool rollingCode() const;        // "滚动"
  bool fileNotEnciphered() const;  // "文件不加密"

  // ---- Controls wired by the file view, export and merge ----
  QPushButton* openButton() const { return BitBtn1; }
  QLineEdit* filePathEdit() const { return Edit3; }
  QLabel* fileViewLabel() const { return Label5; }
  QTableWidget* dataGrid() const { return StringGrid1; }
  QLineEdit* startAddressEdit() const { return Edit4; }
  QLineEdit* endAddressEdit() const { return Edit5; }
  QLineEdit* checksumEdit() const { return Edit6; }
  QLineEdit* voltageEdit() const { return Edit7; }
  QLineEdit* romSizeEdit() const { return Edit2; }
  QPushButton* exportButton() const { return Button2; }
  QCheckBox* mergeBox() const { return CheckBox20; }
  QPushButton* mergeButton() const { return Button5; }
  QLineEdit* mergePathEdit() const { return Edit11; }
  QPushButton* previousPageButton() const { return Button3; }
  QPushButton* nextPageButton() const { return Button4; }

  // Empties the file box and the 16 data columns of every grid row below the
  // header; column 0 and the header row keep their text.
  void clearFileView();

  // ---- File view, export and merge (the buttons' handlers) ----
  // Open button: reads a file, draws the file key, fills the grid and the
  // file information.
  void BitBtn1Click();
  // Export button: the production file, or the merged image in merge mode.
  void Button2Click();
  // Merge box changed.
  void CheckBox20Click(bool checked);
  // Merge button: lays one more file over the merged image.
  void Button5Click();

  // The window's current file as read (the hidden line list), and the lines
  // of the last export (kept after a cancelled or failed save).
  const std::vector<std::string>& openedLines() const { return Memo1; }
  const std::vector<std::string>& exportLines() const { return Memo2; }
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
  void FormCreate();
  void FormClose();

  // True while a ReducedProfile row is picked: the guarded handlers then do
  // nothing at all.
  bool guarded() const { return state_.reducedOptionsFlag == 1; }
  void showEndAddress(uint32_t address, bool withSuffix);
  void showRomLayout(const qim::RomLayout& layout);

  // Model, voltage and option handlers.
  void ComboBox4Click();
  void ComboBox3Click();
  void ComboBox1Click();
  void ComboBox2Click();
  void CheckBox1Click(bool checked);
  void CheckBox2Click(bool checked);
  void CheckBox3Click(bool checked);
  void CheckBox4Click(bool checked);
  void CheckBox11Click(bool checked);
  void CheckBox12Click(bool checked);
  void CheckBox13Click(bool checked);
  void CheckBox14Click(bool checked);
  void CheckBox15Click(bool checked);
  void CheckBox16Click(bool checked);
  void CheckBox17Click(bool checked);

  // Programming options and auto-programming handlers.
  void CheckBox5Click(bool checked);
  void CheckBox6Click(bool checked);
  void CheckBox7Click(bool checked);
  void CheckBox8Click(bool checked);
  void CheckBox10Click(bool checked);
  void CheckBox19Click(bool checked);

  qim::ConfigState state_;
  std::string defaultPassword_;

  // Top row.
  QLabel* Label1 = nullptr;
  QComboBox* ComboBox4 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* ComboBox3 = nullptr;

  // File view and merge.
  QPushButton* BitBtn1 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLabel* Label5 = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QCheckBox* CheckBox20 = nullptr;
  QLineEdit* Edit11 = nullptr;
  QPushButton* Button5 = nullptr;

  // File information.
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Panel2 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QLineEdit* Edit6 = nullptr;
  QLineEdit* Edit7 = nullptr;

  // User options.
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Panel1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QCheckBox* CheckBox4 = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QCheckBox* CheckBox17 = nullptr;
  QCheckBox* CheckBox13 = nullptr;
  QCheckBox* CheckBox14 = nullptr;
  QCheckBox* CheckBox15 = nullptr;
  QCheckBox* CheckBox16 = nullptr;
  QCheckBox* CheckBox11 = nullptr;
  QCheckBox* CheckBox12 = nullptr;

  // Programming options.
  QGroupBox* GroupBox3 = nullptr;
  QLabel* Panel3 = nullptr;
  QLineEdit* Edit9 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QCheckBox* CheckBox10 = nullptr;
  QCheckBox* CheckBox19 = nullptr;
  QCheckBox* CheckBox18 = nullptr;

  // Auto-programming.
  QFrame* Panel4 = nullptr;
  QCheckBox* CheckBox5 = nullptr;
  QCheckBox* CheckBox6 = nullptr;
  QCheckBox* CheckBox7 = nullptr;
  QCheckBox* CheckBox8 = nullptr;

  QPushButton* Button2 = nullptr;

  // Hidden line lists: the current file's lines and the export's output.
  std::vector<std::string> Memo1;
  bool memo1EndsWithLineBreak_ = true;
  std::vector<std::string> Memo2;
  bool memo2EndsWithLineBreak_ = true;
  // The merged image of merge mode (64 KiB, so kept off the window object).
  std::unique_ptr<qim::MergeImage> mergeImage_;
};
