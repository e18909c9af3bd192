#pragma once
// The wx window backend: makes, finds and removes a window for each running dialog, forwards the
// model's changes to it, runs message boxes, and takes input from the toolkit's event loop.
#include <wx/evtloop.h>

#include <memory>

#include "ui/open_windows.h"
#include "ui/window_backend.h"
#include "ui/wx/dialog_window.h"

namespace ui::wx {

class WxBackend : public WindowBackend {
 public:
  WxBackend();
  ~WxBackend() override;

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
  void SyncFocus();

  std::unique_ptr<wxGUIEventLoop> loop;
  OpenWindows<DialogWindow> windows;
};

}  // namespace ui::wx
