#include "ui/win32/dialog_window.h"

#include <algorithm>
#include <string>

#include "ui/backend_trace.h"
#include "ui/win32/native_template.h"
#include "ui/win32/wide_text.h"
#include "ui/window_rules.h"

namespace ui::win32 {

// The dialog manager calls it for every message of the window; it hands the few the window answers
// to the DialogWindow behind it.
INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* window = reinterpret_cast<DialogWindow*>(lParam);
    window->hwnd = hwnd;
    ::SetWindowLongPtrW(hwnd, DWLP_USER, LONG_PTR(window));
    return TRUE;
  }
  auto* window = reinterpret_cast<DialogWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!window) return FALSE;
  switch (message) {
    case WM_COMMAND:
      window->OnCommand(HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_CLOSE:
      window->OnClose();
      return TRUE;
    default:
      return FALSE;
  }
}

bool DialogWindow::Create(HWND ownerWindow, bool appWindow) {
  TemplateWords words = BuildTemplate(model);
  HWND made = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), words.Get(), ownerWindow, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  if (!made) return false;
  hwnd = made;
  owner = ownerWindow;
  if (!MatchControls()) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    ::DestroyWindow(hwnd);
    hwnd = nullptr;
    return false;
  }
  if (appWindow) ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  for (const auto& control : model.Controls()) {
    ShowControl(*control);
    if (control->Kind() == ControlKind::ListBox) FillList(static_cast<ListBox&>(*control));
  }
  Centre();
  return true;
}

// The dialog manager creates the controls in template order, which is also their order among the
// dialog's children; statics all share one id, so they are told apart by that order.
bool DialogWindow::MatchControls() {
  HWND child = ::GetWindow(hwnd, GW_CHILD);
  for (const auto& control : model.Controls()) {
    if (!child || WORD(::GetDlgCtrlID(child)) != WORD(control->GetDlgCtrlID())) return false;
    natives.emplace_back(control.get(), child);
    child = ::GetWindow(child, GW_HWNDNEXT);
  }
  return true;
}

HWND DialogWindow::NativeOf(const Control& control) const {
  for (const auto& [shown, native] : natives) {
    if (shown == &control) return native;
  }
  return nullptr;
}

void DialogWindow::FillList(ListBox& list) {
  HWND native = NativeOf(list);
  ::SendMessageW(native, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < list.GetCount(); ++i) {
    ::SendMessageW(native, LB_INSERTSTRING, WPARAM(i), LPARAM(Wide(list.GetText(i)).c_str()));
  }
  FollowSelection(list, true);
}

// Over the owner, or in the middle of the work area without one.
void DialogWindow::Centre() {
  RECT own;
  ::GetWindowRect(hwnd, &own);
  RECT area;
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  // Never with the caption off the screen, where nobody could move it back.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (::GetMonitorInfoW(::MonitorFromRect(&area, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    x = std::max(LONG(work.left), std::min(LONG(x), work.right - width));
    y = std::max(LONG(work.top), std::min(LONG(y), work.bottom - height));
  }
  ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogWindow::Show() {
  if (owner && ::IsWindowEnabled(owner)) {
    ::EnableWindow(owner, FALSE);
    ownerDisabled = true;
  }
  ::ShowWindow(hwnd, SW_SHOW);
  ::SetForegroundWindow(hwnd);
  ::UpdateWindow(hwnd);
}

void DialogWindow::Destroy() {
  // Input that is still queued for the window must not reach the dialog object, which may go.
  ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  // The owner first, so that the activation passes to it rather than to some other program.
  if (ownerDisabled && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
  ::DestroyWindow(hwnd);
  hwnd = nullptr;
}

void DialogWindow::Post(MessageKind kind, int id, uint32_t key) { ui::PostMessage(Message{kind, &model, id, key}); }

// A click gives the button's command; a person's selection in a list becomes the model's, and a
// message when the list notifies. The native list notifies of a person's changes only, never of
// the program's own LB_SETCURSEL.
void DialogWindow::OnCommand(int code, HWND control) {
  if (!control) return;
  for (const auto& [shown, native] : natives) {
    if (native != control) continue;
    const int modelId = shown->GetDlgCtrlID();
    if (shown->Kind() == ControlKind::PushButton && code == BN_CLICKED) {
      if (!shown->IsWindowEnabled()) return;
      model.SetFocusId(modelId);
      Post(MessageKind::Command, modelId);
    } else if (shown->Kind() == ControlKind::ListBox && code == LBN_SELCHANGE) {
      ListBox* list = model.GetListBox(modelId);
      if (!list) return;
      list->SetCurSel(int(::SendMessageW(native, LB_GETCURSEL, 0, 0)));
      model.SetFocusId(modelId);
      if (list->HasStyle(kNotify)) Post(MessageKind::SelChange, modelId);
    }
    return;
  }
}

void DialogWindow::OnClose() {
  if (CloseBoxCancels(model)) Post(MessageKind::Command, IDCANCEL);
}

void DialogWindow::ShowControl(Control& control) {
  HWND native = NativeOf(control);
  if (!native) return;
  const bool enabled = control.IsWindowEnabled();
  if (bool(::IsWindowEnabled(native)) != enabled) ::EnableWindow(native, enabled ? TRUE : FALSE);
  switch (control.Kind()) {
    case ControlKind::PushButton:
    case ControlKind::Static:
    case ControlKind::GroupBox: {
      std::wstring wide = Wide(control.GetWindowText());
      if (TextOf(native) != wide) ::SetWindowTextW(native, wide.c_str());
      break;
    }
    case ControlKind::ProgressBar: {
      auto& bar = static_cast<ProgressBar&>(control);
      PBRANGE range{};
      ::SendMessageW(native, PBM_GETRANGE, FALSE, LPARAM(&range));
      if (range.iLow != bar.GetRangeLow() || range.iHigh != bar.GetRangeHigh()) {
        ::SendMessageW(native, PBM_SETRANGE32, WPARAM(bar.GetRangeLow()), LPARAM(bar.GetRangeHigh()));
      }
      if (int(::SendMessageW(native, PBM_GETPOS, 0, 0)) != bar.GetPos()) {
        ::SendMessageW(native, PBM_SETPOS, WPARAM(bar.GetPos()), 0);
      }
      break;
    }
    case ControlKind::ListBox:
      break;
  }
  TheTrace().ControlShown(Template(), control);
}

// Marks the line the model has selected, or none. With `scroll` it is brought into view, as when
// the program selects a line; a line added or removed elsewhere leaves the view where it was.
void DialogWindow::FollowSelection(ListBox& list, bool scroll) {
  HWND native = NativeOf(list);
  const int wanted = list.GetCurSel();
  if (scroll) {
    ::SendMessageW(native, LB_SETCURSEL, WPARAM(wanted), 0);
    return;
  }
  if (int(::SendMessageW(native, LB_GETCURSEL, 0, 0)) == wanted) return;
  LRESULT top = ::SendMessageW(native, LB_GETTOPINDEX, 0, 0);
  ::SendMessageW(native, LB_SETCURSEL, WPARAM(wanted), 0);
  ::SendMessageW(native, LB_SETTOPINDEX, WPARAM(top), 0);
}

void DialogWindow::ShowList(ListBox& list, ListChange change, int index) {
  HWND native = NativeOf(list);
  if (!native) return;
  switch (change) {
    case ListChange::Inserted:
      ::SendMessageW(native, LB_INSERTSTRING, WPARAM(index), LPARAM(Wide(list.GetText(index)).c_str()));
      break;
    case ListChange::Deleted:
      ::SendMessageW(native, LB_DELETESTRING, WPARAM(index), 0);
      break;
    case ListChange::Reset:
      ::SendMessageW(native, LB_RESETCONTENT, 0, 0);
      break;
    case ListChange::Selection:
      break;
  }
  TheTrace().ListShown(Template(), list, change, index);
  // An insertion or deletion may have moved the selection with its line: follow the model.
  FollowSelection(list, change == ListChange::Selection);
}

void DialogWindow::ShowCaption() {
  std::string caption = model.GetWindowText();
  ::SetWindowTextW(hwnd, Wide(caption).c_str());
  TheTrace().CaptionShown(Template(), caption);
}

void DialogWindow::TraceLayout() {
  if (!TheTrace().On()) return;
  POINT client{0, 0};
  ::ClientToScreen(hwnd, &client);
  RECT size;
  ::GetClientRect(hwnd, &size);
  TheTrace().WindowOpened(Template(), client.x, client.y, size.right, size.bottom, model.GetWindowText());
  long index = 0;
  for (const auto& [control, native] : natives) {
    RECT at;
    ::GetWindowRect(native, &at);
    TheTrace().ControlPlaced(Template(), index++, control->GetDlgCtrlID(), at.left, at.top, at.right - at.left,
                             at.bottom - at.top);
    if (control->Kind() == ControlKind::ListBox) {
      TheTrace().ListRows(Template(), control->GetDlgCtrlID(), long(::SendMessageW(native, LB_GETITEMHEIGHT, 0, 0)));
    }
  }
}

void DialogWindow::FocusFromModel() {
  const int wanted = model.GetFocusId();
  if (wanted == 0 || wanted == nativeFocus) return;
  Control* control = model.GetControl(wanted);
  HWND native = control ? NativeOf(*control) : nullptr;
  if (!native || !::IsWindowEnabled(native)) return;
  nativeFocus = wanted;
  // Through the dialog manager, so that the default-button border moves along as it does on Tab.
  ::SendMessageW(hwnd, WM_NEXTDLGCTL, WPARAM(native), TRUE);
}

void DialogWindow::FocusFromNative(HWND focus) {
  for (const auto& [control, native] : natives) {
    if (native != focus) continue;
    const int id = control->GetDlgCtrlID();
    if (id == nativeFocus) return;
    nativeFocus = id;
    model.SetFocusId(id);
    return;
  }
}

}  // namespace ui::win32
