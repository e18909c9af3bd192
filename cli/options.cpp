/*
 * Turns the argument vector into a CommandLine for list, upgrade, check, help or version, filling
 * *error and returning 0 at the first thing refused. ParseCommandLine first looks for -h, --help
 * and --version anywhere on the line. It then passes the rest to a Parser chosen by the first
 * argument. Each option is split by SplitOption, its value taken inline or from the next argument
 * by Value, then checked against a range or the filter table. upgrade and check share
 * ParseMacCommand, steered by which MacCommand fields are non-null. The upgrade's combinations are
 * judged by CheckUpgrade only once every argument has been read.
 */
#include "cli/options.h"

#include <optional>
#include <set>

#include "cli/usage.h"
#include "discovery/device_types.h"
#include "discovery/mac_text.h"
#include "fleet/member_command.h"
#include "fleet/rollout.h"
#include "base/arguments.h"
#include "base/ascii_case.h"

namespace {

// A whole day is far more than any wait a person means; a larger figure is a typing slip.
constexpr uint32_t kMaxSeconds = 86400;
// More controllers than any site holds: a larger count is a typing slip.
constexpr uint32_t kMaxSiteControllers = 100000;

// Returns 1 or 0 as a truth value, as all the parsers here do; the range is 0 to kMaxSeconds.
int ParseSeconds(const std::string& option, const std::string& value, uint32_t* seconds, std::string* error) {
  if (!base::ParseNumber<uint32_t>(value, 0, kMaxSeconds, seconds)) {
    *error = option + " wants a number of seconds from 0 to " + std::to_string(kMaxSeconds) + ", not \"" + value + "\"";
    return 0;
  }
  return 1;
}

// Splits "--name=value"; a bare "--name" leaves *value empty and *inlineValue false.
void SplitOption(const std::string& arg, std::string* name, std::string* value, bool* inlineValue) {
  // Only arguments starting with "--" are split, so "--wait=30" gives "--wait" and "30", while
  // "-C=x" stays whole as a name. "--wait=" is inline with an empty value.
  size_t eq = arg.find('=');
  *inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
  *name = *inlineValue ? arg.substr(0, eq) : arg;
  *value = *inlineValue ? arg.substr(eq + 1) : "";
}

// The options of a command that takes MACs (upgrade, check): where each one goes; a null flag is
// one the command does not take.
struct MacCommand {
  const char* verb;
  const char* action;  // "name the MAC address of the controller to <action>"
  std::vector<std::string>* macs;
  uint32_t* waitSeconds;
  std::string* directory;
  // The pointers below default to null, so a command takes these options only when it sets them.
  bool* yes = nullptr;
  bool* json = nullptr;
  UpgradeOptions* upgrade = nullptr;  // the upgrade's own options: --all, --parallel and the rest
};

class Parser {
 public:
  Parser(const std::vector<std::string>& args, std::string* error) : args(args), error(error) {}

  // The option's value: inline, or the next argument.
  int Value(const std::string& name, const std::string& inlineValue, bool hasInline, std::string* value) {
    if (hasInline) {
      *value = inlineValue;
      return 1;
    }
    // Without an inline value, the next argument is consumed as the value, whatever it looks like.
    if (!args.TakeValue(value)) {
      *error = name + " needs a value";
      return 0;
    }
    return 1;
  }

  int ParseList(ListOptions* list) {
    while (args.More()) {
      const std::string arg = args.Take();
      std::string name, value;
      bool hasInline = false;
      SplitOption(arg, &name, &value, &hasInline);
      if (name == "--seconds") {
        if (!Value(name, value, hasInline, &value) || !ParseSeconds(name, value, &list->seconds, error)) return 0;
      } else if (name == "--filter") {
        if (!Value(name, value, hasInline, &value) || !ParseFilter(value, &list->filter)) return 0;
      } else if (name == "--json" && !hasInline) {
        list->json = true;
      } else if (name == "--diagnostic" && !hasInline) {
        list->diagnostic = true;
      } else {
        *error = "list: unknown option \"" + arg + "\"";
        return 0;
      }
    }
    return 1;
  }

  int ParseUpgrade(UpgradeOptions* upgrade) {
    // The aggregate sets the first five fields: check adds `json`, and upgrade adds `yes` and its
    // own options.
    MacCommand command{"upgrade", "upgrade", &upgrade->macs, &upgrade->waitSeconds, &upgrade->directory};
    command.yes = &upgrade->yes;
    command.upgrade = upgrade;
    if (!ParseMacCommand(command)) return 0;
    // Combinations are judged only after parsing, since they depend on the whole line.
    return CheckUpgrade(*upgrade);
  }

  int ParseCheck(CheckOptions* check) {
    MacCommand command{"check", "check", &check->macs, &check->waitSeconds, &check->directory};
    command.json = &check->json;
    return ParseMacCommand(command);
  }

 private:
  int ParseMacCommand(const MacCommand& command) {
    const std::string verb = command.verb;
    while (args.More()) {
      const std::string arg = args.Take();
      std::string name, value;
      bool hasInline = false;
      SplitOption(arg, &name, &value, &hasInline);
      if (name == "--wait") {
        if (!Value(name, value, hasInline, &value) || !ParseSeconds(name, value, command.waitSeconds, error)) return 0;
      } else if (name == "-C" || name == "--directory") {
        // The value is written straight into the directory. An empty one, inline or as the next
        // argument, is refused below.
        if (!Value(name, value, hasInline, command.directory)) return 0;
        if (command.directory->empty()) {
          *error = name + " needs a folder";
          return 0;
        }
      } else if (command.yes && (name == "--yes" || name == "-y") && !hasInline) {
        *command.yes = true;
      } else if (command.json && name == "--json" && !hasInline) {
        *command.json = true;
      } else if (command.upgrade && name == fleet::kRelayOption) {
        if (!ParseRelay(name, value, hasInline, command.upgrade)) return 0;
      } else if (command.upgrade && IsUpgradeOption(name)) {
        if (!ParseUpgradeOption(name, value, hasInline, command.upgrade)) return 0;
      } else if (!name.empty() && name[0] == '-') {
        *error = verb + ": unknown option \"" + arg + "\"";
        return 0;
      } else if (!IsMacText(name)) {
        *error = verb + ": \"" + name + "\" is not a MAC address (12 hex digits, ':' or '-' between them allowed)";
        return 0;
      } else {
        // The MAC is kept as written; it is normalized only where it is compared.
        command.macs->push_back(name);
      }
    }
    // Only an upgrade with --all or --retry may name no MAC.
    if (command.macs->empty() && !(command.upgrade && (command.upgrade->all || !command.upgrade->retryPath.empty()))) {
      *error = verb + ": name the MAC address of the controller to " + command.action;
      return 0;
    }
    return 1;
  }

  static bool IsUpgradeOption(const std::string& name) {
    // Each name here goes to ParseUpgradeOption, where --report is the case left at its end.
    static const std::set<std::string> names = {"--all",     "--filter",      "--parallel",   "--report",
                                                "--events",  "--canary",      "--canary-soak", "--max-failed",
                                                "--attempts", "--retry-after", "--expect",     "--retry",
                                                "--verify"};
    return names.count(name) > 0;
  }

  // A count of controllers or tries, from `low` to `high`.
  int ParseCount(const std::string& name, const std::string& value, uint32_t low, uint32_t high, const char* what,
                 uint32_t* count) {
    // Accepts only values from `low` to `high`, as the error text states.
    if (base::ParseNumber<uint32_t>(value, low, high, count)) return 1;
    *error = name + " wants a number of " + what + " from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not \"" + value + "\"";
    return 0;
  }

  // A member's own option: the port of its parent's discovery relay.
  int ParseRelay(const std::string& name, std::string value, bool hasInline, UpgradeOptions* upgrade) {
    if (!Value(name, value, hasInline, &value)) return 0;
    // A port must be at least 1, so that 0 keeps meaning no relay.
    if (!base::ParseNumber<uint16_t>(value, 1, 65535, &upgrade->relayPort)) {
      *error = name + " wants a port number, not \"" + value + "\"";
      return 0;
    }
    return 1;
  }

  int ParseUpgradeOption(const std::string& name, std::string value, bool hasInline, UpgradeOptions* upgrade) {
    if (name == "--all" || name == "--events" || name == "--verify") {
      if (hasInline) {
        *error = "upgrade: " + name + " takes no value";
        return 0;
      }
      (name == "--all" ? upgrade->all : name == "--events" ? upgrade->events : upgrade->verify) = true;
      return 1;
    }
    // From here on, every option needs a value.
    if (!Value(name, value, hasInline, &value)) return 0;
    if (name == "--filter") return ParseFilter(value, &upgrade->filter, "upgrade");
    if (name == "--canary") return ParseCount(name, value, 1, kMaxSiteControllers, "controllers", &upgrade->canary);
    if (name == "--max-failed") return ParseCount(name, value, 1, kMaxSiteControllers, "controllers", &upgrade->maxFailed);
    if (name == "--expect") return ParseCount(name, value, 1, kMaxSiteControllers, "controllers", &upgrade->expect);
    if (name == "--attempts") return ParseCount(name, value, 1, fleet::kMaxAttempts, "tries", &upgrade->attempts);
    if (name == "--canary-soak") {
      // The Given flag records that the option was present even at 0 seconds, which CheckUpgrade
      // needs to tell it from absence.
      upgrade->canarySoakGiven = true;
      return ParseSeconds(name, value, &upgrade->canarySoakSeconds, error);
    }
    if (name == "--retry-after") {
      upgrade->retryAfterGiven = true;
      return ParseSeconds(name, value, &upgrade->retryAfterSeconds, error);
    }
    if (name == "--retry") {
      if (value.empty()) {
        *error = "--retry needs a report file";
        return 0;
      }
      upgrade->retryPath = value;
      return 1;
    }
    if (name == "--parallel") {
      if (!base::ParseNumber<uint32_t>(value, 1, kMaxParallel, &upgrade->parallel)) {
        *error = "--parallel wants a number of controllers from 1 to " + std::to_string(kMaxParallel) + ", not \"" +
                 value + "\"";
        return 0;
      }
      return 1;
    }
    // --report
    if (value.empty()) {
      *error = "--report needs a file";
      return 0;
    }
    upgrade->reportPath = value;
    return 1;
  }

  // The first MAC named again (as written the second time), if one is.
  static std::optional<std::string> NamedTwice(const std::vector<std::string>& macs) {
    std::set<std::string> seen;
    for (const std::string& mac : macs) {
      // Names are compared in NormalizeMac's form; the second one is returned as the user wrote
      // it.
      if (!seen.insert(NormalizeMac(mac)).second) return mac;
    }
    return std::nullopt;
  }

  // The combinations that make no sense, refused before anything runs.
  int CheckUpgrade(const UpgradeOptions& upgrade) {
    // The rules are checked in order and only the first broken one is reported.
    if (upgrade.all && !upgrade.macs.empty()) {
      *error = "upgrade: --all takes no MAC addresses (it upgrades every full controller listed)";
    } else if (!upgrade.filter.empty() && !upgrade.all) {
      *error = "upgrade: --filter goes with --all";
    } else if (!upgrade.retryPath.empty() && (upgrade.all || !upgrade.macs.empty())) {
      *error = "upgrade: --retry takes no MAC addresses and no --all (it retries the controllers of its report)";
    } else if (upgrade.expect != 0 && !upgrade.all) {
      *error = "upgrade: --expect goes with --all";
    } else if (upgrade.canarySoakGiven && upgrade.canary == 0) {
      *error = "upgrade: --canary-soak goes with --canary";
    } else if (upgrade.retryAfterGiven && upgrade.attempts < 2) {
      *error = "upgrade: --retry-after goes with --attempts of 2 or more";
    } else if (upgrade.events && (upgrade.all || upgrade.macs.size() != 1 || upgrade.parallel != 1 ||
                                  !upgrade.reportPath.empty() || upgrade.Rollout())) {
      *error = "upgrade: --events takes one MAC address, without --all, --parallel, --report or a rollout's options";
    } else if (upgrade.relayPort != 0 && !upgrade.events) {
      *error = std::string("upgrade: ") + fleet::kRelayOption + " goes with --events";
    } else if (upgrade.parallel > 1 && NamedTwice(upgrade.macs)) {
      // Two members at once on one controller would each empty and fill its upgrade folder.
      *error = "upgrade: " + NamedTwice(upgrade.macs).value() + " is named twice; with --parallel each controller once";
    } else {
      return 1;
    }
    return 0;
  }

  int ParseFilter(const std::string& value, std::string* filter, const std::string& verb = "list") {
    for (const char* entry : kFilterEntries) {
      // The match ignores case, and the table's own spelling is stored.
      if (base::EqualsIgnoringCase(value, entry)) {
        *filter = entry;
        return 1;
      }
    }
    *error = verb + ": unknown filter entry \"" + value + "\" (entries: " + FilterEntriesText() + ")";
    return 0;
  }

  base::ArgumentReader args;  // the command word skipped
  std::string* error;
};

}  // namespace

int ParseCommandLine(const std::vector<std::string>& args, CommandLine* command, std::string* error) {
  *command = CommandLine{};
  // No arguments at all parse as success with the default command.
  if (args.empty()) return 1;
  const std::string& verb = args[0];
  // Help and version win wherever they stand, even after an unknown command or bad options.
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      command->kind = CommandKind::Help;
      return 1;
    }
    if (arg == "--version") {
      command->kind = CommandKind::Version;
      return 1;
    }
  }
  // The Parser's reader skips the command word, so each ParseX sees only that command's arguments.
  Parser parser(args, error);
  if (verb == "list") {
    command->kind = CommandKind::List;
    return parser.ParseList(&command->list);
  }
  if (verb == "upgrade") {
    command->kind = CommandKind::Upgrade;
    return parser.ParseUpgrade(&command->upgrade);
  }
  if (verb == "check") {
    command->kind = CommandKind::Check;
    return parser.ParseCheck(&command->check);
  }
  *error = "unknown command \"" + verb + "\" (commands: list, upgrade, check; see bsplift --help)";
  return 0;
}
