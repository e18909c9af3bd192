#pragma once
// The record of a site run that an installer hands to the site's owner: the payload, the run's
// times and, for each controller, what it is, what became of it, each planned file's verdict and
// its log. It is rewritten as the run goes, each time whole or not at all, so that however the run
// ends (a signal, a closed terminal, a crash) the record holds every controller that had ended.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/controller_run.h"
#include "fleet/rollout.h"

namespace fleet {

struct PayloadFile {
  std::string path;  // as the log names it ("BSP/UPGRADE\\NAME")
  int64_t size = 0;  // -1: could not be read
  uint32_t sum = 0;  // the byte sum the controllers compare
};

struct Payload {
  std::string root;
  std::vector<PayloadFile> files;
};

// The files of the payload folder below `root`, in the order an upgrade takes them.
Payload DescribePayload(const std::string& root);

// "2026-12-13T06:21:18Z" for a wall-clock time in ms since 1970.
std::string UtcText(int64_t ms);

struct RunTimes {
  int64_t started = 0;  // when the first member started; 0: none did
  int64_t ended = 0;    // 0: the run goes on
};

// What a run was asked to do.
struct RunSettings {
  uint32_t parallel = 1;
  RolloutRules rules;
  bool verify = false;  // each controller's files read back before its upgrade script starts
  uint32_t expect = 0;  // controllers the listing had to find; 0: none asked for
  std::string retry;    // the report whose controllers this run retries; "": none
};

// The record's parts that are the run's, not a controller's.
struct RunRecord {
  Payload payload;
  RunSettings settings;
  std::string host;  // the PC's name
  std::string user;  // who ran it
  RunTimes times;
  std::optional<Halt> halted;
};

// A controller not ended yet has a null `exit` and `result` "queued", "running", "retrying" or
// "soaking"; one carried over from the report retried is that report's entry, marked `carried`.
nlohmann::ordered_json SiteReport(const RunRecord& record, const std::vector<ControllerRun>& runs);

// The state words of a controller that has not ended: "queued", "running", "retrying", "soaking".
std::string PendingWords(const ControllerRun& run);

// Writes `report` to "`path`.partial", makes it durable, and renames it over `path` (the rename
// made durable too), so that a reader sees the old document or the new one, never half of one.
// Through the platform's files. 1 on success; 0 with the reason in *error (the partial file
// removed).
int WriteSiteReport(const std::string& path, const nlohmann::ordered_json& report, std::string* error);

}  // namespace fleet
