#pragma once
// `bsplift upgrade`: each controller named, in turn, through the application's own dialogs.
#include "cli/console.h"
#include "cli/options.h"

// Returns the exit code (the first that did not complete).
int RunUpgrade(const UpgradeOptions& options, Console& console);
