#pragma once
// The driver under `upgrade` of one controller (alone, or as a member of a site run): upgrades it
// as a person would: waits for its line, selects it, presses Start, answers the warning, and
// presses the upgrade dialog's button once the run is over (or at a Ctrl-C, to stop it after its
// current step). Several controllers are a site run's (cli/site_upgrade_command.h), one member each.
#include <cstdint>
#include <optional>
#include <string>

#include "app/main_dialog.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/upgrade_events.h"
#include "fleet/outcome.h"
#include "ui/headless/headless_backend.h"

class CUpdateDlg;

class UpgradeDriver : public ui::headless::Driver {
 public:
  // `options` names exactly one controller. `events` (borrowed, may be null) is told what
  // happens, for `--events`.
  UpgradeDriver(const UpgradeOptions& options, const Console& console, UpgradeEvents* events = nullptr)
      : options(options), console(console), events(events) {}

  void OnPoll(ui::headless::HeadlessBackend& ui) override;
  int OnMessageBox(const std::string& text, uint32_t style) override;
  uint32_t MsUntilNextAction() override;

  // The exit code (and, with events, the result event).
  int Finish();

 private:
  enum class Phase { Waiting, Selecting, Started, Closing };

  const std::string& Mac() const { return options.macs.front(); }
  // The warning's answer: Yes with --yes, else what the person types at the terminal.
  int AnswerWarning();
  void Wait(ui::headless::HeadlessBackend& ui, CPKGLIFTDlg& dialog);
  // Start is enabled only once the selection change has been handled, so it is pressed a turn later.
  void PressStart(ui::headless::HeadlessBackend& ui, CPKGLIFTDlg& dialog);
  void OnUpgradeDialog(ui::headless::HeadlessBackend& ui, CUpdateDlg& upgrade);
  // Start has returned to the main dialog: what became of it.
  void AfterStart(CPKGLIFTDlg& dialog);
  void Record(int code, const std::string& words);

  const UpgradeOptions& options;
  const Console& console;
  UpgradeEvents* events;
  Phase phase = Phase::Waiting;
  bool reported = false;
  uint32_t waitStart = 0;
  std::string target;
  bool warningShown = false;
  bool declined = false;
  bool notSuccessful = false;
  bool upgradeShown = false;
  bool completed = false;
  bool pressed = false;
  bool stopped = false;
  bool closed = false;
  // The upgrade dialog's words when its read-back of the files stopped it (--verify).
  std::string notVerified;
  std::optional<fleet::Outcome> outcome;
};
