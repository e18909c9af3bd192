// The World's UDP: datagrams sent to one socket or broadcast to every socket on the port, each
// queued whole at its receiver up to the receive limit. PendingBytes and RecvFrom answer for a
// TCP socket too, from its stream, as the system's calls do.
#include "platform/virtual_lan/world_state.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform::virtual_lan {

Socket World::OpenUdp() {
  auto s = std::make_unique<SocketState>();
  s->id = nextSocket++;
  s->host = current;
  Socket id = s->id;
  sockets[id] = std::move(s);
  return id;
}

int World::SetBroadcast(Socket id, bool allow) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  s->broadcast = allow;
  return 0;
}

int World::SetReceiveBuffer(Socket id, uint32_t bytes) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  s->receiveLimit = bytes;
  return 0;
}

int World::SendTo(Socket id, const void* data, int size, Endpoint to) {
  SocketState* s = Find(id);
  if (!s || s->tcp) return Fail(s ? ENOTCONN : EBADF);
  if (size < 0 || size > kMaxDatagramBytes) return Fail(EMSGSIZE);
  Host& from = HostOf(s->host);
  bool broadcast = to.address == kBroadcastAddress;
  uint32_t source = s->local.address;
  for (const HostAddress& a : from.addresses) {
    if (to.address == ((a.address & a.mask) | ~a.mask)) {
      broadcast = true;
      if (source == kAnyAddress) source = a.address;
    }
  }
  if (broadcast && !s->broadcast) return Fail(EACCES);
  EnsureBound(*s);
  if (source == kAnyAddress) source = IsLoopback(to.address) ? kLoopbackAddress : PrimaryAddress(from);

  Datagram d{std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
             Endpoint{source, s->local.port}};
  if (from.loseDatagrams > 0) {
    --from.loseDatagrams;
    return size;
  }
  if (from.truncateDatagrams > 0) {
    --from.truncateDatagrams;
    if (int(d.bytes.size()) > from.truncateSize) d.bytes.resize(size_t(from.truncateSize));
  }
  if (!from.online) return size;

  std::vector<Socket> targets;
  if (broadcast) {
    for (auto& [other, o] : sockets) {
      if (!o->tcp && o->bound && o->local.port == to.port && HostOf(o->host).online) targets.push_back(other);
    }
  } else if (HostId target = HostByAddress(to.address); target != kNoHost) {
    Socket best = kInvalidSocket;
    for (auto& [other, o] : sockets) {
      if (o->tcp || !o->bound || o->host != target || o->local.port != to.port) continue;
      if (o->local.address == to.address) best = other;
      if (o->local.address == kAnyAddress && best == kInvalidSocket) best = other;
    }
    if (best != kInvalidSocket) targets.push_back(best);
  }
  // A broadcast goes on the wire even when only this host hears it; a datagram to this host does not.
  bool onWire = broadcast;
  for (Socket target : targets) onWire = onWire || Find(target)->host != s->host;
  Crossing leaving = onWire ? Leave(s->host, d.bytes.size()) : Cross(s->host, s->host, d.bytes.size());
  for (Socket target : targets) {
    HostId host = Find(target)->host;
    Crossing crossing = leaving;
    if (host != s->host) Arrive(host, &crossing);
    // A datagram arrives whole, in the first millisecond after its last byte came through.
    uint64_t throughMs = std::max(nowMs, uint64_t(std::ceil(crossing.EndMs() - kLinkSlackMs)));
    Schedule(uint32_t(throughMs - nowMs) + HostOf(host).latencyMs, [this, target, d] {
      if (SocketState* t = Find(target)) DeliverDatagram(*t, d);
    });
  }
  return size;
}

void World::DeliverDatagram(SocketState& to, Datagram d) {
  if (to.queuedBytes + d.bytes.size() > to.receiveLimit) return;
  to.queuedBytes += d.bytes.size();
  to.datagrams.push_back(std::move(d));
  Notify(to);
}

int World::PendingBytes(Socket id, uint32_t* count) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (s->tcp) {
    *count = uint32_t(s->rx.size());
  } else {
    *count = s->datagrams.empty() ? 0 : uint32_t(s->datagrams.front().bytes.size());
  }
  return 0;
}

int World::RecvFrom(Socket id, void* buffer, int size, Endpoint* from) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (s->tcp) {
    int n = Recv(id, buffer, size);
    if (n >= 0 && from) *from = s->remote;
    return n;
  }
  if (!WaitUntil([this, id] { SocketState* t = Find(id); return !t || !t->datagrams.empty(); }, nowMs + kMaxBlockMs)) {
    return Fail(ETIMEDOUT);
  }
  s = Find(id);
  if (!s) return Fail(EBADF);
  Datagram d = std::move(s->datagrams.front());
  s->datagrams.pop_front();
  s->queuedBytes -= d.bytes.size();
  // As on Linux: the part that does not fit is lost and the call reports what it copied.
  int n = size < int(d.bytes.size()) ? size : int(d.bytes.size());
  if (n > 0) std::memcpy(buffer, d.bytes.data(), size_t(n));
  if (from) *from = d.from;
  return n;
}

}  // namespace platform::virtual_lan
