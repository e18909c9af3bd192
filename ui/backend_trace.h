#pragma once
// The trace a window backend writes for tests that drive its windows from outside
// (BSPLIFT_UI_TRACE): one line for each thing shown, numbers first, a text last. Both window
// backends write it through the typed methods below, so that one format serves the tests that read
// it (the e2e GUI test, the wx and Win32 backend tests) and a line cannot drift between backends.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "ui/backend.h"

namespace ui {

class Control;
class ListBox;

class BackendTrace {
 public:
  // Appends to the file at `path`; null or empty: no trace.
  void Open(const char* path);
  void Close();
  bool On() const { return file != nullptr; }

  // "open T x y w h caption": a dialog's window appeared, its client area at (x, y) on the screen.
  void WindowOpened(int templateId, long x, long y, long width, long height, const std::string& caption);
  // "control T index id x y w h": where control `index` (template order) lies on the screen.
  void ControlPlaced(int templateId, long index, int id, long x, long y, long width, long height);
  // "rows T id h": the height of one line of a list box.
  void ListRows(int templateId, int id, long rowHeight);
  // "close T".
  void WindowClosed(int templateId);
  // "caption T text".
  void CaptionShown(int templateId, const std::string& caption);
  // A control shown as the model has it: "button T id enabled text" for a push button, "bar T id
  // low high pos" for a progress bar; other kinds write nothing.
  void ControlShown(int templateId, const Control& control);
  // A list box change as the backend reports it: "insert T id index text", "delete T id index",
  // "reset T id" or "select T id index".
  void ListShown(int templateId, const ListBox& list, ListChange change, int index);
  // "box style text": a message box opens; "answer n": what it answered.
  void BoxShown(uint32_t style, const std::string& text);
  void BoxAnswered(int answer);

 private:
  // Fields are separated by spaces; a text goes last, with backslashes, tabs and newlines escaped.
  // Lines end in "\n" on every system, so that one reader serves all.
  void Line(const char* head, std::initializer_list<long> numbers, const std::string* text = nullptr);

  std::FILE* file = nullptr;
};

// The one trace of the process.
BackendTrace& TheTrace();

}  // namespace ui
