/*
 * Runs the shared discovery relay, which keeps one socket per adapter address and a map of
 * listeners. Request vets a probe, records who listens for which MAC, queues the datagram and
 * sends it if a round is due. Pump reads each socket, hands answers to the listeners of their MAC,
 * sends due rounds and drops idle listeners. Reading before each send keeps answers heard before a
 * round apart from those heard after it.
 */
#include "fleet/discovery_relay.h"

#include <algorithm>
#include <cstring>

#include "discovery/discovery_answer.h"
#include "discovery/mac_text.h"
#include "platform/adapters.h"
#include "platform/address_text.h"
#include "platform/clock.h"

namespace fleet {
namespace {

// This is read room per datagram. Anything read that is not exactly kAnswerBytes is skipped.
constexpr int kMaxDatagramBytes = 2048;

}  // namespace

DiscoveryRelay::~DiscoveryRelay() {
  for (auto& entry : adapters) {
    if (entry.second.socket != platform::kInvalidSocket) platform::Close(entry.second.socket);
  }
}

// The first request for an address opens the socket, and its bindPort decides the binding for
// good. If OpenUdp fails, the entry keeps an invalid socket and is never reopened. If binding
// fails, only the first error is kept, and the socket is still set up and used.
DiscoveryRelay::Adapter& DiscoveryRelay::AdapterFor(uint32_t local, uint16_t bindPort) {
  auto found = adapters.find(local);
  if (found != adapters.end()) return found->second;
  Adapter& adapter = adapters[local];
  adapter.socket = platform::OpenUdp();
  if (adapter.socket == platform::kInvalidSocket) return adapter;
  if (platform::Bind(adapter.socket, platform::Endpoint{local, bindPort}) != 0 && bindError == 0) {
    bindError = platform::LastSocketError();
    bindErrorAddress = local;
  }
  platform::SetBroadcast(adapter.socket, true);
  platform::SetReceiveBuffer(adapter.socket, kRelayReceiveBufferBytes);
  return adapter;
}

bool DiscoveryRelay::Allowed(uint32_t local, uint16_t bindPort, platform::Endpoint to,
                             const std::vector<uint8_t>& payload) {
  // Port 0 lets the system choose the port to bind.
  if (bindPort != kDiscoveryPort && bindPort != 0) return false;
  if (to.port != kDiscoveryPort) return false;
  if (payload.size() != size_t(kProbeBytes) || std::memcmp(payload.data(), kSystemProbe, kProbeBytes) != 0) return false;
  // A local address of 0 counts as any adapter.
  auto known = [&] {
    const bool fromAdapter = local == 0 || std::count(adapterAddresses.begin(), adapterAddresses.end(), local) > 0;
    const bool toBroadcast = to.address == platform::kBroadcastAddress ||
                             std::count(subnetBroadcasts.begin(), subnetBroadcasts.end(), to.address) > 0;
    return fromAdapter && toBroadcast;
  };
  if (known()) return true;
  adapterAddresses.clear();
  subnetBroadcasts.clear();
  std::vector<platform::Adapter> list;
  if (platform::GetAdapters(&list) == 0) {
    for (const platform::Adapter& adapter : list) {
      for (const platform::AdapterAddress& entry : adapter.addresses) {
        uint32_t address = 0, mask = 0;
        if (!platform::ParseDottedQuad(entry.address, &address) || !platform::ParseDottedQuad(entry.mask, &mask)) continue;
        adapterAddresses.push_back(address);
        subnetBroadcasts.push_back(address | ~mask);
      }
    }
  }
  return known();
}

int DiscoveryRelay::Request(ListenerId id, const std::string& mac, uint32_t local, uint16_t bindPort,
                            platform::Endpoint to, const std::vector<uint8_t>& payload) {
  if (!Allowed(local, bindPort, to, payload)) {
    ++refused;
    return 0;
  }
  Adapter& adapter = AdapterFor(local, bindPort);
  const std::string key = NormalizeMac(mac);
  auto found = listeners.find(id);
  // A new listener, or one that changed its adapter or MAC, starts at hearsFromRound = rounds + 1.
  // With 3 rounds sent, the drain before round 4 reads at 3 < 4 and delivers nothing; from round 4
  // on, it hears. A repeated request only refreshes lastRequestTick.
  if (found == listeners.end() || found->second.local != local || found->second.mac != key) {
    // What the adapter reads before its next round was asked for by others, or by nobody.
    listeners[id] = Listener{key, local, adapter.rounds + 1, platform::GetTickCount()};
  } else {
    found->second.lastRequestTick = platform::GetTickCount();
  }
  // Duplicates are matched on destination and payload, so listeners asking for the same broadcast
  // probe share one datagram per round.
  bool waiting = std::any_of(adapter.waiting.begin(), adapter.waiting.end(), [&](const Outbound& o) {
    return o.to.address == to.address && o.to.port == to.port && o.payload == payload;
  });
  if (!waiting) adapter.waiting.push_back(Outbound{to, payload});
  // This may call `deliver` before Request returns, through Drain.
  SendIfDue(local, adapter);
  return 1;
}

void DiscoveryRelay::Forget(ListenerId id) { listeners.erase(id); }

std::vector<uint32_t> DiscoveryRelay::OpenAdapters() const {
  std::vector<uint32_t> open;
  for (const auto& entry : adapters) {
    if (entry.second.socket != platform::kInvalidSocket) open.push_back(entry.first);
  }
  return open;
}

// An adapter with no rounds yet is due at once. After that it is due only when something waits and
// 200 ms have passed since its last round.
bool DiscoveryRelay::Due(const Adapter& adapter) const {
  return !adapter.waiting.empty() && (adapter.rounds == 0 || platform::MsSince(adapter.lastRoundTick) >= kRelaySendIntervalMs);
}

void DiscoveryRelay::SendIfDue(uint32_t local, Adapter& adapter) {
  if (!Due(adapter)) return;
  // What waits now was heard before this round: it goes to those who already listened.
  Drain(local, adapter);
  // With an invalid socket nothing is sent, yet the round still counts and the queue is cleared.
  // Listeners waiting for that round still reach it.
  for (const Outbound& out : adapter.waiting) {
    if (adapter.socket != platform::kInvalidSocket) {
      platform::SendTo(adapter.socket, out.payload.data(), int(out.payload.size()), out.to);
    }
  }
  adapter.waiting.clear();
  adapter.rounds += 1;
  adapter.lastRoundTick = platform::GetTickCount();
}

void DiscoveryRelay::Drain(uint32_t local, Adapter& adapter) {
  if (adapter.socket == platform::kInvalidSocket) return;
  std::vector<uint8_t> datagram(kMaxDatagramBytes);
  for (int read = 0; read < kRelayMaxReadsPerPump; ++read) {
    // A zero timeout keeps the drain from blocking: it stops as soon as the socket holds nothing
    // more.
    if (platform::WaitReadable(adapter.socket, 0) != 1) return;
    platform::Endpoint source;
    int got = platform::RecvFrom(adapter.socket, datagram.data(), int(datagram.size()), &source);
    // A failed read (on Windows, the echo of an unreachable port) takes the datagram all the same;
    // anything but an answer (the relay's own probe, heard back) is for nobody.
    if (got != kAnswerBytes) continue;
    // The key is built the same way as Request's NormalizeMac key, so a listener's MAC compares
    // equal to the answer's.
    const std::string mac = NormalizeMac(ShownMac(AnswerMacText(datagram.data())));
    std::vector<uint8_t> answer(datagram.begin(), datagram.begin() + got);
    // Collected first, and each asked again at its turn: a delivery may make its receiver forget a
    // listener, which then gets nothing more, or forget and ask anew, which starts it afresh.
    auto hears = [&](const Listener& listener) {
      return listener.local == local && adapter.rounds >= listener.hearsFromRound && listener.mac == mac;
    };
    std::vector<ListenerId> hearing;
    for (const auto& entry : listeners) {
      if (hears(entry.second)) hearing.push_back(entry.first);
    }
    for (ListenerId id : hearing) {
      auto listener = listeners.find(id);
      if (listener != listeners.end() && hears(listener->second)) {
        ++delivered;
        deliver(id, source, answer);
      }
    }
  }
}

// Each adapter is drained before its possible send, so answers are judged against the round count
// they were heard under.
void DiscoveryRelay::Pump() {
  for (auto& entry : adapters) {
    Drain(entry.first, entry.second);
    SendIfDue(entry.first, entry.second);
  }
  for (auto it = listeners.begin(); it != listeners.end();) {
    // A listener is dropped once its last request is more than kRelayListenerIdleMs old. erase
    // returns the next iterator, so the walk goes on from there.
    it = platform::MsSince(it->second.lastRequestTick) > kRelayListenerIdleMs ? listeners.erase(it) : std::next(it);
  }
}

uint32_t DiscoveryRelay::MsUntilDue() const {
  uint32_t soonest = kNothingDue;
  for (const auto& entry : adapters) {
    const Adapter& adapter = entry.second;
    if (adapter.waiting.empty()) continue;
    // An adapter with no rounds yet counts as due now. If the last round was 150 ms ago, the wait
    // is 50 ms.
    uint32_t since = adapter.rounds == 0 ? kRelaySendIntervalMs : platform::MsSince(adapter.lastRoundTick);
    soonest = std::min(soonest, since >= kRelaySendIntervalMs ? 0u : kRelaySendIntervalMs - since);
  }
  return soonest;
}

std::vector<platform::Socket> DiscoveryRelay::Sockets() const {
  std::vector<platform::Socket> sockets;
  for (const auto& entry : adapters) {
    if (entry.second.socket != platform::kInvalidSocket) sockets.push_back(entry.second.socket);
  }
  return sockets;
}

// Adds up the rounds of every adapter, including those whose socket never opened.
uint64_t DiscoveryRelay::RoundsSent() const {
  uint64_t total = 0;
  for (const auto& entry : adapters) total += entry.second.rounds;
  return total;
}

}  // namespace fleet
