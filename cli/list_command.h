#pragma once
// `bsplift list`: the main dialog without windows for the options' seconds, then its device list.
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "discovery/device_record.h"

// A line of the device list with a copy of its record, taken before the dialog deletes the records.
struct ListedDevice {
  std::string line;
  std::optional<DeviceRecord> record;  // none only for a line whose record the dialog has let go
};

// Runs the main dialog without windows for the options' seconds (less once the controllers
// expected are listed), with their filter and view, and
// returns its device list as it then stands, in the list's order.
std::vector<ListedDevice> ListDevices(const ListOptions& options, Console& console);

// Returns the exit code.
int RunList(const ListOptions& options, Console& console);
