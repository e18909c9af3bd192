#pragma once
// One dialog of the framework as a native Windows dialog, built from its in-memory template: it
// mirrors the model's controls, and turns clicks, selections and the close box (which its dialog
// procedure receives) into the framework's messages. The backend makes, finds and removes these
// windows; each one only shows and listens.
#include "ui/win32/windows_ui.h"

#include <utility>
#include <vector>

#include "ui/backend.h"
#include "ui/dialog.h"
#include "ui/message.h"

namespace ui::win32 {

class DialogWindow {
 public:
  explicit DialogWindow(Dialog& dialog) : model(dialog), templateId(dialog.Layout().id) {}

  Dialog& Model() { return model; }
  HWND Handle() const { return hwnd; }
  int Template() const { return templateId; }

  // Makes the native dialog (hidden), owned by `owner`; false when Windows refuses.
  bool Create(HWND owner, bool appWindow);
  // Shows it, with the owner disabled until Destroy, as a modal dialog has it.
  void Show();
  void Destroy();

  void ShowControl(Control& control);
  void ShowList(ListBox& list, ListChange change, int index);
  void ShowCaption();
  void TraceLayout();

  // The model's focus to the native one, when the program moved it.
  void FocusFromModel();
  // The native focus to the model, when a person (or the dialog manager) moved it.
  void FocusFromNative(HWND focus);

  // Input from the dialog procedure.
  void OnCommand(int code, HWND control);
  void OnClose();

 private:
  HWND NativeOf(const Control& control) const;
  bool MatchControls();
  void FillList(ListBox& list);
  void FollowSelection(ListBox& list, bool scroll);
  void Centre();
  void Post(MessageKind kind, int id, uint32_t key = 0);

  friend INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);

  Dialog& model;
  const int templateId;
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  bool ownerDisabled = false;  // this dialog disabled its owner and enables it again when it goes
  std::vector<std::pair<const Control*, HWND>> natives;  // in template order
  int nativeFocus = 0;
};

}  // namespace ui::win32
