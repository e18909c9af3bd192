#include "fleet/line_reader.h"

#include "base/invariant.h"

namespace fleet {

void LineReader::Feed(std::string_view bytes) {
  if (broken) return;
  // What was taken is dropped before the buffer grows, so it holds one line's worth at most.
  if (start > 0) {
    buffer.erase(0, start);
    scanned -= start;
    start = 0;
  }
  // The whole lines in it are handed out first; TakeLine breaks the reader at a line that outgrows
  // the limit, so the buffer holds at most a line's worth beyond what one Feed brings.
  buffer.append(bytes);
}

int LineReader::TakeLine(std::string* line) {
  if (broken) return 0;
  BSPLIFT_INVARIANT(start <= scanned && scanned <= buffer.size());
  size_t end = buffer.find('\n', scanned);
  if (end == std::string::npos) {
    scanned = buffer.size();
    if (buffer.size() - start > maxLineBytes) {
      broken = true;
      buffer.clear();
      start = scanned = 0;
    }
    return 0;
  }
  if (end - start > maxLineBytes) {
    broken = true;
    buffer.clear();
    start = scanned = 0;
    return 0;
  }
  line->assign(buffer, start, end - start);
  start = scanned = end + 1;
  return 1;
}

}  // namespace fleet
