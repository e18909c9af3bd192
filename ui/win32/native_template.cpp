#include "ui/win32/native_template.h"

#include <algorithm>
#include <cstdint>

#include "ui/win32/wide_text.h"
#include "ui/window_rules.h"

namespace ui::win32 {
namespace {

// The predefined window classes of a dialog template, by atom.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kListBoxAtom = 0x0083;

DWORD NativeStyle(const Control& control) {
  DWORD style = WS_CHILD | WS_VISIBLE;
  if (!control.IsWindowEnabled()) style |= WS_DISABLED;
  switch (control.Kind()) {
    case ControlKind::PushButton:
      return style | WS_TABSTOP | DWORD(control.HasStyle(kDefaultButton) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    case ControlKind::GroupBox:
      return style | BS_GROUPBOX;
    case ControlKind::Static:
      return style | SS_LEFT;
    case ControlKind::ListBox:
      // The model sorts and reports where each line went, so the native list never sorts; it
      // always notifies, and the model decides whether a selection change becomes a message.
      return style | WS_BORDER | WS_TABSTOP | LBS_NOTIFY | LBS_USETABSTOPS |
             DWORD(control.HasStyle(kVScroll) ? WS_VSCROLL : 0);
    case ControlKind::ProgressBar:
      return style | WS_BORDER;
  }
  return style;
}

void WriteClass(TemplateWords& words, ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::GroupBox:
      words.Word(0xFFFF);
      words.Word(kButtonAtom);
      return;
    case ControlKind::Static:
      words.Word(0xFFFF);
      words.Word(kStaticAtom);
      return;
    case ControlKind::ListBox:
      words.Word(0xFFFF);
      words.Word(kListBoxAtom);
      return;
    case ControlKind::ProgressBar:
      words.Text(PROGRESS_CLASSW);
      return;
  }
}

}  // namespace

void TemplateWords::Coordinate(int value) { Word(WORD(int16_t(std::clamp(value, -32768, 32767)))); }

void TemplateWords::Text(const std::wstring& text) {
  for (wchar_t c : text) Word(WORD(c));
  Word(0);
}

TemplateWords BuildTemplate(const Dialog& dialog) {
  const DialogTemplate& layout = dialog.Layout();
  TemplateWords words;
  words.Dword(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  words.Dword(0);
  words.Word(WORD(dialog.Controls().size()));
  words.Coordinate(0);
  words.Coordinate(0);
  words.Coordinate(layout.width);
  words.Coordinate(layout.height);
  words.Word(0);  // no menu
  words.Word(0);  // the dialog class
  words.Text(Wide(dialog.GetWindowText()));
  words.Word(WORD(layout.pointSize > 0 ? layout.pointSize : kShellDialogPointSize));
  words.Text(Wide(layout.font.empty() ? kShellDialogFont : layout.font));
  for (const auto& control : dialog.Controls()) {
    const ControlTemplate& item = control->Layout();
    words.AlignToDword();
    words.Dword(NativeStyle(*control));
    words.Dword(0);
    words.Coordinate(item.x);
    words.Coordinate(item.y);
    words.Coordinate(item.width);
    words.Coordinate(item.height);
    words.Word(WORD(item.id));  // kStaticId (-1) becomes 0xFFFF, as resource compilers write it
    WriteClass(words, control->Kind());
    words.Text(Wide(control->GetWindowText()));
    words.Word(0);  // no creation data
  }
  return words;
}

}  // namespace ui::win32
