#include "cli/dialog_view.h"

#include "app/main_dialog_template.h"
#include "discovery/mac_text.h"
#include "support/format.h"
#include "ui/list_box.h"
#include "upgrade/update_dialog_template.h"

CPKGLIFTDlg* AsMainDialog(ui::Dialog* dialog) {
  return dialog && dialog->Layout().id == kMainDialogTemplateId ? dynamic_cast<CPKGLIFTDlg*>(dialog) : nullptr;
}

CUpdateDlg* AsUpgradeDialog(ui::Dialog* dialog) {
  return dialog && dialog->Layout().id == kUpdateDialogTemplateId ? dynamic_cast<CUpdateDlg*>(dialog) : nullptr;
}

const DeviceRecord* RecordAt(CPKGLIFTDlg& dialog, int index) {
  return static_cast<const DeviceRecord*>(dialog.DeviceList().GetItemData(index));
}


int FindMacLine(CPKGLIFTDlg& dialog, const std::string& mac) {
  for (int i = 0; i < dialog.DeviceList().GetCount(); ++i) {
    const DeviceRecord* record = RecordAt(dialog, i);
    if (record && MacNames(record->macText, mac)) return i;
  }
  return ui::LB_ERR;
}

std::string NotListedWords(uint32_t waitSeconds) { return Format("not listed within %u s", waitSeconds); }
