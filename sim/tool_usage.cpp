/*
 * Builds the bsplift-controller-sim help and man page. The tool's own options and each controller
 * option (from ControllerOptions) become table entries, and the site section lists the controller
 * options' camelCase field names for site files. Fixed sections for exit codes and files follow.
 * ControllerSimUsagePage must be rebuilt after the option lists change, since it copies their text
 * at call time.
 */
#include "sim/tool_usage.h"

#include "sim/controller_options.h"

namespace sim {

const std::vector<ToolOption>& ToolOptions() {
  // A function-local static is built once on first call, so the returned reference stays valid for
  // the life of the program and every caller sees the same order.
  static const std::vector<ToolOption> options = {
      {"--root", "DIR", "folder standing for the controller's disk (required); in a site, that of DIR/<MAC>"},
      {"--address", "A.B.C.D", "address to bind and announce (default 127.0.0.1); one for a whole site"},
      {"--site", "N", "play a site of N controllers (1-1000) made from the controller options below"},
      {"--site-file", "FILE", "play the site a JSON file lists, the controller options below as defaults"},
      {"--help", nullptr, "show this help and exit"},
      {"--version", nullptr, "print the version (and the commit it was built from) and exit"},
  };
  return options;
}

base::UsagePage ControllerSimUsagePage() {
  base::UsagePage page;
  page.program = "bsplift-controller-sim";
  page.purpose = "simulated home-automation system controllers on real sockets, for trying bsplift";
  page.synopsis = {"--root DIR [options]", "--root DIR --site N [options]", "--root DIR --site-file FILE [options]",
                   "--help", "--version"};
  page.description = {
      "Plays a system controller (or a whole site of them) on real sockets, as bsplift sees one: it "
      "answers discovery probes on UDP port 444 (which needs root or the capability to bind it), serves the message service on its "
      "TCP port, runs the shell lines an upgrade sends inside DIR, and goes off the air for a while "
      "after the upgrade script, as a controller reboots. It runs until killed and logs one line per "
      "request on stdout. Every shell line received is appended to DIR/commands.log."};

  base::UsageSection tool;
  tool.title = "Options";
  for (const ToolOption& option : ToolOptions()) {
    // A valued option shows as its name, a space and the value word, as in "--root DIR"; a flag
    // with a null value shows its bare name.
    tool.entries.push_back({std::string(option.name) + (option.value ? std::string(" ") + option.value : ""), option.help});
  }
  base::UsageSection controller;
  controller.title = "Controller options";
  // Controller options get their own section, in the order ControllerOptions returns them, so the
  // help lists them apart from the tool's own.
  for (const ControllerOption& option : ControllerOptions()) {
    controller.entries.push_back(
        {std::string(option.name) + (option.valueName ? std::string(" ") + option.valueName : ""), option.help});
  }

  base::UsageSection site;
  site.title = "Sites";
  std::string fields;
  // Builds the list of site-file fields, each preceded by a space, from the same controller
  // options; --mac is skipped because the Sites text below names "mac" separately as the required
  // field.
  for (const ControllerOption& option : ControllerOptions()) {
    if (std::string(option.name) != "--mac") fields += " " + CamelCaseName(option);
  }
  // The site-file paragraph splices `fields` into the middle of its text, so it ends up reading
  // "in camelCase: name port ..." with one name for each option except --mac.
  site.paragraphs = {
      "A site plays many controllers in one process. Each has its own message service, its own sandbox "
      "DIR/<MAC> with its commands.log, its own faults and reboot; all answer discovery through one "
      "socket on port 444, each probe once with each controller's own answer. Every line on stdout "
      "begins with the MAC of its controller and a tab (\"site\" and a tab for the shared discovery "
      "socket).",
      "--site N: controller i (from 0) has the MAC --mac + i (12 upper-case hex digits), the name "
      "--name-(i+1) (--name cut short to fit 27 characters), the port --port + i; all else as given.",
      "--site-file FILE: a JSON array of objects, one per controller, with \"mac\" (required) and any "
      "controller option in camelCase:" + fields + ". A number for N, a string for TEXT, true or false "
      "for a flag, a list for a repeatable option and for acceptKinds. A field left out keeps the "
      "command line's value; \"port\" defaults to --port + the entry's index. Example:",
      "[{\"mac\": \"0050C2000001\"},\n"
      " {\"mac\": \"0050C2000002\", \"name\": \"HALL\", \"port\": 7100, \"neverReturn\": true,\n"
      "  \"refuseFile\": [\"BSP/UPGRADE\\\\X\"], \"acceptKinds\": [3, 19]}]",
  };

  base::UsageSection exits;
  exits.title = "Exit codes";
  // Exit code 1 covers runtime failures and 2 covers usage and site-file errors; failing to bind
  // UDP port 444 is not an exit, the simulator keeps running without discovery.
  exits.entries = {
      {"0", "--help or --version"},
      {"1",
       "the sandbox in DIR could not be prepared, a message service's TCP port could not be bound, or "
       "the loop of sockets failed (without the right to bind UDP port 444 it runs on without "
       "discovery, saying so on stdout)"},
      {"2", "usage error: an unknown option, a bad value, no --root, or a site file that cannot be read or is wrong"},
  };

  base::UsageSection files;
  files.title = "Files";
  files.entries = {
      {"DIR/commands.log", "every shell line the controller received, one a line (DIR/<MAC>/commands.log in a site)"},
      {"DIR/MIRU", "the controller's /MIRU; /MIRU/BSP is the mount point of its BSP partition"},
      {"DIR/mmcblk0p4", "the BSP partition, where the upgrade's files arrive (in BSP/UPGRADE while it is mounted)"},
  };

  // The order of this list is the order the sections appear in both the help text and the man
  // page.
  page.sections = {tool, controller, site, exits, files};
  page.seeAlso = {"bsplift(1)"};
  return page;
}

}  // namespace sim
