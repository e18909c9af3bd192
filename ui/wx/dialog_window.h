#pragma once
// One dialog of the framework as a wxDialog laid out from its template: it mirrors the model's
// controls, and turns the person's clicks, keys and the close box into the framework's messages.
// The backend makes, finds and removes these windows; each one only shows and listens.
#include <wx/dialog.h>

#include <map>

#include "ui/backend.h"
#include "ui/dialog.h"
#include "ui/dialog_units.h"
#include "ui/message.h"

namespace ui::wx {

class DialogWindow : public wxDialog {
 public:
  DialogWindow(wxWindow* parent, Dialog& dialog);

  Dialog& Model() { return model; }
  int Template() const { return templateId; }
  // The dialog's run is over: from now on the window only waits to be deleted, and input that was
  // still on its way to it must not reach the dialog object, which may be gone.
  void Detach() { detached = true; }
  void ShowControl(Control& control);
  void ShowList(ListBox& list, ListChange change, int index);
  void ShowCaption();
  // Moves the keyboard focus to the control the model has it on, when the two differ.
  void SyncFocus();
  void TraceLayout();
  // Makes every control paint what is out of date, now.
  void PaintNow();

 private:
  wxFont DialogFont() const;
  wxWindow* MakeControl(Control& control);
  void Post(MessageKind kind, int id, uint32_t key = 0);
  void OnKey(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  wxWindow* ControlWindow(const Control& control) const;

  Dialog& model;
  const int templateId;
  bool detached = false;
  DialogBaseUnits base;
  std::map<const Control*, wxWindow*> shown;
  int nativeFocus = 0;
};

}  // namespace ui::wx
