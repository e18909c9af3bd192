#pragma once
// Lines out of a member's stream, as they arrive in pieces: bytes in (Feed), whole lines out
// (TakeLine), under one limit. A line that grows past the limit breaks the reader for good: the
// stream is then no event stream of this program's, and nothing more of it is taken.
// Socket-free, so that it is tested with exact bytes and fuzzed.
#include <cstddef>
#include <string>
#include <string_view>

namespace fleet {

class LineReader {
 public:
  // `maxLineBytes`: the longest line taken, its new line not counted.
  explicit LineReader(size_t maxLineBytes) : maxLineBytes(maxLineBytes) {}

  // Takes the bytes in. Once broken it takes nothing more. Take the lines after each Feed: a line
  // that outgrows the limit is found there, and only then is the buffer bounded.
  void Feed(std::string_view bytes);
  // The next whole line, without its new line, into *line: 1; 0 when no whole line waits (or the
  // reader is broken).
  int TakeLine(std::string* line);
  // Whether a line outgrew the limit.
  bool IsBroken() const { return broken; }
  // Bytes of a line not yet whole.
  size_t Pending() const { return buffer.size() - start; }

 private:
  size_t maxLineBytes;
  std::string buffer;
  size_t start = 0;    // where the next line begins in buffer
  size_t scanned = 0;  // buffer holds no new line in [start, scanned)
  bool broken = false;
};

}  // namespace fleet
