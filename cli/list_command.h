#pragma once
// `bsplift list`: the main dialog without windows for the options' seconds, then its device list.
#include "cli/console.h"
#include "cli/options.h"

// Returns the exit code.
int RunList(const ListOptions& options, Console& console);
