#pragma once
// `bsplift upgrade` of more than one controller, or with a record: the controllers named (or, with
// --all, every full controller listed) upgraded by member processes, at most --parallel at a
// time, behind one warning for the set, with one shared discovery, a console view, the summary
// and, with --report, the run's record rewritten as it goes.
#include "cli/console.h"
#include "cli/options.h"

// Returns the exit code: 0 when every controller completed, else the first code that is not 0,
// in the order named (or listed).
int RunSiteUpgrade(const UpgradeOptions& options, Console& console);
