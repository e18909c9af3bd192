// Broadcast companions of UDP sockets bound to an adapter's address (see broadcast_companions.h).
#include "platform/posix/broadcast_companions.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_address.h"

namespace platform::posix {
namespace {

// A companion bound to `at`, telling each datagram's arrival interface and time; -1 when it
// cannot be had.
int OpenCompanion(Endpoint at) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int on = 1;
  sockaddr_in sa = ToSockaddr(at);
  // SO_REUSEADDR lets the companions of two adapters bind the same broadcast address and port;
  // IP_PKTINFO and SO_TIMESTAMPNS make each datagram carry its arrival interface and time, which
  // PeekHead reads back.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

BroadcastCompanions OpenBroadcastCompanions(int s) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
  uint32_t address = local.sin_addr.s_addr;
  // A socket on the wildcard or a broadcast address already hears broadcasts on Linux, so it gets
  // no companions.
  if (address == kAnyAddress || address == kBroadcastAddress) return {};
  BroadcastCompanions found;
  uint32_t subnetBroadcast = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // The loop ends at the first interface holding the address whose index resolves; if_nametoindex
  // gives 0 on failure, and the search goes on.
  for (ifaddrs* a = list; a && !found.ifindex; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_BROADCAST)) continue;
    if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != address) continue;
    found.ifindex = if_nametoindex(a->ifa_name);
    uint32_t mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    // A /31 or /32 has no subnet broadcast of its own.
    if (ntohl(~mask) > 1) subnetBroadcast = (address & mask) | ~mask;
  }
  freeifaddrs(list);
  if (!found.ifindex) return {};
  // The limited broadcast first, then the subnet one (skipped while 0), each at the socket's own
  // port.
  for (uint32_t target : {kBroadcastAddress, subnetBroadcast}) {
    if (target == 0) continue;
    int fd = OpenCompanion(Endpoint{target, ntohs(local.sin_port)});
    if (fd >= 0) found.fds.push_back(fd);
  }
  // No companion bound: the socket keeps its timestamps off and behaves as a plain socket.
  if (found.fds.empty()) return found;
  // Arrival times put the socket's own datagrams and the companions' in one order.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return found;
}

int PeekHead(int fd, unsigned ifindex, int64_t* arrivalNs) {
  for (;;) {
    // Room for one packet-info and one timestamp control message, aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
    // One byte is enough: MSG_PEEK leaves the datagram queued whole for the real read, and only
    // the control data is wanted here.
    char byte;
    iovec iov{&byte, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Any failure but an interrupt, an empty queue included, means nothing to report.
    if (recvmsg(fd, &msg, MSG_PEEK | MSG_DONTWAIT) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    unsigned arrivedOn = 0;
    *arrivalNs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        memcpy(&info, CMSG_DATA(c), sizeof info);
        arrivedOn = unsigned(info.ipi_ifindex);
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at;
        memcpy(&at, CMSG_DATA(c), sizeof at);
        *arrivalNs = int64_t(at.tv_sec) * 1000000000 + at.tv_nsec;
      }
    }
    // An ifindex of 0 (the socket itself) takes a datagram from any interface.
    if (!ifindex || arrivedOn == ifindex) return 1;
    // A zero-length read removes the whole head datagram; the loop then peeks at the next one.
    recv(fd, &byte, 0, MSG_DONTWAIT);  // another adapter's LAN: not for this socket
  }
}

int NextSource(int s, const BroadcastCompanions& c) {
  int best = -1;
  int64_t bestNs = 0;
  pollfd own{s, POLLIN, 0};
  // A zero timeout: this only checks, it never waits.
  if (poll(&own, 1, 0) > 0) {
    // Any event beyond POLLIN (an error, a hang-up) returns the socket at once.
    if (own.revents & ~POLLIN) return s;
    if (PeekHead(s, 0, &bestNs)) best = s;
  }
  for (int fd : c.fds) {
    int64_t ns = 0;
    // A strict "less than": on equal times the earlier candidate wins, the socket before its
    // companions.
    if (PeekHead(fd, c.ifindex, &ns) && (best < 0 || ns < bestNs)) {
      best = fd;
      bestNs = ns;
    }
  }
  return best;
}

}  // namespace platform::posix
