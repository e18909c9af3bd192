#pragma once
// A backend that shows real windows, and its installation for a GUI run. Besides the framework's
// calls, such a backend can paint without taking input: a step that holds the thread (a sleep, a
// socket wait) has the windows painted through the platform's wait hook, and nothing else runs.
#include "platform/wait_hook.h"
#include "ui/backend.h"

namespace ui {

class WindowBackend : public Backend {
 public:
  // Paints what is out of date in every window, and nothing else: no input, no timers.
  virtual void PaintOnly() = 0;
};

// Installs `backend` for the process, with the wait hook that has it paint while a step waits, for
// the lifetime of this object; then puts back what was there, however the run ends.
class InstalledWindowBackend {
 public:
  explicit InstalledWindowBackend(WindowBackend& backend);
  ~InstalledWindowBackend();
  InstalledWindowBackend(const InstalledWindowBackend&) = delete;
  InstalledWindowBackend& operator=(const InstalledWindowBackend&) = delete;

 private:
  WindowBackend* previousPainter;
  ScopedBackend installed;
  platform::ScopedWaitHook hook;
};

}  // namespace ui
