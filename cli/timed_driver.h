#pragma once
// The driver under `list` and `check`: lets the main dialog discover for up to a given time, then
// takes what it needs from it and closes it with Cancel, as a person would.
#include <cstdint>
#include <string>

#include "app/main_dialog.h"
#include "cli/console.h"
#include "ui/headless/headless_backend.h"

// What is left of `seconds` counted from the tick `start`; 0 once they are over.
uint32_t MsLeft(uint32_t start, uint32_t seconds);

// On its first look says what discovery cannot hear and lets the subclass set the dialog up, then
// looks every turn until the subclass has what it wants or the time is over, lets it take what it
// needs from the dialog, and closes the dialog with Cancel. Message boxes go to stderr and get
// their default answer (No, or OK).
class TimedDriver : public ui::headless::Driver {
 public:
  TimedDriver(uint32_t seconds, const Console& console) : seconds(seconds), console(console) {}

  void OnPoll(ui::headless::HeadlessBackend& ui) override;
  int OnMessageBox(const std::string& text, uint32_t style) override;
  uint32_t MsUntilNextAction() override;

 protected:
  virtual void FirstLook(ui::headless::HeadlessBackend&, CPKGLIFTDlg&) {}
  virtual bool Satisfied(CPKGLIFTDlg&) { return false; }
  virtual void Take(CPKGLIFTDlg&) {}

 private:
  uint32_t seconds;
  const Console& console;
  bool started = false;
  bool done = false;
  uint32_t start = 0;
};
