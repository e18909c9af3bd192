/*
 * Builds a member's command line: the same options around its MAC and relay port. Also derives how
 * long a member may stay silent before it counts as hung.
 */
#include "fleet/member_command.h"

#include <algorithm>

#include "upgrade/pkglift_operations.h"
#include "upgrade/update_dialog.h"

namespace fleet {
namespace {

// Beyond the longest silent step: the passes' own reads, a loaded machine, a query's own time-out.
constexpr uint32_t kSilenceMarginMs = 120000;

}  // namespace

std::vector<std::string> MemberArguments(const MemberCommand& command, const std::string& mac, uint16_t relayPort) {
  std::vector<std::string> args = {command.name, "upgrade", mac, "--events", "--yes", "--wait",
                                   std::to_string(command.waitSeconds), "-C", command.payloadRoot};
  if (command.verify) args.push_back("--verify");
  args.insert(args.end(), {kRelayOption, std::to_string(relayPort)});
  return args;
}

uint32_t MemberSilenceLimitMs(uint32_t waitSeconds) {
  const uint32_t listing = waitSeconds * 1000u;
  const uint32_t returnWait = kReturnWaitDelayMs + uint32_t(kReturnWaitPasses) * kReturnPassSleepMs;
  // The limit is the longest of the three silent waits plus the margin. Example: a 10 s wait gives
  // a listing wait of 10000 ms, which counts only if it exceeds the other two.
  return std::max({listing, returnWait, kFirstStepDelayMs}) + kSilenceMarginMs;
}

}  // namespace fleet
