#pragma once
// The 8-byte header in front of every message on the wire: id, code and payload length. The frame
// reader reads it to cut the stream into frames, a message writes it in front of its payload.
#include <cstdint>

#include "net/little_endian.h"

inline constexpr uint32_t kFrameHeaderBytes = 8;

struct FrameHeader {
  int16_t id;
  int16_t code;
  int32_t length;  // of the payload, without the header
};

inline FrameHeader DecodeFrameHeader(const uint8_t* bytes) {
  return FrameHeader{int16_t(ReadLe16(bytes)), int16_t(ReadLe16(bytes + 2)), int32_t(ReadLe32(bytes + 4))};
}

inline void EncodeFrameHeader(uint8_t* bytes, const FrameHeader& header) {
  WriteLe16(bytes, uint16_t(header.id));
  WriteLe16(bytes + 2, uint16_t(header.code));
  WriteLe32(bytes + 4, uint32_t(header.length));
}
