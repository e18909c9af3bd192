/*
 * Draws a fleet's progress as the observer calls arrive, in one of three ways chosen by `parallel`
 * and by which streams are terminals. Alone, log lines go to stdout and one bar line sits on a
 * terminal's stderr; it is cleared before any other write and redrawn after. Live, a block of
 * `blockLines` lines is kept at the bottom: it is erased with cursor codes before each line
 * printed above and drawn again from the watched FleetRun. Otherwise lines are only printed,
 * tagged with the MAC.
 */
#include "cli/fleet_console.h"

#include <ostream>

#include "cli/console_backend.h"
#include "platform/clock.h"
#include "support/format.h"

namespace {

constexpr size_t kModelChars = 16;
constexpr size_t kStepChars = 34;
constexpr int kRowBarWidth = 10;

// Cut to `width` characters, the cut marked.
std::string Cut(const std::string& text, size_t width) {
  // `width` must be at least 1. For example, "ABCDEFGHIJ" at width 5 becomes "ABCD~".
  return text.size() <= width ? text : text.substr(0, width - 1) + "~";
}

// Cut or padded to exactly `width`: a column.
std::string Fit(const std::string& text, size_t width) {
  std::string cut = Cut(text, width);
  // The cut text is never longer than `width`, so the padding count cannot underflow.
  return cut + std::string(width - cut.size(), ' ');
}

std::string Clock(uint32_t ms) {
  // For example, 125000 ms is 125 s, shown as "2:05"; the minutes are not capped at 59.
  uint32_t seconds = ms / 1000;
  return Format("%u:%02u", seconds / 60, seconds % 60);
}

std::string Bar(int percent) {
  // The count of '#' rounds down: 47% at width 10 gives 4 '#' and 6 '-'.
  int filled = percent * kRowBarWidth / 100;
  return std::string(size_t(filled), '#') + std::string(size_t(kRowBarWidth - filled), '-');
}

}  // namespace

void FleetConsole::OnStarted(const fleet::ControllerRun&) {
  if (Live()) DrawBlock();
}

void FleetConsole::OnLogLine(const fleet::ControllerRun& run, const std::string& line) {
  if (Alone()) {
    // The bars are cleared so the log line does not land on them, and they come back only if they
    // were shown.
    bool redraw = barsShown;
    ClearAloneBars();
    *console.out << line << '\n' << std::flush;
    if (redraw) DrawAloneBars(run);
    return;
  }
  PrintAbove(run.mac + '\t' + line);
}

void FleetConsole::OnProgress(const fleet::ControllerRun& run) {
  if (Alone()) {
    DrawAloneBars(run);
  } else if (Live() && platform::MsSince(lastDrawTick) >= kLiveBlockPeriodMs) {
    EraseBlock();
    DrawBlock();
  }
}

void FleetConsole::OnBox(const fleet::ControllerRun&, const std::string& text) {
  if (!Alone()) return;
  ClearAloneBars();
  *console.err << text << '\n' << std::flush;
}

void FleetConsole::OnEnded(const fleet::ControllerRun& run) {
  ClearAloneBars();
  // Without the live block, only a failure with no upgrade under way is reported here, on stderr.
  if (!Live()) {
    // A failed or stopped upgrade has said why in its log; the others say it here.
    if (!run.upgradeBegan && run.exitCode != 0) *console.err << "bsplift: " << run.mac << ": " << run.words << '\n' << std::flush;
    return;
  }
  // The row stays above the block, as the controller's last word.
  const std::string verdict = run.exitCode == 0 ? "completed" : Format("failed (%d: %s)", run.exitCode, run.words.c_str());
  PrintAbove(Cut(Format("%s  %s  %s  %s", run.mac.c_str(), Fit(run.model, kModelChars).c_str(),
                        Clock(run.elapsedMs).c_str(), verdict.c_str()),
                 kLiveRowChars));
}

void FleetConsole::Tick() {
  if (Live() && platform::MsSince(lastDrawTick) >= 1000) {
    EraseBlock();
    DrawBlock();
  }
}

void FleetConsole::Finish() {
  ClearAloneBars();
  EraseBlock();
}

void FleetConsole::PrintAbove(const std::string& text) {
  EraseBlock();
  // One write per line: a reader of the pipe never sees two lines mixed.
  *console.out << text + '\n' << std::flush;
  if (Live()) DrawBlock();
}

void FleetConsole::EraseBlock() {
  if (blockLines == 0) return;
  *console.out << Format("\033[%dA\r\033[J", blockLines) << std::flush;
  blockLines = 0;
}

void FleetConsole::DrawBlock() {
  // Without a watched fleet nothing is drawn and blockLines stays 0, so EraseBlock does nothing.
  if (!Live() || !fleet) return;
  std::string block;
  int lines = 0;
  size_t queued = 0, completed = 0, failed = 0;
  for (const fleet::ControllerRun& run : fleet->Controllers()) {
    switch (run.state) {
      case fleet::ControllerRun::State::Queued:
        ++queued;
        break;
      case fleet::ControllerRun::State::Running:
        block += Row(run) + '\n';
        ++lines;
        break;
      case fleet::ControllerRun::State::Ended:
        // The conditional picks which counter to increment.
        ++(run.exitCode == 0 ? completed : failed);
        break;
    }
  }
  block += Format("-- %zu running, %zu queued, %zu completed, %zu failed\n", fleet->RunningCount(), queued, completed, failed);
  ++lines;
  *console.out << block << std::flush;
  blockLines = lines;
  // Restarts the clock that Tick and OnProgress throttle against.
  lastDrawTick = platform::GetTickCount();
}

std::string FleetConsole::Row(const fleet::ControllerRun& run) const {
  // The step is the last log line; with no log yet, a placeholder that depends on whether the
  // controller is listed.
  std::string step = run.log.empty() ? (run.listed ? "starting" : "waiting to be listed") : run.log.back();
  return Cut(Format("%s  %s  %s  [%s]%3d%%  [%s]%3d%%  %s", run.mac.c_str(), Fit(run.model, kModelChars).c_str(),
                    Fit(step, kStepChars).c_str(), Bar(run.totalPercent).c_str(), run.totalPercent,
                    Bar(run.itemPercent).c_str(), run.itemPercent, Clock(platform::MsSince(run.startTick)).c_str()),
             kLiveRowChars);
}

void FleetConsole::DrawAloneBars(const fleet::ControllerRun& run) {
  // barsShown tells ClearAloneBars whether there is a line to wipe.
  if (!console.errorIsTerminal) return;
  *console.err << "\r\033[K" << BarsText(run.totalPercent, run.itemPercent) << std::flush;
  barsShown = true;
}

void FleetConsole::ClearAloneBars() {
  if (!barsShown) return;
  *console.err << "\r\033[K" << std::flush;
  barsShown = false;
}
