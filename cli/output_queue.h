#pragma once
// Text for one of the process's standard streams, written without ever blocking the site run's
// loop: what the stream does not take now waits here, and goes out as the stream takes it (a
// slow ssh session, a pager not yet read). Lines wait up to a bound; past it they are left out
// and counted, and a line says how many once there is room again. Drawing (the live block, the
// bars) only makes sense at once: it is taken only when nothing waits. Written through the
// platform's console, so that a test plays a slow or closed stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console.h"

// What waits for a stream at most.
inline constexpr size_t kMaxQueuedOutputBytes = 1024 * 1024;

class OutputQueue {
 public:
  explicit OutputQueue(platform::StandardStream stream) : stream(stream) {}

  // Whole lines (each ending with its new line) to go out in order; left out and counted when the
  // bound is reached.
  void Line(const std::string& text);
  // Whole lines that are never left out (the run's summary, its last notes): they wait beyond the
  // bound. Only for a few lines at the end of a run.
  void KeptLine(const std::string& text);
  // Drawing that goes out only when nothing waits: 1 when taken, 0 when dropped.
  int Draw(const std::string& text);
  // Writes what waits, as much as the stream takes now.
  void Flush();
  // Writes everything that waits, waiting for the stream as long as it takes, until it is out or
  // the stream is gone: for the end of a run, when nothing else is left to do.
  void Drain();

  bool Empty() const { return pending.size() == sent; }
  // The stream's reader has gone (a closed pipe): nothing more is written.
  bool Gone() const { return gone; }
  size_t Dropped() const { return droppedLines; }

 private:
  // Says where lines were left out, before what comes next.
  void NoteDropped();

  platform::StandardStream stream;
  std::string pending;
  size_t sent = 0;  // bytes of pending written already
  size_t droppedLines = 0;
  size_t droppedSinceNote = 0;
  bool gone = false;
};
