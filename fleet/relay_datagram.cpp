/*
 * Turns RelayDatagram values into the wire layout given in relay_datagram.h and back, and converts
 * the run's secret to and from hex text. Encoding sizes its buffer from the kind's header plus a
 * payload cut to kMaxRelayPayloadBytes. Decoding checks the magic and the kind's minimum length
 * before reading any field, and writes the caller's datagram only on success. Secret comparison
 * folds every byte's difference together before deciding.
 */
#include "fleet/relay_datagram.h"

#include <algorithm>
#include <cstring>

#include "net/little_endian.h"

namespace fleet {
namespace {

constexpr uint8_t kMagic[4] = {'B', 'L', 'R', '2'};

// Low half first, at `at`, then the high half at at + 4, which is the order ReadLe64 reassembles.
void WriteLe64(uint8_t* at, uint64_t value) {
  WriteLe32(at, uint32_t(value));
  WriteLe32(at + 4, uint32_t(value >> 32));
}

uint64_t ReadLe64(const uint8_t* at) { return uint64_t(ReadLe32(at)) | (uint64_t(ReadLe32(at + 4)) << 32); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> EncodeRelayDatagram(const RelayDatagram& datagram) {
  // A longer payload is cut, not refused: 1500 bytes go out as 1024.
  const int payloadBytes = std::min(int(datagram.payload.size()), kMaxRelayPayloadBytes);
  int header = kRelayHeaderBytes;
  if (datagram.kind == RelayKind::kSend) header = kSendHeaderBytes;
  if (datagram.kind == RelayKind::kDeliver) header = kDeliverHeaderBytes;
  const bool carriesPayload = datagram.kind != RelayKind::kClose;
  // Zero-filled, so fields left unwritten (a MAC shorter than 12 characters) go out as zero bytes.
  // Sizes are 29 bytes for kClose, 53 plus payload for kSend, and 35 plus payload for kDeliver.
  std::vector<uint8_t> bytes(size_t(header + (carriesPayload ? payloadBytes : 0)), 0);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  bytes[4] = uint8_t(datagram.kind);
  std::memcpy(bytes.data() + 5, datagram.secret.data(), kRelaySecretBytes);
  WriteLe64(bytes.data() + 5 + kRelaySecretBytes, datagram.listener);
  uint8_t* at = bytes.data() + kRelayHeaderBytes;
  if (datagram.kind == RelayKind::kSend) {
    WriteLe32(at, datagram.local);
    WriteLe16(at + 4, datagram.localPort);
    WriteLe32(at + 6, datagram.peer.address);
    WriteLe16(at + 10, datagram.peer.port);
    // At most 12 characters are copied; a longer string is cut.
    std::memcpy(at + 12, datagram.mac.data(), std::min(datagram.mac.size(), kRelayMacChars));
  } else if (datagram.kind == RelayKind::kDeliver) {
    WriteLe32(at, datagram.peer.address);
    WriteLe16(at + 4, datagram.peer.port);
  }
  // An empty payload copies nothing: memcpy from its null pointer would be undefined.
  if (carriesPayload && payloadBytes > 0) std::memcpy(bytes.data() + header, datagram.payload.data(), size_t(payloadBytes));
  return bytes;
}

int DecodeRelayDatagram(const uint8_t* bytes, int size, RelayDatagram* datagram) {
  // The 29-byte base header is checked first, so reading the kind, secret and listener stays
  // inside `size`.
  if (size < kRelayHeaderBytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return 0;
  RelayDatagram decoded;
  // Any byte is cast here; values other than the three kinds fall to the default case and are
  // refused.
  decoded.kind = RelayKind(bytes[4]);
  std::memcpy(decoded.secret.data(), bytes + 5, kRelaySecretBytes);
  decoded.listener = ReadLe64(bytes + 5 + kRelaySecretBytes);
  const uint8_t* at = bytes + kRelayHeaderBytes;
  int header = 0;
  switch (decoded.kind) {
    case RelayKind::kClose:
      // Nothing follows its header: anything longer was written by something else.
      if (size != kRelayHeaderBytes) return 0;
      *datagram = std::move(decoded);
      return 1;
    case RelayKind::kSend:
      header = kSendHeaderBytes;
      if (size < header) return 0;
      decoded.local = ReadLe32(at);
      decoded.localPort = ReadLe16(at + 4);
      decoded.peer.address = ReadLe32(at + 6);
      decoded.peer.port = ReadLe16(at + 10);
      // Always 12 characters, so zero bytes an encoder wrote for a shorter MAC stay in the string.
      decoded.mac.assign(reinterpret_cast<const char*>(at + 12), kRelayMacChars);
      break;
    case RelayKind::kDeliver:
      header = kDeliverHeaderBytes;
      if (size < header) return 0;
      decoded.peer.address = ReadLe32(at);
      decoded.peer.port = ReadLe16(at + 4);
      break;
    default:
      return 0;
  }
  // The payload is whatever follows the kind's header, capped: a 135-byte kDeliver yields 135 - 35
  // = 100 payload bytes.
  const int payloadBytes = std::min(size - header, kMaxRelayPayloadBytes);
  decoded.payload.assign(bytes + header, bytes + header + payloadBytes);
  *datagram = std::move(decoded);
  return 1;
}

bool SameSecret(const RelaySecret& a, const RelaySecret& b) {
  uint8_t difference = 0;
  // No early exit: every byte is XORed and ORed in before the single test.
  for (size_t i = 0; i < kRelaySecretBytes; ++i) difference |= uint8_t(a[i] ^ b[i]);
  return difference == 0;
}

std::string SecretText(const RelaySecret& secret) {
  // Writes lowercase digits; ParseSecret takes either case back.
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : secret) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

int ParseSecret(const std::string& text, RelaySecret* secret) {
  // Exactly 32 hex digits; any other length is refused before a byte is read.
  if (text.size() != 2 * kRelaySecretBytes) return 0;
  RelaySecret parsed{};
  for (size_t i = 0; i < kRelaySecretBytes; ++i) {
    int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return 0;
    parsed[i] = uint8_t(high * 16 + low);
  }
  *secret = parsed;
  return 1;
}

}  // namespace fleet
