/*
 * Puts itself in front of the network service installed when it is built, and hands every call but
 * the UDP ones straight to that inner service. Each UDP socket it opens is really bound to an
 * ephemeral loopback port and gets a random listener id. SendTo wraps the payload in a kSend
 * envelope for the relay. RecvFrom unwraps only the kDeliver envelopes that carry this run's
 * secret and the socket's own id. Bind and LocalEndpoint keep the application's address in the
 * table rather than on the socket, and Close or the destructor tells the relay with kClose before
 * the real socket closes.
 */
#include "fleet/relayed_network.h"

#include <algorithm>
#include <cstring>

#include "discovery/mac_text.h"
#include "platform/random.h"

namespace fleet {

RelayedNetwork::RelayedNetwork(uint16_t relayPort, const RelaySecret& secret, const std::string& mac)
    : relayPort(relayPort), secret(secret), mac(NormalizeMac(mac)), inner(&platform::Network()) {
  // Install hands back the set it replaces, which is kept to be restored; `inner` was taken in the
  // initializer list, before this object is installed, so it never points back at itself.
  platform::Services services = platform::Install(platform::Services{});
  replaced = services;
  services.network = this;
  platform::Install(services);
}

RelayedNetwork::~RelayedNetwork() {
  // Walks the table directly instead of calling Close, which would erase entries while this loop
  // iterates them.
  for (const auto& entry : relayed) {
    SendClose(entry.first, entry.second.listener);
    inner->Close(entry.first);
  }
  platform::Install(replaced);
}

void RelayedNetwork::SendClose(platform::Socket s, ListenerId listener) {
  RelayDatagram close;
  close.kind = RelayKind::kClose;
  close.secret = secret;
  close.listener = listener;
  std::vector<uint8_t> bytes = EncodeRelayDatagram(close);
  // The send's result is ignored: the close notice is sent once and is not retried.
  inner->SendTo(s, bytes.data(), int(bytes.size()), RelayEndpoint());
}

platform::Endpoint RelayedNetwork::RelayEndpoint() const {
  return platform::Endpoint{platform::MakeAddress(127, 0, 0, 1), relayPort};
}

platform::Socket RelayedNetwork::OpenUdp() {
  platform::Socket s = inner->OpenUdp();
  if (s == platform::kInvalidSocket) return s;
  // A port of the system's choice on loopback: the relay answers to whatever port asked.
  if (inner->Bind(s, platform::Endpoint{platform::MakeAddress(127, 0, 0, 1), 0}) != 0) {
    inner->Close(s);
    return platform::kInvalidSocket;
  }
  ListenerId listener = 0;
  platform::RandomBytes(&listener, sizeof listener);
  relayed[s] = Relayed{listener, 0, 0};
  return s;
}

int RelayedNetwork::Bind(platform::Socket s, platform::Endpoint local) {
  auto found = relayed.find(s);
  // A relayed socket is never bound for real to `local`; the address is only recorded for the
  // envelopes, and the call reports success.
  if (found == relayed.end()) return inner->Bind(s, local);
  found->second.local = local.address;
  found->second.port = local.port;
  return 0;
}

int RelayedNetwork::SetBroadcast(platform::Socket s, bool allow) {
  if (relayed.count(s)) return 0;
  return inner->SetBroadcast(s, allow);
}

int RelayedNetwork::SendTo(platform::Socket s, const void* data, int size, platform::Endpoint to) {
  auto found = relayed.find(s);
  if (found == relayed.end()) return inner->SendTo(s, data, size, to);
  RelayDatagram request;
  request.kind = RelayKind::kSend;
  request.secret = secret;
  request.listener = found->second.listener;
  request.local = found->second.local;
  request.localPort = found->second.port;
  request.peer = to;
  request.mac = mac;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // A negative size gives an empty payload, and a size above kMaxRelayPayloadBytes is cut to that
  // limit.
  request.payload.assign(bytes, bytes + std::clamp(size, 0, kMaxRelayPayloadBytes));
  std::vector<uint8_t> datagram = EncodeRelayDatagram(request);
  int sent = inner->SendTo(s, datagram.data(), int(datagram.size()), RelayEndpoint());
  // The envelope must leave whole; the count returned is the payload's, so a cut payload shows the
  // caller fewer bytes than it asked to send.
  return sent == int(datagram.size()) ? int(request.payload.size()) : -1;
}

int RelayedNetwork::PendingBytes(platform::Socket s, uint32_t* count) {
  int result = inner->PendingBytes(s, count);
  // The queued datagram still holds the deliver envelope, so its header is subtracted: a datagram
  // of kDeliverHeaderBytes + 40 bytes reports 40, and anything no larger than the header reports
  // 0.
  if (result == 0 && relayed.count(s)) *count = *count > uint32_t(kDeliverHeaderBytes) ? *count - kDeliverHeaderBytes : 0;
  return result;
}

int RelayedNetwork::RecvFrom(platform::Socket s, void* buffer, int size, platform::Endpoint* from) {
  auto found = relayed.find(s);
  if (found == relayed.end()) return inner->RecvFrom(s, buffer, size, from);
  uint8_t datagram[kMaxRelayDatagramBytes];
  platform::Endpoint sender;
  int got = inner->RecvFrom(s, datagram, int(sizeof datagram), &sender);
  // Errors of the real socket, such as nothing queued, reach the caller unchanged.
  if (got < 0) return got;
  RelayDatagram delivered;
  // Anything on the loopback port that the relay did not send for this socket reads as an empty
  // datagram: taken off the queue, never taken for an answer.
  if (sender.address != platform::MakeAddress(127, 0, 0, 1) || sender.port != relayPort ||
      !DecodeRelayDatagram(datagram, got, &delivered) || delivered.kind != RelayKind::kDeliver ||
      !SameSecret(delivered.secret, secret) || delivered.listener != found->second.listener) {
    // `from` names the real sender so that the caller can see where the rejected datagram came
    // from.
    if (from) *from = sender;
    return 0;
  }
  // A payload larger than the caller's buffer is cut to fit, and the rest is lost with the
  // datagram.
  int n = std::min(int(delivered.payload.size()), size);
  if (n > 0) std::memcpy(buffer, delivered.payload.data(), size_t(n));
  // The caller sees the peer the relay heard from, not the relay's loopback port.
  if (from) *from = delivered.peer;
  return n;
}

int RelayedNetwork::LocalEndpoint(platform::Socket s, platform::Endpoint* local) {
  auto found = relayed.find(s);
  if (found == relayed.end()) return inner->LocalEndpoint(s, local);
  *local = platform::Endpoint{found->second.local, found->second.port};
  return 0;
}

int RelayedNetwork::Close(platform::Socket s) {
  auto found = relayed.find(s);
  if (found != relayed.end()) {
    // The relay is told first, while the socket can still send; the real socket is closed after.
    SendClose(s, found->second.listener);
    relayed.erase(found);
  }
  return inner->Close(s);
}

}  // namespace fleet
