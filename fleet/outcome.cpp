/*
 * Builds the outcome of a skip after an interrupt, picks the first non-zero exit code of several
 * outcomes, and formats a tab-separated summary line.
 */
#include "fleet/outcome.h"

namespace fleet {

Outcome SkippedAfterInterrupt() { return Outcome{kExitInterrupted, "skipped after Ctrl-C"}; }

int FirstNonZero(const std::vector<Outcome>& outcomes) {
  for (const Outcome& outcome : outcomes) {
    // Order matters: with codes {0, 3, 2}, the result is 3.
    if (outcome.exit != kExitCompleted) return outcome.exit;
  }
  return kExitCompleted;
}

std::string SummaryLine(const std::string& mac, const Outcome& outcome) {
  return mac + '\t' + std::to_string(outcome.exit) + '\t' + outcome.result;
}

}  // namespace fleet
