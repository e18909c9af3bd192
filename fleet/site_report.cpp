/*
 * Builds the JSON report of a site run and writes it to disk. DescribePayload lists the payload
 * folder's files with their sizes and sums. SiteReport then records the build, the payload, the
 * run's times and options, and any halt. For each controller it either copies an earlier report's
 * entry, marked as carried, or builds a fresh entry from its ControllerRun. WriteSiteReport writes
 * the text to a `.partial` file and only then replaces the target, so a failed write leaves any
 * earlier report as it was.
 */
#include "fleet/site_report.h"

#include <algorithm>
#include <ctime>

#include "build_version.h"
#include "fleet/file_error.h"
#include "fleet/retry_report.h"
#include "platform/file.h"
#include "support/format.h"
#include "support/vrfile.h"
#include "upgrade/plan.h"

namespace fleet {
namespace {

using Json = nlohmann::ordered_json;

// 0 marks a time never set, so it is written as null rather than as 1970-01-01T00:00:00Z.
Json TimeOrNull(int64_t ms) { return ms == 0 ? Json(nullptr) : Json(UtcText(ms)); }

// Writes all of `text` through the platform's files; 0 at the first write that fails.
int WriteAll(platform::File file, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const uint32_t chunk = uint32_t(std::min<size_t>(text.size() - at, 1u << 20));
    uint32_t done = 0;
    // A write that reports success with 0 bytes counts as a failure, which keeps the loop from
    // spinning forever.
    if (!platform::WriteFile(file, text.data() + at, chunk, &done) || done == 0) return 0;
    at += done;
  }
  return 1;
}

}  // namespace

Payload DescribePayload(const std::string& root) {
  Payload payload{root, {}};
  // The files are listed in the order PayloadFolderFileNames returns them, and that order carries
  // into the report.
  for (const std::string& name : PayloadFolderFileNames(root)) {
    CVRFile file(Format("%s/%s/%s", root.c_str(), kPayloadFolder, name.c_str()));
    // Named as the copy steps name their files, so that the payload and the verdicts match.
    PayloadFile entry{std::string(kPayloadFolder) + "\\" + name, -1, 0};
    // A file that cannot be opened keeps size -1 and sum 0, which a later retry reads as
    // "unreadable".
    if (file.Open(CVRFile::kModeRead, 0, 0, 0)) {
      entry.size = file.GetFullLength();
      entry.sum = file.CheckSum();
    }
    payload.files.push_back(entry);
  }
  return payload;
}

std::string UtcText(int64_t ms) {
  // The division truncates, so 1500 ms and 1999 ms both print as the same second.
  std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  // The text is 20 characters plus the terminator for a four-digit year, which fits in 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A run still queued, running or soaking is named by its state; a queued run counts as "retrying"
// once Retrying() holds, and an ended run gives its outcome's own result text.
std::string PendingWords(const ControllerRun& run) {
  switch (run.state) {
    case ControllerRun::State::Queued:
      return run.Retrying() ? "retrying" : "queued";
    case ControllerRun::State::Running:
      return "running";
    case ControllerRun::State::Soaking:
      return "soaking";
    case ControllerRun::State::Ended:
      break;
  }
  return run.outcome.result;
}

Json SiteReport(const RunRecord& record, const std::vector<ControllerRun>& runs) {
  const Payload& payload = record.payload;
  const RunSettings& settings = record.settings;
  Json report;
  // Which bsplift ran: a site's owner quotes it when asking about a run.
  report["bsplift"] = Json{{"version", build_version::kVersion},
                           {"commit", *build_version::kCommit ? Json(build_version::kCommit) : Json(nullptr)}};
  Json files = Json::array();
  for (const PayloadFile& file : payload.files) {
    files.push_back(Json{{"path", file.path}, {"size", file.size}, {"sum", file.sum}});
  }
  report["payload"] = Json{{"root", payload.root}, {"files", files}};
  report["started"] = TimeOrNull(record.times.started);
  report["ended"] = TimeOrNull(record.times.ended);
  report["parallel"] = settings.parallel;
  const RolloutRules& rules = settings.rules;
  report["options"] = Json{{"parallel", settings.parallel},
                           {"canary", rules.canary},
                           {"canarySoak", rules.canarySoakSeconds},
                           {"maxFailed", rules.maxFailed},
                           {"attempts", rules.attempts},
                           {"retryAfter", rules.retryAfterSeconds},
                           {"verify", settings.verify},
                           {"expect", settings.expect},
                           {"retry", settings.retry.empty() ? Json(nullptr) : Json(settings.retry)}};
  report["host"] = record.host;
  report["user"] = record.user;
  report["halted"] =
      record.halted ? Json{{"reason", record.halted->reason}, {"at", UtcText(record.halted->at)}} : Json(nullptr);
  Json controllers = Json::array();
  for (const ControllerRun& run : runs) {
    // A carried entry keeps all its recorded fields, including ones this code does not know, and
    // only gains "carried": true.
    if (run.carried) {
      controllers.push_back(CarriedRecord(*run.carried));
      continue;
    }
    const std::optional<Listing>& listing = run.listing;
    Json entry;
    entry["mac"] = run.mac;
    // A controller that was never listed has null address, port, model, type and subtype.
    entry["address"] = listing ? Json(listing->address) : Json(nullptr);
    entry["port"] = listing ? Json(listing->port) : Json(nullptr);
    entry["model"] = listing ? Json(listing->model) : Json(nullptr);
    entry["type"] = listing ? Json(listing->type) : Json(nullptr);
    entry["subtype"] = listing ? Json(listing->subtype) : Json(nullptr);
    const bool ended = run.state == ControllerRun::State::Ended;
    // The exit code is written only for an ended run; any other state gives null.
    entry["exit"] = ended ? Json(run.outcome.exit) : Json(nullptr);
    entry["result"] = PendingWords(run);
    // A controller whose upgrade never started (declined, skipped after a Ctrl-C) has no end and
    // no duration of its own to tell, however its run was closed.
    const bool tried = ended && !run.attempts.empty();
    entry["started"] = TimeOrNull(run.started);
    entry["ended"] = tried ? TimeOrNull(run.ended) : Json(nullptr);
    // For example, an elapsedMs of 1500 is written as 1.5.
    entry["seconds"] = tried ? Json(double(run.elapsedMs) / 1000.0) : Json(nullptr);
    entry["carried"] = false;
    Json attempts = Json::array();
    for (const Attempt& attempt : run.attempts) {
      attempts.push_back(Json{{"started", UtcText(attempt.started)},
                              {"ended", UtcText(attempt.ended)},
                              {"exit", attempt.outcome.exit},
                              {"result", attempt.outcome.result}});
    }
    entry["attempts"] = attempts;
    Json verdicts = Json::array();
    for (const FileVerdict& file : run.files) {
      Json verdict{{"path", file.path}, {"verdict", file.verdict}};
      if (!file.verify.empty()) verdict["verify"] = file.verify;
      verdicts.push_back(verdict);
    }
    entry["files"] = verdicts;
    Json log = run.log;
    // Dropped lines are summed into one final line, so 3 dropped lines add "[3 more log lines not
    // kept]".
    if (run.logDropped > 0) log.push_back(Format("[%zu more log lines not kept]", run.logDropped));
    entry["log"] = log;
    controllers.push_back(entry);
  }
  report["controllers"] = controllers;
  return report;
}

int WriteSiteReport(const std::string& path, const Json& report, std::string* error) {
  const std::string temporary = path + ".partial";
  // The replace handler turns invalid UTF-8, in log lines for example, into replacement characters
  // instead of throwing. The output uses a 2-space indent and ends with a newline.
  const std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  platform::File file = platform::OpenFile(temporary, platform::Access::Write, platform::Disposition::CreateAlways);
  if (file == platform::kInvalidFile) {
    *error = FileErrorText("cannot write", temporary);
    return 0;
  }
  // The flush is part of success, so data the system has not yet taken also counts as a failed
  // write.
  const bool written = WriteAll(file, text) && platform::FlushFile(file);
  if (!written) *error = FileErrorText("cannot write", temporary);
  platform::CloseFile(file);
  // The target is replaced only after a full, flushed write, so a reader never sees a partly
  // written report at `path`.
  if (written && platform::ReplaceFile(temporary, path)) return 1;
  if (written) *error = FileErrorText("cannot rename " + temporary + " to", path);
  // Reached after a failed write or a failed rename; either way the temporary file is removed, and
  // the open failure above has none to remove.
  platform::DeleteFile(temporary);
  return 0;
}

}  // namespace fleet
