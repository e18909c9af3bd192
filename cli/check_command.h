#pragma once
// `bsplift check`: what each controller named runs and holds against the payload, changing
// nothing on it.
#include "cli/console.h"
#include "cli/options.h"

// The login, the system information and one file comparison per file of the upgrade's plan.
// Returns 0 when every file is unchanged, 1 when some is not, 2 when the payload cannot be checked
// (no BSP/UPGRADE, or a file in it too large to send), 3 or 5 as for the upgrade (5 also when the
// connection was lost midway); with several MACs, the first code that is not 0.
int RunCheck(const CheckOptions& options, Console& console);
