#pragma once
// The framework's texts (UTF-8 bytes) as the UTF-16 that the W calls take, and a window's text
// back: the dialogs, their controls and the message boxes all convert the same way.
#include "ui/win32/windows_ui.h"

#include <string>

namespace ui::win32 {

// Texts from the LAN are bytes in whatever the controller used; what is not UTF-8 is shown as
// Latin-1 rather than as nothing.
std::wstring Wide(const std::string& text);

// The text a native window shows now.
std::wstring TextOf(HWND window);

}  // namespace ui::win32
