/*
 * Shows one framework dialog as a wxDialog: the constructor sizes it from the template's dialog
 * units, makes one native window per control and records it in `shown`, and binds focus, click,
 * selection, key and close events that turn into framework messages through Post. Later model
 * changes arrive through ShowControl, ShowList and ShowCaption, and SyncFocus pushes the model's
 * focus out. nativeFocus keeps the last focused id from either direction, so neither direction
 * sends it back to the other. Once `detached` is set, every handler leaves the model alone and
 * Post posts nothing.
 */
#include "ui/wx/dialog_window.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <string>

#include "ui/backend_trace.h"
#include "ui/window_rules.h"
#include "ui/wx/drawn_controls.h"
#include "ui/wx/wx_keys.h"
#include "ui/wx/wx_text.h"

namespace ui::wx {

wxFont DialogWindow::DialogFont() const {
  const DialogTemplate& layout = model.Layout();
  wxFont standard = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // A template naming no font, or the shell dialog font, gets the system GUI font; a named face wx
  // cannot make (not IsOk) falls back to it too.
  if (layout.font.empty() || layout.font == kShellDialogFont) return standard;
  wxFont named = standard;
  named.SetFaceName(ToWx(layout.font));
  // Without a point size the named font keeps the standard font's size.
  if (layout.pointSize > 0) named.SetPointSize(layout.pointSize);
  return named.IsOk() ? named : standard;
}

DialogWindow::DialogWindow(wxWindow* parent, Dialog& dialog)
    : wxDialog(parent, wxID_ANY, ToWx(dialog.GetWindowText()), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      model(dialog),
      templateId(dialog.Layout().id) {
  SetFont(DialogFont());
  // Measured after SetFont: the alphabet's extent and the character height give this font's base
  // units, which turn every template coordinate into pixels.
  wxSize letters = GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  base = BaseUnitsOfFont(letters.x, GetCharHeight());
  const DialogTemplate& layout = model.Layout();
  // The template size is the client area; caption and frame come on top.
  SetClientSize(DialogXToPixels(layout.width, base), DialogYToPixels(layout.height, base));

  for (const auto& owned : model.Controls()) {
    Control& control = *owned;
    wxWindow* made = MakeControl(control);
    made->SetFont(GetFont());
    // Only buttons and lists take focus, so only they report it; Skip lets wx still move the
    // focus.
    if (control.Kind() == ControlKind::PushButton || control.Kind() == ControlKind::ListBox) {
      int id = control.GetDlgCtrlID();
      made->Bind(wxEVT_SET_FOCUS, [this, id](wxFocusEvent& event) {
        event.Skip();
        if (detached) return;
        // Recorded so that SyncFocus does not set the same focus again.
        nativeFocus = id;
        model.SetFocusId(id);
      });
    }
    shown[&control] = made;
    // Must follow the entry in `shown`, which ShowControl looks the native window up in; it
    // applies the enabled state, texts and bar values.
    ShowControl(control);
    if (auto* list = dynamic_cast<ListBox*>(&control)) {
      // The native list starts with the model's lines in order, then its selection.
      for (int i = 0; i < list->GetCount(); ++i) static_cast<LineList*>(made)->Insert(i, list->GetText(i));
      static_cast<LineList*>(made)->Select(list->GetCurSel(), true);
    }
  }
  // The char hook sees keys before the focused control does.
  Bind(wxEVT_CHAR_HOOK, &DialogWindow::OnKey, this);
  Bind(wxEVT_CLOSE_WINDOW, &DialogWindow::OnClose, this);
}

// The native window of one control, placed as its template says, with its clicks bound.
wxWindow* DialogWindow::MakeControl(Control& control) {
  PixelRect r = ControlPixels(control.Layout(), base);
  wxPoint at(r.x, r.y);
  wxSize size(r.width, r.height);
  switch (control.Kind()) {
    case ControlKind::GroupBox:
      return new wxStaticBox(this, wxID_ANY, ToWx(control.GetWindowText()), at, size);
    case ControlKind::Static:
      return new wxStaticText(this, wxID_ANY, ToWx(control.GetWindowText()), at, size, wxST_NO_AUTORESIZE);
    case ControlKind::PushButton: {
      auto* button = new wxButton(this, wxID_ANY, ToWx(control.GetWindowText()), at, size);
      int id = control.GetDlgCtrlID();
      button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) {
        if (detached) return;
        // The model's focus moves to the button before the Command is posted.
        model.SetFocusId(id);
        Post(MessageKind::Command, id);
      });
      if (control.HasStyle(kDefaultButton)) button->SetDefault();
      return button;
    }
    case ControlKind::ListBox: {
      // Tab stops are kListTabStopUnits dialog units wide with kUseTabStops, otherwise eight times
      // base.cx.
      int stops = control.HasStyle(kUseTabStops) ? DialogXToPixels(kListTabStopUnits, base) : 8 * base.cx;
      // The border is a window of its own behind the list; the list stays a direct child of the
      // dialog, so that Tab reaches it.
      auto* border = new SunkenBorder(this, at, size);
      // Half the difference between outer and client size is one side's border width; the list
      // sits inside it.
      wxSize edge = (border->GetSize() - border->GetClientSize()) / 2;
      auto* list = new LineList(this, at + wxPoint(edge.x, edge.y), border->GetClientSize(), stops);
      int id = control.GetDlgCtrlID();
      list->Bind(wxEVT_LISTBOX, [this, id, list](wxCommandEvent&) {
        if (detached) return;
        ListBox* listModel = model.GetListBox(id);
        if (!listModel) return;
        // The model takes the native selection first; only a kNotify list turns it into a
        // SelChange.
        listModel->SetCurSel(list->GetSelection());
        model.SetFocusId(id);
        if (listModel->HasStyle(kNotify)) Post(MessageKind::SelChange, id);
      });
      // The list, not the border, is what `shown` maps the control to.
      return list;
    }
    case ControlKind::ProgressBar:
      return new Bar(this, at, size);
  }
  return nullptr;
}

wxWindow* DialogWindow::ControlWindow(const Control& control) const {
  auto found = shown.find(&control);
  return found == shown.end() ? nullptr : found->second;
}

void DialogWindow::Post(MessageKind kind, int id, uint32_t key) {
  if (!detached) PostMessage(Message{kind, &model, id, key});
}

// Every key-down goes to the dialog as a message, as a Windows dialog's message loop sees it.
// Enter and Escape are the dialog's alone; the others go on to the focused control too (Tab moves
// the focus, arrows move in a list), which is what the dialog keys leave them to on Windows.
void DialogWindow::OnKey(wxKeyEvent& event) {
  // Detached, keys pass on untouched.
  if (detached) return event.Skip();
  uint32_t key = VirtualKey(event.GetKeyCode());
  // Keys VirtualKey maps to 0 are not posted but still reach the control.
  if (key != 0) Post(MessageKind::KeyDown, 0, key);
  // Swallowing Enter and Escape keeps wx from pressing the default button or closing a second
  // time.
  if (key != VK_RETURN && key != VK_ESCAPE) event.Skip();
}

void DialogWindow::OnClose(wxCloseEvent& event) {
  // The window always stays when it can; the close box only ever posts IDCANCEL, and only when
  // CloseBoxCancels allows.
  if (event.CanVeto()) event.Veto();
  if (detached) return;
  if (CloseBoxCancels(model)) Post(MessageKind::Command, IDCANCEL);
}

void DialogWindow::ShowControl(Control& control) {
  wxWindow* native = ControlWindow(control);
  if (!native) return;
  // Native state is written only where it differs from the model.
  if (native->IsEnabled() != control.IsWindowEnabled()) native->Enable(control.IsWindowEnabled());
  switch (control.Kind()) {
    case ControlKind::PushButton:
    case ControlKind::Static:
    case ControlKind::GroupBox: {
      wxString text = ToWx(control.GetWindowText());
      if (native->GetLabel() != text) native->SetLabel(text);
      break;
    }
    case ControlKind::ProgressBar: {
      auto& bar = static_cast<ProgressBar&>(control);
      static_cast<Bar*>(native)->Set(bar.GetRangeLow(), bar.GetRangeHigh(), bar.GetPos());
      break;
    }
    case ControlKind::ListBox:
      // A list's lines come through ShowList; here only its enabled state.
      break;
  }
  TheTrace().ControlShown(Template(), control);
  native->Refresh();
}

void DialogWindow::ShowList(ListBox& list, ListChange change, int index) {
  auto* native = static_cast<LineList*>(ControlWindow(list));
  if (!native) return;
  switch (change) {
    case ListChange::Inserted:
      // The index is the line's position in the model after the change, so GetText(index) is the
      // new line.
      native->Insert(index, list.GetText(index));
      break;
    case ListChange::Deleted:
      native->Delete(index);
      break;
    case ListChange::Reset:
      native->Clear();
      break;
    case ListChange::Selection:
      break;
  }
  TheTrace().ListShown(Template(), list, change, index);
  // An insertion or deletion may have moved the selection with its line: follow the model.
  native->Select(list.GetCurSel(), change == ListChange::Selection);
}

void DialogWindow::ShowCaption() {
  std::string caption = model.GetWindowText();
  SetTitle(ToWx(caption));
  TheTrace().CaptionShown(Template(), caption);
}

void DialogWindow::SyncFocus() {
  int wanted = model.GetFocusId();
  // 0 means the model wants no focus; equal to nativeFocus means it is there already.
  if (wanted == 0 || wanted == nativeFocus) return;
  Control* control = model.GetControl(wanted);
  wxWindow* native = control ? ControlWindow(*control) : nullptr;
  // A missing or disabled control leaves nativeFocus as it was, so a later call tries again.
  if (!native || !native->IsEnabled()) return;
  nativeFocus = wanted;
  native->SetFocus();
}

void DialogWindow::TraceLayout() {
  if (!TheTrace().On()) return;
  // The client origin in screen coordinates, where a test driving the windows clicks.
  wxPoint client = ClientToScreen(wxPoint(0, 0));
  wxSize size = GetClientSize();
  TheTrace().WindowOpened(Template(), client.x, client.y, size.x, size.y, model.GetWindowText());
  // Counts controls in model order.
  long index = 0;
  for (const auto& control : model.Controls()) {
    wxWindow* native = ControlWindow(*control);
    // For a list this is the inner list window, not its border.
    wxPoint at = native->GetScreenPosition();
    wxSize extent = native->GetSize();
    TheTrace().ControlPlaced(Template(), index++, control->GetDlgCtrlID(), at.x, at.y, extent.x, extent.y);
    if (auto* list = dynamic_cast<LineList*>(native)) {
      // The row height lets the trace reader find each line of the list.
      TheTrace().ListRows(Template(), control->GetDlgCtrlID(), list->RowHeight());
    }
  }
}

void DialogWindow::PaintNow() {
  // Paints the dialog's out-of-date areas now, then each control's, without waiting for the event
  // loop.
  Update();
  for (auto& [control, native] : shown) native->Update();
}

}  // namespace ui::wx
