#pragma once
// A dialog of the framework as the in-memory DLGTEMPLATE that Windows' dialog manager builds a
// native dialog from, so that it lays the dialog out in dialog units itself.
#include "ui/win32/windows_ui.h"

#include <string>
#include <vector>

#include "ui/dialog.h"

namespace ui::win32 {

// A DLGTEMPLATE and its DLGITEMTEMPLATEs, built word by word: every field is a whole number of
// 16-bit words, items start on 32-bit boundaries, and texts are NUL-terminated UTF-16.
class TemplateWords {
 public:
  void Word(WORD value) { words.push_back(value); }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void Coordinate(int value);
  void Text(const std::wstring& text);
  void AlignToDword() {
    if (words.size() % 2 != 0) Word(0);
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words.data()); }

 private:
  std::vector<WORD> words;
};

// The dialog as it is now: caption, texts and enabled states from the model, the rest from its
// template. Not visible: it is filled and centred before it shows.
TemplateWords BuildTemplate(const Dialog& dialog);

}  // namespace ui::win32
