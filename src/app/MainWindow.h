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
class ConfigWindow;
class UserOptionChooser;
class PasswordDialog;
class CalibrationDialog;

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

class MainWindow : public QWidget, public qim::SessionEvents {
  Q_OBJECT
 public:
  // The transport decides whether real programmers or the virtual one are
  // used; the window does not know which.
  MainWindow(qim::Transport& transport, qim::MainThreadPoster& poster, ServiceCodes codes, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Links the other windows once they exist (they are created after this one).
  void setOtherWindows(ConfigWindow* configWindow, UserOptionChooser* chooser, PasswordDialog* passwordDialog,
                       CalibrationDialog* calibrationDialog);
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
  bool configWindowShown() const { return configWindowOpen_; }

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

  // ---- Controls; each object name is the member's name ----
  // Top: the banner, the connect button with the status line over the
  // connection text, the configuration button; the import button with the
  // file box (a typed service code goes here too) and the transfer's bar in
  // its place while a file goes to the programmer.
  QLabel* bannerImage;
  QPushButton *connectButton, *configButton, *importButton, *firmwareUpdateButton;
  QTextEdit* statusLine;
  QLineEdit* connectionBox;
  QLabel* fileBoxLabel;
  QLineEdit* fileBox;
  QProgressBar* transferBar;
  // The programmer's model and image checksum.
  QLabel *modelLabel, *checksumLabel;
  QLineEdit *modelBox, *checksumBox;
  // The automatic sequence and one row per step: the box that puts the step
  // into the sequence, the button that runs it alone, its bar and its pass
  // or fail mark (marks indexed by row).
  QPushButton* autoProgramButton;
  QCheckBox *blankCheckStepBox, *eraseStepBox, *programStepBox, *verifyStepBox;
  QPushButton *blankCheckButton, *eraseButton, *programButton, *verifyButton;
  QProgressBar *blankCheckBar, *eraseBar, *programBar, *verifyBar;
  std::array<QLabel*, 4> passMarks;
  std::array<QLabel*, 4> failMarks;
  // The result of the last sequence, and the programmer's totals.
  QLabel* resultPanel;
  QLabel *passTotalLabel, *failTotalLabel;
  QLineEdit *passTotalBox, *failTotalBox;
  // Service controls, hidden until a service code unlocks them.
  QPushButton *saveReadBackButton, *readChipButton, *readCacheButton, *writeUserOptionButton, *eraseStorageButton,
      *readChecksumButton, *readEepromButton, *writeEepromButton;
  QCheckBox* chooserBox;
  QComboBox *s3ModeBox, *calibrationBox, *eepromAddressBox, *eepromTypeBox;

 public slots:
  void onConfigClicked();
  void onAutoProgramClicked();
  void onBlankCheckClicked();
  void onEraseClicked();
  void onProgramClicked();
  void onVerifyClicked();
  void onConnectClicked();
  void onImportClicked();
  void onSaveReadBackClicked();
  void onReadChipClicked();
  void onReadCacheClicked();
  void onWriteUserOptionClicked();
  void onEraseStorageClicked();
  void onReadChecksumClicked();
  void onReadEepromClicked();
  void onWriteEepromClicked();
  void onFirmwareUpdateClicked();
  void onS3ModePicked(int index);
  void onCalibrationPicked(int index);
  void onEepromAddressPicked(int index);
  void onEepromTypePicked(int index);
  void onChooserBoxToggled(bool checked);
  void onFileBoxEntered();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Closing while a download, sequence or step runs asks first.
  void closeEvent(QCloseEvent* event) override;
  // Notes when the engineer moves the configuration window, and follows
  // the Space key of this window (spaceKeySeen).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  void setInitialState();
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
  ConfigWindow* configWindow_ = nullptr;
  UserOptionChooser* chooser_ = nullptr;
  PasswordDialog* passwordDialog_ = nullptr;
  CalibrationDialog* calibrationDialog_ = nullptr;
  QSocketNotifier* udevNotifier_ = nullptr;
  // The configuration button shows or closes the window as this says.
  bool configWindowOpen_ = false;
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
