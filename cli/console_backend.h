#pragma once
// The headless backend, with the upgrade dialog mirrored on the console: each log line on stdout
// once it is final (a line may still grow until the next one is added or the dialog ends), and on
// a terminal the two bars on stderr.
#include <string>

#include "cli/console.h"
#include "ui/headless/headless_backend.h"

class CUpdateDlg;
namespace ui {
class ProgressBar;
}

// How far a bar is, in percent of its range.
int BarPercent(const ui::ProgressBar& bar);

class ConsoleBackend : public ui::headless::HeadlessBackend {
 public:
  ConsoleBackend(ui::headless::Driver* driver, Console& console) : HeadlessBackend(driver), console(console) {}

  int DialogCreated(ui::Dialog& dialog) override;
  void DialogDestroyed(ui::Dialog& dialog) override;
  void ControlChanged(ui::Dialog& dialog, ui::Control& control) override;
  // Every line but the last is final: the last may still get a verdict appended.
  void ListChanged(ui::Dialog& dialog, ui::ListBox& list, ui::ListChange change, int index) override;

 private:
  // Prints the log lines not yet printed below index `end`.
  void PrintLines(CUpdateDlg& upgrade, int end);
  void DrawBars(CUpdateDlg& upgrade);
  void ShowBars();
  void ClearBars();

  Console& console;
  int printed = 0;
  std::string bars;
  bool barsShown = false;
};
