// The parent's shared discovery on a simulated LAN: however many members ask, each adapter probes
// at its own pace once per interval, each answer it hears goes to the members that wait for that
// controller and to no other, a member never takes an answer heard before its first round for one
// about the controller it waits for, and nothing but the probe to port 444's broadcast goes out.
// Members are plain listener ids here; what each one is handed is recorded with its time.
#include "fleet/discovery_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/test_world.h"

namespace {

using fleet::DiscoveryRelay;
using fleet::kRelayListenerIdleMs;
using fleet::kRelaySendIntervalMs;
using fleet::ListenerId;
using platform::Endpoint;
using platform::MakeAddress;
using platform::virtual_lan::HostAddress;
using testing_support::AnswerBytes;
using testing_support::Controller;
using testing_support::FakeController;
using testing_support::ProbeBytes;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPc = MakeAddress(192, 168, 1, 10);
constexpr uint16_t kDiscoveryPort = 444;
constexpr Endpoint kEveryone{platform::kBroadcastAddress, kDiscoveryPort};
constexpr Endpoint kSubnet{MakeAddress(192, 168, 1, 255), kDiscoveryPort};
// The controller most listeners here wait for, and another one.
const std::string kMacA = "0050C2000A01";
const std::string kMacB = "0050C2000B02";

struct Heard {
  ListenerId listener;
  Endpoint source;
  Bytes payload;
  uint64_t atMs;
};

// The PC with the relay, and controllers that answer its probes.
class RelaySite {
 public:
  explicit RelaySite(uint32_t startTick = 0, std::vector<HostAddress> addresses = {{kPc, 0x00FFFFFFu}})
      : world(startTick), pcAddresses(addresses) {
    pc = world.AddHost("pc", std::move(addresses));
  }

  FakeController& AddController(uint8_t last, const char* mac) { return controllers.Add(Controller(last, 8, 10, mac)); }

  // The member's probe, as its discovery socket bound to the adapter's port 444 sends it, from a
  // member that waits for the controller `mac`.
  int Ask(ListenerId listener, uint32_t adapter = kPc, Endpoint to = kEveryone, const std::string& mac = kMacA) {
    return relay.Request(listener, mac, adapter, kDiscoveryPort, to, ProbeBytes());
  }
  int AskFor(ListenerId listener, const std::string& mac) { return Ask(listener, kPc, kEveryone, mac); }

  // `ms` of the LAN a millisecond at a time, the relay pumped after each, as the parent's loop
  // does. A round sent by the pump at T reaches the controllers at T; what they answer at once is
  // read by the pump at T + 1.
  void Run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      world.RunFor(1);
      relay.Pump();
    }
  }

  // What a listener was handed from controllers, in order. An adapter's socket hears the relay's
  // own broadcasts as well, as a socket bound to an adapter's address does; those echoes are left out.
  std::vector<Heard> HeardBy(ListenerId listener) const {
    std::vector<Heard> from;
    for (const Heard& h : heard) {
      const bool echo = std::any_of(pcAddresses.begin(), pcAddresses.end(),
                                    [&](const HostAddress& a) { return a.address == h.source.address; });
      if (h.listener == listener && !echo) from.push_back(h);
    }
    return from;
  }
  // When a listener was first handed something from `address`, and last handed anything from a
  // controller; 0 when never.
  uint64_t FirstFrom(ListenerId listener, uint32_t address) const {
    for (const Heard& h : HeardBy(listener)) {
      if (h.source.address == address) return h.atMs;
    }
    return 0;
  }
  uint64_t LastHeardAt(ListenerId listener) const {
    std::vector<Heard> from = HeardBy(listener);
    return from.empty() ? 0 : from.back().atMs;
  }

  testing_support::TestWorld world;
  std::vector<HostAddress> pcAddresses;
  platform::virtual_lan::HostId pc = 0;
  testing_support::FakeControllers controllers{world};
  std::vector<Heard> heard;
  std::function<void(ListenerId)> onDeliver;
  DiscoveryRelay relay{[this](ListenerId listener, Endpoint source, const Bytes& payload) {
    heard.push_back(Heard{listener, source, payload, world.NowMs()});
    if (onDeliver) onDeliver(listener);
  }};
};

// The tick counter's one wrap rule counts the step from 0xFFFFFFFF to 0 as no time: an interval
// across the wrap lasts a millisecond more.
uint32_t WrapMs(uint32_t startTick) { return startTick == 0 ? 0 : 1; }

// Also across the tick counter's wrap, 64 ms into the run.
TEST(DiscoveryRelay, ManyListenersAskingEveryMillisecondMakeOneProbePerIntervalAtEachController) {
  for (uint32_t startTick : {0u, 0xFFFFFFC0u}) {
    SCOPED_TRACE(startTick);
    const uint64_t wrap = WrapMs(startTick);
    RelaySite t(startTick);
    FakeController& a = t.AddController(21, "0050C2000A01");
    FakeController& b = t.AddController(22, "0050C2000B02");
    std::vector<uint64_t> probedAt;
    for (uint32_t ms = 0; ms < 990; ++ms) {
      t.Ask(1 + ms % 7);
      const int before = a.probesSeen;
      t.Run(1);
      if (a.probesSeen != before) probedAt.push_back(ms);
    }
    EXPECT_EQ(probedAt, (std::vector<uint64_t>{0, 200 + wrap, 400 + wrap, 600 + wrap, 800 + wrap}));
    EXPECT_EQ(b.probesSeen, 5);
    EXPECT_EQ(t.relay.RoundsSent(), 5u);
    EXPECT_EQ(t.relay.ListenerCount(), 7u);
  }
}

TEST(DiscoveryRelay, AnotherDatagramWaitingGoesOutInTheSameRoundAndTheSameOneOnlyOnce) {
  RelaySite t;
  FakeController& a = t.AddController(21, kMacA.c_str());
  t.Ask(1);  // the first round, at once
  t.Run(50);
  ASSERT_EQ(a.probesSeen, 1);
  t.Ask(2, kPc, kSubnet);
  t.Ask(3, kPc, kSubnet);
  t.Ask(4);
  t.Ask(5);
  t.Run(149);
  EXPECT_EQ(a.probesSeen, 1) << "nothing before the interval is over";
  t.Run(2);  // the round at 200
  EXPECT_EQ(a.probesSeen, 3) << "the broadcast and the subnet's broadcast, each once though asked twice";
  EXPECT_EQ(t.relay.RoundsSent(), 2u);
}

// A member waits for one controller: it is handed that controller's answers and nothing else, so a
// round costs one datagram per member however many controllers answer. Datagrams that are no
// answer at all go to nobody.
TEST(DiscoveryRelay, EachListenerIsHandedTheAnswersOfItsOwnControllerWithTheirSenderAndExactBytes) {
  RelaySite t;
  FakeController& a = t.AddController(21, kMacA.c_str());
  FakeController& b = t.AddController(22, kMacB.c_str());
  FakeController& c = t.AddController(23, "0050C2000C03");
  // Odd lengths, an empty datagram among them, from a controller nobody waits for and from one
  // somebody does: no answer, handed to nobody.
  Bytes odd(600);
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = uint8_t(i * 13 + 1);
  c.replies = std::vector<Bytes>{odd, Bytes{}, Bytes{0x00}, AnswerBytes(c.answer)};
  t.AskFor(1, kMacA);
  t.Run(50);
  t.AskFor(2, kMacA);
  t.Run(50);
  t.AskFor(3, "00:50:c2:00:0b:02");  // as a person typed it: the same controller b
  t.heard.clear();
  t.Run(101);  // the second round, the first that 2 and 3 hear

  const struct {
    ListenerId listener;
    FakeController* controller;
  } expected[] = {{1, &a}, {2, &a}, {3, &b}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.listener);
    std::vector<Heard> got = t.HeardBy(e.listener);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source.address, e.controller->answer.address);
    EXPECT_EQ(got[0].source.port, kDiscoveryPort);
    EXPECT_EQ(got[0].payload, AnswerBytes(e.controller->answer));
  }
  EXPECT_EQ(t.heard.size(), 3u) << "nothing of c's, nor of what no controller would send, to anybody";
  EXPECT_EQ(t.relay.Delivered(), 3u + 1u) << "and the round at 0, heard by 1";
}

// What the relay sends goes from the parent, which holds port 444: whatever a member asks, only the
// discovery probe leaves, only to port 444 as a broadcast, only from an adapter's address.
TEST(DiscoveryRelay, ARequestForAnythingButTheProbeToPort444sBroadcastIsRefusedAndSendsNothing) {
  RelaySite t;
  FakeController& a = t.AddController(21, kMacA.c_str());
  Bytes notTheProbe = ProbeBytes();
  notTheProbe[7] = 1;
  const struct {
    const char* name;
    uint32_t local;
    uint16_t bindPort;
    Endpoint to;
    Bytes payload;
  } cases[] = {
      {"to a controller's own address", kPc, kDiscoveryPort, {a.answer.address, kDiscoveryPort}, ProbeBytes()},
      {"to another port", kPc, kDiscoveryPort, {platform::kBroadcastAddress, 445}, ProbeBytes()},
      {"to another subnet's broadcast", kPc, kDiscoveryPort, {MakeAddress(10, 9, 9, 255), kDiscoveryPort}, ProbeBytes()},
      {"another payload", kPc, kDiscoveryPort, kEveryone, notTheProbe},
      {"a longer payload", kPc, kDiscoveryPort, kEveryone, Bytes(180, 0x47)},
      {"no payload", kPc, kDiscoveryPort, kEveryone, {}},
      {"bound to another port", kPc, 80, kEveryone, ProbeBytes()},
      {"from an address no adapter has", MakeAddress(192, 168, 7, 7), kDiscoveryPort, kEveryone, ProbeBytes()},
  };
  uint64_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.relay.Request(9, kMacA, c.local, c.bindPort, c.to, c.payload), 0);
    EXPECT_EQ(t.relay.Refused(), ++refused);
  }
  t.Run(500);
  EXPECT_EQ(a.probesSeen, 0);
  EXPECT_EQ(t.relay.RoundsSent(), 0u);
  EXPECT_EQ(t.relay.ListenerCount(), 0u) << "a refused request makes no listener";
  EXPECT_TRUE(t.relay.Sockets().empty()) << "and binds nothing";
  // The same member's probe as it should be goes out, from any address (port of the system's
  // choice) as well.
  EXPECT_EQ(t.relay.Request(9, kMacA, 0, 0, kEveryone, ProbeBytes()), 1);
  EXPECT_EQ(t.relay.Request(10, kMacA, kPc, kDiscoveryPort, kSubnet, ProbeBytes()), 1);
  t.Run(10);
  EXPECT_EQ(a.probesSeen, 2);
}

// The return wait's question is whether the controller came back: an answer that was on its way
// before the listener's first probe went out may come from before the controller left.
TEST(DiscoveryRelay, AnAnswerReadAfterAListenerAskedButBeforeItsFirstRoundIsNotHandedToIt) {
  RelaySite t;
  t.world.SetLatency(t.pc, 100);  // answers reach the PC 100 ms after they left
  t.AddController(21, "0050C2000A01");
  t.Ask(1);  // round at 0, its answers read at 100
  t.Run(50);
  t.Ask(2);  // waits for the round at 200
  t.Run(400);
  std::vector<uint64_t> first, second;
  for (const Heard& h : t.HeardBy(1)) first.push_back(h.atMs);
  for (const Heard& h : t.HeardBy(2)) second.push_back(h.atMs);
  EXPECT_EQ(first, (std::vector<uint64_t>{100, 300}));
  EXPECT_EQ(second, (std::vector<uint64_t>{300}));
}

TEST(DiscoveryRelay, AControllerThatLeftAndCameBackIsToldToALaterListenerOnlyAfterItsOwnRound) {
  RelaySite t;
  FakeController& leaving = t.AddController(21, kMacA.c_str());
  FakeController& staying = t.AddController(22, kMacB.c_str());
  t.Ask(1);
  t.world.RunFor(1);  // the answers wait in the adapter's socket, unread
  t.world.SetHostOnline(leaving.host, false);
  t.Ask(2);  // the upgrade script took the controller off the air; the return wait begins
  t.AskFor(3, kMacB);  // another member's wait, for a controller that stays
  t.relay.Pump();
  EXPECT_EQ(t.FirstFrom(1, leaving.answer.address), 1u) << "heard before it left: 1 asked before that";
  EXPECT_EQ(t.FirstFrom(2, leaving.answer.address), 0u);

  for (uint32_t ms = 1; ms < 1000; ms += 100) {
    if (ms == 501) t.world.SetHostOnline(leaving.host, true);
    t.Ask(1);
    t.Ask(2);
    t.AskFor(3, kMacB);
    t.Run(100);
  }
  EXPECT_EQ(t.FirstFrom(3, staying.answer.address), 201u) << "3 hears from its first round on";
  EXPECT_EQ(t.FirstFrom(2, leaving.answer.address), 601u) << "the first round after it came back";
}

TEST(DiscoveryRelay, AForgottenOrIdleListenerIsHandedNothingMoreAndNoRoundGoesOutForNobody) {
  RelaySite t;
  t.AddController(21, "0050C2000A01");
  t.Ask(3);
  t.Run(100);
  t.Ask(1);
  t.Ask(2);  // asks once, then falls silent
  t.Run(150);
  ASSERT_EQ(t.LastHeardAt(1), 201u);
  t.relay.Forget(1);
  for (int i = 0; i < 38; ++i) {  // 3 asks on until 4000
    t.Ask(3);
    t.Run(100);
  }
  EXPECT_EQ(t.LastHeardAt(1), 201u);
  EXPECT_EQ(t.LastHeardAt(2), 3001u) << "dropped once it asked nothing for more than " << kRelayListenerIdleMs << " ms";
  EXPECT_EQ(t.LastHeardAt(3), 4001u);
  EXPECT_EQ(t.relay.ListenerCount(), 1u);

  const uint64_t rounds = t.relay.RoundsSent();
  t.Run(kRelayListenerIdleMs + 1);
  EXPECT_EQ(t.relay.ListenerCount(), 0u);
  EXPECT_EQ(t.relay.RoundsSent(), rounds) << "no round without a request";
}

// A delivery handler may end listeners (their members' sockets closed), and ask again, for
// itself or for a new socket that took a closed one's port. An ended listener is handed nothing
// more, not even the rest of the datagrams in hand; one that asked anew hears from its own next
// round on; and the pace holds.
TEST(DiscoveryRelay, AHandlerThatForgetsListenersAndAsksAgainKeepsTheRulesOfEach) {
  RelaySite t;
  FakeController& a = t.AddController(21, "0050C2000A01");
  t.Ask(1);
  t.Run(10);
  for (ListenerId listener : {2u, 3u, 4u}) t.Ask(listener);  // each hears from the round at 200 on
  bool ended = false;
  t.onDeliver = [&](ListenerId listener) {
    if (listener != 2) return;
    if (!ended) {
      ended = true;
      t.relay.Forget(3);
      t.relay.Forget(4);
      t.Ask(4);
    }
    t.Ask(2);
  };
  t.heard.clear();
  t.Run(990);
  auto firstTo = [&t](ListenerId listener) -> uint64_t {
    for (const Heard& h : t.heard) {
      if (h.listener == listener) return h.atMs;
    }
    return 0;
  };
  EXPECT_EQ(firstTo(2), 201u);
  EXPECT_EQ(firstTo(3), 0u) << "ended while the first datagram of its first round was in hand";
  EXPECT_EQ(firstTo(4), 401u) << "asked anew at 201: its round is the one at 400";
  EXPECT_EQ(a.probesSeen, 5) << "one round per interval: 0, 200, 400, 600, 800";
}

TEST(DiscoveryRelay, TellsHowLongUntilItsNextRoundIsDue) {
  for (uint32_t startTick : {0u, 0xFFFFFFC0u}) {
    SCOPED_TRACE(startTick);
    RelaySite t(startTick);
    t.AddController(21, "0050C2000A01");
    const uint32_t wrap = WrapMs(startTick);
    EXPECT_EQ(t.relay.MsUntilDue(), DiscoveryRelay::kNothingDue);
    t.Ask(1);
    EXPECT_EQ(t.relay.MsUntilDue(), DiscoveryRelay::kNothingDue) << "the first round went at once";
    t.Run(50);
    t.Ask(2);
    EXPECT_EQ(t.relay.MsUntilDue(), kRelaySendIntervalMs - 50) << "the wrap is still ahead";
    t.world.RunFor(149);
    EXPECT_EQ(t.relay.MsUntilDue(), 1u + wrap);
    t.world.RunFor(1 + wrap);
    EXPECT_EQ(t.relay.MsUntilDue(), 0u) << "due, and sent at the next pump";
    t.world.RunFor(30);
    EXPECT_EQ(t.relay.MsUntilDue(), 0u);
    t.relay.Pump();
    EXPECT_EQ(t.relay.MsUntilDue(), DiscoveryRelay::kNothingDue);
    t.Run(300);
    t.Ask(1);
    EXPECT_EQ(t.relay.MsUntilDue(), DiscoveryRelay::kNothingDue) << "nothing sent for longer than the interval: at once";
  }
}

// A PC on two networks: a socket per adapter, each with its own pace and its own listeners.
TEST(DiscoveryRelay, EachAdapterKeepsItsOwnPaceAndHandsOnOnlyWhatItsSocketHeard) {
  constexpr uint32_t kOther = MakeAddress(10, 1, 0, 10);
  RelaySite t(0, {{kPc, 0x00FFFFFFu}, {kOther, 0x00FFFFFFu}});
  FakeController& a = t.AddController(21, "0050C2000A01");
  t.Ask(1, kPc);
  t.Ask(2, kOther);
  t.Run(10);
  EXPECT_EQ(a.probesSeen, 2) << "one round from each adapter at once";
  EXPECT_EQ(t.relay.Sockets().size(), 2u);
  for (ListenerId listener : {1u, 2u}) {
    SCOPED_TRACE(listener);
    std::vector<Heard> from = t.HeardBy(listener);
    ASSERT_EQ(from.size(), 1u) << "the answer to its own adapter's probe only";
    EXPECT_EQ(from[0].source.address, a.answer.address);
  }
  EXPECT_EQ(t.relay.BindError(), 0);
}

}  // namespace
