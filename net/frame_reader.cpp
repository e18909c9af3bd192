/*
 * Frames received bytes in one fixed buffer: Space and Feed compact the untaken bytes down to the
 * pin boundary, Commit advances the fill mark, and Next reads each header's length to hand out a
 * whole frame in place or break the stream.
 */
#include "net/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "base/invariant.h"

// Not zeroed: only bytes a receive committed are ever read, and a session should not pay for a
// megabyte of page faults before its first byte arrives.
FrameReader::FrameReader() : buffer(std::make_unique_for_overwrite<uint8_t[]>(kMaxFrameBytes)) {}

void FrameReader::CheckOrder() const {
  BSPLIFT_INVARIANT(pinEnd <= start && start <= fill && fill <= kMaxFrameBytes);
}

void FrameReader::Compact() {
  CheckOrder();
  // Nothing lies between the pinned and untaken bytes, so nothing moves.
  if (start <= pinEnd) return;
  std::memmove(buffer.get() + pinEnd, buffer.get() + start, fill - start);
  fill -= start - pinEnd;
  start = pinEnd;
}

void FrameReader::Restart() {
  start = fill = pinEnd;
  broken = false;
}

uint8_t* FrameReader::Space(uint32_t* room) {
  Compact();
  *room = broken ? 0 : kMaxFrameBytes - fill;
  return buffer.get() + fill;
}

// Clamped so that a commit larger than the room cannot push fill past the buffer.
void FrameReader::Commit(uint32_t n) { fill += std::min(n, kMaxFrameBytes - fill); }

uint32_t FrameReader::Feed(const uint8_t* data, uint32_t size) {
  uint32_t room = 0;
  uint8_t* at = Space(&room);
  uint32_t taken = std::min(room, size);
  if (taken) std::memcpy(at, data, taken);
  Commit(taken);
  return taken;
}

FrameReader::Result FrameReader::Next(const uint8_t** frame, uint32_t* total) {
  if (broken) return Result::Broken;
  if (Held() < kFrameHeaderBytes) return Result::Incomplete;
  int32_t length = DecodeFrameHeader(buffer.get() + start).length;
  // A length of 999,993 gives 1,000,001 bytes with the header, one past kMaxFrameBytes, so the
  // stream breaks.
  if (length < 0 || uint32_t(length) > kMaxFrameBytes - kFrameHeaderBytes) {
    broken = true;
    return Result::Broken;
  }
  uint32_t size = kFrameHeaderBytes + uint32_t(length);
  if (Held() < size) return Result::Incomplete;
  *frame = buffer.get() + start;
  *total = size;
  start += size;
  CheckOrder();
  return Result::Message;
}
