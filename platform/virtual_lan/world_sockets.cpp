// What UDP and TCP sockets of the World share: the socket table, ports and binding, readiness, the
// waits on one or many sockets, and closing.
#include "platform/virtual_lan/world_state.h"

#include <cerrno>

namespace platform::virtual_lan {

World::SocketState* World::Find(Socket s) {
  auto it = sockets.find(s);
  return it == sockets.end() ? nullptr : it->second.get();
}

// Fail records the errno for LastSocketError and returns -1, so callers can `return Fail(...)`.
int World::Fail(int error) {
  lastError = error;
  return -1;
}

int World::LastSocketError() { return lastError; }

bool World::PortTaken(HostId host, bool tcp, Endpoint local, Socket except) {
  for (auto& [id, s] : sockets) {
    if (id == except || s->host != host || s->tcp != tcp || !s->bound || s->local.port != local.port) continue;
    if (s->local.address == local.address || s->local.address == kAnyAddress || local.address == kAnyAddress) {
      return true;
    }
  }
  return false;
}

uint16_t World::EphemeralPort(HostId id, bool tcp) {
  Host& host = HostOf(id);
  for (;;) {
    // Each host keeps a separate counter for UDP and one for TCP. Past 65535 the counter wraps to
    // 0 and is set back to kFirstEphemeralPort.
    uint16_t port = host.nextPort[tcp]++;
    if (host.nextPort[tcp] == 0) host.nextPort[tcp] = kFirstEphemeralPort;
    if (!PortTaken(id, tcp, Endpoint{kAnyAddress, port}, kInvalidSocket)) return port;
  }
}

int World::Bind(Socket id, Endpoint local) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (s->bound) return Fail(EINVAL);
  // Only a wildcard, a loopback or one of the host's own addresses can be bound.
  if (local.address != kAnyAddress && !HostOwns(HostOf(s->host), local.address)) return Fail(EADDRNOTAVAIL);
  // Port 0 takes an ephemeral port, and that port still goes through the conflict check below.
  if (local.port == 0) local.port = EphemeralPort(s->host, s->tcp);
  if (PortTaken(s->host, s->tcp, local, id)) return Fail(EADDRINUSE);
  s->bound = true;
  s->local = local;
  return 0;
}

// This is the implicit bind of a send, connect or listen: a wildcard address on an ephemeral port.
// It always answers true.
bool World::EnsureBound(SocketState& s) {
  if (s.bound) return true;
  s.local = Endpoint{kAnyAddress, EphemeralPort(s.host, s.tcp)};
  s.bound = true;
  return true;
}

int World::LocalEndpoint(Socket id, Endpoint* local) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  *local = s->local;
  return 0;
}

bool World::Readable(SocketState& s) {
  if (!s.tcp) return !s.datagrams.empty();
  switch (s.state) {
    case SocketState::Tcp::Listening:
      return !s.acceptQueue.empty();
    case SocketState::Tcp::Connected:
      // A connected stream is readable when Recv would not block: it has data, or it would return
      // 0 or fail at once.
      return !s.rx.empty() || s.finReceived || s.resetReceived || s.shutRead;
    default:
      return false;
  }
}

bool World::Writable(SocketState& s) {
  if (!s.tcp) return true;
  if (s.state != SocketState::Tcp::Connected) return false;
  // The flags count as writable because Send then returns at once, with an error or with the reset
  // answer for a departed peer.
  return s.resetReceived || s.peerGone || s.shutWrite || SendRoom(s) > 0;
}

int World::WaitReadable(Socket id, uint32_t ms) {
  if (!Find(id)) return Fail(EBADF);
  // The predicate also ends the wait when the socket is closed meanwhile, and the check after the
  // wait turns that case into EBADF.
  bool ready = WaitUntil([this, id] { SocketState* t = Find(id); return !t || Readable(*t); }, nowMs + ms);
  if (!Find(id)) return Fail(EBADF);
  return ready ? 1 : 0;
}

int World::WaitWritable(Socket id, uint32_t ms) {
  if (!Find(id)) return Fail(EBADF);
  bool ready = WaitUntil([this, id] { SocketState* t = Find(id); return !t || Writable(*t); }, nowMs + ms);
  if (!Find(id)) return Fail(EBADF);
  return ready ? 1 : 0;
}

int World::WaitReady(Socket id, int wanted, uint32_t ms) {
  if (!Find(id)) return Fail(EBADF);
  // Write interest is dropped unless writeWakeups is set, so such a wait ends only on readability
  // or time.
  if (!writeWakeups) wanted &= ~kWriteReady;
  auto holding = [this, id, wanted] {
    SocketState* t = Find(id);
    if (!t) return 0;
    return ((wanted & kReadReady) && Readable(*t) ? kReadReady : 0) |
           ((wanted & kWriteReady) && Writable(*t) ? kWriteReady : 0);
  };
  WaitUntil([&] { return !Find(id) || holding() != 0; }, nowMs + ms);
  if (!Find(id)) return Fail(EBADF);
  // The answer is the mask of wanted conditions that hold now, and 0 on a time-out.
  return holding();
}

int World::SetSendTimeout(Socket id, uint32_t ms) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  s->sendTimeoutMs = ms;
  return 0;
}

int World::WaitAny(WaitEntry* entries, int count, uint32_t ms) {
  // Each entry's readable flag is refreshed on every scan, and a closed socket reads as not
  // readable. The scan after the wait leaves the flags at the final state and returns their count,
  // 0 on a time-out.
  auto scan = [this, entries, count] {
    int ready = 0;
    for (int i = 0; i < count; ++i) {
      SocketState* s = Find(entries[i].socket);
      entries[i].readable = s && Readable(*s);
      ready += entries[i].readable;
    }
    return ready;
  };
  WaitUntil([&] { return scan() > 0; }, nowMs + ms);
  return scan();
}

int World::Close(Socket id) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (s->tcp && s->state == SocketState::Tcp::Connected) {
    // Closing a connected stream sends the FIN unless a shutdown already sent it. Marking the peer
    // gone makes the peer's next send draw a reset.
    if (!s->shutWrite) Disconnect(*s, false);
    if (SocketState* peer = Find(s->peer)) peer->peerGone = true;
  }
  // Connections still waiting in a listener's queue can no longer be accepted, so each one is
  // reset and removed.
  for (Socket pending : s->acceptQueue) {
    if (SocketState* p = Find(pending)) Disconnect(*p, true);
    sockets.erase(pending);
  }
  sockets.erase(id);
  return 0;
}

}  // namespace platform::virtual_lan
