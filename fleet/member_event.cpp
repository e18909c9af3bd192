/*
 * Encodes and decodes the member event stream: one JSON object per line, keyed by "event" with its
 * kind's name from one shared table, followed by that kind's fields. Encoding writes what the
 * event holds. Decoding is strict: it parses without exceptions, then reads each field through
 * helpers that throw Unreadable on a missing, mistyped or out-of-range value. DecodeEvent turns
 * that into 0 before *event is touched.
 */
#include "fleet/member_event.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace fleet {
namespace {

using Json = nlohmann::ordered_json;

struct KindName {
  EventKind kind;
  const char* name;
};
// Both directions use this one table, so a kind's wire name cannot differ between writer and
// reader.
constexpr KindName kKindNames[] = {
    {EventKind::Listed, "listed"}, {EventKind::Started, "started"}, {EventKind::Log, "log"},
    {EventKind::Bars, "bars"},     {EventKind::Box, "box"},         {EventKind::File, "file"},
    {EventKind::Verify, "verify"}, {EventKind::Result, "result"},
};

const char* NameOf(EventKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  // The table names all eight kinds, so no enumerator reaches this empty name.
  return "";
}

// A field that is missing or of another type ends the reading: the event is not taken at all.
struct Unreadable {};

std::string Text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) throw Unreadable{};
  return found->get<std::string>();
}

// A whole number within [min, max]; a fraction, a text or a number out of range is unreadable
// (a cast of one that does not fit would be undefined).
int64_t Whole(const Json& object, const char* key, int64_t min, int64_t max) {
  auto found = object.find(key);
  if (found == object.end()) throw Unreadable{};
  int64_t value = 0;
  // nlohmann stores a non-negative integer parsed from text as unsigned and a negative one as
  // signed, so the two are read apart.
  if (found->is_number_integer() && !found->is_number_unsigned()) {
    value = found->get<int64_t>();
  } else if (found->is_number_unsigned()) {
    uint64_t big = found->get<uint64_t>();
    // Example: 18446744073709551615 exceeds int64's maximum and is refused instead of wrapping to
    // a negative value.
    if (big > uint64_t(std::numeric_limits<int64_t>::max())) throw Unreadable{};
    value = int64_t(big);
  } else {
    throw Unreadable{};
  }
  if (value < min || value > max) throw Unreadable{};
  return value;
}

int Int(const Json& object, const char* key) {
  // The range is all of int, so the narrowing cast cannot change the value.
  return int(Whole(object, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A key that may be left out: "" then; when it is there, of its type.
std::string OptionalText(const Json& object, const char* key) {
  // A key that is present but not a string is still unreadable; it is not treated as absent.
  return object.contains(key) ? Text(object, key) : std::string();
}

FileVerdict Verdict(const Json& object) {
  if (!object.is_object()) throw Unreadable{};
  // An absent verify reads as "", matching VerdictJson, which leaves an empty one out.
  return FileVerdict{Text(object, "path"), Text(object, "verdict"), OptionalText(object, "verify")};
}

Json VerdictJson(const FileVerdict& file) {
  Json object{{"path", file.path}, {"verdict", file.verdict}};
  // Leaving an empty verify out keeps encoding and decoding symmetric: decoding gives "" back.
  if (!file.verify.empty()) object["verify"] = file.verify;
  return object;
}

}  // namespace

std::string EncodeEvent(const MemberEvent& event) {
  Json object;
  object["event"] = NameOf(event.event);
  switch (event.event) {
    case EventKind::Listed:
      object["mac"] = event.listing.mac;
      object["address"] = event.listing.address;
      object["port"] = event.listing.port;
      object["model"] = event.listing.model;
      object["type"] = event.listing.type;
      object["subtype"] = event.listing.subtype;
      object["line"] = event.listing.line;
      break;
    case EventKind::Started:
      break;
    case EventKind::Log:
      object["line"] = event.line;
      break;
    case EventKind::Bars:
      object["total"] = event.total;
      object["item"] = event.item;
      break;
    case EventKind::Box:
      object["text"] = event.text;
      object["answer"] = event.answer;
      break;
    case EventKind::File:
      object["path"] = event.path;
      object["verdict"] = event.verdict;
      break;
    case EventKind::Verify:
      object["path"] = event.path;
      object["verify"] = event.verify;
      break;
    case EventKind::Result: {
      object["exit"] = event.exit;
      object["result"] = event.result;
      Json files = Json::array();
      for (const FileVerdict& file : event.files) files.push_back(VerdictJson(file));
      object["files"] = files;
      break;
    }
  }
  // An indent of -1 keeps the event on one line. The replace handler substitutes invalid UTF-8
  // instead of throwing.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int DecodeEvent(const std::string& line, MemberEvent* event) {
  // Checked before parsing, so an oversized line costs no JSON work.
  if (line.size() > kMaxEventLineBytes) return 0;
  // With exceptions off, malformed text yields a discarded value rather than a throw.
  Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return 0;
  MemberEvent decoded;
  try {
    const std::string name = Text(object, "event");
    bool known = false;
    // Names in the table are distinct, so at most one entry matches.
    for (const KindName& entry : kKindNames) {
      if (name == entry.name) {
        decoded.event = entry.kind;
        known = true;
      }
    }
    if (!known) return 0;
    switch (decoded.event) {
      case EventKind::Listed:
        decoded.listing.mac = Text(object, "mac");
        decoded.listing.address = Text(object, "address");
        decoded.listing.port = uint16_t(Whole(object, "port", 0, 65535));
        decoded.listing.model = Text(object, "model");
        decoded.listing.type = Int(object, "type");
        decoded.listing.subtype = Int(object, "subtype");
        decoded.listing.line = Text(object, "line");
        break;
      case EventKind::Started:
        break;
      case EventKind::Log:
        decoded.line = Text(object, "line");
        break;
      case EventKind::Bars:
        decoded.total = int(Whole(object, "total", 0, 100));
        decoded.item = int(Whole(object, "item", 0, 100));
        break;
      case EventKind::Box:
        decoded.text = Text(object, "text");
        decoded.answer = Text(object, "answer");
        break;
      case EventKind::File:
        decoded.path = Text(object, "path");
        decoded.verdict = Text(object, "verdict");
        break;
      case EventKind::Verify:
        decoded.path = Text(object, "path");
        decoded.verify = Text(object, "verify");
        break;
      case EventKind::Result: {
        decoded.exit = Int(object, "exit");
        decoded.result = Text(object, "result");
        auto files = object.find("files");
        if (files == object.end() || !files->is_array()) throw Unreadable{};
        // One bad element in files rejects the whole result event, not just that file.
        for (const Json& file : *files) decoded.files.push_back(Verdict(file));
        break;
      }
    }
  } catch (const Unreadable&) {
    // decoded is dropped here, so a partly read line leaves *event unchanged.
    return 0;
  }
  *event = std::move(decoded);
  return 1;
}

}  // namespace fleet
