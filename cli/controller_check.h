#pragma once
// What `check` finds on one controller: a login as an upgrade's Start makes it, the system
// information, and for each file of the upgrade's own plan the comparison the copy step makes
// before it sends. It asks nothing else, so nothing on the controller changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "fleet/exit_codes.h"
#include "discovery/device_record.h"
#include "upgrade/copy_file.h"
#include "upgrade/file_state.h"

// What a check found of one file an upgrade would send.
struct FileCheck {
  std::string path;  // as the upgrade names it to the controller
  FileState state = FileState::Missing;
  FileComparison comparison;
};

struct ControllerCheck {
  std::string mac;  // the line's, once listed; as typed otherwise
  std::optional<DeviceRecord> record;
  int code = kExitNotListed;
  std::string error;  // why the check did not get through every file
  bool identified = false;
  std::string systemText;
  std::vector<FileCheck> files;  // those that got a verdict, in the plan's order
  size_t planned = 0;            // files in the plan
};

// Hears a check as it goes: a controller that answers slowly (a comparison may take its whole
// 30 s) shows its progress.
class CheckListener {
 public:
  virtual ~CheckListener() = default;
  // The controller, and its system information or why there is none.
  virtual void Header(const ControllerCheck& check) = 0;
  virtual void File(const FileCheck& file) = 0;
  // The check is over.
  virtual void Closing(const ControllerCheck& check) = 0;
};

// How many files got each state, indexed by FileState.
std::array<int, kFileStates> StateCounts(const ControllerCheck& check);

// Logs in to the controller as an upgrade's Start does, asks its system information, and compares
// each file of the plan an upgrade of it would run; closes the session at the end.
ControllerCheck CheckController(DeviceRecord record, CheckListener& listener, Console& console);

// The check of a controller that was not listed within the wait.
ControllerCheck NotListedCheck(const std::string& mac, uint32_t waitSeconds);
