#pragma once
// Where the members reach the parent's discovery relay: one loopback UDP socket. Each member
// socket is a listener, known by its loopback port; its requests go to the relay and what the
// relay hands it comes back here as datagrams to that port (fleet/relay_datagram.h).
#include <cstdint>
#include <vector>

#include "fleet/discovery_relay.h"
#include "platform/socket.h"

namespace fleet {

// Requests read from the members in one pump at most.
inline constexpr int kRelayPortMaxReadsPerPump = 5000;

class RelayPort {
 public:
  // Opens the loopback socket; Port() is 0 when that failed.
  RelayPort();
  ~RelayPort();
  RelayPort(const RelayPort&) = delete;
  RelayPort& operator=(const RelayPort&) = delete;

  uint16_t Port() const { return port; }
  // Takes the members' requests, pumps the relay. Never blocks.
  void Pump();
  // Every socket worth waiting on: this port's and the relay's adapters'.
  std::vector<platform::Socket> Sockets() const;
  const DiscoveryRelay& Relay() const { return relay; }

 private:
  void Deliver(ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& payload);

  platform::Socket socket = platform::kInvalidSocket;
  uint16_t port = 0;
  DiscoveryRelay relay;
};

}  // namespace fleet
