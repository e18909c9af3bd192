#include "fleet/site_run.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/socket.h"

namespace fleet {

std::vector<std::string> MemberArguments(const MemberCommand& command, const std::string& mac, uint16_t relayPort) {
  return {command.program, "upgrade", mac, "--events", "--yes", "--wait", std::to_string(command.waitSeconds),
          "-C", command.payloadRoot, "--relay", std::to_string(relayPort)};
}

SiteRun::SiteRun(std::vector<ControllerRun> controllers, uint32_t parallel, FleetCodes codes, MemberCommand command,
                 FleetObserver* observer)
    : command(std::move(command)),
      fleet(
          std::move(controllers), parallel, codes,
          [this](const ControllerRun& run, std::string* error) -> std::unique_ptr<platform::ChildProcess> {
            if (!Open()) {
              *error = "the discovery relay has no loopback port";
              return nullptr;
            }
            return platform::StartChild(MemberArguments(this->command, run.mac, relay.Port()), error);
          },
          observer) {}

void SiteRun::Step(uint32_t maxWaitMs) {
  fleet.Pump();
  relay.Pump();
  if (fleet.Done()) return;
  std::vector<platform::WaitEntry> entries;
  for (platform::Socket s : relay.Sockets()) entries.push_back(platform::WaitEntry{s, false});
  const uint32_t waitMs = std::min(maxWaitMs, relay.Relay().MsUntilDue());
  if (entries.empty()) {
    platform::Sleep(waitMs);
  } else {
    platform::WaitAny(entries.data(), int(entries.size()), waitMs);
  }
}

}  // namespace fleet
