// The World's TCP: listen, connect and accept, byte streams paced by the peer's window and the
// links, reads cut at seeded points, and orderly close or reset.
#include "platform/virtual_lan/world_state.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform::virtual_lan {

Socket World::OpenTcp() {
  // The state is created as a UDP socket on the current host and then turned into a stream.
  Socket id = OpenUdp();
  sockets[id]->tcp = true;
  return id;
}

// The backlog is ignored. An unbound listener is bound to the wildcard on an ephemeral port.
int World::Listen(Socket id, int) {
  SocketState* s = Find(id);
  if (!s || !s->tcp) return Fail(s ? EOPNOTSUPP : EBADF);
  if (s->state != SocketState::Tcp::Idle) return Fail(EINVAL);
  EnsureBound(*s);
  s->state = SocketState::Tcp::Listening;
  return 0;
}

int World::Connect(Socket id, Endpoint to) {
  SocketState* s = Find(id);
  if (!s || !s->tcp) return Fail(s ? EOPNOTSUPP : EBADF);
  if (s->state != SocketState::Tcp::Idle) return Fail(EISCONN);
  // The target host is looked up now, at connect time. Whether it is online is checked again when
  // the scheduled attempt runs.
  HostId targetId = HostByAddress(to.address);
  EnsureBound(*s);
  if (s->local.address == kAnyAddress) {
    // A wildcard local address is made concrete, so the server side's remote names a real address.
    s->local.address = IsLoopback(to.address) ? kLoopbackAddress : PrimaryAddress(HostOf(s->host));
  }
  s->state = SocketState::Tcp::Connecting;
  s->remote = to;

  // The result is shared with the scheduled attempt, so it stays valid if Connect gives up before
  // that attempt runs.
  auto result = std::make_shared<int>(-1);  // -1 pending, else 0 or an errno
  // An address no host owns is answered with ETIMEDOUT after kConnectTimeoutMs. A known host
  // answers after its own connect delay.
  uint32_t delay = targetId != kNoHost ? HostOf(targetId).connectDelayMs : kConnectTimeoutMs;
  Schedule(delay, [this, id, to, targetId, result] {
    SocketState* client = Find(id);
    if (!client) return;
    if (targetId == kNoHost || !HostOf(targetId).online) {
      *result = ETIMEDOUT;
      return;
    }
    Socket listener = kInvalidSocket;
    // A listener on the wildcard or on the exact address matches. When several match, the last one
    // in the table's order is used.
    for (auto& [other, o] : sockets) {
      if (o->tcp && o->host == targetId && o->state == SocketState::Tcp::Listening && o->local.port == to.port &&
          (o->local.address == kAnyAddress || o->local.address == to.address)) {
        listener = other;
      }
    }
    if (listener == kInvalidSocket) {
      *result = ECONNREFUSED;
      return;
    }
    // The server side is created already connected and queued on the listener for Accept. Its
    // remote is the client's local endpoint.
    auto server = std::make_unique<SocketState>();
    server->id = nextSocket++;
    server->host = targetId;
    server->tcp = true;
    server->bound = true;
    server->local = to;
    server->state = SocketState::Tcp::Connected;
    server->peer = id;
    server->remote = client->local;
    client->peer = server->id;
    client->state = SocketState::Tcp::Connected;
    Socket serverId = server->id;
    sockets[serverId] = std::move(server);
    SocketState* l = Find(listener);
    l->acceptQueue.push_back(serverId);
    Notify(*l);
    *result = 0;
  });
  // If the attempt never ran within kMaxBlockMs, the result is still -1 and is reported as
  // ETIMEDOUT.
  WaitUntil([result] { return *result >= 0; }, nowMs + kMaxBlockMs);
  s = Find(id);
  if (!s) return Fail(EBADF);
  if (*result != 0) {
    // On failure the socket goes back to Idle, so it can connect again.
    s->state = SocketState::Tcp::Idle;
    return Fail(*result < 0 ? ETIMEDOUT : *result);
  }
  return 0;
}

Socket World::Accept(Socket id, Endpoint* from) {
  SocketState* s = Find(id);
  if (!s || s->state != SocketState::Tcp::Listening) {
    Fail(s ? EINVAL : EBADF);
    return kInvalidSocket;
  }
  if (!WaitUntil([this, id] { SocketState* t = Find(id); return !t || !t->acceptQueue.empty(); }, nowMs + kMaxBlockMs)) {
    Fail(ETIMEDOUT);
    return kInvalidSocket;
  }
  s = Find(id);
  if (!s) {
    Fail(EBADF);
    return kInvalidSocket;
  }
  Socket accepted = s->acceptQueue.front();
  s->acceptQueue.pop_front();
  SocketState* a = Find(accepted);
  if (a && from) *from = a->remote;
  // If the queued socket no longer exists, the call returns kInvalidSocket.
  return a ? accepted : kInvalidSocket;
}

size_t World::WritableBytes(Socket id) {
  SocketState* s = Find(id);
  return s && s->tcp && s->state == SocketState::Tcp::Connected ? SendRoom(*s) : 0;
}

// The room is the window less what is still in flight and what the peer has not read. With 3000
// bytes in flight and 1000 unread, it is kStreamWindowBytes - 4000, or 0 once that is reached. A
// socket without a peer gets the whole window.
size_t World::SendRoom(SocketState& s) {
  SocketState* peer = Find(s.peer);
  if (!peer) return kStreamWindowBytes;
  size_t used = s.inFlight + peer->rx.size();
  return used >= kStreamWindowBytes ? 0 : kStreamWindowBytes - used;
}

void World::Deliver(Socket fromId, std::vector<uint8_t> bytes) {
  SocketState* from = Find(fromId);
  SocketState* to = Find(from->peer);
  if (!to) return;
  // The in-flight count grows now and shrinks as each piece lands, so SendRoom keeps the sender
  // within the window.
  from->inFlight += bytes.size();
  Crossing crossing = Cross(from->host, to->host, bytes.size());
  uint32_t latencyMs = HostOf(to->host).latencyMs;
  Socket toId = to->id;
  // What has come through the links by each millisecond is handed over then, so that behind a slow
  // link the reader sees a trickle and the sender's window opens as it is read.
  size_t done = 0;
  double firstMs = std::max(crossing.outStartMs, crossing.inStartMs);
  // Each millisecond, DoneBy gives how many bytes are through both links in total. At 100 bytes/ms
  // on idle links, 1000 bytes go over as ten pieces of 100, arriving at now+1+latency through
  // now+10+latency.
  for (uint64_t throughMs = std::max(nowMs, uint64_t(firstMs)); done < bytes.size(); ++throughMs) {
    size_t next = crossing.DoneBy(double(throughMs));
    if (next == done) continue;
    uint64_t at = throughMs + latencyMs;
    // If the latency has dropped, a piece could land before an earlier one, so no piece is
    // scheduled before the previous arrival.
    if (at < from->lastArrivalMs) at = from->lastArrivalMs;
    from->lastArrivalMs = at;
    std::vector<uint8_t> piece(bytes.begin() + long(done), bytes.begin() + long(next));
    done = next;
    Schedule(uint32_t(at - nowMs), [this, fromId, toId, piece = std::move(piece)] {
      // The in-flight count shrinks even when the receiver is gone or reset. Bytes that reach a
      // reset end are discarded.
      if (SocketState* f = Find(fromId)) f->inFlight -= piece.size();
      SocketState* t = Find(toId);
      if (!t || t->resetReceived) return;
      t->rx.insert(t->rx.end(), piece.begin(), piece.end());
      Notify(*t);
    });
  }
}

int World::Send(Socket id, const void* data, int size) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (!s->tcp || s->state != SocketState::Tcp::Connected) return Fail(ENOTCONN);
  if (s->resetReceived) return Fail(ECONNRESET);
  if (s->shutWrite) return Fail(EPIPE);
  if (s->peerGone) {
    // The peer is gone: this send still leaves, its answer is a reset that fails the next one.
    s->resetReceived = true;
    return size;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t left = size_t(size);
  const uint32_t timeoutMs = s->sendTimeoutMs;
  // Without a send timeout, kMaxBlockMs limits the wait, so a peer that never reads cannot hang
  // the caller forever.
  const uint64_t deadlineMs = nowMs + (timeoutMs > 0 ? timeoutMs : kMaxBlockMs);
  // A blocking send waits inside the system however often room comes free: one wake-up of the
  // caller.
  ++waits;
  // The guard restores the outer value of inBlockingSend on every return path, including a nested
  // send.
  struct Blocking {
    bool& flag;
    bool outer;
    ~Blocking() { flag = outer; }
  } blocking{inBlockingSend, inBlockingSend};
  inBlockingSend = true;
  while (left > 0) {
    bool ok = WaitUntil(
        [this, id] {
          SocketState* t = Find(id);
          return !t || t->resetReceived || t->peerGone || SendRoom(*t) > 0;
        },
        deadlineMs);
    s = Find(id);
    if (!s) return Fail(EBADF);
    if (!ok) {
      // A time-out reports what was handed over, which stays on its way; the guard against a hung
      // test fails the whole call.
      bool partial = timeoutMs > 0 && left < size_t(size);
      // With a timeout set and part already sent, a send of 100 bytes with 40 left returns 60.
      // Otherwise the call fails.
      return partial ? size - int(left) : Fail(ETIMEDOUT);
    }
    if (s->resetReceived || s->peerGone) return Fail(ECONNRESET);
    size_t take = std::min(left, SendRoom(*s));
    // dropAfter 10 and take 30 send 10 bytes and then reset the connection, and the call fails if
    // bytes were left. An unlimited dropAfter stays SIZE_MAX.
    bool drop = take >= s->dropAfter;
    if (drop) take = s->dropAfter;
    s->dropAfter = s->dropAfter == SIZE_MAX ? SIZE_MAX : s->dropAfter - take;
    Deliver(id, std::vector<uint8_t>(bytes, bytes + take));
    bytes += take;
    left -= take;
    if (drop) {
      ResetConnection(id);
      return left == 0 ? size : Fail(ECONNRESET);
    }
  }
  return size;
}

size_t World::SplitPoint(size_t available) {
  // Half of the reads stop at a point drawn from the seed, so framing meets messages cut anywhere.
  if (!readCutting || available <= 1 || rng() % 2 == 0) return available;
  return 1 + size_t(rng() % available);
}

int World::Recv(Socket id, void* buffer, int size) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (!s->tcp || s->state != SocketState::Tcp::Connected) return Fail(ENOTCONN);
  if (!WaitUntil([this, id] { SocketState* t = Find(id); return !t || Readable(*t); }, nowMs + kMaxBlockMs)) {
    return Fail(ETIMEDOUT);
  }
  s = Find(id);
  if (!s) return Fail(EBADF);
  // A reset is reported before any data. Disconnect has already cleared the stream by then.
  if (s->resetReceived) return Fail(ECONNRESET);
  // After ShutdownReceive every read returns 0, even while data is queued.
  if (s->rx.empty() || s->shutRead) return 0;
  size_t take = SplitPoint(std::min(size_t(size), s->rx.size()));
  std::copy(s->rx.begin(), s->rx.begin() + long(take), static_cast<uint8_t*>(buffer));
  s->rx.erase(s->rx.begin(), s->rx.begin() + long(take));
  return int(take);
}

void World::Disconnect(SocketState& s, bool reset) {
  SocketState* peer = Find(s.peer);
  // A reset reaches both ends at once and discards their unread bytes.
  if (reset) {
    s.resetReceived = true;
    s.rx.clear();
    Notify(s);
    if (peer) {
      peer->resetReceived = true;
      peer->rx.clear();
      Notify(*peer);
    }
    return;
  }
  if (!peer) return;
  // The close travels behind the bytes already on their way.
  Socket peerId = peer->id;
  // The FIN lands after the peer's latency, and no earlier than the last byte scheduled, so at -
  // nowMs never underflows.
  uint64_t at = std::max(nowMs + HostOf(peer->host).latencyMs, s.lastArrivalMs);
  Schedule(uint32_t(at - nowMs), [this, peerId] {
    if (SocketState* p = Find(peerId)) {
      p->finReceived = true;
      Notify(*p);
    }
  });
}

int World::ShutdownReceive(Socket id) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  // A UDP socket passes this check, since only a stream needs to be connected.
  if (s->tcp && s->state != SocketState::Tcp::Connected) return Fail(ENOTCONN);
  s->shutRead = true;
  return 0;
}

int World::ShutdownBoth(Socket id) {
  SocketState* s = Find(id);
  if (!s) return Fail(EBADF);
  if (s->tcp && s->state != SocketState::Tcp::Connected) return Fail(ENOTCONN);
  s->shutRead = true;
  // The FIN is sent once, even if both shutdown and close are called.
  if (!s->shutWrite) {
    s->shutWrite = true;
    Disconnect(*s, false);
  }
  return 0;
}

}  // namespace platform::virtual_lan
