#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "platform/posix/adapters.h"
#include "platform/posix/broadcast_companions.h"
#include "platform/posix/real.h"
#include "platform/socket_address.h"
#include "platform/wait_hook.h"

namespace platform::posix {
namespace {

class PosixNetwork : public NetworkService {
 public:
  Socket OpenUdp() override { return Keep(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }
  Socket OpenTcp() override { return Keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

  int Bind(Socket s, Endpoint local) override {
    sockaddr_in sa = ToSockaddr(local);
    int r = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno == EADDRINUSE && TypeOf(s) == SOCK_STREAM) r = BindBesideClosedConnections(s, sa);
    if (r == 0 && TypeOf(s) == SOCK_DGRAM) {
      BroadcastCompanions found = OpenBroadcastCompanions(s);
      if (!found.fds.empty()) companions[s] = std::move(found);
    }
    return Result(r);
  }

  int SetBroadcast(Socket s, bool allow) override {
    int on = allow ? 1 : 0;
    return Result(setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
  }

  int SetReceiveBuffer(Socket s, uint32_t bytes) override {
    int r = SetReceiveBufferOf(s, bytes);
    if (const BroadcastCompanions* c = CompanionsOf(s)) {
      for (int fd : c->fds) SetReceiveBufferOf(fd, bytes);
    }
    return r;
  }

  int SendTo(Socket s, const void* data, int size, Endpoint to) override {
    sockaddr_in sa = ToSockaddr(to);
    ssize_t n = sendto(s, data, size_t(size), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0 && errno == ENETUNREACH && to.address == kBroadcastAddress) {
      n = SendLimitedBroadcast(s, data, size, sa);
    }
    return Count(n);
  }

  int PendingBytes(Socket s, uint32_t* count) override {
    int fd = s;
    if (const BroadcastCompanions* c = CompanionsOf(s)) {
      fd = NextSource(s, *c);
      if (fd < 0) fd = s;
    }
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return Result(-1);
    *count = uint32_t(n);
    return 0;
  }

  int RecvFrom(Socket s, void* buffer, int size, Endpoint* from) override {
    int fd = s;
    if (const BroadcastCompanions* c = CompanionsOf(s)) {
      // Blocks, as a read with nothing queued does, until a datagram comes by either way.
      Watch watch{s, POLLIN, 0};
      while ((fd = NextSource(s, *c)) < 0) {
        if (PollSockets(&watch, 1, kForeverMs) < 0 && errno != EINTR) return Result(-1);
      }
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd, buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0 && from) *from = FromSockaddr(sa);
    return Count(n);
  }

  int Connect(Socket s, Endpoint to) override {
    sockaddr_in sa = ToSockaddr(to);
    if (CurrentWaitHook()) return ConnectInSlices(s, sa);
    int r;
    do {
      r = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    return Result(r);
  }

  // Winsock's send knows no signals; on Linux a signal (the Ctrl-C that only asks a run to stop)
  // cuts a blocked send short, even under SA_RESTART once a send time-out is set. So a send cut
  // short goes on with the rest until every byte is handed over, an error comes, or the time-out,
  // counted from the first call, runs out. With a wait hook installed, a send that blocks does so
  // in slices, with the hook between them, as the other waits do.
  int Send(Socket s, const void* data, int size) override {
    const char* bytes = static_cast<const char*>(data);
    const uint64_t start = MonotonicMs();
    const bool sliced = CurrentWaitHook() != nullptr;
    uint32_t limitMs = 0;
    bool limitKnown = false;
    bool narrowed = false;
    bool sliceOver = false;
    int sent = 0;
    ssize_t n;
    if (sliced) {
      limitMs = SendTimeoutMs(s);
      limitKnown = true;
      SetSendTimeoutMs(s, limitMs == 0 ? kWaitHookSliceMs : std::min(limitMs, kWaitHookSliceMs));
      narrowed = true;
    }
    for (;;) {
      n = send(s, bytes + sent, size_t(size - sent), MSG_NOSIGNAL);
      if (n > 0) sent += int(n);
      if (sent == size) break;
      // A slice that ran out is not the time-out: the hook runs, and the send goes on.
      sliceOver = n < 0 && narrowed && sliced && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (n < 0 && errno != EINTR && !sliceOver) break;
      if (!limitKnown) {
        limitMs = SendTimeoutMs(s);
        limitKnown = true;
      }
      uint64_t elapsed = MonotonicMs() - start;
      if (limitMs != 0 && elapsed >= limitMs) {
        n = -1;
        errno = ETIMEDOUT;
        break;
      }
      // A slice that ran out, with or without bytes handed over: the send is waiting on the peer.
      if (sliced && (sliceOver || n > 0)) WaitHookIfDue();
      uint64_t left = limitMs == 0 ? UINT64_MAX : limitMs - elapsed;
      if (sliced) left = std::min<uint64_t>(left, kWaitHookSliceMs);
      if (left == UINT64_MAX) continue;
      SetSendTimeoutMs(s, uint32_t(left));
      narrowed = true;
    }
    int saved = errno;
    if (narrowed) SetSendTimeoutMs(s, limitMs);
    errno = saved;
    if (sent > 0 || size == 0) return sent;
    // Our sockets block, so EAGAIN here is the send time-out running out; Winsock calls that a
    // time-out, and so do we.
    if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
    return Count(n < 0 ? n : -1);
  }

  int Recv(Socket s, void* buffer, int size) override {
    ssize_t n;
    do {
      n = recv(s, buffer, size_t(size), 0);
    } while (n < 0 && errno == EINTR);
    return Count(n);
  }

  int LocalEndpoint(Socket s, Endpoint* local) override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Result(-1);
    *local = FromSockaddr(sa);
    return 0;
  }

  // The listener's connections inherit address reuse, so that their TIME_WAIT does not keep the
  // next listener off the port (see BindBesideClosedConnections). A second live listener is still
  // refused: Linux never lets two sockets listen on one address and port, reuse or not.
  int Listen(Socket s, int backlog) override {
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Result(-1);
    return Result(listen(s, backlog));
  }

  Socket Accept(Socket s, Endpoint* from) override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd >= 0 && from) *from = FromSockaddr(sa);
    return Keep(fd);
  }

  int WaitReadable(Socket s, uint32_t ms) override { return Wait(s, POLLIN, ms); }
  int WaitWritable(Socket s, uint32_t ms) override { return Wait(s, POLLOUT, ms); }

  int WaitReady(Socket s, int wanted, uint32_t ms) override {
    short events = short(((wanted & kReadReady) ? POLLIN : 0) | ((wanted & kWriteReady) ? POLLOUT : 0));
    short revents = 0;
    int r = Poll(s, events, ms, &revents);
    if (r <= 0) return r;
    // A hang-up or an error makes both a read and a write return at once, as the single waits count it.
    if (revents & (POLLHUP | POLLERR)) return wanted & (kReadReady | kWriteReady);
    return ((revents & POLLIN) ? wanted & kReadReady : 0) | ((revents & POLLOUT) ? wanted & kWriteReady : 0);
  }

  int SetSendTimeout(Socket s, uint32_t ms) override { return Result(SetSendTimeoutMs(s, ms)); }

  int WaitAny(WaitEntry* entries, int count, uint32_t ms) override {
    std::vector<Watch> watches(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) watches[size_t(i)] = Watch{entries[i].socket, POLLIN, 0};
    int r = PollSockets(watches.data(), count, ms);
    if (r < 0) return Result(-1);
    for (int i = 0; i < count; ++i) entries[i].readable = watches[size_t(i)].revents != 0;
    return r;
  }

  int ShutdownReceive(Socket s) override { return Result(shutdown(s, SHUT_RD)); }
  int ShutdownBoth(Socket s) override { return Result(shutdown(s, SHUT_RDWR)); }
  int Close(Socket s) override {
    if (const BroadcastCompanions* c = CompanionsOf(s)) {
      for (int fd : c->fds) close(fd);
      companions.erase(s);
    }
    return Result(close(s));
  }
  int LastSocketError() override { return lastError; }

  int GetAddressCount(int* count) override { return Result(CountAddresses(count)); }
  int GetAdapters(std::vector<Adapter>* adapters) override { return Result(ListAdapters(adapters)); }

 private:
  static constexpr uint32_t kForeverMs = UINT32_MAX;

  // One socket in PollSockets: the events wanted and, on return, the events that came.
  struct Watch {
    Socket socket;
    short events;
    short revents;
  };

  const BroadcastCompanions* CompanionsOf(Socket s) const {
    auto it = companions.find(s);
    return it == companions.end() ? nullptr : &it->second;
  }

  static int TypeOf(Socket s) {
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 ? type : 0;
  }

  // A blocking connect, made of a non-blocking one and waits in slices with the wait hook between
  // them, so that a window stays painted while a controller that does not answer is tried. The
  // result and the error are those of the blocking call.
  int ConnectInSlices(Socket s, const sockaddr_in& sa) {
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return Result(-1);
    int r = connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    int error = r == 0 ? 0 : errno;
    int pollFailed = 0;
    if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
      for (;;) {
        pollfd watch{s, POLLOUT, 0};
        int ready = poll(&watch, 1, int(kWaitHookSliceMs));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) {
          pollFailed = errno;
          break;
        }
        WaitHookIfDue();
      }
      socklen_t len = sizeof error;
      if (pollFailed != 0) {
        error = pollFailed;  // the connect may still be under way: not a result to read
      } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        error = errno;
      }
    }
    fcntl(s, F_SETFL, flags);
    if (error == 0) return 0;
    errno = error;
    return Result(-1);
  }

  static int SetSendTimeoutMs(Socket s, uint32_t ms) {
    timeval limit{};
    limit.tv_sec = time_t(ms / 1000);
    limit.tv_usec = suseconds_t(ms % 1000 * 1000);
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

  // The send time-out in force (0: none).
  static uint32_t SendTimeoutMs(Socket s) {
    timeval limit{};
    socklen_t len = sizeof limit;
    if (getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, &len) != 0) return 0;
    return uint32_t(limit.tv_sec) * 1000u + uint32_t(limit.tv_usec / 1000);
  }

  static uint64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
  }

  // Windows binds a listening port again while connections of an earlier listener on it wait out
  // their TIME_WAIT; Linux refuses that unless both sides reuse the address, which every listener
  // does here (Listen). Address reuse still refuses a port that another socket listens on, so only
  // a bind that failed is tried again, with reuse; when that fails too the socket is left as it was.
  int BindBesideClosedConnections(Socket s, const sockaddr_in& sa) {
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      errno = EADDRINUSE;
      return -1;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
    int saved = errno;
    int off = 0;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
    errno = saved;
    return -1;
  }

  // Linux caps SO_RCVBUF at net.core.rmem_max for the unprivileged; a process with CAP_NET_ADMIN
  // (root) may go beyond it, as Windows lets anyone.
  int SetReceiveBufferOf(int fd, uint32_t bytes) {
    int value = int(std::min<uint32_t>(bytes, uint32_t(INT32_MAX / 2)));
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) == 0) return 0;
    return Result(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value));
  }

  // poll() over the sockets and, where reading is wanted, their companions; a companion wakes its
  // socket only with a datagram from the socket's adapter at its head, so broadcasts of other LANs
  // never count. Returns the number of sockets with events (in their revents), 0 when ms ran out,
  // -1 with errno when poll fails (EINTR included).
  int PollSockets(Watch* watches, int count, uint32_t ms) {
    const bool forever = ms > INT_MAX;
    const uint64_t deadline = MonotonicMs() + ms;
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (;;) {
      fds.clear();
      owners.clear();
      for (int i = 0; i < count; ++i) {
        watches[i].revents = 0;
        fds.push_back(pollfd{watches[i].socket, watches[i].events, 0});
        owners.push_back(i);
        const BroadcastCompanions* c = CompanionsOf(watches[i].socket);
        if (!c || !(watches[i].events & POLLIN)) continue;
        for (int fd : c->fds) {
          fds.push_back(pollfd{fd, POLLIN, 0});
          owners.push_back(i);
        }
      }
      uint64_t now = MonotonicMs();
      int r = poll(fds.data(), nfds_t(fds.size()), forever ? -1 : int(deadline > now ? deadline - now : 0));
      if (r <= 0) return r;
      int ready = 0;
      for (size_t j = 0; j < fds.size(); ++j) {
        if (!fds[j].revents) continue;
        Watch& w = watches[owners[j]];
        bool companion = fds[j].fd != w.socket;
        int64_t ignored;
        if (companion && !PeekHead(fds[j].fd, companions.at(w.socket).ifindex, &ignored)) continue;
        if (!w.revents) ++ready;
        w.revents = short(w.revents | (companion ? POLLIN : fds[j].revents));
      }
      if (ready > 0 || (!forever && MonotonicMs() >= deadline)) return ready;
    }
  }

  Socket Keep(int fd) {
    if (fd < 0) lastError = errno;
    return fd < 0 ? kInvalidSocket : fd;
  }

  int Result(int r) {
    if (r != 0) lastError = errno;
    return r == 0 ? 0 : -1;
  }

  int Count(ssize_t n) {
    if (n < 0) lastError = errno;
    return n < 0 ? -1 : int(n);
  }

  // Any event on the socket (a hang-up or an error included) counts as ready.
  int Wait(Socket s, short events, uint32_t ms) {
    short revents = 0;
    return Poll(s, events, ms, &revents);
  }

  // 1 and the events that came in *revents, 0 on time-out, -1 for a bad socket or a failed poll.
  int Poll(Socket s, short events, uint32_t ms, short* revents) {
    if (s == kInvalidSocket) return -1;
    Watch watch{s, events, 0};
    // A signal ends poll early; the wait goes on for what is left of it.
    const uint64_t deadline = MonotonicMs() + ms;
    uint32_t left = ms;
    int r;
    for (;;) {
      r = PollSockets(&watch, 1, left);
      if (r >= 0 || errno != EINTR) break;
      if (ms <= INT_MAX) {
        uint64_t now = MonotonicMs();
        left = now >= deadline ? 0 : uint32_t(deadline - now);
      }
    }
    if (r < 0) return Result(-1);
    if (r > 0 && (watch.revents & POLLNVAL)) return -1;
    *revents = watch.revents;
    return r > 0 ? 1 : 0;
  }

  // Windows keeps an on-link route for 255.255.255.255 on every interface, so a limited broadcast
  // leaves even where no route covers it; Linux refuses it. Send it out of the first interface that
  // is up and not loopback, as Windows would.
  ssize_t SendLimitedBroadcast(Socket s, const void* data, int size, sockaddr_in& to) {
    int saved = errno;
    unsigned ifindex = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a && !ifindex; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) &&
            !(a->ifa_flags & IFF_LOOPBACK)) {
          ifindex = if_nametoindex(a->ifa_name);
        }
      }
      freeifaddrs(list);
    }
    if (!ifindex) {
      errno = saved;
      return -1;
    }
    iovec iov{const_cast<void*>(data), size_t(size)};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = int(ifindex);
    memcpy(CMSG_DATA(c), &info, sizeof info);
    return sendmsg(s, &msg, MSG_NOSIGNAL);
  }

  int lastError = 0;
  std::map<Socket, BroadcastCompanions> companions;  // by the socket they serve
};

}  // namespace

NetworkService& RealNetwork() {
  static PosixNetwork network;
  return network;
}

}  // namespace platform::posix

namespace platform {

// POSIX sockets need no start-up.
int StartSockets() { return 1; }

}  // namespace platform
