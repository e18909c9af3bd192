/*
 * Writes the trace that tests read: each typed method reduces its event to a head word, some
 * numbers and at most one text, and hands them to Line. Line formats them as one space-separated
 * line and appends it to the open file, flushing at once. Until Open succeeds, and after Close,
 * every method writes nothing. TheTrace gives the one shared instance.
 */
#include "ui/backend_trace.h"

#include "ui/control.h"
#include "ui/list_box.h"
#include "ui/progress_bar.h"

namespace ui {

void BackendTrace::Open(const char* path) {
  // Binary append mode keeps "\n" from becoming "\r\n" on Windows and keeps earlier lines.
  if (path && *path) file = std::fopen(path, "ab");
}

void BackendTrace::Close() {
  if (file) std::fclose(file);
  // Cleared so that later lines are dropped and a second Close does not close again.
  file = nullptr;
}

void BackendTrace::WindowOpened(int templateId, long x, long y, long width, long height, const std::string& caption) {
  Line("open", {templateId, x, y, width, height}, &caption);
}

void BackendTrace::ControlPlaced(int templateId, long index, int id, long x, long y, long width, long height) {
  Line("control", {templateId, index, id, x, y, width, height});
}

void BackendTrace::ListRows(int templateId, int id, long rowHeight) { Line("rows", {templateId, id, rowHeight}); }

void BackendTrace::WindowClosed(int templateId) { Line("close", {templateId}); }

void BackendTrace::CaptionShown(int templateId, const std::string& caption) { Line("caption", {templateId}, &caption); }

void BackendTrace::ControlShown(int templateId, const Control& control) {
  const int id = control.GetDlgCtrlID();
  switch (control.Kind()) {
    case ControlKind::PushButton: {
      const std::string text = control.GetWindowText();
      // Enabled is written as 1 or 0.
      Line("button", {templateId, id, control.IsWindowEnabled() ? 1 : 0}, &text);
      break;
    }
    case ControlKind::ProgressBar: {
      const auto& bar = static_cast<const ProgressBar&>(control);
      Line("bar", {templateId, id, bar.GetRangeLow(), bar.GetRangeHigh(), bar.GetPos()});
      break;
    }
    // These kinds write no line; list changes go through ListShown instead.
    case ControlKind::GroupBox:
    case ControlKind::Static:
    case ControlKind::ListBox:
      break;
  }
}

void BackendTrace::ListShown(int templateId, const ListBox& list, ListChange change, int index) {
  const int id = list.GetDlgCtrlID();
  switch (change) {
    case ListChange::Inserted: {
      const std::string text = list.GetText(index);
      Line("insert", {templateId, id, index}, &text);
      break;
    }
    case ListChange::Deleted:
      Line("delete", {templateId, id, index});
      break;
    case ListChange::Reset:
      Line("reset", {templateId, id});
      break;
    case ListChange::Selection:
      Line("select", {templateId, id, index});
      break;
  }
}

// MB_YESNO | MB_ICONHAND (0x14) is written as 20.
void BackendTrace::BoxShown(uint32_t style, const std::string& text) { Line("box", {long(style)}, &text); }

void BackendTrace::BoxAnswered(int answer) { Line("answer", {answer}); }

void BackendTrace::Line(const char* head, std::initializer_list<long> numbers, const std::string* text) {
  if (!file) return;
  std::string line = head;
  // Each number gets a leading space: Line("rows", {3, 7, 16}) gives "rows 3 7 16".
  for (long n : numbers) line += ' ' + std::to_string(n);
  if (text) {
    line += ' ';
    for (char c : *text) {
      // Backslash is doubled first so a reader can undo "\t" and "\n" without ambiguity, and the
      // text stays on one line.
      if (c == '\\') {
        line += "\\\\";
      } else if (c == '\t') {
        line += "\\t";
      } else if (c == '\n') {
        line += "\\n";
      } else {
        line += c;
      }
    }
  }
  line += '\n';
  std::fputs(line.c_str(), file);
  // Flushed per line so a reader sees every line while the process still runs.
  std::fflush(file);
}

BackendTrace& TheTrace() {
  static BackendTrace trace;
  return trace;
}

}  // namespace ui
