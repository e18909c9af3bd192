#include "cli/events_backend.h"

#include "cli/console_backend.h"
#include "cli/dialog_view.h"
#include "ui/list_box.h"
#include "upgrade/update_dialog_template.h"

int EventsBackend::DialogCreated(ui::Dialog& dialog) {
  int created = HeadlessBackend::DialogCreated(dialog);
  if (created && AsUpgradeDialog(&dialog)) {
    written = 0;
    events.Started();
    if (console.upgradeShown) console.upgradeShown(true);
  }
  return created;
}

void EventsBackend::DialogDestroyed(ui::Dialog& dialog) {
  if (CUpdateDlg* upgrade = AsUpgradeDialog(&dialog)) {
    WriteLines(*upgrade, upgrade->LogList().GetCount());
    WriteBars(*upgrade, true);
    events.Files(upgrade->Files());
    if (console.upgradeShown) console.upgradeShown(false);
  }
  HeadlessBackend::DialogDestroyed(dialog);
}

void EventsBackend::ControlChanged(ui::Dialog& dialog, ui::Control& control) {
  CUpdateDlg* upgrade = AsUpgradeDialog(&dialog);
  if (upgrade && control.Kind() == ui::ControlKind::ProgressBar) {
    WriteBars(*upgrade, false);
    // The total bar moves as the runner takes a step off its list: a copy step that ended has
    // told its verdict by then.
    events.Files(upgrade->Files());
  }
}

void EventsBackend::ListChanged(ui::Dialog& dialog, ui::ListBox& list, ui::ListChange, int) {
  CUpdateDlg* upgrade = AsUpgradeDialog(&dialog);
  if (upgrade && list.GetDlgCtrlID() == kLogListId) {
    WriteLines(*upgrade, list.GetCount() - 1);
    events.Files(upgrade->Files());
  }
}

void EventsBackend::WriteLines(CUpdateDlg& upgrade, int end) {
  for (; written < end; ++written) events.Log(upgrade.LogList().GetText(written));
}

void EventsBackend::WriteBars(CUpdateDlg& upgrade, bool force) {
  events.Bars(BarPercent(upgrade.TotalBar()), BarPercent(upgrade.ItemBar()), force);
}
