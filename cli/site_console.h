#pragma once
// A site run on the console. One at a time (--parallel 1) it looks as a single upgrade does: each
// log line on stdout, the bars on a terminal's stderr. Several at a time, each log line goes to
// stdout as "MAC<TAB>line", whole; on a terminal the lines scroll above a live block, one row per
// running controller (MAC, model, step, bars, elapsed time) and a count of the rest, redrawn in
// place at most kLiveBlockPeriodMs apart, each row cut to the terminal's width and the block to
// its height; a controller that ends leaves its row above the block, saying completed or failed.
// Why a controller did not get its upgrade under way goes to stderr, but in the block, whose row
// says it. Everything goes out through output queues, so a terminal that does not keep up never
// holds the run; what the LAN sent is shown with its control characters made harmless.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/output_queue.h"
#include "fleet/member_queue.h"

// The block is redrawn at most this often.
inline constexpr uint32_t kLiveBlockPeriodMs = 200;
// Without a width from the terminal, rows are cut to this many characters.
inline constexpr size_t kDefaultRowChars = 80;

class SiteConsole : public fleet::SiteObserver {
 public:
  SiteConsole(Console& console, uint32_t parallel) : console(console), parallel(parallel) {}

  // The runs the block shows; borrowed, set once the run exists.
  void Watch(const fleet::MemberQueue* queue) { watched = queue; }

  void OnStarted(const fleet::ControllerRun& run) override;
  void OnLogLine(const fleet::ControllerRun& run, const std::string& line) override;
  void OnProgress(const fleet::ControllerRun& run) override;
  // One at a time, a box's text goes to stderr as a single upgrade's does.
  void OnBox(const fleet::ControllerRun& run, const std::string& text) override;
  void OnEnded(const fleet::ControllerRun& run) override;
  // The halt's reason, as it happens.
  void OnHalted(const fleet::Halt& halt) override;
  // Between steps of the run: writes what waits, and redraws the block when it is due.
  void Tick();
  // A line for the person on stderr ("bsplift: ..."), above the block.
  void Note(const std::string& text);
  // The run is over: the block and the bars leave the screen.
  void Finish();
  // The summary, one line per controller.
  void Summary(const std::vector<fleet::ControllerRun>& runs);
  // Everything that waits goes out, however long the streams take (the end of the run).
  void Drain();
  // Standard output was closed by its reader.
  bool OutputGone() const { return out.Gone(); }

 private:
  bool Live() const { return parallel > 1 && console.outputIsTerminal; }
  bool Alone() const { return parallel == 1; }
  // LAN text as it goes to a stream: made harmless on a terminal, byte for byte elsewhere.
  static std::string Shown(const std::string& text, bool terminal);
  // Above the block (or in place of it): whole lines; the block is drawn again when due.
  // `kept`: never left out (a note), as the output queue's KeptLine.
  void PrintAbove(const std::string& text, bool kept = false);
  std::string EraseBlock();
  void DrawBlock();
  std::string Row(const fleet::ControllerRun& run, size_t width) const;
  void DrawAloneBars(const fleet::ControllerRun& run);
  void ClearAloneBars();

  Console& console;
  uint32_t parallel;
  OutputQueue out{platform::StandardStream::Output};
  OutputQueue err{platform::StandardStream::Error};
  const fleet::MemberQueue* watched = nullptr;
  int blockLines = 0;  // lines of the block on the screen now
  uint32_t lastDrawTick = 0;
  bool drawnOnce = false;
  bool barsShown = false;
};
