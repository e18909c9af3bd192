#pragma once
// The Win32 window backend: makes, finds and removes a native dialog for each running dialog,
// forwards the model's changes to it, runs message boxes, and takes input from the thread's
// message queue. The native dialogs are modeless: the framework's DoModal runs the one loop, and
// the input that loop asks for is turned into the framework's messages here, never dispatched to
// handlers directly.
#include "ui/win32/windows_ui.h"

#include "ui/open_windows.h"
#include "ui/win32/dialog_window.h"
#include "ui/window_backend.h"

namespace ui::win32 {

class Win32Backend : public WindowBackend {
 public:
  ~Win32Backend() override;

  int DialogCreated(Dialog& dialog) override;
  void DialogDestroyed(Dialog& dialog) override;
  void ControlChanged(Dialog& dialog, Control& control) override;
  void ListChanged(Dialog& dialog, ListBox& list, ListChange change, int index) override;
  void CaptionChanged(Dialog& dialog) override;
  void Repaint(Dialog& dialog) override;
  int ShowMessageBox(const std::string& text, uint32_t style) override;
  void PollInput() override;
  void WaitForInput(uint32_t maxMs) override;
  void PaintOnly() override;

 private:
  // The dialog a native window belongs to (the dialog itself or one of its controls), or null.
  DialogWindow* WindowOfNative(HWND native) const;
  void Handle(MSG& message);
  void FocusFromNative();

  OpenWindows<DialogWindow> windows;  // owned: each is deleted when its dialog's run is over
};

}  // namespace ui::win32
