#include "cli/upgrade_driver.h"

#include <ostream>

#include "app/main_dialog_template.h"
#include "cli/dialog_view.h"
#include "cli/discovery_report.h"
#include "cli/failure_text.h"
#include "cli/timed_driver.h"
#include "discovery/device_record.h"
#include "platform/address_text.h"
#include "platform/clock.h"
#include "ui/list_box.h"
#include "upgrade/update_dialog.h"

void UpgradeDriver::OnPoll(ui::headless::HeadlessBackend& ui) {
  ui::Dialog* active = ui.ActiveDialog();
  if (CUpdateDlg* upgrade = AsUpgradeDialog(active)) {
    OnUpgradeDialog(ui, *upgrade);
    return;
  }
  CPKGLIFTDlg* dialog = AsMainDialog(active);
  if (!dialog) return;
  if (!reported) {
    reported = true;
    ReportDiscoveryProblems(*dialog, console);
    waitStart = platform::GetTickCount();
  }
  switch (phase) {
    case Phase::Waiting:
      return Wait(ui, *dialog);
    case Phase::Selecting:
      return PressStart(ui, *dialog);
    case Phase::Started:
      return AfterStart(*dialog);
    case Phase::Closing:
      if (!closed) closed = ui.ClickButton(ui::IDCANCEL) != 0;
      return;
  }
}

int UpgradeDriver::OnMessageBox(const std::string& text, uint32_t style) {
  *console.err << text << '\n';
  int answer = ui::IDOK;
  if (text == kUpgradeNotSuccessful) {
    notSuccessful = true;
  } else if (text != kUpgradeWarning) {
    answer = ui::DefaultAnswer(style);
  } else {
    warningShown = true;
    answer = AnswerWarning();
  }
  if (events) events->Box(text, answer);
  return answer;
}

int UpgradeDriver::AnswerWarning() {
  if (options.yes || AskYes(console, "Upgrade " + Mac() + "?")) return ui::IDYES;
  declined = true;
  return ui::IDNO;
}

uint32_t UpgradeDriver::MsUntilNextAction() {
  // Selecting and Closing act on the next turn; Started waits for what the dialogs do.
  if (phase == Phase::Selecting || (phase == Phase::Closing && !closed)) return 0;
  if (phase != Phase::Waiting) return ui::kWaitForever;
  return MsLeft(waitStart, options.waitSeconds);
}

int UpgradeDriver::Finish() {
  // Not tried: after a Ctrl-C by choice, otherwise because the main dialog ended early.
  const fleet::Outcome result =
      outcome ? *outcome : stopped ? fleet::SkippedAfterInterrupt() : fleet::Outcome{kExitNoUpgrade, "no upgrade began"};
  if (events) events->Result(result.exit, result.result);
  console.out->flush();
  return result.exit;
}

void UpgradeDriver::Wait(ui::headless::HeadlessBackend& ui, CPKGLIFTDlg& dialog) {
  // A stop asked for before the upgrade began (a site run's member hears it through its
  // lifeline; alone, a Ctrl-C here ends the process at once): nothing was started, nothing starts.
  if (console.interrupted && console.interrupted()) {
    stopped = true;
    phase = Phase::Closing;
    return;
  }
  int line = FindMacLine(dialog, Mac());
  if (line != ui::LB_ERR) {
    ui.SelectItem(kDeviceListId, line);
    phase = Phase::Selecting;
  } else if (MsUntilNextAction() == 0) {
    const std::string words = NotListedWords(options.waitSeconds);
    *console.err << "bsplift: " << Mac() << " was " << words << '\n';
    Record(kExitNotListed, words);
  }
}

void UpgradeDriver::PressStart(ui::headless::HeadlessBackend& ui, CPKGLIFTDlg& dialog) {
  // The upgrade dialog builds its plan as Start opens it.
  dialog.SetVerifyFiles(options.verify ? 1 : 0);
  int line = dialog.DeviceList().GetCurSel();
  if (line == ui::LB_ERR || line != FindMacLine(dialog, Mac()) || !ui.ClickButton(ui::IDOK)) {
    phase = Phase::Waiting;  // the line moved or left meanwhile: look for it again
    return;
  }
  const DeviceRecord* record = RecordAt(dialog, line);
  target = record ? platform::EndpointText(record->address, record->port) : "";
  if (events && record) events->Listed(*record, dialog.DeviceList().GetText(line));
  warningShown = declined = notSuccessful = upgradeShown = completed = pressed = false;
  notVerified.clear();
  phase = Phase::Started;
}

void UpgradeDriver::OnUpgradeDialog(ui::headless::HeadlessBackend& ui, CUpdateDlg& upgrade) {
  upgradeShown = true;
  notVerified = upgrade.NotVerifiedWords();
  if (pressed) return;
  if (upgrade.IsRunOver()) {
    int last = upgrade.LogList().GetCount() - 1;
    completed = last >= 0 && upgrade.LogList().GetText(last) == kCompletedLine;
    pressed = ui.ClickButton(ui::IDCANCEL) != 0;
  } else if (console.interrupted && console.interrupted()) {
    stopped = true;
    pressed = ui.ClickButton(ui::IDCANCEL) != 0;
  }
}

void UpgradeDriver::AfterStart(CPKGLIFTDlg& dialog) {
  if (!warningShown) {
    phase = Phase::Waiting;  // the line was gone by the time Start looked: try again
    return;
  }
  if (declined) {
    *console.err << "bsplift: " << Mac() << ": the warning was answered No\n";
    Record(kExitDeclined, "warning declined");
  } else if (!upgradeShown) {
    std::string why = StartFailureText(dialog.GetStartFailure(), target);
    *console.err << "bsplift: " << Mac() << ": no upgrade began: " << why << '\n';
    Record(kExitNoUpgrade, "no upgrade began: " + why);
  } else if (!notVerified.empty()) {
    // Before the "not successful" of a run closed early: the upgrade script never started, so the
    // controller still runs what it ran.
    Record(kExitNotVerified, notVerified);
  } else if (notSuccessful) {
    Record(kExitNotSuccessful, "upgrade began but was not successful");
  } else if (completed) {
    Record(kExitCompleted, "completed");
  } else {
    Record(kExitFailed, "upgrade failed");
  }
}

void UpgradeDriver::Record(int code, const std::string& words) {
  outcome = fleet::Outcome{code, words};
  // The main dialog is closed from the next poll.
  phase = Phase::Closing;
}
