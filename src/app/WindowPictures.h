// SPDX-License-Identifier: Apache-2.0
// Pictures of the five windows for the README, rendered against the virtual
// programmer (`qimwriter --window-pictures=DIR`, run by
// scripts/window-pictures.sh). The windows are grabbed as the widgets paint
// themselves, without the window manager's frame, so the offscreen platform
// is enough and the result does not depend on a desktop.
#pragma once

#include <QString>
#include <QStringList>

class MainWindow;
class ConfigWindow;
class UserOptionChooser;
class PasswordDialog;
class CalibrationDialog;

namespace qim {

class VirtualProgrammer;

struct PictureWindows {
  MainWindow* main;
  ConfigWindow* configuration;
  UserOptionChooser* chooser;
  PasswordDialog* password;
  CalibrationDialog* calibration;
};

// The files written, in this order, under the given folder.
QStringList windowPictureNames();

// Waits for the main window to connect to the virtual programmer, imports
// the image (the caller answers the file dialogs with imagePath: the main
// window's import and the configuration window's open), and writes one PNG
// per name of windowPictureNames(). Returns an empty string, or what went
// wrong. Message boxes should be intercepted by the caller: one would stop
// the run.
QString renderWindowPictures(const PictureWindows& windows, VirtualProgrammer& device, const QString& folder);

}  // namespace qim
