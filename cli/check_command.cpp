/*
 * Runs the check command. It enters the payload folder, then runs the app headlessly with a
 * FindDriver until every named MAC is listed or the wait ends. It then checks each found
 * controller in the order the MACs were given. Text is printed as each controller goes; with JSON,
 * one array is printed at the end.
 */
#include "cli/check_command.h"

#include <optional>
#include <ostream>
#include <vector>

#include "app/app.h"
#include "cli/check_report.h"
#include "cli/controller_check.h"
#include "fleet/exit_codes.h"
#include "cli/find_driver.h"
#include "cli/json_output.h"
#include "cli/payload_root.h"
#include "ui/headless/headless_backend.h"

int RunCheck(const CheckOptions& options, Console& console) {
  if (!EnterPayloadRoot("check", options.directory, console)) return kExitUsage;
  FindDriver driver(options.macs, options.waitSeconds, console);
  {
    // The app lives only inside this block, so the backend and its installation are gone before
    // any controller is checked; the driver outlives them and keeps the records it found.
    ui::headless::HeadlessBackend backend(&driver);
    ui::ScopedBackend installed(backend);
    CPKGLIFTApp app;
    app.InitInstance();
  }
  // A null stream silences the printer, so with --json stdout carries only the final array.
  CheckPrinter printer(options.json ? nullptr : console.out);
  std::vector<ControllerCheck> checks;
  for (size_t i = 0; i < options.macs.size(); ++i) {
    const std::optional<DeviceRecord>& found = driver.Found()[i];
    if (!found) {
      checks.push_back(NotListedCheck(options.macs[i], options.waitSeconds));
      *console.err << "bsplift: " << options.macs[i] << " was " << checks.back().error << '\n';
      continue;
    }
    checks.push_back(CheckController(*found, printer, console));
  }
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ControllerCheck& check : checks) list.push_back(CheckJson(check));
    PrintJson(*console.out, list);
  }
  console.out->flush();
  // The first code that is not completed wins: for MACs a, b, c where b was not listed and c
  // differs, the result is b's code.
  for (const ControllerCheck& check : checks) {
    if (check.code != kExitCompleted) return check.code;
  }
  return kExitCompleted;
}
