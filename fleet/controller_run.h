#pragma once
// One controller of a site run: what is known of it, and what became of its upgrade so far.
// Fields carry the names of the report's keys where they are one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/listing.h"
#include "fleet/member_event.h"
#include "fleet/outcome.h"

namespace fleet {

// A controller's log is kept up to these bounds (a member that floods its log cannot make the
// parent, or the report, unbounded); what is left out is counted.
inline constexpr size_t kMaxLogLines = 10000;
inline constexpr size_t kMaxLogBytes = 4 * 1024 * 1024;

// One try at a controller's upgrade: one member process, from its start to its end.
struct Attempt {
  int64_t started = 0;  // wall clock, ms since 1970 UTC
  int64_t ended = 0;
  Outcome outcome;
};

struct ControllerRun {
  // Soaking: a canary whose upgrade completed, waiting to be listed again before the rest start.
  enum class State { Queued, Running, Soaking, Ended };

  std::string mac;  // as named, or as the device list shows it for a site listed whole
  // From the parent's listing, or from the member's once it selected the controller's line.
  std::optional<Listing> listing;

  State state = State::Queued;
  bool began = false;  // the member said its upgrade began (logged in, its plan under way)
  bool canary = false;  // upgraded first; the rest wait until it counts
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
  // Every try so far, the last one's fields also in started, ended and outcome.
  std::vector<Attempt> attempts;
  // Queued again after a try that did not begin: not started before this tick.
  uint32_t notBeforeTick = 0;
  // The controller's record in the report a retry came from, when it completed there: carried
  // into the new report as it stands; the controller takes no part in this run.
  std::optional<nlohmann::ordered_json> carried;

  // Queued again for another try.
  bool Retrying() const { return state == State::Queued && !attempts.empty(); }

  // Appends a log line within the bounds.
  void AddLog(const std::string& line);
};

}  // namespace fleet
