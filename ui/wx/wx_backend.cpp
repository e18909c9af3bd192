#include "ui/wx/wx_backend.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <vector>

#include "ui/backend_trace.h"
#include "ui/message.h"
#include "ui/window_rules.h"
#include "ui/wx/wx_text.h"

namespace ui::wx {
namespace {

bool IsPaintEvent(GdkEventType type) {
  switch (type) {
    case GDK_EXPOSE:
    case GDK_CONFIGURE:
    case GDK_MAP:
    case GDK_UNMAP:
    case GDK_VISIBILITY_NOTIFY:
    case GDK_WINDOW_STATE:
    case GDK_PROPERTY_NOTIFY:
    case GDK_DAMAGE:
    case GDK_SETTING:
      return true;
    default:
      return false;
  }
}

// Keeps the framework's timers firing while the toolkit's own loop runs a message box.
class FrameworkTimers : public wxTimer {
 public:
  FrameworkTimers() { Schedule(); }
  void Notify() override {
    DispatchOne();
    Schedule();
  }

 private:
  void Schedule() { StartOnce(int(BoxTimerDelayMs())); }
};

// The framework's answer from the box's button.
int Chosen(int wxAnswer) {
  if (wxAnswer == wxID_YES) return IDYES;
  if (wxAnswer == wxID_NO) return IDNO;
  return 0;
}

}  // namespace

WxBackend::WxBackend() : loop(new wxGUIEventLoop) { wxEventLoopBase::SetActive(loop.get()); }

WxBackend::~WxBackend() { wxEventLoopBase::SetActive(nullptr); }

int WxBackend::DialogCreated(Dialog& dialog) {
  auto* window = new DialogWindow(windows.OwnerFor(dialog), dialog);
  window->CentreOnParent();
  windows.Add(window);
  window->Show();
  // The dialog is modal: while it is up, the others take no input (they still paint).
  if (windows.size() > 1) gtk_window_set_modal(GTK_WINDOW(window->GetHandle()), TRUE);
  window->TraceLayout();
  return 1;
}

void WxBackend::DialogDestroyed(Dialog& dialog) {
  DialogWindow* window = windows.Of(dialog);
  if (!window) return;
  windows.Remove(window);
  TheTrace().WindowClosed(window->Template());
  window->Detach();
  window->Hide();
  window->Destroy();
  if (DialogWindow* active = windows.Active()) active->Raise();
}

void WxBackend::ControlChanged(Dialog& dialog, Control& control) {
  if (DialogWindow* window = windows.Of(dialog)) window->ShowControl(control);
}

void WxBackend::ListChanged(Dialog& dialog, ListBox& list, ListChange change, int index) {
  if (DialogWindow* window = windows.Of(dialog)) window->ShowList(list, change, index);
}

void WxBackend::CaptionChanged(Dialog& dialog) {
  if (DialogWindow* window = windows.Of(dialog)) window->ShowCaption();
}

void WxBackend::Repaint(Dialog& dialog) {
  if (windows.Of(dialog)) PaintOnly();
}

void WxBackend::PaintOnly() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // Reading the display also answers the window manager's pings. Input stays queued, in order,
  // for the loop to dispatch once the step is over.
  std::vector<GdkEvent*> later;
  while (GdkEvent* event = gdk_display_get_event(display)) {
    if (IsPaintEvent(event->type)) {
      gtk_main_do_event(event);
      gdk_event_free(event);
    } else {
      later.push_back(event);
    }
  }
  for (GdkEvent* event : later) {
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
  for (DialogWindow* window : windows) {
    if (!window->IsShown()) continue;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_check_resize(GTK_CONTAINER(window->GetHandle()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    window->PaintNow();
  }
  gdk_display_flush(display);
}

int WxBackend::ShowMessageBox(const std::string& text, uint32_t style) {
  long boxStyle = IsYesNoBox(style) ? wxYES_NO : wxOK;
  if (HasStopIcon(style)) boxStyle |= wxICON_STOP;
  TheTrace().BoxShown(style, text);
  DialogWindow* owner = windows.Active();
  wxMessageDialog box(owner, ToWx(text), kMessageBoxCaption, boxStyle);
  int answer;
  {
    FrameworkTimers timers;
    answer = MessageBoxAnswer(style, Chosen(box.ShowModal()));
  }
  TheTrace().BoxAnswered(answer);
  if (owner && windows.Contains(owner)) owner->Raise();
  return answer;
}

void WxBackend::SyncFocus() {
  if (DialogWindow* active = windows.Active()) active->SyncFocus();
}

void WxBackend::PollInput() {
  SyncFocus();
  // One toolkit event a call: a handler that pumps gets the rest on its next turn, in order.
  if (loop->Pending()) loop->Dispatch();
}

void WxBackend::WaitForInput(uint32_t maxMs) {
  SyncFocus();
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  if (!loop->Pending()) loop->ProcessIdle();
  if (maxMs == 0) return;
  loop->DispatchTimeout(IdleWaitMs(maxMs));
}

}  // namespace ui::wx
