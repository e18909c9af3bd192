// A site of controllers sharing one discovery socket (see site.h).
#include "sim/site.h"

#include <utility>

namespace sim {

Site::Site(std::vector<ControllerConfig> configs, std::function<void(const std::string&)> siteLog)
    : log(std::move(siteLog)),
      discovery([this](const std::string& line) {
        if (log) log(std::string(kSiteLogName) + "\t" + line);
      }) {
  if (!configs.empty()) {
    const ControllerConfig& first = configs.front();
    // With no configs, probes keeps its default endpoint, and anyDiscovery stays false, so Start
    // never binds it.
    probes = platform::Endpoint{first.discoveryOnAnyAddress ? platform::kAnyAddress : first.address, kDiscoveryPort};
  }
  for (size_t i = 0; i < configs.size(); ++i) {
    ControllerConfig& config = configs[i];
    anyDiscovery = anyDiscovery || config.discovery;
    config.seed += i;
    // The MAC is captured by value because config is moved into the Controller on the next line.
    config.log = [this, mac = config.mac](const std::string& line) {
      if (log) log(mac + "\t" + line);
    };
    members.push_back(std::make_unique<Controller>(std::move(config), &discovery));
  }
}

Site::~Site() { Stop(); }

int Site::Start(Reactor& r) {
  reactor = &r;
  // Discovery is started through Enter before any member starts; a bind failure is logged by the
  // responder and does not change result.
  if (anyDiscovery) r.Enter([this] { discovery.Start(*reactor, probes); });
  int result = 1;
  for (const std::unique_ptr<Controller>& member : members) {
    if (!member->Start(r)) result = 0;
  }
  return result;
}

void Site::Stop() {
  // reactor is cleared at the end, so a second Stop, including the destructor's, returns here.
  if (!reactor) return;
  for (const std::unique_ptr<Controller>& member : members) member->Stop();
  reactor->Enter([this] { discovery.Stop(); });
  reactor = nullptr;
}

}  // namespace sim
