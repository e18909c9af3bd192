// A site's controllers from a template: numbered copies, or a site file (see site_config.h).
#include "sim/site_config.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "base/ascii_case.h"
#include "sim/controller_options.h"

namespace sim {
namespace {

using nlohmann::json;

// The largest 48-bit MAC; NumberedSite refuses counts whose MACs would run past it.
constexpr uint64_t kLastMac = 0xFFFFFFFFFFFFull;
// One byte of the answer's name field stays for the terminator.
constexpr size_t kMaxNameChars = kAnswerNameBytes - 1;
constexpr uint32_t kLastPort = 65535;
constexpr char kMacField[] = "mac";
constexpr char kPortField[] = "port";

std::string SizeRefused(int64_t count) {
  return "a site has 1 to " + std::to_string(kMaxSiteControllers) + " controllers, not " + std::to_string(count);
}

bool MacNumber(const std::string& mac, uint64_t* number) {
  // Exactly 12 hex digits in either case with nothing left over: "00A0C9FFFFFF" passes, while an
  // 11-digit text or a "0x" prefix fails.
  if (mac.size() != kAnswerMacChars) return false;
  auto [end, error] = std::from_chars(mac.data(), mac.data() + mac.size(), *number, 16);
  return error == std::errc() && end == mac.data() + mac.size();
}

std::string MacText(uint64_t number) {
  char text[kAnswerMacChars + 1];
  // Zero-padded upper case: 10 becomes "00000000000A"; callers keep number at or below kLastMac,
  // so it fits in 12 digits.
  std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(number));
  return text;
}

// The template's name with "-number" after it; the name gives way so that the number survives.
std::string NumberedName(const std::string& name, int number) {
  const std::string suffix = "-" + std::to_string(number);
  // A 30-character name with number 3 keeps its first 25 characters before "-3", 27 in all; a
  // short name is kept whole.
  return name.substr(0, kMaxNameChars - suffix.size()) + suffix;
}

std::string SandboxOf(const ControllerConfig& templ, const std::string& mac) {
  return (std::filesystem::path(templ.root) / mac).string();
}

// The port of the member at index when it names none: 0 stays 0 (any free port). 0 when it runs
// past the last port.
int PortAt(uint16_t first, size_t index, uint16_t* port) {
  if (first == 0) {
    *port = 0;
    return 1;
  }
  // Summed in size_t, so nothing wraps at 16 bits: first 65534 with index 2 gives 65536 and is
  // refused, index 1 gives 65535.
  if (first + index > kLastPort) return 0;
  *port = uint16_t(first + index);
  return 1;
}

const ControllerOption* OptionOfField(const std::string& field) {
  for (const ControllerOption& option : ControllerOptions()) {
    // An exact, case-sensitive match of the camelCase name, so "AnswerDelayMs" is no field.
    if (CamelCaseName(option) == field) return &option;
  }
  return nullptr;
}

// What a JSON value is as an option's value text: a whole number as its decimals, a string as it
// is. 0 when the value is of the wrong kind for the option.
int ValueText(const ControllerOption& option, const json& value, std::string* text) {
  // Only integers count: 5.0 or "5" is refused for a number option.
  if (option.value == OptionValue::Number && value.is_number_integer()) {
    *text = value.dump();
    return 1;
  }
  if (option.value == OptionValue::Text && value.is_string()) {
    *text = value.get<std::string>();
    return 1;
  }
  return 0;
}

std::string KindWanted(const ControllerOption& option) {
  if (option.value == OptionValue::None) return "true or false";
  const char* one = option.value == OptionValue::Text ? "a string" : "a whole number";
  const char* many = option.value == OptionValue::Text ? "strings" : "whole numbers";
  if (option.repeatable || option.value == OptionValue::Numbers) return std::string("a list of ") + many;
  return one;
}

// Applies one field of an entry to config; 1, or 0 with *problem.
int ApplyField(const ControllerOption& option, const json& value, ControllerConfig* config, std::string* problem) {
  const auto refuse = [problem](const std::string& why) {
    *problem = why;
    return 0;
  };
  const std::string wanted = "takes " + KindWanted(option);
  if (option.value == OptionValue::None) {
    if (!value.is_boolean()) return refuse(wanted);
    // Cleared first so that false turns off a flag the template set; true clears it and sets it
    // again.
    ClearControllerOption(option, config);
    if (value.get<bool>()) ApplyControllerOption(option, "", config);
    return 1;
  }
  if (option.value == OptionValue::Numbers) {
    if (!value.is_array()) return refuse(wanted);
    std::string list;
    for (const json& item : value) {
      if (!item.is_number_integer()) return refuse(wanted);
      // [1, 2, 3] becomes the single text "1,2,3" handed to ApplyControllerOption.
      list += (list.empty() ? "" : ",") + item.dump();
    }
    return ApplyControllerOption(option, list, config) ? 1 : refuse("bad value " + value.dump());
  }
  std::string text;
  if (!option.repeatable) {
    if (!ValueText(option, value, &text)) return refuse(wanted);
    return ApplyControllerOption(option, text, config) ? 1 : refuse("bad value " + value.dump());
  }
  if (!value.is_array()) return refuse(wanted);
  // The list replaces the template's whole set: cleared before the first item, so an empty list
  // leaves none.
  ClearControllerOption(option, config);
  for (const json& item : value) {
    if (!ValueText(option, item, &text)) return refuse(wanted);
    if (!ApplyControllerOption(option, text, config)) return refuse("bad value " + item.dump() + " in the list");
  }
  return 1;
}

// Entry index of the site file as *member; 1, or 0 with *error.
int EntryToConfig(const json& entry, size_t index, const ControllerConfig& templ, ControllerConfig* member,
                  std::string* error) {
  std::string where = "entry [" + std::to_string(index) + "]";
  const auto fail = [error, &where](const std::string& field, const std::string& problem) {
    *error = where + (field.empty() ? " " : ", field \"" + field + "\": ") + problem;
    return 0;
  };
  if (!entry.is_object()) return fail("", "is no JSON object");
  auto mac = entry.find(kMacField);
  if (mac == entry.end()) return fail("", "has no \"mac\", which every entry needs");
  *member = templ;
  std::string problem;
  // The MAC is applied before every other field, wherever it stands in the object, so each later
  // error names it.
  if (!ApplyField(*FindControllerOption("--mac"), *mac, member, &problem)) return fail(kMacField, problem);
  where += " (" + member->mac + ")";
  bool portGiven = false;
  // With nlohmann::json's default objects, kept in a std::map, items come in key order, not file
  // order.
  for (const auto& [field, value] : entry.items()) {
    if (field == kMacField) continue;
    const ControllerOption* option = OptionOfField(field);
    if (!option) return fail(field, "no such field");
    if (!ApplyField(*option, value, member, &problem)) return fail(field, problem);
    portGiven = portGiven || field == kPortField;
  }
  // An explicit "port" is used as given, even 0; only an entry without one gets the template's
  // port plus its index.
  if (!portGiven && !PortAt(templ.port, index, &member->port)) {
    return fail(kPortField, "none given, and " + std::to_string(templ.port) + " + " + std::to_string(index) +
                                " runs past " + std::to_string(kLastPort));
  }
  // Set last, from the final MAC, so no field of the entry decides where the sandbox goes.
  member->root = SandboxOf(templ, member->mac);
  return 1;
}

// Two members with one MAC (in any case) or one port; 1 when there are none, else 0 with *error.
int CheckDistinct(const std::vector<ControllerConfig>& site, std::string* error) {
  std::map<std::string, size_t> macs;
  std::map<uint16_t, size_t> ports;
  for (size_t i = 0; i < site.size(); ++i) {
    std::string mac = site[i].mac;
    // An upper-cased copy, so "00a0c9000001" and "00A0C9000001" clash.
    for (char& c : mac) c = base::UpperAscii(c);
    auto [sameMac, newMac] = macs.emplace(mac, i);
    if (!newMac) {
      *error = "entries [" + std::to_string(sameMac->second) + "] and [" + std::to_string(i) + "] share the MAC " + mac;
      return 0;
    }
    if (site[i].port == 0) continue;  // any free port: the system gives each its own
    // The report names the earlier entry that took the port first, then the later one.
    auto [samePort, newPort] = ports.emplace(site[i].port, i);
    if (!newPort) {
      *error = "entries [" + std::to_string(samePort->second) + "] and [" + std::to_string(i) + "] share the port " +
               std::to_string(site[i].port);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int NumberedSite(const ControllerConfig& templ, int count, std::vector<ControllerConfig>* site, std::string* error) {
  const auto fail = [error](const std::string& why) {
    *error = why;
    return 0;
  };
  // Every limit is checked before *site is cleared, so a refused request leaves it as it was.
  if (count < 1 || count > kMaxSiteControllers) return fail(SizeRefused(count));
  const std::string controllers = std::to_string(count) + " controllers";
  uint64_t first = 0;
  uint16_t port = 0;
  if (!MacNumber(templ.mac, &first)) return fail("the MAC " + templ.mac + " is no 12 hex digits");
  // first is at most kLastMac, so the sum cannot overflow; MAC 000000000001 with count 3 gives
  // 000000000001, 000000000002 and 000000000003.
  if (first + uint64_t(count - 1) > kLastMac) {
    return fail("the MACs of " + controllers + " from " + templ.mac + " run past " + MacText(kLastMac));
  }
  if (!PortAt(templ.port, size_t(count - 1), &port)) {
    return fail("the ports of " + controllers + " from " + std::to_string(templ.port) + " run past " +
                std::to_string(kLastPort));
  }
  site->clear();
  for (int i = 0; i < count; ++i) {
    ControllerConfig member = templ;
    member.mac = MacText(first + uint64_t(i));
    // Names count from 1: copy 0 of "Lift" is "Lift-1".
    member.name = NumberedName(templ.name, i + 1);
    // Its result is not checked: the last index passed PortAt above, and a lower index gives a
    // lower port.
    PortAt(templ.port, size_t(i), &member.port);
    member.root = SandboxOf(templ, member.mac);
    site->push_back(std::move(member));
  }
  return 1;
}

int SiteFromJson(const std::string& text, const ControllerConfig& templ, std::vector<ControllerConfig>* site,
                 std::string* error) {
  json entries;
  try {
    entries = json::parse(text);
  } catch (const json::parse_error& e) {
    // What follows the library's "[json.exception.parse_error.N] " says where and what.
    const std::string what = e.what();
    const size_t tag = what.find("] ");
    *error = "no JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
    return 0;
  }
  if (!entries.is_array()) {
    *error = "no JSON array of controllers";
    return 0;
  }
  // Checked before any entry is read, so an oversized site fails without naming an entry.
  if (entries.empty() || entries.size() > size_t(kMaxSiteControllers)) {
    *error = SizeRefused(int64_t(entries.size()));
    return 0;
  }
  // Built apart and moved into *site only after every entry and the distinctness check pass; on
  // any error *site is untouched.
  std::vector<ControllerConfig> members(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Stops at the first bad entry; EntryToConfig has already written *error.
    if (!EntryToConfig(entries[i], i, templ, &members[i], error)) return 0;
  }
  if (!CheckDistinct(members, error)) return 0;
  *site = std::move(members);
  return 1;
}

}  // namespace sim
