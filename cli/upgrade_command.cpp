#include "cli/upgrade_command.h"

#include <memory>
#include <ostream>

#include "app/app.h"
#include "cli/console_backend.h"
#include "cli/events_backend.h"
#include "cli/payload_root.h"
#include "cli/site_upgrade_command.h"
#include "cli/upgrade_driver.h"
#include "fleet/exit_codes.h"
#include "fleet/member_command.h"
#include "fleet/relayed_network.h"
#include "platform/process.h"
#include "platform/random.h"

namespace {

// `--events`: the same upgrade, its console an event stream. What would go to stderr is in the
// events already (boxes, the result's words), so stderr stays quiet for the reader's terminal,
// but for the warning's question when --yes does not answer it. With --relay it is a member of a
// site run: it holds its lifeline (its parent's stop request, and its end) and discovers through
// its parent's relay with the run's secret.
int RunUpgradeWithEvents(const UpgradeOptions& options, Console& console) {
  std::ostream nowhere(nullptr);
  Console quiet = console;
  quiet.err = &nowhere;
  // Only the warning's question is for the person, when --yes does not answer it.
  quiet.prompt = console.err;
  std::unique_ptr<fleet::RelayedNetwork> relay;
  if (options.relayPort != 0) {
    platform::HoldLifeline();
    fleet::RelaySecret secret{};
    if (!fleet::ParseSecret(platform::EnvironmentValue(fleet::kRelaySecretVariable), &secret)) {
      *console.err << "bsplift: " << fleet::kRelayOption << " needs the run's secret in " << fleet::kRelaySecretVariable
                   << '\n';
      return kExitUsage;
    }
    // Its children, if it ever had any, are no members of the run.
    platform::SetEnvironmentValue(fleet::kRelaySecretVariable, "");
    relay = std::make_unique<fleet::RelayedNetwork>(options.relayPort, secret, options.macs.front());
  }
  if (!EnterPayloadRoot("upgrade", options.directory, console)) return kExitUsage;
  UpgradeEvents events(*console.out);
  UpgradeDriver driver(options, quiet, &events);
  EventsBackend backend(&driver, events, quiet);
  ui::ScopedBackend installed(backend);
  CPKGLIFTApp app;
  app.InitInstance();
  return driver.Finish();
}

}  // namespace

int RunUpgrade(const UpgradeOptions& options, Console& console) {
  if (options.events) return RunUpgradeWithEvents(options, console);
  if (options.AsSite()) return RunSiteUpgrade(options, console);
  if (!EnterPayloadRoot("upgrade", options.directory, console)) return kExitUsage;
  UpgradeDriver driver(options, console);
  ConsoleBackend backend(&driver, console);
  ui::ScopedBackend installed(backend);
  CPKGLIFTApp app;
  app.InitInstance();
  return driver.Finish();
}
