// SPDX-License-Identifier: Apache-2.0
// The main window: the operator's station. It shows the connection, the
// imported file, model and checksum, one row per programming step, the result
// panel and the totals, and starts every operation. What the programmer's
// answers mean is decided by ProgrammerSession, which reports it as typed
// events; this window turns them into its texts, colours and controls.
#pragma once

#include <QWidget>

#include <QPoint>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "link/ProgrammerSession.h"
#include "ui/HeldKey.h"
#include "link/SessionEvents.h"
#include "settings/ServiceCode.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTextEdit;
class TForm2;
class TForm3;
class TForm4;
class TForm5;

namespace qim {
class ChipRecorder;
class SessionEventsFanout;
class SyncedAppender;
struct ChipRecord;
struct ImportedFile;
class MainThreadPoster;
class Transport;
class DeviceWatcher;
class HidDeviceWatcher;
}  // namespace qim

// The five service codes of the installation, as stored hashes (an empty one
// unlocks nothing).
struct ServiceCodes {
  qim::ServiceCodeHash full, userOption, s3, calibration, configuration;
};

class TForm1 : public QWidget, public qim::SessionEvents {
  Q_OBJECT
 public:
  // The transport decides whether real programmers or the virtual one are
  // used; the window does not know which.
  TForm1(qim::Transport& transport, qim::MainThreadPoster& poster, ServiceCodes codes, QWidget* parent = nullptr);
  ~TForm1() override;

  // Links the other windows once they exist (creation order Form1..Form5).
  void setForms(TForm2* form2, TForm3* form3, TForm4* form4, TForm5* form5);
  // Follows plugging and unplugging reported by the watcher.
  void watchDevices(qim::DeviceWatcher& watcher);
  void watchHidDevices(qim::HidDeviceWatcher& watcher);

  qim::ProgrammerSession& session() { return *session_; }

  // The production log the installation names (production_log: a file, or a
  // folder that gets qimwriter-<host>.jsonl); empty: none. Opened at once; a
  // log that cannot be opened is shown (status line and message box), and
  // the sequence and the single steps refuse to start until a press finds
  // it writable again.
  void setProductionLog(const std::string& setting);
  // The file the log goes to; empty without a log.
  const std::string& productionLogPath() const { return logPath_; }
  bool configWindowShown() const { return configWindowFlag_ != 0; }

  // ---- SessionEvents ----
  void linkChanged(qim::LinkEvent event) override;
  void statusReceived(const qim::StatusSummary& status) override;
  void firmwareChecked(qim::FirmwareCheck check, uint8_t majorChar, uint8_t minorChar) override;
  void stepSelectionChanged(int row, bool checked, bool enabled) override;
  void stepButtonsEnabled(bool enabled) override;
  void stepProgress(int row, int percent) override;
  void stepFinished(int row, bool passed) override;
  void stepRowsCleared(int firstRow) override;
  void sequenceStarted() override;
  void sequenceFinished(bool passed, uint32_t total) override;
  void protectionFinished(bool passed) override;
  void userOptionFinished(bool passed) override;
  void wrongModel() override;
  void noChip() override;
  void chipRunNoAnswer() override;
  void chipChecksumRead(uint16_t checksum) override;
  void storageErased() override;
  void runReset() override;
  void fileImported(const std::string& path) override;
  void chooserOptionsLocked() override;
  void transferShown() override;
  void transferProgress(int percent) override;
  void fileModel(const std::string& model) override;
  void chooserOptionRecord(uint32_t value) override;
  void downloadFinished(const qim::DownloadDone& done) override;
  void downloadFailed(qim::DownloadFailure failure) override;
  void passwordRequested() override;
  void passwordAccepted() override;
  void passwordRejected() override;
  void firmwareUpdateStarted() override;
  void firmwareUpdateEnded() override;
  void readLineArrived(const qim::ReadLine& line) override;
  void readProgress(int percent) override;
  void cacheReadEnded() override;

  // ---- Controls (names as in the window design) ----
  QLabel *Image1, *Label1, *Label2, *Label3, *Label5, *Label6;
  std::array<QLabel*, 4> passMarks;  // Image2..Image5
  std::array<QLabel*, 4> failMarks;  // Image6..Image9
  QProgressBar *ProgressBar1, *ProgressBar2, *ProgressBar3, *ProgressBar4, *ProgressBar5;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit8;
  QPushButton *Button1, *BitBtn1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8, *Button9,
      *Button10, *Button11, *Button12, *Button13, *Button14, *Button15, *Button16;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5;
  QLabel* Panel1;
  QTextEdit* RichEdit1;
  QComboBox *ComboBox1, *ComboBox2, *ComboBox3, *ComboBox4;

 public slots:
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void BitBtn1Click();
  void Button8Click();
  void Button9Click();
  void Button10Click();
  void Button11Click();
  void Button12Click();
  void Button13Click();
  void Button14Click();
  void Button15Click();
  void Button16Click();
  void ComboBox1Click(int index);
  void ComboBox2Click(int index);
  void ComboBox3Click(int index);
  void ComboBox4Click(int index);
  void CheckBox5Click(bool checked);
  void Edit1KeyPress();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // FormKeyDown
  // Closing while a download, sequence or step runs asks first.
  void closeEvent(QCloseEvent* event) override;
  // Notes when the engineer moves the configuration window, and follows
  // the Space key of this window (spaceKeySeen).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  void FormCreate();
  // The configuration window beside this one where it fits in the screen's
  // available area, otherwise where it fits (moving this window if need
  // be); once the engineer moved it, it stays where it was put.
  void placeConfigWindow();
  // Tells the presses of a held Space key from new presses: one press, one
  // sequence, however long the key is held.
  void spaceKeySeen(const QKeyEvent& key);
  void singleStep(QPushButton* button, int row);
  // The automatic sequence from the button or the Space key.
  void startSequence();
  // True without a log or with one open; otherwise tries to open it again
  // and, when that fails, shows why and returns false.
  [[nodiscard]] bool productionLogReady(bool* reopened = nullptr);
  void showLogProblem(const std::string& reason);
  void appendRecord(const qim::ChipRecord& record);
  void showResult(const char* text, uint32_t colour);
  // The result panel with no caption: no sequence result stands.
  void showNoResult();
  void showStatusLine(const char* text, uint32_t colour);
  // The status line says the link's state again (a new import, download or
  // run replaces what the last one left there).
  void showLinkStatus();
  void showFileBox(const QString& text);
  // A file's path in the file box, its name always whole; the full path
  // is the box's tooltip.
  void showFilePath(const QString& path);
  // The file box again in place of the transfer's progress.
  void showFileBoxAgain();
  QCheckBox* stepBox(int row) const;
  QPushButton* stepButton(int row) const;
  QProgressBar* stepBar(int row) const;
  void hideServiceButtons();

  ServiceCodes codes_;
  std::unique_ptr<qim::SessionEventsFanout> events_;  // the recorder first, then this window
  std::unique_ptr<qim::ProgrammerSession> session_;
  std::unique_ptr<qim::ChipRecorder> recorder_;
  std::unique_ptr<qim::SyncedAppender> log_;
  std::string logPath_;
  // The file of the import in progress, described when it was opened; the
  // recorder gets it when its download has finished.
  std::unique_ptr<qim::ImportedFile> pendingImport_;
  TForm2* form2_ = nullptr;
  TForm3* form3_ = nullptr;
  TForm4* form4_ = nullptr;
  TForm5* form5_ = nullptr;
  QSocketNotifier* udevNotifier_ = nullptr;
  uint8_t configWindowFlag_ = 0;
  // Where the configuration window was last put, and whether the engineer
  // has moved it since.
  std::optional<QPoint> configWindowPlacedAt_;
  bool configWindowMoved_ = false;
  bool startFocusShown_ = false;
  qim::HeldKey space_;
  static constexpr int kConfigWindowGap = 8;
  // Framing by the window manager moves it by up to a title bar's height.
  static constexpr int kConfigWindowMoveSlack = 40;
};
