/*
 * Checks, on a simulated LAN, how CPingSocket broadcasts its eight-byte probe and picks answers
 * out of what arrives. The fixture adds a PC host and a second host whose UDP socket, bound to
 * port 444, records everything sent to it and can send datagrams back to the PC. Each test builds
 * a CPingSocket on the PC's address and then does one of two things: it drains what the other host
 * received, or it feeds datagrams in and calls ReceiveAnswer once per datagram. The world is
 * advanced one step after each send, so delivery has finished before anything is read.
 */
#include "discovery/ping_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/virtual_lan/world.h"
#include "platform/socket.h"
#include "tests/support/test_world.h"

namespace {

using platform::Endpoint;
using platform::MakeAddress;
using testing_support::TestWorld;

constexpr uint32_t kPc = MakeAddress(192, 168, 1, 10);
constexpr uint32_t kController = MakeAddress(192, 168, 1, 20);

// A PC and one other host on the LAN with a socket on port 444 that sees the probes.
class PingSocket : public ::testing::Test {
 protected:
  PingSocket() {
    world.AddHost("pc", kPc);
    controller = world.AddHost("controller", kController);
    // RunAs makes the socket calls act as the controller host; binding to any address on 444 lets
    // the peer see broadcasts.
    world.RunAs(controller, [&] {
      peer = platform::OpenUdp();
      platform::Bind(peer, Endpoint{platform::kAnyAddress, 444});
    });
  }

  // Every datagram that reached the other host.
  std::vector<std::vector<uint8_t>> Received(Endpoint* from) {
    std::vector<std::vector<uint8_t>> all;
    // Advances the world first, so a probe sent just before this call has already been delivered
    // when the loop drains.
    world.RunFor(1);
    world.RunAs(controller, [&] {
      uint32_t pending = 0;
      // Each pass reads one whole datagram, sized by the bytes pending. The loop stops when
      // PendingBytes fails or reports nothing, and `from` keeps the last sender.
      while (platform::PendingBytes(peer, &pending) == 0 && pending > 0) {
        std::vector<uint8_t> bytes(pending);
        platform::RecvFrom(peer, bytes.data(), int(bytes.size()), from);
        all.push_back(bytes);
      }
    });
    return all;
  }

  void SendToPc(const std::vector<uint8_t>& bytes) {
    world.RunAs(controller, [&] { platform::SendTo(peer, bytes.data(), int(bytes.size()), Endpoint{kPc, 444}); });
    world.RunFor(1);
  }

  TestWorld world;
  platform::virtual_lan::HostId controller = 0;
  platform::Socket peer = platform::kInvalidSocket;
};

TEST_F(PingSocket, BroadcastsTheEightByteSystemProbeFromItsAddressAndPort444) {
  CPingSocket socket(kPc);
  ASSERT_TRUE(socket.IsValid());
  EXPECT_EQ(socket.SendProbe(), 1);
  Endpoint from;
  EXPECT_EQ(Received(&from), (std::vector<std::vector<uint8_t>>{{0x47, 0x48, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(from.address, kPc);
  EXPECT_EQ(from.port, 444);
}

TEST_F(PingSocket, StillProbesWhenItsAddressCannotBeBound) {
  CPingSocket taken(kPc);
  CPingSocket second(kPc);  // the address and port are held by the first
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(second.SendProbe(), 1);
  Endpoint from;
  EXPECT_EQ(Received(&from).size(), 1u);
  // The first socket still holds kPc:444, so the second cannot bind it. It must still send, and so
  // it shows up from some other port.
  EXPECT_NE(from.port, 444);
}

TEST_F(PingSocket, TakesOneDatagramPerCallAndReportsOnlyExactly180BytesAsAnAnswer) {
  CPingSocket socket(kPc);
  std::vector<uint8_t> answer(180);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = uint8_t(i);
  // Five datagrams, none of them 180 bytes long, are queued ahead of the one real answer, which is
  // queued last.
  for (int size : {179, 181, 300, 256, 8}) SendToPc(std::vector<uint8_t>(size_t(size), 0xAB));
  SendToPc(answer);

  uint8_t buffer[180] = {};
  Endpoint sender;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(socket.ReceiveAnswer(buffer, &sender), 1) << "datagram " << i;
  EXPECT_EQ(buffer[0], 0) << "a datagram that is not an answer is not copied out";
  // Return codes as these tests use them: 1 for a datagram taken but not an answer, 2 for an
  // answer copied out, 0 for nothing pending.
  EXPECT_EQ(socket.ReceiveAnswer(buffer, &sender), 2);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 180), answer);
  EXPECT_EQ(sender.address, kController);
  EXPECT_EQ(sender.port, 444);
  EXPECT_EQ(socket.ReceiveAnswer(buffer, &sender), 0);
}

TEST_F(PingSocket, AnEmptyDatagramIsConsumedInsteadOfHoldingBackTheAnswersBehindIt) {
  CPingSocket socket(kPc);
  // A zero-byte datagram reports zero pending bytes, yet ReceiveAnswer must still take it, or the
  // answer queued behind it would never be reached.
  SendToPc({});
  SendToPc(std::vector<uint8_t>(180, 0x31));
  uint8_t buffer[180] = {};
  Endpoint sender;
  EXPECT_EQ(socket.ReceiveAnswer(buffer, &sender), 1);
  EXPECT_EQ(socket.ReceiveAnswer(buffer, &sender), 2);
  EXPECT_EQ(socket.ReceiveAnswer(buffer, &sender), 0);
}

}  // namespace
