#pragma once
// The driver under `upgrade`: upgrades the named controllers one after another, as a person would:
// waits for the line, selects it, presses Start, answers the warning, and presses the upgrade
// dialog's button once the run is over (or at a Ctrl-C, to stop it after its current step).
#include <cstdint>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/upgrade_events.h"
#include "ui/headless/headless_backend.h"

class CUpdateDlg;

// What became of one controller named: its exit code and the words of its summary line.
struct Outcome {
  std::string mac;
  int code = kExitNotListed;
  std::string words;
};

class UpgradeDriver : public ui::headless::Driver {
 public:
  // `events` (borrowed, may be null) is told what happens, for `--events`.
  UpgradeDriver(const UpgradeOptions& options, const Console& console, UpgradeEvents* events = nullptr)
      : options(options), console(console), events(events) {}

  void OnPoll(ui::headless::HeadlessBackend& ui) override;
  int OnMessageBox(const std::string& text, uint32_t style) override;
  uint32_t MsUntilNextAction() override;

  // The exit code, after the summary when several controllers were named.
  int Finish();

 private:
  enum class Phase { Waiting, Selecting, Started, Closing };

  const std::string& Current() const { return options.macs[outcomes.size()]; }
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
  std::vector<Outcome> outcomes;
};
