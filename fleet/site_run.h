#pragma once
// A site's upgrade once its controllers are known and the warning answered: the shared discovery
// relay, the queue of member processes, and the loop that keeps both going. Whatever shows the
// run (the console today, the windows later) watches it through its FleetObserver and calls Step
// until Done.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fleet/fleet_run.h"
#include "fleet/relay_port.h"

namespace fleet {

// The parent looks at its members' pipes at least this often: pipes cannot be waited on together
// with sockets everywhere.
inline constexpr uint32_t kMemberPollMs = 20;

// How a member is started: this program again, on one controller, writing its event stream and
// discovering through the relay.
struct MemberCommand {
  std::string program;  // this executable
  uint32_t waitSeconds = 10;
  std::string payloadRoot;
};

// The member's command line for `mac`, its discovery through the relay at `relayPort`.
std::vector<std::string> MemberArguments(const MemberCommand& command, const std::string& mac, uint16_t relayPort);

class SiteRun {
 public:
  // `observer` is borrowed and may be null.
  SiteRun(std::vector<ControllerRun> controllers, uint32_t parallel, FleetCodes codes, MemberCommand command,
          FleetObserver* observer);

  // 1 when the relay has its loopback port; 0 when it cannot, and nothing can start.
  int Open() const { return relay.Port() != 0; }
  // Pumps the queue and the relay, then waits up to `maxWaitMs` (less when the relay is due) for
  // the next thing to look at. Handlers do not run while it waits.
  void Step(uint32_t maxWaitMs = kMemberPollMs);
  bool Done() const { return fleet.Done(); }
  // The first Ctrl-C (see FleetRun::Interrupt).
  void Interrupt() { fleet.Interrupt(); }

  const FleetRun& Fleet() const { return fleet; }
  const DiscoveryRelay& Relay() const { return relay.Relay(); }

 private:
  RelayPort relay;  // before the fleet: its members talk to it until they are gone
  MemberCommand command;
  FleetRun fleet;
};

}  // namespace fleet
