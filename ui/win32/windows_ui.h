#pragma once
// <windows.h> for the window backend and its tests, without the macros that would rename the dialog
// framework's own names. platform/win32/windows_api.h takes away those the platform shares with
// Windows; the framework's further virtual-key and message-box names, which Windows spells the same
// (with the same values), go here. Include this before any ui/ header.
#include "platform/win32/windows_api.h"
#include <commctrl.h>

#undef MB_ICONMASK
#undef VK_BACK
#undef VK_TAB
#undef VK_SPACE
#undef VK_PRIOR
#undef VK_NEXT
#undef VK_END
#undef VK_HOME
#undef VK_LEFT
#undef VK_UP
#undef VK_RIGHT
#undef VK_DOWN
#undef VK_DELETE
