#pragma once
// The record of a fleet's run that an installer hands to the site's owner: the payload, the run's
// times and, for each controller, what it is, what became of it, each planned file's verdict and
// its log. Written whole or not at all.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/controller_run.h"

namespace fleet {

struct PayloadFile {
  std::string path;  // as the log names it ("BSP/UPGRADE\\NAME")
  int64_t bytes = 0;  // -1: could not be read
  uint32_t sum = 0;  // the byte sum the controllers compare
};

struct Payload {
  std::string root;
  std::vector<PayloadFile> files;
};

// The files of the payload folder below `root`, in the order an upgrade takes them.
Payload DescribePayload(const std::string& root);

// "2026-12-13T06:21:18Z".
std::string UtcText(std::chrono::system_clock::time_point when);

struct RunTimes {
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
};

nlohmann::ordered_json SiteReport(const Payload& payload, const std::vector<ControllerRun>& runs, uint32_t parallel,
                                  const RunTimes& times);

// Writes `report` to a temporary file beside `path` and renames it over `path`, so that a reader
// sees the old document or the new one, never half of one. 1 on success; 0 with the reason in
// *error (the temporary file removed).
int WriteSiteReport(const std::string& path, const nlohmann::ordered_json& report, std::string* error);

}  // namespace fleet
