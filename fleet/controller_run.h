#pragma once
// One controller of a site run: what is known of it, and what became of its upgrade so far.
// Fields carry the names of the report's keys where they are one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/listing.h"
#include "fleet/member_event.h"
#include "fleet/outcome.h"

namespace fleet {

// A controller's log is kept up to these bounds (a member that floods its log cannot make the
// parent, or the report, unbounded); what is left out is counted.
inline constexpr size_t kMaxLogLines = 10000;
inline constexpr size_t kMaxLogBytes = 4 * 1024 * 1024;

struct ControllerRun {
  enum class State { Queued, Running, Ended };

  std::string mac;  // as named, or as the device list shows it for a site listed whole
  // From the parent's listing, or from the member's once it selected the controller's line.
  std::optional<Listing> listing;

  State state = State::Queued;
  bool began = false;  // the member said its upgrade began (the warning answered Yes)
  Outcome outcome;     // once ended
  std::vector<std::string> log;  // the upgrade's final log lines, in order, up to the bounds
  size_t logBytes = 0;
  size_t logDropped = 0;  // lines beyond the bounds
  std::vector<FileVerdict> files;
  int total = 0;  // the bars, percent
  int item = 0;
  int64_t started = 0;  // wall clock, ms since 1970 UTC; 0: no member was started
  int64_t ended = 0;
  uint32_t startTick = 0;
  uint32_t elapsedMs = 0;  // from start to end once ended

  // Appends a log line within the bounds.
  void AddLog(const std::string& line);
};

}  // namespace fleet
