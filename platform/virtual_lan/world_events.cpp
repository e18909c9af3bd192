// The World's virtual clock and event queue, and how code under test waits on it: every wait runs
// the events due before its deadline, so virtual time passes only by waiting.
#include "platform/virtual_lan/world_state.h"

#include <functional>

namespace platform::virtual_lan {

// Events are keyed by (time, id), and ids only grow, so events due at the same millisecond run in
// the order they were scheduled. Each event records the current host so that it runs as the host
// that scheduled it. A delay of 0 does not run the event now: it runs at the next wait.
EventId World::Schedule(uint32_t delayMs, std::function<void()> fn) {
  EventId id = nextEventId++;
  uint64_t at = nowMs + delayMs;
  events.emplace(std::make_pair(at, id), Event{at, id, current, std::move(fn)});
  return id;
}

// Scans the whole queue because it is keyed by time, not by id. An unknown id, or an event that
// has already run, changes nothing.
void World::Cancel(EventId id) {
  for (auto it = events.begin(); it != events.end(); ++it) {
    if (it->second.id == id) {
      events.erase(it);
      return;
    }
  }
}

// The event is moved out and erased before it runs, so its fn can schedule or cancel events
// without touching a live iterator. The clock only moves forward.
bool World::RunNextEventBefore(uint64_t deadlineMs) {
  if (events.empty() || events.begin()->first.first > deadlineMs) return false;
  Event event = std::move(events.begin()->second);
  events.erase(events.begin());
  if (event.atMs > nowMs) nowMs = event.atMs;
  RunAs(event.host, event.fn);
  return true;
}

void World::SetSpinGuard(uint64_t waitsAtOneInstant, std::function<void()> fn) {
  spinLimit = waitsAtOneInstant;
  onSpin = std::move(fn);
}

// A wait made inside a blocking send is not counted again. Standstill's destructor runs on every
// return path and counts the waits in a row that ended at their starting instant. With a limit of
// 3, onSpin is called at the end of the third such wait, and it is moved out first so that it
// fires only once.
bool World::WaitUntil(const std::function<bool()>& ready, uint64_t deadlineMs) {
  if (!inBlockingSend) ++waits;
  const uint64_t startMs = nowMs;
  struct Standstill {
    World& world;
    uint64_t startMs;
    ~Standstill() {
      world.standstill = world.nowMs == startMs ? world.standstill + 1 : 0;
      if (world.spinLimit && world.standstill >= world.spinLimit && world.onSpin) {
        std::function<void()> fn = std::move(world.onSpin);
        world.onSpin = nullptr;
        fn();
      }
    }
  } count{*this, startMs};
  // When no event is due by the deadline, the clock jumps to the deadline and ready() gets one
  // last look. A deadline already in the past leaves the clock where it is.
  for (;;) {
    if (ready()) return true;
    if (!RunNextEventBefore(deadlineMs)) {
      if (deadlineMs > nowMs) nowMs = deadlineMs;
      return ready();
    }
  }
}

void World::RunFor(uint32_t ms) { Sleep(ms); }

int World::RunUntil(const std::function<bool()>& pred, uint32_t limitMs) {
  return WaitUntil(pred, nowMs + limitMs) ? 1 : 0;
}

// Wraps as a real 32-bit tick count does: startTick 0xFFFFFFF0 with nowMs 32 gives 16.
uint32_t World::GetTickCount() { return uint32_t(startTick + nowMs); }

// ready() never holds, so this runs every event due within ms and leaves the clock exactly ms
// later.
void World::Sleep(uint32_t ms) {
  WaitUntil([] { return false; }, nowMs + ms);
}

void World::Watch(Socket s, std::function<void()> fn) {
  SocketState* state = Find(s);
  if (!state) return;
  state->watcher = std::move(fn);
  // Notifies at once if the socket is already readable, so data that arrived before the Watch call
  // is not missed.
  if (Readable(*state)) Notify(*state);
}

void World::Unwatch(Socket s) {
  if (SocketState* state = Find(s)) state->watcher = nullptr;
}

void World::Notify(SocketState& s) {
  // notifyPending merges changes into one scheduled call until it runs. The current host is
  // switched only so that Schedule records the socket's host. The event looks the socket up again
  // by id because the socket may be closed before the event runs.
  if (!s.watcher || s.notifyPending) return;
  s.notifyPending = true;
  Socket id = s.id;
  HostId saved = current;
  current = s.host;
  Schedule(0, [this, id] {
    SocketState* state = Find(id);
    if (!state) return;
    state->notifyPending = false;
    if (state->watcher && Readable(*state)) {
      std::function<void()> fn = state->watcher;  // the handler may unwatch or close the socket
      fn();
    }
  });
  current = saved;
}

}  // namespace platform::virtual_lan
