#pragma once
// Many controllers on one host, as one process plays them: each keeps its own message service on
// its own port, its own sandbox with its commands.log, its own faults and its own reboot, and all of
// them answer discovery through one socket, since a host has only one port 444. A probe gets one
// answer from each member on the air, the very answer that member would give alone.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/discovery_responder.h"
#include "sim/reactor.h"

namespace sim {

// What the site's own lines (those about the shared discovery socket) begin with, where a
// controller's lines begin with its MAC.
constexpr char kSiteLogName[] = "site";

class Site {
 public:
  // One member per configuration, in their order. The members share the host: the first one's
  // address and discoveryOnAnyAddress say where the discovery socket binds. Member i draws its
  // challenges from seed + i, so that no two draw the same. log takes every line of the site,
  // each begun with the MAC of the controller it is about and a tab, or with kSiteLogName and a
  // tab; the configurations' own logs are not used.
  Site(std::vector<ControllerConfig> configs, std::function<void(const std::string&)> log);
  ~Site();  // Stop()
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Binds the discovery socket when any member answers discovery, then starts every member on the
  // borrowed reactor, which must outlive the site or its Stop(). 1 when every member listens (each
  // that does not says so in the log); a discovery socket that cannot be bound is logged and left
  // out, as a controller alone does.
  int Start(Reactor& reactor);
  // Stops every member, then closes the discovery socket.
  void Stop();

  size_t Size() const { return members.size(); }
  Controller& Member(size_t i) { return *members[i]; }

 private:
  std::function<void(const std::string&)> log;
  DiscoveryResponder discovery;  // before the members: they borrow it until they are gone
  std::vector<std::unique_ptr<Controller>> members;
  platform::Endpoint probes{};
  bool anyDiscovery = false;
  Reactor* reactor = nullptr;
};

}  // namespace sim
