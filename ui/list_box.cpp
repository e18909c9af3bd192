/*
 * Keeps a list box's lines (text plus an opaque data pointer) and its selection in the model. Each
 * insert or delete shifts or clears curSel so it stays on the same line. Each change is then
 * reported to the current backend, but only once the owning dialog has a window. Results follow
 * the LB_ERR and LB_ERRSPACE conventions.
 */
#include "ui/list_box.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "ui/dialog.h"

namespace ui {

ListBox::ListBox(Dialog& owner, const ControlTemplate& layout) : Control(owner, layout) {}

int ListBox::InsertionPoint(const std::string& text) const {
  if (!HasStyle(kSorted)) return GetCount();
  // upper_bound puts a new line after equal ones, ignoring case: items "b","c" plus "B" gives
  // index 1.
  auto after = std::upper_bound(items.begin(), items.end(), text,
                                [](const std::string& t, const Item& item) { return base::LessIgnoringCase(t, item.text); });
  return int(after - items.begin());
}

int ListBox::AddString(const std::string& text) {
  // A full list is left unchanged and nothing is reported.
  if (GetCount() >= kMaxItems) return LB_ERRSPACE;
  int index = InsertionPoint(text);
  items.insert(items.begin() + index, Item{text});
  // A selection at or below the new line moves down: curSel 2, insert at 1, gives 3.
  if (curSel >= index) ++curSel;
  NotifyListChanged(ListChange::Inserted, index);
  return index;
}

int ListBox::DeleteString(int index) {
  if (!IsIndex(index)) return LB_ERR;
  items.erase(items.begin() + index);
  // Deleting the selected line clears the selection; later lines move up one.
  if (curSel == index) {
    curSel = LB_ERR;
  } else if (curSel > index) {
    --curSel;
  }
  NotifyListChanged(ListChange::Deleted, index);
  return GetCount();
}

int ListBox::GetText(int index, std::string& text) const {
  if (!IsIndex(index)) return LB_ERR;
  text = items[index].text;
  // Returns the text's length in bytes.
  return int(text.size());
}

std::string ListBox::GetText(int index) const { return IsIndex(index) ? items[index].text : std::string(); }

int ListBox::SetItemData(int index, void* data) {
  if (!IsIndex(index)) return LB_ERR;
  items[index].data = data;
  return 0;
}

void* ListBox::GetItemData(int index) const { return IsIndex(index) ? items[index].data : nullptr; }

int ListBox::SetCurSel(int index) {
  // -1 clears the selection and still reports LB_ERR.
  if (index != -1 && !IsIndex(index)) return LB_ERR;
  curSel = index;
  NotifyListChanged(ListChange::Selection, index);
  return index == -1 ? LB_ERR : index;
}

void ListBox::ResetContent() {
  items.clear();
  curSel = LB_ERR;
  NotifyListChanged(ListChange::Reset, -1);
}

void ListBox::NotifyListChanged(ListChange change, int index) {
  Backend* backend = CurrentBackend();
  // Without a window nothing is reported, so a backend must read the whole list when its window
  // opens.
  if (backend && Owner().HasWindow()) backend->ListChanged(Owner(), *this, change, index);
}

}  // namespace ui
