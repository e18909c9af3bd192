/*
 * Builds bsplift's help page as data and renders it. BspliftUsagePage fills a base::UsagePage with
 * the program name, one synopsis string per usage form, description paragraphs and seven sections.
 * UsageText hands that page to base::HelpText. The only input is withGui, which adds a synopsis
 * line and a description paragraph about running without a command. The texts hold numbers such as
 * port 444, the defaults and the exit codes as plain words; nothing in this file reads them from
 * the code that uses them.
 */
#include "cli/usage.h"

#include "discovery/device_types.h"

// Joins kFilterEntries with ", " between entries and leaves the separator off while text is still
// empty. Two entries a and b give "a, b", and an empty table gives an empty result.
std::string FilterEntriesText() {
  std::string text;
  for (const char* entry : kFilterEntries) text += std::string(text.empty() ? "" : ", ") + entry;
  return text;
}

// Builds the page afresh on each call; withGui is the only thing that changes it.
base::UsagePage BspliftUsagePage(bool withGui) {
  base::UsagePage page;
  page.program = "bsplift";
  page.purpose = "replace the board support package of home-automation system controllers on the LAN";
  // Adjacent string literals, as in the --all form, join at compile time into one synopsis entry.
  // The --events form is the one RunUpgrade sends down its own path before any site run is
  // considered.
  page.synopsis = {
      "list [--seconds N] [--json] [--filter ENTRY] [--diagnostic]",
      "upgrade MAC [MAC...] [--parallel N] [--yes] [--wait SECONDS] [-C DIR] [--report FILE] [RULES...]",
      "upgrade --all [--filter ENTRY] [--expect N] [--parallel N] [--yes] [--wait SECONDS] [-C DIR] [--report FILE] "
      "[RULES...]",
      "upgrade --retry REPORT [--parallel N] [--yes] [-C DIR] [--report FILE] [RULES...]",
      "upgrade MAC --events [--verify] [--yes] [--wait SECONDS] [-C DIR]",
      "check MAC [MAC...] [--wait SECONDS] [-C DIR] [--json]",
      "--help",
      "--version",
  };
  // Pushed after --version, so the no-command form is the last synopsis line.
  if (withGui) page.synopsis.push_back("(no command: the device list and the upgrade as windows)");
  // Two paragraphs; the first is a single entry built from adjacent literals.
  page.description = {
      "bsplift finds the system controllers on the LAN by broadcasting discovery probes on UDP port 444, "
      "and replaces a controller's board support package with the files of the folder BSP/UPGRADE below "
      "the current folder: it logs in to the controller, prepares its BSP partition, sends every file, "
      "starts the controller's upgrade script and waits up to ten minutes for the controller to come "
      "back. A run ends with an upgraded controller or says plainly that it failed.",
      "MACs are written with or without \":\" or \"-\", in either case.",
  };
  if (withGui) {
    page.description.push_back(
        "Without a command, bsplift opens its device list and the upgrade as windows; on Linux on the "
        "display DISPLAY or WAYLAND_DISPLAY names, and without one it says so and prints this help.");
  }

  // command is set on the list, upgrade and check sections only; general, exits, files and port
  // leave it at the UsageSection default.
  base::UsageSection list;
  list.title = "list";
  list.command = true;
  list.paragraphs = {
      "Listens for controllers for N seconds and prints the device list, one line per controller (MAC, "
      "IPv4 address, model, tab-separated). The first answers are read about 2 s in, so fewer than 3 "
      "seconds may list nothing."};
  // Each entry pairs an option with its words. The --filter words are built along with the page,
  // so they follow kFilterEntries without edits here.
  list.entries = {
      {"--seconds N", "how long to listen (default 3)"},
      {"--json", "a JSON array of {mac, address, port, type, subtype, model, name, line} instead"},
      {"--filter ENTRY", "show only one product line: " + FilterEntriesText() + " (any case)"},
      {"--diagnostic", "every controller, with its type and subtype codes in front"},
  };

  base::UsageSection upgrade;
  upgrade.title = "upgrade";
  upgrade.command = true;
  // The second paragraph only names the RULES; each of them gets its own entry below.
  upgrade.paragraphs = {
      "Replaces the board support package of each controller named by its MAC, in turn, with the files "
      "of BSP/UPGRADE below the current folder. It waits until the controller is listed, then asks the "
      "warning's question on stderr ([y/N] on a terminal; without a terminal and without --yes the "
      "answer is No). Each log line of the upgrade goes to stdout; on a terminal the progress bars are "
      "drawn on stderr, and every message box text goes to stderr too. Without BSP/UPGRADE, or with a "
      "file of 2 GiB or more in it, the command refuses to start.",
      "RULES are the rollout's options: --canary, --canary-soak, --max-failed, --attempts, --retry-after "
      "and --verify."};
  // Several entries quote exit codes (0, 3, 7, 8, 130). These are the numbers the exits section
  // explains, so the two have to be kept in step.
  upgrade.entries = {
      {"--yes", "answer the warning with Yes (also -y)"},
      {"--wait SECONDS", "how long to wait for each controller to be listed (default 10)"},
      {"-C DIR", "run in DIR, the folder that holds BSP/UPGRADE (also --directory DIR)"},
      {"--all",
       "every controller listed within --wait seconds that takes a board support package, in list "
       "order (edge and partner controllers are named on stderr as left out)"},
      {"--filter ENTRY", "with --all: only the controllers the \"Show Only:\" entry shows"},
      {"--parallel N",
       "upgrade up to N controllers at the same time (1 to 256, default 1), each in a process of its "
       "own, behind one warning and one shared discovery; log lines go to stdout as MAC<TAB>line, on "
       "a terminal above a live block of the running ones"},
      {"--report FILE",
       "write a JSON record of the run (bsplift's version, the payload, times, each controller's "
       "result, file verdicts and log), whole, each time a controller ends and when the run ends"},
      {"--canary N",
       "upgrade the first N controllers first (up to --parallel at a time); the rest start only once each "
       "of them completed and is listed again after its soak; one that does not halts the rollout"},
      {"--canary-soak S", "how long after its upgrade completed a canary must be listed again (default 60); "
                          "one off the air then has ten minutes to come back"},
      {"--max-failed K", "once K controllers failed (codes other than 0, 8 and 130), start no other one"},
      {"--attempts N",
       "try a controller whose upgrade did not begin (not listed, the connection, the login or the system "
       "information failed) up to N times in all (1 to 10, default 1), at the end of the queue; one whose "
       "upgrade began is never tried again"},
      {"--retry-after S", "wait at least S seconds before another try (default 20)"},
      {"--verify",
       "before the upgrade script starts, read back each file's size and byte sum from the controller; "
       "any file that differs or is missing stops that upgrade there, with code 7"},
      {"--expect N",
       "with --all: wait (up to --wait) until N controllers that take a board support package are listed, "
       "and refuse to start (3) when fewer are"},
      {"--retry REPORT",
       "the controllers of an earlier --report that did not complete, in its order (listed afresh); the "
       "payload must be the one it records. The new report carries over the ones that completed there"},
      {"--events",
       "one controller, its upgrade as JSON lines on stdout (listed, started, log, bars, box, file, "
       "verify, result), for programs that drive bsplift"},
  };
  // The Ctrl-C behaviour described here is what UpgradeDriver follows when console.interrupted
  // reports a stop. Before the upgrade began nothing starts; during it, the upgrade dialog's
  // button is pressed.
  upgrade.closing = {
      "Ctrl-C stops the run after its current step (the controller is then not upgraded, and the "
      "command says so) and starts no other controller; a second Ctrl-C quits at once. Several "
      "controllers (several MACs, --all, --parallel or --report) are one site run: one warning for "
      "the set, each upgrade in a process of its own, one summary line each at the end "
      "(MAC<TAB>code<TAB>words) and the code of the first that did not complete; those skipped "
      "after a Ctrl-C get 130. In a site run SIGTERM, SIGHUP and a closed output count as Ctrl-C; a "
      "second of them ends every member at once and still writes the report and the summary, a "
      "third quits at once. Ctrl-Z does not pause a site run. Any of the RULES also makes a site run, "
      "even of one controller."};

  // Its paragraph is one entry of adjacent literals; check's Ctrl-C rule is stated there, not in a
  // closing as upgrade's is.
  base::UsageSection check;
  check.title = "check";
  check.command = true;
  check.paragraphs = {
      "Tells what each controller named holds against the payload, and changes nothing on it: logs in, "
      "prints its system information, then compares each file of the upgrade's plan (BSP/UPGRADE "
      "below the current folder) with the controller's copy in its upgrade folder by size and byte "
      "sum, one line per file as it is answered: \"unchanged\", \"differs\" (with both sizes), "
      "\"missing\" (the controller holds none, or did not answer), \"unreadable\" (cannot be opened "
      "here) or \"copied\" (this PC as the target). An upgrade empties that folder first and sends "
      "every file anyway: after one, all \"unchanged\" means the controller holds this payload. "
      "Ctrl-C quits at once (130)."};
  // Here --wait covers all the named controllers together, whereas upgrade's --wait applies to
  // each controller.
  check.entries = {
      {"--json", "a JSON array with one object per controller instead"},
      {"--wait SECONDS", "how long to wait for all of them to be listed (default 10)"},
      {"-C DIR", "compare with the payload in DIR, the folder that holds BSP/UPGRADE (also --directory DIR)"},
  };

  // Options that every command takes; command stays unset, as it does for the three sections after
  // it.
  base::UsageSection general;
  general.title = "Every command";
  general.entries = {
      {"--help", "print this help and exit (also -h)"},
      {"--version", "print bsplift's version (and the commit it was built from) and exit"},
  };

  // Codes are written as strings in ascending order. The kExit constants that UpgradeDriver
  // records (kExitCompleted, kExitNotListed, kExitDeclined and the others) are not read here, so
  // changing a constant does not change this text.
  base::UsageSection exits;
  exits.title = "Exit codes";
  exits.entries = {
      {"0", "upgrade: completed; check: every file unchanged; list, --help, --version: done"},
      {"1",
       "upgrade: failed (\"ERROR: Upgrade FAILED, GATEWAY did not startup\", or a step failed), or the "
       "report could not be written; check: some file is not unchanged"},
      {"2",
       "usage error; or, before anything goes on the network: the -C folder cannot be entered, no "
       "BSP/UPGRADE folder where one is needed, a payload file of 2 GiB or more, a --report file "
       "that cannot be written; or no command and no display for the windows"},
      {"3", "a controller was not listed in time"},
      {"4", "upgrade: the warning was declined"},
      {"5", "no upgrade began, or check failed: the connection, the login or the system information failed (stderr says which)"},
      {"6", "upgrade: the upgrade began but was not successful (stopped by Ctrl-C)"},
      {"7",
       "upgrade, with --verify: not verified, a file read back differs or is missing (or the read-back "
       "failed); the upgrade script was not started and the controller keeps the BSP it runs"},
      {"8", "upgrade: skipped, the rollout halted (a canary did not complete, or --max-failed was reached)"},
      {"9",
       "upgrade, in a site run: outcome unknown, a member whose upgrade began ended without its "
       "result (a crash, a kill, silence, a second Ctrl-C); check that controller"},
      {"130", "quit by a second Ctrl-C, or skipped after a first one"},
  };
  // States the same rule that RunSiteUpgrade's own comment gives for several controllers.
  exits.closing = {"With several MACs, the code of the first controller that did not end with 0, in their order; "
                   "\"nothing to retry\" is 0."};

  // Files the commands read or write, below the current folder or -C DIR.
  base::UsageSection files;
  files.title = "Files";
  files.entries = {
      {"BSP/UPGRADE",
       "the payload: every file in it is sent to the controller's upgrade folder (below the current "
       "folder, or below -C DIR)"},
      {"FILE.partial", "the report of --report FILE while it is written; renamed to FILE when complete"},
  };

  base::UsageSection port;
  port.title = "Port 444";
  // Platform notes rather than options, so this section has paragraphs and no entries.
  port.paragraphs = {
      "Discovery listens on UDP port 444. On Linux that needs root or the capability to bind it, given "
      "once with: sudo setcap cap_net_bind_service+ep $(command -v bsplift) (the Debian package does "
      "this when it installs). Without it bsplift says so on stderr and listens on a port the system "
      "picks, where only controllers that answer to the probe's own port are heard. On Windows it "
      "needs no rights, but the firewall asks once whether bsplift may use the network: allow it on "
      "the LAN's network, or no answer arrives."};

  // The sections are handed on in this list's order: the three commands, then what every command
  // shares, exit codes, files and the port.
  page.sections = {list, upgrade, check, general, exits, files, port};
  page.seeAlso = {"bsplift-controller-sim(1)"};
  return page;
}

// withGui is passed straight to BspliftUsagePage; the rendering is base::HelpText's.
std::string UsageText(bool withGui) { return base::HelpText(BspliftUsagePage(withGui)); }
