// SPDX-License-Identifier: Apache-2.0
// A production file exported from the configuration window, imported in the
// main window and downloaded into the virtual programmer, leaves in the
// programmer exactly what the configuration window held.
#include "MainWindowFixture.h"
#include "WidgetLookup.h"

#include <QComboBox>

#include <vector>

#include "../unit/files_test_util.h"
#include "wire/LinkBuffer.h"

namespace {

using qim::filestest::joinLines;
using qim::filestest::TempDir;
using qim::filestest::writeFile;

constexpr int kRow32 = 0;  // QIM-LA-V2J, SwdProfile, 32 KiB
const char kFilePassword[] = "123456";

uint8_t pattern(uint32_t a) { return uint8_t(a * 31 + (a >> 8) + 3); }

// The programmer already holds the file's password (it reports it in the
// status record read at connection), so the download asks nothing.
class RoundTrip : public MainWindowFixture {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override { d.setPassword(kFilePassword); }

  template <typename T>
  T* control(const char* name) {
    return guitest::child<T>(configWindow.get(), name);
  }
  void pick(const char* comboName, int index) { guitest::pick(control<QComboBox>(comboName), index); }

  // An image with gaps, a short last record, a record on 0x0100 (the option
  // record) and a blank line; `image` receives the 64 KiB the programmer
  // must hold afterwards.
  std::string writeSource(std::vector<uint8_t>& image) {
    image.assign(0x10000, 0xFF);
    std::vector<std::string> lines;
    auto add = [&](uint16_t address, std::vector<uint8_t> data) {
      for (std::size_t k = 0; k < data.size(); ++k) image[address + k] = data[k];
      lines.push_back(qim::dataRecordLine(address, data));
    };
    for (uint32_t a = 0; a < 0x0400; a += 16) {
      std::vector<uint8_t> data;
      for (uint32_t k = a; k < a + 16; ++k) data.push_back(pattern(k));
      if (a == 0x0100) data = {0xA2, 0x01, 0x55, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      add(uint16_t(a), data);
    }
    lines.push_back("");
    add(0x1000, std::vector<uint8_t>(16, 0x00));
    add(0x2F00, {0xDE, 0xAD, 0xBE, 0xEF, 0x42});
    lines.push_back(":00000001FF");
    const std::string file = dir.file("source.hex");
    writeFile(file, joinLines(lines));
    return file;
  }

  // Everything the engineer does in the configuration window, ending with
  // the export to `out`.
  void prepareAndExport(const std::string& source, const std::string& out) {
    pick("modelBox", kRow32);
    pick("voltageBox", 1);  // 3 V
    control<QCheckBox>("readProtectBox")->setChecked(true);  // read protection
    control<QCheckBox>("eraseStepBox")->setChecked(true);  // erase
    control<QCheckBox>("verifyStepBox")->setChecked(true);  // verify
    control<QLineEdit>("passwordEdit")->setText(QString::fromLatin1(kFilePassword));
    control<QLineEdit>("userCodeEdit")->setText(QStringLiteral("SN-0042"));
    answerNextFileDialog(QString::fromStdString(source));
    configWindow->openButton()->click();
    answerNextFileDialog(QString::fromStdString(out));
    configWindow->exportButton()->click();
    ASSERT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  }

  // The main window's import of `file`, answered password dialog included
  // when typed is given; returns once the programmer has the whole file.
  void importAndDownload(const std::string& file, const char* typed = nullptr) {
    answerNextFileDialog(QString::fromStdString(file));
    mainWindow->importButton->click();
    if (typed != nullptr) {
      ASSERT_TRUE(waitFor([this] { return passwordDialog->isVisible(); })) << "no password dialog";
      passwordDialog->passwordEdit->setText(QString::fromLatin1(typed));
      passwordDialog->okButton->click();
    }
    ASSERT_TRUE(waitFor([this] { return framesWithCode(qim::CmdEndDownload) > 0; }))
        << "download did not end; refused: " << (device->rejectedDownloads().empty() ? "" : device->rejectedDownloads().back());
    ASSERT_TRUE(device->waitIdle(kAnswerDeadlineMs));
    EXPECT_TRUE(device->rejectedDownloads().empty()) << device->rejectedDownloads().front();
    EXPECT_TRUE(device->protocolErrors().empty()) << device->protocolErrors().front().reason;
  }

  void expectProgrammerHolds(const std::vector<uint8_t>& image, const qim::ConfigBlock& block) {
    EXPECT_EQ(device->storedImage(), image);
    const auto held = device->configBlock();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, block);
    EXPECT_EQ(device->password(), kFilePassword);
    EXPECT_EQ(device->userCodeRecord(), (std::vector<uint8_t>{0x33, 0x03, 'S', 'N', '-', 0x2A}));
    EXPECT_EQ(device->keyByte(), block[qim::kFileKeyPos]);
  }

  TempDir dir;
};

TEST_F(RoundTrip, ExportedFileLandsInTheProgrammerUnchanged) {
  ASSERT_TRUE(waitForConnected());
  std::vector<uint8_t> image;
  const std::string out = dir.file("production.hex");
  prepareAndExport(writeSource(image), out);
  const qim::ConfigBlock block = configWindow->state().block;
  ASSERT_EQ(block[qim::kOptionBitsPos] & qim::kOptReadProtect, qim::kOptReadProtect);

  importAndDownload(out);
  EXPECT_FALSE(passwordDialog->isVisible());
  expectProgrammerHolds(image, block);
}

class RoundTripWithOtherPassword : public RoundTrip {
 protected:
  void configureDevice(qim::VirtualProgrammer& d) override { d.setPassword("654321"); }
};

TEST_F(RoundTripWithOtherPassword, OperatorTypesTheProgrammersPasswordFirst) {
  ASSERT_TRUE(waitForConnected());
  std::vector<uint8_t> image;
  const std::string out = dir.file("production.hex");
  prepareAndExport(writeSource(image), out);
  const qim::ConfigBlock block = configWindow->state().block;

  importAndDownload(out, "654321");
  expectProgrammerHolds(image, block);
}

}  // namespace
