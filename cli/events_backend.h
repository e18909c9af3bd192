#pragma once
// The headless backend under `upgrade MAC --events`: the upgrade dialog's log lines (once final),
// its bars and its opening go to the event stream instead of the console.
#include "cli/console.h"
#include "cli/upgrade_events.h"
#include "ui/headless/headless_backend.h"

class CUpdateDlg;

class EventsBackend : public ui::headless::HeadlessBackend {
 public:
  // `console` tells whether an upgrade dialog is open (a Ctrl-C then stops it after its step).
  EventsBackend(ui::headless::Driver* driver, UpgradeEvents& events, const Console& console)
      : HeadlessBackend(driver), events(events), console(console) {}

  int DialogCreated(ui::Dialog& dialog) override;
  void DialogDestroyed(ui::Dialog& dialog) override;
  void ControlChanged(ui::Dialog& dialog, ui::Control& control) override;
  // Every line but the last is final: the last may still get a verdict appended.
  void ListChanged(ui::Dialog& dialog, ui::ListBox& list, ui::ListChange change, int index) override;

 private:
  // Writes the log lines not yet written below index `end`.
  void WriteLines(CUpdateDlg& upgrade, int end);
  void WriteBars(CUpdateDlg& upgrade, bool force);

  UpgradeEvents& events;
  const Console& console;
  int written = 0;
};
