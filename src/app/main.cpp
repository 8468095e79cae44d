// SPDX-License-Identifier: Apache-2.0
// Program entry: creates the five windows in order and runs the event loop.
// `--simulate` attaches the app to the built-in virtual programmer instead of
// real hardware; `--simulate=STATE_FILE` keeps that programmer's memory in a
// state file (the command-line tool's format) across runs. `--lang en|zh`
// chooses the windows' language (ui/Language.h says how the locale chooses
// it otherwise).
#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "settings/InstallationSettings.h"
#include "text/Version.h"
#include "files/ProcessSafety.h"
#include "files/FileIdentity.h"
#include "production/ChipRecorder.h"
#include "production/ProductionLog.h"
#include "app/MainWindow.h"
#include "app/SimulatorStateFile.h"
#include "app/WindowPictures.h"
#include "ui/FileDialogs.h"
#include "ui/Language.h"
#include "ui/MessageBox.h"
#include "ui/QtMainThreadPoster.h"
#include "config/ConfigWindow.h"
#include "config/UserOptionChooser.h"
#include "dialogs/CalibrationDialog.h"
#include "dialogs/PasswordDialog.h"
#include "link/HidTransport.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"

MainWindow* mainWindow = nullptr;
ConfigWindow* configWindow = nullptr;
UserOptionChooser* chooser = nullptr;
PasswordDialog* passwordDialog = nullptr;
CalibrationDialog* calibrationDialog = nullptr;

namespace {

// Answer latency of the virtual programmer in interactive use: about one USB
// full-speed frame, so the bars move as with a real programmer.
constexpr int kDemoLatencyMs = 1;

// Exit code when the state file given with --simulate cannot be loaded (as
// the command-line tool's file error).
constexpr int kExitStateFileError = 2;
// Exit code of a command line the window does not take (as the tool's).
constexpr int kExitUsage = 64;

// The image that the window pictures show, relative to the repository root.
const char* const kPictureImage = "docs/pictures/demo-image.hex";

struct StartOptions {
  bool simulate = false;
  std::string stateFile;   // empty: the virtual programmer lives in memory only
  std::string pictures;    // --window-pictures=DIR: render the windows and exit
  QStringList rest;        // everything else, for the parser
};

// --simulate takes its optional value only after '=', as in the tool, so it
// is taken out before the parser (which knows no optional values) sees the
// arguments.
StartOptions readOptions(const QStringList& arguments) {
  StartOptions o;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (i > 0 && arg == QLatin1String("--simulate")) {
      o.simulate = true;
    } else if (i > 0 && arg.startsWith(QLatin1String("--simulate="))) {
      o.simulate = true;
      o.stateFile = arg.mid(int(sizeof "--simulate=") - 1).toLocal8Bit().toStdString();
    } else if (i > 0 && arg.startsWith(QLatin1String("--window-pictures="))) {
      o.pictures = arg.mid(int(sizeof "--window-pictures=") - 1).toLocal8Bit().toStdString();
    } else {
      o.rest << arg;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened (see files/ProcessSafety.h).
  if (!qim::makeProcessSafe()) return kExitStateFileError;
  // Help needs no display: answer it before the window system is opened.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: qimwriter [--simulate[=STATE_FILE]] [--lang en|zh] [--version]\n"
          "QIM Writer: in-system programming of QIM microcontrollers\n\n"
          "  --simulate             use the built-in virtual programmer instead of real hardware\n"
          "  --simulate=STATE_FILE  the same, keeping the virtual programmer's memory (image,\n"
          "                         settings, password, totals, chip) in STATE_FILE between runs;\n"
          "                         qimwriter-cli --simulate=STATE_FILE uses the same file\n"
          "  --lang en|zh           the windows' texts in English, or the original ones;\n"
          "                         without it English under an English locale (LANG, LANGUAGE)\n"
          "  --version              print the version and exit\n"
          "  -h, --help             show this help\n");
      return 0;
    }
    if (arg == "--version") {
      std::printf("qimwriter %s\n", qim::kVersion);
      return 0;
    }
  }
  // A bad --lang is refused before the window system is opened.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const qim::LanguageArguments language = qim::takeLanguageArguments(arguments);
  if (!language.error.isEmpty()) {
    std::fprintf(stderr, "qimwriter: %s (see qimwriter --help)\n", language.error.toLocal8Bit().constData());
    return kExitUsage;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("qimwriter");

  StartOptions options = readOptions(qim::takeLanguageArguments(QApplication::arguments()).rest);
  QCommandLineParser parser;
  parser.setApplicationDescription("QIM Writer: in-system programming of QIM microcontrollers");
  parser.addHelpOption();
  parser.process(options.rest);
  const bool pictures = !options.pictures.empty();
  if (pictures) {
    // The pictures always show a fresh virtual programmer in memory.
    options.simulate = true;
    options.stateFile.clear();
  }

  // The pictures show the original texts unless --lang asks otherwise, so
  // that a re-run under any locale draws the same files.
  const qim::UiLanguage uiLanguage =
      language.chosen.value_or(pictures ? qim::UiLanguage::Original : qim::systemLanguage());
  if (!qim::useLanguage(uiLanguage))
    std::fprintf(stderr, "qimwriter: the English texts cannot be loaded; the original texts are shown\n");

  const qim::InstallationSettings& settings = qim::installationSettings();
  for (const std::string& problem : settings.unusedFiles)
    std::fprintf(stderr, "qimwriter: a settings file is not used: %s\n", problem.c_str());
  // A code kept in the clear (as older settings files held it) or a damaged
  // one unlocks nothing; say where it is, never what it says.
  for (int line : settings.ignoredServiceCodeLines)
    std::fprintf(stderr,
                 "qimwriter: %s line %d: a service code that is not a stored hash is ignored; set it with "
                 "'qimwriter-cli settings set-service-code NAME %s'\n",
                 settings.sourcePath.c_str(), line, settings.sourcePath.c_str());
  if (!settings.refusal.empty()) std::fprintf(stderr, "qimwriter: %s\n", settings.refusal.c_str());
  ServiceCodes codes{settings.serviceCodeFull, settings.serviceCodeUserOption, settings.serviceCodeS3,
                     settings.serviceCodeCalibration, settings.serviceCodeConfiguration};

  qim::QtMainThreadPoster poster;
  // The one place that knows which back end is used.
  std::unique_ptr<qim::Transport> transport;
  std::shared_ptr<qim::VirtualProgrammer> virtualProgrammer;
  std::unique_ptr<qim::SimulatorStateFile> stateFile;
  std::unique_ptr<qim::HidDeviceWatcher> hidWatcher;
  qim::SimTransport* simTransport = nullptr;
  if (options.simulate) {
    virtualProgrammer = std::make_shared<qim::VirtualProgrammer>();
    if (!options.stateFile.empty()) {
      stateFile = std::make_unique<qim::SimulatorStateFile>(virtualProgrammer, options.stateFile, poster);
      std::string error;
      // Each save of the state file replaces it whole: records appended to
      // it as the production log would be deleted by the next save.
      const std::string logPath = settings.productionLog.empty()
                                      ? std::string()
                                      : qim::productionLogPath(settings.productionLog, qim::localHostName());
      const bool logIsStateFile =
          !pictures && !logPath.empty() &&
          qim::sameFile(qim::fileIdentity(logPath), qim::fileIdentity(options.stateFile));
      if (logIsStateFile)
        error = "it is also the production log (" + logPath + " in the settings " + settings.sourcePath +
                "): a file serves in one role only";
      if (logIsStateFile || !stateFile->load(error)) {
        std::fprintf(stderr, "qimwriter: cannot load the virtual programmer's state from %s: %s\n",
                     options.stateFile.c_str(), error.c_str());
        qim::showMessage(nullptr, qim::SimulatorStateFile::loadFailedText(options.stateFile, error));
        return kExitStateFileError;
      }
    }
    if (!pictures) virtualProgrammer->setLatencyMs(kDemoLatencyMs);
    auto sim = std::make_unique<qim::SimTransport>(virtualProgrammer, poster);
    simTransport = sim.get();
    transport = std::move(sim);
  } else {
    transport = std::make_unique<qim::HidTransport>();
    hidWatcher = std::make_unique<qim::HidDeviceWatcher>();
  }

  bool unexpectedMessage = false;
  if (pictures) {
    // Nothing waits for a person: the file dialogs take the demo image and
    // a message box ends the run as a failure.
    qim::setFileDialogInterceptor([](const qim::FileDialogRequest&) {
      return std::optional<qim::FileDialogAnswer>(qim::FileDialogAnswer{QString::fromLatin1(kPictureImage), 1});
    });
    qim::setMessageInterceptor([&unexpectedMessage](qim::MessageKind, const QString& text) {
      std::fprintf(stderr, "qimwriter: unexpected message: %s\n", text.toLocal8Bit().constData());
      unexpectedMessage = true;
    });
  }

  mainWindow = new MainWindow(*transport, poster, codes);
  configWindow = new ConfigWindow(settings);
  chooser = new UserOptionChooser();
  passwordDialog = new PasswordDialog();
  calibrationDialog = new CalibrationDialog();
  mainWindow->setOtherWindows(configWindow, chooser, passwordDialog, calibrationDialog);
  // The pictures show a window that records nothing.
  if (!pictures) mainWindow->setProductionLog(settings.productionLog);
  if (simTransport) mainWindow->watchDevices(*simTransport);
  if (hidWatcher) mainWindow->watchHidDevices(*hidWatcher);
  if (stateFile) stateFile->watch(mainWindow);
  mainWindow->show();

  int rc = 0;
  if (pictures) {
    const QString problem =
        qim::renderWindowPictures({mainWindow, configWindow, chooser, passwordDialog, calibrationDialog},
                                  *virtualProgrammer, QString::fromLocal8Bit(options.pictures.c_str()));
    if (!problem.isEmpty()) std::fprintf(stderr, "qimwriter: %s\n", problem.toLocal8Bit().constData());
    rc = problem.isEmpty() && !unexpectedMessage ? 0 : 1;
  } else {
    rc = app.exec();
  }
  mainWindow->session().closeLink();
  // What the last exchanges changed is saved even when the window closed
  // before the posted save ran.
  if (stateFile) (void)stateFile->saveWhenIdle();  // a failure has been shown in a message
  stateFile.reset();
  delete calibrationDialog;
  delete passwordDialog;
  delete chooser;
  delete configWindow;
  delete mainWindow;
  qim::setMessageInterceptor({});
  qim::setFileDialogInterceptor({});
  return rc;
}
