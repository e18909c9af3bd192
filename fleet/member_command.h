#pragma once
// How a member of a site run is started: this program again, on one controller, writing its event
// stream and discovering through the parent's relay. The command line is built here, and the
// parser reads the member's own option by the name given here, so the two cannot drift apart.
#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

// `upgrade MAC --events ... --relay PORT`: the member's discovery goes through the relay at
// 127.0.0.1:PORT, its standard input is its lifeline (platform/process.h), and the run's secret
// comes in the environment variable kRelaySecretVariable.
inline constexpr const char* kRelayOption = "--relay";
inline constexpr const char* kRelaySecretVariable = "BSPLIFT_RELAY_SECRET";

struct MemberCommand {
  std::string program;  // the executable to start: the running one (platform::OwnExecutablePath)
  std::string name;     // what it is called, as argv[0]
  uint32_t waitSeconds = 10;
  std::string payloadRoot;
  bool verify = false;  // each member reads its files back before its upgrade script (--verify)
};

// The member's arguments for `mac` (argv[0] first), its discovery through the relay at `relayPort`.
std::vector<std::string> MemberArguments(const MemberCommand& command, const std::string& mac, uint16_t relayPort);

// The longest a member may write nothing before it counts as hung: the longest stretch an upgrade
// stays silent (the wait for its line, or the wait for the controller's return, which logs nothing
// for up to ten minutes), and a margin for a slow machine.
uint32_t MemberSilenceLimitMs(uint32_t waitSeconds);

}  // namespace fleet
