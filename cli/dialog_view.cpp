#include "cli/dialog_view.h"

#include "app/main_dialog_template.h"
#include "cli/options.h"
#include "discovery/device_types.h"
#include "support/format.h"
#include "ui/list_box.h"
#include "upgrade/update_dialog_template.h"

namespace {

// Whether the line of `record` shows `mac` as a person typed it (case, ':' and '-' aside).
bool ShowsMac(const DeviceRecord& record, const std::string& mac) {
  return NormalizeMac(ShownMac(record.macText)) == NormalizeMac(mac);
}

}  // namespace

CPKGLIFTDlg* AsMainDialog(ui::Dialog* dialog) {
  return dialog && dialog->Layout().id == kMainDialogTemplateId ? dynamic_cast<CPKGLIFTDlg*>(dialog) : nullptr;
}

CUpdateDlg* AsUpgradeDialog(ui::Dialog* dialog) {
  return dialog && dialog->Layout().id == kUpdateDialogTemplateId ? dynamic_cast<CUpdateDlg*>(dialog) : nullptr;
}

const DeviceRecord* RecordAt(CPKGLIFTDlg& dialog, int index) {
  return static_cast<const DeviceRecord*>(dialog.DeviceList().GetItemData(index));
}

std::string LineMac(const DeviceRecord& record) { return ShownMac(record.macText); }

int FindMacLine(CPKGLIFTDlg& dialog, const std::string& mac) {
  for (int i = 0; i < dialog.DeviceList().GetCount(); ++i) {
    const DeviceRecord* record = RecordAt(dialog, i);
    if (record && ShowsMac(*record, mac)) return i;
  }
  return ui::LB_ERR;
}

std::string NotListedWords(uint32_t waitSeconds) { return Format("not listed within %u s", waitSeconds); }
