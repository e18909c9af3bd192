#pragma once
// The parent's side of the shared discovery: one socket per adapter for the whole fleet. Members
// (listeners) ask it to send their probes; it sends at most one round per adapter every
// kRelaySendIntervalMs whoever asks, and hands every datagram the adapter's socket hears to every
// listener of that adapter, but only what it heard after the first round sent since the listener
// asked: an answer heard earlier proves nothing about a controller a listener waits for.
// Socket-free towards the members: requests come in as calls, datagrams go out through a callback.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/socket.h"

namespace fleet {

// A round of sends from one adapter goes out at most this often (the return wait's own pace).
inline constexpr uint32_t kRelaySendIntervalMs = 200;
// A listener that asked for nothing this long is dropped: a member that ended, or a discovery
// that pauses (the main dialog during an upgrade), costs the relay nothing while it is quiet.
inline constexpr uint32_t kRelayListenerIdleMs = 3000;
// Datagrams read from one adapter's socket in one pump at most, so a flood cannot hold the parent.
inline constexpr int kRelayMaxReadsPerPump = 5000;
// Room asked for the answers that wait between two pumps, as a member's own socket asks for.
inline constexpr uint32_t kRelayReceiveBufferBytes = 2 * 1024 * 1024;

using ListenerId = uint32_t;

class DiscoveryRelay {
 public:
  using Deliver = std::function<void(ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& payload)>;

  // `deliver` is called from Request and Pump for each datagram a listener is to get.
  explicit DiscoveryRelay(Deliver deliver) : deliver(std::move(deliver)) {}
  ~DiscoveryRelay();
  DiscoveryRelay(const DiscoveryRelay&) = delete;
  DiscoveryRelay& operator=(const DiscoveryRelay&) = delete;

  // `listener` asks that `payload` go to `to` from the adapter whose address is `local` (the
  // adapter's socket, bound to local:`bindPort`, is opened at its first request). Sent at once
  // when that adapter sent nothing for kRelaySendIntervalMs, otherwise with its next round; the
  // same datagram waiting already is not sent twice.
  void Request(ListenerId listener, uint32_t local, uint16_t bindPort, platform::Endpoint to,
               const std::vector<uint8_t>& payload);
  // The listener's socket closed: it gets nothing more.
  void Forget(ListenerId listener);
  // Hands out what the adapters' sockets heard, sends the rounds that are due, drops idle
  // listeners. Never blocks.
  void Pump();

  // Milliseconds until a round is due (0: now); kNothingDue when none waits.
  static constexpr uint32_t kNothingDue = 0xFFFFFFFFu;
  uint32_t MsUntilDue() const;
  // The adapters' sockets, to wait on.
  std::vector<platform::Socket> Sockets() const;
  // Rounds sent, over all adapters (a round is one send of each datagram waiting).
  uint64_t RoundsSent() const;
  size_t ListenerCount() const { return listeners.size(); }
  // The error of the first adapter socket that could not bind its port (0: none); its socket
  // sends from a port of the system's choice instead and hears only answers sent back to it.
  int BindError() const { return bindError; }

 private:
  struct Outbound {
    platform::Endpoint to;
    std::vector<uint8_t> payload;
  };
  struct Adapter {
    platform::Socket socket = platform::kInvalidSocket;
    uint32_t lastRoundTick = 0;
    uint64_t rounds = 0;
    std::vector<Outbound> waiting;
  };
  struct Listener {
    uint32_t local = 0;
    uint64_t hearsFromRound = 0;  // hears what its adapter reads once it has sent this many rounds
    uint32_t lastRequestTick = 0;
  };

  Adapter& AdapterFor(uint32_t local, uint16_t bindPort);
  // Reads what the adapter's socket holds and hands it to the listeners that hear it now.
  void Drain(uint32_t local, Adapter& adapter);
  void SendIfDue(uint32_t local, Adapter& adapter);
  bool Due(const Adapter& adapter) const;

  Deliver deliver;
  std::map<uint32_t, Adapter> adapters;
  std::map<ListenerId, Listener> listeners;
  int bindError = 0;
};

}  // namespace fleet
