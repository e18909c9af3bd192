// bsplift-controller-sim: simulated controllers on real sockets, for the demo and the end-to-end
// tests: one controller, or a site of many in one process (--site, --site-file). Runs until killed;
// logs one line per request on stdout.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "build_version.h"

#include "platform/address_text.h"
#include "base/arguments.h"
#include "platform/clock.h"
#include "sim/controller.h"
#include "sim/controller_options.h"
#include "sim/poll_reactor.h"
#include "sim/site.h"
#include "sim/site_config.h"
#include "sim/tool_usage.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// What the arguments ask for besides the controller (or the template of a site's controllers).
struct Request {
  int siteCount = 0;  // 0: no --site
  std::string siteFile;
};

int Usage(const std::string& message) {
  std::cerr << "bsplift-controller-sim: " << message << " (see --help)\n";
  return kExitUsage;
}

// Fills config (and request) from the arguments; 0 when they are fine, else the exit code (-1: --help
// or --version answered).
int ParseArguments(int argc, char** argv, sim::ControllerConfig* config, Request* request) {
  config->address = platform::MakeAddress(127, 0, 0, 1);
  bool haveRoot = false;
  base::ArgumentReader reader(argc, argv);
  while (reader.More()) {
    std::string name = reader.Take();
    std::string value;
    if (const sim::ControllerOption* option = sim::FindControllerOption(name)) {
      if (option->valueName && !reader.TakeValue(&value)) return Usage(name + " needs a value " + option->valueName);
      if (!sim::ApplyControllerOption(*option, value, config)) return Usage("bad value for " + name + ": " + value);
      continue;
    }
    const sim::ToolOption* option = nullptr;
    for (const sim::ToolOption& candidate : sim::ToolOptions()) {
      if (name == candidate.name) option = &candidate;
    }
    if (!option) return Usage("unknown option " + name);
    if (option->value && !reader.TakeValue(&value)) return Usage(name + " needs a value " + option->value);
    bool ok = true;
    if (name == "--help") {
      std::cout << base::HelpText(sim::ControllerSimUsagePage()) << std::flush;
      return -1;
    } else if (name == "--version") {
      std::cout << build_version::VersionLine("bsplift-controller-sim") << std::endl;
      return -1;
    } else if (name == "--address") {
      ok = platform::ParseDottedQuad(value, &config->address);
    } else if (name == "--root") {
      ok = haveRoot = !value.empty();
      config->root = value;
    } else if (name == "--site") {
      ok = base::ParseNumber(value, 1, sim::kMaxSiteControllers, &request->siteCount);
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
