// The rules both window backends share: the message-box answers, the close box, the waits, which
// window owns a new one, and the trace lines that the tests driving the windows from outside read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/file_bytes.h"
#include "ui/backend_trace.h"
#include "ui/dialog.h"
#include "ui/headless/headless_backend.h"
#include "ui/list_box.h"
#include "ui/message.h"
#include "ui/open_windows.h"
#include "ui/progress_bar.h"
#include "ui/window_rules.h"

namespace {

using testing_support::FakeClock;
using ui::ControlKind;

ui::ControlTemplate Control(int id, ControlKind kind, const char* text = "", uint32_t style = 0) {
  return ui::ControlTemplate{id, kind, text, 0, 0, 50, 14, style};
}

ui::DialogTemplate Layout(std::vector<ui::ControlTemplate> controls, int id = 0, bool appWindow = false) {
  ui::DialogTemplate layout;
  layout.id = id;
  layout.appWindow = appWindow;
  layout.controls = std::move(controls);
  return layout;
}

TEST(WindowRules, AMessageBoxAnswersTheChoiceOfAYesNoBoxAndOtherwiseItsDefault) {
  constexpr uint32_t kYesNoCancel = 0x3;
  constexpr uint32_t kRetryCancel = 0x5;
  struct Case {
    uint32_t style;
    int chosen;
    int answer;
  };
  const Case cases[] = {
      {ui::MB_OK, ui::IDOK, ui::IDOK},
      {ui::MB_OK, 0, ui::IDOK},
      {ui::MB_YESNO, ui::IDYES, ui::IDYES},
      {ui::MB_YESNO, ui::IDNO, ui::IDNO},
      {ui::MB_YESNO | ui::MB_ICONHAND, ui::IDYES, ui::IDYES},
      // Escape or the close box: no choice, which a Yes/No box can only mean as No.
      {ui::MB_YESNO, 0, ui::IDNO},
      {ui::MB_YESNO | ui::MB_ICONHAND, ui::IDCANCEL, ui::IDNO},
      // Button sets that share bits with MB_YESNO are not Yes/No boxes.
      {kRetryCancel, ui::IDYES, ui::IDOK},
      {kYesNoCancel, ui::IDNO, ui::IDOK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::MessageBoxAnswer(c.style, c.chosen), c.answer) << "style " << c.style << " chosen " << c.chosen;
  }
}

TEST(WindowRules, OnlyTheHandIconIsTheStopIcon) {
  constexpr uint32_t kIconQuestion = 0x20;
  constexpr uint32_t kIconExclamation = 0x30;
  constexpr uint32_t kIconAsterisk = 0x40;
  EXPECT_TRUE(ui::HasStopIcon(ui::MB_ICONHAND));
  EXPECT_TRUE(ui::HasStopIcon(ui::MB_YESNO | ui::MB_ICONHAND));
  EXPECT_FALSE(ui::HasStopIcon(ui::MB_OK));
  EXPECT_FALSE(ui::HasStopIcon(ui::MB_YESNO));
  EXPECT_FALSE(ui::HasStopIcon(kIconQuestion));
  EXPECT_FALSE(ui::HasStopIcon(kIconExclamation));  // shares the hand's bit
  EXPECT_FALSE(ui::HasStopIcon(kIconAsterisk));
}

TEST(WindowRules, AnIdleLoopWaitsForTheNextTimerButNeverLongerThanTheIdleWait) {
  const uint32_t cases[][2] = {
      {0, 0},
      {1, 1},
      {250, 250},
      {ui::kIdleWaitMs, ui::kIdleWaitMs},
      {ui::kIdleWaitMs + 1, ui::kIdleWaitMs},
      {ui::kWaitForever, ui::kIdleWaitMs},
  };
  for (const auto& [maxMs, waitMs] : cases) EXPECT_EQ(ui::IdleWaitMs(maxMs), waitMs) << "maxMs " << maxMs;
}

TEST(WindowRules, TheCloseBoxCancelsUnlessTheCancelButtonIsThereAndDisabled) {
  ui::Dialog withoutCancel(Layout({Control(ui::IDOK, ControlKind::PushButton, "OK")}), nullptr);
  ui::Dialog withCancel(Layout({Control(ui::IDCANCEL, ControlKind::PushButton, "Cancel")}), nullptr);
  ui::Dialog withDisabledCancel(Layout({Control(ui::IDCANCEL, ControlKind::PushButton, "Cancel", ui::kDisabled)}),
                                nullptr);
  // A control with Cancel's id that is no button does not count as the Cancel button.
  ui::Dialog withCancelIdOnAList(Layout({Control(ui::IDCANCEL, ControlKind::ListBox, "", ui::kDisabled)}), nullptr);

  EXPECT_TRUE(ui::CloseBoxCancels(withoutCancel));
  EXPECT_TRUE(ui::CloseBoxCancels(withCancel));
  EXPECT_FALSE(ui::CloseBoxCancels(withDisabledCancel));
  EXPECT_TRUE(ui::CloseBoxCancels(withCancelIdOnAList));

  withDisabledCancel.GetButton(ui::IDCANCEL)->EnableWindow(true);
  EXPECT_TRUE(ui::CloseBoxCancels(withDisabledCancel));
}

// While a toolkit's message box runs its own loop, the framework is looked at again when its next
// timer is due, at once when messages wait, and at least every kBoxTimerCheckMs.
TEST(WindowRules, AMessageBoxLooksAtTheFrameworkWhenItsNextTimerIsDueOrAtOnceForQueuedMessages) {
  FakeClock clock;
  ui::headless::HeadlessBackend backend;
  ui::ScopedBackend installed(backend);
  std::vector<uint32_t> delays;
  class Probe : public ui::Dialog {
   public:
    Probe(FakeClock& clock, std::vector<uint32_t>& delays)
        : ui::Dialog(ui::DialogTemplate(), nullptr), clock(clock), delays(delays) {}
    int OnInitDialog() override {
      delays.push_back(ui::BoxTimerDelayMs());  // no timer
      SetTimer(1, 30);
      delays.push_back(ui::BoxTimerDelayMs());
      SetTimer(1, ui::kBoxTimerCheckMs * 5);
      delays.push_back(ui::BoxTimerDelayMs());
      SetTimer(1, 30);
      clock.Sleep(45);  // overdue
      delays.push_back(ui::BoxTimerDelayMs());
      SetTimer(1, ui::kBoxTimerCheckMs * 5);
      ui::PostMessage(ui::Message{ui::MessageKind::Command, this, 9, 0});
      delays.push_back(ui::BoxTimerDelayMs());
      EndDialog(ui::IDOK);
      return 1;
    }
    void OnCommand(int) override {}

   private:
    FakeClock& clock;
    std::vector<uint32_t>& delays;
  } probe(clock, delays);
  probe.DoModal();
  EXPECT_EQ(delays, (std::vector<uint32_t>{ui::kBoxTimerCheckMs, 30, ui::kBoxTimerCheckMs, 1, 1}));
}

// Stands for a backend's window: all the rule needs is the dialog it shows.
struct FakeWindow {
  ui::Dialog* dialog;
  ui::Dialog& Model() { return *dialog; }
};

TEST(OpenWindows, ANewWindowIsOwnedByItsParentsWindowElseTheActiveOneUnlessItIsAnApplicationWindow) {
  ui::Dialog main(Layout({}, 1, true), nullptr);
  ui::Dialog other(Layout({}, 2), nullptr);
  ui::Dialog childOfMain(Layout({}, 3), &main);
  ui::Dialog orphan(Layout({}, 4), nullptr);
  ui::Dialog secondApp(Layout({}, 5, true), nullptr);
  ui::Dialog childOfClosed(Layout({}, 6), &orphan);
  FakeWindow mainWindow{&main};
  FakeWindow otherWindow{&other};

  ui::OpenWindows<FakeWindow> windows;
  EXPECT_EQ(windows.OwnerFor(orphan), nullptr);
  EXPECT_EQ(windows.Active(), nullptr);

  windows.Add(&mainWindow);
  windows.Add(&otherWindow);
  EXPECT_EQ(windows.Active(), &otherWindow);
  EXPECT_EQ(windows.Of(main), &mainWindow);
  EXPECT_EQ(windows.Of(orphan), nullptr);

  EXPECT_EQ(windows.OwnerFor(childOfMain), &mainWindow);     // the parent's, though another is active
  EXPECT_EQ(windows.OwnerFor(orphan), &otherWindow);         // no parent: the active one
  EXPECT_EQ(windows.OwnerFor(childOfClosed), &otherWindow);  // a parent without a window: the active one
  EXPECT_EQ(windows.OwnerFor(secondApp), nullptr);           // an application window stands alone

  windows.Remove(&otherWindow);
  EXPECT_FALSE(windows.Contains(&otherWindow));
  EXPECT_EQ(windows.Active(), &mainWindow);
  EXPECT_EQ(windows.size(), 1u);
}

// The readers parse these lines by their words, so every one is pinned here byte for byte.
TEST(BackendTrace, EachLineIsWrittenExactlyAsTheReadersOfTheTraceExpect) {
  const std::string path = ::testing::TempDir() + "bsplift_backend_trace_test.txt";
  std::remove(path.c_str());
  ui::Dialog dialog(Layout({Control(ui::IDOK, ControlKind::PushButton, "Start"),
                            Control(ui::IDCANCEL, ControlKind::PushButton, "Can\\cel", ui::kDisabled),
                            Control(1007, ControlKind::ProgressBar), Control(1009, ControlKind::ListBox),
                            Control(ui::kStaticId, ControlKind::Static, "Found:")},
                           130),
                    nullptr);
  dialog.GetProgressBar(1007)->SetRange(0, 480);
  dialog.GetProgressBar(1007)->SetPos(120);
  dialog.GetListBox(1009)->AddString("00:11:22:33:44:55\t10.0.0.7\tLine\nnext");

  ui::BackendTrace trace;
  EXPECT_FALSE(trace.On());
  trace.WindowClosed(1);  // no file yet: nothing
  trace.Open(path.c_str());
  ASSERT_TRUE(trace.On());
  trace.WindowOpened(130, 12, -4, 400, 300, "Upgrade\tnow");
  trace.ControlPlaced(130, 0, ui::IDOK, 20, 30, 75, 23);
  trace.ControlPlaced(130, 4, ui::kStaticId, 20, 60, 75, 13);
  trace.ListRows(130, 1009, 17);
  trace.CaptionShown(130, "Upgrading");
  trace.ControlShown(130, *dialog.GetButton(ui::IDOK));
  trace.ControlShown(130, *dialog.GetButton(ui::IDCANCEL));
  trace.ControlShown(130, *dialog.GetProgressBar(1007));
  trace.ControlShown(130, *dialog.GetControl(ui::kStaticId));  // statics: nothing
  trace.ControlShown(130, *dialog.GetListBox(1009));           // lists report through ListShown
  trace.ListShown(130, *dialog.GetListBox(1009), ui::ListChange::Inserted, 0);
  trace.ListShown(130, *dialog.GetListBox(1009), ui::ListChange::Selection, 0);
  trace.ListShown(130, *dialog.GetListBox(1009), ui::ListChange::Selection, -1);
  trace.ListShown(130, *dialog.GetListBox(1009), ui::ListChange::Deleted, 0);
  trace.ListShown(130, *dialog.GetListBox(1009), ui::ListChange::Reset, -1);
  trace.BoxShown(ui::MB_YESNO | ui::MB_ICONHAND, "Really?\nSure");
  trace.BoxAnswered(ui::IDNO);
  trace.WindowClosed(130);
  trace.Close();
  EXPECT_FALSE(trace.On());

  const std::string written = testing_support::ReadFileBytes(path);
  std::remove(path.c_str());
  EXPECT_EQ(written,
            "open 130 12 -4 400 300 Upgrade\\tnow\n"
            "control 130 0 1 20 30 75 23\n"
            "control 130 4 -1 20 60 75 13\n"
            "rows 130 1009 17\n"
            "caption 130 Upgrading\n"
            "button 130 1 1 Start\n"
            "button 130 2 0 Can\\\\cel\n"
            "bar 130 1007 0 480 120\n"
            "insert 130 1009 0 00:11:22:33:44:55\\t10.0.0.7\\tLine\\nnext\n"
            "select 130 1009 0\n"
            "select 130 1009 -1\n"
            "delete 130 1009 0\n"
            "reset 130 1009\n"
            "box 20 Really?\\nSure\n"
            "answer 7\n"
            "close 130\n");
}

}  // namespace
