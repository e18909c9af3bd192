#include "fleet/site_report.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "build_version.h"
#include "support/format.h"
#include "support/vrfile.h"
#include "upgrade/plan.h"

namespace fleet {
namespace {

using Json = nlohmann::ordered_json;

Json TimeOrNull(std::chrono::system_clock::time_point when) {
  return when.time_since_epoch().count() == 0 ? Json(nullptr) : Json(UtcText(when));
}

}  // namespace

Payload DescribePayload(const std::string& root) {
  Payload payload{root, {}};
  for (const std::string& name : PayloadFolderFileNames(root)) {
    CVRFile file(Format("%s/%s/%s", root.c_str(), kPayloadFolder, name.c_str()));
    PayloadFile entry{Format("BSP/UPGRADE\\%s", name.c_str()), -1, 0};
    if (file.Open(CVRFile::kModeRead, 0, 0, 0)) {
      entry.bytes = file.GetFullLength();
      entry.sum = file.CheckSum();
    }
    payload.files.push_back(entry);
  }
  return payload;
}

std::string UtcText(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Json SiteReport(const Payload& payload, const std::vector<ControllerRun>& runs, uint32_t parallel, const RunTimes& times) {
  Json report;
  // Which bsplift ran: a site's owner quotes it when asking about a run.
  report["bsplift"] = Json{{"version", build_version::kVersion},
                           {"commit", *build_version::kCommit ? Json(build_version::kCommit) : Json(nullptr)}};
  Json files = Json::array();
  for (const PayloadFile& file : payload.files) {
    files.push_back(Json{{"path", file.path}, {"size", file.bytes}, {"sum", file.sum}});
  }
  report["payload"] = Json{{"root", payload.root}, {"files", files}};
  report["started"] = UtcText(times.started);
  report["ended"] = UtcText(times.ended);
  report["parallel"] = parallel;
  Json controllers = Json::array();
  for (const ControllerRun& run : runs) {
    Json entry;
    entry["mac"] = run.mac;
    entry["address"] = run.listed ? Json(run.address) : Json(nullptr);
    entry["port"] = run.listed ? Json(run.port) : Json(nullptr);
    entry["model"] = run.listed ? Json(run.model) : Json(nullptr);
    entry["type"] = run.listed ? Json(run.type) : Json(nullptr);
    entry["subtype"] = run.listed ? Json(run.subtype) : Json(nullptr);
    entry["exit"] = run.exitCode;
    entry["result"] = run.words;
    // A controller whose upgrade never started (declined, skipped after a Ctrl-C) has no end and
    // no duration of its own to tell, however its run was closed.
    const bool everStarted = run.started.time_since_epoch().count() != 0;
    entry["started"] = TimeOrNull(run.started);
    entry["ended"] = everStarted ? TimeOrNull(run.ended) : Json(nullptr);
    entry["seconds"] = everStarted ? Json(double(run.elapsedMs) / 1000.0) : Json(nullptr);
    Json verdicts = Json::array();
    for (const FileVerdict& file : run.files) verdicts.push_back(Json{{"path", file.path}, {"verdict", file.verdict}});
    entry["files"] = verdicts;
    entry["log"] = run.log;
    controllers.push_back(entry);
  }
  report["controllers"] = controllers;
  return report;
}

int WriteSiteReport(const std::string& path, const Json& report, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path temporary(path + ".partial");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << report.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
    if (!out) {
      *error = "cannot write " + temporary.string();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return 0;
    }
  }
  std::error_code failed;
  fs::rename(temporary, target, failed);
  if (failed) {
    *error = "cannot rename " + temporary.string() + " to " + path + ": " + failed.message();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return 0;
  }
  return 1;
}

}  // namespace fleet
