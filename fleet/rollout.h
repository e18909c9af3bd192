#pragma once
// How a site's upgrades are let loose: canaries first, a limit on failures, further tries for the
// controllers whose upgrade never began. The queue (fleet/member_queue.h) follows these rules;
// every way of starting a site run (the command line, the windows) hands them to it.
#include <cstdint>
#include <string>

namespace fleet {

// Tries of one controller, at most.
inline constexpr uint32_t kMaxAttempts = 10;
// A canary whose upgrade completed and that is not listed when its soak is over has this long to
// come back (as long as the return wait itself gives a controller).
inline constexpr uint32_t kCanaryReturnLimitMs = 10 * 60 * 1000;

struct RolloutRules {
  // The first `canary` controllers of the order are upgraded before any other starts, and each
  // must count: completed, and listed again `canarySoakSeconds` after that. 0: no canary.
  uint32_t canary = 0;
  uint32_t canarySoakSeconds = 60;
  // Once this many controllers ended failed (their last try, with a code other than 0, 8 and
  // 130), no other starts. 0: no limit.
  uint32_t maxFailed = 0;
  // A controller whose upgrade did not begin is queued again, at the end, no sooner than
  // `retryAfterSeconds` after its try ended, until it has had `attempts` tries. An upgrade that
  // began is never tried again in the run: its controller may be rebooting.
  uint32_t attempts = 1;
  uint32_t retryAfterSeconds = 20;
};

// Why a rollout stopped starting controllers, and when (wall clock, ms since 1970 UTC).
struct Halt {
  std::string reason;  // "canary 00:50:C2:00:00:01 did not complete", "3 controllers failed"
  int64_t at = 0;
};

}  // namespace fleet
