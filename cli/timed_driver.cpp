/*
 * Runs a subclass's FirstLook, Satisfied and Take against the main dialog within a time limit,
 * then closes it.
 */
#include "cli/timed_driver.h"

#include <ostream>

#include "cli/dialog_view.h"
#include "cli/discovery_report.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kMsPerSecond = 1000;

}  // namespace

uint32_t MsLeft(uint32_t start, uint32_t seconds) {
  uint32_t total = seconds * kMsPerSecond;
  uint32_t gone = platform::MsSince(start);
  // With 10 seconds and 4000 ms gone, 6000 remain; past 10000 the result is 0 instead of wrapping.
  return gone >= total ? 0 : total - gone;
}

void TimedDriver::OnPoll(ui::headless::HeadlessBackend& ui) {
  CPKGLIFTDlg* dialog = AsMainDialog(ui.ActiveDialog());
  if (!dialog || done) return;
  if (!started) {
    started = true;
    start = platform::GetTickCount();
    ReportDiscoveryProblems(*dialog, console);
    // The first turn only sets up and returns, so Satisfied is first asked a turn after FirstLook.
    FirstLook(ui, *dialog);
    return;
  }
  if (!Satisfied(*dialog) && MsLeft(start, seconds) > 0) return;
  Take(*dialog);
  done = true;
  ui.ClickButton(ui::IDCANCEL);
}

int TimedDriver::OnMessageBox(const std::string& text, uint32_t style) {
  *console.err << text << '\n';
  return ui::DefaultAnswer(style);
}

uint32_t TimedDriver::MsUntilNextAction() { return started && !done ? MsLeft(start, seconds) : 0; }
