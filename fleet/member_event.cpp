#include "fleet/member_event.h"

#include <nlohmann/json.hpp>

namespace fleet {
namespace {

using Json = nlohmann::ordered_json;

struct KindName {
  EventKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {EventKind::Listed, "listed"}, {EventKind::Started, "started"}, {EventKind::Log, "log"},
    {EventKind::Bars, "bars"},     {EventKind::Box, "box"},         {EventKind::Result, "result"},
};

const char* NameOf(EventKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "";
}

}  // namespace

std::string EncodeEvent(const MemberEvent& event) {
  Json object;
  object["event"] = NameOf(event.kind);
  switch (event.kind) {
    case EventKind::Listed:
      object["mac"] = event.mac;
      object["address"] = event.address;
      object["port"] = event.port;
      object["model"] = event.model;
      object["type"] = event.type;
      object["subtype"] = event.subtype;
      object["line"] = event.text;
      break;
    case EventKind::Started:
      break;
    case EventKind::Log:
      object["line"] = event.text;
      break;
    case EventKind::Bars:
      object["total"] = event.totalPercent;
      object["item"] = event.itemPercent;
      break;
    case EventKind::Box:
      object["text"] = event.text;
      object["answer"] = event.answer;
      break;
    case EventKind::Result: {
      object["exit"] = event.exitCode;
      object["result"] = event.words;
      Json files = Json::array();
      for (const FileVerdict& file : event.files) files.push_back(Json{{"path", file.path}, {"verdict", file.verdict}});
      object["files"] = files;
      break;
    }
  }
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int DecodeEvent(const std::string& line, MemberEvent* event) {
  Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object() || !object.contains("event")) return 0;
  MemberEvent decoded;
  bool known = false;
  for (const KindName& entry : kKindNames) {
    if (object["event"] == entry.name) {
      decoded.kind = entry.kind;
      known = true;
    }
  }
  if (!known) return 0;
  // A field of the wrong type leaves the event unread rather than half read.
  try {
    switch (decoded.kind) {
      case EventKind::Listed:
        decoded.mac = object.at("mac").get<std::string>();
        decoded.address = object.at("address").get<std::string>();
        decoded.port = object.at("port").get<uint16_t>();
        decoded.model = object.at("model").get<std::string>();
        decoded.type = object.at("type").get<int>();
        decoded.subtype = object.at("subtype").get<int>();
        decoded.text = object.at("line").get<std::string>();
        break;
      case EventKind::Started:
        break;
      case EventKind::Log:
        decoded.text = object.at("line").get<std::string>();
        break;
      case EventKind::Bars:
        decoded.totalPercent = object.at("total").get<int>();
        decoded.itemPercent = object.at("item").get<int>();
        break;
      case EventKind::Box:
        decoded.text = object.at("text").get<std::string>();
        decoded.answer = object.at("answer").get<std::string>();
        break;
      case EventKind::Result:
        decoded.exitCode = object.at("exit").get<int>();
        decoded.words = object.at("result").get<std::string>();
        for (const Json& file : object.at("files")) {
          decoded.files.push_back(FileVerdict{file.at("path").get<std::string>(), file.at("verdict").get<std::string>()});
        }
        break;
    }
  } catch (const Json::exception&) {
    return 0;
  }
  *event = std::move(decoded);
  return 1;
}

}  // namespace fleet
