// SPDX-License-Identifier: Apache-2.0
#include "app/SimulatorStateFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QWidget>

#include <atomic>
#include <sys/stat.h>

#include "link/Transport.h"
#include "sim/VirtualProgrammer.h"
#include "ui/MessageBox.h"

namespace qim {

namespace {

// How long the device may take to handle the last frames before the final save.
constexpr int kSettleMs = 5000;

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// What the closures posted to the main thread reach; they may run after the
// keeper is gone, and then do nothing.
struct SimulatorStateFile::Shared {
  SimulatorStateFile* owner = nullptr;
  // One save waits in the main thread's queue at most: the changes of a
  // burst of exchanges are saved together.
  std::atomic<bool> savePending{false};
};

SimulatorStateFile::SimulatorStateFile(std::shared_ptr<VirtualProgrammer> device, std::string path,
                                       MainThreadPoster& poster)
    : device_(std::move(device)), path_(std::move(path)), poster_(poster), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

SimulatorStateFile::~SimulatorStateFile() {
  device_->setHeldStateListener({});
  shared_->owner = nullptr;
}

bool SimulatorStateFile::load(std::string& error) {
  // One run at a time on a state file, the tool's included.
  const FileLock::Result taken = lock_.acquire(path_, error);
  if (taken != FileLock::Result::Acquired && taken != FileLock::Result::Unavailable) return false;
  error.clear();
  if (!fileExists(path_)) return true;
  return device_->loadState(path_, error);
}

void SimulatorStateFile::watch(QWidget* messageParent) {
  messageParent_ = messageParent;
  std::weak_ptr<Shared> weak = shared_;
  MainThreadPoster& poster = poster_;
  device_->setHeldStateListener([weak, &poster] {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared || shared->savePending.exchange(true)) return;
    poster.post([weak] {
      const std::shared_ptr<Shared> shared = weak.lock();
      if (!shared) return;
      shared->savePending = false;
      if (shared->owner) (void)shared->owner->save();  // a failure has been shown
    });
  });
}

bool SimulatorStateFile::savePending() const { return shared_->savePending; }

bool SimulatorStateFile::save() {
  std::string error;
  if (device_->saveState(path_, error)) {
    failureTold_ = false;
    ++successfulSaves_;
    return true;
  }
  if (!failureTold_) {
    // Set before the box: while it is up, further failed saves stay quiet.
    failureTold_ = true;
    showMessage(messageParent_, saveFailedText(path_, error));
  }
  return false;
}

bool SimulatorStateFile::saveWhenIdle() {
  // A programmer still busy after the wait is saved as it stands (its state
  // is taken under its lock, so the file is whole either way).
  (void)device_->waitIdle(kSettleMs);
  return save();
}

QString SimulatorStateFile::saveFailedText(const std::string& path, const std::string& error) {
  return QCoreApplication::translate(
             "SimulatorStateFile",
             "虚拟烧录器的数据无法保存到文件:\n%1\n%2\n\n数据仍保留在本次运行的虚拟烧录器中，下次数据改变时会再次保存。")
      .arg(QFile::decodeName(path.c_str()), fromStd(error));
}

QString SimulatorStateFile::loadFailedText(const std::string& path, const std::string& error) {
  return QCoreApplication::translate("SimulatorStateFile", "虚拟烧录器的数据文件无法读取:\n%1\n%2\n\n程序不会改写这个文件。")
      .arg(QFile::decodeName(path.c_str()), fromStd(error));
}

}  // namespace qim
