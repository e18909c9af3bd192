#include "fleet/relay_server.h"

#include <algorithm>

#include "discovery/discovery_answer.h"

namespace fleet {
namespace {

constexpr uint32_t kLoopback = platform::MakeAddress(127, 0, 0, 1);
// The run's own listeners take identities from here up; members draw theirs at random from the
// whole range, so a clash is as likely as guessing the run's secret.
constexpr ListenerId kFirstWatchId = 0xFFFFFFFF00000000ull;

}  // namespace

RelayServer::RelayServer(const RelaySecret& secret)
    : secret(secret),
      discovery([this](ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& answer) {
        Deliver(listener, source, answer);
      }) {
  socket = platform::OpenUdp();
  if (socket == platform::kInvalidSocket) return;
  platform::Endpoint local{kLoopback, 0};
  if (platform::Bind(socket, local) != 0 || platform::LocalEndpoint(socket, &local) != 0) {
    platform::Close(socket);
    socket = platform::kInvalidSocket;
    return;
  }
  // The members' requests of a round wait here between two pumps.
  platform::SetReceiveBuffer(socket, kRelayReceiveBufferBytes);
  port = local.port;
}

RelayServer::~RelayServer() {
  if (socket != platform::kInvalidSocket) platform::Close(socket);
}

// Keeps `ports` (listener to port) and `listenerOnPort` (port to listener) exact inverses. For
// example, listener A moving from port 5000 to 5001 first frees 5000, then maps A and 5001 both
// ways.
void RelayServer::Place(ListenerId listener, uint16_t from) {
  auto known = ports.find(listener);
  if (known != ports.end() && known->second == from) return;
  // The listener moved, so its old port must no longer name it.
  if (known != ports.end()) listenerOnPort.erase(known->second);
  auto previous = listenerOnPort.find(from);
  if (previous != listenerOnPort.end() && previous->second != listener) {
    // The port was another socket's, closed since: what was asked for that one ends with it.
    discovery.Forget(previous->second);
    ports.erase(previous->second);
  }
  ports[listener] = from;
  listenerOnPort[from] = listener;
}

void RelayServer::Pump() {
  if (socket == platform::kInvalidSocket) return;
  uint8_t bytes[kMaxRelayDatagramBytes];
  for (int read = 0; read < kRelayServerMaxReadsPerPump; ++read) {
    if (platform::WaitReadable(socket, 0) != 1) break;
    platform::Endpoint member;
    int got = platform::RecvFrom(socket, bytes, int(sizeof bytes), &member);
    // On Windows a delivery to a member that has ended comes back as a failed read: skip it.
    if (got < 0) continue;
    RelayDatagram request;
    if (!DecodeRelayDatagram(bytes, got, &request)) continue;
    // Both the loopback source and the secret are required. Datagrams that fail to decode are
    // dropped without being counted.
    if (member.address != kLoopback || !SameSecret(request.secret, secret)) {
      ++strangers;
      continue;
    }
    if (request.kind == RelayKind::kSend) {
      // Placed before the request, so Deliver can find the port when an answer for this listener
      // arrives.
      Place(request.listener, member.port);
      discovery.Request(request.listener, request.mac, request.local, request.localPort, request.peer, request.payload);
    } else if (request.kind == RelayKind::kClose) {
      discovery.Forget(request.listener);
      // Closing removes the listener in both directions, so later answers for it are dropped at
      // the lookup in Deliver.
      auto known = ports.find(request.listener);
      if (known != ports.end()) {
        listenerOnPort.erase(known->second);
        ports.erase(known);
      }
    }
  }
  discovery.Pump();
}

std::vector<platform::Socket> RelayServer::Sockets() const {
  std::vector<platform::Socket> sockets = discovery.Sockets();
  if (socket != platform::kInvalidSocket) sockets.push_back(socket);
  return sockets;
}

void RelayServer::Watch(const std::string& mac) {
  std::vector<uint32_t> locals = discovery.OpenAdapters();
  // With no adapter open, one request is still made, with local 0.
  if (locals.empty()) locals.push_back(0);
  const std::vector<uint8_t> probe(kSystemProbe, kSystemProbe + kProbeBytes);
  for (uint32_t local : locals) {
    auto found = watchIds.find({mac, local});
    if (found == watchIds.end()) {
      // Ids count up from kFirstWatchId in order of first use: the first (mac, local) pair gets
      // kFirstWatchId, the second kFirstWatchId + 1. Later Watch calls reuse the same id for the
      // same pair.
      found = watchIds.emplace(std::make_pair(mac, local), kFirstWatchId + watchIds.size()).first;
      watching[found->second] = mac;
    }
    // Each call broadcasts the probe again from every adapter; repeating the probes is left to the
    // caller.
    discovery.Request(found->second, mac, local, 0, platform::Endpoint{platform::kBroadcastAddress, kDiscoveryPort},
                      probe);
  }
}

std::vector<std::string> RelayServer::TakeHeard() {
  std::vector<std::string> taken;
  // Swapping empties `heard`, so a MAC is reported once per take and returns only if heard again.
  taken.swap(heard);
  return taken;
}

void RelayServer::Deliver(ListenerId listener, platform::Endpoint source, const std::vector<uint8_t>& answer) {
  auto watched = watching.find(listener);
  if (watched != watching.end()) {
    // A controller answering several times, or on several adapters, is listed once per take.
    if (std::find(heard.begin(), heard.end(), watched->second) == heard.end()) heard.push_back(watched->second);
    return;
  }
  auto known = ports.find(listener);
  if (known == ports.end()) return;
  RelayDatagram delivery;
  delivery.kind = RelayKind::kDeliver;
  delivery.secret = secret;
  delivery.listener = listener;
  delivery.peer = source;
  delivery.payload = answer;
  std::vector<uint8_t> bytes = EncodeRelayDatagram(delivery);
  // Sent to the port this listener last sent from, as recorded by Place.
  platform::SendTo(socket, bytes.data(), int(bytes.size()), platform::Endpoint{kLoopback, known->second});
}

}  // namespace fleet
