/*
 * Tests the dialog model's controls without a window: list box order, how selection and item data
 * follow their line, refusal of bad indexes, the item limit, progress bar clamping, lookup of
 * controls, and which changes reach an installed backend. Each test builds a ui::Dialog from a
 * template made by Control and Layout, then reaches its controls by id through the typed getters.
 * The backend tests install a RecordingBackend with ScopedBackend before making the dialog, then
 * make changes before, inside and after DoModal, and only those inside OnInitDialog are reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text_lines.h"
#include "ui/dialog.h"
#include "ui/headless/headless_backend.h"

namespace {

using ui::ControlKind;
using ui::LB_ERR;

constexpr int kControlId = 10;

// Every control gets the same box at 0,0, 50 by 14; only id, kind, text and style differ between
// tests.
ui::ControlTemplate Control(int id, ControlKind kind, const char* text = "", uint32_t style = 0) {
  return ui::ControlTemplate{id, kind, text, 0, 0, 50, 14, style};
}

ui::DialogTemplate Layout(std::vector<ui::ControlTemplate> controls) {
  ui::DialogTemplate layout;
  layout.controls = std::move(controls);
  return layout;
}

// The single control has kControlId, which the tests then pass to GetListBox or GetProgressBar to
// reach it.
ui::DialogTemplate OneControl(ControlKind kind, uint32_t style) { return Layout({Control(kControlId, kind, "", style)}); }

std::vector<std::string> Lines(const ui::ListBox& list) { return testing_support::ListLines(list); }

TEST(ListBox, SortedListPlacesEachLineIgnoringCaseAfterTheLinesEqualToIt) {
  ui::Dialog dialog(OneControl(ControlKind::ListBox, ui::kSorted), nullptr);
  ui::ListBox& list = *dialog.GetListBox(kControlId);
  struct Add {
    const char* text;
    int index;
  };
  const Add adds[] = {
      {"beta", 0},   {"Alpha", 0},  {"ALPHA", 1},  {"alpha", 2}, {"Gamma", 4},
      {"BETA", 4},   {"alpha2", 3},
      {"_x", 0},  // letters fold to lower case, which sorts after '_'
      {"", 0},       {"Beta\t2", 8},
  };
  // Each answer is the insert index at that moment. For example, "BETA" lands at 4 because Alpha,
  // ALPHA, alpha and beta are before it and it goes after the equal "beta". Then "Beta\t2" lands
  // at 8: it is longer than "beta" and so after it, but 'b' still sorts before "Gamma".
  for (const Add& add : adds) EXPECT_EQ(list.AddString(add.text), add.index) << add.text;
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"", "_x", "Alpha", "ALPHA", "alpha", "alpha2", "beta", "BETA",
                                                   "Beta\t2", "Gamma"}));
}

TEST(ListBox, UnsortedListKeepsTheOrderOfAdding) {
  ui::Dialog dialog(OneControl(ControlKind::ListBox, 0), nullptr);
  ui::ListBox& list = *dialog.GetListBox(kControlId);
  EXPECT_EQ(list.AddString("c"), 0);
  EXPECT_EQ(list.AddString("A"), 1);
  EXPECT_EQ(list.AddString("b"), 2);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"c", "A", "b"}));
}

TEST(ListBox, ItemDataAndSelectionStayWithTheirLineWhenLinesAreAddedBeforeIt) {
  ui::Dialog dialog(OneControl(ControlKind::ListBox, ui::kSorted), nullptr);
  ui::ListBox& list = *dialog.GetListBox(kControlId);
  int m = 0;
  int z = 0;
  // In a sorted list, "m" is at 0 and "z" at 1, so each SetItemData sees index 0 as the first line
  // and answers 0 on success.
  ASSERT_EQ(list.SetItemData(list.AddString("m"), &m), 0);
  ASSERT_EQ(list.SetItemData(list.AddString("z"), &z), 0);
  list.SetCurSel(1);
  // "a" goes in at 0 and pushes "z" from 1 to 2. The selection and data move with it, and the new
  // line starts with no data.
  list.AddString("a");
  EXPECT_EQ(list.GetCurSel(), 2);
  EXPECT_EQ(list.GetText(2), "z");
  EXPECT_EQ(list.GetItemData(1), &m);
  EXPECT_EQ(list.GetItemData(2), &z);
  EXPECT_EQ(list.GetItemData(0), nullptr);
}

TEST(ListBox, DeletingLinesMovesTheSelectionWithItsLineAndClearsItWithTheLine) {
  struct Case {
    int selected;
    int deleted;
    int result;
    int selectedAfter;
  };
  // The list is a, b, c, d with "c" selected at 2. A deletion answers the number of lines left (3)
  // or LB_ERR. For example, deleting "a" leaves "c" selected, now at 1.
  const Case cases[] = {
      {2, 2, 3, LB_ERR},  // the selected line
      {2, 0, 3, 1},       // an earlier line: "c" stays selected
      {2, 3, 3, 2},       // a later line
      {2, 4, LB_ERR, 2},  // out of range: nothing changes
      {2, -1, LB_ERR, 2},
      {LB_ERR, 0, 3, LB_ERR},
  };
  for (const Case& c : cases) {
    ui::Dialog dialog(OneControl(ControlKind::ListBox, 0), nullptr);
    ui::ListBox& list = *dialog.GetListBox(kControlId);
    for (const char* text : {"a", "b", "c", "d"}) list.AddString(text);
    list.SetCurSel(c.selected);
    EXPECT_EQ(list.DeleteString(c.deleted), c.result) << "delete " << c.deleted;
    EXPECT_EQ(list.GetCurSel(), c.selectedAfter) << "delete " << c.deleted;
    if (c.selectedAfter == 1) {
      EXPECT_EQ(list.GetText(1), "c");
    }
  }
}

TEST(ListBox, OutOfRangeIndexesAreRefusedWithoutSideEffects) {
  ui::Dialog dialog(OneControl(ControlKind::ListBox, 0), nullptr);
  ui::ListBox& list = *dialog.GetListBox(kControlId);
  list.AddString("only");
  list.SetCurSel(0);

  EXPECT_EQ(list.SetCurSel(1), LB_ERR);
  EXPECT_EQ(list.GetCurSel(), 0);
  std::string text = "untouched";
  // The two-argument GetText answers the line's length and fills text only on success. With no
  // line at 1, text keeps "untouched".
  EXPECT_EQ(list.GetText(1, text), LB_ERR);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(list.GetText(-1), "");
  EXPECT_EQ(list.SetItemData(1, &text), LB_ERR);
  EXPECT_EQ(list.GetItemData(1), nullptr);

  EXPECT_EQ(list.GetText(0, text), 4);
  EXPECT_EQ(text, "only");
  // Passing -1 answers LB_ERR but still clears the selection, as the next check shows.
  EXPECT_EQ(list.SetCurSel(-1), LB_ERR);
  EXPECT_EQ(list.GetCurSel(), LB_ERR);
}

TEST(ListBox, ResetContentRemovesLinesAndSelection) {
  ui::Dialog dialog(OneControl(ControlKind::ListBox, 0), nullptr);
  ui::ListBox& list = *dialog.GetListBox(kControlId);
  list.AddString("a");
  list.AddString("b");
  list.SetCurSel(1);
  list.ResetContent();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCurSel(), LB_ERR);
}

TEST(ListBox, AFullListAnswersErrSpace) {
  ui::Dialog dialog(OneControl(ControlKind::ListBox, 0), nullptr);
  ui::ListBox& list = *dialog.GetListBox(kControlId);
  // Blank lines count toward kMaxItems just like any other line.
  for (int i = 0; i < ui::ListBox::kMaxItems; ++i) list.AddString("");
  EXPECT_EQ(list.AddString("one too many"), ui::LB_ERRSPACE);
  EXPECT_EQ(list.GetCount(), ui::ListBox::kMaxItems);
}

TEST(ProgressBar, PositionIsClampedToTheRangeAndFollowsItsChanges) {
  ui::Dialog dialog(OneControl(ControlKind::ProgressBar, 0), nullptr);
  ui::ProgressBar& bar = *dialog.GetProgressBar(kControlId);
  EXPECT_EQ(bar.GetRangeLow(), 0);
  EXPECT_EQ(bar.GetRangeHigh(), 100);

  // SetRange answers 1 when it accepts a range and 0 when low is above high, as with 5,4 below,
  // which leaves the range as it was.
  ASSERT_EQ(bar.SetRange(0, 1000), 1);
  EXPECT_EQ(bar.SetPos(1200), 0);  // answers the previous position
  EXPECT_EQ(bar.GetPos(), 1000);
  bar.SetPos(-5);
  EXPECT_EQ(bar.GetPos(), 0);

  // Narrowing the range to 10..20 pulls the position, 0 at that point, up to the new low.
  ASSERT_EQ(bar.SetRange(10, 20), 1);
  EXPECT_EQ(bar.GetPos(), 10);
  EXPECT_EQ(bar.SetRange(5, 4), 0);
  EXPECT_EQ(bar.GetRangeLow(), 10);
  EXPECT_EQ(bar.GetRangeHigh(), 20);
}

TEST(Dialog, ControlsAreFoundByIdAndKindOnly) {
  ui::Dialog dialog(Layout({Control(1, ControlKind::PushButton, "Go"), Control(2, ControlKind::ListBox),
                            Control(ui::kStaticId, ControlKind::Static, "Label")}),
                    nullptr);
  ASSERT_NE(dialog.GetButton(1), nullptr);
  EXPECT_EQ(dialog.GetButton(1)->GetWindowText(), "Go");
  // Lookup needs both the id and the kind to match: id 1 is a button, so asking for a list box
  // with it gives null. Controls() still counts the static.
  EXPECT_EQ(dialog.GetListBox(1), nullptr);
  EXPECT_EQ(dialog.GetButton(2), nullptr);
  EXPECT_NE(dialog.GetListBox(2), nullptr);
  EXPECT_EQ(dialog.GetProgressBar(3), nullptr);
  EXPECT_EQ(dialog.Controls().size(), 3u);
}

// Records what a GUI would be told to mirror.
class RecordingBackend : public ui::headless::HeadlessBackend {
 public:
  void ControlChanged(ui::Dialog&, ui::Control& control) override { changed.push_back(control.GetDlgCtrlID()); }
  void ListChanged(ui::Dialog&, ui::ListBox& list, ui::ListChange change, int index) override {
    listChanges.push_back({list.GetDlgCtrlID(), change, index});
  }
  void CaptionChanged(ui::Dialog& dialog) override { captions.push_back(dialog.GetWindowText()); }
  // The defaulted == lets EXPECT_EQ compare whole vectors of seen changes.
  struct ListChangeSeen {
    int id;
    ui::ListChange change;
    int index;
    bool operator==(const ListChangeSeen&) const = default;
  };
  std::vector<int> changed;
  std::vector<ListChangeSeen> listChanges;
  std::vector<std::string> captions;
};

class InitDialog : public ui::Dialog {
 public:
  using ui::Dialog::Dialog;
  // DoModal calls this while the window exists; EndDialog(ui::IDOK) makes DoModal return IDOK at
  // once without waiting for input.
  int OnInitDialog() override {
    GetListBox(1009)->AddString("line");
    GetProgressBar(1007)->SetPos(5);
    GetButton(ui::IDCANCEL)->SetWindowText("OK");
    GetButton(ui::IDCANCEL)->EnableWindow(false);
    SetWindowText("Caption");
    EndDialog(ui::IDOK);
    return 1;
  }
};

TEST(Dialog, ControlChangesReachTheBackendOnlyWhileTheWindowExists) {
  RecordingBackend backend;
  ui::ScopedBackend installed(backend);
  InitDialog dialog(Layout({Control(ui::IDCANCEL, ControlKind::PushButton, "Cancel"),
                            Control(1007, ControlKind::ProgressBar), Control(1009, ControlKind::ListBox)}),
                    nullptr);
  // Added before the window exists, so it is never reported. It still takes index 0, which makes
  // "line" from OnInitDialog land at 1.
  dialog.GetListBox(1009)->AddString("before");

  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  dialog.GetListBox(1009)->AddString("after");

  // The progress bar reports once for SetPos, and the Cancel button twice: once for its text and
  // once for being disabled. The dialog caption goes only to CaptionChanged, and "after" arrives
  // once the window is gone.
  EXPECT_EQ(backend.changed, (std::vector<int>{1007, ui::IDCANCEL, ui::IDCANCEL}));
  using Seen = RecordingBackend::ListChangeSeen;
  EXPECT_EQ(backend.listChanges, (std::vector<Seen>{{1009, ui::ListChange::Inserted, 1}}));
  EXPECT_EQ(backend.captions, std::vector<std::string>{"Caption"});
  EXPECT_EQ(dialog.GetButton(ui::IDCANCEL)->GetWindowText(), "OK");
  EXPECT_FALSE(dialog.GetButton(ui::IDCANCEL)->IsWindowEnabled());
}

// A native list follows the model change by change, so each must say what happened where.
class ListDialog : public ui::Dialog {
 public:
  using ui::Dialog::Dialog;
  // On the sorted list, "b" and then "a" both go in at 0, the selection of 1 lands on "b", and "c"
  // goes at 2. The last DeleteString hits an empty list and reports nothing.
  int OnInitDialog() override {
    ui::ListBox& list = *GetListBox(1001);
    list.AddString("b");
    list.AddString("a");
    list.SetCurSel(1);
    list.AddString("c");
    list.DeleteString(0);
    list.SetCurSel(-1);
    list.ResetContent();
    list.DeleteString(3);
    EndDialog(ui::IDOK);
    return 1;
  }
};

TEST(Dialog, ListBoxesReportEachChangeWithItsKindAndIndex) {
  RecordingBackend backend;
  ui::ScopedBackend installed(backend);
  ListDialog dialog(Layout({Control(1001, ControlKind::ListBox, "", ui::kSorted)}), nullptr);
  dialog.DoModal();
  using Seen = RecordingBackend::ListChangeSeen;
  using ui::ListChange;
  EXPECT_EQ(backend.listChanges, (std::vector<Seen>{{1001, ListChange::Inserted, 0},
                                                    {1001, ListChange::Inserted, 0},
                                                    {1001, ListChange::Selection, 1},
                                                    {1001, ListChange::Inserted, 2},
                                                    {1001, ListChange::Deleted, 0},
                                                    {1001, ListChange::Selection, -1},
                                                    {1001, ListChange::Reset, -1}}));
  // List changes go only to ListChanged, never to ControlChanged.
  EXPECT_TRUE(backend.changed.empty());
}

}  // namespace
