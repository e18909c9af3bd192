#pragma once
// What a command reads off the application's dialogs, as a person reads the screen: which dialog
// is up, which controller a line of the device list stands for, and which line shows a MAC.
#include <cstdint>
#include <string>

#include "app/main_dialog.h"
#include "discovery/device_record.h"
#include "upgrade/update_dialog.h"

// The dialogs are told apart by their template, as a person tells windows apart by their look.
CPKGLIFTDlg* AsMainDialog(ui::Dialog* dialog);
CUpdateDlg* AsUpgradeDialog(ui::Dialog* dialog);

// The record behind line `index` of the device list; null for a line without one.
const DeviceRecord* RecordAt(CPKGLIFTDlg& dialog, int index);

// The first line of the device list that shows `mac`; LB_ERR when none does.
int FindMacLine(CPKGLIFTDlg& dialog, const std::string& mac);

// "not listed within N s": the words of a controller that did not answer in time, in a summary
// line, in JSON and (after "MAC was ") on stderr.
std::string NotListedWords(uint32_t waitSeconds);
