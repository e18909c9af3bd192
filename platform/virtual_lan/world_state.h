#pragma once
// The World's own state of a host and of a socket, and the constants its parts share. Private to
// platform/virtual_lan: the World's implementation is split over world_*.cpp by concern (events,
// hosts, links, sockets, UDP, TCP), and each part reads the same records.
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/virtual_lan/world.h"

namespace platform::virtual_lan {

constexpr uint16_t kFirstEphemeralPort = 49152;
constexpr uint32_t kLoopbackAddress = 0x0100007Fu;  // 127.0.0.1
constexpr int kMaxDatagramBytes = 65507;
// Slack when comparing link times, which are sums of fractions of a millisecond.
constexpr double kLinkSlackMs = 1e-6;

inline bool IsLoopback(uint32_t address) { return (address & 0xFFu) == 127; }

struct World::Host {
  std::string name;
  std::vector<Adapter> adapters;
  std::vector<HostAddress> addresses;  // every address of every adapter, in order
  bool online = true;
  int loseDatagrams = 0;
  int truncateDatagrams = 0;
  int truncateSize = 0;
  uint32_t connectDelayMs = 0;
  uint32_t latencyMs = 0;
  uint32_t linkRate = 0;   // bytes per ms each way, 0: no limit
  double outFreeMs = 0;    // the outgoing link has carried what it was given by then
  double inFreeMs = 0;     // and the incoming one
  uint16_t nextPort[2] = {kFirstEphemeralPort, kFirstEphemeralPort};  // udp, tcp
};

struct World::SocketState {
  enum class Tcp { Idle, Connecting, Listening, Connected };

  Socket id = kInvalidSocket;
  HostId host = 0;
  bool tcp = false;
  bool bound = false;
  Endpoint local;
  bool broadcast = false;
  // UDP
  std::deque<Datagram> datagrams;
  size_t queuedBytes = 0;
  size_t receiveLimit = kDatagramQueueBytes;
  // TCP
  Tcp state = Tcp::Idle;
  std::deque<Socket> acceptQueue;
  Socket peer = kInvalidSocket;
  Endpoint remote;
  std::deque<uint8_t> rx;
  size_t inFlight = 0;            // sent towards the peer, not yet in its receive queue
  uint64_t lastArrivalMs = 0;     // keeps bytes in order when the latency changes
  bool finReceived = false;
  bool resetReceived = false;
  bool peerGone = false;          // the peer closed: the next send is answered by a reset
  bool shutRead = false;
  bool shutWrite = false;
  size_t dropAfter = SIZE_MAX;    // bytes this end may still send before the connection resets
  uint32_t sendTimeoutMs = 0;     // 0: a send waits for room as long as it must
  // readiness callback
  std::function<void()> watcher;
  bool notifyPending = false;
};

}  // namespace platform::virtual_lan
