#pragma once
// Where a site run's members reach the parent's discovery relay: one loopback UDP socket. Each
// member socket is a listener, known by the identity it carries (fleet/relay_datagram.h); its
// requests go to the relay and what the relay hands it comes back here as datagrams to the port
// it last asked from. Only datagrams that carry the run's secret are taken: another local
// process, another user's included, can neither have the relay send for it nor listen through it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fleet/discovery_relay.h"
#include "fleet/relay_datagram.h"
#include "platform/socket.h"

namespace fleet {

// Requests read from the members in one pump at most.
inline constexpr int kRelayServerMaxReadsPerPump = 5000;

class RelayServer {
 public:
  // Opens the loopback socket; Port() is 0 when that failed.
  explicit RelayServer(const RelaySecret& secret);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  uint16_t Port() const { return port; }
  // Takes the members' requests, pumps the relay. Never blocks.
  void Pump();
  // Every socket worth waiting on: this one and the relay's adapters'.
  std::vector<platform::Socket> Sockets() const;
  const DiscoveryRelay& Discovery() const { return discovery; }
  // The run's own look for a controller (a canary after its soak): a probe from every adapter the
  // members opened (from any address when none is), its answers kept for TakeHeard instead of
  // going to a member. Asked again at each step while it is wanted, as a member asks.
  void Watch(const std::string& mac);
  // The MACs (as Watch was given them) heard since the last call, each once.
  std::vector<std::string> TakeHeard();
  // Datagrams dropped for a wrong secret or a sender that is not on loopback.
  uint64_t Strangers() const { return strangers; }

 private:
  void Deliver(ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& answer);
  // The listener's port is the one it last asked from; another listener on that port is gone.
  void Place(ListenerId listener, uint16_t port);

  RelaySecret secret;
  platform::Socket socket = platform::kInvalidSocket;
  uint16_t port = 0;
  std::map<ListenerId, uint16_t> ports;
  std::map<uint16_t, ListenerId> listenerOnPort;
  // The run's own listeners: MAC and adapter to listener, and listener to MAC.
  std::map<std::pair<std::string, uint32_t>, ListenerId> watchIds;
  std::map<ListenerId, std::string> watching;
  std::vector<std::string> heard;
  uint64_t strangers = 0;
  DiscoveryRelay discovery;
};

}  // namespace fleet
