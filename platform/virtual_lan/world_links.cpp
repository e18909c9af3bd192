// The World's links between hosts (rate and latency, bytes crossing as a steady flow) and the faults
// scheduled on them: lost or cut datagrams, connections reset or dropped after some bytes.
#include "platform/virtual_lan/world_state.h"

#include <algorithm>

namespace platform::virtual_lan {

void World::LoseDatagrams(HostId from, int count) { HostOf(from).loseDatagrams = count; }

void World::TruncateDatagrams(HostId from, int count, int size) {
  HostOf(from).truncateDatagrams = count;
  HostOf(from).truncateSize = size;
}

void World::DropAfterBytes(Socket s, size_t bytes) {
  if (SocketState* state = Find(s)) state->dropAfter = bytes;
}

void World::ResetConnection(Socket s) {
  if (SocketState* state = Find(s)) Disconnect(*state, true);
}

void World::SetConnectDelay(HostId host, uint32_t delayMs) { HostOf(host).connectDelayMs = delayMs; }
void World::SetLatency(HostId host, uint32_t delayMs) { HostOf(host).latencyMs = delayMs; }
void World::SetLinkRate(HostId host, uint32_t bytesPerMs) { HostOf(host).linkRate = bytesPerMs; }

// The links carry bytes as a steady flow: byte k of a piece is through the outgoing link at
// outStart + k / outRate and through the incoming one at inStart + k / inRate, or when it left,
// whichever is later. Times keep their fractions, so that many small pieces add up to the exact
// time the link needs and are not rounded up one by one.
size_t World::Crossing::DoneBy(double atMs) const {
  if (atMs + kLinkSlackMs >= EndMs()) return size;
  double done = double(size);
  if (outRate > 0) done = std::min(done, (atMs - outStartMs) * outRate);
  if (inRate > 0) done = std::min(done, (atMs - inStartMs) * inRate);
  return done <= 0 ? 0 : size_t(done + kLinkSlackMs);
}

double World::Crossing::EndMs() const {
  double out = outStartMs + (outRate > 0 ? double(size) / outRate : 0);
  double in = inStartMs + (inRate > 0 ? double(size) / inRate : 0);
  return std::max(out, in);
}

World::Crossing World::Leave(HostId from, size_t size) {
  Host& host = HostOf(from);
  Crossing c;
  c.size = size;
  c.outStartMs = double(nowMs);
  c.outRate = host.linkRate;
  if (host.linkRate > 0) {
    c.outStartMs = std::max(c.outStartMs, host.outFreeMs);
    host.outFreeMs = c.outStartMs + double(size) / host.linkRate;
  }
  c.inStartMs = c.outStartMs;
  return c;
}

void World::Arrive(HostId to, Crossing* c) {
  Host& host = HostOf(to);
  c->inRate = host.linkRate;
  c->inStartMs = c->outStartMs;
  if (host.linkRate > 0) {
    c->inStartMs = std::max(c->outStartMs, host.inFreeMs);
    host.inFreeMs = c->EndMs();
  }
}

World::Crossing World::Cross(HostId from, HostId to, size_t size) {
  if (from == to) {
    Crossing c;
    c.size = size;
    c.outStartMs = c.inStartMs = double(nowMs);
    return c;
  }
  Crossing c = Leave(from, size);
  Arrive(to, &c);
  return c;
}

}  // namespace platform::virtual_lan
