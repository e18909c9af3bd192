#include "fleet/retry_report.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "discovery/mac_text.h"
#include "fleet/exit_codes.h"
#include "fleet/file_error.h"
#include "platform/file.h"
#include "support/format.h"

namespace fleet {
namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t kReadChunkBytes = 1u << 20;

// Why the document is no report, in the words that follow "is not a bsplift report: ".
struct Refusal {
  std::string reason;
};

// The whole file, up to the limit. 0 with the reason (the file closed) when it cannot be read or is
// larger: the size is checked before reading and again while reading, as a file may grow meanwhile.
int ReadWhole(const std::string& path, std::string* text, std::string* error) {
  platform::File file = platform::OpenFile(path, platform::Access::Read, platform::Disposition::OpenExisting);
  if (file == platform::kInvalidFile) {
    *error = FileErrorText("cannot read", path);
    return 0;
  }
  // The reason is taken before the file is closed, which may change the last error.
  const auto fail = [&](const std::string& reason) {
    platform::CloseFile(file);
    *error = reason;
    return 0;
  };
  const std::string tooLarge =
      Format("%s is not a bsplift report: larger than %lld MiB", path.c_str(), (long long)(kMaxRetryReportBytes >> 20));
  const int64_t size = platform::GetFileSize(file);
  if (size > kMaxRetryReportBytes) return fail(tooLarge);
  text->reserve(size_t(std::max<int64_t>(size, 0)));
  for (;;) {
    const size_t at = text->size();
    if (int64_t(at) > kMaxRetryReportBytes) return fail(tooLarge);
    // One byte beyond the limit is enough to know the file is over it.
    const uint32_t chunk = uint32_t(std::min<int64_t>(kReadChunkBytes, kMaxRetryReportBytes + 1 - int64_t(at)));
    text->resize(at + chunk);
    uint32_t done = 0;
    if (!platform::ReadFile(file, text->data() + at, chunk, &done)) return fail(FileErrorText("cannot read", path));
    text->resize(at + done);
    if (done == 0) break;
  }
  platform::CloseFile(file);
  return 1;
}

const Json& Field(const Json& object, const char* key, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end()) throw Refusal{where + " has no " + key};
  return *found;
}

const Json& Object(const Json& value, const std::string& where) {
  if (!value.is_object()) throw Refusal{where + " is not an object"};
  return value;
}

std::string Text(const Json& object, const char* key, const std::string& where) {
  const Json& value = Field(object, key, where);
  if (!value.is_string()) throw Refusal{where + "." + key + " is not a string"};
  return value.get<std::string>();
}

// A whole number within [min, max], or none: a fraction, a text or a number out of range is none
// (a cast of one that does not fit would be undefined).
std::optional<int64_t> Whole(const Json& value, int64_t min, int64_t max) {
  int64_t whole = 0;
  if (value.is_number_unsigned()) {
    const uint64_t big = value.get<uint64_t>();
    if (big > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    whole = int64_t(big);
  } else if (value.is_number_integer()) {
    whole = value.get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (whole < min || whole > max) return std::nullopt;
  return whole;
}

// A text from the document, quoted and escaped as JSON, so that whatever it holds the reason
// stays one line.
std::string Quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

Payload ReadPayload(const Json& report) {
  const Json& payload = Object(Field(report, "payload", "it"), "payload");
  Payload read;
  auto root = payload.find("root");
  if (root != payload.end()) {
    if (!root->is_string()) throw Refusal{"payload.root is not a string"};
    read.root = root->get<std::string>();
  }
  const Json& files = Field(payload, "files", "payload");
  if (!files.is_array()) throw Refusal{"payload.files is not an array"};
  // A path listed twice would make the comparison with the payload folder depend on which is taken.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string where = Format("payload.files[%zu]", i);
    const Json& entry = Object(files[i], where);
    PayloadFile file;
    file.path = Text(entry, "path", where);
    // -1: the writer could not read the file.
    const std::optional<int64_t> size = Whole(Field(entry, "size", where), -1, std::numeric_limits<int64_t>::max());
    if (!size) throw Refusal{where + ".size is not a whole number of bytes"};
    file.size = *size;
    const std::optional<int64_t> sum = Whole(Field(entry, "sum", where), 0, std::numeric_limits<uint32_t>::max());
    if (!sum) throw Refusal{where + ".sum is not a whole number from 0 to 4294967295"};
    file.sum = uint32_t(*sum);
    const auto [earlier, added] = seen.emplace(file.path, i);
    if (!added) throw Refusal{Format("%s has the path of payload.files[%zu]", where.c_str(), earlier->second)};
    read.files.push_back(file);
  }
  return read;
}

std::vector<RetryController> ReadControllers(const Json& report) {
  const Json& controllers = Field(report, "controllers", "it");
  if (!controllers.is_array()) throw Refusal{"controllers is not an array"};
  if (controllers.empty()) throw Refusal{"controllers is empty"};
  std::vector<RetryController> read;
  // Two entries for one controller would have two members upgrade it at once.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < controllers.size(); ++i) {
    const std::string where = Format("controllers[%zu]", i);
    RetryController controller;
    controller.record = Object(controllers[i], where);
    controller.mac = Text(controller.record, "mac", where);
    if (!IsMacText(controller.mac)) throw Refusal{where + ".mac " + Quoted(controller.mac) + " is not a MAC"};
    const Json& exit = Field(controller.record, "exit", where);
    if (!exit.is_null()) {
      const std::optional<int64_t> code = Whole(exit, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      if (!code) throw Refusal{where + ".exit is neither a whole number nor null"};
      controller.exit = int(*code);
    }
    const auto [earlier, added] = seen.emplace(NormalizeMac(controller.mac), i);
    if (!added) {
      throw Refusal{Format("%s names %s, as controllers[%zu] does", where.c_str(), controller.mac.c_str(),
                           earlier->second)};
    }
    read.push_back(std::move(controller));
  }
  return read;
}

// "N bytes, sum S", or what the writer recorded for a file it could not read.
std::string Described(const PayloadFile& file) {
  if (file.size < 0) return "unreadable";
  return Format("%lld bytes, sum %u", (long long)file.size, file.sum);
}

}  // namespace

bool RetryController::ToRetry() const { return !exit || *exit != kExitCompleted; }

std::vector<std::string> RetrySource::MacsToRetry() const {
  std::vector<std::string> macs;
  for (const RetryController& controller : controllers) {
    if (controller.ToRetry()) macs.push_back(controller.mac);
  }
  return macs;
}

int ReadRetryReport(const std::string& path, RetrySource* source, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return 0;
  try {
    Json report;
    try {
      report = Json::parse(text);
    } catch (const Json::parse_error& parse) {
      throw Refusal{Format("not JSON (a syntax error at byte %zu)", parse.byte)};
    }
    if (!report.is_object()) throw Refusal{"it is not a JSON object"};
    RetrySource read;
    read.payload = ReadPayload(report);
    read.controllers = ReadControllers(report);
    *source = std::move(read);
    return 1;
  } catch (const Refusal& refusal) {
    *error = path + " is not a bsplift report: " + refusal.reason;
    return 0;
  }
}

std::string PayloadDifference(const Payload& recorded, const Payload& now) {
  std::map<std::string, const PayloadFile*> here;
  for (const PayloadFile& file : now.files) here.emplace(file.path, &file);
  std::map<std::string, const PayloadFile*> there;
  for (const PayloadFile& file : recorded.files) {
    there.emplace(file.path, &file);
    auto found = here.find(file.path);
    if (found == here.end()) return file.path + " is in the report and no longer here";
    const PayloadFile& current = *found->second;
    const bool size = current.size != file.size;
    const bool sum = current.sum != file.sum;
    if (size || sum) {
      return file.path + " changed in " + (size && sum ? "size and sum" : size ? "size" : "sum") + ": " +
             Described(file) + " in the report; " + Described(current) + " here";
    }
  }
  for (const PayloadFile& file : now.files) {
    if (!there.count(file.path)) return file.path + " is here and not in the report";
  }
  return "";
}

Json CarriedRecord(const Json& record) {
  Json carried = record;
  carried["carried"] = true;
  return carried;
}

}  // namespace fleet
