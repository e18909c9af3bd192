/*
 * Waits until each MAC named under `check` has a listed record.
 */
#include "cli/find_driver.h"

#include "cli/dialog_view.h"
#include "ui/list_box.h"

bool FindDriver::Satisfied(CPKGLIFTDlg& dialog) {
  bool all = true;
  for (size_t i = 0; i < macs.size(); ++i) {
    // A MAC already found is not looked up again, so its first record stays.
    if (!found[i]) {
      const int line = FindMacLine(dialog, macs[i]);
      if (line != ui::LB_ERR) found[i].emplace(*RecordAt(dialog, line));
    }
    all = all && found[i];
  }
  return all;
}
