// The datagrams between a member's discovery socket and the parent's relay, on exact bytes: the
// layout of each kind, the way back, what is refused, and where a long payload is cut.
#include "fleet/relay_datagram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace {

using fleet::DecodeRelayDatagram;
using fleet::EncodeRelayDatagram;
using fleet::kMaxRelayPayloadBytes;
using fleet::RelayDatagram;
using fleet::RelayKind;
using platform::MakeAddress;
using Bytes = std::vector<uint8_t>;

const Bytes kProbe = {0x47, 0x48, 0, 0, 0, 0, 0, 0};

int Decode(const Bytes& bytes, RelayDatagram* datagram) {
  return DecodeRelayDatagram(bytes.data(), int(bytes.size()), datagram);
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 3);
  return bytes;
}

TEST(RelayDatagram, EachKindIsLaidOutAsItsHeaderSaysLittleEndianAfterTheMagic) {
  const struct {
    const char* name;
    RelayDatagram datagram;
    Bytes bytes;
  } cases[] = {
      {"send",
       {RelayKind::kSend, MakeAddress(192, 168, 1, 10), 444, {0xFFFFFFFFu, 444}, kProbe},
       {'B', 'L', 'R', '1', 1, 192, 168, 1, 10, 0xBC, 0x01, 255, 255, 255, 255, 0xBC, 0x01,
        0x47, 0x48, 0, 0, 0, 0, 0, 0}},
      {"deliver",
       {RelayKind::kDeliver, 0, 0, {MakeAddress(192, 168, 1, 20), 0x1234}, {0xAB, 0xCD}},
       {'B', 'L', 'R', '1', 2, 192, 168, 1, 20, 0x34, 0x12, 0xAB, 0xCD}},
      {"close", {RelayKind::kClose, 0, 0, {}, {}}, {'B', 'L', 'R', '1', 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeRelayDatagram(c.datagram), c.bytes);
  }
}

TEST(RelayDatagram, EveryKindReadsBackAsItWasWrittenWhateverItsPayload) {
  const RelayDatagram cases[] = {
      {RelayKind::kSend, MakeAddress(10, 0, 0, 1), 0, {MakeAddress(10, 0, 0, 255), 444}, kProbe},
      {RelayKind::kSend, MakeAddress(192, 168, 1, 10), 444, {0xFFFFFFFFu, 444}, {}},
      {RelayKind::kSend, 0, 65535, {MakeAddress(192, 168, 1, 20), 65535}, Pattern(kMaxRelayPayloadBytes)},
      {RelayKind::kDeliver, 0, 0, {MakeAddress(192, 168, 1, 20), 444}, Pattern(180)},
      {RelayKind::kDeliver, 0, 0, {MakeAddress(127, 0, 0, 1), 1}, {}},
      {RelayKind::kClose, 0, 0, {}, {}},
  };
  for (const RelayDatagram& sent : cases) {
    SCOPED_TRACE(int(sent.kind));
    const Bytes bytes = EncodeRelayDatagram(sent);
    RelayDatagram read;
    ASSERT_EQ(Decode(bytes, &read), 1);
    EXPECT_EQ(read.kind, sent.kind);
    EXPECT_EQ(read.local, sent.local);
    EXPECT_EQ(read.localPort, sent.localPort);
    EXPECT_EQ(read.peer.address, sent.peer.address);
    EXPECT_EQ(read.peer.port, sent.peer.port);
    EXPECT_EQ(read.payload, sent.payload);
  }
}

// Anything else on the loopback port (a stray datagram, a half one, a kind of a later build) must
// never be taken for a probe to send or an answer heard.
TEST(RelayDatagram, ShortForeignOrUnknownBytesAreRefusedAndLeaveTheDatagramAlone) {
  const Bytes send = EncodeRelayDatagram({RelayKind::kSend, MakeAddress(192, 168, 1, 10), 444, {0xFFFFFFFFu, 444}, {}});
  const Bytes deliver = EncodeRelayDatagram({RelayKind::kDeliver, 0, 0, {MakeAddress(192, 168, 1, 20), 444}, {}});
  std::vector<Bytes> refused;
  // Every cut of a header: the payload may be empty, the header may not be short.
  for (size_t cut = 0; cut < send.size(); ++cut) refused.emplace_back(send.begin(), send.begin() + long(cut));
  for (size_t cut = 0; cut < deliver.size(); ++cut) refused.emplace_back(deliver.begin(), deliver.begin() + long(cut));
  for (uint8_t kind : {0, 4, 0x7F, 0xFF}) {
    refused.push_back({'B', 'L', 'R', '1', kind, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  refused.push_back({'B', 'L', 'R', '2', 3});
  refused.push_back({'b', 'l', 'r', '1', 3});
  refused.push_back(kProbe);
  for (const Bytes& bytes : refused) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    RelayDatagram datagram{RelayKind::kDeliver, 7, 7, {7, 7}, {7}};
    EXPECT_EQ(Decode(bytes, &datagram), 0);
    EXPECT_EQ(datagram.kind, RelayKind::kDeliver);
    EXPECT_EQ(datagram.payload, Bytes{7});
  }
}

TEST(RelayDatagram, APayloadLongerThanTheLimitIsCutAtTheLimitBothWays) {
  const Bytes longer = Pattern(kMaxRelayPayloadBytes + 100);
  const Bytes kept(longer.begin(), longer.begin() + kMaxRelayPayloadBytes);

  const Bytes sent = EncodeRelayDatagram({RelayKind::kSend, 1, 2, {3, 4}, longer});
  EXPECT_EQ(sent.size(), size_t(fleet::kMaxRelayDatagramBytes));
  RelayDatagram read;
  ASSERT_EQ(Decode(sent, &read), 1);
  EXPECT_EQ(read.payload, kept);

  // Bytes that arrive longer than any writer makes them are read up to the limit.
  Bytes delivered = EncodeRelayDatagram({RelayKind::kDeliver, 0, 0, {3, 4}, {}});
  delivered.insert(delivered.end(), longer.begin(), longer.end());
  ASSERT_EQ(Decode(delivered, &read), 1);
  EXPECT_EQ(read.kind, RelayKind::kDeliver);
  EXPECT_EQ(read.payload, kept);
}

}  // namespace
