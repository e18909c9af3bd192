#include "cli/console_backend.h"

#include <ostream>

#include "cli/dialog_view.h"
#include "cli/terminal_text.h"
#include "ui/list_box.h"
#include "ui/progress_bar.h"
#include "upgrade/update_dialog_template.h"

int BarPercent(const ui::ProgressBar& bar) {
  int span = bar.GetRangeHigh() - bar.GetRangeLow();
  return span > 0 ? int(int64_t(bar.GetPos() - bar.GetRangeLow()) * 100 / span) : 0;
}

int ConsoleBackend::DialogCreated(ui::Dialog& dialog) {
  int created = HeadlessBackend::DialogCreated(dialog);
  if (created && AsUpgradeDialog(&dialog)) {
    printed = 0;
    if (console.upgradeShown) console.upgradeShown(true);
  }
  return created;
}

void ConsoleBackend::DialogDestroyed(ui::Dialog& dialog) {
  if (CUpdateDlg* upgrade = AsUpgradeDialog(&dialog)) {
    PrintLines(*upgrade, upgrade->LogList().GetCount());
    ClearBars();
    if (console.upgradeShown) console.upgradeShown(false);
  }
  HeadlessBackend::DialogDestroyed(dialog);
}

void ConsoleBackend::ControlChanged(ui::Dialog& dialog, ui::Control& control) {
  CUpdateDlg* upgrade = AsUpgradeDialog(&dialog);
  if (upgrade && control.Kind() == ui::ControlKind::ProgressBar) DrawBars(*upgrade);
}

void ConsoleBackend::ListChanged(ui::Dialog& dialog, ui::ListBox& list, ui::ListChange, int) {
  CUpdateDlg* upgrade = AsUpgradeDialog(&dialog);
  if (upgrade && list.GetDlgCtrlID() == kLogListId) PrintLines(*upgrade, list.GetCount() - 1);
}

void ConsoleBackend::PrintLines(CUpdateDlg& upgrade, int end) {
  if (printed >= end) return;
  bool redraw = barsShown;
  ClearBars();
  for (; printed < end; ++printed) *console.out << upgrade.LogList().GetText(printed) << '\n';
  console.out->flush();
  if (redraw) ShowBars();
}

void ConsoleBackend::DrawBars(CUpdateDlg& upgrade) {
  if (!console.errorIsTerminal) return;
  int total = BarPercent(upgrade.TotalBar());
  int item = BarPercent(upgrade.ItemBar());
  std::string text = BarsText(total, item);
  if (barsShown && text == bars) return;
  bars = text;
  ShowBars();
}

void ConsoleBackend::ShowBars() {
  *console.err << "\r\033[K" << bars << std::flush;
  barsShown = true;
}

void ConsoleBackend::ClearBars() {
  if (!barsShown) return;
  *console.err << "\r\033[K" << std::flush;
  barsShown = false;
}
