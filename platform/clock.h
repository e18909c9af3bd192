#pragma once
// The tick count and sleeping. The tick count is 32 bits and wraps, as the Windows one the
// application is written against; every interval goes through ElapsedMs, so the wrap is handled once.
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, 32 bits, wrapping about every 49.7 days.
uint32_t GetTickCount();

// Holds the thread for ms milliseconds. In a simulated world the clock jumps instead, running
// whatever falls due on the way (handlers of simulated hosts may run inside).
void Sleep(uint32_t ms);

// Milliseconds from `then` to `now` on the wrapping tick count: now - then, or, once the counter
// has wrapped (now < then), now + (0xFFFFFFFF - then). Every interval in the program is measured
// with this one rule and compared with "more than".
constexpr uint32_t ElapsedMs(uint32_t now, uint32_t then) {
  return now >= then ? now - then : now + (0xFFFFFFFFu - then);
}

// Milliseconds since `then`, by the rule above.
uint32_t MsSince(uint32_t then);

// The wall clock: milliseconds since 1970-01-01 00:00 UTC. Only for what a person reads (the times
// of a report); every interval goes by the tick count.
int64_t SystemTimeMs();

}  // namespace platform
