#include "ui/win32/win32_backend.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/backend_trace.h"
#include "ui/message.h"
#include "ui/win32/wide_text.h"
#include "ui/window_rules.h"

namespace ui::win32 {
namespace {

// Native messages one PollInput handles at most before it lets the framework run, so that a flood
// of input (or a window that keeps asking to be painted) cannot hold the framework's loop.
constexpr int kMaxNativeMessagesPerPoll = 256;
// Paint messages one paint-only pass dispatches at most, for the same reason.
constexpr int kMaxPaintsPerPass = 256;

// Keeps the framework's timers firing while the message box runs its own loop, as a Windows message
// box dispatches a dialog's timers. One shot at a time, so that a handler that opens a box of its own
// is not entered again from the outer box's timer meanwhile.
class FrameworkTimers {
 public:
  FrameworkTimers() {
    Running().push_back(this);
    Schedule();
  }
  ~FrameworkTimers() {
    if (timer) ::KillTimer(nullptr, timer);
    std::erase(Running(), this);
  }
  FrameworkTimers(const FrameworkTimers&) = delete;
  FrameworkTimers& operator=(const FrameworkTimers&) = delete;

 private:
  static std::vector<FrameworkTimers*>& Running() {
    static std::vector<FrameworkTimers*> running;
    return running;
  }

  static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD) {
    for (FrameworkTimers* timers : Running()) {
      if (timers->timer != id) continue;
      ::KillTimer(nullptr, id);
      timers->timer = 0;
      DispatchOne();
      // Still there: the box that owns it is the loop that called this.
      timers->Schedule();
      return;
    }
  }

  void Schedule() { timer = ::SetTimer(nullptr, 0, std::max<UINT>(BoxTimerDelayMs(), USER_TIMER_MINIMUM), Fire); }

  UINT_PTR timer = 0;
};

}  // namespace

Win32Backend::~Win32Backend() {
  while (DialogWindow* active = windows.Active()) DialogDestroyed(active->Model());
}

DialogWindow* Win32Backend::WindowOfNative(HWND native) const {
  if (!native) return nullptr;
  HWND root = ::GetAncestor(native, GA_ROOT);
  for (DialogWindow* window : windows) {
    if (window->Handle() == root) return window;
  }
  return nullptr;
}

int Win32Backend::DialogCreated(Dialog& dialog) {
  DialogWindow* owner = windows.OwnerFor(dialog);
  auto window = std::make_unique<DialogWindow>(dialog);
  if (!window->Create(owner ? owner->Handle() : nullptr, dialog.Layout().appWindow)) return 0;
  DialogWindow& shown = *window.release();
  windows.Add(&shown);
  shown.Show();
  shown.TraceLayout();
  return 1;
}

void Win32Backend::DialogDestroyed(Dialog& dialog) {
  std::unique_ptr<DialogWindow> window(windows.Of(dialog));
  if (!window) return;
  windows.Remove(window.get());
  TheTrace().WindowClosed(window->Template());
  window->Destroy();
  if (DialogWindow* active = windows.Active()) ::SetForegroundWindow(active->Handle());
}

void Win32Backend::ControlChanged(Dialog& dialog, Control& control) {
  if (DialogWindow* window = windows.Of(dialog)) window->ShowControl(control);
}

void Win32Backend::ListChanged(Dialog& dialog, ListBox& list, ListChange change, int index) {
  if (DialogWindow* window = windows.Of(dialog)) window->ShowList(list, change, index);
}

void Win32Backend::CaptionChanged(Dialog& dialog) {
  if (DialogWindow* window = windows.Of(dialog)) window->ShowCaption();
}

void Win32Backend::Repaint(Dialog& dialog) {
  if (windows.Of(dialog)) PaintOnly();
}

void Win32Backend::PaintOnly() {
  // Looking at the queue also tells the desktop the program still answers. Only paint messages
  // leave it; input and timers stay queued, in order, for the loop once the step is over.
  MSG message;
  for (int i = 0; i < kMaxPaintsPerPass && ::PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) {
    ::DispatchMessageW(&message);
  }
  for (DialogWindow* window : windows) {
    ::RedrawWindow(window->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

int Win32Backend::ShowMessageBox(const std::string& text, uint32_t style) {
  TheTrace().BoxShown(style, text);
  DialogWindow* owner = windows.Active();
  HWND ownerHandle = owner ? owner->Handle() : nullptr;
  int chosen;
  {
    FrameworkTimers timers;
    chosen = ::MessageBoxW(ownerHandle, Wide(text).c_str(), Wide(kMessageBoxCaption).c_str(), UINT(style));
  }
  const int answer = MessageBoxAnswer(style, chosen);
  TheTrace().BoxAnswered(answer);
  if (owner && WindowOfNative(ownerHandle) == owner) ::SetForegroundWindow(ownerHandle);
  return answer;
}

void Win32Backend::FocusFromNative() {
  HWND focus = ::GetFocus();
  if (DialogWindow* window = WindowOfNative(focus)) window->FocusFromNative(focus);
}

// Every key-down goes to the dialog as a message, as a Windows dialog's message loop sees it.
// Enter and Escape are the dialog's alone: the dialog manager would turn them into IDOK / IDCANCEL
// (or the default button's command) a second time. The others go on to the dialog manager (Tab
// moves the focus, arrows move in a list, the space bar presses a button).
void Win32Backend::Handle(MSG& message) {
  DialogWindow* window = WindowOfNative(message.hwnd);
  if (window && (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN)) {
    const auto key = uint32_t(message.wParam);
    ui::PostMessage(Message{MessageKind::KeyDown, &window->Model(), 0, key});
    if (key == VK_RETURN || key == VK_ESCAPE) return;
  }
  if (window && ::IsDialogMessageW(window->Handle(), &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

void Win32Backend::PollInput() {
  if (DialogWindow* active = windows.Active()) active->FocusFromModel();
  // Until the first native message that made a framework message: the framework dispatches that
  // one before the next native message is looked at, so the model changes in the order input came.
  const size_t queued = QueuedMessages();
  MSG message;
  for (int i = 0; i < kMaxNativeMessagesPerPoll && QueuedMessages() == queued &&
                  ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       ++i) {
    Handle(message);
    FocusFromNative();
  }
}

void Win32Backend::WaitForInput(uint32_t maxMs) {
  if (DialogWindow* active = windows.Active()) active->FocusFromModel();
  if (maxMs == 0) return;
  // Also wakes for input that is queued already but was left there by the last poll.
  ::MsgWaitForMultipleObjectsEx(0, nullptr, IdleWaitMs(maxMs), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace ui::win32
