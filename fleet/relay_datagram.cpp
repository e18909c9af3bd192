#include "fleet/relay_datagram.h"

#include <algorithm>
#include <cstring>

#include "net/little_endian.h"

namespace fleet {
namespace {

constexpr uint8_t kMagic[4] = {'B', 'L', 'R', '1'};

}  // namespace

std::vector<uint8_t> EncodeRelayDatagram(const RelayDatagram& datagram) {
  const int payloadBytes = std::min(int(datagram.payload.size()), kMaxRelayPayloadBytes);
  int header = kRelayHeaderBytes;
  if (datagram.kind == RelayKind::kSend) header = kSendHeaderBytes;
  if (datagram.kind == RelayKind::kDeliver) header = kDeliverHeaderBytes;
  const bool carriesPayload = datagram.kind != RelayKind::kClose;
  std::vector<uint8_t> bytes(size_t(header + (carriesPayload ? payloadBytes : 0)), 0);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  bytes[4] = uint8_t(datagram.kind);
  uint8_t* at = bytes.data() + kRelayHeaderBytes;
  if (datagram.kind == RelayKind::kSend) {
    WriteLe32(at, datagram.local);
    WriteLe16(at + 4, datagram.localPort);
    at += 6;
  }
  if (carriesPayload) {
    WriteLe32(at, datagram.peer.address);
    WriteLe16(at + 4, datagram.peer.port);
    if (payloadBytes > 0) std::memcpy(at + 6, datagram.payload.data(), size_t(payloadBytes));
  }
  return bytes;
}

int DecodeRelayDatagram(const uint8_t* bytes, int size, RelayDatagram* datagram) {
  if (size < kRelayHeaderBytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return 0;
  RelayDatagram decoded;
  decoded.kind = RelayKind(bytes[4]);
  const uint8_t* at = bytes + kRelayHeaderBytes;
  int header = 0;
  switch (decoded.kind) {
    case RelayKind::kClose:
      *datagram = decoded;
      return 1;
    case RelayKind::kSend:
      header = kSendHeaderBytes;
      if (size < header) return 0;
      decoded.local = ReadLe32(at);
      decoded.localPort = ReadLe16(at + 4);
      at += 6;
      break;
    case RelayKind::kDeliver:
      header = kDeliverHeaderBytes;
      if (size < header) return 0;
      break;
    default:
      return 0;
  }
  decoded.peer.address = ReadLe32(at);
  decoded.peer.port = ReadLe16(at + 4);
  const int payloadBytes = std::min(size - header, kMaxRelayPayloadBytes);
  decoded.payload.assign(bytes + header, bytes + header + payloadBytes);
  *datagram = std::move(decoded);
  return 1;
}

}  // namespace fleet
