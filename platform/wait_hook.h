#pragma once
// The wait hook: what runs while the program's one thread waits, so that a window toolkit keeps
// its windows painted through a long sleep or socket wait. Its own file because the clock and the
// sockets both wait through it, and the window backends install it.
#include <cstdint>
#include <functional>

namespace platform {

// Called while the thread waits: Sleep and the socket waits (WaitReadable, WaitWritable, WaitReady,
// WaitAny) wait in slices of at most kWaitHookSliceMs and call it after a slice that ended with
// nothing ready, once kWaitHookSliceMs of waiting have passed since it last ran (a loop of short
// waits calls it as often as one long wait). A window toolkit installs one that repaints its
// windows, so that a step sleeping for minutes or a query waiting for its answer leaves the windows
// drawn and answering the desktop. The hook must not dispatch input or timers: the waits sit
// inside steps that rely on nothing else running meanwhile.
using WaitHook = void (*)();
constexpr uint32_t kWaitHookSliceMs = 50;

// Installs the hook (null: none, the default) and returns the one it replaces.
WaitHook SetWaitHook(WaitHook hook);

// Installs a hook for the lifetime of this object, then puts the previous one back.
class ScopedWaitHook {
 public:
  explicit ScopedWaitHook(WaitHook hook) : previous(SetWaitHook(hook)) {}
  ~ScopedWaitHook() { SetWaitHook(previous); }
  ScopedWaitHook(const ScopedWaitHook&) = delete;
  ScopedWaitHook& operator=(const ScopedWaitHook&) = delete;

 private:
  WaitHook previous;
};

// The hook installed, or null: the implementations slice their own blocking calls (a send to a
// peer that does not read, a connect) when there is one, and call WaitHookIfDue between slices.
WaitHook CurrentWaitHook();
// Calls the hook when one is installed and a slice's worth of time has passed since it last ran.
void WaitHookIfDue();

// Runs wait(ms) in slices of at most kWaitHookSliceMs, with the hook after each slice that ended
// with nothing ready, once a slice's worth of waiting has passed since it last ran. Short waits
// count too: a query waits in a loop of short waits, and that loop must keep the windows painted as
// well. Answers the wait's own result as soon as it is not 0 (ready, or an error), else 0 once ms
// have passed. Waits longer than INT32_MAX are endless, as the implementations take them. Without a
// hook, one call of wait(ms).
int WaitInSlices(uint32_t ms, const std::function<int(uint32_t)>& wait);

}  // namespace platform
