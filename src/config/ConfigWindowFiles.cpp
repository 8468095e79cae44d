// SPDX-License-Identifier: Apache-2.0
// The configuration window's file side: opening an image into the hex view,
// exporting the mass-production file, and merging several images into one
// Intel HEX or binary file.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <optional>
#include <string_view>

#include "ui/FileDialogs.h"
#include "ui/Language.h"
#include "ui/MessageBox.h"
#include "ui/WindowTexts.h"
#include "config/DefaultFileName.h"
#include "config/ConfigWindow.h"
#include "devices/UserCodeRecord.h"
#include "files/AtomicSave.h"
#include "files/FileView.h"
#include "files/HexRecord.h"
#include "files/ImportCheck.h"
#include "ui/BaseAddressDialog.h"
#include "files/Merge.h"
#include "files/ProductionFile.h"
#include "files/ProductionSettings.h"

using namespace qim;

namespace {

// Grid: 16 data columns after the address column, which is widened so the
// four address digits fit.
constexpr int kGridDataColumns = 16;
constexpr int kGridAddressColumnWidth = 36;

// Export button captions (translated where shown, as the messages below).
const char* const kExportCaption = QT_TRANSLATE_NOOP("ConfigWindow", "导出量产文件");
const char* const kExportMergedCaption = QT_TRANSLATE_NOOP("ConfigWindow", "输出合并文件");

// Save dialog filters; in the merge's list entry 2 is the binary output.
const QString kExportFilter = QStringLiteral("*.hex;;*.*");
const QString kMergeExportFilter = QStringLiteral("*.hex;;*.bin;;*.*");
constexpr int kMergeBinaryFilterIndex = 2;
const QString kHexSuffix = QStringLiteral(".hex");
const QString kBinSuffix = QStringLiteral(".bin");

// Messages.
const char* const kOpenFileFirst = QT_TRANSLATE_NOOP("ConfigWindow", "请打开文件!");
// The core's text (devices/UserCodeRecord.h), marked here for lupdate.
constexpr const char* kUserCodeError = QT_TRANSLATE_NOOP("ConfigWindow", "用户信息代码出错!");
static_assert(std::string_view(kUserCodeError) == std::string_view(kUserCodeErrorText));
const char* const kSaveError = QT_TRANSLATE_NOOP("ConfigWindow", "保存文件错误!");
const char* const kMergeFileError = QT_TRANSLATE_NOOP("ConfigWindow", "文件长度不对!");
// A file that cannot be read into the view or into a plain-form export.
const char* const kReadError = QT_TRANSLATE_NOOP("ConfigWindow", "文件读取错误!");
// The image cannot make a sound production file (e.g. a record too long to
// encipher); nothing is saved.
const char* const kBuildError = QT_TRANSLATE_NOOP("ConfigWindow", "量产文件生成错误!");
// No automatic step is checked: the programmer would count every chip as
// passed without programming it; nothing is saved.
const char* const kNoStepsError = QT_TRANSLATE_NOOP("ConfigWindow", "没有选择自动编程步骤，无法导出!");

QString shown(const char* source) { return QCoreApplication::translate("ConfigWindow", source); }

QString fromStd(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString withReason(const char* message, const std::string& reason) {
  return reason.empty() ? shown(message) : shown(message) + QStringLiteral("\n") + fromStd(reason);
}

// The view refuses a record with more data bytes than its columns.
QString fileViewRefusal(const FileView& view) {
  return ConfigWindow::tr("第%1行的记录有%2个数据字节，超过%3个，无法显示!")
      .arg(view.errorLine)
      .arg(view.errorRecordBytes)
      .arg(kFileViewMaxRecordBytes);
}

// A file the import check refuses: the format error the main window shows
// for it, and the check's own words naming the line.
QString importRefusal(const ImportProblem& refused) {
  return windowText(texts::kFileFormat) + QStringLiteral("\n") + fromStd(refused.detail);
}

// A path from a dialog as the file system takes it.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// "QIMMCU" followed by today's date as year, month and day digits.
QString defaultBaseName() { return defaultSaveBaseName(QDate::currentDate()); }

// Re-enables a button however the handler ends.
class EnableOnExit {
 public:
  explicit EnableOnExit(QPushButton* button) : button_(button) { button_->setEnabled(false); }
  ~EnableOnExit() { button_->setEnabled(true); }
  EnableOnExit(const EnableOnExit&) = delete;
  EnableOnExit& operator=(const EnableOnExit&) = delete;

 private:
  QPushButton* button_;
};

}  // namespace

void ConfigWindow::connectFileHandlers() {
  connect(openButton_, &QPushButton::clicked, this, [this] { onOpenClicked(); });
  connect(exportButton_, &QPushButton::clicked, this, [this] { onExportClicked(); });
  connect(mergeBox_, &QCheckBox::toggled, this, [this](bool checked) { onMergeToggled(checked); });
  connect(mergeButton_, &QPushButton::clicked, this, [this] { onMergeClicked(); });
}

// ---- File view -------------------------------------------------------------------

void ConfigWindow::onOpenClicked() {
  const auto answer = chooseFile(this, FileDialogRequest{});
  if (!answer) return;

  // Read and check the whole file before anything changes: a file the view
  // cannot show leaves the window as it was.
  const std::string path = localPath(answer->path);
  // A raw binary says nothing of where it belongs: the operator tells.
  const std::optional<ImageReadOptions> readOptions = imageReadOptionsFor(this, path);
  if (!readOptions) return;
  ImageFile image;
  std::string error;
  if (!readImageFile(path, image, error, *readOptions)) {
    showMessage(this, withReason(kReadError, error));
    return;
  }
  if (const ImportProblem refused = checkImportImage(image)) {
    showMessage(this, importRefusal(refused));
    return;
  }
  TextLines& text = image.text;
  const FileView view = computeFileView(text.lines);
  if (!view.ok) {
    showMessage(this, fileViewRefusal(view));
    return;
  }

  openedLines_ = std::move(text.lines);
  openedEndsWithLineBreak_ = text.endsWithLineBreak;
  exportLines_.clear();
  state_.configFilePath = path;
  openedReadOptions_ = *readOptions;
  state_.configLineCount = openedLines_.size();
  filePathEdit_->setText(answer->path);
  state_.setFileKey(drawFileKey(timeSeed()));
  state_.configFileOpened = true;

  // The grid is filled in one pass with painting off: a full 64 KiB image has
  // some 70,000 cells.
  const int rows = std::max<int>(int(state_.configLineCount), int(view.rows.size()) + 1);
  hexGrid_->setUpdatesEnabled(false);
  hexGrid_->clearContents();
  hexGrid_->setRowCount(rows);
  for (int c = 1; c <= kGridDataColumns; ++c) {
    hexGrid_->setItem(0, c, new QTableWidgetItem(QString::fromStdString(qim::hex2(uint8_t(c - 1)))));
  }
  hexGrid_->setColumnWidth(0, kGridAddressColumnWidth);
  for (std::size_t r = 0; r < view.rows.size(); ++r) {
    const FileViewRow& row = view.rows[r];
    const int gridRow = int(r) + 1;
    hexGrid_->setItem(gridRow, 0, new QTableWidgetItem(QString::fromLatin1(row.address.c_str())));
    for (std::size_t k = 0; k < row.bytes.size(); ++k) {
      hexGrid_->setItem(gridRow, int(k) + 1, new QTableWidgetItem(QString::fromLatin1(row.bytes[k].c_str())));
    }
  }
  hexGrid_->setUpdatesEnabled(true);

  // The option record presets the option boxes; the end address found in the
  // file then overrides whatever the decoder's data-flash layout showed.
  for (uint32_t record : view.optionRecords) applyOptionRecord(record);
  endAddressEdit_->setText(fromStd(view.endText));
  applyImageEndAddress(state_, view);
  checksumEdit_->setText(fromStd(view.checksumText));
}

// ---- Export ----------------------------------------------------------------------

void ConfigWindow::onExportClicked() {
  if (state_.mergeMode) {
    exportMergedImage();
    return;
  }
  if (!state_.configFileOpened) {
    showMessage(this, shown(kOpenFileFirst));
    return;
  }
  EnableOnExit enable(exportButton_);
  exportLines_.clear();
  exportEndsWithLineBreak_ = true;

  ProductionSettings settings;
  settings.notEnciphered = fileNotEnciphered();
  if (settings.notEnciphered) {
    // The plain form carries the file as it stands on disk, every line.
    ImageFile image;
    std::string error;
    if (!readImageFile(state_.configFilePath, image, error, openedReadOptions_)) {
      showMessage(this, withReason(kReadError, error));
      return;
    }
    // The file may have changed since it was opened: it is checked again.
    if (const ImportProblem refused = checkImportImage(image)) {
      showMessage(this, importRefusal(refused));
      return;
    }
    TextLines& text = image.text;
    settings.imageLines = std::move(text.lines);
    settings.imageEndsWithLineBreak = text.endsWithLineBreak;
    settings.plainMarkerNumber = drawPlainMarkerNumber(timeSeed());
  } else {
    settings.imageLines = openedLines_;
    settings.imageEndsWithLineBreak = openedEndsWithLineBreak_;
  }
  settings.configuration = state_;
  settings.password = passwordText().toLocal8Bit().toStdString();
  settings.userCode = userCodeText().toLocal8Bit().toStdString();
  settings.userCodeHex = userCodeHex();

  ProductionBuild built = buildProductionFileFrom(settings);
  if (built.outcome == ProductionBuild::Outcome::NothingToSave) return;  // no message
  // The window keeps the supply byte the file carries, even when the export
  // stops below.
  state_.setSupplyByte(built.configBlock[kSupplyBytePos]);
  if (built.outcome == ProductionBuild::Outcome::OddUserCode) {
    showMessage(this, shown(kUserCodeError));
    return;
  }
  if (built.outcome == ProductionBuild::Outcome::NoSteps) {
    showMessage(this, shown(kNoStepsError));
    return;
  }
  if (built.outcome == ProductionBuild::Outcome::Refused) {
    showMessage(this, withReason(kBuildError, built.error));
    return;
  }
  exportLines_ = std::move(built.lines);
  exportEndsWithLineBreak_ = built.endsWithLineBreak;

  const auto answer = chooseFile(this, FileDialogRequest{true, kExportFilter, defaultBaseName() + kHexSuffix, {}});
  if (!answer) return;  // the built lines stay in the output list
  std::string error;
  // A production file carries the programmer password: owner-only.
  if (!savePrivateLinesAtomically(localPath(answer->path), exportLines_, exportEndsWithLineBreak_, error)) {
    showMessage(this, withReason(kSaveError, error));
  }
}

// ---- Merge -----------------------------------------------------------------------

void ConfigWindow::onMergeToggled(bool checked) {
  mergeButton_->setEnabled(checked);
  mergePathEdit_->setEnabled(checked);
  openButton_->setEnabled(!checked);
  filePathEdit_->setEnabled(!checked);
  exportButton_->setText(shown(checked ? kExportMergedCaption : kExportCaption));
  state_.mergeMode = checked;
  // The merged image and its length stay until the next merged file.
  state_.mergeFileCount = 0;
  mergeImage_->restartOnNextFile();
}

void ConfigWindow::onMergeClicked() {
  const auto answer = chooseFile(this, FileDialogRequest{});
  if (!answer) return;

  // The chosen file becomes the window's current file; no key is drawn and
  // the grid keeps what it shows.
  const std::string path = localPath(answer->path);
  openedLines_.clear();
  exportLines_.clear();
  state_.configFilePath = path;
  openedEndsWithLineBreak_ = true;
  TextLines text;
  std::string error;
  if (readTextFile(path, text, error)) {
    openedLines_ = std::move(text.lines);
    openedEndsWithLineBreak_ = text.endsWithLineBreak;
  }
  state_.configLineCount = openedLines_.size();
  mergePathEdit_->setText(answer->path);

  const std::optional<ImageReadOptions> readOptions = imageReadOptionsFor(this, path);
  if (!readOptions) return;
  MergeFileResult result;
  ImportProblem refused;
  if (!mergeImage_->mergeFile(path, result, error, &refused, *readOptions)) {
    showMessage(this, refused ? importRefusal(refused) : shown(kMergeFileError));
    return;
  }
  state_.mergeFileCount = int(mergeImage_->fileCount());
}

void ConfigWindow::exportMergedImage() {
  const auto answer = chooseFile(this, FileDialogRequest{true, kMergeExportFilter, defaultBaseName(), {}});
  if (!answer) return;

  std::string error;
  if (answer->filterIndex == kMergeBinaryFilterIndex) {
    if (!saveBytesAtomically(localPath(answer->path + kBinSuffix), mergeImage_->binary(), error)) {
      showMessage(this, withReason(kSaveError, error));
    }
    return;
  }
  exportLines_ = mergeImage_->hexLines();
  exportEndsWithLineBreak_ = true;
  if (!saveLinesAtomically(localPath(answer->path + kHexSuffix), exportLines_, error)) {
    showMessage(this, withReason(kSaveError, error));
  }
}
