// The main dialog in its real modal loop on a simulated LAN, with a person at the keyboard: the
// headless backend's driver acts on what the dialog shows, at moments of the virtual clock.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/main_dialog.h"
#include "app/main_dialog_template.h"
#include "net/server.h"
#include "platform/socket.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/scripted_person.h"
#include "tests/support/test_world.h"
#include "tests/support/text_lines.h"
#include "ui/headless/headless_backend.h"

namespace {

using platform::MakeAddress;
using testing_support::Click;
using testing_support::Controller;
using testing_support::DiscoveryAnswer;
using testing_support::Press;
using testing_support::Select;
using ui::headless::HeadlessBackend;
using testing_support::Lines;

constexpr uint32_t kPcAddress = MakeAddress(192, 168, 1, 10);
constexpr uint32_t kSomeKey = 0x41;  // 'A'

// Members are built in declaration order and destroyed in reverse: the controllers need the world,
// the backend needs the person, and the scoped install needs the backend, so the backend is
// uninstalled before anything it points at is destroyed.
class MainDialog : public ::testing::Test {
 protected:
  MainDialog() { world.AddHost("pc", kPcAddress); }

  // Reads the device list back as the text of its lines, top to bottom, so tests compare exactly
  // what the person would see.
  static Lines Shown(CPKGLIFTDlg& dialog) { return testing_support::ListLines(dialog.DeviceList()); }

  testing_support::TestWorld world;
  testing_support::FakeControllers controllers{world};
  testing_support::ScriptedPerson person;  // moments count from the world's start
  HeadlessBackend backend{&person};
  ui::ScopedBackend installed{backend};
};

// The person acts at moment 0, before any controller can answer, reads the dialog as it opens, and
// cancels at once.
TEST_F(MainDialog, OpensWithItsCaptionTheSixFilterEntriesInOrderAndNothingSelected) {
  CPKGLIFTDlg dialog;
  std::string caption;
  Lines filters;
  int selected = 0;
  person.At(0, [&](HeadlessBackend& ui) {
    caption = dialog.GetWindowText();
    filters = testing_support::ListLines(dialog.FilterList());
    selected = dialog.FilterList().GetCurSel();
    ui.ClickButton(ui::IDCANCEL);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(caption, "Board Support Package Upgrade Utility: 1.4 Build 5.0 Rel (Core: 7.1 Build 269.0 Rel)");
  EXPECT_EQ(filters, (Lines{"ALL", "R5", "VARDO ZRT", "PD10", "PD2", "SONMARK ZRT"}));
  // LB_ERR here means no filter line is selected on opening, not that the read failed.
  EXPECT_EQ(selected, ui::LB_ERR);
}

// The on key switches only when its two presses come one right after the other. In the normal view
// a line is MAC, right-aligned address, model; the diagnostic view puts type and subtype in front.
TEST_F(MainDialog, TheDiagnosticViewSwitchesOnlyOnItsKeyPressedTwiceInARow) {
  controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(23, 9, 16, "0050C2000C03"));
  const Lines normal = {"00:50:C2:00:0A:01\t   192.168.1.21\tPD2", "00:50:C2:00:0C:03\t   192.168.1.23\tR5 (Extender)"};
  const Lines diagnostic = {"Type: 0x01 SubType: 0x02\t00:50:C2:00:0A:01\t   192.168.1.21\tPD2",
                            "Type: 0x09 SubType: 0x10\t00:50:C2:00:0C:03\t   192.168.1.23\tR5 (Extender)"};
  CPKGLIFTDlg dialog;
  std::map<std::string, Lines> seen;
  std::map<std::string, int> view;
  auto look = [&](const char* name) {
    return [&, name](HeadlessBackend&) {
      seen[name] = Shown(dialog);
      view[name] = dialog.IsDiagnosticView();
    };
  };
  // These two repaint counts are taken around the switch to show that it repaints at once instead
  // of waiting for the next refill.
  int repaintsBefore = 0;
  int repaintsAfter = 0;
  person.At(2500, Press(kDiagnosticOnKey));
  // Pressed between the two on keys, it breaks the pair, so the view stays normal at 2500.
  person.At(2500, Press(kSomeKey));
  person.At(2500, Press(kDiagnosticOnKey));
  person.At(2500, look("on key apart"));
  // Two off presses while the view is already normal leave the list as it was.
  person.At(2600, [&](HeadlessBackend& ui) {
    repaintsBefore = ui.RepaintCount(dialog);
    ui.PressKey(kDiagnosticOffKey);
    ui.PressKey(kDiagnosticOffKey);
  });
  person.At(2600, look("off key twice while off"));
  person.At(2700, Press({kDiagnosticOnKey, kDiagnosticOnKey}));
  person.At(2700, [&](HeadlessBackend& ui) {
    repaintsAfter = ui.RepaintCount(dialog);
    look("on key twice")(ui);
  });
  // A switch empties the list; by 4500 it has been refilled in the diagnostic form.
  person.At(4500, look("refilled"));
  // The on pair changes nothing while the view is already on. The off key pressed last here pairs
  // with the one at 4700, so the pair can span two moments.
  person.At(4600, Press({kDiagnosticOnKey, kDiagnosticOnKey, kDiagnosticOffKey}));
  person.At(4600, look("on key twice while on, off key once"));
  person.At(4700, Press(kDiagnosticOffKey));
  person.At(4700, look("off key twice"));
  person.At(6500, look("normal again"));
  person.At(6600, Press(ui::VK_ESCAPE));

  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(person.Done());
  EXPECT_EQ(seen["on key apart"], normal);
  EXPECT_EQ(view["on key apart"], 0);
  EXPECT_EQ(seen["off key twice while off"], normal);
  EXPECT_EQ(seen["on key twice"], Lines{});
  EXPECT_EQ(view["on key twice"], 1);
  EXPECT_EQ(repaintsAfter, repaintsBefore + 1) << "the switch repaints at once";
  EXPECT_EQ(seen["refilled"], diagnostic);
  EXPECT_EQ(seen["on key twice while on, off key once"], diagnostic);
  EXPECT_EQ(view["on key twice while on, off key once"], 1);
  EXPECT_EQ(seen["off key twice"], Lines{});
  EXPECT_EQ(view["off key twice"], 0);
  EXPECT_EQ(seen["normal again"], normal);
}

// The person never answers Yes. So both the Start click and Enter raise the warning, and neither
// changes the dialog or opens a session.
TEST_F(MainDialog, SelectingALineEnablesStartWhoseDeclinedWarningChangesNothingAndCancelLeavesNoRecordBehind) {
  controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(22, 1, 10, "0050C2000B02"));
  CPKGLIFTDlg dialog;
  bool enabledWithSelection = false;
  bool enabledWithout = true;
  bool stillOpen = false;
  person.At(2500, Select(kDeviceListId, 1));
  person.At(2500, [&](HeadlessBackend& ui) {
    enabledWithSelection = dialog.GetButton(ui::IDOK)->IsWindowEnabled();
    ui.ClickButton(ui::IDOK);
    ui.PressKey(ui::VK_RETURN);
  });
  person.At(2500, [&](HeadlessBackend& ui) {
    stillOpen = ui.ActiveDialog() == &dialog;
    // The test calls the change handler itself after clearing the selection by code, so that
    // Start's state follows the empty selection.
    dialog.DeviceList().SetCurSel(-1);
    dialog.OnSelchangeDeviceList();
    enabledWithout = dialog.GetButton(ui::IDOK)->IsWindowEnabled();
    ui.ClickButton(ui::IDCANCEL);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(enabledWithSelection);
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(enabledWithout);
  // The click and Enter each asked; the person never chose Yes, so no session was opened.
  ASSERT_EQ(backend.MessageBoxes().size(), 2u);
  // One box per attempt, each with the same warning text and a Yes/No style with the hand icon.
  for (const auto& box : backend.MessageBoxes()) {
    EXPECT_EQ(box.text, kUpgradeWarning);
    EXPECT_EQ(box.style, ui::MB_YESNO | ui::MB_ICONHAND);
    EXPECT_NE(box.answer, ui::IDYES);
  }
  EXPECT_EQ(dialog.GetStartFailure(), StartFailure::None) << "no connection was tried";
  // No server object exists after the declined warnings and the cancel.
  EXPECT_EQ(GetServer(), nullptr);
  ASSERT_EQ(dialog.DeviceList().GetCount(), 2);
  // Both lines still carry null item data after Cancel, so no per-line record is left behind.
  EXPECT_EQ(dialog.DeviceList().GetItemData(0), nullptr);
  EXPECT_EQ(dialog.DeviceList().GetItemData(1), nullptr);
}

// An installer on a LAN of mixed controllers: looks at the list, narrows it, switches to the
// diagnostic view, watches two controllers go off the air, and switches back.
TEST_F(MainDialog, TheListAsAnInstallerSeesItThroughFilterChangesViewSwitchesAndSilentControllers) {
  // a and c are kept by reference so the person can silence them partway through.
  auto& a = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));  // PD2
  controllers.Add(Controller(22, 8, 10, "0050c2000b02"));            // PD10, lower-case MAC
  auto& c = controllers.Add(Controller(23, 9, 16, "0050C2000C03"));  // R5 (Extender)
  controllers.Add(Controller(124, 8, 32, "0050C2000D04"));           // Vardo ZRT
  controllers.Add(Controller(25, 1, 80, "0050C2000E05"));            // Sonmark ZRT (Extender)
  // Neither this controller nor the one at .29 appears in any expected list: the dialog drops both
  // types.
  controllers.Add(Controller(26, 6, 4, "0050C2000F06"));             // KX4: never listed
  controllers.Add(Controller(27, 7, 0, "001122334455"));             // WinCE ARM
  // It sits under the PD2 filter with a, since both have subtype 0x02, though its line says R5.
  controllers.Add(Controller(28, 9, 2, "0050C2001008"));             // R5 with a PD2 subtype
  controllers.Add(Controller(29, 8, 20, "0050C2001109"));            // hidden extender subtype
  controllers.Add(Controller(3, 100, 1, "0050C2001110"));            // the local machine

  // Normal lines are in MAC order, whatever the letter case: 00:11 first, then the lower-case 0b
  // between 0A and 0C.
  const std::string g = "00:11:22:33:44:55\t   192.168.1.27\tUnknown";
  const std::string aLine = "00:50:C2:00:0A:01\t   192.168.1.21\tPD2";
  const std::string b = "00:50:c2:00:0b:02\t   192.168.1.22\tPD10";
  const std::string cLine = "00:50:C2:00:0C:03\t   192.168.1.23\tR5 (Extender)";
  const std::string d = "00:50:C2:00:0D:04\t  192.168.1.124\tVardo ZRT";
  const std::string e = "00:50:C2:00:0E:05\t   192.168.1.25\tSonmark ZRT (Extender)";
  const std::string h = "00:50:C2:00:10:08\t   192.168.1.28\tR5";
  const std::string j = "00:50:C2:00:11:10\t    192.168.1.3\tUnknown";
  // Diagnostic lines are ordered by type, then subtype: 0x01/0x02, 0x01/0x50, 0x07, 0x08/0x0A,
  // 0x08/0x20, 0x09/0x02, 0x09/0x10, 0x64.
  const std::string aDiag = "Type: 0x01 SubType: 0x02\t00:50:C2:00:0A:01\t   192.168.1.21\tPD2";
  const std::string eDiag = "Type: 0x01 SubType: 0x50\t00:50:C2:00:0E:05\t   192.168.1.25\tSonmark ZRT (Extender)";
  const std::string gDiag = "Type: 0x07 SubType: 0x00\t00:11:22:33:44:55\t   192.168.1.27\tUnknown";
  const std::string bDiag = "Type: 0x08 SubType: 0x0A\t00:50:c2:00:0b:02\t   192.168.1.22\tPD10";
  const std::string dDiag = "Type: 0x08 SubType: 0x20\t00:50:C2:00:0D:04\t  192.168.1.124\tVardo ZRT";
  const std::string hDiag = "Type: 0x09 SubType: 0x02\t00:50:C2:00:10:08\t   192.168.1.28\tR5";
  const std::string cDiag = "Type: 0x09 SubType: 0x10\t00:50:C2:00:0C:03\t   192.168.1.23\tR5 (Extender)";
  const std::string jDiag = "Type: 0x64 SubType: 0x01\t00:50:C2:00:11:10\t    192.168.1.3\tUnknown";

  CPKGLIFTDlg dialog;
  std::vector<std::pair<std::string, Lines>> seen;
  auto look = [&](const char* name) { return [&, name](HeadlessBackend&) { seen.push_back({name, Shown(dialog)}); }; };
  person.At(500, look("before the first answers"));
  person.At(2500, look("everything"));
  // Each filter change or view switch empties the list at once, and the next refill about a second
  // later fills it again.
  person.At(2500, Select(kFilterListId, 4));
  person.At(2500, look("PD2 chosen"));
  person.At(3500, look("PD2 a second later"));
  person.At(3600, Press({kDiagnosticOnKey, kDiagnosticOnKey}));
  person.At(3600, look("diagnostic view on"));
  person.At(4500, look("diagnostic view a second later"));
  // Both go silent together, yet a drops out at the 8500 look and c only at the 9500 one. Until
  // then they stay listed.
  person.At(4600, [&](HeadlessBackend&) { a.silent = c.silent = true; });
  person.At(7500, look("two silent, not yet expired"));
  person.At(8500, look("one tick later"));
  person.At(9500, look("another tick later"));
  person.At(9600, Press({kDiagnosticOffKey, kDiagnosticOffKey}));
  person.At(9600, look("diagnostic view off"));
  // Back in the normal view under the PD2 filter, only h is left, because a has expired.
  person.At(11500, look("PD2 again"));
  person.At(11600, Select(kFilterListId, 0));
  person.At(12500, look("ALL"));
  person.At(12600, Click(ui::IDCANCEL));

  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  const std::vector<std::pair<std::string, Lines>> expected = {
      {"before the first answers", {}},
      {"everything", {g, aLine, b, cLine, d, e, h, j}},
      {"PD2 chosen", {}},
      {"PD2 a second later", {aLine, h}},
      {"diagnostic view on", {}},
      {"diagnostic view a second later", {aDiag, eDiag, gDiag, bDiag, dDiag, hDiag, cDiag, jDiag}},
      {"two silent, not yet expired", {aDiag, eDiag, gDiag, bDiag, dDiag, hDiag, cDiag, jDiag}},
      {"one tick later", {eDiag, gDiag, bDiag, dDiag, hDiag, cDiag, jDiag}},
      {"another tick later", {eDiag, gDiag, bDiag, dDiag, hDiag, jDiag}},
      {"diagnostic view off", {}},
      {"PD2 again", {h}},
      {"ALL", {g, b, d, e, h, j}},
  };
  EXPECT_EQ(seen, expected);
}

// The application opens the main dialog itself, so the person reaches it through ActiveDialog.
// InitInstance gives 0 once the dialog is cancelled.
TEST_F(MainDialog, TheApplicationRunsTheMainDialogUntilItIsCancelled) {
  std::string caption;
  person.At(0, [&](HeadlessBackend& ui) {
    caption = ui.ActiveDialog()->GetWindowText();
    ui.ClickButton(ui::IDCANCEL);
  });
  CPKGLIFTApp app;
  EXPECT_EQ(app.InitInstance(), 0);
  EXPECT_EQ(caption, "Board Support Package Upgrade Utility: 1.4 Build 5.0 Rel (Core: 7.1 Build 269.0 Rel)");
  EXPECT_TRUE(backend.MessageBoxes().empty());
}

TEST_F(MainDialog, TheApplicationEndsWithAMessageWhenSocketsCannotStart) {
  bool sawDialog = false;
  person.At(0, [&](HeadlessBackend& ui) {
    sawDialog = true;
    ui.ClickButton(ui::IDCANCEL);
  });
  // The startup function given here returns 0, which the app takes as sockets not starting. It
  // shows one OK box and never opens the dialog.
  CPKGLIFTApp app([] { return 0; });
  EXPECT_EQ(app.InitInstance(), 0);
  EXPECT_FALSE(sawDialog);
  ASSERT_EQ(backend.MessageBoxes().size(), 1u);
  EXPECT_EQ(backend.MessageBoxes()[0].text, "ERROR: Cannot Start Windows Sockets");
  EXPECT_EQ(backend.MessageBoxes()[0].style, ui::MB_OK);
}

}  // namespace
