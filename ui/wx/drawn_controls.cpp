/*
 * The list keeps its lines itself as wxStrings and gives the virtual list box only their count,
 * painting each row when asked; the bar keeps its range and position and paints the filled share
 * of its width. Every change ends in a refresh.
 */
#include "ui/wx/drawn_controls.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdint>

#include "ui/dialog_units.h"
#include "ui/wx/wx_text.h"

namespace ui::wx {

LineList::LineList(wxWindow* parent, const wxPoint& at, const wxSize& size, int tabStopPx)
    : wxVListBox(parent, wxID_ANY, at, size, wxBORDER_NONE), tabStopPx(tabStopPx) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
}

void LineList::Insert(int index, const std::string& text) {
  // An index past either end is clamped: on a two-line list, -3 puts the line first and 9 appends
  // it.
  index = std::clamp(index, 0, int(lines.size()));
  lines.insert(lines.begin() + index, ToWx(text));
  SetItemCount(lines.size());
  RefreshAll();
}

void LineList::Delete(int index) {
  if (index < 0 || index >= int(lines.size())) return;
  lines.erase(lines.begin() + index);
  SetItemCount(lines.size());
  RefreshAll();
}

void LineList::Clear() {
  lines.clear();
  SetItemCount(0);
  RefreshAll();
}

void LineList::Select(int index, bool scroll) {
  // An index past the last line means no selection.
  if (index >= int(lines.size())) index = -1;
  if (GetSelection() != index) {
    // Taken before SetSelection, which may scroll; without `scroll` this top row is put back,
    // clamped to the last line.
    int top = int(GetVisibleRowsBegin());
    SetSelection(index);
    if (!scroll) ScrollToRow(size_t(std::max(0, std::min(top, int(lines.size()) - 1))));
  }
  if (scroll && index >= 0 && !IsVisible(size_t(index))) ScrollToRow(size_t(index));
  Refresh();
}

void LineList::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  dc.SetFont(GetFont());
  dc.SetTextForeground(
      wxSystemSettings::GetColour(IsSelected(n) ? wxSYS_COLOUR_HIGHLIGHTTEXT : wxSYS_COLOUR_LISTBOXTEXT));
  const wxString& line = lines[n];
  int x = kMarginPx;
  bool first = true;
  // With '\0' as the escape, no character escapes. Each piece after a tab starts at the next stop
  // counted from the margin.
  for (const wxString& piece : wxSplit(line, '\t', '\0')) {
    if (!first) x = kMarginPx + NextTabStop(x - kMarginPx, tabStopPx);
    first = false;
    dc.DrawText(piece, rect.x + x, rect.y);
    x += dc.GetTextExtent(piece).x;
  }
}

SunkenBorder::SunkenBorder(wxWindow* parent, const wxPoint& at, const wxSize& size)
    : wxWindow(parent, wxID_ANY, at, size, wxBORDER_SUNKEN) {
  SetCanFocus(false);
}

Bar::Bar(wxWindow* parent, const wxPoint& at, const wxSize& size)
    : wxWindow(parent, wxID_ANY, at, size, wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCanFocus(false);
  Bind(wxEVT_PAINT, &Bar::OnPaint, this);
}

void Bar::Set(int newLow, int newHigh, int newPos) {
  // Unchanged values skip the refresh, so repeated progress reports cost no repaint.
  if (newLow == low && newHigh == high && newPos == pos) return;
  low = newLow;
  high = newHigh;
  pos = newPos;
  Refresh();
}

void Bar::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  wxSize size = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.DrawRectangle(0, 0, size.x, size.y);
  int span = high - low;
  // Widened to 64 bits so (pos - low) times the width cannot overflow: range 0..100, pos 25, width
  // 200 fills 50 px; an empty or reversed range fills nothing.
  int filled = span > 0 ? int(int64_t(pos - low) * size.x / span) : 0;
  if (filled > 0) {
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    dc.DrawRectangle(0, 0, filled, size.y);
  }
}

}  // namespace ui::wx
