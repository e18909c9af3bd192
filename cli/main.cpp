#include <iostream>
#include <string>
#include <vector>

#include "build_version.h"

#include "cli/check_command.h"
#include "cli/console.h"
#include "fleet/exit_codes.h"
#include "cli/list_command.h"
#include "cli/upgrade_command.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "platform/console.h"
#include "platform/process.h"
#ifdef BSPLIFT_WITH_WX
#include "app/app.h"
#include "ui/wx/gui.h"
#endif
#ifdef BSPLIFT_WITH_WIN32
#include "app/app.h"
#include "ui/win32/gui.h"
#endif

namespace {

#if defined(BSPLIFT_WITH_WX) || defined(BSPLIFT_WITH_WIN32)
constexpr bool kWithGui = true;
#else
constexpr bool kWithGui = false;
#endif

constexpr const char* kStopNotice =
    "\nStopping after the current step: a run stopped before its end leaves the controller not upgraded. "
    "Ctrl-C again quits at once.\n";

// `notice`: what the first Ctrl-C of an upgrade says on stderr.
Console ProcessConsole(const char* program, const char* notice) {
  Console console;
  console.program = program;
  console.out = &std::cout;
  console.err = &std::cerr;
  console.inputIsTerminal = platform::IsTerminal(platform::StandardStream::Input);
  console.outputIsTerminal = platform::IsTerminal(platform::StandardStream::Output);
  console.errorIsTerminal = platform::IsTerminal(platform::StandardStream::Error);
  console.readLine = [](std::string* line) { return bool(std::getline(std::cin, *line)); };
  console.interrupted = [] { return platform::InterruptRequested(); };
  console.upgradeShown = [notice](bool shown) {
    platform::SetInterruptMode(shown ? platform::InterruptMode::Soft : platform::InterruptMode::Immediate, notice);
  };
  return console;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken at start: the path members are started from must be the program that runs now.
  platform::OwnExecutablePath();
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine command;
  std::string error;
  bool parsed = ParseCommandLine(args, &command, &error);
  // On Windows the windows take no console: the prompt they were started from has moved on, and
  // a Ctrl-C typed there later must not end them. Nor does a member of a site run: it hears its
  // parent through its lifeline, and no break typed at the parent's console may reach it.
  const bool member = parsed && command.kind == CommandKind::Upgrade && command.upgrade.relayPort != 0;
#ifdef _WIN32
  const bool withConsole = !parsed || (command.kind != CommandKind::Gui && !member);
#else
  const bool withConsole = true;
  (void)member;
#endif
  if (withConsole) platform::AttachConsole();
  if (!parsed) {
    std::cerr << "bsplift: " << error << '\n';
    return kExitUsage;
  }
  // An event stream's reader hears of the stop from the events; a person reads the notice.
  const bool events = command.kind == CommandKind::Upgrade && command.upgrade.events;
  Console console = ProcessConsole(argv[0], events ? "" : kStopNotice);
  if (withConsole) platform::InstallInterruptHandler();
  switch (command.kind) {
    case CommandKind::Help:
      std::cout << UsageText(kWithGui);
      return 0;
    case CommandKind::Version:
      std::cout << build_version::VersionLine("bsplift") << '\n';
      return 0;
    case CommandKind::List:
      return RunList(command.list, console);
    case CommandKind::Upgrade:
      return RunUpgrade(command.upgrade, console);
    case CommandKind::Check:
      return RunCheck(command.check, console);
    case CommandKind::Gui:
      break;
  }
#ifdef BSPLIFT_WITH_WX
  int shown = ui::wx::RunGui(argc, argv, [] {
    CPKGLIFTApp app;
    return app.InitInstance();
  });
  if (shown >= 0) return shown;
  std::cerr << "bsplift: no display to open the windows on; the commands work without one:\n";
#endif
#ifdef BSPLIFT_WITH_WIN32
  return ui::win32::RunGui([] {
    CPKGLIFTApp app;
    return app.InitInstance();
  });
#endif
  std::cerr << UsageText(kWithGui);
  return kExitUsage;
}
