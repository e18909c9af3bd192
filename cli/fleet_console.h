#pragma once
// A fleet on the console. One at a time (--parallel 1) it looks as a single upgrade does: each log
// line on stdout, the bars on a terminal's stderr. Several at a time, each log line goes to stdout
// as "MAC<TAB>line", whole; on a terminal the lines scroll above a live block, one row per running
// controller (MAC, model, step, bars, elapsed time) and a count of the rest, redrawn in place; a
// controller that ends leaves its row above the block, saying completed or failed. Why a controller
// did not get its upgrade under way (not listed, no upgrade began) goes to stderr, but in the
// block, whose row says it.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/console.h"
#include "fleet/fleet_run.h"

// The block is redrawn at most this often for bars and clocks alone.
inline constexpr uint32_t kLiveBlockPeriodMs = 200;
// A row is cut to this many characters so that it never wraps on a console of common width
// (a wrapped row would throw off the count of lines to redraw).
inline constexpr size_t kLiveRowChars = 118;

class FleetConsole : public fleet::FleetObserver {
 public:
  FleetConsole(Console& console, uint32_t parallel) : console(console), parallel(parallel) {}

  // The runs the block shows; borrowed, set once the fleet exists.
  void Watch(const fleet::FleetRun* run) { fleet = run; }

  void OnStarted(const fleet::ControllerRun& run) override;
  void OnLogLine(const fleet::ControllerRun& run, const std::string& line) override;
  void OnProgress(const fleet::ControllerRun& run) override;
  // One at a time, a box's text goes to stderr as a single upgrade's does.
  void OnBox(const fleet::ControllerRun& run, const std::string& text) override;
  void OnEnded(const fleet::ControllerRun& run) override;
  // Between pumps: the clocks in the block move.
  void Tick();
  // The run is over: the block and the bars leave the screen.
  void Finish();

 private:
  bool Live() const { return parallel > 1 && console.outputIsTerminal; }
  bool Alone() const { return parallel == 1; }
  // Above the block (or in place of it): whole lines, then the block again.
  void PrintAbove(const std::string& text);
  void EraseBlock();
  void DrawBlock();
  std::string Row(const fleet::ControllerRun& run) const;
  void DrawAloneBars(const fleet::ControllerRun& run);
  void ClearAloneBars();

  Console& console;
  uint32_t parallel;
  const fleet::FleetRun* fleet = nullptr;
  int blockLines = 0;
  uint32_t lastDrawTick = 0;
  bool barsShown = false;
};
