/*
 * Holds the bytes the stream has not taken yet in `pending`, with `sent` marking how far writing
 * got; each entry point flushes, adds text, and flushes again, and a failed write marks the stream
 * gone for good.
 */
#include "cli/output_queue.h"

#include <algorithm>

#include "platform/clock.h"

namespace {

// One write hands the stream at most this much, and Drain looks again this often.
constexpr size_t kWriteChunkBytes = 64 * 1024;
constexpr uint32_t kDrainPollMs = 10;

}  // namespace

void OutputQueue::Line(const std::string& text) {
  if (gone) return;
  Flush();
  const size_t waiting = pending.size() - sent;
  // Only unwritten bytes count: with 1,048,000 waiting, a 600-byte line passes the 1,048,576 bound
  // and is only counted.
  if (waiting + text.size() > kMaxQueuedOutputBytes) {
    ++droppedLines;
    ++droppedSinceNote;
    return;
  }
  KeptLine(text);
}

void OutputQueue::KeptLine(const std::string& text) {
  if (gone) return;
  // The count of dropped lines goes in before this text, so it marks where they were left out.
  NoteDropped();
  pending += text;
  Flush();
}

void OutputQueue::NoteDropped() {
  if (droppedSinceNote == 0) return;
  pending += "[" + std::to_string(droppedSinceNote) + " lines left out here: the output did not keep up]\n";
  droppedSinceNote = 0;
}

int OutputQueue::Draw(const std::string& text) {
  if (gone) return 0;
  Flush();
  if (!Empty()) return 0;
  pending += text;
  Flush();
  return 1;
}

void OutputQueue::Flush() {
  while (!gone && sent < pending.size()) {
    const size_t chunk = std::min(pending.size() - sent, kWriteChunkBytes);
    const int n = platform::WriteSome(stream, pending.data() + sent, int(chunk));
    if (n < 0) {
      gone = true;
      break;
    }
    // The stream takes nothing now; the rest waits for a later Flush.
    if (n == 0) break;
    sent += size_t(n);
  }
  if (sent == pending.size() || gone) {
    pending.clear();
    sent = 0;
  } else if (sent > kMaxQueuedOutputBytes) {
    pending.erase(0, sent);
    sent = 0;
  }
}

void OutputQueue::Drain() {
  if (!gone) NoteDropped();
  for (Flush(); !gone && !Empty(); Flush()) platform::Sleep(kDrainPollMs);
}
