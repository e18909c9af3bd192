/*
 * Encodes and decodes the message service's little-endian frames. A frame is a header holding a
 * 2-byte id at offset 0, a 2-byte code at offset 2 and a 4-byte payload length at offset 4,
 * followed by the payload. WireWriter appends ints, length-prefixed strings and raw blocks to a
 * payload, padding each string and raw block to a multiple of 4, and Bytes prepends the header.
 * WireReader walks a payload with a cursor in the same layout. TakeFrame cuts whole frames off the
 * front of a receive buffer.
 */
#include "sim/wire.h"

#include <cstring>

namespace sim {
namespace {

constexpr uint32_t kUtf16Flag = 0x80000000u;
// Where the header's fields sit (see wire.h), and their sizes.
constexpr size_t kIdOffset = 0;
constexpr size_t kCodeOffset = 2;
constexpr size_t kLengthOffset = 4;
constexpr int kInt16Bytes = 2;
constexpr int kInt32Bytes = 4;

// Grows the vector once per field: byte-by-byte pushes cost a reallocation every few bytes, which
// the fuzzing and workload runs (thousands of frames per input) felt.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  // Writes the low `bytes` bytes of value, least significant first; for example 0x01020304 in 4
  // bytes becomes 04 03 02 01.
  const size_t at = out->size();
  out->resize(at + size_t(bytes));
  for (int i = 0; i < bytes; ++i) (*out)[at + size_t(i)] = uint8_t(value >> (8 * i));
}

uint32_t GetLe(const uint8_t* in, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint32_t(in[i]) << (8 * i);
  return value;
}

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
size_t Padded(size_t size) { return (size + 3) & ~size_t(3); }

}  // namespace

WireWriter::WireWriter(int16_t id, int16_t code) : id(id), code(code) {}

void WireWriter::Int(int32_t value) { PutLe(&payload, uint32_t(value), kInt32Bytes); }

void WireWriter::String(std::string_view text) {
  // A string goes out as its byte count, then its bytes, then zero padding; "abc" takes 4 + 3 + 1
  // = 8 bytes.
  Int(int32_t(text.size()));
  payload.insert(payload.end(), text.begin(), text.end());
  Pad();
}

void WireWriter::Raw(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  payload.insert(payload.end(), bytes, bytes + size);
  Pad();
}

void WireWriter::Pad() { payload.resize(Padded(payload.size()), 0); }

std::vector<uint8_t> WireWriter::Bytes() const {
  // The header's length is the padded payload size, because every String and Raw call has already
  // padded it.
  std::vector<uint8_t> wire = HeaderBytes(id, code, int32_t(payload.size()));
  wire.insert(wire.end(), payload.begin(), payload.end());
  return wire;
}

std::vector<uint8_t> HeaderBytes(int16_t id, int16_t code, int32_t length) {
  std::vector<uint8_t> header;
  header.reserve(kHeaderBytes);
  PutLe(&header, uint16_t(id), kInt16Bytes);
  PutLe(&header, uint16_t(code), kInt16Bytes);
  PutLe(&header, uint32_t(length), kInt32Bytes);
  return header;
}

WireReader::WireReader(const std::vector<uint8_t>& payload) : payload(payload) {}

int WireReader::Int(int32_t* out) {
  // Each reader returns 0 and leaves the cursor where it was when too few bytes remain, so a
  // caller can reject a short payload without partial state.
  if (Left() < kInt32Bytes) return 0;
  *out = int32_t(GetLe(payload.data() + cursor, kInt32Bytes));
  cursor += kInt32Bytes;
  return 1;
}

int WireReader::String(std::string* out) {
  if (Left() < kInt32Bytes) return 0;
  uint32_t length = GetLe(payload.data() + cursor, kInt32Bytes);
  // A length with the top bit set is refused outright, so a string flagged as UTF-16 is rejected
  // rather than read as bytes.
  if (length & kUtf16Flag) return 0;
  // The padded string must fit in what follows the length word; Left() is at least 4 here, so the
  // subtraction cannot wrap.
  if (Padded(length) > Left() - kInt32Bytes) return 0;
  out->assign(reinterpret_cast<const char*>(payload.data() + cursor + kInt32Bytes), length);
  cursor += kInt32Bytes + Padded(length);
  return 1;
}

int WireReader::Raw(size_t size, std::vector<uint8_t>* out) {
  if (Padded(size) > Left()) return 0;
  // Only `size` bytes are copied, but the cursor moves past the padding too, matching the writer's
  // Raw.
  out->assign(payload.begin() + long(cursor), payload.begin() + long(cursor + size));
  cursor += Padded(size);
  return 1;
}

FrameResult TakeFrame(std::vector<uint8_t>* stream, Frame* out) {
  if (stream->size() < kHeaderBytes) return FrameResult::NeedMore;
  const uint8_t* header = stream->data();
  int32_t length = int32_t(GetLe(header + kLengthOffset, kInt32Bytes));
  // The sum is done in 64 bits so a length near INT32_MAX cannot wrap past the limit check; a
  // negative length marks the stream as Broken rather than just incomplete.
  if (length < 0 || int64_t(kHeaderBytes) + length > kMaxFrameBytes) return FrameResult::Broken;
  // For example a 12-byte payload needs 8 + 12 = 20 bytes buffered before the frame is taken.
  size_t total = kHeaderBytes + size_t(length);
  if (stream->size() < total) return FrameResult::NeedMore;
  out->id = int16_t(GetLe(header + kIdOffset, kInt16Bytes));
  out->code = int16_t(GetLe(header + kCodeOffset, kInt16Bytes));
  out->payload.assign(stream->begin() + kHeaderBytes, stream->begin() + long(total));
  // Removing the frame's bytes leaves the stream starting at the next frame, so the caller can
  // loop on TakeFrame until NeedMore.
  stream->erase(stream->begin(), stream->begin() + long(total));
  return FrameResult::Taken;
}

}  // namespace sim
