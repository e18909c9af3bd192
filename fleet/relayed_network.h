#pragma once
// A member's side of the shared discovery: while one lives, every UDP socket the process opens is
// a loopback socket whose datagrams go by way of the parent's relay (fleet/discovery_relay.h), so
// the member's discovery, its main dialog's and its return wait's alike, probes through the
// parent's one stream and hears what the parent hears of its own controller. Everything else
// (TCP, adapters, files) is the real system, untouched: the application cannot tell. What arrives
// on a relayed socket counts only when it comes from the relay's port with the run's secret and
// the socket's own identity; anything else reads as an empty datagram, never as an answer.
#include <cstdint>
#include <map>
#include <string>

#include "fleet/relay_datagram.h"
#include "platform/services.h"

namespace fleet {

class RelayedNetwork : public platform::NetworkService {
 public:
  // Installs itself in front of the network installed now, towards the relay at
  // 127.0.0.1:relayPort, for a member of the run with `secret` that upgrades the controller `mac`.
  RelayedNetwork(uint16_t relayPort, const RelaySecret& secret, const std::string& mac);
  // Puts the network it replaced back.
  ~RelayedNetwork() override;
  RelayedNetwork(const RelayedNetwork&) = delete;
  RelayedNetwork& operator=(const RelayedNetwork&) = delete;

  platform::Socket OpenUdp() override;
  platform::Socket OpenTcp() override { return inner->OpenTcp(); }
  // A relayed socket takes the address as the one the parent sends from and always succeeds: the
  // port is the parent's to hold.
  int Bind(platform::Socket s, platform::Endpoint local) override;
  int SetBroadcast(platform::Socket s, bool allow) override;
  int SetReceiveBuffer(platform::Socket s, uint32_t bytes) override { return inner->SetReceiveBuffer(s, bytes); }
  int SendTo(platform::Socket s, const void* data, int size, platform::Endpoint to) override;
  int PendingBytes(platform::Socket s, uint32_t* count) override;
  int RecvFrom(platform::Socket s, void* buffer, int size, platform::Endpoint* from) override;
  int Connect(platform::Socket s, platform::Endpoint to) override { return inner->Connect(s, to); }
  int Send(platform::Socket s, const void* data, int size) override { return inner->Send(s, data, size); }
  int Recv(platform::Socket s, void* buffer, int size) override { return inner->Recv(s, buffer, size); }
  int LocalEndpoint(platform::Socket s, platform::Endpoint* local) override;
  int Listen(platform::Socket s, int backlog) override { return inner->Listen(s, backlog); }
  platform::Socket Accept(platform::Socket s, platform::Endpoint* from) override { return inner->Accept(s, from); }
  int WaitReadable(platform::Socket s, uint32_t ms) override { return inner->WaitReadable(s, ms); }
  int WaitWritable(platform::Socket s, uint32_t ms) override { return inner->WaitWritable(s, ms); }
  int WaitReady(platform::Socket s, int wanted, uint32_t ms) override { return inner->WaitReady(s, wanted, ms); }
  int SetSendTimeout(platform::Socket s, uint32_t ms) override { return inner->SetSendTimeout(s, ms); }
  int WaitAny(platform::WaitEntry* entries, int count, uint32_t ms) override { return inner->WaitAny(entries, count, ms); }
  int ShutdownReceive(platform::Socket s) override { return inner->ShutdownReceive(s); }
  int ShutdownBoth(platform::Socket s) override { return inner->ShutdownBoth(s); }
  int Close(platform::Socket s) override;
  int LastSocketError() override { return inner->LastSocketError(); }
  int GetAddressCount(int* count) override { return inner->GetAddressCount(count); }
  int GetAdapters(std::vector<platform::Adapter>* adapters) override { return inner->GetAdapters(adapters); }

 private:
  struct Relayed {
    ListenerId listener = 0;  // drawn at random when the socket opens
    uint32_t local = 0;       // the address the application bound it to
    uint16_t port = 0;        // and the port
  };

  platform::Endpoint RelayEndpoint() const;
  void SendClose(platform::Socket s, ListenerId listener);

  uint16_t relayPort;
  RelaySecret secret;
  std::string mac;  // as NormalizeMac writes it
  platform::NetworkService* inner;
  platform::Services replaced;
  std::map<platform::Socket, Relayed> relayed;
};

}  // namespace fleet
