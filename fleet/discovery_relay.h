#pragma once
// The parent's side of the shared discovery: one socket per adapter for the whole site. Members
// (listeners) ask it to send their probes; it sends at most one round per adapter every
// kRelaySendIntervalMs whoever asks, and hands each listener the answers of its own controller
// that the adapter's socket hears (the MAC stands at a fixed place in an answer), but only those
// heard after the first round sent since the listener asked: an answer heard earlier proves
// nothing about a controller a listener waits for. A round costs one datagram per listener, not
// one per controller per listener. It sends nothing but the discovery probe, to port 444, as a
// broadcast or to an adapter's subnet broadcast, and binds nothing but port 444 or a port of the
// system's choice on an adapter's address: a request for anything else is refused.
// Socket-free towards the members: requests come in as calls, datagrams go out through a callback.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fleet/relay_datagram.h"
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

class DiscoveryRelay {
 public:
  using Deliver = std::function<void(ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& answer)>;

  // `deliver` is called from Request and Pump for each datagram a listener is to get.
  explicit DiscoveryRelay(Deliver deliver) : deliver(std::move(deliver)) {}
  ~DiscoveryRelay();
  DiscoveryRelay(const DiscoveryRelay&) = delete;
  DiscoveryRelay& operator=(const DiscoveryRelay&) = delete;

  // `listener`, which waits for the controller `mac` (as NormalizeMac writes it), asks that
  // `payload` go to `to` from the adapter whose address is `local` (the adapter's socket, bound to
  // local:`bindPort`, is opened at its first request). Sent at once when that adapter sent
  // nothing for kRelaySendIntervalMs, otherwise with its next round; the same datagram waiting
  // already is not sent twice. 1 when taken; 0 when refused (not the probe, not to port 444's
  // broadcast, not an adapter's address, not port 444 or 0 to bind).
  int Request(ListenerId listener, const std::string& mac, uint32_t local, uint16_t bindPort, platform::Endpoint to,
              const std::vector<uint8_t>& payload);
  // The addresses of the adapters whose sockets are open.
  std::vector<uint32_t> OpenAdapters() const;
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
  // The error of the first adapter socket that could not bind its port (0: none), and that
  // adapter's address; its socket sends from a port of the system's choice instead and hears only
  // answers sent back to it.
  int BindError() const { return bindError; }
  uint32_t BindErrorAddress() const { return bindErrorAddress; }
  // Requests refused, and answers handed to listeners, so far.
  uint64_t Refused() const { return refused; }
  uint64_t Delivered() const { return delivered; }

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
    std::string mac;
    uint32_t local = 0;
    uint64_t hearsFromRound = 0;  // hears what its adapter reads once it has sent this many rounds
    uint32_t lastRequestTick = 0;
  };

  Adapter& AdapterFor(uint32_t local, uint16_t bindPort);
  // Reads what the adapter's socket holds and hands it to the listeners that hear it now.
  void Drain(uint32_t local, Adapter& adapter);
  void SendIfDue(uint32_t local, Adapter& adapter);
  bool Due(const Adapter& adapter) const;
  // Whether the request is one the relay sends: the probe, to port 444's broadcast or an
  // adapter's subnet broadcast, from an adapter's address (or any), binding port 444 or any.
  bool Allowed(uint32_t local, uint16_t bindPort, platform::Endpoint to, const std::vector<uint8_t>& payload);

  Deliver deliver;
  std::map<uint32_t, Adapter> adapters;
  std::map<ListenerId, Listener> listeners;
  int bindError = 0;
  uint32_t bindErrorAddress = 0;
  uint64_t refused = 0;
  uint64_t delivered = 0;
  // The adapters' addresses and subnet broadcasts, read again when a request names an address
  // not among them (an adapter plugged in meanwhile).
  std::vector<uint32_t> adapterAddresses;
  std::vector<uint32_t> subnetBroadcasts;
};

}  // namespace fleet
