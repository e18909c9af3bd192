// The installed wait hook, when it is due, and the slicing of waits around it (see wait_hook.h).
#include "platform/wait_hook.h"

#include "platform/clock.h"

namespace platform {
namespace {

WaitHook& InstalledHook() {
  // Function-local statics hold the hook and its last run time for the whole process.
  static WaitHook hook = nullptr;
  return hook;
}

uint32_t& LastHookTick() {
  static uint32_t tick = 0;
  return tick;
}

}  // namespace

WaitHook CurrentWaitHook() { return InstalledHook(); }

void WaitHookIfDue() {
  WaitHook hook = InstalledHook();
  if (!hook) return;
  uint32_t now = GetTickCount();
  // The hook runs at most once per kWaitHookSliceMs of ticks, however many short waits call this.
  if (ElapsedMs(now, LastHookTick()) < kWaitHookSliceMs) return;
  LastHookTick() = now;
  hook();
}

WaitHook SetWaitHook(WaitHook hook) {
  WaitHook previous = InstalledHook();
  InstalledHook() = hook;
  // A new hook waits a full slice before its first run.
  LastHookTick() = GetTickCount();
  return previous;
}

int WaitInSlices(uint32_t ms, const std::function<int(uint32_t)>& wait) {
  if (!InstalledHook()) return wait(ms);
  // A request above 0x7FFFFFFF is endless, and it keeps waiting in 50 ms slices until wait answers
  // non-zero.
  const bool endless = ms > 0x7FFFFFFFu;
  const uint32_t start = GetTickCount();
  for (;;) {
    uint32_t spent = ElapsedMs(GetTickCount(), start);
    uint32_t left = endless ? kWaitHookSliceMs : (spent >= ms ? 0 : ms - spent);
    uint32_t slice = left < kWaitHookSliceMs ? left : kWaitHookSliceMs;
    int r = wait(slice);
    if (r != 0) return r;
    WaitHookIfDue();
    // With timing taken as exact, 120 ms is waited as slices of 50, 50 and 20, and the call
    // returns 0 after the slice that used up what was left.
    if (!endless && slice == left) return 0;
  }
}

}  // namespace platform
