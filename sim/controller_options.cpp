// A controller's options by name, with the ranges each takes (see controller_options.h).
#include "sim/controller_options.h"

#include <cctype>
#include <cstdint>
#include <sstream>

#include "base/arguments.h"
#include "sim/controller.h"

namespace sim {
namespace {

using base::ParseNumber;

// Upper bounds for the numeric options; a value above its cap makes ApplyControllerOption give 0.
constexpr uint32_t kMaxRebootSeconds = 24 * 3600;
constexpr uint32_t kMaxFaultMs = 3600u * 1000u;
constexpr int kMaxRequestCode = 32767;
constexpr uint32_t kMaxFloodPerSecond = 1000000;
constexpr int kMaxBusyLogins = 1000000;
constexpr uint32_t kMaxAirAfterScriptSeconds = 24 * 3600;

// Help order. The flag marks the four repeatable options, whose uses add to a set.
// ApplyControllerOption and ClearControllerOption match on these name strings, so a new or renamed
// entry needs its branch there too.
const std::vector<ControllerOption> kOptions = {
    {"--port", "N", "TCP port of the message service (default 7000)", OptionValue::Number, false},
    {"--mac", "TEXT", "MAC address as 12 hex characters (default 0050C2000001)", OptionValue::Text, false},
    {"--name", "TEXT", "controller name, up to 27 characters (default CONTROLLER)", OptionValue::Text, false},
    {"--type", "N", "system type 0-255 (default 9)", OptionValue::Number, false},
    {"--subtype", "N", "subtype 0-255 (default 0)", OptionValue::Number, false},
    {"--second-text", "TEXT", "second text of the discovery answer (default empty)", OptionValue::Text, false},
    {"--reboot-seconds", "N", "time off the air after the upgrade script (default 5)", OptionValue::Number, false},
    {"--accept-kinds", "LIST", "accepted client kinds, e.g. 3,19 (default 19 for type 9, else 3)",
     OptionValue::Numbers, false},
    {"--pass-phrase", "TEXT", "pass phrase the login proof is made with (default empty)", OptionValue::Text, false},
    {"--no-discovery", nullptr, "do not answer discovery probes (no UDP socket at all)", OptionValue::None, false},
    {"--answer-by-broadcast", nullptr, "answer probes to 255.255.255.255 at the probe's port, not to its sender",
     OptionValue::None, false},
    {"--dry-commands", nullptr, "answer shell lines as run but run none (the disk stays as it is)", OptionValue::None,
     false},
    {"--ignore-code", "N", "fault: never answer requests with this code (repeatable)", OptionValue::Number, true},
    {"--ignore-command", "LINE", "fault: run this shell line but never answer it (repeatable)", OptionValue::Text,
     true},
    {"--refuse-file", "NAME", "fault: refuse the announcement of this file, e.g. BSP/UPGRADE\\X (repeatable)",
     OptionValue::Text, true},
    {"--change-after-receive", "NAME",
     "fault: each time this file is received whole, flip the lowest bit of its first byte once stored, size "
     "kept (an empty one gains a zero byte), so that its size and byte sum read back differ from what was "
     "sent; named as for --refuse-file (repeatable)",
     OptionValue::Text, true},
    {"--busy-logins", "N",
     "fault: refuse the login of the first N connections, as a controller busy with another client; each "
     "connection that tries a login counts (once), and a client that tries a second system type on a new "
     "connection spends two",
     OptionValue::Number, false},
    {"--answer-delay-ms", "N", "fault: send every answer this much later", OptionValue::Number, false},
    {"--drop-after-chunk-bytes", "N", "fault: close a connection after N file chunk bytes", OptionValue::Number,
     false},
    {"--stall-after-bytes", "N", "fault: stop reading a connection after N bytes", OptionValue::Number, false},
    {"--stall-ms", "N", "fault: with --stall-after-bytes, read on after N ms (default: never)", OptionValue::Number,
     false},
    {"--broken-length-on", "N", "fault: answer this request code with a header of a broken length",
     OptionValue::Number, false},
    {"--broken-length-value", "N", "fault: the length field sent by --broken-length-on (default -1)",
     OptionValue::Number, false},
    {"--flood-per-second", "N", "fault: unrequested messages to all sinks per connection and second",
     OptionValue::Number, false},
    {"--air-after-script", "S",
     "fault: stay on the air S seconds after the upgrade script line, answering discovery and serving "
     "connections, before going off the air for the reboot (default 0: at once)",
     OptionValue::Number, false},
    {"--never-return", nullptr, "fault: stay off the air after the upgrade script", OptionValue::None, false},
    {"--silent", nullptr, "fault: send no unrequested messages to all sinks (answers still go)", OptionValue::None,
     false},
};

// Parses a comma-separated list such as "3,19" into a local vector. *kinds is replaced only when
// every part parses, so a bad list leaves the earlier kinds in place.
bool ParseKinds(const std::string& text, std::vector<int>* kinds) {
  std::stringstream in(text);
  std::vector<int> parsed;
  // For empty text, getline yields no part, so parsed stays empty and the check below fails before
  // text.back() is reached.
  for (std::string part; std::getline(in, part, ',');) {
    int kind = 0;
    // Each part must be a whole number from 0 up to the largest int32.
    if (!ParseNumber(part, 0, 0x7FFFFFFF, &kind)) return false;
    parsed.push_back(kind);
  }
  // getline drops a trailing empty part: "3," would pass as "3".
  if (parsed.empty() || text.back() == ',') return false;
  *kinds = parsed;
  return true;
}

// Accepts exactly kAnswerMacChars characters, each a hex digit of either case; "0050c2000001"
// passes and "0050C200000G" fails.
bool IsMac(const std::string& text) {
  if (text.size() != kAnswerMacChars) return false;
  for (char c : text) {
    // The cast to unsigned char keeps std::isxdigit defined for chars with the high bit set.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Takes value into *field when ok; gives ok.
bool Take(bool ok, const std::string& value, std::string* field) {
  // Lets a validity check and its assignment share one line in ApplyControllerOption: a false
  // check leaves the field untouched.
  if (ok) *field = value;
  return ok;
}

}  // namespace

// The same vector every call, so pointers returned by FindControllerOption stay valid.
const std::vector<ControllerOption>& ControllerOptions() { return kOptions; }

// Linear search by exact command-line name, dashes included; a camelCase site-file name is not
// found here and must be matched through CamelCaseName.
const ControllerOption* FindControllerOption(const std::string& name) {
  for (const ControllerOption& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Skips the leading "--", drops each later dash and upper-cases the letter after it. For
// "--answer-delay-ms": "answer" is copied, '-' sets upper, 'd' becomes 'D', and the result is
// "answerDelayMs".
std::string CamelCaseName(const ControllerOption& option) {
  std::string camel;
  bool upper = false;
  for (const char* c = option.name + 2; *c; ++c) {
    if (*c == '-') {
      upper = true;
      continue;
    }
    camel += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return camel;
}

// Dispatches on the option's name. Text checks go through Take and lists through ParseKinds, both
// of which keep the old value on failure. A name with no branch gives 0.
int ApplyControllerOption(const ControllerOption& option, const std::string& value, ControllerConfig* config) {
  const std::string name = option.name;
  ControllerFaults& faults = config->faults;
  bool ok = true;
  if (name == "--port") {
    // The lower bound is 1, so port 0 (any free port) can only come from the config default, never
    // from this option.
    ok = ParseNumber<uint16_t>(value, 1, 65535, &config->port);
  } else if (name == "--mac") {
    ok = Take(IsMac(value), value, &config->mac);
  } else if (name == "--name") {
    // Non-empty and strictly shorter than kAnswerNameBytes, so the name fits the discovery
    // answer's name field.
    ok = Take(!value.empty() && value.size() < kAnswerNameBytes, value, &config->name);
  } else if (name == "--type") {
    ok = ParseNumber<uint8_t>(value, 0, 255, &config->type);
  } else if (name == "--subtype") {
    ok = ParseNumber<uint8_t>(value, 0, 255, &config->subtype);
  } else if (name == "--second-text") {
    ok = Take(value.size() <= kMaxSecondTextChars, value, &config->secondText);
  } else if (name == "--reboot-seconds") {
    // Zero is allowed, so the controller can come straight back on the air.
    ok = ParseNumber<uint32_t>(value, 0, kMaxRebootSeconds, &config->rebootSeconds);
  } else if (name == "--accept-kinds") {
    ok = ParseKinds(value, &config->acceptedKinds);
  } else if (name == "--pass-phrase") {
    // Any text is taken, the empty one included, so the pass phrase needs no check.
    config->passPhrase = value;
  } else if (name == "--no-discovery") {
    // Flags ignore value entirely; ClearControllerOption turns them back off.
    config->discovery = false;
  } else if (name == "--answer-by-broadcast") {
    config->answerByBroadcast = true;
  } else if (name == "--dry-commands") {
    config->dryCommands = true;
  } else if (name == "--ignore-code") {
    int code = 0;
    // Codes are bounded by the int16 range the wire uses for request codes.
    ok = ParseNumber(value, 0, kMaxRequestCode, &code);
    if (ok) faults.ignoredCodes.insert(code);
  } else if (name == "--ignore-command") {
    // Empty text is refused for the three name sets, because an empty shell line or file name
    // would never be matched.
    ok = !value.empty();
    if (ok) faults.ignoredCommands.insert(value);
  } else if (name == "--refuse-file") {
    ok = !value.empty();
    if (ok) faults.refusedFiles.insert(value);
  } else if (name == "--change-after-receive") {
    ok = !value.empty();
    if (ok) faults.changedFiles.insert(value);
  } else if (name == "--busy-logins") {
    // The count of connections whose login is turned away; see OnLogin's loginTurn.
    ok = ParseNumber(value, 0, kMaxBusyLogins, &faults.busyLogins);
  } else if (name == "--answer-delay-ms") {
    ok = ParseNumber<uint32_t>(value, 0, kMaxFaultMs, &faults.answerDelayMs);
  } else if (name == "--drop-after-chunk-bytes") {
    ok = ParseNumber<int64_t>(value, 0, INT64_MAX, &faults.dropAfterChunkBytes);
  } else if (name == "--stall-after-bytes") {
    ok = ParseNumber<int64_t>(value, 0, INT64_MAX, &faults.stallAfterBytes);
  } else if (name == "--stall-ms") {
    // The minimum is 1 because stallMs 0 means never reading on. That default is kept by leaving
    // this option out, not by passing 0.
    ok = ParseNumber<uint32_t>(value, 1, kMaxFaultMs, &faults.stallMs);
  } else if (name == "--broken-length-on") {
    // The minimum is 1 because Answer treats brokenLengthOn 0 as off.
    ok = ParseNumber(value, 1, kMaxRequestCode, &faults.brokenLengthOn);
  } else if (name == "--broken-length-value") {
    // The full int32 range, so negative length fields such as the default -1 can be sent.
    ok = ParseNumber<int32_t>(value, INT32_MIN, INT32_MAX, &faults.brokenLength);
  } else if (name == "--flood-per-second") {
    // The minimum is 1, since 0 is the config's off value and is reached by leaving the option
    // out.
    ok = ParseNumber<uint32_t>(value, 1, kMaxFloodPerSecond, &faults.floodPerSecond);
  } else if (name == "--air-after-script") {
    ok = ParseNumber<uint32_t>(value, 0, kMaxAirAfterScriptSeconds, &faults.airAfterScriptSeconds);
  } else if (name == "--never-return") {
    faults.neverReturn = true;
  } else if (name == "--silent") {
    faults.silent = true;
  } else {
    // An option the table lists but this chain lacks also lands here.
    ok = false;
  }
  return ok ? 1 : 0;
}

// Only flags and repeatable sets have a clear state. An option that takes a single value keeps it
// until the next ApplyControllerOption replaces it.
void ClearControllerOption(const ControllerOption& option, ControllerConfig* config) {
  const std::string name = option.name;
  ControllerFaults& faults = config->faults;
  if (name == "--no-discovery") {
    config->discovery = true;
  } else if (name == "--answer-by-broadcast") {
    config->answerByBroadcast = false;
  } else if (name == "--dry-commands") {
    config->dryCommands = false;
  } else if (name == "--ignore-code") {
    faults.ignoredCodes.clear();
  } else if (name == "--ignore-command") {
    faults.ignoredCommands.clear();
  } else if (name == "--refuse-file") {
    faults.refusedFiles.clear();
  } else if (name == "--change-after-receive") {
    faults.changedFiles.clear();
  } else if (name == "--never-return") {
    faults.neverReturn = false;
  } else if (name == "--silent") {
    faults.silent = false;
  }
}

}  // namespace sim
