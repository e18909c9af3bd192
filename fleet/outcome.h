#pragma once
// What became of one controller of a run: its exit code and the words of its summary line. Every
// way a run ends a controller (its member's result, a skip, a member that died) is one of these,
// and a run of several answers with the first code that is not 0.
#include <string>
#include <vector>

#include "fleet/exit_codes.h"

namespace fleet {

struct Outcome {
  int exit = kExitCompleted;
  std::string result;  // the summary's words: "completed", "upgrade failed", ...
};

// A controller that no member was started for, or whose member stopped before its upgrade began,
// because a Ctrl-C (or SIGTERM, SIGHUP) asked the run to stop.
Outcome SkippedAfterInterrupt();

// 0 when every outcome is 0, otherwise the first code that is not, in the order given.
int FirstNonZero(const std::vector<Outcome>& outcomes);

// "MAC<TAB>code<TAB>words": a controller's line of the summary, without its new line.
std::string SummaryLine(const std::string& mac, const Outcome& outcome);

}  // namespace fleet
