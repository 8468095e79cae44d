// SPDX-License-Identifier: Apache-2.0
// The main window on the real back end: hidapi and the libudev watcher
// against programmers emulated in a umockdev test bed (the virtual
// programmer's device model answers behind each hidraw node).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "HidTestbed.h"
#include "app/MainWindow.h"
#include "config/ConfigWindow.h"
#include "config/UserOptionChooser.h"
#include "dialogs/CalibrationDialog.h"
#include "dialogs/PasswordDialog.h"
#include "files/HexRecord.h"
#include "link/HidTransport.h"
#include "text/HexText.h"
#include "ui/FileDialogs.h"
#include "ui/MessageBox.h"
#include "ui/QtMainThreadPoster.h"
#include "ui/WindowTexts.h"
#include "wire/LinkBuffer.h"

namespace {

// Drives the main window over the real HID transport and device watcher, with nobody at the
// screen. The fixture puts interceptors in place of message boxes, file dialogs and modal dialogs,
// then builds the transport, watcher and windows over the devices already plugged in. A test
// typically imports a generated HEX file, lets waitFor run the event loop until a state is
// reached, and compares the window's texts with the frames and memory of the emulated device.
// Derived fixtures change the devices or conditions before the windows exist.
constexpr int kDeadlineMs = 20000;
const QString kUnconnectedCaption = qim::texts::kCaptionUnconnected;
const QString kBrokenOff = "下载中断，请重新下载文件!";

// An image of 16-byte records over [0, end), and the 64 KiB it should leave
// in the programmer.
struct TestImage {
  std::vector<std::string> lines;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0xFF);
};

// Builds whole 16-byte records, so end should be a multiple of 16, at most 0x10000. For 0x1000
// that is 256 data records, the last at 0x0FF0, then the end-of-file record. Each byte goes into
// both the record and the expected memory: address 20 with salt 5 gives 20 * 7 + 5 = 145.
TestImage makeImage(uint32_t end, uint8_t salt) {
  TestImage img;
  for (uint32_t a = 0; a < end; a += 16) {
    std::vector<uint8_t> data(16);
    for (int i = 0; i < 16; ++i) img.memory[a + i] = data[i] = uint8_t((a + i) * 7 + salt);
    img.lines.push_back(qim::dataRecordLine(uint16_t(a), data));
  }
  img.lines.push_back(":00000001FF");
  return img;
}

class HidWindow : public ::testing::Test {
 protected:
  // The devices present when the window starts; returns the programmer the
  // window is expected to use (empty when none).
  virtual std::string addDevices() { return bed.addProgrammer("QW0001"); }
  // Runs just before the windows are created.
  virtual void beforeWindows() {}

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The interceptors are set before any window exists, since a box that really opened would wait
    // for a person and hang the test.
    qim::setMessageInterceptor([this](qim::MessageKind, const QString& text) { messages << text; });
    qim::setFileDialogInterceptor([this](const qim::FileDialogRequest&) -> std::optional<qim::FileDialogAnswer> {
      if (fileAnswers.empty()) return std::nullopt;
      auto answer = fileAnswers.front();
      fileAnswers.pop_front();
      return answer;
    });
    qim::setModalInterceptor([](QDialog* dialog) {
      dialog->show();
      dialog->close();
    });
    // The devices come before the hook, because a derived fixture may need the node's path there
    // or must add its device before it gives up rights.
    node = addDevices();
    beforeWindows();
    transport = std::make_unique<qim::HidTransport>();
    watcher = std::make_unique<qim::HidDeviceWatcher>();
    ASSERT_GE(watcher->fd(), 0) << "the udev monitor of the test bed";
    mainWindow = std::make_unique<MainWindow>(*transport, poster, ServiceCodes{});
    configWindow = std::make_unique<ConfigWindow>();
    chooser = std::make_unique<UserOptionChooser>();
    passwordDialog = std::make_unique<PasswordDialog>();
    calibrationDialog = std::make_unique<CalibrationDialog>();
    mainWindow->setOtherWindows(configWindow.get(), chooser.get(), passwordDialog.get(), calibrationDialog.get());
    mainWindow->watchHidDevices(*watcher);
    mainWindow->show();
  }

  // Also runs after a SetUp that failed early, when mainWindow is still null. The link is closed
  // and the main window destroyed first, while the transport, watcher and other windows it was
  // given still exist. The interceptors are cleared last; two of them capture this fixture and
  // must not outlive it.
  void TearDown() override {
    if (mainWindow) mainWindow->session().closeLink();
    mainWindow.reset();
    calibrationDialog.reset();
    passwordDialog.reset();
    chooser.reset();
    configWindow.reset();
    watcher.reset();
    transport.reset();
    qim::setMessageInterceptor({});
    qim::setFileDialogInterceptor({});
    qim::setModalInterceptor({});
  }

  // Runs the event loop until the condition holds, so the window keeps working meanwhile. The 2 ms
  // timer wakes WaitForMoreEvents even when no other Qt event arrives, as when the change is on
  // the emulated device. After the deadline the condition is tried once more, since the last
  // events may have met it.
  bool waitFor(const std::function<bool()>& condition, int ms = kDeadlineMs) {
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
  int framesWithCode(uint8_t code) {
    int n = 0;
    for (const auto& f : bed.received(node)) n += f[3] == code;
    return n;
  }
  std::vector<uint8_t> storedImage() {
    std::vector<uint8_t> image;
    bed.withModel(node, [&](qim::sim::ProgrammerDeviceModel& m) {
      if (m.held().hasImage) image = m.held().image;
    });
    return image;
  }
  // Writes the lines with CRLF ends and closes the file, so that the data is flushed before the
  // window reads it. The answer is queued before the click, because the file dialog interceptor
  // returns nothing when the queue is empty.
  void import(const TestImage& img, const char* name) {
    const QString path = dir.filePath(name);
    std::ofstream out(path.toStdString(), std::ios::binary);
    for (const auto& l : img.lines) out << l << "\r\n";
    out.close();
    fileAnswers.push_back(qim::FileDialogAnswer{path, 1});
    mainWindow->importButton->click();
  }

  qim::testing::HidTestbed bed;
  std::string node;
  QTemporaryDir dir;
  qim::QtMainThreadPoster poster;
  std::unique_ptr<qim::HidTransport> transport;
  std::unique_ptr<qim::HidDeviceWatcher> watcher;
  std::unique_ptr<MainWindow> mainWindow;
  std::unique_ptr<ConfigWindow> configWindow;
  std::unique_ptr<UserOptionChooser> chooser;
  std::unique_ptr<PasswordDialog> passwordDialog;
  std::unique_ptr<CalibrationDialog> calibrationDialog;
  QStringList messages;
  std::deque<qim::FileDialogAnswer> fileAnswers;
};

TEST_F(HidWindow, DownloadAndAutomaticSequenceOverHidraw) {
  ASSERT_TRUE(waitForConnected());
  EXPECT_EQ(mainWindow->session().link().path(), node);
  const TestImage img = makeImage(0x1000, 3);
  import(img, "plain.hex");
  ASSERT_TRUE(waitFor([&] { return storedImage() == img.memory; }));
  // The device can hold the complete image before the window has handled the end of the download,
  // so the test also waits for the file box before it goes on.
  ASSERT_TRUE(waitFor([this] { return mainWindow->fileBox->isVisible(); }));
  const QString before = mainWindow->passTotalBox->text();
  mainWindow->programStepBox->setChecked(true);  // a plain import leaves no step checked
  mainWindow->autoProgramButton->click();
  // Waits for both the text, which says that programming succeeded, and a changed total, as one
  // may be updated before the other.
  ASSERT_TRUE(waitFor(
      [&] { return mainWindow->resultPanel->text() == "编程成功" && mainWindow->passTotalBox->text() != before; }));
  bed.withModel(node, [](qim::sim::ProgrammerDeviceModel& m) { EXPECT_TRUE(m.protocolErrors().empty()); });
}

TEST_F(HidWindow, UnplugMidDownloadSaysSoAndPluggingBackReconnects) {
  ASSERT_TRUE(waitForConnected());
  const TestImage img = makeImage(0x8000, 5);
  import(img, "big.hex");
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdDataBlock) > 50; }));
  bed.unplug(node);
  ASSERT_TRUE(waitFor([this] { return mainWindow->statusLine->toPlainText() == kBrokenOff; }));
  EXPECT_EQ(mainWindow->windowTitle(), kUnconnectedCaption);
  EXPECT_FALSE(mainWindow->session().connected());
  EXPECT_TRUE(mainWindow->importButton->isEnabled());
  EXPECT_TRUE(storedImage().empty()) << "a broken-off download stores nothing";

  // Baseline for the reconnect: plugging the same node back in must make the window query it again
  // without a click.
  const int queries = framesWithCode(qim::CmdQueryStatus);
  bed.plug(node);
  ASSERT_TRUE(waitForConnected());
  EXPECT_GT(framesWithCode(qim::CmdQueryStatus), queries);
  EXPECT_EQ(qim::LinkReader::liveCount(), 1);
  import(img, "big.hex");
  ASSERT_TRUE(waitFor([&] { return storedImage() == img.memory; }));
}

TEST_F(HidWindow, ForeignDevicePluggedInAndOutDuringADownloadChangesNothing) {
  ASSERT_TRUE(waitForConnected());
  const int queries = framesWithCode(qim::CmdQueryStatus);
  const TestImage img = makeImage(0x8000, 9);
  import(img, "big.hex");
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdDataBlock) > 50; }));
  const std::string mouse = bed.addForeignDevice(0x046D, 0xC077, "USB Optical Mouse");
  // The mouse stays attached while the count rises from just over 50 to over 150 blocks, so its
  // arrival falls in the middle of the download.
  ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdDataBlock) > 150; }));
  bed.unplug(mouse);
  ASSERT_TRUE(waitFor([&] { return storedImage() == img.memory; }));
  EXPECT_EQ(framesWithCode(qim::CmdQueryStatus), queries) << "the link was not reopened";
  EXPECT_NE(mainWindow->statusLine->toPlainText(), kBrokenOff);
  EXPECT_TRUE(mainWindow->session().connected());
}

// A second programmer plugged in while one is connected is not taken.
TEST_F(HidWindow, SecondProgrammerArrivingLeavesTheLinkOnTheFirst) {
  ASSERT_TRUE(waitForConnected());
  const int queries = framesWithCode(qim::CmdQueryStatus);
  const std::string second = bed.addProgrammer("QW0002");
  const TestImage img = makeImage(0x0800, 1);
  import(img, "small.hex");
  // Waiting for this download keeps the event loop running after the second programmer's arrival,
  // and shows that the data still goes to the first.
  ASSERT_TRUE(waitFor([&] { return storedImage() == img.memory; }));
  EXPECT_EQ(framesWithCode(qim::CmdQueryStatus), queries);
  EXPECT_TRUE(bed.received(second).empty());
}

class LockedHidWindow : public HidWindow {
 protected:
  std::string addDevices() override { return bed.addLockedProgrammer("QW0009"); }
  void beforeWindows() override {
    noOverride = std::make_unique<qim::testing::ScopedNoPermissionOverride>();
  }
  void TearDown() override {
    HidWindow::TearDown();
    noOverride.reset();
  }
  std::unique_ptr<qim::testing::ScopedNoPermissionOverride> noOverride;
};

TEST_F(LockedHidWindow, NodeThatMayNotBeOpenedGivesThePermissionHint) {
  // If the test itself can open the node, the lock has no effect here and no hint can be expected,
  // so the test skips.
  const int fd = ::open(node.c_str(), O_RDWR);
  if (fd >= 0) ::close(fd);
  if (!noOverride->available() || fd >= 0) GTEST_SKIP() << "cannot take the permission override away here";
  const QString hint = QString::fromStdString(qim::texts::permissionHint());
  ASSERT_TRUE(waitFor([this, &hint] { return messages.contains(hint); }));
  EXPECT_EQ(mainWindow->windowTitle(), kUnconnectedCaption);
  EXPECT_EQ(messages.count(hint), 1);
}

// Another run holds the programmer (its own transport's claim): the window
// says so once, stays unconnected and sends nothing; once the claim ends, the
// programmer plugged in again connects.
class ClaimedHidWindow : public HidWindow {
 protected:
  void beforeWindows() override {
    qim::OpenError error = qim::OpenError::None;
    // The claim lasts as long as held exists and is taken here to precede the window's own
    // attempt. A failed ASSERT below leaves only this function; SetUp goes on, and GoogleTest then
    // skips the test body.
    held = otherRun.open(node, error);
    ASSERT_NE(held, nullptr);
  }
  qim::HidTransport otherRun;
  std::unique_ptr<qim::HidEndpoint> held;
};

TEST_F(ClaimedHidWindow, ProgrammerHeldByAnotherRunIsReportedBusy) {
  const QString hint = QString::fromUtf8(qim::texts::kProgrammerBusyHint);
  ASSERT_TRUE(waitFor([this, &hint] { return messages.contains(hint); }));
  EXPECT_EQ(mainWindow->windowTitle(), kUnconnectedCaption);
  EXPECT_EQ(messages.count(hint), 1);
  EXPECT_TRUE(bed.received(node).empty());
  held.reset();
  // Releasing the claim plugs nothing in; the replug gives the watcher an arrival to report, on
  // which the window connects.
  bed.unplug(node);
  bed.plug(node);
  EXPECT_TRUE(waitForConnected());
}

}  // namespace

int main(int argc, char** argv) {
  qim::testing::runUnderUmockdev(argc, argv);
  // The platform plugin is chosen in the QApplication constructor, so the variable must be set
  // before it; offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
