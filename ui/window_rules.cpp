/*
 * Decides, for every window backend alike, what the close box and message boxes mean and how long
 * waits last.
 */
#include "ui/window_rules.h"

#include <algorithm>

#include "ui/backend.h"
#include "ui/dialog.h"
#include "ui/message.h"

namespace ui {

bool CloseBoxCancels(Dialog& dialog) {
  Button* cancel = dialog.GetButton(IDCANCEL);
  return !cancel || cancel->IsWindowEnabled();
}

int MessageBoxAnswer(uint32_t style, int chosen) {
  if (IsYesNoBox(style) && (chosen == IDYES || chosen == IDNO)) return chosen;
  return DefaultAnswer(style);
}

uint32_t IdleWaitMs(uint32_t maxMs) { return std::min(maxMs, kIdleWaitMs); }

uint32_t BoxTimerDelayMs() {
  // Queued messages mean 1 ms; a timer already due gives 0, which the max raises to 1.
  const uint32_t wait = QueuedMessages() > 0 ? 1 : std::min(MsUntilNextTimer(), kBoxTimerCheckMs);
  return std::max<uint32_t>(wait, 1);
}

}  // namespace ui
