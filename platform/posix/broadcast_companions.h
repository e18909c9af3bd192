#pragma once
// Broadcast companions: Windows hands a UDP socket bound to an adapter's address the broadcasts to
// its port that arrive on that adapter (to 255.255.255.255 and to the adapter's subnet); Linux
// hands them only to sockets bound to the wildcard or to the broadcast address itself. So such a
// socket gets hidden companions bound to those broadcast addresses at its port, and its reads and
// waits take from them too what came in on its adapter, in arrival order with its own datagrams.
// The companions reuse their address, so that those of two adapters coexist; the UDP socket itself
// never does, so its own bind keeps failing on a held address and port.
// Its own file because it is the one piece of the sockets that reads datagrams' arrival interface
// and time; the socket service (network.cpp) only asks it which descriptor to read or poll.
#include <cstdint>
#include <vector>

namespace platform::posix {

struct BroadcastCompanions {
  unsigned ifindex = 0;  // the adapter whose broadcasts count
  std::vector<int> fds;
};

// The companions of UDP socket s, just bound; none (no fds) for loopback, the wildcard and the
// broadcast addresses. A companion that cannot be bound is left out, and the socket hears what it
// can. With companions, s itself tells its datagrams' arrival times, so that both share one order.
BroadcastCompanions OpenBroadcastCompanions(int s);

// 1 when fd has a datagram queued, with its arrival time in *arrivalNs; 0 when it has none. With
// an ifindex, datagrams at the head that came in on another interface are dropped first.
int PeekHead(int fd, unsigned ifindex, int64_t* arrivalNs);

// Of the socket and its companions, the one whose next datagram arrived first; -1 when none has
// one. A socket with an error pending comes first, so that the read reports it.
int NextSource(int s, const BroadcastCompanions& companions);

}  // namespace platform::posix
