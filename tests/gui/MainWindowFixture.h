// SPDX-License-Identifier: Apache-2.0
// The whole application on the offscreen platform, attached to a virtual
// programmer: the five windows as the program creates them, message boxes,
// file dialogs and modal dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTextEdit>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"

#include "ui/FileDialogs.h"
#include "ui/Language.h"
#include "ui/MessageBox.h"
#include "app/MainWindow.h"
#include "ui/QtMainThreadPoster.h"
#include "config/ConfigWindow.h"
#include "config/UserOptionChooser.h"
#include "dialogs/CalibrationDialog.h"
#include "dialogs/PasswordDialog.h"

// A service code as the settings file stores it, at the lowest count a file
// may give, so that the window's checks stay fast in tests.
inline qim::ServiceCodeHash storedCode(const char* code) {
  return *qim::hashServiceCode(code, qim::kMinServiceCodeIterations);
}

// Deadline for anything the virtual programmer has to answer.
constexpr int kAnswerDeadlineMs = 10000;

class MainWindowFixture : public ::testing::Test {
 protected:
  // Called before the windows are created (and so before the first connect).
  virtual void configureDevice(qim::VirtualProgrammer&) {}
  // The windows' language; the original texts unless a test asks for
  // English, whatever the locale of the machine running the tests.
  virtual qim::UiLanguage language() const { return qim::UiLanguage::Original; }
  // The installation's service codes the main window is given.
  virtual ServiceCodes serviceCodes() const {
    return {storedCode("FULL001"), storedCode("USER001"), storedCode("S3CODE1"), storedCode("CALIB01"),
            storedCode("CONFIG1")};
  }

  void SetUp() override {
    EXPECT_TRUE(qim::useLanguage(language())) << "the English catalogue is not in the program";
    qim::setMessageInterceptor([this](qim::MessageKind, const QString& text) { messages << text; });
    qim::setFileDialogInterceptor([this](const qim::FileDialogRequest& request) -> std::optional<qim::FileDialogAnswer> {
      dialogRequests.push_back(request);
      if (fileAnswers.empty()) return std::nullopt;
      auto answer = fileAnswers.front();
      fileAnswers.pop_front();
      return answer;
    });
    qim::setModalInterceptor([this](QDialog* dialog) {
      ++modalShown;
      dialog->show();
      if (onModal) onModal(dialog);
      dialog->close();
    });
    device = std::make_shared<qim::VirtualProgrammer>();
    configureDevice(*device);
    transport = std::make_unique<qim::SimTransport>(device, poster);
    mainWindow = std::make_unique<MainWindow>(*transport, poster, serviceCodes());
    configWindow = std::make_unique<ConfigWindow>();
    chooser = std::make_unique<UserOptionChooser>();
    passwordDialog = std::make_unique<PasswordDialog>();
    calibrationDialog = std::make_unique<CalibrationDialog>();
    mainWindow->setOtherWindows(configWindow.get(), chooser.get(), passwordDialog.get(), calibrationDialog.get());
    mainWindow->watchDevices(*transport);
    mainWindow->show();
  }

  void TearDown() override {
    mainWindow->session().closeLink();
    mainWindow.reset();
    calibrationDialog.reset();
    passwordDialog.reset();
    chooser.reset();
    configWindow.reset();
    transport.reset();
    device.reset();
    qim::setMessageInterceptor({});
    qim::setFileDialogInterceptor({});
    qim::setModalInterceptor({});
    (void)qim::useLanguage(qim::UiLanguage::Original);  // needs no catalogue: always true
  }

  // Processes events until the condition holds or the deadline passes. A
  // short timer keeps the loop awake for conditions that change on other
  // threads; posted reports wake it at once (QTest::qWaitFor would sleep 10 ms
  // between rounds and slow every exchange down).
  bool waitFor(const std::function<bool()>& condition, int ms = kAnswerDeadlineMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(2);
    while (!condition()) {
      if (elapsed.elapsed() > ms) return condition();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }
  bool waitForConnected() {
    return waitFor([this] { return mainWindow->windowTitle().startsWith(" QIM VEV Udever V"); });
  }
  // Frames the programmer received with the given command code.
  int framesWithCode(uint8_t code) const {
    int n = 0;
    for (const auto& f : device->received())
      if (f[3] == code) ++n;
    return n;
  }
  void answerNextFileDialog(const QString& path, int filterIndex = 1) {
    fileAnswers.push_back(qim::FileDialogAnswer{path, filterIndex});
  }

  qim::QtMainThreadPoster poster;
  std::shared_ptr<qim::VirtualProgrammer> device;
  std::unique_ptr<qim::SimTransport> transport;
  std::unique_ptr<MainWindow> mainWindow;
  std::unique_ptr<ConfigWindow> configWindow;
  std::unique_ptr<UserOptionChooser> chooser;
  std::unique_ptr<PasswordDialog> passwordDialog;
  std::unique_ptr<CalibrationDialog> calibrationDialog;
  QStringList messages;
  std::deque<qim::FileDialogAnswer> fileAnswers;
  std::vector<qim::FileDialogRequest> dialogRequests;
  std::function<void(QDialog*)> onModal;
  int modalShown = 0;
};
