#include "cli/site_upgrade_command.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <system_error>

#include "app/main_dialog.h"
#include "cli/discovery_report.h"
#include "cli/list_command.h"
#include "cli/payload_root.h"
#include "cli/site_console.h"
#include "cli/terminal_text.h"
#include "discovery/device_types.h"
#include "discovery/mac_text.h"
#include "fleet/exit_codes.h"
#include "fleet/listing.h"
#include "fleet/retry_report.h"
#include "fleet/site_run.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "support/format.h"
#include "upgrade/plan.h"

namespace {

constexpr const char* kSiteStopNotice =
    "bsplift: stopping every running upgrade after its current step; no more will start. A controller stopped "
    "before its end is not upgraded. Ctrl-C again stops every member at once (the report is still "
    "written).";

// A report path as the person meant it: from where bsplift was started, before -C moves.
std::string AbsoluteReportPath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.string();
}

// Refuses, before anything goes on the network, a report that could not be written.
bool ReportWritable(const std::string& path, Console& console) {
  const std::string probe = path + ".partial";
  std::error_code ignored;
  const bool existed = std::filesystem::exists(probe, ignored);
  const bool writable = bool(std::ofstream(probe, std::ios::app));
  if (writable && !existed) std::filesystem::remove(probe, ignored);
  if (!writable) *console.err << "bsplift: upgrade: cannot write the report " << path << '\n';
  return writable;
}

// A device line as the terminal shows it: its columns stay apart, and nothing the LAN sent in
// them is taken for a control; elsewhere (a file, a pipe) it goes as it is.
std::string ShownLine(const std::string& line, bool terminal) {
  if (!terminal) return line;
  std::string shown;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    shown += Printable(line.substr(start, tab - start)) + '\t';
  }
  return shown + Printable(line.substr(start));
}

// Every full controller listed within the wait, in list order; the others named as left out.
// What names a controller came from the LAN: one whose MAC is no MAC, or a second line for a MAC
// already taken (the list tells lines apart by their exact text), is left out and named, so that
// no two members ever work on one controller and no LAN text moves the terminal's cursor.
std::vector<fleet::ControllerRun> ListSite(const UpgradeOptions& options, Console& console) {
  ListOptions list;
  list.seconds = options.waitSeconds;
  list.filter = options.filter;
  list.expectFull = options.expect;
  std::vector<fleet::ControllerRun> runs;
  std::set<std::string> taken;
  for (const ListedDevice& device : ListDevices(list, console)) {
    if (!device.record) continue;
    const DeviceRecord& record = *device.record;
    const std::string mac = ShownMac(record.macText);
    if (!IsMacText(mac)) {
      *console.err << "bsplift: " << ShownLine(device.line, console.errorIsTerminal) << " left out: its MAC is no MAC\n";
      continue;
    }
    if (!taken.insert(NormalizeMac(mac)).second) {
      *console.err << "bsplift: " << ShownLine(device.line, console.errorIsTerminal)
                   << " left out: another line has its MAC\n";
      continue;
    }
    if (!TakesBoardSupportPackage(record)) {
      *console.err << "bsplift: " << mac << " (" << GetSystemTypeName(record.type, record.subtype)
                   << ") left out: an edge or partner controller takes no board support package\n";
      continue;
    }
    fleet::ControllerRun run;
    run.mac = mac;
    run.listing = fleet::ListingOf(record, device.line);
    runs.push_back(run);
  }
  return runs;
}

// One warning for the whole set (the controllers a retry carries over are not in it): Yes with
// --yes, else what the person types at the terminal.
bool AnswerWarning(const UpgradeOptions& options, const std::vector<fleet::ControllerRun>& runs, Console& console) {
  *console.err << kUpgradeWarning << '\n';
  size_t count = 0;
  for (const fleet::ControllerRun& run : runs) {
    if (run.carried) continue;
    ++count;
    *console.err << "  " << ShownLine(run.listing ? run.listing->line : run.mac, console.errorIsTerminal) << '\n';
  }
  return options.yes || AskYes(console, "Upgrade these " + std::to_string(count) + " controllers?");
}

void EndAllWith(std::vector<fleet::ControllerRun>& runs, const fleet::Outcome& outcome) {
  for (fleet::ControllerRun& run : runs) {
    if (run.carried) continue;
    run.state = fleet::ControllerRun::State::Ended;
    run.outcome = outcome;
  }
}

// The controllers of the report retried, in its order: those that completed there carried over
// as they stand, the others named for this run. Refused (0) when the payload here is not the one
// the report records: a retry finishes the rollout the report began, with the same files.
int RetryRuns(const fleet::RetrySource& source, const std::string& shownPath, const fleet::Payload& payload,
              std::vector<fleet::ControllerRun>* runs, Console& console) {
  const std::string difference = fleet::PayloadDifference(source.payload, payload);
  if (!difference.empty()) {
    *console.err << "bsplift: upgrade: the payload is not the one " << shownPath << " records: " << difference << '\n';
    return 0;
  }
  for (const fleet::RetryController& controller : source.controllers) {
    fleet::ControllerRun run;
    run.mac = controller.mac;
    if (!controller.ToRetry()) {
      run.state = fleet::ControllerRun::State::Ended;
      run.outcome = fleet::Outcome{kExitCompleted, "completed, in " + shownPath};
      run.carried = controller.record;
    }
    runs->push_back(run);
  }
  return 1;
}

size_t ToRun(const std::vector<fleet::ControllerRun>& runs) {
  size_t count = 0;
  for (const fleet::ControllerRun& run : runs) count += run.carried ? 0 : 1;
  return count;
}

// Says once what the person should know while the run goes: the relay's port 444 that could not
// be bound, a Ctrl-Z that did not pause the run, a second interrupt, a closed output.
class RunNotes {
 public:
  RunNotes(fleet::SiteRun& run, SiteConsole& view, const Console& console) : run(run), view(view), console(console) {}

  void Look() {
    const fleet::DiscoveryRelay& discovery = run.Relay().Discovery();
    if (!bindTold && discovery.BindError() != 0) {
      bindTold = true;
      view.Note(BindProblemText(discovery.BindErrorAddress(), discovery.BindError(), console.program));
    }
    if (platform::SuspendCount() > suspends) {
      suspends = platform::SuspendCount();
      view.Note(
          "bsplift: a site run does not pause (its members would lose their controllers mid-step); Ctrl-C stops it "
          "after each controller's current step");
    }
    if (!stopTold && platform::InterruptCount() >= 1) {
      stopTold = true;
      view.Note(kSiteStopNotice);
    }
    if (!abortTold && platform::InterruptCount() >= 2) {
      abortTold = true;
      view.Note("bsplift: stopping every member at once; the report is still written. Ctrl-C again quits without it.");
    }
    if (!goneTold && view.OutputGone()) {
      goneTold = true;
      // Nobody reads the log any more: the run stops as after a Ctrl-C, and its record stays.
      run.Interrupt();
      view.Note("bsplift: the output was closed; stopping every running upgrade after its current step");
    }
    for (const std::string& line : run.Queue().TakeErrors()) view.Note("bsplift: " + line);
  }

 private:
  fleet::SiteRun& run;
  SiteConsole& view;
  const Console& console;
  bool bindTold = false;
  bool stopTold = false;
  bool abortTold = false;
  bool goneTold = false;
  int suspends = 0;
};

fleet::RunSettings SettingsOf(const UpgradeOptions& options, const std::string& retryPath) {
  fleet::RunSettings settings;
  settings.parallel = options.parallel;
  settings.rules.canary = options.canary;
  settings.rules.canarySoakSeconds = options.canarySoakSeconds;
  settings.rules.maxFailed = options.maxFailed;
  settings.rules.attempts = options.attempts;
  settings.rules.retryAfterSeconds = options.retryAfterSeconds;
  settings.expect = options.expect;
  settings.verify = options.verify;
  settings.retry = retryPath;
  return settings;
}

}  // namespace

int RunSiteUpgrade(const UpgradeOptions& options, Console& console) {
  const std::string reportPath = options.reportPath.empty() ? "" : AbsoluteReportPath(options.reportPath);
  const std::string retryPath = options.retryPath.empty() ? "" : AbsoluteReportPath(options.retryPath);
  // The report retried is read whole before anything else: --report may name the same file.
  fleet::RetrySource retrySource;
  std::string retryError;
  if (!retryPath.empty() && !fleet::ReadRetryReport(retryPath, &retrySource, &retryError)) {
    *console.err << "bsplift: upgrade: " << retryError << '\n';
    return kExitUsage;
  }
  if (!EnterPayloadRoot("upgrade", options.directory, console)) return kExitUsage;
  const std::string root = GetPayloadRoot();
  fleet::SiteOptions site;
  site.settings = SettingsOf(options, retryPath);
  site.member =
      fleet::MemberCommand{platform::OwnExecutablePath(), console.program, options.waitSeconds, root, options.verify};
  site.reportPath = reportPath;
  site.payload = fleet::DescribePayload(root);

  std::vector<fleet::ControllerRun> runs;
  if (!retryPath.empty()) {
    if (!RetryRuns(retrySource, options.retryPath, site.payload, &runs, console)) return kExitUsage;
    if (ToRun(runs) == 0) {
      *console.err << "bsplift: nothing to retry: every controller in " << options.retryPath << " completed\n";
      return kExitCompleted;
    }
  }
  if (!reportPath.empty() && !ReportWritable(reportPath, console)) return kExitUsage;

  // A site short of --expect: no warning, no member, and the record says why.
  bool refused = false;
  if (options.all) {
    runs = ListSite(options, console);
    if (runs.empty()) {
      *console.err << "bsplift: no controller that takes a board support package was listed within "
                   << options.waitSeconds << " s\n";
    } else if (options.expect != 0 && runs.size() < options.expect) {
      // A controller silent during the listing would be in no report, and no retry could reach it.
      *console.err << "bsplift: upgrade: only " << runs.size() << " of " << options.expect << " controllers listed:\n";
      for (const fleet::ControllerRun& run : runs) *console.err << "  " << run.mac << '\n';
      EndAllWith(runs, fleet::Outcome{kExitNotListed, Format("not started: only %zu of %u controllers listed",
                                                              runs.size(), options.expect)});
      refused = true;
    }
  } else if (retryPath.empty()) {
    for (const std::string& mac : options.macs) {
      fleet::ControllerRun run;
      run.mac = mac;
      runs.push_back(run);
    }
  }

  SiteConsole view(console, options.parallel);
  int code = kExitNotListed;
  bool ranMembers = false;
  bool recorded = true;
  std::string recordError;
  if (!runs.empty() && !refused) {
    if (!AnswerWarning(options, runs, console)) {
      *console.err << "bsplift: the warning was answered No\n";
      EndAllWith(runs, fleet::Outcome{kExitDeclined, "warning declined"});
    } else {
      fleet::SiteRun run(runs, site, &view);
      if (!run.Open()) {
        *console.err << "bsplift: no upgrade began: the discovery relay cannot open a loopback port\n";
        EndAllWith(runs, fleet::Outcome{kExitNoUpgrade, "no upgrade began: no discovery relay"});
      } else {
        ranMembers = true;
        view.Watch(&run.Queue());
        RunNotes notes(run, view, console);
        platform::SetInterruptMode(platform::InterruptMode::Site, "");
        while (!run.Done()) {
          run.Step();
          // The terminal first, so that an output found gone stops the run before anything more
          // starts.
          view.Tick();
          notes.Look();
        }
        // The record first: whatever the terminal does now, the run is on the disk.
        recorded = run.Finish(&recordError) == 1;
        view.Finish();
        runs = run.Controllers();
      }
    }
  }
  if (!runs.empty()) {
    std::vector<fleet::Outcome> outcomes;
    for (const fleet::ControllerRun& run : runs) outcomes.push_back(run.outcome);
    code = fleet::FirstNonZero(outcomes);
  }
  // A run that started no member has its record too: what was listed, declined or left.
  if (!reportPath.empty() && !ranMembers) {
    const fleet::RunRecord record{site.payload,         site.settings,
                                  platform::HostName(), platform::UserName(),
                                  fleet::RunTimes{0, platform::SystemTimeMs()}, std::nullopt};
    recorded = fleet::WriteSiteReport(reportPath, fleet::SiteReport(record, runs), &recordError) == 1;
  }
  if (runs.size() > 1) view.Summary(runs);
  if (!reportPath.empty()) {
    if (recorded) {
      view.Note("bsplift: report written to " + reportPath);
    } else {
      view.Note("bsplift: upgrade: the report was not written: " + recordError);
      if (code == kExitCompleted) code = kExitFailed;
    }
  }
  view.Drain();
  // Only now: a Ctrl-C while the record or the summary is written, or a pager quit while the
  // output drains, must not end the process before its last word.
  if (ranMembers) platform::SetInterruptMode(platform::InterruptMode::Immediate, "");
  return code;
}
