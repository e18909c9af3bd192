#pragma once
// An earlier run's report, read back to run again the controllers it did not complete: each of
// them is retried, in the report's order, and each one it completed is carried into the new report
// as it was recorded, so that the new report still speaks for the whole site.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/site_report.h"

namespace fleet {

// A report larger than this is refused unread: a site's report, logs included, stays far below it,
// and reading one means holding it, and its parsed form, in memory whole.
inline constexpr int64_t kMaxRetryReportBytes = int64_t(256) * 1024 * 1024;

struct RetryController {
  std::string mac;          // as the report names it
  std::optional<int> exit;  // none: the controller was still queued or running when that run ended
  // The controller's whole entry, as recorded (keys in their order, fields this version does not
  // know included), to be carried into the new report.
  nlohmann::ordered_json record;

  // Whether the earlier run left this controller without a completed upgrade (any exit but 0, or
  // none): it is run again; the others are carried over.
  bool ToRetry() const;
};

struct RetrySource {
  Payload payload;                           // what the earlier run sent
  std::vector<RetryController> controllers;  // in the report's order, each MAC once

  // The MACs of the controllers to run again, in the report's order; empty when the earlier run
  // completed them all.
  std::vector<std::string> MacsToRetry() const;
};

// Reads the report at `path` (through the platform's files) and checks that it is one: a JSON
// object with a `payload` whose `files` each have a `path`, a `size` and a `sum`, and a non-empty
// `controllers` array whose entries each have a `mac` (12 hex digits once ':' and '-' are dropped,
// no two naming the same controller) and an `exit` (a whole number or null); the payload's `root`
// is taken when it is there. Other fields, those of older or newer versions alike, are neither
// required nor checked. 1 on success with *source filled; 0 with a one-line reason in *error that
// names the file ("cannot read PATH: ...", "PATH is not a bsplift report: controllers[3] has no
// mac"), *source left as it was.
int ReadRetryReport(const std::string& path, RetrySource* source, std::string* error);

// "" when `recorded` (a report's payload) and `now` (the payload folder as it is) hold the same
// files, each with the same size and sum, whatever their order and roots. Otherwise one sentence,
// without a final full stop, naming the first difference: the report's files are taken in its
// order (a file missing here, or one whose size or sum changed), then the files found only here in
// `now`'s order. Paths are compared exactly, as the copy steps name them.
std::string PayloadDifference(const Payload& recorded, const Payload& now);

// `record` (a controller's entry of an earlier report) marked `"carried": true` for the new
// report: its upgrade is not run again, and the entry tells what that earlier run did to it.
// Nothing else changes.
nlohmann::ordered_json CarriedRecord(const nlohmann::ordered_json& record);

}  // namespace fleet
