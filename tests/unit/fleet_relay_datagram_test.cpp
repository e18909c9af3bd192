// The datagrams between a member's discovery socket and the parent's relay server, on exact bytes:
// the layout of each kind, the way back, what is refused, where a long payload is cut, and the
// run's secret as the environment carries it.
#include "fleet/relay_datagram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace {

using fleet::DecodeRelayDatagram;
using fleet::EncodeRelayDatagram;
using fleet::kMaxRelayPayloadBytes;
using fleet::RelayDatagram;
using fleet::RelayKind;
using fleet::RelaySecret;
using platform::Endpoint;
using platform::MakeAddress;
using Bytes = std::vector<uint8_t>;

const Bytes kProbe = {0x47, 0x48, 0, 0, 0, 0, 0, 0};
const RelaySecret kSecret = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr fleet::ListenerId kListener = 0x0102030405060708ull;

RelayDatagram Make(RelayKind kind, uint32_t local, uint16_t localPort, Endpoint peer, Bytes payload,
                   std::string mac = "") {
  RelayDatagram datagram;
  datagram.kind = kind;
  datagram.secret = kSecret;
  datagram.listener = kListener;
  datagram.local = local;
  datagram.localPort = localPort;
  datagram.peer = peer;
  datagram.mac = std::move(mac);
  datagram.payload = std::move(payload);
  return datagram;
}

int Decode(const Bytes& bytes, RelayDatagram* datagram) {
  return DecodeRelayDatagram(bytes.data(), int(bytes.size()), datagram);
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 3);
  return bytes;
}

Bytes Header(uint8_t kind) {
  Bytes bytes{'B', 'L', 'R', '2', kind};
  bytes.insert(bytes.end(), kSecret.begin(), kSecret.end());
  bytes.insert(bytes.end(), {8, 7, 6, 5, 4, 3, 2, 1});
  return bytes;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RelayDatagram, EachKindIsLaidOutAsItsHeaderSaysLittleEndianAfterTheMagicTheSecretAndTheListener) {
  const struct {
    const char* name;
    RelayDatagram datagram;
    Bytes bytes;
  } cases[] = {
      {"send",
       Make(RelayKind::kSend, MakeAddress(192, 168, 1, 10), 444, {0xFFFFFFFFu, 444}, kProbe, "0050C2000100"),
       Join(Header(1), {192, 168, 1, 10, 0xBC, 0x01, 255, 255, 255, 255, 0xBC, 0x01, '0', '0', '5', '0', 'C', '2', '0',
                        '0', '0', '1', '0', '0', 0x47, 0x48, 0, 0, 0, 0, 0, 0})},
      {"deliver", Make(RelayKind::kDeliver, 0, 0, {MakeAddress(192, 168, 1, 20), 0x1234}, {0xAB, 0xCD}),
       Join(Header(2), {192, 168, 1, 20, 0x34, 0x12, 0xAB, 0xCD})},
      {"close", Make(RelayKind::kClose, 0, 0, {}, {}), Header(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeRelayDatagram(c.datagram), c.bytes);
  }
}

TEST(RelayDatagram, EveryKindReadsBackAsItWasWrittenWhateverItsPayload) {
  const RelayDatagram cases[] = {
      Make(RelayKind::kSend, MakeAddress(10, 0, 0, 1), 0, {MakeAddress(10, 0, 0, 255), 444}, kProbe, "0050C2ABCDEF"),
      Make(RelayKind::kSend, MakeAddress(192, 168, 1, 10), 444, {0xFFFFFFFFu, 444}, {}, "000000000000"),
      Make(RelayKind::kSend, 0, 65535, {MakeAddress(192, 168, 1, 20), 65535}, Pattern(kMaxRelayPayloadBytes),
           "FFFFFFFFFFFF"),
      Make(RelayKind::kDeliver, 0, 0, {MakeAddress(192, 168, 1, 20), 444}, Pattern(180)),
      Make(RelayKind::kDeliver, 0, 0, {MakeAddress(127, 0, 0, 1), 1}, {}),
      Make(RelayKind::kClose, 0, 0, {}, {}),
  };
  for (const RelayDatagram& sent : cases) {
    SCOPED_TRACE(int(sent.kind));
    const Bytes bytes = EncodeRelayDatagram(sent);
    RelayDatagram read;
    ASSERT_EQ(Decode(bytes, &read), 1);
    EXPECT_EQ(read.kind, sent.kind);
    EXPECT_EQ(read.secret, kSecret);
    EXPECT_EQ(read.listener, kListener);
    EXPECT_EQ(read.local, sent.local);
    EXPECT_EQ(read.localPort, sent.localPort);
    EXPECT_EQ(read.peer.address, sent.peer.address);
    EXPECT_EQ(read.peer.port, sent.peer.port);
    EXPECT_EQ(read.mac, sent.mac);
    EXPECT_EQ(read.payload, sent.payload);
  }
}

// Anything else on the loopback port (a stray datagram, a half one, a kind or a version of
// another build) must never be taken for a probe to send or an answer heard.
TEST(RelayDatagram, ShortForeignOrUnknownBytesAreRefusedAndLeaveTheDatagramAlone) {
  const Bytes send = EncodeRelayDatagram(
      Make(RelayKind::kSend, MakeAddress(192, 168, 1, 10), 444, {0xFFFFFFFFu, 444}, {}, "0050C2000100"));
  const Bytes deliver = EncodeRelayDatagram(Make(RelayKind::kDeliver, 0, 0, {MakeAddress(192, 168, 1, 20), 444}, {}));
  std::vector<Bytes> refused;
  // Every cut of a header: the payload may be empty, the header may not be short.
  for (size_t cut = 0; cut < send.size(); ++cut) refused.emplace_back(send.begin(), send.begin() + long(cut));
  for (size_t cut = 0; cut < deliver.size(); ++cut) refused.emplace_back(deliver.begin(), deliver.begin() + long(cut));
  for (uint8_t kind : {0, 4, 0x7F, 0xFF}) refused.push_back(Join(Header(kind), Bytes(40, 0)));
  Bytes older = Header(3);
  older[3] = '1';  // the first version of the relay, which carried no secret
  refused.push_back(older);
  Bytes lower = Header(3);
  lower[0] = 'b';
  refused.push_back(lower);
  // A close is its header alone: with anything after it, it is not one of ours.
  refused.push_back(Join(Header(3), Bytes{0}));
  refused.push_back(kProbe);
  for (const Bytes& bytes : refused) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    RelayDatagram datagram = Make(RelayKind::kDeliver, 7, 7, {7, 7}, {7});
    EXPECT_EQ(Decode(bytes, &datagram), 0);
    EXPECT_EQ(datagram.kind, RelayKind::kDeliver);
    EXPECT_EQ(datagram.payload, Bytes{7});
  }
}

TEST(RelayDatagram, APayloadLongerThanTheLimitIsCutAtTheLimitBothWays) {
  const Bytes longer = Pattern(kMaxRelayPayloadBytes + 100);
  const Bytes kept(longer.begin(), longer.begin() + kMaxRelayPayloadBytes);

  const Bytes sent = EncodeRelayDatagram(Make(RelayKind::kSend, 1, 2, {3, 4}, longer, "0050C2000100"));
  EXPECT_EQ(sent.size(), size_t(fleet::kMaxRelayDatagramBytes));
  RelayDatagram read;
  ASSERT_EQ(Decode(sent, &read), 1);
  EXPECT_EQ(read.payload, kept);

  // Bytes that arrive longer than any writer makes them are read up to the limit.
  Bytes delivered = EncodeRelayDatagram(Make(RelayKind::kDeliver, 0, 0, {3, 4}, {}));
  delivered.insert(delivered.end(), longer.begin(), longer.end());
  ASSERT_EQ(Decode(delivered, &read), 1);
  EXPECT_EQ(read.kind, RelayKind::kDeliver);
  EXPECT_EQ(read.payload, kept);
}

TEST(RelayDatagram, TheSecretTravelsAsThirtyTwoHexDigitsAndOnlyThoseAreTaken) {
  EXPECT_EQ(fleet::SecretText(kSecret), "00112233445566778899aabbccddeeff");
  RelaySecret read{};
  ASSERT_EQ(fleet::ParseSecret("00112233445566778899AABBCCDDEEFF", &read), 1);
  EXPECT_TRUE(fleet::SameSecret(read, kSecret));
  for (const char* bad : {"", "0011", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                          "g0112233445566778899aabbccddeeff", "00112233445566778899aabbccddee f"}) {
    SCOPED_TRACE(bad);
    RelaySecret untouched = kSecret;
    EXPECT_EQ(fleet::ParseSecret(bad, &untouched), 0);
    EXPECT_TRUE(fleet::SameSecret(untouched, kSecret));
  }
  // One bit apart anywhere is another secret.
  for (size_t i = 0; i < kSecret.size(); ++i) {
    RelaySecret other = kSecret;
    other[i] ^= 0x01;
    EXPECT_FALSE(fleet::SameSecret(other, kSecret)) << i;
  }
}

}  // namespace
