#pragma once
// What bsplift-controller-sim says about itself: the options of the tool (besides a controller's
// own, sim/controller_options.h) and one page that is both its --help text and its man page.
#include "base/usage_page.h"

namespace sim {

// An option of the tool itself.
struct ToolOption {
  const char* name;
  const char* value;  // what the help calls the value; nullptr for a flag
  const char* help;
};

// Every option of the tool, in the order the help lists them.
const std::vector<ToolOption>& ToolOptions();

base::UsagePage ControllerSimUsagePage();

}  // namespace sim
