// SPDX-License-Identifier: Apache-2.0
// The window's virtual programmer kept in a state file (`--simulate=FILE`):
// what the programmer holds (image, settings, password, totals, chip) is
// loaded at start and saved whenever an exchange changed it, in the same
// format as the command-line tool's `--simulate=FILE`, so an operator can
// train across runs and the window and the tool can take turns on one
// virtual programmer.
//
// A save that fails leaves the previous file as it was (saves are atomic)
// and the programmer's memory as it is; the operator is told once, and the
// next change tries again. After a save succeeds, a new failure is told
// again.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "files/FileLock.h"

class QWidget;

namespace qim {

class MainThreadPoster;
class VirtualProgrammer;

class SimulatorStateFile {
 public:
  // Nothing is read or written until load() and watch().
  SimulatorStateFile(std::shared_ptr<VirtualProgrammer> device, std::string path, MainThreadPoster& poster);
  ~SimulatorStateFile();
  SimulatorStateFile(const SimulatorStateFile&) = delete;
  SimulatorStateFile& operator=(const SimulatorStateFile&) = delete;

  // Takes the file for this run and loads it into the device when it
  // exists; a missing file is a fresh programmer. False, with the reason,
  // when another run holds the file, or it exists but is not a valid state
  // file: the device and the file are then left alone.
  [[nodiscard]] bool load(std::string& error);

  // From now on each change of the programmer's memory is saved, on the
  // main thread (the poster's), with message boxes parented to parent.
  void watch(QWidget* messageParent);

  // Saves now. On failure the operator is told, unless this failure was
  // already told and no save has succeeded since.
  [[nodiscard]] bool save();

  // Saves once the device has handled every frame it received; for the end
  // of the run.
  [[nodiscard]] bool saveWhenIdle();

  const std::string& path() const { return path_; }
  int successfulSaves() const { return successfulSaves_; }
  // A change waits to be saved (the save is queued on the main thread).
  bool savePending() const;

  // The message shown when a save fails.
  static QString saveFailedText(const std::string& path, const std::string& error);
  // The message shown when the file cannot be loaded at start.
  static QString loadFailedText(const std::string& path, const std::string& error);

 private:
  struct Shared;

  std::shared_ptr<VirtualProgrammer> device_;
  std::string path_;
  FileLock lock_;  // held from load() on
  MainThreadPoster& poster_;
  std::shared_ptr<Shared> shared_;
  QWidget* messageParent_ = nullptr;
  bool failureTold_ = false;
  int successfulSaves_ = 0;
};

}  // namespace qim
