#pragma once
// What became of each payload file of one upgrade, read off its final log as the installer would
// read it: the fleet never reaches into the steps themselves.
#include <string>
#include <vector>

#include "fleet/member_event.h"

namespace fleet {

// For each of `plannedPaths` (as the log names them, in the plan's order): "unchanged" when an
// attempt found it with its checksum OK, "sent" when an attempt's transfer ended OK (or, in a run
// that completed, when it was copied without a comparison, as for this PC), otherwise "failed" (a
// transfer that broke, was refused, or was never reached; the player file given up with a warning).
std::vector<FileVerdict> FileVerdicts(const std::vector<std::string>& plannedPaths, const std::vector<std::string>& log,
                                      bool completed);

}  // namespace fleet
