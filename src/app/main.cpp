// Program entry: creates the five windows in order and runs the event loop.
// `--simulate` attaches the app to the built-in virtual programmer instead of
// real hardware.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <string>
#include <memory>

#include "settings/InstallationSettings.h"
#include "app/Qim_mcu_pc.h"
#include "ui/QtMainThreadPoster.h"
#include "config/Qim_mcu_confige.h"
#include "config/Qim_mcu_option.h"
#include "dialogs/Qim_mcu_oscadj.h"
#include "dialogs/Qim_mcu_password.h"
#include "link/HidTransport.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;

namespace {
// Answer latency of the virtual programmer in interactive use: about one USB
// full-speed frame, so the bars move as with a real programmer.
constexpr int kDemoLatencyMs = 1;
}  // namespace

int main(int argc, char** argv) {
  // Help needs no display: answer it before the window system is opened.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: qimwriter [--simulate]\n"
          "QIM Writer: in-system programming of QIM microcontrollers\n\n"
          "  --simulate  use the built-in virtual programmer instead of real hardware\n"
          "  -h, --help  show this help\n");
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("qimwriter");

  QCommandLineParser parser;
  parser.setApplicationDescription("QIM Writer: in-system programming of QIM microcontrollers");
  parser.addHelpOption();
  QCommandLineOption simulate("simulate", "Use the built-in virtual programmer instead of real hardware.");
  parser.addOption(simulate);
  parser.process(app);

  const qim::InstallationSettings& settings = qim::installationSettings();
  ServiceCodes codes{settings.serviceCodeFull, settings.serviceCodeUserOption, settings.serviceCodeS3,
                     settings.serviceCodeCalibration, settings.serviceCodeConfiguration};

  qim::QtMainThreadPoster poster;
  // The one place that knows which back end is used.
  std::unique_ptr<qim::Transport> transport;
  std::shared_ptr<qim::VirtualProgrammer> virtualProgrammer;
  std::unique_ptr<qim::HidDeviceWatcher> hidWatcher;
  qim::SimTransport* simTransport = nullptr;
  if (parser.isSet(simulate)) {
    virtualProgrammer = std::make_shared<qim::VirtualProgrammer>();
    virtualProgrammer->setLatencyMs(kDemoLatencyMs);
    auto sim = std::make_unique<qim::SimTransport>(virtualProgrammer, poster);
    simTransport = sim.get();
    transport = std::move(sim);
  } else {
    transport = std::make_unique<qim::HidTransport>();
    hidWatcher = std::make_unique<qim::HidDeviceWatcher>();
  }

  Form1 = new TForm1(*transport, poster, codes);
  Form2 = new TForm2(settings);
  Form3 = new TForm3();
  Form4 = new TForm4();
  Form5 = new TForm5();
  Form1->setForms(Form2, Form3, Form4, Form5);
  if (simTransport) Form1->watchDevices(*simTransport);
  if (hidWatcher) Form1->watchHidDevices(*hidWatcher);
  Form1->show();

  const int rc = app.exec();
  Form1->session().CloseLink();
  delete Form5;
  delete Form4;
  delete Form3;
  delete Form2;
  delete Form1;
  return rc;
}
