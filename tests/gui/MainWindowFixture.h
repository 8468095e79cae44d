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
#include "app/Qim_mcu_pc.h"
#include "ui/QtMainThreadPoster.h"
#include "config/Qim_mcu_confige.h"
#include "config/Qim_mcu_option.h"
#include "dialogs/Qim_mcu_oscadj.h"
#include "dialogs/Qim_mcu_password.h"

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
    form1 = std::make_unique<TForm1>(*transport, poster, serviceCodes());
    form2 = std::make_unique<TForm2>();
    form3 = std::make_unique<TForm3>();
    form4 = std::make_unique<TForm4>();
    form5 = std::make_unique<TForm5>();
    form1->setForms(form2.get(), form3.get(), form4.get(), form5.get());
    form1->watchDevices(*transport);
    form1->show();
  }

  void TearDown() override {
    form1->session().CloseLink();
    form1.reset();
    form5.reset();
    form4.reset();
    form3.reset();
    form2.reset();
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
    return waitFor([this] { return form1->windowTitle().startsWith(" QIM VEV Udever V"); });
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
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm3> form3;
  std::unique_ptr<TForm4> form4;
  std::unique_ptr<TForm5> form5;
  QStringList messages;
  std::deque<qim::FileDialogAnswer> fileAnswers;
  std::vector<qim::FileDialogRequest> dialogRequests;
  std::function<void(QDialog*)> onModal;
  int modalShown = 0;
};
