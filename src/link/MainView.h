// What the response handling and the operations show. The main window
// implements it with its controls; the command-line tool implements it for a
// terminal. All calls come on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace qim {

// Colours as 0x00BBGGRR values.
namespace colour {
constexpr uint32_t Green = 0x008000;
constexpr uint32_t Red = 0x0000FF;
constexpr uint32_t Teal = 0x808000;
constexpr uint32_t SuccessGreen = 0x17A773;  // result panel and success total after creation
constexpr uint32_t FailureRed = 0x3042C9;    // failure total background
constexpr uint32_t Window = 0xF0F0F0;
}  // namespace colour

// Step rows of the main window, in screen order.
enum StepRow : int { RowBlankCheck = 0, RowErase = 1, RowProgram = 2, RowVerify = 3 };
constexpr int kStepRows = 4;
constexpr int kBarMaximum = 100;

// The status record as the response handling decoded it.
struct StatusSummary {
  uint16_t startWord = 0;
  uint16_t endAddress = 0;
  uint16_t checksum = 0;
  uint8_t stepBits = 0;
  uint8_t secondStepBits = 0;
  uint32_t successTotal = 0;
  uint32_t failureTotal = 0;
  uint8_t keyByte = 255;       // 255: the programmer holds a plain image (or none)
  bool passwordSet = false;    // never the password itself
  std::string model;           // up to the first zero byte
  bool versionPresent = false;
  uint8_t versionMajor = 0;    // characters as reported ('3', '7')
  uint8_t versionMinor = 0;
  bool checkByteValid = true;  // only tested when no version is present
};

class MainView {
 public:
  virtual ~MainView() = default;

  // A step row's bar (0..100) and its pass / fail marks.
  virtual void showStepBar(int row, int value) = 0;
  virtual void showStepMarks(int row, bool pass, bool fail) = 0;
  // A step row's check box and run button.
  virtual void showStepBox(int row, bool checked, bool enabled) = 0;
  virtual void setStepButtonEnabled(int row, bool enabled) = 0;

  // The download bar and whether it stands in place of the file box.
  virtual void showDownloadBar(int value) = 0;
  virtual void showDownloadBarInsteadOfFileBox(bool barShown) = 0;

  virtual void showResult(const std::string& text, uint32_t colour) = 0;
  virtual void showSuccessTotal(const std::string& text) = 0;
  virtual void showFailureTotal(const std::string& text) = 0;
  virtual void showModel(const std::string& text) = 0;
  virtual void showChecksum(const std::string& text) = 0;
  virtual void showFileBox(const std::string& text) = 0;

  virtual void setCaption(const std::string& text) = 0;
  virtual std::string caption() const = 0;
  virtual void showStatusLine(const std::string& text, uint32_t colour) = 0;
  virtual void showConnectionText(const std::string& text) = 0;

  virtual void setConnectEnabled(bool enabled) = 0;
  virtual void setImportEnabled(bool enabled) = 0;
  virtual void setUpdateOffered(bool visible) = 0;
  virtual void setUpdateEnabled(bool enabled) = 0;
  virtual void setReadCacheEnabled(bool enabled) = 0;

  // A modal box with one OK button; returns when the operator closed it.
  virtual void showMessage(const std::string& text) = 0;

  // The password dialog: open it (caption "QIM ISP Password", empty box),
  // close it, or mark the last try wrong.
  virtual void openPasswordDialog() = 0;
  virtual void closePasswordDialog() = 0;
  virtual void passwordRejected() = 0;

  // The user-option chooser: preset from an option record, disable its
  // options (import), or show it modally after a plain image was downloaded.
  virtual void applyChooserOptionRecord(uint32_t value) = 0;
  virtual void disableChooserOptions() = 0;
  virtual void openChooserAfterDownload() = 0;

  // Notices for front ends that follow an exchange to its end (the window
  // needs none of them).
  virtual void statusReceived(const StatusSummary&) {}
  virtual void stepFinished(int /*row*/, bool /*passed*/) {}
  virtual void autoSequenceFinished(bool /*success*/, uint32_t /*total*/) {}
  virtual void downloadFinished(uint16_t /*checksum*/, uint16_t /*endAddress*/) {}
  virtual void readLineArrived(const std::string& /*line*/) {}
  // Every frame written to and every report received from the programmer
  // (65 bytes each, report id first).
  virtual void frameSent(const uint8_t* /*frame*/) {}
  virtual void reportReceived(const uint8_t* /*report*/) {}
};

}  // namespace qim
