#pragma once
// The controls the wx windows draw themselves: a list box, the sunken border around it, and a
// progress bar. GTK lays out and paints its native lists and bars on its frame cycle only, so a line
// added or a bar moved while a step holds the thread would not show until the step returned;
// windows that draw themselves repaint as soon as they are told to.
#include <wx/vlbox.h>
#include <wx/window.h>

#include <string>
#include <vector>

namespace ui::wx {

// A list box: the model's lines, tabs expanded to stops, one selected line.
class LineList : public wxVListBox {
 public:
  LineList(wxWindow* parent, const wxPoint& at, const wxSize& size, int tabStopPx);

  void Insert(int index, const std::string& text);
  void Delete(int index);
  void Clear();
  int RowHeight() const { return GetCharHeight() + 1; }
  // Marks the line selected, or none for -1, as the model has it. With `scroll` it is also brought
  // into view, as a list box does when the program selects a line; a line added or removed
  // elsewhere leaves the view where the person scrolled it.
  void Select(int index, bool scroll);

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
  wxCoord OnMeasureItem(size_t) const override { return RowHeight(); }

 private:
  static constexpr int kMarginPx = 2;
  int tabStopPx;
  std::vector<wxString> lines;
};

// The sunken border drawn around a list (GTK draws none around a scrolled window): a border and
// nothing else, never a tab stop.
class SunkenBorder : public wxWindow {
 public:
  SunkenBorder(wxWindow* parent, const wxPoint& at, const wxSize& size);
  bool AcceptsFocus() const override { return false; }
};

// A progress bar: the part of the range up to the position, filled. Like a Windows progress bar it
// takes no focus, so Tab passes it by.
class Bar : public wxWindow {
 public:
  Bar(wxWindow* parent, const wxPoint& at, const wxSize& size);
  bool AcceptsFocus() const override { return false; }

  void Set(int newLow, int newHigh, int newPos);

 private:
  void OnPaint(wxPaintEvent&);

  int low = 0;
  int high = 100;
  int pos = 0;
};

}  // namespace ui::wx
