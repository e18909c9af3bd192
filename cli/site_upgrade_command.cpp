#include "cli/site_upgrade_command.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "app/main_dialog.h"
#include "cli/dialog_view.h"
#include "cli/exit_codes.h"
#include "cli/fleet_console.h"
#include "cli/list_command.h"
#include "cli/payload_root.h"
#include "discovery/device_types.h"
#include "fleet/site_run.h"
#include "fleet/site_report.h"
#include "platform/console.h"
#include "platform/process.h"
#include "upgrade/plan.h"

namespace {

constexpr const char* kFleetStopNotice =
    "\nStopping every running upgrade after its current step; no more will start. A controller stopped "
    "before its end is not upgraded. Ctrl-C again quits at once.\n";

// A report path as the person meant it: from where bsplift was started, before -C moves.
std::string AbsoluteReportPath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.string();
}

// Refuses, before anything goes on the network, a report that could not be written at the end.
bool ReportWritable(const std::string& path, Console& console) {
  const std::string probe = path + ".partial";
  std::error_code ignored;
  const bool existed = std::filesystem::exists(probe, ignored);
  const bool writable = bool(std::ofstream(probe, std::ios::app));
  if (writable && !existed) std::filesystem::remove(probe, ignored);
  if (!writable) *console.err << "bsplift: upgrade: cannot write the report " << path << '\n';
  return writable;
}

// Every full controller listed within the wait, in list order; the others named as left out.
std::vector<fleet::ControllerRun> ListSite(const UpgradeOptions& options, Console& console) {
  ListOptions list;
  list.seconds = options.waitSeconds;
  list.filter = options.filter;
  std::vector<fleet::ControllerRun> runs;
  for (const ListedDevice& device : ListDevices(list, console)) {
    if (!device.record) continue;
    const DeviceRecord& record = *device.record;
    const std::string mac = LineMac(record);
    if (!TakesBoardSupportPackage(record)) {
      *console.err << "bsplift: " << mac << " (" << GetSystemTypeName(record.type, record.subtype)
                   << ") left out: an edge or partner controller takes no board support package\n";
      continue;
    }
    fleet::ControllerRun run;
    run.mac = mac;
    fleet::TakeListing(run, fleet::ListedEvent(record, device.line));
    runs.push_back(run);
  }
  return runs;
}

// One warning for the whole set: Yes with --yes, else what the person types at the terminal.
bool AnswerWarning(const UpgradeOptions& options, const std::vector<fleet::ControllerRun>& runs, Console& console) {
  *console.err << kUpgradeWarning << '\n';
  for (const fleet::ControllerRun& run : runs) *console.err << "  " << (run.listed ? run.line : run.mac) << '\n';
  return options.yes || AskYes(console, "Upgrade these " + std::to_string(runs.size()) + " controllers?");
}

void EndAllWith(std::vector<fleet::ControllerRun>& runs, int code, const std::string& words) {
  for (fleet::ControllerRun& run : runs) {
    run.state = fleet::ControllerRun::State::Ended;
    run.exitCode = code;
    run.words = words;
  }
}

// Steps the run until every controller has ended; the first Ctrl-C stops the fleet after each
// member's current step, the second ends the process (and the members with it).
void RunToTheEnd(fleet::SiteRun& run, FleetConsole& view) {
  platform::SetInterruptSoft(true, kFleetStopNotice);
  while (!run.Done()) {
    run.Step();
    if (platform::InterruptRequested()) run.Interrupt();
    view.Tick();
  }
  platform::SetInterruptSoft(false, "");
}

}  // namespace

int RunSiteUpgrade(const UpgradeOptions& options, Console& console) {
  const std::string reportPath = options.reportPath.empty() ? "" : AbsoluteReportPath(options.reportPath);
  if (!EnterPayloadRoot("upgrade", options.directory, console)) return kExitUsage;
  if (!reportPath.empty() && !ReportWritable(reportPath, console)) return kExitUsage;
  const std::string root = GetPayloadRoot();
  fleet::RunTimes times{std::chrono::system_clock::now(), {}};

  std::vector<fleet::ControllerRun> runs;
  if (options.all) {
    runs = ListSite(options, console);
    if (runs.empty()) {
      *console.err << "bsplift: no controller that takes a board support package was listed within "
                   << options.waitSeconds << " s\n";
    }
  } else {
    for (const std::string& mac : options.macs) {
      fleet::ControllerRun run;
      run.mac = mac;
      runs.push_back(run);
    }
  }

  int code = kExitNotListed;
  if (!runs.empty()) {
    if (!AnswerWarning(options, runs, console)) {
      *console.err << "bsplift: the warning was answered No\n";
      EndAllWith(runs, kExitDeclined, "warning declined");
    } else {
      FleetConsole view(console, options.parallel);
      fleet::MemberCommand member{platform::OwnExecutablePath(), options.waitSeconds, root};
      fleet::SiteRun run(runs, options.parallel, fleet::FleetCodes{kExitFailed, kExitInterrupted}, member, &view);
      if (!run.Open()) {
        *console.err << "bsplift: no upgrade began: the discovery relay cannot open a loopback port\n";
        EndAllWith(runs, kExitNoUpgrade, "no upgrade began: no discovery relay");
      } else {
        view.Watch(&run.Fleet());
        RunToTheEnd(run, view);
        view.Finish();
        runs = run.Fleet().Controllers();
      }
    }
    code = kExitCompleted;
    for (const fleet::ControllerRun& run : runs) {
      if (code == kExitCompleted) code = run.exitCode;
    }
    if (runs.size() > 1) {
      for (const fleet::ControllerRun& run : runs) *console.out << run.mac << '\t' << run.exitCode << '\t' << run.words << '\n';
    }
    console.out->flush();
  }

  if (!reportPath.empty()) {
    times.ended = std::chrono::system_clock::now();
    std::string error;
    if (!fleet::WriteSiteReport(reportPath, fleet::SiteReport(fleet::DescribePayload(root), runs, options.parallel, times), &error)) {
      *console.err << "bsplift: upgrade: the report was not written: " << error << '\n';
      if (code == kExitCompleted) code = kExitFailed;
    } else {
      *console.err << "bsplift: report written to " << reportPath << '\n';
    }
  }
  return code;
}
