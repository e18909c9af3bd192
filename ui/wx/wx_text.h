#pragma once
// The framework's texts (UTF-8 bytes) as the toolkit's strings: every part of the wx windows shows
// texts from the LAN, so they all convert the same way.
#include <wx/string.h>

#include <string>

namespace ui::wx {

// Texts from the LAN are bytes in whatever the controller used; what is not UTF-8 is shown as
// Latin-1 rather than as nothing.
wxString ToWx(const std::string& text);

}  // namespace ui::wx
