// SPDX-License-Identifier: Apache-2.0
// Programmer firmware update from the main window, end to end against the
// virtual programmer, which checks the received image and restarts into it.
#include "MainWindowFixture.h"

#include "files/FirmwareImage.h"

namespace {

constexpr const char* kUpdateNotice =
    "The firmware can update now,if you want to update,please click update button.";

class FirmwareUpdate : public MainWindowFixture {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override { d.setFirmwareVersion('3', '6'); }
  bool updateShown() const { return mainWindow->firmwareUpdateButton->isVisibleTo(mainWindow.get()); }
};

TEST_F(FirmwareUpdate, OldProgrammerIsUpdatedAndThenShowsTheNewVersion) {
  ASSERT_TRUE(waitFor([this] { return messages.contains(kUpdateNotice); }));
  EXPECT_TRUE(updateShown());
  EXPECT_TRUE(mainWindow->firmwareUpdateButton->isEnabled());
  EXPECT_EQ(mainWindow->firmwareUpdateButton->text(), "Update");

  mainWindow->passTotalBox->setText("12");
  mainWindow->firmwareUpdateButton->click();
  EXPECT_FALSE(mainWindow->firmwareUpdateButton->isEnabled());
  EXPECT_FALSE(mainWindow->importButton->isEnabled());
  // The totals stay the programmer's; an update is no programming result.
  EXPECT_EQ(mainWindow->passTotalBox->text(), "12");
  EXPECT_TRUE(mainWindow->resultPanel->text().isEmpty());

  // The programmer takes the image, restarts, is found again and reports
  // the version it now runs.
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle() == " QIM VEV Udever V3.7"; }, 60000));
  EXPECT_EQ(device->firmwareMajor(), '3');
  EXPECT_EQ(device->firmwareMinor(), '7');
  EXPECT_FALSE(updateShown());
  EXPECT_TRUE(mainWindow->importButton->isEnabled());
  EXPECT_TRUE(mainWindow->fileBox->isVisibleTo(mainWindow.get()));
  EXPECT_EQ(messages.count(kUpdateNotice), 1);
  EXPECT_TRUE(device->rejectedDownloads().empty());
  EXPECT_TRUE(device->protocolErrors().empty());
  EXPECT_EQ(framesWithCode(qim::CmdDataBlock), 981);
  EXPECT_EQ(framesWithCode(qim::CmdEndDownload), 1);
}

TEST_F(FirmwareUpdate, UpdateWithoutProgrammerWarnsAndStaysUsable) {
  ASSERT_TRUE(waitFor([this] { return updateShown(); }));
  device->unplug();
  ASSERT_TRUE(waitFor([this] { return !mainWindow->session().connected(); }));
  const int starts = framesWithCode(qim::CmdStartDownload);
  messages.clear();
  mainWindow->firmwareUpdateButton->click();
  EXPECT_EQ(messages, QStringList{"没有连接烧录器! \n\n请连接烧录器!"});
  EXPECT_TRUE(mainWindow->firmwareUpdateButton->isEnabled());
  EXPECT_TRUE(updateShown());
  EXPECT_FALSE(mainWindow->session().updateRunning());
  EXPECT_EQ(framesWithCode(qim::CmdStartDownload), starts);

  // Once the programmer is back the same button runs the update.
  device->plug();
  ASSERT_TRUE(waitFor([this] { return mainWindow->session().connected(); }));
  mainWindow->firmwareUpdateButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle() == " QIM VEV Udever V3.7"; }, 60000));
  EXPECT_FALSE(updateShown());
}

class NewerProgrammer : public FirmwareUpdate {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override { d.setFirmwareVersion('4', '0'); }
};

TEST_F(NewerProgrammer, IsNotOfferedTheOlderFirmware) {
  ASSERT_TRUE(waitFor([this] { return mainWindow->windowTitle() == " QIM VEV Udever V4.0"; }));
  EXPECT_FALSE(updateShown());
  EXPECT_FALSE(messages.contains(kUpdateNotice));
}

}  // namespace
