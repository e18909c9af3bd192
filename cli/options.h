#pragma once
// The command line of bsplift: which command, and its options. Options may come before or after the
// MACs; both "--wait 5" and "--wait=5" are taken.
#include <cstdint>
#include <string>
#include <vector>

enum class CommandKind { Gui, Help, Version, List, Upgrade, Check };

struct ListOptions {
  uint32_t seconds = 3;
  bool json = false;
  std::string filter;  // a "Show Only:" entry as the dialog spells it; empty: leave the filter alone
  bool diagnostic = false;
  // Not an option of `list`: the listing of `upgrade --all --expect N` ends as soon as N
  // controllers that take a board support package are listed. 0: it takes the whole time.
  uint32_t expectFull = 0;
};

// Controllers upgraded at the same time at most.
inline constexpr uint32_t kMaxParallel = 256;

struct UpgradeOptions {
  std::vector<std::string> macs;  // as given; each holds 12 hex digits once ':' and '-' are dropped
  bool yes = false;
  uint32_t waitSeconds = 10;
  std::string directory;  // the payload root to run in; empty: where bsplift was started
  // A site: every full controller listed within waitSeconds (after `filter`, a "Show Only:"
  // entry), instead of MACs.
  bool all = false;
  std::string filter;
  uint32_t parallel = 1;   // controllers upgraded at the same time at most
  std::string reportPath;  // the run's JSON record; empty: none
  // One controller, its upgrade written as the event stream on stdout (fleet/member_event.h).
  bool events = false;
  // Every file read back from the controller before its upgrade script starts; a file that did not
  // arrive as it is here stops the upgrade there (upgrade/verify_files.h).
  bool verify = false;
  // A member of a site run (fleet/member_command.h): the loopback UDP port of the parent's
  // discovery relay; 0: discover alone.
  uint16_t relayPort = 0;
  // The rollout's rules (fleet/rollout.h); each 0 is the option left out.
  uint32_t canary = 0;
  uint32_t canarySoakSeconds = 60;
  bool canarySoakGiven = false;
  uint32_t maxFailed = 0;
  uint32_t attempts = 1;
  uint32_t retryAfterSeconds = 20;
  bool retryAfterGiven = false;
  uint32_t expect = 0;  // with --all: the controllers the listing must find
  // The controllers of this earlier report that did not complete, instead of MACs.
  std::string retryPath;

  // Anything a rollout decides: it takes the site path, even for one controller.
  bool Rollout() const { return canary != 0 || maxFailed != 0 || attempts > 1 || expect != 0 || !retryPath.empty(); }
  // More than one controller, a record of the run, a rollout's rule or a read-back of the files: a
  // site run, one member process each (the members tell each file's read-back in their event
  // streams).
  bool AsSite() const {
    return !events && (all || macs.size() > 1 || parallel > 1 || !reportPath.empty() || Rollout() || verify);
  }
};

struct CheckOptions {
  std::vector<std::string> macs;  // as given, like the upgrade's
  uint32_t waitSeconds = 10;      // for all of them to be listed
  std::string directory;          // the payload root to compare with; empty: where bsplift was started
  bool json = false;
};

struct CommandLine {
  CommandKind kind = CommandKind::Gui;
  ListOptions list;
  UpgradeOptions upgrade;
  CheckOptions check;
};

// `args` without the program name. 1 when understood; otherwise 0 with a one-line reason in *error.
int ParseCommandLine(const std::vector<std::string>& args, CommandLine* command, std::string* error);
