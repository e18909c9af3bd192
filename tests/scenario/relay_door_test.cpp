// The relay's loopback door on a simulated LAN, from both sides. The parent's relay server acts
// only for datagrams that carry the run's secret and hands each member socket only what is meant
// for its own identity; a member's relayed socket takes as an answer only what the relay sent for
// it. Another local process (any user's) can neither send through the parent's port 444, nor
// listen through it, nor feed a member a forged answer; and a loopback port that a new socket takes
// after an old one ended starts afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fleet/relay_datagram.h"
#include "fleet/relay_server.h"
#include "fleet/relayed_network.h"
#include "platform/socket.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/test_world.h"

namespace {

using fleet::RelayDatagram;
using fleet::RelayKind;
using fleet::RelaySecret;
using platform::Endpoint;
using platform::MakeAddress;
using testing_support::AnswerBytes;
using testing_support::Controller;
using testing_support::FakeController;
using testing_support::ProbeBytes;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPc = MakeAddress(192, 168, 1, 10);
constexpr uint32_t kLoopback = MakeAddress(127, 0, 0, 1);
constexpr Endpoint kEveryone{platform::kBroadcastAddress, 444};
const std::string kMacA = "0050C2000A01";
const std::string kMacB = "0050C2000B02";

RelaySecret SecretOf(uint8_t fill) {
  RelaySecret secret;
  secret.fill(fill);
  return secret;
}

RelayDatagram Probe(const RelaySecret& secret, fleet::ListenerId listener, const std::string& mac = kMacA) {
  RelayDatagram d;
  d.kind = RelayKind::kSend;
  d.secret = secret;
  d.listener = listener;
  d.local = kPc;
  d.localPort = 444;
  d.peer = kEveryone;
  d.mac = mac;
  d.payload = ProbeBytes();
  return d;
}

// A loopback socket of some local process, at a port of its choosing or the system's.
platform::Socket LoopbackSocket(uint16_t port = 0) {
  const platform::Socket s = platform::OpenUdp();
  EXPECT_EQ(platform::Bind(s, Endpoint{kLoopback, port}), 0);
  return s;
}

void SendDatagram(platform::Socket from, const RelayDatagram& d, uint16_t toPort) {
  const Bytes bytes = fleet::EncodeRelayDatagram(d);
  EXPECT_EQ(platform::SendTo(from, bytes.data(), int(bytes.size()), Endpoint{kLoopback, toPort}), int(bytes.size()));
}

// Every relay datagram waiting at a socket, decoded (what does not decode is left out), and
// where the last one came from.
std::vector<RelayDatagram> Received(platform::Socket s, Endpoint* lastFrom = nullptr) {
  std::vector<RelayDatagram> all;
  uint8_t bytes[fleet::kMaxRelayDatagramBytes];
  while (platform::WaitReadable(s, 0) == 1) {
    Endpoint from;
    const int got = platform::RecvFrom(s, bytes, int(sizeof bytes), &from);
    RelayDatagram d;
    if (got > 0 && fleet::DecodeRelayDatagram(bytes, got, &d)) {
      all.push_back(d);
      if (lastFrom) *lastFrom = from;
    }
  }
  return all;
}

// The PC with the run's relay server, and controllers A and B on its LAN.
class Door {
 public:
  Door() {
    a = &controllers.Add(Controller(21, 8, 10, kMacA.c_str()));
    b = &controllers.Add(Controller(22, 8, 10, kMacB.c_str()));
  }
  void Run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      world.RunFor(1);
      server.Pump();
    }
  }

  testing_support::TestWorld world;
  platform::virtual_lan::HostId pc = world.AddHost("pc", kPc);
  testing_support::FakeControllers controllers{world};
  FakeController* a = nullptr;
  FakeController* b = nullptr;
  RelaySecret secret = SecretOf(0x5A);
  fleet::RelayServer server{secret};
};

// The run's member is served: one probe goes out, and its socket is handed its own controller's
// answer, from that controller, and no other's. The same request without the secret (a stranger
// who guessed the port and the format), or with a wrong one, sends nothing and is handed nothing.
TEST(RelayDoor, OnlyARequestWithTheRunsSecretSendsAndIsAnswered) {
  struct Case {
    const char* who;
    RelaySecret secret;
    bool served;
  };
  for (const Case& c : {Case{"the run's member", SecretOf(0x5A), true}, Case{"no secret", RelaySecret{}, false},
                        Case{"one byte off", [] {
                               RelaySecret s = SecretOf(0x5A);
                               s[15] ^= 1;
                               return s;
                             }(),
                             false}}) {
    SCOPED_TRACE(c.who);
    Door door;
    ASSERT_NE(door.server.Port(), 0);
    const platform::Socket member = LoopbackSocket();
    SendDatagram(member, Probe(c.secret, 77), door.server.Port());
    door.Run(50);
    EXPECT_EQ(door.a->probesSeen, c.served ? 1 : 0);
    EXPECT_EQ(door.b->probesSeen, c.served ? 1 : 0) << "the probe is a broadcast: every controller hears it";
    EXPECT_EQ(door.server.Strangers(), c.served ? 0u : 1u);
    const std::vector<RelayDatagram> got = Received(member);
    if (c.served) {
      ASSERT_EQ(got.size(), 1u) << "A's answer only, not B's";
      EXPECT_EQ(got[0].kind, RelayKind::kDeliver);
      EXPECT_EQ(got[0].listener, 77u);
      EXPECT_TRUE(fleet::SameSecret(got[0].secret, door.secret));
      EXPECT_EQ(got[0].peer.address, door.a->answer.address);
      EXPECT_EQ(got[0].payload, AnswerBytes(door.a->answer));
    } else {
      EXPECT_TRUE(got.empty());
    }
    platform::Close(member);
  }
}

// A member that was killed closes no listener; a new socket that the system gives the same
// loopback port asks as a listener of its own. The old one's rounds end there: the new socket is
// handed nothing meant for the old identity and hears its controller only from its own round on.
TEST(RelayDoor, ANewSocketOnAReusedPortStartsAfreshWithNothingOfTheOldListener) {
  Door door;
  const platform::Socket old = LoopbackSocket();
  Endpoint at;
  ASSERT_EQ(platform::LocalEndpoint(old, &at), 0);
  SendDatagram(old, Probe(door.secret, 1), door.server.Port());
  door.Run(5);
  ASSERT_EQ(door.a->probesSeen, 1);
  ASSERT_EQ(Received(old).size(), 1u);
  // A keeps answering later rounds, which the old listener asked for: killed, it never says Close.
  SendDatagram(old, Probe(door.secret, 1), door.server.Port());
  platform::Close(old);

  const platform::Socket reused = LoopbackSocket(at.port);
  SendDatagram(reused, Probe(door.secret, 2), door.server.Port());
  door.Run(3000);
  const std::vector<RelayDatagram> got = Received(reused);
  ASSERT_FALSE(got.empty()) << "the new listener is served";
  for (const RelayDatagram& d : got) EXPECT_EQ(d.listener, 2u) << "a delivery meant for the ended listener";
  platform::Close(reused);
}

// The member's side: what reaches its relayed socket counts only when the relay sent it for this
// socket with the run's secret. Anything else (a forged "the controller is back" from another
// local socket, a datagram of another run or another socket of the run) reads as an empty
// datagram, never as an answer.
TEST(RelayDoor, AMembersSocketTakesAnAnswerOnlyFromTheRelayForItselfWithTheSecret) {
  testing_support::TestWorld world;
  world.AddHost("pc", kPc);
  // The relay, played by hand: a loopback socket whose port the member is told.
  const platform::Socket relay = LoopbackSocket();
  Endpoint relayAt;
  ASSERT_EQ(platform::LocalEndpoint(relay, &relayAt), 0);
  const platform::Socket stranger = LoopbackSocket();
  const RelaySecret secret = SecretOf(0x33);

  fleet::RelayedNetwork network(relayAt.port, secret, kMacA);
  const platform::Socket member = platform::OpenUdp();
  ASSERT_EQ(platform::Bind(member, Endpoint{kPc, 444}), 0);
  ASSERT_EQ(platform::SetBroadcast(member, true), 0);
  const Bytes probe = ProbeBytes();
  ASSERT_EQ(platform::SendTo(member, probe.data(), int(probe.size()), kEveryone), int(probe.size()));
  world.RunFor(1);
  Endpoint memberAt;  // where the relay answers it: the port its request came from
  const std::vector<RelayDatagram> asked = Received(relay, &memberAt);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, RelayKind::kSend);
  EXPECT_TRUE(fleet::SameSecret(asked[0].secret, secret));
  EXPECT_EQ(asked[0].mac, kMacA);
  EXPECT_EQ(asked[0].local, kPc);
  EXPECT_EQ(asked[0].localPort, 444);
  EXPECT_EQ(asked[0].peer.address, kEveryone.address);
  EXPECT_EQ(asked[0].peer.port, kEveryone.port);
  EXPECT_EQ(asked[0].payload, probe);

  const Endpoint controllerAt{MakeAddress(192, 168, 1, 21), 444};
  const Bytes answer = AnswerBytes(Controller(21, 8, 10, kMacA.c_str()));
  struct Case {
    const char* what;
    platform::Socket from;
    RelaySecret secret;
    fleet::ListenerId listener;
    bool taken;
  };
  const fleet::ListenerId mine = asked[0].listener;
  for (const Case& c : {Case{"a stranger's forged answer", stranger, SecretOf(0), mine, false},
                        Case{"another run's relay", relay, SecretOf(0x44), mine, false},
                        Case{"the secret, from another port", stranger, secret, mine, false},
                        Case{"meant for another socket", relay, secret, mine + 1, false},
                        Case{"the relay, for this socket", relay, secret, mine, true}}) {
    SCOPED_TRACE(c.what);
    RelayDatagram d;
    d.kind = RelayKind::kDeliver;
    d.secret = c.secret;
    d.listener = c.listener;
    d.peer = controllerAt;
    d.payload = answer;
    const Bytes bytes = fleet::EncodeRelayDatagram(d);
    ASSERT_EQ(platform::SendTo(c.from, bytes.data(), int(bytes.size()), memberAt), int(bytes.size()));
    world.RunFor(1);
    uint8_t buffer[512];
    Endpoint from;
    const int got = platform::RecvFrom(member, buffer, int(sizeof buffer), &from);
    if (c.taken) {
      ASSERT_EQ(got, int(answer.size()));
      EXPECT_EQ(Bytes(buffer, buffer + got), answer);
      EXPECT_EQ(from.address, controllerAt.address);
      EXPECT_EQ(from.port, controllerAt.port);
    } else {
      EXPECT_EQ(got, 0) << "taken for an answer";
    }
  }
  platform::Close(member);
}

}  // namespace
