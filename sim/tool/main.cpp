// bsplift-controller-sim: simulated controllers on real sockets, for the demo and the end-to-end
// tests: one controller, or a site of many in one process (--site, --site-file). Runs until killed;
// logs one line per request on stdout.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/address_text.h"
#include "platform/arguments.h"
#include "platform/clock.h"
#include "sim/controller.h"
#include "sim/controller_options.h"
#include "sim/poll_reactor.h"
#include "sim/site.h"
#include "sim/site_config.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr size_t kHelpWidth = 96;

// The options of the tool itself; the controller's own are in sim/controller_options.h.
struct ToolOption {
  const char* name;
  const char* value;  // nullptr for a flag
  const char* help;
};

const ToolOption kToolOptions[] = {
    {"--root", "DIR", "folder standing for the controller's disk (required); in a site, that of DIR/<MAC>"},
    {"--address", "A.B.C.D", "address to bind and announce (default 127.0.0.1); one for a whole site"},
    {"--site", "N", "play a site of N controllers (1-1000) made from the controller options below"},
    {"--site-file", "FILE", "play the site a JSON file lists, the controller options below as defaults"},
    {"--help", nullptr, "show this help"},
};

// What the arguments ask for besides the controller (or the template of a site's controllers).
struct Request {
  int siteCount = 0;  // 0: no --site
  std::string siteFile;
};

void PrintOption(const std::string& name, const char* value, const char* help) {
  std::string left = name + (value ? std::string(" ") + value : "");
  std::printf("  %-32s %s\n", left.c_str(), help);
}

void PrintHelp() {
  std::cout << "usage: bsplift-controller-sim --root DIR [options]\n"
               "       bsplift-controller-sim --root DIR --site N [options]\n"
               "       bsplift-controller-sim --root DIR --site-file FILE [options]\n"
               "Simulated controller on real sockets; discovery binds 0.0.0.0:444 (needs root).\n"
               "Every shell line received is appended to DIR/commands.log.\n\n";
  for (const ToolOption& option : kToolOptions) PrintOption(option.name, option.value, option.help);
  std::cout << "\nController options:\n";
  for (const sim::ControllerOption& option : sim::ControllerOptions()) {
    PrintOption(option.name, option.valueName, option.help);
  }
  std::cout << "\n"
               "A site plays many controllers in one process. Each has its own message service, its own\n"
               "sandbox DIR/<MAC> with its commands.log, its own faults and reboot; all answer discovery\n"
               "through one socket on port 444, each probe once with each controller's own answer. Every\n"
               "line on stdout begins with the MAC of its controller and a tab (\"site\" and a tab for the\n"
               "shared discovery socket).\n"
               "--site N: controller i (from 0) has the MAC --mac + i (12 upper-case hex digits), the name\n"
               "--name-(i+1) (--name cut short to fit 27 characters), the port --port + i; all else as given.\n"
               "--site-file FILE: a JSON array of objects, one per controller, with \"mac\" (required) and any\n"
               "controller option in camelCase:\n";
  std::string line = " ";
  for (const sim::ControllerOption& option : sim::ControllerOptions()) {
    if (std::string(option.name) == "--mac") continue;
    const std::string field = " " + sim::CamelCaseName(option);
    if (line.size() + field.size() > kHelpWidth) {
      std::cout << line << "\n";
      line = " ";
    }
    line += field;
  }
  std::cout << line << "\n"
               "A number for N, a string for TEXT, true or false for a flag, a list for a repeatable option\n"
               "and for acceptKinds. A field left out keeps the command line's value; \"port\" defaults to\n"
               "--port + the entry's index. Example:\n"
               "  [{\"mac\": \"0050C2000001\"},\n"
               "   {\"mac\": \"0050C2000002\", \"name\": \"HALL\", \"port\": 7100, \"neverReturn\": true,\n"
               "    \"refuseFile\": [\"BSP/UPGRADE\\\\X\"], \"acceptKinds\": [3, 19]}]\n";
  std::fflush(stdout);
}

int Usage(const std::string& message) {
  std::cerr << "bsplift-controller-sim: " << message << " (see --help)\n";
  return kExitUsage;
}

// Fills config (and request) from the arguments; 0 when they are fine, else the exit code (help: -1).
int ParseArguments(int argc, char** argv, sim::ControllerConfig* config, Request* request) {
  config->address = platform::MakeAddress(127, 0, 0, 1);
  bool haveRoot = false;
  platform::ArgumentReader reader(argc, argv);
  while (reader.More()) {
    std::string name = reader.Take();
    std::string value;
    if (const sim::ControllerOption* option = sim::FindControllerOption(name)) {
      if (option->valueName && !reader.TakeValue(&value)) return Usage(name + " needs a value " + option->valueName);
      if (!sim::ApplyControllerOption(*option, value, config)) return Usage("bad value for " + name + ": " + value);
      continue;
    }
    const ToolOption* option = nullptr;
    for (const ToolOption& candidate : kToolOptions) {
      if (name == candidate.name) option = &candidate;
    }
    if (!option) return Usage("unknown option " + name);
    if (option->value && !reader.TakeValue(&value)) return Usage(name + " needs a value " + option->value);
    bool ok = true;
    if (name == "--help") {
      PrintHelp();
      return -1;
    } else if (name == "--address") {
      ok = platform::ParseDottedQuad(value, &config->address);
    } else if (name == "--root") {
      ok = haveRoot = !value.empty();
      config->root = value;
    } else if (name == "--site") {
      ok = platform::ParseNumber(value, 1, sim::kMaxSiteControllers, &request->siteCount);
    } else if (name == "--site-file") {
      ok = !value.empty();
      request->siteFile = value;
    }
    if (!ok) return Usage("bad value for " + name + ": " + value);
  }
  if (!haveRoot) return Usage("--root DIR is required");
  if (request->siteCount > 0 && !request->siteFile.empty()) return Usage("--site and --site-file exclude each other");
  return 0;
}

// The site's controllers from the template; 0 when they are fine, else the exit code.
int SiteConfigs(const sim::ControllerConfig& templ, const Request& request, std::vector<sim::ControllerConfig>* site) {
  std::string error;
  if (request.siteFile.empty()) {
    return sim::NumberedSite(templ, request.siteCount, site, &error) ? 0 : Usage(error);
  }
  std::ifstream file(request.siteFile, std::ios::binary);
  if (!file) return Usage("cannot read the site file " + request.siteFile);
  std::stringstream text;
  text << file.rdbuf();
  return sim::SiteFromJson(text.str(), templ, site, &error) ? 0 : Usage(request.siteFile + ": " + error);
}

void PrintLine(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  sim::ControllerConfig config;
  Request request;
  int parsed = ParseArguments(argc, argv, &config, &request);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  // Broadcasts arrive on a socket bound to any address, not on one bound to the announced one.
  config.discoveryOnAnyAddress = true;
  config.seed = platform::GetTickCount();
  sim::PollReactor reactor;

  if (request.siteCount == 0 && request.siteFile.empty()) {
    config.log = PrintLine;
    sim::Controller controller(config);
    if (!controller.Start(reactor)) return kExitFailure;
    return reactor.Run() == 0 ? 0 : kExitFailure;
  }
  std::vector<sim::ControllerConfig> configs;
  if (int failed = SiteConfigs(config, request, &configs)) return failed;
  sim::Site site(std::move(configs), PrintLine);
  if (!site.Start(reactor)) return kExitFailure;
  return reactor.Run() == 0 ? 0 : kExitFailure;
}
