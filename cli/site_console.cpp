#include "cli/site_console.h"

#include <algorithm>

#include "app/main_dialog.h"
#include "cli/terminal_text.h"
#include "fleet/exit_codes.h"
#include "platform/clock.h"
#include "support/format.h"

namespace {

constexpr size_t kModelChars = 16;
constexpr size_t kStepChars = 34;
constexpr int kRowBarWidth = 10;
// Lines of the terminal the block leaves alone: the cursor's line at its foot.
constexpr int kSpareRows = 1;

}  // namespace

std::string SiteConsole::Shown(const std::string& text, bool terminal) { return terminal ? Printable(text) : text; }

void SiteConsole::OnStarted(const fleet::ControllerRun&) {}

void SiteConsole::OnLogLine(const fleet::ControllerRun& run, const std::string& line) {
  if (Alone()) {
    ClearAloneBars();
    out.Line(Shown(line, console.outputIsTerminal) + '\n');
    DrawAloneBars(run);
    return;
  }
  PrintAbove(run.mac + '\t' + Shown(line, console.outputIsTerminal));
}

void SiteConsole::OnProgress(const fleet::ControllerRun& run) {
  if (Alone()) DrawAloneBars(run);
}

void SiteConsole::OnBox(const fleet::ControllerRun&, const std::string& text) {
  // The warning was asked once for the whole set; each member's own copy of it is answered by then.
  if (!Alone() || text == kUpgradeWarning) return;
  ClearAloneBars();
  err.Line(Shown(text, console.errorIsTerminal) + '\n');
}

void SiteConsole::OnEnded(const fleet::ControllerRun& run) {
  ClearAloneBars();
  if (!Live()) {
    // A failed or stopped upgrade has said why in its log; the others say it here.
    if (!run.began && run.outcome.exit != 0) {
      err.Line("bsplift: " + run.mac + ": " + Shown(run.outcome.result, console.errorIsTerminal) + '\n');
    }
    return;
  }
  // The row stays above the block, as the controller's last word.
  const int code = run.outcome.exit;
  const std::string verdict = code == kExitCompleted                             ? "completed"
                              : code == kExitSkipped || code == kExitInterrupted ? run.outcome.result
                                                                                 : Format("failed (%d: %s)", code,
                                                                                          run.outcome.result.c_str());
  const std::string model = run.listing ? run.listing->model : "";
  PrintAbove(Format("%s  %s  %s  %s", run.mac.c_str(), Fit(Printable(model), kModelChars).c_str(),
                    ClockText(run.elapsedMs).c_str(), Printable(verdict).c_str()));
}

void SiteConsole::Note(const std::string& text) {
  // Notes are few and each says something the person must know: never left out.
  if (Live() && console.errorIsTerminal) {
    // The block is on the same screen: the note goes above it, on stdout's side of the screen.
    PrintAbove(text, true);
    return;
  }
  ClearAloneBars();
  err.KeptLine(text + '\n');
}

void SiteConsole::OnHalted(const fleet::Halt& halt) { Note("bsplift: rollout halted: " + halt.reason); }

void SiteConsole::Tick() {
  out.Flush();
  err.Flush();
  if (Live() && (!drawnOnce || platform::MsSince(lastDrawTick) >= kLiveBlockPeriodMs)) DrawBlock();
}

void SiteConsole::Finish() {
  ClearAloneBars();
  if (blockLines > 0) out.KeptLine(EraseBlock());
  // Nothing of the run is drawn any more: what follows (the summary, the last notes) stays.
  watched = nullptr;
}

void SiteConsole::Summary(const std::vector<fleet::ControllerRun>& runs) {
  for (const fleet::ControllerRun& run : runs) {
    // The summary is never left out: scripts read it, and it is the run's last word.
    out.KeptLine(fleet::SummaryLine(run.mac, fleet::Outcome{run.outcome.exit, Shown(run.outcome.result, console.outputIsTerminal)}) +
                 '\n');
  }
}

void SiteConsole::Drain() {
  out.Drain();
  err.Drain();
}

void SiteConsole::PrintAbove(const std::string& text, bool kept) {
  // One write for the erase and the line: a reader of the pipe never sees two lines mixed.
  const std::string erase = blockLines > 0 ? EraseBlock() : "";
  const size_t width = Live() ? [&] {
    int columns = 0, rows = 0;
    return platform::TerminalSize(platform::StandardStream::Output, &columns, &rows) ? size_t(columns) : size_t(0);
  }() : size_t(0);
  // A line wider than the terminal wraps, and the block below it would be redrawn a line too low.
  const std::string line = erase + (width > 1 ? Cut(text, width - 1) : text) + '\n';
  if (kept) {
    out.KeptLine(line);
  } else {
    out.Line(line);
  }
  if (Live() && platform::MsSince(lastDrawTick) >= kLiveBlockPeriodMs) DrawBlock();
}

std::string SiteConsole::EraseBlock() {
  const std::string erase = Format("\033[%dA\r\033[J", blockLines);
  blockLines = 0;
  return erase;
}

void SiteConsole::DrawBlock() {
  if (!Live() || !watched) return;
  // Nothing is drawn while lines wait: the block would land among them, and it would be stale by
  // the time it showed.
  out.Flush();
  if (!out.Empty()) return;
  int columns = int(kDefaultRowChars), rows = 0;
  platform::TerminalSize(platform::StandardStream::Output, &columns, &rows);
  const size_t width = size_t(std::max(columns, 2) - 1);
  size_t queued = 0, retrying = 0, completed = 0, failed = 0, skipped = 0, running = 0;
  std::vector<const fleet::ControllerRun*> shown;
  for (const fleet::ControllerRun& run : watched->Controllers()) {
    switch (run.state) {
      case fleet::ControllerRun::State::Queued:
        ++(run.Retrying() ? retrying : queued);
        break;
      case fleet::ControllerRun::State::Running:
      case fleet::ControllerRun::State::Soaking:
        ++running;
        shown.push_back(&run);
        break;
      case fleet::ControllerRun::State::Ended: {
        const int code = run.outcome.exit;
        ++(code == kExitCompleted ? completed : code == kExitSkipped || code == kExitInterrupted ? skipped : failed);
        break;
      }
    }
  }
  // Rows for as many running controllers as the terminal holds, a line for the rest, the counts.
  const size_t roomForRows = rows > 0 ? size_t(std::max(rows - kSpareRows - 1, 1)) : shown.size();
  std::string block;
  int lines = 0;
  const size_t rowsShown = shown.size() <= roomForRows ? shown.size() : roomForRows - 1;
  for (size_t i = 0; i < rowsShown; ++i) {
    block += Row(*shown[i], width) + '\n';
    ++lines;
  }
  if (rowsShown < shown.size()) {
    block += Cut(Format("   ... and %zu more running", shown.size() - rowsShown), width) + '\n';
    ++lines;
  }
  block += Cut(Format("-- %zu running, %zu queued, %zu retrying, %zu completed, %zu failed, %zu skipped", running,
                      queued, retrying, completed, failed, skipped),
               width) +
           '\n';
  ++lines;
  const std::string erase = blockLines > 0 ? EraseBlock() : "";
  if (out.Draw(erase + block)) {
    blockLines = lines;
  }
  lastDrawTick = platform::GetTickCount();
  drawnOnce = true;
}

std::string SiteConsole::Row(const fleet::ControllerRun& run, size_t width) const {
  std::string step = run.state == fleet::ControllerRun::State::Soaking ? "canary: completed, waiting to be listed again"
                     : run.log.empty()                                 ? (run.listing ? "starting" : "waiting to be listed")
                                                                       : run.log.back();
  const std::string model = run.listing ? run.listing->model : "";
  return Cut(Format("%s  %s  %s  [%s]%3d%%  [%s]%3d%%  %s", run.mac.c_str(), Fit(Printable(model), kModelChars).c_str(),
                    Fit(Printable(step), kStepChars).c_str(), BarText(run.total, kRowBarWidth).c_str(), run.total,
                    BarText(run.item, kRowBarWidth).c_str(), run.item, ClockText(platform::MsSince(run.startTick)).c_str()),
             width);
}

void SiteConsole::DrawAloneBars(const fleet::ControllerRun& run) {
  if (!console.errorIsTerminal) return;
  barsShown = err.Draw("\r\033[K" + BarsText(run.total, run.item)) == 1;
}

void SiteConsole::ClearAloneBars() {
  if (!barsShown) return;
  err.Line("\r\033[K");
  barsShown = false;
}
