/*
 * Decodes UTF-8, falling back to Latin-1 when non-empty bytes decode to nothing.
 */
#include "ui/wx/wx_text.h"

namespace ui::wx {

wxString ToWx(const std::string& text) {
  wxString converted = wxString::FromUTF8(text.data(), text.size());
  if (converted.empty() && !text.empty()) converted = wxString(text.data(), wxConvISO8859_1, text.size());
  return converted;
}

}  // namespace ui::wx
