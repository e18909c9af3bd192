/*
 * Adapts the Reactor interface to a simulated world. Socket watches and timers are registered with
 * the world under this controller's host, and each registration is also kept in a map keyed by
 * socket or timer id. Every world callback goes through Run, which queues work while another
 * callback of this reactor is running, so the reactor's callbacks never nest. When a queued call
 * finally runs, it looks its registration up again, so work that was unwatched or cancelled in the
 * meantime is dropped.
 */
#include "sim/world_reactor.h"

#include <utility>

namespace sim {

WorldReactor::WorldReactor(platform::virtual_lan::World& world, platform::virtual_lan::HostId host) : world(world), host(host) {}

WorldReactor::~WorldReactor() {
  // Timers are cancelled first and the watches dropped under the host, so no world event is left
  // holding `this` after destruction.
  for (auto& [id, timer] : timers) world.Cancel(timer.event);
  world.RunAs(host, [this] {
    for (auto& [s, watcher] : watchers) world.Unwatch(s);
  });
}

void WorldReactor::Watch(platform::Socket s, std::function<void()> fn) {
  // Each watch gets a fresh generation. If a socket is unwatched and watched again, a readable
  // event queued for the old watch carries the old generation and is ignored.
  uint64_t generation = nextGeneration++;
  watchers[s] = Watcher{generation, std::move(fn)};
  world.RunAs(host, [&] { world.Watch(s, [this, s, generation] { OnReadable(s, generation); }); });
}

void WorldReactor::Unwatch(platform::Socket s) {
  watchers.erase(s);
  world.Unwatch(s);
}

TimerId WorldReactor::After(uint32_t ms, std::function<void()> fn) {
  TimerId id = nextTimer++;
  platform::virtual_lan::EventId event = 0;
  // The world event captures only the timer id, so OnTimer finds nothing to run once Cancel has
  // erased the id.
  world.RunAs(host, [&] { event = world.Schedule(ms, [this, id] { OnTimer(id); }); });
  timers[id] = Timer{event, std::move(fn)};
  return id;
}

void WorldReactor::Cancel(TimerId id) {
  auto it = timers.find(id);
  if (it == timers.end()) return;
  world.Cancel(it->second.event);
  timers.erase(it);
}

void WorldReactor::Enter(const std::function<void()>& fn) {
  world.RunAs(host, [&] { Run(fn); });
}

void WorldReactor::Run(std::function<void()> fn) {
  // When a callback is already running, the new work waits at the back of the queue. The outer
  // call then drains the queue in order before clearing `running`.
  if (running) {
    waiting.push_back(std::move(fn));
    return;
  }
  running = true;
  fn();
  while (!waiting.empty()) {
    std::function<void()> next = std::move(waiting.front());
    waiting.pop_front();
    next();
  }
  running = false;
}

// Both callbacks look their registration up again when they finally run: a deferred call may
// find its socket unwatched or its timer cancelled by the callback it waited for.
void WorldReactor::OnReadable(platform::Socket s, uint64_t generation) {
  Run([this, s, generation] {
    auto it = watchers.find(s);
    if (it == watchers.end() || it->second.generation != generation) return;
    // A copy is made because fn may unwatch or rewatch its own socket, which erases or replaces
    // the map entry holding the original std::function.
    std::function<void()> fn = it->second.fn;  // the callback may unwatch itself
    fn();
  });
}

void WorldReactor::OnTimer(TimerId id) {
  Run([this, id] {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    // The entry is erased before fn runs, so fn can schedule a new timer freely, and a Cancel of
    // this id from inside fn finds nothing and returns.
    std::function<void()> fn = std::move(it->second.fn);
    timers.erase(it);
    fn();
  });
}

}  // namespace sim
