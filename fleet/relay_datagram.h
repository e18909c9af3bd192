#pragma once
// The datagrams between a fleet's members and the parent's discovery relay, on loopback UDP. A
// member's discovery socket is a loopback socket whose sends ask the parent to send for it and
// whose receives are what the parent heard. Socket-free: bytes in, a datagram or nothing out.
//
//   "BLR1" kind:u8 ...
//   kSend:    local address:u32  local port:u16  destination address:u32  destination port:u16  payload
//   kDeliver: source address:u32  source port:u16  payload
//   kClose:   (nothing more)
// Integers little-endian; addresses as platform::Endpoint holds them.
#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace fleet {

enum class RelayKind : uint8_t {
  kSend = 1,     // member -> parent: send this payload for me from the adapter of `local`
  kDeliver = 2,  // parent -> member: this payload arrived from `peer`
  kClose = 3,    // member -> parent: my socket is closed, send me nothing more
};

// The largest payload relayed; discovery's own datagrams are far smaller (8 and 180 bytes), and a
// longer one is cut here as the reader's room would cut it.
inline constexpr int kMaxRelayPayloadBytes = 1024;
inline constexpr int kRelayHeaderBytes = 5;
inline constexpr int kSendHeaderBytes = kRelayHeaderBytes + 12;
inline constexpr int kDeliverHeaderBytes = kRelayHeaderBytes + 6;
inline constexpr int kMaxRelayDatagramBytes = kSendHeaderBytes + kMaxRelayPayloadBytes;

struct RelayDatagram {
  RelayKind kind = RelayKind::kClose;
  uint32_t local = 0;      // kSend: the address and port the member's socket is bound to
  uint16_t localPort = 0;
  platform::Endpoint peer;  // kSend: the destination; kDeliver: the source
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> EncodeRelayDatagram(const RelayDatagram& datagram);
// 1 with *datagram filled when `bytes` hold a whole relay datagram of a known kind; 0 otherwise.
int DecodeRelayDatagram(const uint8_t* bytes, int size, RelayDatagram* datagram);

}  // namespace fleet
