/*
 * Binds one loopback UDP socket on a port the system picks, and relays between member sockets and
 * a DiscoveryRelay. Each pump drains waiting member datagrams up to a fixed count, hands kSend
 * requests to the relay keyed by the sender's loopback port, and turns kClose into a Forget. It
 * then pumps the relay, whose answers come back through Deliver as kDeliver datagrams sent to that
 * port. When opening or binding fails, Port stays 0.
 */
#include "fleet/relay_port.h"

#include "fleet/relay_datagram.h"

namespace fleet {

RelayPort::RelayPort()
    : relay([this](ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& payload) {
        Deliver(listener, source, payload);
      }) {
  socket = platform::OpenUdp();
  if (socket == platform::kInvalidSocket) return;
  // Port 0 lets the system choose; LocalEndpoint then reads back the port actually bound.
  platform::Endpoint local{platform::MakeAddress(127, 0, 0, 1), 0};
  if (platform::Bind(socket, local) != 0 || platform::LocalEndpoint(socket, &local) != 0) {
    platform::Close(socket);
    socket = platform::kInvalidSocket;
    return;
  }
  // Every answer goes to every member: the queue holds a round's worth for all of them.
  platform::SetReceiveBuffer(socket, kRelayReceiveBufferBytes);
  port = local.port;
}

RelayPort::~RelayPort() {
  if (socket != platform::kInvalidSocket) platform::Close(socket);
}

void RelayPort::Pump() {
  if (socket == platform::kInvalidSocket) return;
  uint8_t bytes[kMaxRelayDatagramBytes];
  for (int read = 0; read < kRelayPortMaxReadsPerPump; ++read) {
    // A zero wait polls without blocking; the loop ends as soon as nothing is queued.
    if (platform::WaitReadable(socket, 0) != 1) break;
    platform::Endpoint member;
    int got = platform::RecvFrom(socket, bytes, int(sizeof bytes), &member);
    // On Windows a delivery to a member that has ended comes back as a failed read: skip it.
    if (got < 0) continue;
    RelayDatagram request;
    if (!DecodeRelayDatagram(bytes, got, &request)) continue;
    if (request.kind == RelayKind::kSend) {
      // The member's source port serves as its listener identity, which Deliver turns back into
      // the destination port.
      relay.Request(member.port, request.local, request.localPort, request.peer, request.payload);
    } else if (request.kind == RelayKind::kClose) {
      relay.Forget(member.port);
    }
  }
  relay.Pump();
}

std::vector<platform::Socket> RelayPort::Sockets() const {
  std::vector<platform::Socket> sockets = relay.Sockets();
  if (socket != platform::kInvalidSocket) sockets.push_back(socket);
  return sockets;
}

void RelayPort::Deliver(ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& payload) {
  RelayDatagram delivery{RelayKind::kDeliver, 0, 0, source, payload};
  std::vector<uint8_t> bytes = EncodeRelayDatagram(delivery);
  // The listener is narrowed back to 16 bits: it is the member port that Pump passed to the relay.
  platform::SendTo(socket, bytes.data(), int(bytes.size()), platform::Endpoint{platform::MakeAddress(127, 0, 0, 1), uint16_t(listener)});
}

}  // namespace fleet
