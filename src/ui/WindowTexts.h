// SPDX-License-Identifier: Apache-2.0
// The windows' texts and colours for what the programmer session
// reports. They live here, on the window's side; the command-line tool
// includes this header only to quote what the window would show.
#pragma once

#include <cstdint>
#include <string>

#include "settings/UdevRule.h"
#include "text/Version.h"

// Marks a text for lupdate (context "WindowTexts"); the windows translate it
// where they show it (qim::windowText in ui/Language.h). The command-line
// tool includes this header without Qt, so the marker is defined here when
// Qt has not defined it (Qt's definition is the same).
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace qim::texts {

// Colours as 0x00BBGGRR values.
namespace colour {
constexpr uint32_t Green = 0x008000;
constexpr uint32_t Red = 0x0000FF;
constexpr uint32_t Teal = 0x808000;
constexpr uint32_t SuccessGreen = 0x17A773;  // result panel and success total after creation
constexpr uint32_t FailureRed = 0x3042C9;    // failure total background
constexpr uint32_t Window = 0xF0F0F0;
constexpr uint32_t Neutral = 0xC8C8C8;  // result panel with no result to show
}  // namespace colour

// The connection state: caption, connection box and status line. The
// caption's "V2.6" is part of the window's text that operators and their
// instructions know, not the program's version (which --version reports):
// it stays when the program's version changes.
constexpr const char* kCaptionVersion = "2.6";
constexpr const char* kCaptionConnected = "QIM Writer V2.6 QIM Writer connected";
constexpr const char* kCaptionUnconnected = "QIM Writer V2.6 QIM Writer unconnected";
constexpr const char* kStatusConnected = "  QIM Writer connected";
constexpr const char* kStatusUnconnected = "   QIM Writer unconnected";
// Appended to the caption when the status record reports no firmware version.
constexpr const char* kCaptionNoVersion = " X";

// The result panel.
constexpr const char* kResultStarted = QT_TRANSLATE_NOOP("WindowTexts", "编程开始");
constexpr const char* kResultPassed = QT_TRANSLATE_NOOP("WindowTexts", "编程成功");
constexpr const char* kResultFailed = QT_TRANSLATE_NOOP("WindowTexts", "编程失败");
constexpr const char* kProtectionPassed = QT_TRANSLATE_NOOP("WindowTexts", "程序/数据保护成功!");
constexpr const char* kProtectionFailed = QT_TRANSLATE_NOOP("WindowTexts", "程序/数据保护失败!");
constexpr const char* kUserOptionPassed = QT_TRANSLATE_NOOP("WindowTexts", "User option编程成功");
constexpr const char* kUserOptionFailed = QT_TRANSLATE_NOOP("WindowTexts", "User option编程失败");

// Message boxes and the status line.
constexpr const char* kWrongModel = QT_TRANSLATE_NOOP("WindowTexts", "芯片与烧录型号不同");
constexpr const char* kNoChip = QT_TRANSLATE_NOOP("WindowTexts", "没有检测到芯片，请放入芯片!");
constexpr const char* kFileRefused = QT_TRANSLATE_NOOP("WindowTexts", "文件错误！无法下载！");
constexpr const char* kFileFormat = QT_TRANSLATE_NOOP("WindowTexts", "文件格式出错!");
constexpr const char* kDownloadError = QT_TRANSLATE_NOOP("WindowTexts", "下载文件出错，请重新下载文件!");
constexpr const char* kFileUnreadable = QT_TRANSLATE_NOOP("WindowTexts", "文件无法读取!");
constexpr const char* kDigestMismatch = QT_TRANSLATE_NOOP("WindowTexts", "下载文件数据不对!请确认后再下载!");
// A sequence with no step selected (or a production file without automatic
// steps): it would count a pass without programming, so nothing is sent.
constexpr const char* kNoSteps = QT_TRANSLATE_NOOP("WindowTexts", "没有选择编程步骤，未编程!");
// Closing the window while a download, sequence or single step runs.
constexpr const char* kCloseWhileBusy =
    QT_TRANSLATE_NOOP("WindowTexts", "烧录器正在工作，现在关闭会中断下载或编程。确定关闭吗?");
constexpr const char* kStorageErased = QT_TRANSLATE_NOOP("WindowTexts", "擦除整片FLASH成功!");
// The status line after a download that did not end: the link changed under
// it, or the operator closed the password request.
constexpr const char* kDownloadBrokenOff = QT_TRANSLATE_NOOP("WindowTexts", "下载中断，请重新下载文件!");
constexpr const char* kDownloadCancelled = QT_TRANSLATE_NOOP("WindowTexts", "未输入密码，下载已取消!");
constexpr const char* kDownloadNoAnswer = QT_TRANSLATE_NOOP("WindowTexts", "烧录器没有应答，下载已停止!");
// The status line after a sequence or single step whose programmer fell silent.
constexpr const char* kChipRunNoAnswer = QT_TRANSLATE_NOOP("WindowTexts", "烧录器没有应答，编程已停止!");
constexpr const char* kUpdateOffered =
    "The firmware can update now,if you want to update,please click update button.";
// The production log (production_log in the installation settings): it
// cannot be opened or a record could not be written, so nothing is
// programmed; every press of a programming button tries to open it again.
constexpr const char* kLogUnwritable = QT_TRANSLATE_NOOP("WindowTexts", "生产记录无法写入，不能编程!");
constexpr const char* kLogRetryHint = QT_TRANSLATE_NOOP("WindowTexts", "每次按下编程按钮都会重新打开生产记录。");
constexpr const char* kLogReady = QT_TRANSLATE_NOOP("WindowTexts", "生产记录已恢复");
constexpr const char* kNotConnectedWarning = QT_TRANSLATE_NOOP("WindowTexts", "没有连接烧录器! \n\n请连接烧录器!");
constexpr const char* kFrequencyOutOfRange = QT_TRANSLATE_NOOP("WindowTexts", "频率值输入出错！");
// The password dialog's caption after a wrong password.
constexpr const char* kPasswordWrongCaption = QT_TRANSLATE_NOOP("WindowTexts", "QIM ISP Password is erro");

// Shown when a programmer is present but cannot be opened: where the udev
// rule that lets the user at the seat open it is, and what to do. Commands
// are run as root (sudo).
inline std::string permissionHint(const UdevRuleLocation& rule) {
  const std::string reload = "  sudo udevadm control --reload-rules && sudo udevadm trigger\n";
  std::string text = "A programmer is attached but this user may not open it.\n\n";
  switch (rule.state) {
    case UdevRuleState::Active:
      text += "The udev rule " + rule.path + " lets the user at the seat open it. Reload the rules:\n" + reload;
      break;
    case UdevRuleState::OutsideUdev:
      text += "The udev rule is installed as " + rule.path +
              ", where udev does not read it. Copy it and reload the rules:\n  sudo cp " + rule.path +
              " /etc/udev/rules.d/\n" + reload;
      break;
    case UdevRuleState::Missing:
      text += std::string("The udev rule is not installed. Install the package, or from the source folder:\n"
                          "  sudo cp packaging/") +
              kUdevRuleFileName + " /etc/udev/rules.d/\n" + reload;
      break;
  }
  return text + "then plug the programmer in again.";
}

// Shown when a programmer is present but another program holds it.
constexpr const char* kProgrammerBusyHint =
    "A programmer is attached but another program is using it (another QIM Writer window or a qimwriter-cli "
    "run).\n\nEnd the other program, then plug the programmer in again.";

// The same for the rule as this machine has it now.
inline std::string permissionHint() { return permissionHint(locateUdevRule()); }

}  // namespace qim::texts
