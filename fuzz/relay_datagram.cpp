// One datagram of any length and content arriving at the relay's loopback port, or at a member's
// relayed socket: decoded as a relay datagram, as both sides decode what they read.
//
// A datagram decodes only when its header is whole and of a known kind, with a MAC of twelve
// characters in a request and no payload longer than the relay carries; what decodes encodes back
// to the bytes it came from (there is one way to write each datagram), and a cut into its header
// decodes to nothing. The secret is read, never judged by the decoder: the comparison that
// judges it treats any two secrets alike in time and says equal only for equal ones.
//
// Input: the datagram.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fleet/relay_datagram.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(fleet::kMaxRelayDatagramBytes) * 2) return 0;
  // In a heap buffer of exactly the datagram's size, so a read past its end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  fleet::RelayDatagram datagram;
  if (!fleet::DecodeRelayDatagram(bytes.data(), int(bytes.size()), &datagram)) return 0;

  FUZZ_CHECK(datagram.payload.size() <= size_t(fleet::kMaxRelayPayloadBytes));
  if (datagram.kind == fleet::RelayKind::kSend) FUZZ_CHECK(datagram.mac.size() == fleet::kRelayMacChars);
  if (datagram.kind != fleet::RelayKind::kSend) FUZZ_CHECK(datagram.mac.empty());

  const size_t header = datagram.kind == fleet::RelayKind::kSend      ? size_t(fleet::kSendHeaderBytes)
                        : datagram.kind == fleet::RelayKind::kDeliver ? size_t(fleet::kDeliverHeaderBytes)
                                                                      : size_t(fleet::kRelayHeaderBytes);
  // A payload longer than the relay carries is cut, as a reader's room would cut it; the rest
  // comes back byte for byte.
  const size_t kept = std::min(size, header + size_t(fleet::kMaxRelayPayloadBytes));
  const std::vector<uint8_t> again = fleet::EncodeRelayDatagram(datagram);
  FUZZ_CHECK(again == std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(kept)));
  // A datagram cut inside its header is none: a member cannot be handed half an answer's source,
  // nor the relay half a request. (A cut inside the payload is a shorter payload.)
  for (size_t cut = 0; cut < std::min(size, header); ++cut) {
    fleet::RelayDatagram part;
    FUZZ_CHECK(fleet::DecodeRelayDatagram(bytes.data(), int(cut), &part) == 0);
  }

  fleet::RelaySecret other = datagram.secret;
  FUZZ_CHECK(fleet::SameSecret(datagram.secret, other));
  other[size % other.size()] ^= uint8_t(1 + data[0] % 255);
  FUZZ_CHECK(!fleet::SameSecret(datagram.secret, other));
  return 0;
}
