#pragma once
// The headless backend under `upgrade MAC --events`: the upgrade dialog's log lines (once final),
// its bars and its opening go to the event stream instead of the console.
#include "cli/upgrade_events.h"
#include "ui/headless/headless_backend.h"

class CUpdateDlg;

class EventsBackend : public ui::headless::HeadlessBackend {
 public:
  EventsBackend(ui::headless::Driver* driver, UpgradeEvents& events) : HeadlessBackend(driver), events(events) {}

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
  int written = 0;
};
