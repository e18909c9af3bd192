#pragma once
// One controller of a fleet: what is known of it, and what became of its upgrade so far.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/member_event.h"

class DeviceRecord;

namespace fleet {

struct ControllerRun {
  enum class State { Queued, Running, Ended };

  std::string mac;  // as named, or as the device list shows it for a site listed whole
  // From the parent's listing, or from the member's once it selected the controller's line.
  bool listed = false;
  std::string address;
  uint16_t port = 0;
  std::string model;
  int type = 0;
  int subtype = 0;
  std::string line;

  State state = State::Queued;
  bool upgradeBegan = false;
  int exitCode = 0;
  std::string words;  // the summary's words
  std::vector<std::string> log;  // the upgrade's final log lines, in order
  std::vector<FileVerdict> files;
  int totalPercent = 0;
  int itemPercent = 0;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  uint32_t startTick = 0;
  uint32_t elapsedMs = 0;  // from start to end once ended
};

// What a listed controller is, as one place says it for all: the parent's own listing of a site,
// and a member's `listed` event. `line` is the device list's line.
MemberEvent ListedEvent(const DeviceRecord& record, const std::string& line);
// Fills the run's listing fields from a `listed` event.
void TakeListing(ControllerRun& run, const MemberEvent& listed);

}  // namespace fleet
