#pragma once
// The datagrams between a site run's members and the parent's relay server, on loopback UDP. A
// member's discovery socket is a loopback socket whose sends ask the parent to send for it and
// whose receives are what the parent heard for it. Socket-free: bytes in, a datagram or nothing out.
//
//   "BLR2" kind:u8 secret:16 listener:u64 ...
//   kSend:    local address:u32  local port:u16  destination address:u32  destination port:u16
//             controller MAC:12 (as NormalizeMac writes it)  payload
//   kDeliver: source address:u32  source port:u16  payload
//   kClose:   (nothing more)
// Integers little-endian; addresses as platform::Endpoint holds them. The secret is the run's
// own (the parent's random source, handed to the members in their environment): a datagram
// without it is not the run's, whoever sent it. The listener is the member socket's own identity,
// drawn at random when the socket opens, so a loopback port that another socket takes later
// starts afresh.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace fleet {

enum class RelayKind : uint8_t {
  kSend = 1,     // member -> parent: send this payload for me from the adapter of `local`
  kDeliver = 2,  // parent -> member: this payload arrived from `peer`
  kClose = 3,    // member -> parent: my socket is closed, send me nothing more
};

inline constexpr size_t kRelaySecretBytes = 16;
using RelaySecret = std::array<uint8_t, kRelaySecretBytes>;
using ListenerId = uint64_t;
inline constexpr size_t kRelayMacChars = 12;

// The largest payload relayed; discovery's own datagrams are far smaller (8 and 180 bytes), and a
// longer one is cut here as the reader's room would cut it.
inline constexpr int kMaxRelayPayloadBytes = 1024;
inline constexpr int kRelayHeaderBytes = 4 + 1 + int(kRelaySecretBytes) + 8;
inline constexpr int kSendHeaderBytes = kRelayHeaderBytes + 12 + int(kRelayMacChars);
inline constexpr int kDeliverHeaderBytes = kRelayHeaderBytes + 6;
inline constexpr int kMaxRelayDatagramBytes = kSendHeaderBytes + kMaxRelayPayloadBytes;

struct RelayDatagram {
  RelayKind kind = RelayKind::kClose;
  RelaySecret secret{};
  ListenerId listener = 0;
  uint32_t local = 0;      // kSend: the address and port the member's socket is bound to
  uint16_t localPort = 0;
  platform::Endpoint peer;  // kSend: the destination; kDeliver: the source
  std::string mac;          // kSend: the controller the member is for, 12 characters
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> EncodeRelayDatagram(const RelayDatagram& datagram);
// 1 with *datagram filled when `bytes` hold a whole relay datagram of a known kind; 0 otherwise.
// The secret is read, not judged: SameSecret does that.
int DecodeRelayDatagram(const uint8_t* bytes, int size, RelayDatagram* datagram);

// Compares in a time that does not depend on where the two first differ.
bool SameSecret(const RelaySecret& a, const RelaySecret& b);
// The secret as the environment carries it (32 hex digits), and back: 0 for anything else.
std::string SecretText(const RelaySecret& secret);
int ParseSecret(const std::string& text, RelaySecret* secret);

}  // namespace fleet
