#include "cli/upgrade_command.h"

#include "app/app.h"
#include "cli/console_backend.h"
#include "cli/exit_codes.h"
#include "cli/payload_root.h"
#include "cli/upgrade_driver.h"

int RunUpgrade(const UpgradeOptions& options, Console& console) {
  if (!EnterPayloadRoot("upgrade", options.directory, console)) return kExitUsage;
  UpgradeDriver driver(options, console);
  ConsoleBackend backend(&driver, console);
  ui::ScopedBackend installed(backend);
  CPKGLIFTApp app;
  app.InitInstance();
  return driver.Finish();
}
